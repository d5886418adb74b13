#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Converts one generated 3-minute WAV through the main window (offscreen, 320/Normal) and
# through TLameCoder::Process alone, alternately, and prints the medians: the window's cost
# in run time, and the longest wait of the message processing during the window's runs.
# Usage: bench/ui/run.sh BUILD_DIR   (RUNS=n to change the 7 runs of each)
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench="$build/bench/ui/bench_window"
generate="$build/bench/encoder/bench_encoder"
runs=${RUNS:-7}
for program in "$bench" "$generate"; do
  [ -x "$program" ] || {
    echo "no $program: build bench_window and bench_encoder first (-DSONORET_BUILD_BENCH=ON)" >&2
    exit 1
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; } # the value of one "key value" line

"$generate" generate 180 "$work/3min.wav"
window=""
alone=""
for _ in $(seq "$runs"); do
  window+="$("$bench" window "$work/3min.wav")"$'\n'
  mv "$work/3min.mp3" "$work/window.mp3"
  alone+="$("$bench" process "$work/3min.wav")"$'\n'
done
if cmp -s "$work/3min.mp3" "$work/window.mp3"; then same="identical"; else same="different"; fi

awk -v n="$runs" -v s="$same" \
  -v ww="$(field wall_s <<<"$window" | median)" -v pw="$(field wall_s <<<"$alone" | median)" \
  -v wc="$(field cpu_s <<<"$window" | median)" -v pc="$(field cpu_s <<<"$alone" | median)" \
  -v gm="$(field longest_gap_ms <<<"$window" | median)" \
  -v gw="$(field longest_gap_ms <<<"$window" | sort -g | tail -1)" \
  -v passes="$(field passes <<<"$window" | median)" \
  -v unseen="$(field unseen_passes <<<"$window" | sort -g | tail -1)" \
  -v pump="$(field in_pump_s <<<"$window" | median)" \
  -v handlers="$(field in_handlers_s <<<"$window" | median)" 'BEGIN {
  printf "3-minute stereo WAV at 320/Normal, medians of %d alternate runs (the two MP3s are %s):\n", n, s
  printf "  wall time: window %.3f s, Process alone %.3f s, window cost %+.1f %% (target <= 2 %%)\n", ww, pw, 100 * (ww / pw - 1)
  printf "  CPU time:  window %.3f s, Process alone %.3f s, window cost %+.1f %% (target <= 2 %%)\n", wc, pc, 100 * (wc / pc - 1)
  printf "  inside the message processing: %.1f ms a run (%.1f %% of the window'"'"'s wall time)\n", 1000 * pump, 100 * pump / ww
  printf "  inside the window'"'"'s handlers, their passes excepted: %.1f ms a run (%.1f %%)\n", 1000 * handlers, 100 * handlers / ww
  printf "  longest gap between two passes of the message processing: median %.2f ms, worst %.2f ms (target <= 20 ms)\n", gm, gw
  printf "  %d passes a run, %d outside the measured pump\n", passes, unseen
}'

# Wall time on a shared machine swings by more than the 2 % at stake; instructions executed
# inside Process do not, so they show the window's own cost steadily.
if command -v valgrind >/dev/null; then
  "$generate" generate 60 "$work/1min.wav"
  instructions() { # mode
    valgrind --tool=callgrind --toggle-collect='TLameCoder::Process()' \
      --callgrind-out-file="$work/$1.callgrind" "$bench" "$1" "$work/1min.wav" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }'
  }
  iw=$(instructions window)
  ip=$(instructions process)
  awk -v w="$iw" -v p="$ip" 'BEGIN {
    printf "  instructions inside Process (1-minute WAV, callgrind): window %.0f, Process alone %.0f, window cost %+.2f %% (target <= 2 %%)\n", w, p, 100 * (w / p - 1)
  }'
else
  echo "  (valgrind not installed: no instruction counts)"
fi
