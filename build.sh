#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), builds
# every library and stages an install (headers, .so files, pkg-config files)
# under build/stage.
#   ./build.sh              plain build in build/
#   ./build.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  sanitize=ON
fi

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
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKPZ_SANITIZE="$sanitize"
cmake --build "$build_dir" -j"$(nproc)"
cmake --install "$build_dir" --prefix "$PWD/$build_dir/stage" >/dev/null
echo "build.sh: built and staged under $build_dir/stage"
