#!/usr/bin/env bash
# Lintian over the package that check-package.sh made: no error and no warning. One tag is
# suppressed: initial-upload-closes-no-bugs asks the first changelog entry of a package in the
# Debian archive to close its "intent to package" bug, and this package has none (README).
#   check-lintian.sh PACKAGE
set -euo pipefail
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed (scripts/install-deps.sh test installs it): the lintian check is skipped"
  exit 77
fi
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$1"
