#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program on a real X server with a window manager, driven as a person would with xdotool:
# - the main window and the boxes (refused name, failure) centred on the screen as shown;
# - the open dialog leaves no window of its own behind;
# - closing the main window during a conversion, on a machine loaded by other processes,
#   always ends the program once the conversion is over, every file complete: one close,
#   by the close box or by Alt+F4, at any moment of the conversion up to its last file, with
#   the files typed by name or by their whole path, and with the open dialog used during the
#   conversion or not;
# - the whole job from the keyboard alone, with a screen reader's listener (AT-SPI) hearing
#   each change of the status line once with its text, the bars' values, and seeing the window
#   as a frame with named lists and bars in the order of the screen;
# - the job again with Orca itself, checking what it speaks: the time on Orca's own Insert+T
#   (the program opening nothing), the window, "Débit" with its value and the new one, which
#   file of three by its name, the end, a cancel, a failure, and the main window again after
#   each dialog, closed by keys or by the mouse, again and again (DIALOG_TRIES=n, 6 by
#   default); the end spoken within 2 s of a run's end after four names were typed in the
#   open dialog; a desktop notification at the end of a run only when the user is in another
#   window. This Orca lives beside any other Orca of the user's, which it neither replaces
#   nor stops, and speaks nowhere but in a file;
# - closes asked 0.4 s after the start with no window manager at all, the request sent
#   straight to the window as a window manager sends it, every core busy (EARLY_TRIES=n,
#   12 by default);
# - nothing left in the home folder after all these sessions.
# Everything runs inside one session bus of its own, as on a desktop.
# Usage: [ONLY=windows|listener|orca|early|closes] [SHOTS=folder] tests/desktop/run.sh BUILD_DIR [RUNS]
set -euo pipefail

[ $# -ge 1 ] || {
  echo "usage: $0 BUILD_DIR [RUNS]" >&2
  exit 2
}
program=$(cd "$1" && pwd)/ui/sonoret
runs=${2:-30}
[ -x "$program" ] || {
  echo "no program at $program" >&2
  exit 2
}
for tool in Xvfb openbox xdotool xwininfo xprop ffmpeg ffprobe dbus-send orca \
  dbus-update-activation-environment /usr/bin/python3; do
  command -v "$tool" >/dev/null || {
    echo "missing: $tool" >&2
    exit 2
  }
done

# The program's session as a desktop gives it: a session bus of its own, ended with the
# script. Without one, libdbus (with dbus-x11 installed) starts a bus by itself when the
# program's accessibility bridge asks for it, and records it under HOME.
if [ -z "${SONORET_DESKTOP_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || {
    echo "missing: dbus-run-session" >&2
    exit 2
  }
  SONORET_DESKTOP_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

# Nothing of the user's own desktop: its accessibility bus, its Wayland display, its speech
# server.
unset AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY SPEECHD_ADDRESS
export GDK_BACKEND=x11

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
started=() # every process this script starts, ended by its id
cleanup() {
  local p
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Each part's name, and the seconds the check has taken so far.
section() { echo "== $* (at ${SECONDS} s)"; }

# SHOTS=folder keeps the screen as it was at each failure.
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
  [ -z "${SHOTS:-}" ] || import -window root "$SHOTS/failure-$failed.png" 2>/dev/null || true
}

# Runs the command until it succeeds, for so many seconds of the clock at most: on a busy
# machine each try can take long, so the limit is not a count of tries.
within() { # seconds, command...
  local end=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@"; do
    [ "${EPOCHREALTIME/./}" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# The X server on the first free display, and a window manager with a home of its own.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
started+=($!)
within 20 test -s "$tmp/display" || true
export DISPLAY=:$(cat "$tmp/display")
mkdir -p "$tmp/wm"
HOME=$tmp/wm openbox >"$tmp/openbox.log" 2>&1 &
started+=($!)
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 20 wm_up || {
  echo "FAIL: the window manager did not start: $(tail -3 "$tmp/openbox.log")" >&2
  exit 1
}
read -r _ _ screen_w screen_h < <(xwininfo -root | awk '/Width:/{w=$2} /Height:/{h=$2} END{print 0, 0, w, h}')

# The program's surroundings: a home of its own, French sounds to convert.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
export QT_QPA_PLATFORM=xcb
unset XDG_CACHE_HOME XDG_DATA_HOME
mkdir -p "$HOME" "$tmp/sons"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Long enough that the conversion, files converted ahead on every core, outlasts most of the
# close delays below.
seconds=240
for n in 1 2 3 4; do
  ffmpeg -loglevel error -f lavfi -i "sine=frequency=$((300 + 110 * n)):duration=$seconds" \
    -ac 2 -ar 44100 -c:a pcm_s16le "$tmp/sons/piste$n.wav"
done
cd "$tmp/sons"

pid=
window=
start_program() {
  "$program" >>"$tmp/program.log" 2>&1 &
  pid=$!
  started+=("$pid")
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^Sonoret$' | head -1) ||
    true
  [ -n "$window" ] || {
    echo "FAIL: the main window did not show" >&2
    exit 1
  }
  read -r wx wy ww wh < <(geometry "$window")
}

# Client area of a window: left, top, width, height.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

# The program's shown windows other than the main one.
others() {
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$window" || true
}

other_up() { [ -n "$(others)" ]; }
alone() { [ -z "$(others)" ]; }
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }

# A minute (or the seconds given) for a window to show or go: the first open dialog on a busy
# machine is slow. Gives the window shown.
wait_for_other() { # [seconds]
  within "${1:-60}" other_up || return 1
  others | head -1
}

# Each window of the program but the main one: its name and class, and whether it is a popup
# (a completion list), for a failure's message.
describe_others() {
  local w
  for w in $(others); do
    printf '%s (%s%s) ' "$(xdotool getwindowname "$w" 2>/dev/null)" \
      "$(xprop -id "$w" WM_CLASS 2>/dev/null | cut -d= -f2)" \
      "$(xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && echo ', popup')"
  done
}

wait_until_alone() { within 60 alone; }

# The window has the keyboard: what is typed next reaches it, not the window before.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
takes_keys() { # window
  within 60 focused "$1" && return 0
  fail "window $1 ($(xdotool getwindowname "$1" 2>/dev/null)) never had the keyboard"
  return 1
}

# Under way once the program holds an MP3 made aside in the folder: no name reaches one until
# it is whole.
converting() { ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$tmp/sons/.*(deleted)"; }

# Within one pixel of the screen's centre.
check_centred() { # what, window
  local x y w h
  read -r x y w h < <(geometry "$2")
  local dx=$((2 * x + w - screen_w)) dy=$((2 * y + h - screen_h))
  if [ "${dx#-}" -gt 2 ] || [ "${dy#-}" -gt 2 ]; then
    fail "$1 not centred: ${w}x$h at $x,$y on ${screen_w}x$screen_h"
  fi
}

# Milliseconds between the keys typed: as fast as the X server takes them, except where a
# screen reader listens (below).
typing=10

# The add button, a name typed in the dialog, Enter.
add_files() {
  local dialog
  xdotool mousemove $((wx + 108)) $((wy + 16)) click 1
  dialog=$(wait_for_other) || {
    fail "no open dialog"
    return 1
  }
  takes_keys "$dialog" || return 1
  xdotool type --delay "$typing" "$1"
  xdotool key Return
}

# From the main window, by keys: Ctrl+O, the names typed in the open dialog, Enter, the dialog
# gone. The command given, if any, runs just before Enter.
add_by_keys() { # what, names [command]
  local dialog
  xdotool key ctrl+o
  dialog=$(wait_for_other) || {
    fail "$1: Ctrl+O showed no open dialog"
    return 1
  }
  takes_keys "$dialog" || return 1
  xdotool type --delay "$typing" "$2"
  [ -z "${3:-}" ] || "$3"
  xdotool key Return
  wait_until_alone || {
    fail "$1: the open dialog stayed: $(describe_others)"
    return 1
  }
}

# The program started, its window active, and files added by keys.
start_with() { # what, names
  start_program
  xdotool windowactivate --sync "$window"
  add_by_keys "$@"
}

click_start() { xdotool mousemove $((wx + 108)) $((wy + 236)) click 1; }

# The close box in the title bar, as a person clicks it, or the window manager's Alt+F4.
close_window() { # how
  if [ "$1" = box ]; then
    local left right top bottom
    read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    xdotool mousemove $((wx + ww + right - 10)) $((wy - top / 2)) click 1
  else
    xdotool windowactivate --sync "$window" key alt+F4
  fi
}

ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_exit() { # seconds; the program's exit status, or 124 when it is still running
  if ! within "$1" ended; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  local status=0
  wait "$pid" || status=$?
  return $status
}

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo 0; }

# Other work on every core, as a busy machine has; ended by end_load or with the script.
load=()
load_every_core() {
  for _ in $(seq "$(nproc)"); do
    yes >/dev/null &
    load+=($!)
    started+=($!)
  done
}
end_load() {
  kill "${load[@]}"
  load=()
}

# A complete conversion lasts as long as its source, within a few MP3 frames.
complete() {
  [ -s "$1" ] && awk -v d="$(duration "$1")" -v s="$seconds" 'BEGIN{exit !(d > s - 0.1 && d < s + 0.1)}'
}

# ONLY=section runs one section alone: windows, listener, orca, early or closes.
want() { [ -z "${ONLY:-}" ] || [ "$ONLY" = "$1" ]; }

# What a screen reader does first: start the accessibility bus and say that it listens. The
# bus's helpers are started by the session bus, with a home of their own.
screen_reader() { # true|false
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:ScreenReaderEnabled \
    "variant:boolean:$1" >/dev/null
}

if want windows; then
section "windows and boxes"
start_program
check_centred "main window" "$window"
touch refuse.mp3
add_files refuse.mp3
if box=$(wait_for_other); then
  check_centred "refused-name box" "$box"
  xdotool key Return
  wait_until_alone || fail "refused-name box left open"
fi
cp piste1.wav gone.wav
add_files gone.wav
wait_until_alone || fail "a window left behind by the open dialog: $(describe_others)"
rm gone.wav
click_start
if box=$(wait_for_other); then
  check_centred "failure box" "$box"
  xdotool key Return
  wait_until_alone || fail "failure box left open"
else
  fail "no failure box"
fi
close_window box
wait_exit 20 || fail "program did not end after its close box (status $?)"
fi

if want listener; then
section "the whole job from the keyboard, a screen reader's listener"
mkdir -p "$tmp/a11y"
dbus-update-activation-environment HOME="$tmp/a11y" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"
screen_reader true
/usr/bin/python3 "$here/atspi.py" listen >"$tmp/heard" 2>"$tmp/atspi.log" &
started+=($!)
within 20 grep -qs listening "$tmp/heard" || true
rm -f ./*.mp3
start_with keyboard '"piste1.wav" "piste2.wav"' || true
tree=$(/usr/bin/python3 "$here/atspi.py" tree)
for seen in 'frame|Sonoret|' 'progress bar|Fichiers convertis|' 'progress bar|Fichier en cours|' \
  'combo box|Débit|' 'combo box|Qualité|' 'notification|Progression :|' \
  'list item|piste2.wav|'"$tmp/sons/piste2.wav" 'push button|ANNULER|Touche : Échap'; do
  grep -qF "$seen" <<<"$tree" || fail "screen reader: not seen: $seen"
done
# In the order of the screen: the current file's bar stands above the files bar.
order=$(grep -o 'progress bar|[^|]*' <<<"$tree" | cut -d'|' -f2 | paste -sd,)
[ "$order" = "Fichier en cours,Fichiers convertis" ] || fail "screen reader: bars listed as $order"
xdotool key ctrl+Return
within 120 grep -q 'Conversion terminée !' "$tmp/heard" || true
sleep 1
# Each change of the status line heard once, with the text it was set to, and one name change
# each; the end shown anew.
for text in 'Conversion en cours... 0/2' 'Conversion en cours... 1/2' 'Conversion en cours... 2/2' \
  'Conversion terminée !'; do
  n=$(grep -cxF "text $text" "$tmp/heard" || true)
  [ "$n" -eq 1 ] || fail "screen reader: \"$text\" announced $n times: $(grep -v value "$tmp/heard" | head -c 300)"
done
names=$(grep -cx 'name-changed' "$tmp/heard" || true)
[ "$names" -eq 4 ] || fail "screen reader: $names name changes for 4 changes of the status line"
grep -qxF 'shown Conversion terminée !' "$tmp/heard" || fail "screen reader: the end not shown anew"
# The bars' value changes, up to their ends.
grep -qx 'value Fichiers convertis 2' "$tmp/heard" || fail "screen reader: files bar not heard at 2"
grep -qx 'value Fichier en cours 100' "$tmp/heard" || fail "screen reader: file bar not heard at 100"
for n in 1 2; do complete "piste$n.mp3" || fail "keyboard: piste$n.mp3 not converted"; done
xdotool key F1
if wait_for_other >/dev/null; then
  xdotool key Escape
  wait_until_alone || fail "keyboard: Escape did not close the About window"
else
  fail "keyboard: F1 showed no About window"
fi
close_window key
wait_exit 20 || fail "program did not end after Alt+F4 (status $?)"
screen_reader false
fi

if want orca; then
  section "the whole job from the keyboard, Orca speaking"
  # Names typed as a fast typist does, ten keys a second. At the X server's pace, a hundred, the
  # name field's events (a text change and a caret move for each key, the Open button enabled
  # and disabled as the names come and go) fill Orca's queue past a hundred events, where Orca
  # drops every change of text, name or showing of what does not have the focus: a run started
  # right after the dialog went unheard, its end too.
  typing=100
  # Orca itself, as a blind user has it: what it speaks is taken from the file it writes. A
  # machine where it cannot start fails the check.
  mkdir -p "$tmp/a11y" "$tmp/orca"
  dbus-update-activation-environment HOME="$tmp/a11y" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR"
  screen_reader true
  spoken=${ORCA_DEBUG:-$tmp/orca.debug}
  : >"$spoken"
  # Orca's own words (the roles it names) in English, whatever the user's language.
  HOME=$tmp/orca LC_ALL=C.UTF-8 LANGUAGE= \
    /usr/bin/python3 "$here/screen_reader.py" "$spoken" -u "$tmp/orca/prefs" >"$tmp/orca.log" 2>&1 &
  orca_pid=$!
  started+=("$orca_pid")
  # What Orca spoke since the mark, one utterance a line.
  said() { grep -a "SPEECH OUTPUT: '" "$spoken" | tail -n +$(($1 + 1)) | sed "s/.*SPEECH OUTPUT: '//; s/' *{.*//; s/'$//"; }
  mark() { grep -ac "SPEECH OUTPUT: '" "$spoken" || true; }
  # Waits (a minute, or the seconds given) for what Orca spoke since the mark, its utterances
  # joined by "|", to match the pattern. Generous: a busy machine slows Orca down, and how far
  # behind it may be is checked on its own, after names typed in the open dialog.
  heard() { # mark, pattern
    said "$1" | paste -sd'|' | grep -qE "$2" && return 0
    # Orca gone: nothing more to wait for.
    kill -0 "$orca_pid" 2>/dev/null || return 0
    return 1
  }
  hear() { # what, mark, pattern [seconds]
    within "${4:-60}" heard "$2" "$3" && said "$2" | paste -sd'|' | grep -qE "$3" && return 0
    fail "Orca: $1: not spoken (/$3/); spoke: $(said "$2" | tr '\n' '|' | head -c 600)"
    return 0
  }
  # The time of day, in seconds, Orca first spoke the pattern since the mark.
  spoken_at() { # mark, pattern
    grep -a "SPEECH OUTPUT: '" "$spoken" | tail -n +$(($1 + 1)) | grep -m1 -F "$2" |
      awk '{split($1, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]}'
  }
  # When the run of so many files ended: the last of their MP3s took its name, all of them
  # whole. The time of day, in seconds.
  run_end() { # files
    local last
    made() { [ "$(ls ./*.mp3 2>/dev/null | wc -l)" -eq "$1" ]; }
    within 240 made "$1" || return 1
    last=$(stat -c %.9Z ./*.mp3 | sort -n | tail -1)
    date -d "@$last" +%H:%M:%S.%N | awk '{split($1, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]}'
  }
  active() { xprop -root _NET_ACTIVE_WINDOW | grep -qi "$(printf '0x%x' "$window")"; }
  # Orca has caught up with the events: its file, a line for each event it finishes with, has
  # stopped growing for a second (a minute at most).
  size=-1
  still() {
    local now
    now=$(stat -c %s "$spoken")
    [ "$now" = "$size" ] && return 0
    size=$now
    sleep 1
    return 1
  }
  settle() {
    size=-1
    within 60 still || true
  }
  started_to_speak() { said 0 | grep -q . || ! kill -0 "$orca_pid" 2>/dev/null; }
  within 60 started_to_speak || true
  said 0 | grep -q . || {
    echo "FAIL: Orca did not start: $(tail -5 "$tmp/orca.log")" >&2
    exit 1
  }
  rm -f ./*.mp3
  m=$(mark)
  start_program
  xdotool windowactivate --sync "$window"
  hear "the window's name" $m 'Sonoret'
  # Back in the main window, Orca says its name, or, when it already stood in it before the
  # dialog's events reached it, only the control that has the keyboard: either is the main
  # window heard again, and none of them is in a dialog.
  main_window='Sonoret frame|Débit|Qualité|Fichiers wave'
  # Orca's own keys are its own in the main window: Insert+T says the time, and the program
  # opens nothing.
  m=$(mark)
  xdotool key Insert+t
  hear "the time on Insert+T" $m '(^|\|)[0-9]{1,2}:[0-9]{2}'
  settle
  [ -z "$(others)" ] || {
    fail "Orca: Insert+T opened a window of the program: $(describe_others)"
    xdotool key Escape
    wait_until_alone || true
  }
  # Files added by typing their names in the dialog: the main window comes back.
  mark_now() { m=$(mark); }
  if add_by_keys Orca '"piste1.wav" "piste2.wav" "piste3.wav"' mark_now; then
    hear "the main window after the open dialog" $m 'Sonoret|Fichiers wave'
  fi
  # The bit rate: its label and value on Tab, the new value on Down.
  m=$(mark)
  xdotool key Tab
  hear "the bit rate list on Tab" $m 'Débit.*320'
  m=$(mark)
  xdotool key Down
  hear "the bit rate's new value" $m '^256$|256'
  xdotool key Up
  # A whole run: which file of how many, by its name, and the end.
  m=$(mark)
  xdotool key ctrl+Return
  hear "the end of the run" $m 'Conversion terminée !' 120
  # Announcements come two seconds apart at the least, the latest waiting one then: where the
  # second file (a copy made meanwhile) takes less than that, the third is said for it.
  hear "a later file of three, by its name" $m '(2/3[^|]*piste2|3/3[^|]*piste3)\.wav' 1
  # A run cancelled: the count done.
  m=$(mark)
  xdotool key ctrl+Return
  within 20 converting || true
  xdotool key Escape
  hear "the cancel" $m 'Conversion annulée : [0-9]+/3'
  # A failing file: the status line and the box, then the main window again.
  cp piste1.wav gone.wav
  add_by_keys Orca gone.wav || true
  rm gone.wav
  # The dialog's events can keep Orca busy for seconds; what comes while it is that far behind
  # it drops, which is Orca's own way, not the program's.
  settle
  m=$(mark)
  xdotool key ctrl+Return
  # The files before the missing one are converted first: on a busy machine that takes a while.
  if box=$(wait_for_other 120); then
    hear "the failure" $m 'Conversion interrompue'
    hear "the failure's box" $m 'gone.wav'
    m=$(mark)
    xdotool key Return
    wait_until_alone || fail "Orca: the failure box stayed"
    hear "the main window after the failure box" $m "$main_window"
  else
    fail "Orca: no failure box"
  fi
  # About, closed by its key: the main window again. It bears the main window's name, so Orca
  # must have presented it, by its text, before what comes after its close is taken for the
  # main window.
  m=$(mark)
  xdotool key F1
  if other=$(wait_for_other); then
    takes_keys "$other"
    hear "the About window" $m 'Encodé avec LAME'
    m=$(mark)
    xdotool key Escape
    wait_until_alone || fail "Orca: Escape did not close the About window"
    hear "the main window after About" $m "$main_window"
  else
    fail "Orca: F1 showed no About window"
  fi
  # The main window comes back every time a dialog closes, by keys or by the mouse: active for
  # the window manager, and announced.
  back() { # mark, what
    local m=$1
    within 10 active || true
    active || fail "Orca: $2: the main window is not active again"
    hear "$2" "$m" "$main_window"
  }
  # A name refused with a box, right after the open dialog: the main window again.
  touch refuse.mp3
  xdotool key ctrl+o
  if other=$(wait_for_other); then
    takes_keys "$other"
    xdotool type --delay "$typing" refuse.mp3
    xdotool key Return
    within 20 gone "$other" || fail "Orca: the open dialog stayed"
    if other=$(wait_for_other); then
      takes_keys "$other"
      m=$(mark)
      xdotool key Return
      wait_until_alone || fail "Orca: the refused-name box stayed"
      back "$m" "the main window after the refused-name box"
    else
      fail "Orca: no box for a refused name"
    fi
  else
    fail "Orca: Ctrl+O showed no open dialog"
  fi
  for try in $(seq "${DIALOG_TRIES:-6}"); do
    add_by_keys "Orca ($try)" "$tmp/sons/piste1.wav" mark_now || continue
    back "$m" "the main window after the open dialog, by keys ($try)"
    m=$(mark)
    xdotool key F1
    if about=$(wait_for_other); then
      takes_keys "$about"
      hear "the About window ($try)" $m 'Encodé avec LAME'
      read -r ax ay _ _ < <(geometry "$about")
      m=$(mark)
      # OK, by the mouse every other time.
      if [ $((try % 2)) -eq 0 ]; then xdotool mousemove $((ax + 180)) $((ay + 60)) click 1; else xdotool key Return; fi
      wait_until_alone || fail "Orca: the About window stayed ($try)"
      back "$m" "the main window after About, by $([ $((try % 2)) -eq 0 ] && echo mouse || echo keys) ($try)"
    else
      fail "Orca: F1 showed no About window ($try)"
    fi
  done
  close_window key
  wait_exit 20 || fail "program did not end after Alt+F4 (status $?)"

  # Four names typed in the open dialog, then a run: Orca has caught up by its end. A
  # notification service of the session's own records what the program sends it: nothing at
  # the end of a run the user is watching, one notification when they are elsewhere.
  /usr/bin/python3 "$here/notifications.py" "$tmp/notified" >"$tmp/notifications.log" 2>&1 &
  started+=($!)
  within 20 grep -q ready "$tmp/notifications.log" || true
  grep -q ready "$tmp/notifications.log" || fail "no stand-in notification service: $(cat "$tmp/notifications.log")"
  : >"$tmp/notified"
  # Shorter sounds: what is measured is how far behind Orca is at the end, not the run.
  for n in 1 2 3 4; do
    ffmpeg -loglevel error -i "piste$n.wav" -t 60 -c copy "court$n.wav"
  done
  rm -f ./*.mp3
  # The run started at once, as a user does, while Orca may still be busy with the dialog's
  # events.
  start_with Orca '"court1.wav" "court2.wav" "court3.wav" "court4.wav"' || true
  m=$(mark)
  xdotool key ctrl+Return
  if ended=$(run_end 4); then
    hear "the end after four typed names" $m 'Conversion terminée !' 120
    if at=$(spoken_at $m 'Conversion terminée !') && [ -n "$at" ]; then
      late=$(awk -v t="$at" -v e="$ended" 'BEGIN{d = t - e; if (d < -43200) d += 86400; printf "%.2f", d}')
      echo "Orca: the end after four typed names spoken $late s after the run's end"
      awk -v d="$late" 'BEGIN{exit !(d <= 2)}' || fail "Orca: the end spoken $late s after the run's end"
    fi
    settle
    active || fail "Orca: the main window not active at the end of the run"
    [ ! -s "$tmp/notified" ] || fail "a notification at the end of a run in the active window: $(cat "$tmp/notified")"
  else
    fail "Orca: the run after four typed names did not end"
  fi
  # The same run while another program's window is active.
  xmessage -title Ailleurs Ailleurs >/dev/null 2>&1 &
  started+=($!)
  away=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ailleurs$' | head -1) || true
  rm -f ./*.mp3
  # The other window took the keyboard when it showed.
  xdotool windowactivate --sync "$window"
  within 10 active || true
  xdotool key ctrl+Return
  # Qt holds each key until the screen reader has seen it: the run starts, then the user goes.
  under_way() { converting || [ -n "$(ls ./*.mp3 2>/dev/null)" ]; }
  within 60 under_way || fail "the run to end in another window did not start"
  if [ -n "$away" ]; then
    xdotool windowactivate --sync "$away"
    if run_end 4 >/dev/null; then
      within 20 test -s "$tmp/notified" || true
      settle
      n=$(wc -l <"$tmp/notified")
      [ "$n" -eq 1 ] && cut -d'|' -f2- "$tmp/notified" | grep -qF 'Conversion terminée !' ||
        fail "$n notifications for a run ended in another window, not one with its outcome: $(cat "$tmp/notified")"
    else
      fail "the run in another window did not end"
    fi
    xdotool windowactivate --sync "$window"
  else
    fail "no other window to go to"
  fi
  close_window key
  wait_exit 20 || fail "program did not end after Alt+F4 (status $?)"
  kill "$orca_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$orca_pid" 2>/dev/null || break; sleep 0.1; done
  # Orca does not always end on TERM.
  { kill -KILL "$orca_pid" && wait "$orca_pid"; } 2>/dev/null || true
  screen_reader false
  typing=10
fi

early=${EARLY_TRIES:-12}
if want early && [ "$early" -gt 0 ]; then
  section "a close 0.4 s after the start, no window manager, $early tries, under load"
  # A second X server with no window manager: the close request goes straight to the window.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display2" 2>"$tmp/xvfb2.log" &
  started+=($!)
  within 20 test -s "$tmp/display2" || true
  wm_display=$DISPLAY
  export DISPLAY=:$(cat "$tmp/display2")
  # Shorter sounds: each try waits for the whole run.
  long=$seconds
  seconds=60
  mkdir -p "$tmp/courts"
  cd "$tmp/courts"
  for n in 1 2; do
    ffmpeg -loglevel error -i "$tmp/sons/piste$n.wav" -t $seconds -c copy "piste$n.wav"
  done
  load_every_core
  lost=0
  for try in $(seq "$early"); do
    rm -f ./*.mp3
    start_program
    # No window manager gives the focus: the pointer does.
    xdotool mousemove $((wx + 108)) $((wy + 16)) click 1
    if ! dialog=$(wait_for_other); then
      fail "early close $try: no open dialog"
      wait_exit 1 || true
      continue
    fi
    sleep 0.3
    read -r dx dy dw dh < <(geometry "$dialog")
    xdotool mousemove $((dx + dw / 2)) $((dy + dh / 2))
    xdotool type --delay 10 '"piste1.wav" "piste2.wav"'
    xdotool key Return
    wait_until_alone || fail "early close $try: the open dialog stayed"
    click_start
    sleep 0.4
    /usr/bin/python3 "$here/close.py" "$window"
    status=0
    wait_exit 60 || status=$?
    if [ $status -eq 124 ]; then
      lost=$((lost + 1))
      fail "early close $try: close lost, the program was still running a minute later"
    elif [ $status -ne 0 ]; then
      fail "early close $try: exit status $status"
    else
      for n in 1 2; do complete "piste$n.mp3" || fail "early close $try: piste$n.mp3 incomplete"; done
    fi
  done
  echo "early closes lost: $lost of $early"
  end_load
  seconds=$long
  cd "$tmp/sons"
  export DISPLAY=$wm_display
fi

if want closes; then
section "closing during a conversion, $runs runs, under load"
load_every_core
during=0
one_run() { # run
  local run=$1 n how status
  rm -f ./*.mp3
  start_program
  # Whole paths make the dialog's completion look through the folders on the way.
  local prefix=
  [ $((run % 4)) -lt 2 ] || prefix=$tmp/sons/
  for n in 1 2 3 4; do
    add_files "${prefix}piste$n.wav" || return 1
    wait_until_alone || {
      # Escape, as a person would, so that the run goes on to show whether its close holds.
      fail "run $run: a window left behind by the open dialog: $(describe_others)"
      xdotool key Escape
      wait_until_alone || return 1
    }
  done
  click_start
  within 20 converting || true
  converting || {
    fail "run $run: the conversion did not start"
    return 1
  }
  # The window stays live during a conversion: in half the runs a file is added meanwhile, so
  # the dialog opens and closes inside the conversion.
  local meanwhile=
  if [ $((run / 4 % 2)) -eq 1 ]; then
    meanwhile=", a file added meanwhile"
    add_files "${prefix}piste1.wav" || return 1
    wait_until_alone || fail "run $run: a window left behind by the open dialog during the conversion"
  fi
  # Anywhere from the first file to the end of the last one.
  sleep "$((RANDOM % 4)).$((RANDOM % 10))$((RANDOM % 10))"
  how=$([ $((run % 2)) -eq 0 ] && echo box || echo key)
  # A window of the program over the main one (a list left by the dialog) would take the
  # click or the keys meant for the window manager: the close would never be asked for.
  local over
  over=$(others)
  [ -z "$over" ] || fail "run $run: a window of the program was up when closing: $over"
  close_window "$how"
  complete piste4.mp3 || during=$((during + 1))
  status=0
  wait_exit 60 || status=$?
  if [ $status -eq 124 ]; then
    fail "run $run ($how): close lost, the program was still running a minute later"
  elif [ $status -ne 0 ]; then
    fail "run $run ($how): exit status $status"
  else
    for n in 1 2 3 4; do
      complete "piste$n.mp3" || fail "run $run: piste$n.mp3 incomplete ($(duration "piste$n.mp3") s)"
    done
    echo "run $run ($how, $([ -n "$prefix" ] && echo "whole paths" || echo names)$meanwhile): ended"
  fi
}
for run in $(seq "$runs"); do
  one_run "$run" || wait_exit 1 || true
done
# A close that only came after the conversion would prove nothing.
[ $((2 * during)) -ge "$runs" ] || fail "only $during of $runs closes came during a conversion"
echo "closes during a conversion: $during of $runs"
fi

# Nothing kept between sessions: the home folder is as the first start found it.
left=$(find "$HOME" -mindepth 1 | head -5)
[ -z "$left" ] || fail "left in the home folder: $left"

echo "desktop: $failed failed, ${SECONDS} s"
[ $failed -eq 0 ]
