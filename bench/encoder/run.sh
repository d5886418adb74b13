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

exec 3>&2 # the timed programs' own complaints stay visible
work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# lame -o would mark the frames non-original, and its default ReplayGain analysis is work the
# library does not do: without both, the two MP3s come out byte for byte the same.
lame_same() {
  lame -V 4 -b 128 -B 320 -q 3 -m s -p --noreplaygain --nohist --silent "$1" "$2"
}

measure() { # command...: runs it, prints "wall cpu" in seconds (cpu = user + system)
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null 2>&3; } 2>&1)
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bench" generate 180 "$work/3min.wav"
ours=""
theirs=""
for _ in $(seq "$runs"); do
  ours+="$(measure "$bench" convert "$work/3min.wav" "$work/process.mp3")"$'\n'
  theirs+="$(measure lame_same "$work/3min.wav" "$work/lame.mp3")"$'\n'
done
if cmp -s "$work/process.mp3" "$work/lame.mp3"; then same="identical"; else same="different"; fi
column() { awk -v c="$1" 'NF { print $c }' <<<"$2" | median; }
awk -v ow="$(column 1 "$ours")" -v lw="$(column 1 "$theirs")" \
  -v oc="$(column 2 "$ours")" -v lc="$(column 2 "$theirs")" -v n="$runs" -v s="$same" 'BEGIN {
  printf "3-minute stereo WAV, medians of %d alternate runs (the two MP3s are %s):\n", n, s
  printf "  wall time: Process %.2f s, lame %.2f s, ratio %.3f (target <= 1.03)\n", ow, lw, ow / lw
  printf "  CPU time:  Process %.2f s, lame %.2f s, ratio %.3f (target <= 1.03)\n", oc, lc, oc / lc
}'

for seconds in 10 1800; do
  "$bench" generate "$seconds" "$work/in.wav"
  rss=$("$bench" convert "$work/in.wav" "$work/out.mp3" | awk '/peak_rss_kib/ { print $2 }')
  printf "peak resident memory converting %5d s: %d KiB\n" "$seconds" "$rss"
  rm -f "$work/in.wav" "$work/out.mp3"
done
