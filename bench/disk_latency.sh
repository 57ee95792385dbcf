#!/usr/bin/env bash
# quorlin-cli's read latency classes against fio's latency distribution, as
# root, on the same device: a loop device over a badfs file
# (tests/fixtures/badfs.c) of 64 MiB whose chunks 3, 10 and 40 answer after
# 250 ms, so 3 reads of every 64 are slow. Prints, per read depth, both
# tools' share of reads under 5 ms and of reads of 150 ms or more, and the
# offsets quorlin-cli listed as slow reads (--slow-read 200).
#
#   bash bench/disk_latency.sh [BUILD_DIR]      (default build/linux; needs fio)
set -euo pipefail
build=${1:-build/linux}
cli=$build/cli/quorlin-cli
badfs=$build/tests/quorlin_badfs
[ -x "$cli" ] && [ -x "$badfs" ] || { echo "build $cli and $badfs first" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root (loop devices, FUSE)" >&2; exit 2; }
command -v fio >/dev/null || { echo "needs fio (Debian package fio)" >&2; exit 2; }
work=$(mktemp -d)
mib=1048576
size=$((64 * mib))

mkdir -p "$work/mnt"
"$badfs" "$work/mnt" -f -o max_threads=64 --size=$size \
  --slow=$((3 * mib + 4096)):512,$((10 * mib)):4096,$((40 * mib)):4096 --delay-ms=250 2>/dev/null &
fs_pid=$!
for _ in $(seq 100); do [ -e "$work/mnt/disk" ] && break; sleep 0.05; done
loop=$(losetup -f --show -r --direct-io=on "$work/mnt/disk")
cleanup() {
  losetup -d "$loop" 2>/dev/null || true
  kill "$fs_pid" 2>/dev/null || true
  wait "$fs_pid" 2>/dev/null || true
  umount -l "$work/mnt" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for depth in 1 4; do
  "$cli" --disk "${loop#/dev/}" --disk-depth "$depth" --slow-read 200 --duration 10s --json |
    tail -1 >"$work/summary.json"
  python3 - "$work/summary.json" "$depth" <<'EOF'
import json, sys
disk = json.load(open(sys.argv[1]))["disks"][0]
c = disk["latency_ms_classes"]
reads = sum(c.values())
slow = c["500"] + c["inf"]
offsets = sorted({r["offset"] // 1048576 for r in disk["slow_reads"]})
print(f"depth {sys.argv[2]}: quorlin-cli {reads} reads, under 5 ms {100 * c['5'] / reads:.2f} %, "
      f"150 ms or more {100 * slow / reads:.2f} % ({slow}); slow reads at MiB {offsets}")
EOF
  if [ "$depth" = 1 ]; then engine=(--ioengine=sync); else engine=(--ioengine=io_uring --iodepth="$depth"); fi
  fio --name=lat --filename="$loop" --direct=1 --rw=read --bs=1M "${engine[@]}" --size=$size \
    --loops=8 --readonly --output-format=json >"$work/fio.json" 2>/dev/null
  python3 - "$work/fio.json" "$depth" <<'EOF'
import json, sys
job = json.load(open(sys.argv[1]))["jobs"][0]
# fio's latency buckets: percentages by upper bound, in microseconds and milliseconds.
us, ms = job["latency_us"], job["latency_ms"]
under5 = sum(us.values()) + ms.get("2", 0) + ms.get("4", 0)
slow = sum(v for k, v in ms.items() if k.lstrip(">=").isdigit() and int(k.lstrip(">=")) >= 250)
print(f"depth {sys.argv[2]}: fio {job['read']['total_ios']} reads, 4 ms or less {under5:.2f} %, "
      f"over 100 ms {slow:.2f} %")
EOF
done
