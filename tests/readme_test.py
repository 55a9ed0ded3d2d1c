# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs every command of the README's ```sh blocks as written, from the checkout's top folder,
and checks that each exits as the README says: 0, or the status its line ends in ("# exits N").

Blocks marked ```text are synopses and are not run. The set-up commands (install, build, the
whole test run, a fresh machine, the package: building and installing it) are left out here: CI runs them itself.
Commands that reach a network run inside the test bed (tools/testbed.sh), as the README writes
them; the rest touch no network.

Usage: readme_test.py SOURCE_DIR BUILD_DIR [--list]
"""
import os
import re
import subprocess
import sys
import time

# Run by CI itself, or they would run this very test again.
SET_UP = re.compile(r"^(\w+=(\"[^\"]*\"|\S*) )*(sudo )?(bash )?tools/(run-tests|run-velmora|fresh-machine|install-deps|build)\.sh|"
                    r"^(sudo )?apt(-get)? install|^\(cd build && cpack\)|^cmake --install")
EXITS = re.compile(r"#\s*exits\s+(\d+)")


def commands(readme):
    """The README's ```sh commands as (line number, command, expected status)."""
    found = []
    block = None
    pending, start = "", 0
    for number, line in enumerate(readme.splitlines(), 1):
        fence = re.match(r"^\s*```(\w*)\s*$", line)
        if fence:
            block = None if block is not None else fence.group(1)
            continue
        if block != "sh":
            continue
        stripped = line.strip()
        if not pending and (not stripped or stripped.startswith("#")):
            continue
        if not pending:
            start = number
        if stripped.endswith("\\"):
            pending += stripped[:-1] + " "
            continue
        whole = pending + stripped
        pending = ""
        status = EXITS.search(whole)
        found.append((start, whole, int(status.group(1)) if status else 0))
    return found


def main():
    source, build = sys.argv[1], sys.argv[2]
    found = commands(open(os.path.join(source, "README.md"), encoding="utf-8").read())
    if "--list" in sys.argv:
        for number, command, status in found:
            print(f"{number}: [{status}] {command}")
        return 0
    env = dict(os.environ, VELMORA_BUILD=build)
    failures = 0
    ran = 0
    for number, command, expected in found:
        if SET_UP.search(command):
            print(f"README:{number}: left to CI: {command}")
            continue
        began = time.monotonic()
        run = subprocess.run(["bash", "-c", command], cwd=source, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
        ran += 1
        took = time.monotonic() - began
        mark = "ok" if run.returncode == expected else "FAILED"
        print(f"README:{number}: {mark}, exit {run.returncode} (expected {expected}), {took:.1f} s: {command}")
        if run.returncode != expected:
            failures += 1
            print(run.stdout.decode("utf-8", "replace")[-4000:])
    print(f"{ran} README commands run, {failures} failed")
    if ran == 0:
        print("no ```sh command found in the README")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
