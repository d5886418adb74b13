#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a list of 8 generated 3-minute CD-format WAVs through Process with as many jobs as the
# machine has cores against one job, checks that both give the same MP3s byte for byte, and
# compares the peak memory of the list at all cores with that of one file alone.
# Usage: bench/encoder/jobs.sh BUILD_DIR   (RUNS=n to change the 3 runs of each)
set -euo pipefail

build=$(cd "${1:?usage: jobs.sh BUILD_DIR}" && pwd)
bench="$build/bench/encoder/bench_encoder"
runs=${RUNS:-3}
cores=$(nproc)
[ -x "$bench" ] || {
  echo "no bench_encoder in $build/bench/encoder: build it first (-DSONORET_BUILD_BENCH=ON)" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-jobs-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/one" "$work/all"

"$bench" generate 180 "$work/0.wav"
inputs=("$work/0.wav")
for i in 1 2 3 4 5 6 7; do
  cp "$work/0.wav" "$work/$i.wav"
  inputs+=("$work/$i.wav")
done

wall() { # command...: its wall time in seconds
  local TIMEFORMAT='%R' t
  t=$({ time "$@" >/dev/null; } 2>&1)
  echo "$t"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

one="" all=""
for _ in $(seq "$runs"); do
  one+="$(wall "$bench" list 1 "$work/one" "${inputs[@]}")"$'\n'
  all+="$(wall "$bench" list "$cores" "$work/all" "${inputs[@]}")"$'\n'
done
one=$(median <<<"$one")
all=$(median <<<"$all")
awk -v o="$one" -v a="$all" -v c="$cores" -v n="$runs" 'BEGIN {
  printf "8 files of 3 minutes, CD format, medians of %d alternate runs:\n", n
  printf "  wall time: 1 job %.2f s, %d jobs %.2f s, ratio %.3f (target <= %.3f)\n",
    o, c, a, a / o, 1.15 / c
}'
same=yes
for i in 0 1 2 3 4 5 6 7; do
  cmp -s "$work/one/$i.mp3" "$work/all/$i.mp3" || same=NO
done
echo "  MP3s byte for byte the same with 1 and $cores jobs: $same"

single=$("$bench" convert "$work/0.wav" "$work/single.mp3" | awk '/peak_rss_kib/ { print $2 }')
list=$("$bench" list "$cores" "$work/all" "${inputs[@]}" | awk '/peak_rss_kib/ { print $2 }')
printf "peak resident memory: one file %d KiB, the list with %d jobs %d KiB (target <= %d)\n" \
  "$single" "$cores" "$list" $((cores * single + 2048))
