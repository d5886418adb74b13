#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts Orca, the desktop's screen reader, as a user has it, writing what it speaks to a file
line by line, beside any other Orca of the same user and without a sound.

  screen_reader.py SPOKEN_FILE [orca arguments...]

The file gets Orca's "SPEECH OUTPUT" lines, one line per event Orca queues (with its object)
and per event it has finished with (with the time it took), and Orca's words on its floods
(a queue past 50 or 100 events, and what it then drops), each with its time of day, as they
happen: what a failure needs to tell a program's flood from Orca's own pace. Orca's own debug mode would give them too, but it
describes every event's object at length, asking the program over the bus for each detail:
Orca then falls far behind, which a user's Orca does not.

Orca refuses to start when another process of the user is named "orca", anywhere on the
machine, and names itself so: a developer's own screen reader would stop the check, and the
check's Orca would stop the developer from starting theirs meanwhile. This one keeps the
interpreter's name and does not look for others; it lives on the check's own buses and X
server, so it cannot meet the other one. It speaks to no speech server either: every utterance
is still in the file, and none reaches the developer's loudspeakers.
"""
import runpy
import sys

spoken_file = sys.argv[1]
sys.argv = ["orca"] + sys.argv[2:]
launcher = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
names = launcher["main"].__globals__
names["otherOrcas"] = lambda: []
names["setProcessName"] = lambda name: None

# The launcher has set the module path.
from orca import debug, speech  # noqa: E402

speech.init = lambda: None

# Orca builds these lines whatever its debug level: keeping them costs a write, not a question
# to the program.
KEPT = ("SPEECH OUTPUT", "^^^^^ PROCESS OBJECT EVENT", "EVENT MANAGER: Queueing",
        "TOTAL PROCESSING TIME", "DELUGE", "FLOOD", "pruned", "Interrupting presentation")
println = debug.println


def println_kept(level, text="", timestamp=False):
    if any(kept in text for kept in KEPT):
        println(debug.LEVEL_SEVERE, text.strip(), True)
    else:
        println(level, text, timestamp)


debug.println = println_kept
debug.debugFile = open(spoken_file, "w", buffering=1, encoding="utf-8")
sys.exit(launcher["main"]())
