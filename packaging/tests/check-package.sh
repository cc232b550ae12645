#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it without installing it: its
# metadata and contents, then the unpacked programs at work (mkzantor creating and testing, doscmd
# running a DOS-form disk through the extractor in usr/lib/zantor/), every manual page through
# man, and the completion of mkzantor's modes.
#   check-package.sh BUILD_FOLDER VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/zantor-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "$*" >&2; status=1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(echo "$work"/out/zantor_*.deb)
[ -f "$deb" ] || { echo "cpack made no zantor_*.deb" >&2; exit 1; }
# The lintian test reads the same package.
cp "$deb" "$build/zantor.deb"

# The control file: name, version, architecture, dependencies from the shared libraries.
info=$(dpkg-deb -I "$deb")
for field in "Package: zantor" "Version: $version-1" "Architecture: $(dpkg --print-architecture)" \
  "Section: utils" "Description: installer and self-extractor of the game Brontelworth, for Linux"; do
  grep -qxF " $field" <<<"$info" || fail "the control file lacks \"$field\""
done
grep -qE '^ Depends: .*libc6 \(>= ' <<<"$info" || fail "no libc6 dependency computed: $info"

# What is where: the commands in /usr/bin, the DOS programs only in /usr/lib/zantor.
contents=$(dpkg-deb -c "$deb" | awk '{print $1 " " $6}')
expected=(
  "-rwxr-xr-x ./usr/bin/mkzantor" "-rwxr-xr-x ./usr/bin/doscmd"
  "-rwxr-xr-x ./usr/bin/install-brontelworth" "-rwxr-xr-x ./usr/lib/zantor/1ZANTOR"
  "-rwxr-xr-x ./usr/lib/zantor/INSTALL" "-rwxr-xr-x ./usr/lib/zantor/disks/1ZANTOR.DAT"
  "lrwxrwxrwx ./usr/share/zantor/disks" "-rw-r--r-- ./usr/share/zantor/dos-disks/1ZANTOR.DAT"
  "-rw-r--r-- ./usr/share/zantor/images/DISK3.IMG" "-rw-r--r-- ./usr/share/doc/zantor/copyright"
  "-rw-r--r-- ./usr/share/doc/zantor/changelog.Debian.gz"
  "-rw-r--r-- ./usr/share/bash-completion/completions/mkzantor"
  "-rw-r--r-- ./usr/share/bash-completion/completions/doscmd"
)
for page in mkzantor doscmd install-brontelworth 1ZANTOR INSTALL; do
  expected+=("-rw-r--r-- ./usr/share/man/man1/$page.1.gz")
done
for entry in "${expected[@]}"; do
  grep -qxF -- "$entry" <<<"$contents" || fail "the package lacks $entry"
done
grep -qE '^[^ ]+ \./usr/bin/(1ZANTOR|INSTALL)$' <<<"$contents" && fail "a DOS program is in /usr/bin"
grep -qvE '^[^ ]+ \./usr/' <<<"$contents" && fail "files outside /usr: $(grep -vE '^[^ ]+ \./usr/' <<<"$contents")"

root=$work/root
dpkg-deb -x "$deb" "$root"

# Stripped: no symbol table and no debug information in any program of the package.
for program in usr/bin/mkzantor usr/bin/doscmd usr/bin/install-brontelworth usr/lib/zantor/1ZANTOR \
  usr/lib/zantor/INSTALL; do
  grep -qE '\.(symtab|debug_info)' <<<"$(readelf -S "$root/$program")" && fail "$program is not stripped"
done

[ "$("$root/usr/bin/mkzantor" --version)" = "mkzantor $version" ] || fail "mkzantor --version is not $version"
mkdir -p "$work/c"
printf 'packaged\r\n' >"$work/note.txt"
(cd "$work" && "$root/usr/bin/mkzantor" -q c/ONE.EXE note.txt) || fail "the unpacked mkzantor did not create"
"$root/usr/bin/mkzantor" test "$work/c/ONE.EXE" >/dev/null || fail "the unpacked mkzantor test failed"
(cd "$work/c" && DOS_DRIVE_C=$work/c ./ONE.EXE /W 'C:\OUT' >/dev/null) || fail "ONE.EXE did not extract"
cmp -s "$work/note.txt" "$work/c/OUT/NOTE.TXT" || fail "ONE.EXE extracted something else"

# No extractor beside doscmd: running the DOS-form disk needs the one in usr/lib/zantor/.
[ ! -e "$root/usr/bin/1ZANTOR" ] || fail "usr/bin/1ZANTOR is there"
cp "$root/usr/share/zantor/dos-disks/1ZANTOR.DAT" "$work/c/Z1.EXE"
(cd "$work/c" && DOS_DRIVE_C=$work/c "$root/usr/bin/doscmd" /C 'Z1.EXE C:\GAME >NUL') ||
  fail "the unpacked doscmd did not run the DOS-form disk 1"
[ "$(ls "$work/c/GAME" 2>/dev/null | wc -l)" -eq 18 ] || fail "the DOS-form disk 1 did not install its 18 files"
"$root/usr/bin/mkzantor" list "$root/usr/share/zantor/disks/2ZANTOR.DAT" >/dev/null ||
  fail "disk 2 does not list through the share/zantor/disks link"

# Each page as man shows it: its NAME line, and no complaint of groff.
for page in mkzantor doscmd install-brontelworth 1ZANTOR INSTALL; do
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -P cat "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err") ||
    fail "man -l failed on $page.1.gz"
  grep -qE "^ +$page +- " <<<"$shown" || fail "man shows no NAME line for $page"
  grep -qF "zantor $version" <<<"$shown" || fail "man shows no version $version for $page"
  [ ! -s "$work/man.err" ] || fail "groff warns on $page.1: $(cat "$work/man.err")"
done

# Completion, in a folder without files so that only the words completed are there.
mkdir "$work/empty"
completions=$root/usr/share/bash-completion/completions
while IFS='|' read -r file function words expected; do
  got=$(cd "$work/empty" && bash -c 'source "$1"; fn=$2; read -ra COMP_WORDS <<<"$3"
    [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); $fn; echo "${COMPREPLY[*]}"' _ "$completions/$file" "$function" "$words")
  [ "$got" = "$expected" ] || fail "completing \"$words\" gave \"$got\", not \"$expected\""
done <<'EOF_CASES'
mkzantor|_mkzantor|mkzantor l|list
mkzantor|_mkzantor|mkzantor e|extract
mkzantor|_mkzantor|mkzantor --method |auto 2 10 11
mkzantor|_mkzantor|mkzantor disks --method 1|10 11
mkzantor|_mkzantor|mkzantor extract --overwrite |ask always never
mkzantor|_mkzantor|mkzantor extract --paths f|flat
mkzantor|_mkzantor|mkzantor list --|--json --names --member --exclude --quiet --version --help
mkzantor|_mkzantor|mkzantor extract --st|--stdout
mkzantor|_mkzantor|mkzantor --no|--no-path-records
doscmd|_doscmd|doscmd |/C /? --help --version
doscmd|_doscmd|doscmd --v|--version
EOF_CASES
exit $status
