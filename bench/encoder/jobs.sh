#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a list of 8 generated 3-minute CD-format WAVs through Process with as many jobs as the
# machine has cores against one job, checks that both give the same MP3s byte for byte, and
# compares the peak memory of the list at all cores with that of one file alone. When Debian's
# soundconverter is installed, it converts the same list with as many jobs, in turn with the
# run at all cores, and the two wall times are compared; without it that part is skipped.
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
mkdir "$work/one" "$work/all" "$work/sc"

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

# soundconverter's settings: VBR quality 4, as the main window's. Its outputs go to a folder
# of their own, and what GStreamer and dconf keep for themselves stays in the work folder.
sc_runs=no
if command -v soundconverter >/dev/null; then
  sc_runs=yes
  soundconverter_list() {
    rm -f "$work"/sc/*.mp3
    HOME="$work" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
      soundconverter -b -f mp3 -m vbr -q 4 -j "$cores" -e overwrite -o "$work/sc" \
      "${inputs[@]}" >/dev/null 2>"$work/sc.log" || {
      cat "$work/sc.log" >&2
      return 1
    }
  }
  soundconverter_list # untimed: GStreamer builds its plugin registry on the first run
else
  echo "soundconverter is not installed (apt-get install soundconverter): its comparison is skipped"
fi

one="" all="" sc=""
for _ in $(seq "$runs"); do
  one+="$(wall "$bench" list 1 "$work/one" "${inputs[@]}")"$'\n'
  all+="$(wall "$bench" list "$cores" "$work/all" "${inputs[@]}")"$'\n'
  if [ "$sc_runs" = yes ]; then sc+="$(wall soundconverter_list)"$'\n'; fi
done
one=$(median <<<"$one")
all=$(median <<<"$all")
awk -v o="$one" -v a="$all" -v c="$cores" -v n="$runs" 'BEGIN {
  printf "8 files of 3 minutes, CD format, medians of %d alternate runs:\n", n
  printf "  wall time: 1 job %.2f s, %d jobs %.2f s, ratio %.3f (target <= %.3f)\n",
    o, c, a, a / o, 1.15 / c
}'
if [ -n "$sc" ]; then
  sc=$(median <<<"$sc")
  mp3s=$(find "$work/sc" -name '*.mp3' | wc -l)
  awk -v a="$all" -v s="$sc" -v c="$cores" -v m="$mp3s" 'BEGIN {
    printf "  soundconverter -j %d: %.2f s (%d MP3s), %d jobs against it: ratio %.3f (target <= 0.8)\n",
      c, s, m, c, a / s
  }'
fi
same=yes
for i in 0 1 2 3 4 5 6 7; do
  cmp -s "$work/one/$i.mp3" "$work/all/$i.mp3" || same=NO
done
echo "  MP3s byte for byte the same with 1 and $cores jobs: $same"

single=$("$bench" convert "$work/0.wav" "$work/single.mp3" | awk '/peak_rss_kib/ { print $2 }')
list=$("$bench" list "$cores" "$work/all" "${inputs[@]}" | awk '/peak_rss_kib/ { print $2 }')
printf "peak resident memory: one file %d KiB, the list with %d jobs %d KiB (target <= %d)\n" \
  "$single" "$cores" "$list" $((cores * single + 2048))
