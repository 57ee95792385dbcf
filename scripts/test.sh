#!/usr/bin/env bash
# Builds both builds (Linux and Windows) and the sanitizer builds, and runs
# every test: Linux natively (Qt offscreen), Windows under Wine (in a virtual
# X server), the engine, channel and platform tests again under the address,
# undefined-behaviour and thread sanitizers. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export WINEDEBUG=-all
# No Mono or Gecko prompts when Wine makes its prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"

failed=()
step() {  # step NAME COMMAND...
  local name=$1
  shift
  local t0=$SECONDS
  echo "=== $name"
  if "$@"; then
    echo "=== $name: ok ($((SECONDS - t0)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - t0)) s)"
    failed+=("$name")
  fi
}

build() {  # build PRESET
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j"$jobs"
}

step "build linux" build linux
step "test linux" ctest --preset linux --timeout 600
step "build windows" build windows
# Wine has no Courier New: the metric-compatible Liberation Mono stands in,
# as fontconfig does for the Linux build.
step "wine prefix" bash scripts/wine_prefix.sh
# Under Wine a whole test binary is one ctest test; one that fails gets one
# more run before it counts, against a slow first start of a fresh prefix.
step "test windows" xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows --timeout 600 \
  --repeat until-pass:2
step "build linux-asan" build linux-asan
step "test linux-asan" ctest --preset linux-asan --timeout 600
step "build linux-tsan" build linux-tsan
step "test linux-tsan" ctest --preset linux-tsan --timeout 600

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds and tests passed."
