#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts Orca, the desktop's screen reader, with its debug output written line by line.

  screen_reader.py DEBUG_FILE [orca arguments...]

Orca writes its debug file through a buffer, so what it spoke would reach the file only in
blocks, long after; the file is opened line-buffered here so that a check can follow it.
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
runpy.run_path("/usr/bin/orca", run_name="__main__")
