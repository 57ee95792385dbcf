#!/usr/bin/env bash
# How long quorlin-cli takes to stop on a slow or hung disk, as root: a loop
# device over a badfs file (tests/fixtures/badfs.c) whose reads take 200 ms
# each, or whose fourth chunk never answers. Prints, per read depth, the
# seconds from SIGTERM to the summary on standard output and to the exit.
#
#   bash bench/disk_stop.sh [BUILD_DIR]      (default build/linux)
#
# SERIAL=1 serves the file's reads one at a time, as a disk without a queue.
set -euo pipefail
build=${1:-build/linux}
cli=$build/cli/quorlin-cli
badfs=$build/tests/quorlin_badfs
[ -x "$cli" ] && [ -x "$badfs" ] || { echo "build $cli and $badfs first" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root (loop devices, FUSE)" >&2; exit 2; }
work=$(mktemp -d)
size=$((64 * 1048576))
threads=(-o max_threads=64)
[ "${SERIAL:-0}" = 1 ] && threads=(-s)

now() { date +%s.%N; }
since() { echo "$(now) $1" | awk '{printf "%.3f", $1 - $2}'; }

# mount_fs FAULT-OPTIONS...: badfs on $work/mnt and a loop device over it.
mount_fs() {
  mkdir -p "$work/mnt"
  "$badfs" "$work/mnt" -f "${threads[@]}" --size=$size "$@" &
  fs_pid=$!
  for _ in $(seq 100); do [ -e "$work/mnt/disk" ] && break; sleep 0.05; done
  loop=$(losetup -f --show -r --direct-io=on "$work/mnt/disk")
}
unmount_fs() {
  losetup -d "$loop" 2>/dev/null || true
  kill -USR2 "$fs_pid" 2>/dev/null || true
  kill "$fs_pid" 2>/dev/null || true
  wait "$fs_pid" 2>/dev/null || true
  umount -l "$work/mnt" 2>/dev/null || true
}
trap 'unmount_fs; rm -rf "$work"' EXIT

# run DEPTH RUN_SECONDS: starts the CLI, SIGTERM after RUN_SECONDS; sets
# summary_s and leaves the CLI's pid in cli_pid.
run() {
  local out=$work/out.jsonl
  : >"$out"
  "$cli" --disk "${loop#/dev/}" --disk-depth "$1" --json \
    --log "$work/run.jsonl" --metrics "$work/quorlin.prom" >"$out" 2>/dev/null &
  cli_pid=$!
  sleep "$2"
  local t0
  t0=$(now)
  kill -TERM "$cli_pid"
  until grep -q '"type":"summary"' "$out"; do sleep 0.005; done
  summary_s=$(since "$t0")
  sigterm_at=$t0
  stop_state=$(grep '"type":"summary"' "$out" | grep -o '"stop_state":"[^"]*"' | head -1)
}

echo "reads of 200 ms (SERIAL=${SERIAL:-0}):"
for depth in 1 4 32; do
  mount_fs --slow=0:$size --delay-ms=200
  run "$depth" 2
  wait "$cli_pid" || true
  printf '  depth %2s: SIGTERM to summary %s s, to exit %s s  %s\n' \
    "$depth" "$summary_s" "$(since "$sigterm_at")" "$stop_state"
  unmount_fs
done

echo "a read that never answers (chunk 3), released 2 s after SIGTERM:"
for depth in 1 4 32; do
  mount_fs --stall=$((3 * 1048576)):4096
  run "$depth" 1.5
  sleep 2
  kill -USR2 "$fs_pid"
  release_at=$(now)
  wait "$cli_pid" || true
  printf '  depth %2s: SIGTERM to summary %s s, release to exit %s s  %s\n' \
    "$depth" "$summary_s" "$(since "$release_at")" "$stop_state"
  unmount_fs
done
