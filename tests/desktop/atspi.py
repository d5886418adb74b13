#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What a screen reader sees of Sonoret, through AT-SPI (the interface Orca uses).

  atspi.py listen   prints each status-line announcement as it is raised: "name-changed <text>"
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
    def heard(event):
        if event.source.getRoleName() == "label":
            print("name-changed %s" % event.source.name, flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
    print("listening", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit({"tree": tree, "listen": listen}[sys.argv[1]]())
