#!/usr/bin/env bash
# Memory testers pinned against unpinned: quorlin-cli runs N testers of
# SIZE MiB each (page pattern) for SECONDS, with --memory-pinning on and off
# alternated round by round, each run under the machine's bench lock. Prints,
# per N and mode, the median and range over the rounds of the spread between
# the testers (slowest/fastest, of copy and of compare) and of their sum (GiB/s).
#
#   bash bench/memory_pinning.sh [BUILD_DIR] [ROUNDS] [SECONDS] [SIZE] [N...]
#   (defaults: build/linux 3 10 256 1 2 4 8 12 15; as root: the blocks are locked)
set -euo pipefail
build=${1:-build/linux}
rounds=${2:-3}
seconds=${3:-10}
size=${4:-256}
shift $(( $# < 4 ? $# : 4 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8 12 15)
cli=$build/cli/quorlin-cli
lock=${LOCK:-/tmp/quorlin-bench.lock}
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 2; }
command -v jq >/dev/null || { echo "needs jq" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: "copy_min copy_max copy_sum compare_min compare_max compare_sum".
run() {
  local n=$1 mode=$2
  flock "$lock" "$cli" --memory $((n * size)) --memory-instances "$n" --memory-patterns page \
    --memory-pinning "$mode" --duration "${seconds}s" --json --json-interval 5 >"$work/out" 2>/dev/null || true
  jq -r 'select(.type == "summary") | [.memory[].copy_gib_per_s] as $c | [.memory[].compare_gib_per_s] as $k |
         "\($c | min) \($c | max) \($c | add) \($k | min) \($k | max) \($k | add)"' "$work/out"
}

for n in "${counts[@]}"; do
  for r in $(seq "$rounds"); do
    # Alternate which mode goes first, so load from elsewhere falls on both.
    if [ $((r % 2)) = 1 ]; then modes="on off"; else modes="off on"; fi
    for mode in $modes; do echo "$n $mode $(run "$n" "$mode")" >>"$work/figures"; done
  done
done

echo "testers mode  copy_max/min (range)   copy_sum GiB/s (range)   compare_max/min (range)  compare_sum GiB/s (range)"
python3 - "$work/figures" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) < 8: continue
    n, mode = int(f[0]), f[1]
    cmin, cmax, csum, kmin, kmax, ksum = map(float, f[2:8])
    r = rows.setdefault((n, mode), [[], [], [], []])
    r[0].append(cmax / cmin if cmin > 0 else float('nan')); r[1].append(csum)
    r[2].append(kmax / kmin if kmin > 0 else float('nan')); r[3].append(ksum)
def fig(v, d):
    return f"{statistics.median(v):.{d}f} ({min(v):.{d}f}-{max(v):.{d}f})"
for (n, mode) in sorted(rows, key=lambda k: (k[0], k[1] != 'on')):
    r = rows[(n, mode)]
    print(f"{n:7d} {mode:4s}  {fig(r[0], 3):22s} {fig(r[1], 1):24s} {fig(r[2], 3):24s} {fig(r[3], 1)}")
PY
