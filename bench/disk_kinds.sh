#!/usr/bin/env bash
# quorlin-bench disk on every kind of block device this machine gives, as
# root: a direct-io loop device over a file on the root file system (reads
# reach the machine's own disk), a buffered loop device over the same file
# (reads served from the page cache), a direct-io loop device over a file in
# /dev/shm (memory), and a direct-io loop device over a badfs file
# (tests/fixtures/badfs.c: a FUSE file system, reads served by its threads).
# Each device is made here and removed at the end; each benchmark runs under
# the shared bench lock. More devices to read (read only) go in DEVICES, as
# NAME or NAME:SPAN_MIB for the first SPAN_MIB MiB of a large one
# (DEVICES="vda:4096 zram0").
#
#   bash bench/disk_kinds.sh [BUILD_DIR] [ROUNDS] [DEPTHS]
#   (defaults build/linux, 7, 1,4,16,32; SIZE_MIB=1024 for the files,
#   LOCK=/tmp/quorlin-bench.lock; needs fio)
#
# Prints each device's last lines of quorlin-bench disk, then a table: per
# device kind and depth the engine's ratio to fio at equal depth (median and
# range of the rounds), and fio's best with its depth.
set -euo pipefail
build=${1:-build/linux}
rounds=${2:-7}
depths=${3:-1,4,16,32}
size_mib=${SIZE_MIB:-1024}
lock=${LOCK:-/tmp/quorlin-bench.lock}
bench=$build/bench/quorlin-bench
badfs=$build/tests/quorlin_badfs
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root (loop devices, FUSE)" >&2; exit 2; }
command -v fio >/dev/null || { echo "needs fio (Debian package fio)" >&2; exit 2; }
mkdir -p "$(dirname "$lock")"

work=$(mktemp -d /var/tmp/quorlin-disk-kinds.XXXXXX)
shm=$(mktemp -d /dev/shm/quorlin-disk-kinds.XXXXXX)
loops=()
fs_pid=
cleanup() {
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  if [ -n "$fs_pid" ]; then
    kill "$fs_pid" 2>/dev/null || true
    wait "$fs_pid" 2>/dev/null || true
    umount -l "$work/mnt" 2>/dev/null || true
  fi
  rm -rf "$work" "$shm"
}
trap cleanup EXIT

# Random content, so that no layer below can skip the reads of zeros.
dd if=/dev/urandom of="$work/disk.img" bs=1M count="$size_mib" status=none
cp "$work/disk.img" "$shm/disk.img"
kinds=() devs=() spans=()
add() { kinds+=("$1"); devs+=("$2"); spans+=("${3:-0}"); }
l=$(losetup -f --show -r --direct-io=on "$work/disk.img"); loops+=("$l"); add "file on the root disk, direct-io loop" "$l"
l=$(losetup -f --show -r --direct-io=off "$work/disk.img"); loops+=("$l"); add "file on the root disk, buffered loop" "$l"
l=$(losetup -f --show -r --direct-io=on "$shm/disk.img"); loops+=("$l"); add "file in /dev/shm, direct-io loop" "$l"
if [ -x "$badfs" ] && [ -e /dev/fuse ]; then
  mkdir -p "$work/mnt"
  # A quarter of the size: badfs writes its pattern byte by byte.
  "$badfs" "$work/mnt" -f -o max_threads=64 --size=$((size_mib / 4 * 1048576)) 2>/dev/null &
  fs_pid=$!
  for _ in $(seq 100); do [ -e "$work/mnt/disk" ] && break; sleep 0.05; done
  l=$(losetup -f --show -r --direct-io=on "$work/mnt/disk"); loops+=("$l"); add "badfs (FUSE) file, direct-io loop" "$l"
else
  echo "disk_kinds: no $badfs or /dev/fuse: no FUSE device" >&2
fi
for d in ${DEVICES:-}; do add "/dev/${d%%:*} (given)" "/dev/${d%%:*}" "$([ "${d#*:}" != "$d" ] && echo "${d#*:}" || echo 0)"; done

: >"$work/table"
for i in "${!devs[@]}"; do
  echo "== ${kinds[$i]}: ${devs[$i]}"
  flock "$lock" "$bench" disk "${devs[$i]}" "$rounds" "$depths" "${spans[$i]}" >"$work/out" 2>&1 ||
    { cat "$work/out"; echo "disk_kinds: the benchmark failed on ${devs[$i]}" >&2; continue; }
  grep '^disk: \|^fio ' "$work/out"
  best=$(sed -n "s/^disk: fio's best \(.*\)$/\1/p" "$work/out")
  sed -n "s/^disk: depth \([0-9]*\): \([0-9.]* ([0-9.-]*)\) of fio \(.*\) at equal depth$/\1|\2|\3/p" "$work/out" |
    while IFS='|' read -r depth ratio fio; do
      printf '| %s | %s | %s | %s | %s |\n' "${kinds[$i]}" "$depth" "$ratio" "$fio" "$best" >>"$work/table"
    done
done
echo
echo "| device kind | depth | engine / fio at equal depth, median (range) | fio | fio's best |"
echo "|---|---|---|---|---|"
cat "$work/table"
