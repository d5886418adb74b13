#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times TLameCoder::Process against the lame program at the main window's settings on two
# generated 3-minute WAVs, one in the encoder stream's format (44.1 kHz 16-bit stereo) and one
# that Process converts first (48 kHz 24-bit stereo); times the first again with tags (INFO,
# and ID3v2 with a 500 kB cover) against itself untagged; times the first of the two passes
# over a 5.1 file against its whole run; then measures the run's peak memory on a short and a
# long input of each stereo format.
# Usage: bench/encoder/run.sh BUILD_DIR   (RUNS=n to change the 5 runs of each)
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bench="$build/bench/encoder/bench_encoder"
runs=${RUNS:-5}
[ -x "$bench" ] || {
  echo "no bench_encoder in $build/bench/encoder: build it first (-DSONORET_BUILD_BENCH=ON)" >&2
  exit 1
}
command -v lame >/dev/null || { echo "the lame program is not installed" >&2; exit 1; }

exec 3>&2 # the timed programs' own complaints stay visible
work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# lame -o would mark the frames non-original, and its default ReplayGain analysis is work the
# library does not do: without both, the two MP3s come out byte for byte the same.
lame_same() { # [extra lame options...] IN OUT
  lame -V 4 -b 128 -B 320 -q 3 -m s -p --noreplaygain --nohist --silent "$@"
}

measure() { # command...: runs it, prints "wall cpu" in seconds (cpu = user + system)
  local TIMEFORMAT='%R %U %S' times
  times=$({ time "$@" >/dev/null 2>&3; } 2>&1)
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column() { awk -v c="$1" 'NF { print $c }' <<<"$2" | median; }

# compare TITLE WAV TARGET [extra lame options...]: both on WAV, alternately; prints the medians.
compare() {
  local title=$1 wav=$2 target=$3 ours="" theirs=""
  shift 3
  for _ in $(seq "$runs"); do
    ours+="$(measure "$bench" convert "$wav" "$work/process.mp3")"$'\n'
    theirs+="$(measure lame_same "$@" "$wav" "$work/lame.mp3")"$'\n'
  done
  awk -v ow="$(column 1 "$ours")" -v lw="$(column 1 "$theirs")" \
    -v oc="$(column 2 "$ours")" -v lc="$(column 2 "$theirs")" -v n="$runs" -v t="$target" \
    -v title="$title" 'BEGIN {
    printf "%s, medians of %d alternate runs:\n", title, n
    printf "  wall time: Process %.2f s, lame %.2f s, ratio %.3f\n", ow, lw, ow / lw
    printf "  CPU time:  Process %.2f s, lame %.2f s, ratio %.3f (target <= %s)\n", oc, lc, oc / lc, t
  }'
}

"$bench" generate 180 "$work/cd.wav"
compare "3-minute 44.1 kHz 16-bit stereo WAV" "$work/cd.wav" 1.03
if cmp -s "$work/process.mp3" "$work/lame.mp3"; then same="identical"; else same="different"; fi
echo "  the two MP3s are $same"

# The same sound with tags, against itself without: what the tag step costs.
"$bench" tag "$work/cd.wav" "$work/tagged.wav"
plain="" tagged=""
for _ in $(seq "$runs"); do
  plain+="$(measure "$bench" convert "$work/cd.wav" "$work/plain.mp3")"$'\n'
  tagged+="$(measure "$bench" convert "$work/tagged.wav" "$work/tagged.mp3")"$'\n'
done
awk -v pw="$(column 1 "$plain")" -v tw="$(column 1 "$tagged")" \
  -v pc="$(column 2 "$plain")" -v tc="$(column 2 "$tagged")" -v n="$runs" 'BEGIN {
  printf "The same WAV with tags, medians of %d alternate runs:\n", n
  printf "  wall time: untagged %.2f s, tagged %.2f s, ratio %.3f\n", pw, tw, tw / pw
  printf "  CPU time:  untagged %.2f s, tagged %.2f s, ratio %.3f (target <= 1.02)\n", pc, tc, tc / pc
}'
tag_bytes=$(($(stat -c %s "$work/tagged.mp3") - $(stat -c %s "$work/plain.mp3")))
if cmp -s <(tail -c +$((tag_bytes + 1)) "$work/tagged.mp3") "$work/plain.mp3"; then
  same="the untagged MP3 after a tag of $tag_bytes bytes"
else
  same="NOT the untagged MP3 after its tag"
fi
echo "  the tagged MP3 is $same"
rm -f "$work/cd.wav" "$work/tagged.wav"

# lame resamples with its own filter; Process hands libsoxr's 44.1 kHz to the same encoder.
"$bench" generate 180 "$work/hi.wav" 48000 24
compare "3-minute 48 kHz 24-bit stereo WAV" "$work/hi.wav" 0.75 --resample 44.1
echo "  MP3 sizes: Process $(stat -c %s "$work/process.mp3") bytes, lame $(stat -c %s "$work/lame.mp3") bytes"
rm -f "$work/hi.wav"

# A 5.1 file is read twice, a first pass finding how loud its mix gets: that pass alone
# against the whole run.
"$bench" generate 180 "$work/cd.wav"
sox "$work/cd.wav" -r 48000 -b 24 "$work/six.wav" remix 1 2 1v0.5,2v0.5 0 1v0.6 2v0.6
rm -f "$work/cd.wav"
whole="" first=""
for _ in $(seq "$runs"); do
  whole+="$(measure "$bench" convert "$work/six.wav" "$work/six.mp3")"$'\n'
  first+="$(measure "$bench" firstpass "$work/six.wav")"$'\n'
done
awk -v ww="$(column 1 "$whole")" -v fw="$(column 1 "$first")" \
  -v wc="$(column 2 "$whole")" -v fc="$(column 2 "$first")" -v n="$runs" 'BEGIN {
  printf "3-minute 48 kHz 24-bit 5.1 WAV, medians of %d alternate runs:\n", n
  printf "  wall time: whole run %.2f s, its first pass %.2f s, share %.3f\n", ww, fw, fw / ww
  printf "  CPU time:  whole run %.2f s, its first pass %.2f s, share %.3f\n", wc, fc, fc / wc
}'
rm -f "$work/six.wav" "$work/six.mp3"

for format in "44100 16" "48000 24"; do
  read -r rate bits <<<"$format"
  rss=()
  for seconds in 10 1800; do
    "$bench" generate "$seconds" "$work/in.wav" "$rate" "$bits"
    rss+=("$("$bench" convert "$work/in.wav" "$work/out.mp3" | awk '/peak_rss_kib/ { print $2 }')")
    printf "peak resident memory converting %4d s at %5d Hz %d-bit: %d KiB\n" \
      "$seconds" "$rate" "$bits" "${rss[-1]}"
    rm -f "$work/in.wav" "$work/out.mp3"
  done
  printf "  growth from 10 s to 1800 s: %d KiB (target <= 1024)\n" $((rss[1] - rss[0]))
done
