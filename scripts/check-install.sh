#!/usr/bin/env bash
# Installs a build into a fresh prefix with cmake --install and checks that the set works there:
# the five programs and both sets of sample disks in place, mkzantor making a self-extracting file
# with the image it carries, that file extracting what it holds, and the installed doscmd running
# a DOS-form disk through the installed extractor, and the floppy images holding the DOS-form
# disks (read with mtools); the manual pages and completions there too.
#   check-install.sh BUILD_FOLDER
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/zantor-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/usr" >/dev/null
status=0
for f in bin/1ZANTOR bin/INSTALL bin/mkzantor bin/doscmd bin/install-brontelworth share/zantor/{disks,dos-disks}/{1,2,3}ZANTOR.DAT; do
  [ -x "$prefix/usr/$f" ] || { echo "missing or not executable: $f" >&2; status=1; }
done
for f in share/man/man1/{mkzantor,doscmd,install-brontelworth,1ZANTOR,INSTALL}.1.gz \
  share/bash-completion/completions/{mkzantor,doscmd,install-brontelworth}; do
  [ -f "$prefix/usr/$f" ] || { echo "missing: $f" >&2; status=1; }
done
# The package's own layout stays out of a plain installation.
[ ! -e "$prefix/usr/lib/zantor" ] || { echo "lib/zantor/ is in a plain installation" >&2; status=1; }
mkdir -p "$prefix/c"
printf 'installed\r\n' >"$prefix/note.txt"
(cd "$prefix" && usr/bin/mkzantor c/ONE.EXE note.txt >/dev/null)
(cd "$prefix/c" && DOS_DRIVE_C=$prefix/c ./ONE.EXE /W 'C:\OUT' >/dev/null)
cmp -s "$prefix/note.txt" "$prefix/c/OUT/NOTE.TXT" || { echo "extraction failed" >&2; status=1; }
(cd "$prefix" && usr/bin/mkzantor list usr/share/zantor/disks/1ZANTOR.DAT >/dev/null) ||
  { echo "the installed disk 1 does not list" >&2; status=1; }
cp "$prefix/usr/share/zantor/dos-disks/1ZANTOR.DAT" "$prefix/c/Z1.EXE"
(cd "$prefix/c" && DOS_DRIVE_C=$prefix/c "$prefix/usr/bin/doscmd" /C 'Z1.EXE C:\GAME >NUL') ||
  { echo "the installed doscmd did not run the DOS-form disk 1" >&2; status=1; }
[ "$(ls "$prefix/c/GAME" 2>/dev/null | wc -l)" -eq 18 ] ||
  { echo "the DOS-form disk 1 did not install its 18 files" >&2; status=1; }
for disk in 1 2 3; do
  image=$prefix/usr/share/zantor/images/DISK$disk.IMG
  if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne 1474560 ]; then
    echo "missing or not a 1.44 MB floppy image: share/zantor/images/DISK$disk.IMG" >&2
    status=1
  elif ! mcopy -n -i "$image" "::${disk}ZANTOR.DAT" "$prefix/from-image.dat" ||
    ! cmp -s "$prefix/from-image.dat" "$prefix/usr/share/zantor/dos-disks/${disk}ZANTOR.DAT"; then
    echo "DISK$disk.IMG does not hold the DOS-form ${disk}ZANTOR.DAT" >&2
    status=1
  fi
  rm -f "$prefix/from-image.dat"
done
exit $status
