#!/usr/bin/env python3
"""Navigation and the session are typed singletons: qmllint must find nothing to say about them (no unqualified
access to them, no unknown member of the window). Usage: qmllint_navigation.py BUILD_DIR"""

import re
import subprocess
import sys

NAMES = re.compile(r"\b(Navigator|Session|authProvider|ApplicationWindow)\b")

out = subprocess.run(["cmake", "--build", sys.argv[1], "--target", "velmora_ui_qmllint"],
                     capture_output=True, text=True).stdout
if "qmllint" not in out:
    sys.exit("qmllint did not run:\n" + out)

lines = out.splitlines()
found = []
for i, line in enumerate(lines):
    if not line.startswith("Warning:"):
        continue
    # A warning is followed by the source line and a line of carets under the part it is about.
    source = lines[i + 1] if i + 1 < len(lines) else ""
    carets = lines[i + 2] if i + 2 < len(lines) else ""
    marked = "".join(c for c, m in zip(source, carets) if m == "^")
    if NAMES.search(marked) or "ApplicationWindow" in line or "QQuickWindow" in line:
        found.append("\n".join(lines[i:i + 3]))

if found:
    print("qmllint warns about navigation or the session:\n" + "\n".join(found))
    sys.exit(1)
print("qmllint: nothing about navigation or the session")
