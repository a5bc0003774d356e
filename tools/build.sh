#!/usr/bin/env bash
# Installs what is missing, configures ./build and builds it: everything, or only the targets named.
# Called by run-demo (the demo alone) and run-tests (everything).
# Usage: tools/build.sh [--target NAME]... [extra cmake -D options...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: tools/build.sh [--target NAME]... [extra cmake -D options...]"
  echo "  Installs the Debian packages the build needs (with apt-get as root; otherwise prints the line),"
  echo "  configures build/ and builds everything, or only the targets named (e.g. --target game)."
}
targets=()
options=()
while (($#)); do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --target)
      (($# >= 2)) || { usage >&2; exit 2; }
      targets+=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done

packages=(cmake g++ make pkg-config libsdl2-dev liblua5.2-dev libpng-dev libjpeg-dev libsquish-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev libasmjit-dev dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

build="$root/build"
asmjit=$("$root/tools/asmjit-release" "$build/asmjit")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-Dasmjit_DIR=$asmjit" "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
