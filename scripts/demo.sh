#!/usr/bin/env bash
# Builds everything into build/ and takes you through the installation of Brontelworth from
# the three sample disks, in this terminal:
#   - the sample disks (1ZANTOR.DAT, 2ZANTOR.DAT, 3ZANTOR.DAT, made by the build with mkzantor)
#     are copied into demo/a, the folder standing for the floppy drive A:;
#   - C: is mapped to the fresh folder demo/c;
#   - COMSPEC names build/bin/doscmd, the command interpreter that carries out COMPATH.BAT;
#   - INSTALL runs from demo/a; afterwards the script shows what was installed and has the
#     game check its installation.
#
# ZANTOR_BUILD_DIR, ZANTOR_DEMO_DIR and JOBS choose other folders and build jobs than build/,
# demo/ and one job per core. --dos-disks installs from the DOS form of the sample disks (DOS
# programs with the archive behind their load image, as on the original disks). --images
# installs through the launcher, install-brontelworth, from three floppy images: the build's
# samples/images/DISK1.IMG to DISK3.IMG, or, where the build made none, images made here with
# mkfs.fat and mcopy.
set -euo pipefail
disks=disks
images=0
if [ "${1:-}" = --dos-disks ] && [ $# -eq 1 ]; then
  disks=dos-disks
elif [ "${1:-}" = --images ] && [ $# -eq 1 ]; then
  images=1
elif [ $# -gt 0 ]; then
  echo "usage: scripts/demo.sh [--dos-disks | --images]" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
build=$(realpath -m "${ZANTOR_BUILD_DIR:-build}")
demo=$(realpath -m "${ZANTOR_DEMO_DIR:-demo}")
scripts/install-deps.sh build

# The test suite needs GoogleTest; without it the programs are built alone.
tests=ON
dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'install ok installed' || tests=OFF
# The default preset, in the chosen folder; warnings do not stop a demo.
cmake --preset default -B "$build" -DZANTOR_TESTS=$tests -DZANTOR_WERROR=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo.sh runs INSTALL in your terminal: start it from a terminal." >&2
  exit 1
fi

rm -rf "$demo"
if [ "$images" -eq 1 ]; then
  mkdir -p "$demo/c"
  set -- "$build"/samples/images/DISK{1,2,3}.IMG
  if [ ! -f "$1" ] || [ ! -f "$2" ] || [ ! -f "$3" ]; then
    mkfs=$(PATH=$PATH:/sbin:/usr/sbin command -v mkfs.fat || true)
    if [ -z "$mkfs" ] || ! command -v mcopy >/dev/null; then
      echo "demo.sh --images makes the images with mkfs.fat and mcopy: install dosfstools and mtools." >&2
      exit 1
    fi
    mkdir -p "$demo/images"
    set --
    for n in 1 2 3; do
      "$mkfs" -C "$demo/images/DISK$n.IMG" 1440 >/dev/null
      mcopy -i "$demo/images/DISK$n.IMG" "$build/samples/disks/${n}ZANTOR.DAT" "::${n}ZANTOR.DAT"
      set -- "$@" "$demo/images/DISK$n.IMG"
    done
  fi
  cat <<EOF

The installation of Brontelworth from three floppy images, through the launcher:
  install-brontelworth --into $demo/c $*

It tests every disk file, then runs INSTALL with the images' disk files as drive A:
and $demo/c as drive C:. INSTALL asks for a directory under C:\\ (GAME, say), then
for each disk in turn: press a key at each prompt. Ctrl-C breaks off.
The terminal needs 80 columns and 10 rows.

EOF
  read -r -p "Press Enter to start the launcher... " _
  status=0
  "$build/bin/install-brontelworth" --into "$demo/c" "$@" || status=$?
  echo
  if [ "$status" -ne 0 ]; then
    echo "The launcher ended with exit code $status."
    exit "$status"
  fi
  # For the game's own check below.
  export COMSPEC=$build/bin/doscmd
  export DOS_DRIVE_C=$demo/c
else
  mkdir -p "$demo/a" "$demo/c"
  cp "$build/samples/$disks"/{1,2,3}ZANTOR.DAT "$demo/a/"
  export DOS_DRIVE_A=$demo/a
  export DOS_DRIVE_C=$demo/c
  export COMSPEC=$build/bin/doscmd

  cat <<EOF

The installation of Brontelworth from the three sample disks
  drive A: (the disks)  $DOS_DRIVE_A
  drive C:              $DOS_DRIVE_C
  COMSPEC               $COMSPEC

INSTALL asks for a directory under C:\\ (GAME, say), then for each disk in turn:
press a key at each prompt. Ctrl-C breaks off.
The terminal needs 80 columns and 10 rows.

EOF
  read -r -p "Press Enter to start INSTALL... " _

  status=0
  (cd "$demo/a" && "$build/bin/INSTALL") || status=$?
  echo
  if [ "$status" -ne 0 ]; then
    echo "INSTALL ended with exit code $status; nothing more to show."
    exit "$status"
  fi
fi

echo "Installed under C: ($DOS_DRIVE_C):"
found=0
while IFS= read -r -d '' list; do
  found=1
  game=$(dirname "$list")
  echo
  ls -l --time-style=long-iso "$game"
  echo
  echo "The game, started as the closing screen says (CD to it, then BR.EXE) through doscmd:"
  (cd "$game" && "$COMSPEC" /C BR.EXE) || true
done < <(find "$demo/c" -name BR.LST -print0)
if [ "$found" -eq 0 ]; then
  echo "  nothing: the game's files are not there."
  ls -lR "$demo/c"
fi
