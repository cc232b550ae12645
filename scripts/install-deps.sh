#!/usr/bin/env bash
# Installs the Debian packages the build needs that are missing. Run as root it installs them
# through apt-get; otherwise it names what is missing and leaves the rest to the build.
#   install-deps.sh build   what building and running the programs needs
#   install-deps.sh test    that, plus what the test suite and the fuzz runs need (the package
#                           test: dpkg-dev for dpkg-shlibdeps, lintian, man-db, bash-completion;
#                           the code check: clang-tidy, clang-format)
#   install-deps.sh package what scripts/make-package.sh needs: the build's, dpkg-dev, lintian
set -euo pipefail
what=${1:-build}

packages=(cmake ninja-build g++ pkg-config libncurses-dev nlohmann-json3-dev)
if [ "$what" = test ]; then
  packages+=(libgtest-dev libgmock-dev libvterm-dev clang libclang-rt-14-dev dosfstools mtools
             dpkg-dev lintian man-db bash-completion clang-tidy clang-format)
fi
if [ "$what" = package ]; then
  packages+=(dpkg-dev lintian)
fi
if [ "$what" = bench ]; then
  packages+=(hyperfine libdeflate-tools libdeflate-dev ncompress gzip zlib1g-dev libbenchmark-dev time strace)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
    apt-get update >/dev/null
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
  }
else
  echo "Missing Debian packages (install them as root): ${missing[*]}" >&2
fi
