#!/usr/bin/env python3
"""The desktop program on a virtual display: the main window loads the
embedded page, the page reaches a command and gets the not-found answer for an
unknown name, a screenshot of the main window is written, and closing the main
window hides it while the program keeps running.

Usage: shell_smoke.py PROGRAM SCREENSHOT_DIR (run through tests/support/env/with-x)."""
import os
import subprocess
import sys
import tempfile
import time

import desktop_program
from desktop_program import geometry, visible_main_windows, wait_until

PROGRAM, SHOTS = sys.argv[1], sys.argv[2]


def main():
    with tempfile.TemporaryDirectory(prefix="parlevo-smoke-") as tmp:
        proc, lines, errors = desktop_program.start(PROGRAM, tmp, "1")
        try:
            probe = desktop_program.read_probe(proc, lines, errors)
            assert probe is not None, "the page never answered the probe: " + "".join(errors[-20:])
            assert "error" not in probe, probe
            assert probe.get("startup") == "done", probe
            assert isinstance(probe.get("settings"), dict) and isinstance(probe["settings"].get("settings"), dict), probe
            assert probe["unknown"] == "Command no_such_command not found", probe["unknown"]
            assert probe["hide"] == "Command plugin:window|hide not allowed by ACL", probe["hide"]
            assert probe["scale"] == 1, probe["scale"]

            wid = wait_until("the main window", lambda: (visible_main_windows() or [None])[0])
            x, y, w, h = geometry(wid)
            os.makedirs(SHOTS, exist_ok=True)
            shot = os.path.join(SHOTS, "shell-main.png")

            # The window has an alpha visual, which a capture of the window alone
            # shows black: capture the screen and cut the window out. The page has
            # started (the probe waited); on a loaded machine it paints later, so
            # capture until the sign-in card is drawn (an empty page compresses to
            # almost nothing).
            def painted():
                subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", shot],
                               check=True, timeout=30)
                return os.path.getsize(shot) > 8000
            wait_until("the sign-in screen to be painted", painted, limit=60.0)

            subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=10)
            wait_until("the main window to hide", lambda: not visible_main_windows())
            time.sleep(0.5)
            assert proc.poll() is None, "closing the main window ended the program"
            assert wid in subprocess.run(["xdotool", "search", "--name", "^Parlevo$"],
                                         capture_output=True, text=True, timeout=10).stdout.split(), \
                "the main window was destroyed instead of hidden"
        finally:
            desktop_program.stop(proc)
    print("shell smoke test passed; screenshot", shot)


if __name__ == "__main__":
    main()
