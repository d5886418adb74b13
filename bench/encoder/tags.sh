#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the tag step on its worst cases (bench_tags make), each file in a process of its own,
# and prints the tag step's wall and CPU time, the tag's size and the peak resident memory against an
# untagged file's.
# Usage: bench/encoder/tags.sh BUILD_DIR   (RUNS=n to change the 3 runs of each)
set -euo pipefail

build=$(cd "${1:?usage: tags.sh BUILD_DIR}" && pwd)
bench="$build/bench/encoder/bench_tags"
runs=${RUNS:-3}
[ -x "$bench" ] || {
  echo "no bench_tags in $build/bench/encoder: build it first (-DSONORET_BUILD_BENCH=ON)" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-bench-tags-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bench" make "$work"

for name in untagged people-128000-v2.3 people-128000-v2.4 people-16MiB texts-16MiB largest-kept; do
  file="$work/$name.wav"
  out=$(for _ in $(seq "$runs"); do "$bench" read "$file"; done)
  time=$(awk '{ print $4 }' <<<"$out" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  tag=$(awk '{ print $7 }' <<<"$out" | tail -1)
  rss=$(awk '{ print $10 + 0 }' <<<"$out" | sort -n | tail -1)
  cpu=$(awk '{ print $12 }' <<<"$out" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf "%-20s %9d bytes: tag step %s s wall, %s s CPU (medians of %d), tag %d bytes, peak %d KiB\n" \
    "$name" "$(stat -c %s "$file")" "$time" "$cpu" "$runs" "$tag" "$rss"
done
