#!/usr/bin/env bash
# Three large files for measuring decoders where process start-up does not hide their speed:
#   SOUND.RAW  about 2.7 MB of synthetic 8-bit sound effects, one after the other
#   TEXT.TXT   about 8 MB of English text: licence texts and plain-text documentation
#   PROGS.BIN  about 12 MB of the system's ELF programs, one after the other
#
#   bench/make-large-corpus.sh FOLDER [MAKE_SOUND_EFFECTS]
#
# The folder is made if missing; files already there are kept. MAKE_SOUND_EFFECTS is the built
# make_sound_effects helper (default: build-bench/bin/make_sound_effects, then build/bin/...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
sounds=${2:-}
if [ -z "$sounds" ]; then
  for b in "$root/build-bench/bin" "$root/build/bin"; do
    [ -x "$b/make_sound_effects" ] && { sounds=$b/make_sound_effects; break; }
  done
fi
mkdir -p "$folder"

# take LIMIT: concatenates the files named on standard input until LIMIT bytes are reached,
# then cuts the result to exactly LIMIT bytes.
take() {
  local limit=$1 total=0 f
  while IFS= read -r f; do
    [ "$total" -ge "$limit" ] && continue
    cat "$f"
    total=$((total + $(stat -c %s "$f")))
  done | head -c "$limit" || true  # the writers upstream meet a closed pipe once head is done
}

if [ ! -s "$folder/SOUND.RAW" ]; then
  [ -x "$sounds" ] || { echo "make-large-corpus.sh: make_sound_effects not found" >&2; exit 2; }
  tmp=$(mktemp -d)
  "$sounds" "$tmp" 40 80000 7
  ls "$tmp"/* | sort | take 2700000 >"$folder/SOUND.RAW"
  rm -rf "$tmp"
fi
if [ ! -s "$folder/TEXT.TXT" ]; then
  { find /usr/share/common-licenses -type f -size +2k | sort
    find /usr/share/doc -type f -size +2k -size -2048k ! -name '*.gz' ! -name '*.html' \
      ! -name '*.png' ! -name '*.svg' ! -name '*.pdf' | sort; } |
    while IFS= read -r f; do grep -Iq . "$f" 2>/dev/null && echo "$f"; done |
    take 8000000 >"$folder/TEXT.TXT"
fi
if [ ! -s "$folder/PROGS.BIN" ]; then
  find /usr/bin -maxdepth 1 -type f -size +20k -size -4096k | sort |
    while IFS= read -r f; do head -c 4 "$f" | grep -q ELF && echo "$f"; done |
    take 12000000 >"$folder/PROGS.BIN"
fi
ls -l "$folder"
