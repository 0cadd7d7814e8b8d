#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test: unit tests, the host
# checks on every module and Steinberg's validator. Exits non-zero on any failure.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${VELMORA_BUILD_DIR:-$here/build}"

"$here/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j "$(nproc)"
