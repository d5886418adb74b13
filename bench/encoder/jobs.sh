#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times a list of 8 generated 3-minute CD-format WAVs through Process with as many jobs as the
# machine has cores against one job, checks that both give the same MP3s byte for byte, and
# compares the peak memory of the list at all cores with that of one file alone. When Debian's
# soundconverter is installed, it converts the same list with as many jobs, in turn with the
# run at all cores, and the two wall times are compared; without it that part is skipped.
# Then the same for 300 files of 0.3 s, where what each file costs to set up shows: the wall
# and the CPU time (user and system) at all cores against one job, and the MP3s compared.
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
mkdir "$work/one" "$work/all" "$work/sc" "$work/short" "$work/short-one" "$work/short-all"

"$bench" generate 180 "$work/0.wav"
inputs=("$work/0.wav")
for i in 1 2 3 4 5 6 7; do
  cp "$work/0.wav" "$work/$i.wav"
  inputs+=("$work/$i.wav")
done

timed() { # command...: its wall time and CPU time (user and system) in seconds
  local TIMEFORMAT='%R %U %S' t
  t=$({ time "$@" >/dev/null; } 2>&1)
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$t"
}
wall() { timed "$@" | cut -d' ' -f1; }
# Blank lines are left out: the lists collected below end with one.
median() { sort -n | awk 'NF { v[++n] = $1 } END { print v[int((n + 1) / 2)] }'; }
column() { cut -d' ' -f"$1" | median; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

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

"$bench" generate 0.3 "$work/short.wav"
shorts=()
for i in $(seq 0 299); do
  cp "$work/short.wav" "$work/short/$i.wav"
  shorts+=("$work/short/$i.wav")
done
load_before=$(load)
one="" all=""
for _ in $(seq "$runs"); do
  one+="$(timed "$bench" list 1 "$work/short-one" "${shorts[@]}")"$'\n'
  all+="$(timed "$bench" list "$cores" "$work/short-all" "${shorts[@]}")"$'\n'
done
awk -v ow="$(column 1 <<<"$one")" -v aw="$(column 1 <<<"$all")" \
  -v oc="$(column 2 <<<"$one")" -v ac="$(column 2 <<<"$all")" \
  -v c="$cores" -v n="$runs" -v l1="$load_before" -v l2="$(load)" 'BEGIN {
  printf "300 files of 0.3 s, CD format, medians of %d alternate runs (load average %s, then %s):\n",
    n, l1, l2
  printf "  wall time: 1 job %.2f s, %d jobs %.2f s, ratio %.3f (target <= 0.75)\n", ow, c, aw, aw / ow
  printf "  CPU time: 1 job %.2f s, %d jobs %.2f s, ratio %.3f (target <= 1.1)\n", oc, c, ac, ac / oc
}'
same=yes
for i in $(seq 0 299); do
  cmp -s "$work/short-one/$i.mp3" "$work/short-all/$i.mp3" || same=NO
done
echo "  MP3s byte for byte the same with 1 and $cores jobs: $same"
