#!/usr/bin/python3
"""Lists the controls of one running application as the AT-SPI registry publishes them.

Usage: atspi_controls.py PID
Walks the accessibility desktop for the application whose process id is PID and prints one line
per showing object that has a name or is a control: its AT-SPI role name, a tab, its accessible
name. Exits 2 when the application is not on the bus.
"""
import sys

import pyatspi

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_LIST,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY,
}


def walk(node, depth, out):
    if node is None or depth > 80:
        return
    try:
        role = node.getRole()
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        if showing and (node.name or role in CONTROL_ROLES):
            out.append((node.getRoleName(), node.name or ""))
        for child in node:
            walk(child, depth + 1, out)
    except Exception as error:  # an object that went away while walking
        print("skipped: %s" % error, file=sys.stderr)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    seen = []
    for app in desktop:
        if app is None:
            continue
        seen.append("%s(%d)" % (app.name, app.get_process_id()))
        if app.get_process_id() != pid:
            continue
        controls = []
        walk(app, 0, controls)
        for role, name in controls:
            print("%s\t%s" % (role, name))
        return 0
    print("application %d not on the bus; found: %s" % (pid, ", ".join(seen)), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
