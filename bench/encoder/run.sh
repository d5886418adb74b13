#!/usr/bin/env bash
# Times TLameCoder::Process against the lame program on one generated 3-minute WAV at the
# main window's settings, then measures the run's peak memory on a short and a long input.
# Usage: bench/encoder/run.sh BUILD_DIR   (RUNS=n to change the 5 runs of each)
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench="$build/bench/encoder/bench_encoder"
runs=${RUNS:-5}
[ -x "$bench" ] || { echo "no bench_encoder in $build/bench/encoder: build it first" >&2; exit 1; }
command -v lame >/dev/null || { echo "the lame program is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# lame -o would mark the frames non-original, and its default ReplayGain analysis is work the
# library does not do: without both, the two MP3s come out byte for byte the same.
lame_same() {
  lame -V 4 -b 128 -B 320 -q 3 -m s -p --noreplaygain --nohist --silent "$1" "$2"
}

nanoseconds() { # command...: runs it, prints its wall time
  local start
  start=$(date +%s%N)
  "$@" >/dev/null
  echo $(($(date +%s%N) - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bench" generate 180 "$work/3min.wav"
ours=()
theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(nanoseconds "$bench" convert "$work/3min.wav" "$work/process.mp3")")
  theirs+=("$(nanoseconds lame_same "$work/3min.wav" "$work/lame.mp3")")
done
if cmp -s "$work/process.mp3" "$work/lame.mp3"; then same="identical"; else same="different"; fi
awk -v o="$(median "${ours[@]}")" -v l="$(median "${theirs[@]}")" -v n="$runs" -v s="$same" 'BEGIN {
  printf "3-minute stereo WAV, medians of %d alternate runs: Process %.3f s, lame %.3f s\n", n, o / 1e9, l / 1e9
  printf "time ratio Process / lame: %.3f (target <= 1.03); the two MP3s are %s\n", o / l, s
}'

for seconds in 10 1800; do
  "$bench" generate "$seconds" "$work/in.wav"
  rss=$("$bench" convert "$work/in.wav" "$work/out.mp3" | awk '/peak_rss_kib/ { print $2 }')
  printf "peak resident memory converting %5d s: %d KiB\n" "$seconds" "$rss"
  rm -f "$work/in.wav" "$work/out.mp3"
done
