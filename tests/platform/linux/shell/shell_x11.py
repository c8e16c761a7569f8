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
  shell_x11.py PROGRAM overlay      both pages step through the overlay's
                                    window commands: shown, the overlay is
                                    above, sticky and out of the taskbar and
                                    pager; cover mode fills the work area; with
                                    click-through its input shape is empty and
                                    a click reaches the main window below;
                                    unpinned it is no longer above; the band
                                    spans the screen and toggles back.
  shell_x11.py PROGRAM media        the main page records from the default
                                    microphone at 16 kHz (run inside
                                    tests/support/env/with-pulse, whose virtual
                                    microphone is fed a tone): the page is
                                    granted the microphone, hears the tone,
                                    and its media recorder yields data.
  shell_x11.py PROGRAM file-drop    a media file dragged from another window
                                    (as a file manager offers it, a uri-list)
                                    and dropped on the main window reaches the
                                    page as the shell's drop event with its
                                    local path.
  shell_x11.py PROGRAM media-duration
                                    the main page's media element reads the
                                    length of a WAV file in the recordings
                                    folder (and of none outside it) through the
                                    address the shell gives its pages, an image
                                    there loads through the asset scheme, and the
                                    history's video block plays a fragmented
                                    MP4 of that folder, its lines following
                                    (captured to
                                    build/screenshots/shell-history-video.png).
"""
import ctypes
import ctypes.util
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
import urllib.parse

PROGRAM, MODE = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "lib"))
from desktop_program import wait_until  # noqa: E402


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
            os.makedirs(os.path.join(tmp, d), mode=0o700, exist_ok=True)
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


def input_rectangles(wid):
    """The window's input shape (XShape) as rectangles; a window never shaped
    reads as one rectangle over all of it."""

    class Rect(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(Rect)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        shape_input = 2
        rects = xext.XShapeGetRectangles(display, int(wid, 0), shape_input, ctypes.byref(count),
                                         ctypes.byref(ordering))
        out = [(rects[i].x, rects[i].y, rects[i].width, rects[i].height) for i in range(count.value)]
        if rects:
            x11.XFree(rects)
        return out
    finally:
        x11.XCloseDisplay(display)


def overlay(tmp):
    program = Program(tmp, {"PARLEVO_SMOKE_PROBE": "overlay"})

    def step(name, nudge=None):
        """Waits for the probe's step `name` and answers its details. `nudge` (the resize the probe waits
        for) is repeated every two seconds: the window manager or the shell may size the window again
        between the probe's polls, and the probe would then wait for a size it never saw."""
        end = time.monotonic() + 60
        nudged = time.monotonic()
        while time.monotonic() < end:
            if nudge and time.monotonic() - nudged > 2:
                nudge()
                nudged = time.monotonic()
            try:
                line = program.lines.get(timeout=0.5)
            except queue.Empty:
                assert program.proc.poll() is None, "the program ended: " + "".join(program.errors[-20:])
                continue
            if "PARLEVO_STEP failed" in line:
                raise AssertionError(line)
            marker = "PARLEVO_STEP " + name + " "
            if marker in line:
                return json.loads(line.split(marker, 1)[1])
        raise AssertionError(f"no step {name!r}: " + "".join(program.errors[-20:]))

    def state(wid):
        return run("xprop", "-id", wid, "_NET_WM_STATE")

    def resize(wid, width, height):
        run("xdotool", "windowsize", wid, str(width), str(height))

    try:
        step("shown")
        wid = wait_until("the overlay window", lambda: (run("xdotool", "search", "--onlyvisible", "--name",
                                                             "^Transcript Overlay$").split() or [None])[0])
        wanted = ["_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"]
        wait_until("the overlay's window level", lambda: all(a in state(wid) for a in wanted))
        # Openbox has no sticky state: a window on every desktop has the desktop 0xFFFFFFFF instead.
        wait_until("the overlay on every desktop", lambda: "_NET_WM_STATE_STICKY" in state(wid) or
                   run("xprop", "-id", wid, "_NET_WM_DESKTOP").strip().endswith("= 4294967295"))
        # Shown with an empty shape until its page has drawn, then whole.
        wait_until("the overlay's whole shape", lambda: "No window shape defined" in
                   run("xwininfo", "-shape", "-id", wid))
        main = main_window()
        main_size = size(main)

        def over_both():
            """A point on the overlay that lies over the main window."""
            ox, oy, ow, oh = geometry(wid)
            mx, my, mw, mh = geometry(main)
            left, top = max(ox, mx), max(oy, my)
            right, bottom = min(ox + ow, mx + mw), min(oy + oh, my + mh)
            assert right - left > 20 and bottom - top > 20, f"the overlay {ox, oy, ow, oh} is not over the main window"
            return (left + right) // 2, (top + bottom) // 2

        def click(x, y):
            # Not --sync: that waits for a motion that never comes when the pointer is there already.
            run("xdotool", "mousemove", str(x), str(y))
            time.sleep(0.3)
            run("xdotool", "click", "1")
            time.sleep(0.5)

        click(*over_both())  # the overlay takes it
        resize(main, 1101, main_size[1])

        cover = step("cover", lambda: resize(main, 1101, main_size[1]))
        assert cover["pressed"] is None, f"a click on the overlay reached the main window: {cover}"
        area = [int(v) for v in run("xprop", "-root", "_NET_WORKAREA").split("=", 1)[1].split(",")[:4]]
        wait_until(f"the overlay to cover the work area {area}", lambda: list(geometry(wid)) == area)
        resize(main, 1102, main_size[1])

        step("click-through", lambda: resize(main, 1102, main_size[1]))
        wait_until("an empty input shape", lambda: input_rectangles(wid) == [])
        x, y = over_both()
        click(x, y)
        resize(main, 1103, main_size[1])
        pressed = step("pressed", lambda: resize(main, 1103, main_size[1]))["pressed"]
        assert pressed and abs(pressed["x"] - x) <= 2 and abs(pressed["y"] - y) <= 2, (pressed, x, y)

        step("main-done")
        wait_until("the input shape back", lambda: input_rectangles(wid) != [])
        resize(wid, 777, 300)
        step("unpinned", lambda: resize(wid, 777, 300))
        wait_until("the overlay no longer above", lambda: "_NET_WM_STATE_ABOVE" not in state(wid))
        resize(wid, 778, 300)

        band = step("band", lambda: resize(wid, 778, 300))
        assert band["band"] is True, band
        wait_until("the band across the screen", lambda: geometry(wid)[0] == 0 and geometry(wid)[2] == 1920)
        wait_until("the overlay above again", lambda: "_NET_WM_STATE_ABOVE" in state(wid))
        resize(wid, 1919, 300)
        done = step("overlay-done", lambda: resize(wid, 1919, 300))
        assert done["floating"] is False, done
        wait_until("the floating overlay back", lambda: geometry(wid)[2] == 778)
    finally:
        program.stop()


def media(tmp):
    # A tone into the virtual microphone for as long as the page records.
    tone = os.path.join(tmp, "tone.wav")
    run("sox", "-n", "-r", "16000", "-c", "1", tone, "synth", "120", "sine", "440", "vol", "0.5")
    player = subprocess.Popen(["paplay", "--device=parlevo_test_sink_mic", tone])
    program = Program(tmp, {"PARLEVO_SMOKE_PROBE": "media"})
    try:
        result = json.loads(program.line_starting("PARLEVO_PROBE ", limit=60))
        assert "error" not in result, result
        assert result["page"].startswith("parlevo-app://localhost/index.html"), result
        assert result["rate"] == 16000, result
        assert result["samples"] >= 8192, result
        assert result["peak"] > 0.05, result
        assert result["recorderBytes"] > 0, result
    finally:
        program.stop()
        player.terminate()
        player.wait(timeout=10)


def file_drop(tmp):
    media_dir = os.path.join(tmp, "media folder")
    os.makedirs(media_dir)
    dropped = os.path.join(media_dir, "dropped talk.wav")
    run("sox", "-n", "-r", "16000", "-c", "1", dropped, "synth", "2", "sine", "440")
    program = Program(tmp, {"PARLEVO_SMOKE_PROBE": "file-drop"})
    source = None
    try:
        program.line_starting("PARLEVO_PROBE_DRAG_NOW", limit=60, anywhere=True)
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"),
                                   "file://" + urllib.parse.quote(dropped)])
        wid = wait_until("the drag source", lambda: (run("xdotool", "search", "--onlyvisible", "--name",
                                                          "^drag source$").split() or [None])[0])
        run("xdotool", "windowmove", "--sync", wid, "1650", "40")
        time.sleep(0.5)
        drag(wid, main_window())
        result = json.loads(program.line_starting("PARLEVO_PROBE ", limit=60))
        assert "error" not in result, result
        assert result["page"].startswith("parlevo-app://localhost/index.html"), result
        assert result["entered"] and result["left"], result
        assert result["paths"] == [dropped], result
        assert program.proc.poll() is None, "the program ended"
    finally:
        if source:
            source.kill()
            source.wait(timeout=10)
        program.stop()


def media_duration(tmp):
    recordings = os.path.join(tmp, "config", "zuzove-viru-ruvaze", "recordings")
    os.makedirs(recordings)
    run("sox", "-n", "-r", "16000", "-c", "1", os.path.join(recordings, "probe.wav"), "synth", "2.5", "sine", "440")
    run("sox", "-n", "-r", "16000", "-c", "1", os.path.join(tmp, "config", "zuzove-viru-ruvaze", "outside.wav"),
        "synth", "1", "sine", "440")
    run("convert", "-size", "24x16", "xc:red", os.path.join(recordings, "still.png"))
    # A fragmented MP4 of H.264 and AAC, as the screen recorder writes.
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=15", "-f", "lavfi",
                    "-i", "sine=frequency=440", "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-movflags", "frag_keyframe+empty_moov", os.path.join(recordings, "screen.mp4")],
                   check=True, timeout=60)
    program = Program(tmp, {"PARLEVO_SMOKE_PROBE": "media-duration"})
    try:
        result = json.loads(program.line_starting("PARLEVO_PROBE ", limit=90))
        # The player is still playing: captured for a person to look at.
        time.sleep(1)
        shots = os.path.join(HERE, "..", "..", "..", "..", "build", "screenshots")
        os.makedirs(shots, exist_ok=True)
        x, y, w, h = geometry(main_window())
        run("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
            os.path.join(shots, "shell-history-video.png"))
        assert "error" not in result, result
        assert result["page"].startswith("parlevo-app://localhost/index.html"), result
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/[0-9a-f]{64}/%2F.*probe\.wav", result["url"]), result
        assert result["urlAfterChange"] == result["url"], "the page changed where its media come from"
        assert result["inside"] == 2500, result
        assert result["outside"] is None, result
        assert result["imageWidth"] == 24, result
        assert result["videoError"] is None and result["videoWidth"] == 640, result
        assert 3900 <= result["videoDuration"] <= 4300, result
        assert result["played"] >= 1500, result
        assert result["activeLine"] == "The screen recording plays in the history.", result
        assert program.proc.poll() is None, "the program ended"
    finally:
        program.stop()


def main():
    # The web view's helper processes may still write their caches while the
    # folder goes: what is left behind is not the test's failure.
    with tempfile.TemporaryDirectory(prefix="parlevo-shell-", ignore_cleanup_errors=True) as tmp:
        {"navigation": navigation, "overlay-navigation": lambda t: navigation(t, overlay=True),
         "min-size": min_size, "overlay": overlay, "media": media, "file-drop": file_drop,
         "media-duration": media_duration}[MODE](tmp)
    print("PASS", MODE)


if __name__ == "__main__":
    main()
