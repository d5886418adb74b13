#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A run on four jobs with the real library under helgrind, which sees what ThreadSanitizer
# cannot: libmp3lame is not built for it. Any race or lock misuse fails the test.
# Usage: helgrind.sh RUN_FILES
set -euo pipefail
run_files=${1:?usage: helgrind.sh RUN_FILES}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonoret-helgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Short files of both kinds: as the stream wants them, and resampled from 48 kHz 24-bit.
for i in 1 2 3 4 5; do
  sox -n -r 44100 -c 2 -b 16 "$work/$i.wav" synth 1.5 sine $((200 * i))
done
sox -n -r 48000 -c 2 -b 24 "$work/6.wav" synth 1 sine 300
valgrind --tool=helgrind --error-exitcode=9 -q \
  --suppressions="$(dirname "$0")/helgrind.supp" "$run_files" --jobs 4 "$work"/[1-6].wav
