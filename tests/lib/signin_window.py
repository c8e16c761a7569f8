#!/usr/bin/env python3
"""The frameless main window on the sign-in screen, on a virtual display with
a window manager: dragging the title bar moves the window, the centre button
centres it, the minimise button iconifies it and the close button hides it
while the program keeps running. The buttons are pressed with the pointer
where the page draws them.

Usage: signin_window.py PROGRAM (run through tests/support/env/with-x)."""
import subprocess
import sys
import tempfile
import time

import desktop_program
from desktop_program import geometry, visible_main_windows, wait_until

PROGRAM = sys.argv[1]
# The page's title bar: 40 px high, 8 px side padding, 32 px buttons 10 px apart.
BAR_MID_Y = 20
BUTTON_STEP = 42
LAST_BUTTON_MID = 8 + 16


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10).stdout


def click_at(x, y):
    xdotool("mousemove", "--sync", str(x), str(y))
    time.sleep(0.2)
    xdotool("click", "1")


def button_at(wid, index_from_right):
    x, y, w, _ = geometry(wid)
    return x + w - LAST_BUTTON_MID - index_from_right * BUTTON_STEP, y + BAR_MID_Y


def main():
    with tempfile.TemporaryDirectory(prefix="parlevo-signin-window-") as tmp:
        proc, lines, errors = desktop_program.start(PROGRAM, tmp, "startup")
        try:
            probe = desktop_program.read_probe(proc, lines, errors)
            assert probe == {"startup": "done"}, f"the sign-in screen did not start: {probe} " + "".join(errors[-20:])

            wid = wait_until("the main window", lambda: (visible_main_windows() or [None])[0])
            x0, y0, w, h = geometry(wid)

            # Drag the empty middle of the title bar by (-120, -80).
            grab_x, grab_y = x0 + w // 2, y0 + BAR_MID_Y
            xdotool("mousemove", "--sync", str(grab_x), str(grab_y))
            time.sleep(0.3)
            xdotool("mousedown", "1")
            time.sleep(0.3)
            for step in range(1, 9):
                xdotool("mousemove", "--sync", str(grab_x - 15 * step), str(grab_y - 10 * step))
                time.sleep(0.05)
            xdotool("mouseup", "1")
            moved = wait_until("the window to follow the drag",
                               lambda: (lambda g: g if abs(g[0] - (x0 - 120)) <= 4 and abs(g[1] - (y0 - 80)) <= 4 else None)(
                                   geometry(wid)), limit=10.0)
            assert moved[2:] == (w, h), f"the drag resized the window: {moved}"

            # The centre button brings it back to the middle of the screen.
            screen_w, screen_h = 1920, 1080
            click_at(*button_at(wid, 2))
            centred = wait_until("the window to be centred",
                                 lambda: (lambda g: g if abs(g[0] + g[2] / 2 - screen_w / 2) <= 4 and abs(
                                     g[1] + g[3] / 2 - screen_h / 2) <= 40 else None)(geometry(wid)), limit=10.0)
            assert centred != moved, "the centre button did nothing"

            # Minimise: the window is no longer viewable; bring it back.
            click_at(*button_at(wid, 1))
            wait_until("the window to be minimised", lambda: wid not in visible_main_windows(), limit=10.0)
            xdotool("windowactivate", "--sync", wid)
            wait_until("the window to come back", lambda: wid in visible_main_windows(), limit=10.0)

            # Close hides the window; the program keeps running.
            time.sleep(0.5)
            click_at(*button_at(wid, 0))
            wait_until("the main window to hide", lambda: wid not in visible_main_windows(), limit=10.0)
            time.sleep(0.5)
            assert proc.poll() is None, "the close button ended the program"
            assert wid in xdotool("search", "--name", "^Parlevo$").split(), "the main window was destroyed"
        finally:
            desktop_program.stop(proc)
    print("sign-in window test passed")


if __name__ == "__main__":
    main()
