#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts Orca, the desktop's screen reader, with its debug output written line by line, beside
any other Orca of the same user and without a sound.

  screen_reader.py DEBUG_FILE [orca arguments...]

Orca writes its debug file through a buffer, so what it spoke would reach the file only in
blocks, long after; the file is opened line-buffered here so that a check can follow it.

Orca refuses to start when another process of the user is named "orca", anywhere on the
machine, and names itself so: a developer's own screen reader would stop the check, and the
check's Orca would stop the developer from starting theirs meanwhile. This one keeps the
interpreter's name and does not look for others; it lives on the check's own buses and X
server, so it cannot meet the other one. It speaks to no speech server either: every utterance
is still in the debug output, and none reaches the developer's loudspeakers.
"""
import builtins
import runpy
import sys

debug_file = sys.argv[1]
real_open = builtins.open


def open_line_buffered(file, mode="r", buffering=-1, *args, **kwargs):
    if file == debug_file and "w" in mode:
        buffering = 1
    return real_open(file, mode, buffering, *args, **kwargs)


builtins.open = open_line_buffered
sys.argv = ["orca", "--debug-file", debug_file] + sys.argv[2:]
launcher = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
names = launcher["main"].__globals__
names["otherOrcas"] = lambda: []
names["setProcessName"] = lambda name: None

from orca import speech  # noqa: E402  (the launcher sets the module path)

speech.init = lambda: None
sys.exit(launcher["main"]())
