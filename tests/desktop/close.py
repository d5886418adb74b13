#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Asks a window to close as a window manager does, with no window manager running: sends
it the WM_DELETE_WINDOW client message of the ICCCM.

  close.py WINDOW_ID
"""
import sys

from Xlib import X, display
from Xlib.protocol import event


def main(window_id):
    d = display.Display()
    window = d.create_resource_object("window", window_id)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    # Wait until the server has handled the message before hanging up: the X server drops a
    # client whose connection hangs up without reading what is left of its requests, so a
    # busy server lost the close of a sender that flushed and left at once.
    d.sync()
    d.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1], 0)))
