#!/usr/bin/env bash
# Makes the Debian package from a Release build (preset "package", in build-package/) and
# checks it with lintian: build-package/zantor_VERSION-1_ARCH.deb. JOBS chooses the build jobs.
#   make-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
cmake --preset package >/dev/null
cmake --build --preset package -j "${JOBS:-$(nproc)}"
cpack --preset package
deb=$(ls build-package/zantor_*.deb)
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb"
echo "Made $deb: install it with apt install ./$deb, remove it with apt remove zantor."
