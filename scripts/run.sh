#!/usr/bin/env bash
# Builds the Linux build of Quorlin and opens its dialog.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$(nproc)" --target quorlin
exec build/linux/ui/quorlin
