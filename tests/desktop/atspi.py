#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader sees of Sonoret, through AT-SPI (the interface Orca uses).

  atspi.py listen   prints each event of the status line and the bars as it is raised:
                    "name-changed", "text <the text it carried>", "shown <text>",
                    "value <bar's name> <value>"
  atspi.py tree     prints role, name and description of every object of the program
"""
import sys

import pyatspi


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name in ("sonoret", "Sonoret"):
            return app
    return None


def tree():
    app = program()
    if app is None:
        print("no program on the bus")
        return 1

    def walk(node):
        for child in node:
            if child is None:
                continue
            value = ""
            try:
                value = " value=%g/%g" % (child.queryValue().currentValue,
                                          child.queryValue().maximumValue)
            except NotImplementedError:
                pass
            print("%s|%s|%s%s" % (child.getRoleName(), child.name, child.description, value))
            walk(child)

    walk(app)
    return 0


def listen():
    # Qt's name-change event names no text: a listener that asks the object hears a later text,
    # or the same one twice. The text goes with the text change.
    def named(event):
        if event.source.getRoleName() in ("notification", "label"):
            print("name-changed", flush=True)

    def texted(event):
        if event.source.getRoleName() == "notification":
            print("text %s" % event.any_data, flush=True)

    def shown(event):
        if event.source.getRoleName() == "notification" and event.detail1:
            print("shown %s" % event.source.name, flush=True)

    def valued(event):
        if event.source.getRoleName() == "progress bar":
            print("value %s %g" % (event.source.name, event.source.queryValue().currentValue),
                  flush=True)

    pyatspi.Registry.registerEventListener(named, "object:property-change:accessible-name")
    pyatspi.Registry.registerEventListener(texted, "object:text-changed:insert")
    pyatspi.Registry.registerEventListener(shown, "object:state-changed:showing")
    pyatspi.Registry.registerEventListener(valued, "object:property-change:accessible-value",
                                           "object:value-changed")
    print("listening", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit({"tree": tree, "listen": listen}[sys.argv[1]]())
