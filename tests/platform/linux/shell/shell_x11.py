#!/usr/bin/env python3
"""The desktop program on a virtual display (run through tests/support/env/with-x).

  shell_x11.py PROGRAM navigation   the main page tries to go elsewhere by a
                                    link, a new-window link, a script that sets
                                    the location and window.open: it stays on
                                    its own page, and the web addresses, and
                                    nothing else, reach the open tool (a stand-in
                                    xdg-open on PATH that logs what it is given).
                                    Then a link dragged in from another window
                                    and dropped on the page is neither followed
                                    nor opened.
  shell_x11.py PROGRAM overlay-navigation
                                    the same tries, but in the overlay's page
                                    (without the drop: the overlay stays hidden).
  shell_x11.py PROGRAM min-size     the main window carries its minimum size in
                                    its size hints and keeps it when resized
                                    smaller from outside.
"""
import json
import os
import queue
import re
import stat
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, MODE = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))


def wait_until(what, check, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def run(*argv):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=10).stdout


def main_window():
    return (run("xdotool", "search", "--onlyvisible", "--name", "^Parlevo$").split() or [None])[0]


def geometry(wid):
    info = run("xwininfo", "-id", wid)
    field = lambda name: int(re.search(name + r": +(-?\d+)", info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def size(wid):
    return geometry(wid)[2:]


def drag(source, target):
    """Drags with the first button from the middle of window `source` to the
    middle of window `target`, in small steps as a hand would."""
    sx, sy, sw, sh = geometry(source)
    tx, ty, tw, th = geometry(target)
    start, end = (sx + sw // 2, sy + sh // 2), (tx + tw // 2, ty + th // 2)
    run("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]))
    run("xdotool", "mousedown", "1")
    for i in range(1, 21):
        x = start[0] + (end[0] - start[0]) * i // 20
        y = start[1] + (end[1] - start[1]) * i // 20
        run("xdotool", "mousemove", str(x), str(y))
        time.sleep(0.05)
    time.sleep(0.5)
    run("xdotool", "mouseup", "1")


class Program:
    def __init__(self, tmp, extra_env):
        env = dict(os.environ)
        env.update(HOME=os.path.join(tmp, "home"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
                   RUZADO_TEST_CONFIG_PATH=os.path.join(tmp, "config", "settings.json"))
        env.update(extra_env)
        for d in ("home", "config", "data", "cache", "run"):
            os.makedirs(os.path.join(tmp, d), mode=0o700)
        self.proc = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=lambda: [self.lines.put(l) for l in self.proc.stdout], daemon=True).start()
        # The page's console goes to standard error: both streams are read as lines.
        threading.Thread(target=lambda: [(self.errors.append(l), self.lines.put(l)) for l in self.proc.stderr],
                         daemon=True).start()

    def line_starting(self, prefix, limit=40.0, anywhere=False):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.5)
            except queue.Empty:
                assert self.proc.poll() is None, "the program ended: " + "".join(self.errors[-20:])
                continue
            if anywhere and prefix in line:
                return line
            if line.startswith(prefix):
                return line[len(prefix):]
        raise AssertionError(f"no {prefix!r} line: " + "".join(self.errors[-20:]))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


def navigation(tmp, overlay=False):
    fake_bin = os.path.join(tmp, "bin")
    os.makedirs(fake_bin)
    log = os.path.join(tmp, "opened.log")
    tool = os.path.join(fake_bin, "xdg-open")
    with open(tool, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\n')
    os.chmod(tool, stat.S_IRWXU)
    probe = "overlay-navigation" if overlay else "navigation"
    program = Program(tmp, {"PARLEVO_SMOKE_PROBE": probe, "PATH": fake_bin + os.pathsep + os.environ["PATH"]})
    source = None
    try:
        if not overlay:
            program.line_starting("PARLEVO_PROBE_DRAG_NOW", limit=60, anywhere=True)
            source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"),
                                       "https://example.invalid/dropped-link"])
            wid = wait_until("the drag source", lambda: (run("xdotool", "search", "--onlyvisible", "--name",
                                                              "^drag source$").split() or [None])[0])
            run("xdotool", "windowmove", "--sync", wid, "1650", "40")
            time.sleep(0.5)
            drag(wid, main_window())
        # The answer comes only from a page that was never replaced.
        result = json.loads(program.line_starting("PARLEVO_PROBE ", limit=60 if overlay else 40))
        assert "error" not in result, result
        page = "overlay.html" if overlay else "index.html"
        assert result["start"].startswith("parlevo-app://localhost/" + page), result
        assert result["page"] == result["start"], result
        assert result["windowOpen"] == "none", result
        if not overlay:
            assert result["dragged"], "the drag never reached the page"
        # Each web address once, in the order tried, whether the page went there
        # itself or asked for a new window; nothing of another scheme.
        expected = ["https://example.invalid/clicked-link", "https://example.invalid/new-window-link",
                    "https://example.invalid/script-location", "http://example.invalid/window-open"]
        read = lambda: open(log).read().splitlines() if os.path.exists(log) else []
        wait_until("the open tool to be asked", lambda: len(read()) >= len(expected), limit=10)
        time.sleep(0.5)
        assert read() == expected, read()
        assert program.proc.poll() is None, "the program ended"
    finally:
        if source:
            source.kill()
            source.wait(timeout=10)
        program.stop()


def min_size(tmp):
    program = Program(tmp, {})
    try:
        wid = wait_until("the main window", main_window, limit=40)
        # The page sets the minimum as it starts; give it the time to.
        wait_until("the settings file", lambda: os.path.exists(os.path.join(tmp, "config", "settings.json")))
        time.sleep(3)
        hints = run("xprop", "-id", wid, "WM_NORMAL_HINTS")
        assert "program specified minimum size: 1040 by 700" in hints, hints
        run("xdotool", "windowsize", wid, "600", "400")
        time.sleep(2)
        width, height = size(wid)
        assert width >= 1040 and height >= 700, f"the window became {width}x{height}"
        hints = run("xprop", "-id", wid, "WM_NORMAL_HINTS")
        assert "program specified minimum size: 1040 by 700" in hints, hints
    finally:
        program.stop()


def main():
    with tempfile.TemporaryDirectory(prefix="parlevo-shell-") as tmp:
        {"navigation": navigation, "overlay-navigation": lambda t: navigation(t, overlay=True),
         "min-size": min_size}[MODE](tmp)
    print("PASS", MODE)


if __name__ == "__main__":
    main()
