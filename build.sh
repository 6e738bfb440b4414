#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), builds
# every library and stages an install (headers, .so files, pkg-config files)
# under <build dir>/stage.
#   ./build.sh              plain build in build/
#   ./build.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
#   ./build.sh --tsan       ThreadSanitizer build in build-tsan/
#   ./build.sh --fuzz       libFuzzer targets (clang-14, ASan + UBSan) in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "${1:-}" in
  --sanitize) build_dir=build-sanitize; cmake_args+=(-DKPZ_SANITIZE=ON) ;;
  --tsan)     build_dir=build-tsan; cmake_args+=(-DKPZ_TSAN=ON -DKPZ_BUILD_BENCH=OFF) ;;
  --fuzz)     build_dir=build-fuzz
              cmake_args+=(-DKPZ_FUZZ=ON -DKPZ_BUILD_TESTS=OFF -DKPZ_BUILD_BENCH=OFF
                           -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  '') ;;
  *) echo "build.sh: unknown option $1" >&2; exit 2 ;;
esac

missing=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < packages.txt
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "build.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  # Server packages (sshd, lighttpd) are installed for the tests only: no
  # system service may start because of the install. A policy of our own is
  # removed again however the install ends; one that was there is kept.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if trap -p EXIT | grep -q policy-rc.d; then
    rm -f /usr/sbin/policy-rc.d
    trap - EXIT
  fi
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j"$(nproc)"
if [ "$build_dir" != build-fuzz ]; then
  cmake --install "$build_dir" --prefix "$PWD/$build_dir/stage" >/dev/null
  echo "build.sh: built and staged under $build_dir/stage"
else
  echo "build.sh: fuzz targets built under $build_dir/fuzz"
fi
