#!/usr/bin/env bash
# Builds everything, makes a sample self-extracting file with mkzantor from a few generated
# files, maps C: to a fresh folder demo/c and extracts the sample there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

rm -rf demo
mkdir -p demo/files demo/c
printf 'Brontelworth sample disk\r\nThis file was stored in a self-extracting archive.\r\n' >demo/files/readme.txt
head -c 100000 /dev/urandom >demo/files/level1.dat
for i in 1 2 3; do
  # A second of an 8-bit tone, at 11,025 samples a second.
  LC_ALL=C awk -v f=$((220 * i)) \
    'BEGIN { for (n = 0; n < 11025; n++) printf "%c", 128 + int(100 * sin(6.2832 * f * n / 11025)) }' \
    >"demo/files/tone$i.snd"
done
touch -d '1994-06-05 13:37:42' demo/files/*

build/bin/mkzantor --comment "Brontelworth sample archive." --path 2=DATA\\ \
  --member-comment 3="Three tones follow." demo/c/SAMPLE.EXE \
  demo/files/readme.txt demo/files/level1.dat demo/files/tone1.snd demo/files/tone2.snd \
  demo/files/tone3.snd

echo "Running SAMPLE.EXE /P C:\\GAME with C: mapped to demo/c (answering Y to \"Continue?\"):"
echo
(cd demo/c && echo Y | DOS_DRIVE_C="$PWD" ./SAMPLE.EXE /P 'C:\GAME') || echo "(exit code $?)"
echo
echo "Extracted into demo/c/GAME:"
ls -lR --time-style=long-iso demo/c/GAME
