#!/usr/bin/env bash
# Extraction speed, memory and packed sizes of 1ZANTOR on a mixed corpus of at least 20 MB:
# synthetic 8-bit sound effects, English texts from /usr/share, programs from /usr/bin.
#
#   bench/run-benchmark.sh [SECTION...]     sections: large method11 method10 stored sizes
#                                           archiver members packing (default: all)
#
# Environment: BENCH_BUILD (build folder, default build-bench), BENCH_WORK (work folder, default
# a fresh one under /tmp, kept afterwards), BENCH_RUNS (hyperfine runs, default 10),
# BENCH_PACK_RUNS (hyperfine runs of the packing section, default 3: level 9 on one core takes
# half a minute).
#
# Timings use hyperfine; every command writes one file per corpus file into an empty folder
# (made afresh before each run, outside the timing). The decompressors run as one process over
# all files, as the extractor does (gzip -dc and libdeflate-gunzip -c per file are timed too, but
# their figures are dominated by starting one process per file). Peak memory comes from
# /usr/bin/time -v.
#
# The large section works on three large files instead (bench/make-large-corpus.sh): one
# self-extracting file of the three per method against one peer process per file, where
# process start-up does not hide the decoders' speed; its table is the README's.
#
# To add a section: write a function section_NAME that uses corpus_files, build_archive,
# extract_command, time_commands, check_output and peak_rss_kb, and add NAME to all_sections.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
work=${BENCH_WORK:-$(mktemp -d /tmp/zantor-bench.XXXXXX)}
runs=${BENCH_RUNS:-10}
all_sections=(large method11 method10 stored sizes archiver members packing)
sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=("${all_sections[@]}")

"$root/scripts/install-deps.sh" bench

echo "== building (Release) in $build"
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
cmake --build "$build" -j 4 --target 1ZANTOR mkzantor compare_sizes make_sound_effects method10_sizes >/dev/null
# The in-process benchmark needs Google Benchmark and libdeflate; without them it is not built.
cmake --build "$build" -j 4 --target decoder_speed >/dev/null 2>&1 || true
bin=$build/bin

# ---------------------------------------------------------------------------------------------
# Corpus: files named for DOS (8.3), in $work/corpus, listed in $work/corpus.list.

corpus=$work/corpus
minimum_category=$((7 * 1024 * 1024))

# Copies files from the list on standard input into the corpus as PREFIXnnnn.EXT until the
# category holds at least minimum_category bytes.
take_files() {
  local prefix=$1 ext=$2 total=0 n=0 f
  while IFS= read -r f; do
    [ "$total" -ge "$minimum_category" ] && break
    cp "$f" "$corpus/$(printf '%s%04d.%s' "$prefix" "$n" "$ext")"
    total=$((total + $(stat -c %s "$f")))
    n=$((n + 1))
  done
  cat >/dev/null  # the rest of the list, so that its writer never meets a closed pipe
  echo "   $prefix: $n files, $total bytes"
}

make_corpus() {
  if [ -s "$work/corpus.list" ]; then return; fi
  echo "== assembling the corpus in $corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus/sound"
  # Sound effects of 40 KB to 320 KB, about 8 MB in all.
  "$bin/make_sound_effects" "$corpus/sound" 60 160000 1
  local n=0 f
  for f in "$corpus"/sound/*; do
    mv "$f" "$corpus/$(printf 'SND%04d.RAW' "$n")"
    n=$((n + 1))
  done
  rmdir "$corpus/sound"
  echo "   SND: $n files, $(cat "$corpus"/SND* | wc -c) bytes"
  # English text: the licence texts and the plain-text documentation, 2 KB to 2 MB each.
  { find /usr/share/common-licenses -type f -size +2k; \
    find /usr/share/doc -type f -size +2k -size -2048k ! -name '*.gz' ! -name '*.html' \
      ! -name '*.png' ! -name '*.svg' ! -name '*.pdf' | sort; } |
    while IFS= read -r f; do grep -Iq . "$f" 2>/dev/null && echo "$f"; done |
    take_files TXT TXT
  # Programs: ELF executables of 20 KB to 4 MB.
  find /usr/bin -maxdepth 1 -type f -size +20k -size -4096k | sort |
    while IFS= read -r f; do head -c 4 "$f" | grep -q 'ELF' && echo "$f"; done |
    take_files BIN BIN
  (cd "$corpus" && ls) >"$work/corpus.list"
  echo "   corpus: $(wc -l <"$work/corpus.list") files, $(cat "$corpus"/* | wc -c) bytes"
}

corpus_files() { sed "s|^|$corpus/|" "$work/corpus.list"; }

# build_archive METHOD OUTPUT: a self-extracting file of the whole corpus with that method.
build_archive() {
  local method=$1 output=$2
  if [ ! -s "$output" ]; then
    local args=() f start
    while IFS= read -r f; do args+=("$corpus/$f=$f"); done <"$work/corpus.list"
    start=$(date +%s.%N)
    "$bin/mkzantor" --method "$method" "$output" "${args[@]}"
    echo "mkzantor --method $method: $(python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$start" "$(date +%s.%N)") s"
  fi
}

# extract_command ARCHIVE OUT: the command line that extracts ARCHIVE into folder OUT, which
# is drive C:.
extract_command() { echo "DOS_DRIVE_C='$2' '$1' /W 'C:\\' >/dev/null"; }

fresh_folder() { echo "rm -rf '$1' && mkdir -p '$1'"; }

# time_commands NAME OUT CMD...: hyperfine over the commands, each run into an empty OUT;
# leaves the mean seconds per command in $work/NAME.means, one per line.
time_commands() {
  local name=$1 out=$2
  shift 2
  run_hyperfine "$name" --prepare "$(fresh_folder "$out")" "$@"
}

# run_hyperfine NAME HYPERFINE-ARGS...: the same with the commands' own --prepare options.
run_hyperfine() {
  local name=$1
  shift
  hyperfine --style basic --runs "$runs" --warmup 2 --export-json "$work/$name.json" "$@"
  python3 -c 'import json,sys; [print(r["mean"]) for r in json.load(open(sys.argv[1]))["results"]]' \
    "$work/$name.json" >"$work/$name.means"
}

# extracted_rss_kb ARCHIVE OUT: extracts once more, checks the files, and prints the peak RSS.
extracted_rss_kb() {
  rm -rf "$2" && mkdir -p "$2"
  bash -c "$(extract_command "$1" "$2")" || true
  check_output "$2"
  peak_rss_kb "$1" "$2"
}

# row LABEL BYTES SECONDS [REFERENCE-SECONDS]: one line of a timing table.
row() {
  printf '%-44s %8.3f %8s %s\n' "$1" "$3" "$(mbps "$2" "$3")" "${4:+$(ratio "$3" "$4")}"
}

# peak_rss_kb ARCHIVE OUT: the extractor's peak resident memory in KB, extracting into an
# empty OUT.
peak_rss_kb() {
  local log=$work/time.log
  rm -rf "$2" && mkdir -p "$2"
  DOS_DRIVE_C=$2 /usr/bin/time -v "$1" /W 'C:\' 2>"$log" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$log"
}

# check_output OUT: the extracted folder holds the corpus byte for byte.
check_output() {
  local out=$1 f
  while IFS= read -r f; do
    cmp -s "$corpus/$f" "$out/$f" || { echo "!! $f differs after extraction" >&2; return 1; }
  done <"$work/corpus.list"
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
mbps() { python3 -c "import sys; print('%.0f' % (float(sys.argv[1]) / float(sys.argv[2]) / 1e6))" "$1" "$2"; }

# ---------------------------------------------------------------------------------------------

section_large() {
  echo
  echo "== the large-file corpus: one self-extracting file of three files against one peer process per file"
  local large=$work/large out=$work/out names=(SOUND.RAW TEXT.TXT PROGS.BIN)
  "$root/bench/make-large-corpus.sh" "$large" "$bin/make_sound_effects" >/dev/null
  local bytes=0 f method args=()
  for f in "${names[@]}"; do
    bytes=$((bytes + $(stat -c %s "$large/$f")))
    args+=("$large/$f=$f")
  done
  for method in 11 10 2; do
    [ -s "$work/L$method.EXE" ] || "$bin/mkzantor" --method "$method" "$work/L$method.EXE" "${args[@]}" >/dev/null
  done
  mkdir -p "$work/large-gz" "$work/large-Z"
  for f in "${names[@]}"; do
    [ -s "$work/large-gz/$f.gz" ] || gzip -9 -n -c "$large/$f" >"$work/large-gz/$f.gz"
    [ -s "$work/large-Z/$f.Z" ] || compress -c "$large/$f" >"$work/large-Z/$f.Z" || true
  done
  local each="for f in ${names[*]}; do"
  time_commands large "$out" \
    "$(extract_command "$work/L11.EXE" "$out")" \
    "$each libdeflate-gunzip -c '$work/large-gz/'\$f.gz >'$out/'\$f; done" \
    "$(extract_command "$work/L10.EXE" "$out")" \
    "$each compress -dc '$work/large-Z/'\$f.Z >'$out/'\$f; done" \
    "$(extract_command "$work/L2.EXE" "$out")" \
    "$each cat '$large/'\$f >'$out/'\$f; done"
  mapfile -t t <"$work/large.means"
  local rss=() log=$work/time.log
  for method in 11 10 2; do
    rm -rf "$out" && mkdir -p "$out"
    DOS_DRIVE_C=$out /usr/bin/time -v "$work/L$method.EXE" /W 'C:\' 2>"$log" >/dev/null
    for f in "${names[@]}"; do
      cmp -s "$large/$f" "$out/$f" || { echo "!! $f differs after extraction (method $method)" >&2; return 1; }
    done
    rss+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")")
  done
  echo
  echo "corpus: $bytes bytes in ${names[*]}; $(nproc) cores"
  echo "archives: method 11 $(stat -c %s "$work/L11.EXE"), method 10 $(stat -c %s "$work/L10.EXE"), stored $(stat -c %s "$work/L2.EXE") bytes"
  printf '%-44s %8s %8s %s\n' "extraction" "seconds" "MB/s" "1ZANTOR is x times as fast"
  row "1ZANTOR, method 11 (peak ${rss[0]} KB)" "$bytes" "${t[0]}"
  row "libdeflate-gunzip -c (gzip -9 files)" "$bytes" "${t[1]}" "${t[0]}"
  row "1ZANTOR, method 10 (peak ${rss[1]} KB)" "$bytes" "${t[2]}"
  row "compress -dc (ncompress, 16-bit)" "$bytes" "${t[3]}" "${t[2]}"
  row "1ZANTOR, stored (peak ${rss[2]} KB)" "$bytes" "${t[4]}"
  row "cat" "$bytes" "${t[5]}" "${t[4]}"
  echo
  echo "packed sizes: method 11 against zlib's raw deflate at level 9 with window bits 13"
  printf '%-12s %10s %10s %10s %7s\n' "file" "size" "method11" "deflate13" "ratio"
  "$bin/compare_sizes" "${names[@]/#/$large/}" |
    awk '{ n = split($4, p, "/"); printf "%-12s %10d %10d %10d %7.3f\n", p[n], $1, $2, $3, $2 / $3 }'
  if [ -x "$bin/decoder_speed" ]; then
    echo
    echo "the decoders in process, as the extraction loop drives them, against libdeflate (best of 5):"
    "$bin/decoder_speed" "$large" --benchmark_repetitions=5 2>/dev/null | sed -n '/^file/,$p'
  fi
}

section_method11() {
  echo
  echo "== method 11 extraction against gzip -9 data"
  local archive=$work/Z11.EXE out=$work/out gz=$work/gz
  build_archive 11 "$archive"
  if [ ! -d "$gz" ]; then
    mkdir -p "$gz"
    while IFS= read -r f; do gzip -9 -n -c "$corpus/$f" >"$gz/$f.gz"; done <"$work/corpus.list"
  fi
  local bytes gzbytes
  bytes=$(cat "$corpus"/* | wc -c)
  gzbytes=$(cat "$gz"/* | wc -c)
  # The decompressors write beside their input: the .gz files are copied into the empty
  # folder before each run, outside the timing.
  local gzprep="rm -rf '$out' && mkdir -p '$out' && cp '$gz'/*.gz '$out'/"
  local loop_gzip="for f in '$gz'/*.gz; do b=\${f##*/}; gzip -dc \"\$f\" >'$out'/\${b%.gz}; done"
  local loop_libdeflate="for f in '$gz'/*.gz; do b=\${f##*/}; libdeflate-gunzip -c \"\$f\" >'$out'/\${b%.gz}; done"
  run_hyperfine m11 \
    --prepare "$(fresh_folder "$out")" "$(extract_command "$archive" "$out")" \
    --prepare "$gzprep" "gzip -d -k -f '$out'/*.gz" \
    --prepare "$gzprep" "libdeflate-gunzip -k -f '$out'/*.gz" \
    --prepare "$(fresh_folder "$out")" "$loop_gzip" \
    --prepare "$(fresh_folder "$out")" "$loop_libdeflate"
  local rss
  rss=$(extracted_rss_kb "$archive" "$out")
  mapfile -t t <"$work/m11.means"
  echo
  echo "corpus: $bytes bytes in $(wc -l <"$work/corpus.list") files"
  echo "method-11 archive: $(stat -c %s "$archive") bytes (1ZANTOR image and headers included)"
  echo "gzip -9 files: $gzbytes bytes"
  printf '%-44s %8s %8s %s\n' "extraction" "seconds" "MB/s" "1ZANTOR is x times as fast"
  row "1ZANTOR, method 11" "$bytes" "${t[0]}"
  row "gzip -d, one process" "$bytes" "${t[1]}" "${t[0]}"
  row "libdeflate-gunzip, one process" "$bytes" "${t[2]}" "${t[0]}"
  row "gzip -dc, one process per file" "$bytes" "${t[3]}" "${t[0]}"
  row "libdeflate-gunzip -c, one process per file" "$bytes" "${t[4]}" "${t[0]}"
  echo "1ZANTOR peak resident memory (method 11): $rss KB"
}

section_method10() {
  echo
  echo "== method 10 extraction against ncompress's uncompress on compress (16-bit) data"
  local archive=$work/Z10.EXE stored=$work/Z2.EXE out=$work/out zdir=$work/Z
  build_archive 10 "$archive"
  build_archive 2 "$stored"
  if [ ! -d "$zdir" ]; then
    mkdir -p "$zdir"
    while IFS= read -r f; do compress -c "$corpus/$f" >"$zdir/$f.Z" || true; done <"$work/corpus.list"
  fi
  # Debian's own uncompress is gzip's; ncompress installs its as uncompress.real.
  local unz=/usr/bin/uncompress.real
  [ -x "$unz" ] || unz="compress -d"
  local bytes zbytes
  bytes=$(cat "$corpus"/* | wc -c)
  zbytes=$(cat "$zdir"/* | wc -c)
  local zprep="rm -rf '$out' && mkdir -p '$out' && cp '$zdir'/*.Z '$out'/"
  local loop_unz="for f in '$zdir'/*.Z; do b=\${f##*/}; $unz -c \"\$f\" >'$out'/\${b%.Z}; done"
  run_hyperfine m10 \
    --prepare "$(fresh_folder "$out")" "$(extract_command "$archive" "$out")" \
    --prepare "$(fresh_folder "$out")" "$loop_unz" \
    --prepare "$zprep" "compress -d -f '$out'/*.Z" \
    --prepare "$(fresh_folder "$out")" "$(extract_command "$stored" "$out")"
  local rss
  rss=$(extracted_rss_kb "$archive" "$out")
  mapfile -t t <"$work/m10.means"
  echo
  echo "corpus: $bytes bytes in $(wc -l <"$work/corpus.list") files"
  echo "method-10 archive: $(stat -c %s "$archive") bytes (1ZANTOR image and headers included)"
  echo "compress files: $zbytes bytes"
  printf '%-44s %8s %8s %s\n' "extraction" "seconds" "MB/s" "1ZANTOR is x times as fast"
  row "1ZANTOR, method 10" "$bytes" "${t[0]}"
  row "uncompress -c, one process per file" "$bytes" "${t[1]}" "${t[0]}"
  row "compress -d, one process" "$bytes" "${t[2]}" "${t[0]}"
  row "1ZANTOR, stored (the same without decoding)" "$bytes" "${t[3]}" "${t[0]}"
  python3 -c "import sys; print('method-10 decoding alone, the difference: %.0f MB/s' % (float(sys.argv[1]) / (float(sys.argv[2]) - float(sys.argv[3])) / 1e6))" "$bytes" "${t[0]}" "${t[3]}"
  echo "1ZANTOR peak resident memory (method 10): $rss KB"
  # Packed sizes per category, beside compress's.
  local table=$work/m10-sizes.txt
  corpus_files | xargs -P 4 -n 8 "$bin/method10_sizes" >"$table"
  python3 - "$table" "$zdir" <<'EOF2'
import os, sys
cats = {}
for line in open(sys.argv[1]):
    size, m10, name = line.split()
    base = os.path.basename(name)
    z = os.path.getsize(os.path.join(sys.argv[2], base + ".Z"))
    c = cats.setdefault(base[:3], [0, 0, 0, 0])
    c[0] += 1; c[1] += int(size); c[2] += int(m10); c[3] += z
print()
print("%-10s %6s %12s %12s %12s %7s" % ("category", "files", "size", "method10", "compress", "ratio"))
for k, c in sorted(cats.items()):
    print("%-10s %6d %12d %12d %12d %7.3f" % (k, c[0], c[1], c[2], c[3], c[2] / c[3]))
t = [sum(c[i] for c in cats.values()) for i in range(4)]
print("%-10s %6d %12d %12d %12d %7.3f" % ("all", t[0], t[1], t[2], t[3], t[2] / t[3]))
EOF2
}

section_stored() {
  echo
  echo "== stored (method 2) extraction against cat and cp"
  local archive=$work/Z2.EXE out=$work/out
  build_archive 2 "$archive"
  local bytes
  bytes=$(cat "$corpus"/* | wc -c)
  local loop_cat="for f in '$corpus'/*; do cat \"\$f\" >'$out'/\${f##*/}; done"
  time_commands stored "$out" "$(extract_command "$archive" "$out")" "$loop_cat" \
    "cp '$corpus'/* '$out'/"
  local rss
  rss=$(extracted_rss_kb "$archive" "$out")
  mapfile -t t <"$work/stored.means"
  echo
  printf '%-44s %8s %8s %s\n' "extraction" "seconds" "MB/s" "1ZANTOR's speed relative to it"
  row "1ZANTOR, stored" "$bytes" "${t[0]}"
  row "cat, one process per file" "$bytes" "${t[1]}" "${t[0]}"
  row "cp, one process" "$bytes" "${t[2]}" "${t[0]}"
  echo "1ZANTOR peak resident memory (stored): $rss KB"
}

section_sizes() {
  echo
  echo "== packed sizes per file: method 11 against raw deflate -9 with window bits 13"
  local table=$work/sizes.txt
  corpus_files | xargs -P 4 -n 8 "$bin/compare_sizes" | sort -k4 >"$table"
  local f
  : >"$work/gzip-sizes.txt"
  while IFS= read -r f; do
    echo "$(gzip -9 -n -c "$corpus/$f" | wc -c) $f" >>"$work/gzip-sizes.txt"
  done <"$work/corpus.list"
  python3 - "$table" "$work/gzip-sizes.txt" <<'EOF'
import os, sys
rows = [l.split() for l in open(sys.argv[1])]
gz = {l.split()[1]: int(l.split()[0]) for l in open(sys.argv[2])}
print("%-12s %10s %10s %10s %10s %7s" % ("file", "size", "method11", "deflate13", "gzip-9", "ratio"))
over = []
cats = {}
for size, m11, d13, name in rows:
    size, m11, d13 = int(size), int(m11), int(d13)
    base = os.path.basename(name)
    r = m11 / d13 if d13 else 1.0
    print("%-12s %10d %10d %10d %10d %7.3f" % (base, size, m11, d13, gz.get(base, -1), r))
    if r > 1.05:
        over.append((r, base))
    c = cats.setdefault(base[:3], [0, 0, 0, 0, 0])
    c[0] += size; c[1] += m11; c[2] += d13; c[3] += gz.get(base, 0); c[4] += 1
print()
print("%-12s %6s %12s %12s %12s %12s %7s" % ("category", "files", "size", "method11", "deflate13", "gzip-9", "ratio"))
for k, c in sorted(cats.items()):
    print("%-12s %6d %12d %12d %12d %12d %7.3f" % (k, c[4], c[0], c[1], c[2], c[3], c[1] / c[2]))
t = [sum(c[i] for c in cats.values()) for i in range(5)]
print("%-12s %6d %12d %12d %12d %12d %7.3f" % ("all", t[4], t[0], t[1], t[2], t[3], t[1] / t[2]))
worst = max(over) if over else None
print()
print("files above 1.05 x deflate13: %d of %d%s" % (len(over), len(rows),
      "" if not worst else " (worst %.3f, %s)" % worst))
EOF
}

section_archiver() {
  echo
  echo "== mkzantor test and extract against 1ZANTOR on the same archives"
  local out=$work/out method archive
  printf '%-44s %8s %8s %s\n' "reading the whole corpus" "seconds" "MB/s" "speed relative to 1ZANTOR"
  local bytes
  bytes=$(cat "$corpus"/* | wc -c)
  for method in 11 10 2; do
    archive=$work/Z$method.EXE
    build_archive "$method" "$archive"
    time_commands "archiver$method" "$out" "$(extract_command "$archive" "$out")" \
      "'$bin/mkzantor' test '$archive' >/dev/null" \
      "'$bin/mkzantor' extract --overwrite always '$archive' '$out' >/dev/null" >/dev/null
    rm -rf "$out" && mkdir -p "$out"
    "$bin/mkzantor" extract "$archive" "$out" >/dev/null
    check_output "$out"
    mapfile -t t <"$work/archiver$method.means"
    row "1ZANTOR, method $method" "$bytes" "${t[0]}"
    printf '%-44s %8.3f %8s %s\n' "mkzantor test, method $method" "${t[1]}" "$(mbps "$bytes" "${t[1]}")" "$(ratio "${t[0]}" "${t[1]}")"
    printf '%-44s %8.3f %8s %s\n' "mkzantor extract, method $method" "${t[2]}" "$(mbps "$bytes" "${t[2]}")" "$(ratio "${t[0]}" "${t[2]}")"
  done
}

# The many-members section: 16,000 stored members of 100 bytes each, each with a member
# comment and its stored-path record, against tar -xf of the same files; system calls per
# member by strace -c, peak memory by /usr/bin/time -v at 1,000, 4,000, 16,000 and 64,000
# members.
make_members() {
  local count=$1 folder=$work/members$1
  [ -s "$work/M$count.EXE" ] && return
  rm -rf "$folder" && mkdir -p "$folder"
  python3 - "$folder" "$count" <<'EOF2'
import sys
for i in range(int(sys.argv[2])):
    with open('%s/F%07d.TXT' % (sys.argv[1], i), 'w') as f:
        f.write(('member %d ' % i).ljust(99, 'x') + '\n')
EOF2
  # Made 16,000 members at a time, the first ones by create and the others by add, so that
  # no command line grows beyond what the kernel takes.
  local batch=16000 first i name
  for ((first = 0; first < count; first += batch)); do
    local args=() files=()
    for ((i = first; i < first + batch && i < count; i++)); do
      args+=(--member-comment "$((i - first + 1))=comment $((i + 1))")
      printf -v name 'F%07d.TXT' "$i"
      files+=("$folder/$name")
    done
    if [ "$first" -eq 0 ]; then
      "$bin/mkzantor" --method 2 -q "${args[@]}" "$work/M$count.EXE" "${files[@]}"
    else
      "$bin/mkzantor" add --method 2 -q "${args[@]}" "$work/M$count.EXE" "${files[@]}"
    fi
  done
  tar -cf "$work/M$count.tar" -C "$folder" .
}

rss_of() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

section_members() {
  echo
  echo "== many small members: 1ZANTOR and mkzantor extract against tar -xf"
  local out=$work/out n
  for n in 1000 4000 16000 64000; do make_members "$n"; done
  local archive=$work/M16000.EXE
  time_commands members "$out" "$(extract_command "$archive" "$out")" \
    "'$bin/mkzantor' extract --overwrite always '$archive' '$out' >/dev/null" \
    "tar -xf '$work/M16000.tar' -C '$out'"
  mapfile -t t <"$work/members.means"
  printf '%-44s %8s %s\n' "16,000 members of 100 bytes" "seconds" "speed relative to tar -xf"
  printf '%-44s %8.3f %s\n' "1ZANTOR" "${t[0]}" "$(ratio "${t[2]}" "${t[0]}")"
  printf '%-44s %8.3f %s\n' "mkzantor extract" "${t[1]}" "$(ratio "${t[2]}" "${t[1]}")"
  printf '%-44s %8.3f\n' "tar -xf" "${t[2]}"
  local calls
  rm -rf "$out" && mkdir -p "$out"
  DOS_DRIVE_C=$out strace -f -c -o "$work/strace.txt" "$bin/1ZANTOR" >/dev/null 2>&1 || true
  local base
  base=$(awk '/total/ {print $4}' "$work/strace.txt")
  rm -rf "$out" && mkdir -p "$out"
  DOS_DRIVE_C=$out strace -f -c -o "$work/strace.txt" "$archive" /W 'C:\' >/dev/null
  calls=$(awk '/total/ {print $4}' "$work/strace.txt")
  echo "1ZANTOR system calls per member: $(python3 -c "import sys; print('%.1f' % ((int(sys.argv[1]) - int(sys.argv[2])) / 16000))" "$calls" "$base")"
  rm -rf "$out" && mkdir -p "$out"
  strace -f -c -o "$work/strace.txt" "$bin/mkzantor" extract "$work/M1000.EXE" "$out" >/dev/null
  base=$(awk '/total/ {print $4}' "$work/strace.txt")
  rm -rf "$out" && mkdir -p "$out"
  strace -f -c -o "$work/strace.txt" "$bin/mkzantor" extract "$archive" "$out" >/dev/null
  calls=$(awk '/total/ {print $4}' "$work/strace.txt")
  echo "mkzantor extract system calls per member: $(python3 -c "import sys; print('%.1f' % ((int(sys.argv[1]) - int(sys.argv[2])) / 15000))" "$calls" "$base")"
  rm -rf "$out" && mkdir -p "$out"
  strace -f -c -o "$work/strace.txt" tar -xf "$work/M16000.tar" -C "$out"
  echo "tar -xf system calls per member: $(python3 -c "import sys; print('%.1f' % (int(sys.argv[1]) / 16000))" "$(awk '/total/ {print $4}' "$work/strace.txt")")"
  printf '%-10s %14s %14s %14s %14s\n' "members" "1ZANTOR KB" "extract KB" "test KB" "list KB"
  for n in 1000 4000 16000 64000; do
    rm -rf "$out" && mkdir -p "$out"
    local z e
    z=$(DOS_DRIVE_C=$out rss_of "$work/M$n.EXE" /W 'C:\')
    rm -rf "$out" && mkdir -p "$out"
    e=$(rss_of "$bin/mkzantor" extract --overwrite always "$work/M$n.EXE" "$out")
    printf '%-10s %14s %14s %14s %14s\n' "$n" "$z" "$e" "$(rss_of "$bin/mkzantor" test "$work/M$n.EXE")" \
      "$(rss_of "$bin/mkzantor" list "$work/M$n.EXE")"
  done
  # At 64,000 the folder holds more names than the listings keep: 1ZANTOR looks names up
  # through the filter of its names instead, and a member should cost about what it does at
  # 16,000.
  time_commands members64 "$out" "$(extract_command "$work/M16000.EXE" "$out")" \
    "$(extract_command "$work/M64000.EXE" "$out")"
  mapfile -t t <"$work/members64.means"
  printf '%-44s %8s %s\n' "1ZANTOR" "seconds" "microseconds per member"
  printf '%-44s %8.3f %.1f\n' "16,000 members" "${t[0]}" "$(python3 -c "print(${t[0]} / 16000 * 1e6)")"
  printf '%-44s %8.3f %.1f\n' "64,000 members" "${t[1]}" "$(python3 -c "print(${t[1]} / 64000 * 1e6)")"
}

# ---------------------------------------------------------------------------------------------
# Packing: mkzantor's levels on one core and its jobs on every core, beside gzip over a tar of
# the same files. Its corpus is documentation and libraries: the first 800 files of 1 KB to 1 MB
# under /usr/share/doc and the first 265 shared libraries of 8 KB to 384 KB directly in
# /usr/lib/x86_64-linux-gnu, in byte order of their paths (1,065 files, some 36 MB here).

packing=$work/packing

make_packing_corpus() {
  if [ -s "$work/packing.tar" ]; then return; fi
  echo "== assembling the packing corpus in $packing"
  rm -rf "$packing" && mkdir -p "$packing"
  local n=0 f
  while IFS= read -r f; do
    cp "$f" "$packing/$(printf 'DOC%04d.TXT' "$n")"
    n=$((n + 1))
  done < <(find /usr/share/doc -type f -size +1k -size -1024k | LC_ALL=C sort | head -800)
  n=0
  while IFS= read -r f; do
    cp "$f" "$packing/$(printf 'LIB%04d.BIN' "$n")"
    n=$((n + 1))
  done < <(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +8k -size -384k |
             LC_ALL=C sort | head -265)
  tar cf "$work/packing.tar" -C "$packing" .
  echo "   $(find "$packing" -type f | wc -l) files, $(cat "$packing"/* | wc -c) bytes"
}

section_packing() {
  echo
  echo "== packing: mkzantor's levels on one core and on every core, against gzip over a tar"
  make_packing_corpus
  local out=$work/pack runs_before=$runs level cmds=() bytes cores
  mkdir -p "$out"
  bytes=$(cat "$packing"/* | wc -c)
  cores=$(nproc)
  for level in 1 2 3 4 5 6 7 8 9; do
    cmds+=("'$bin/mkzantor' -q -j 1 --level $level '$out/L$level.EXE' '$packing'")
  done
  cmds+=("'$bin/mkzantor' -q --level 9 '$out/J9.EXE' '$packing'"
         "'$bin/mkzantor' -q --level 1 '$out/J1.EXE' '$packing'")
  for level in 1 6 9; do cmds+=("gzip -$level -n -c '$work/packing.tar' >'$out/tar$level.gz'"); done
  runs=${BENCH_PACK_RUNS:-3}
  run_hyperfine packing "${cmds[@]}" >/dev/null
  runs=$runs_before
  mapfile -t t <"$work/packing.means"
  # Every number of jobs gives the same file.
  cmp -s "$out/L9.EXE" "$out/J9.EXE" || { echo "!! --jobs $cores differs from --jobs 1 at level 9" >&2; return 1; }
  cmp -s "$out/L1.EXE" "$out/J1.EXE" || { echo "!! --jobs $cores differs from --jobs 1 at level 1" >&2; return 1; }
  rm -rf "$out/back" && "$bin/mkzantor" extract "$out/L1.EXE" "$out/back" >/dev/null
  diff -r "$packing" "$out/back" >/dev/null || { echo "!! level 1 does not extract to the corpus" >&2; return 1; }
  echo
  echo "corpus: $bytes bytes in $(find "$packing" -type f | wc -l) files; $cores cores"
  printf '%-36s %12s %7s %9s %s\n' "packing" "bytes" "size %" "seconds" "against gzip -1"
  local row_of
  row_of() {
    printf '%-36s %12d %7.1f %9.3f %s\n' "$1" "$2" "$(python3 -c "print(100 * $2 / $bytes)")" "$3" \
      "$(ratio "${t[11]}" "$3")x as fast"
  }
  for level in 1 2 3 4 5 6 7 8 9; do
    row_of "mkzantor --level $level, one job" "$(stat -c %s "$out/L$level.EXE")" "${t[$((level - 1))]}"
  done
  for level in 1 6 9; do
    row_of "gzip -$level over the tar" "$(stat -c %s "$out/tar$level.gz")" "${t[$((10 + (level == 1 ? 1 : level == 6 ? 2 : 3)))]}"
  done
  echo
  echo "jobs: level 9 on $cores jobs $(ratio "${t[8]}" "${t[9]}") times as fast as on one (${t[9]} s);" \
    "level 1 $(ratio "${t[0]}" "${t[10]}") times (${t[10]} s)"
  echo "level 1 is $(ratio "$(stat -c %s "$out/L1.EXE")" "$(stat -c %s "$out/L9.EXE")") times the size of level 9"
  for level in 1 9; do
    /usr/bin/time -v "$bin/mkzantor" -q --level $level "$out/M.EXE" "$packing" 2>"$work/time.log"
    echo "peak memory, level $level on $cores jobs: $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.log") KB"
  done
}

for s in "${sections[@]}"; do
  [ "$s" = large ] || [ "$s" = members ] || [ "$s" = packing ] || make_corpus
  "section_$s"
done
echo
echo "work folder (corpus, archives, figures): $work"
