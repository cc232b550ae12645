#!/usr/bin/env bash
# Every option that a program's --help shows (each mkzantor mode's too) appears in its manual
# page's source, and every mkzantor mode has its section there.
#   check-help-in-pages.sh BIN_FOLDER MAN_SOURCE_FOLDER
set -euo pipefail
bin=$1
man=$2
status=0

# The page's text as a reader sees it: fonts dropped, \- as -, \e as \.
pageText() {
  perl -pe 's/\\f(\(..|\[[^]]*\]|.)//g; s/\\-/-/g; s/\\e/\\/g' "$man/$1.1"
}

# Option words of a help text: --long, -x, and DOS switches /X and /?, each standing alone.
optionWords() {
  perl -ne 'while (m{(?<![A-Za-z0-9_\-/])(--[a-z][a-z0-9-]*|-[A-Za-z]|/[A-Z?])(?![A-Za-z0-9_-])}g) { print "$1\n" }' | sort -u
}

# checkHelp PAGE PROGRAM ARGUMENTS...: the help text's options, each in PAGE. With
# SOME_OPTIONS=1 a help text without options is a fault of the check itself.
checkHelp() {
  local page=$1
  shift
  local help words
  if ! help=$("$@" 2>&1); then
    echo "$* failed" >&2
    status=1
    return
  fi
  words=$(printf '%s\n' "$help" | tr -d '\r' | optionWords)
  if [ -z "$words" ] && [ "${SOME_OPTIONS:-}" = 1 ]; then
    echo "$*: no option found in its help text" >&2
    status=1
    return
  fi
  [ -n "$words" ] || return 0
  local text
  text=$(pageText "$page")
  while read -r word; do
    WORD=$word perl -e 'my $t = join "", <STDIN>; exit($t =~ /(?<![A-Za-z0-9_\-\/])\Q$ENV{WORD}\E(?![A-Za-z0-9_-])/ ? 0 : 1)' \
      <<<"$text" || { echo "$page.1 lacks $word, which $* shows" >&2; status=1; }
  done <<<"$words"
}

SOME_OPTIONS=1 checkHelp mkzantor "$bin/mkzantor" --help
for mode in create add delete list test extract disks; do
  checkHelp mkzantor "$bin/mkzantor" "$mode" --help
  # grep reads the whole page (no -q): under pipefail, a grep that stops at the first match
  # would leave the writer to a closed pipe and fail the test at random.
  pageText mkzantor | grep -x "\.SS $mode" >/dev/null || { echo "mkzantor.1 has no section for $mode" >&2; status=1; }
done
SOME_OPTIONS=1 checkHelp doscmd "$bin/doscmd" --help
SOME_OPTIONS=1 checkHelp install-brontelworth "$bin/install-brontelworth" --help
exit $status
