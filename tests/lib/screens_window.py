#!/usr/bin/env python3
"""The screens in the real window (WebKitGTK on a virtual display): the
sign-in screen in English and Japanese and its code panel, then, signed in
against the page's stand-in account service, Recordings with a detail and its
menu, Meetings, Translate, the speech studio, the call setup and the account
area. At each screen the page reports what should show and does not (missing,
hidden, outside the window, covered, or a page that scrolls sideways); the
window is captured into SHOTS and the page's uncaught errors are checked at
the end.

Usage: screens_window.py PROGRAM SHOTS (run through tests/support/env/with-x
and tests/support/env/with-keyring)."""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

import desktop_program
from desktop_program import geometry

PROGRAM, SHOTS = sys.argv[1], sys.argv[2]
PROBES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probes")
STEPS = ["signin-en", "signin-ja", "signin-code", "signin-code-small", "live", "recordings", "recording-detail", "recording-more", "meetings",
         "translate", "speech", "call-setup", "settings", "account-menu", "account", "call-dialog-dark", "call-setup-dark",
         "recordings-dark"] + ["small-" + s for s in ("recordings", "translate", "tts", "call", "meetings")] + \
    ["small-ja-" + s for s in ("recordings", "call", "tts")]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10).stdout


def next_step(proc, lines, errors, seen, limit):
    """The next "PARLEVO_STEP" console line of the page (the web view writes
    them to the error output) after the first SEEN lines, and its index."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if not lines.empty():
            line = lines.get()
            assert not line.startswith("PARLEVO_PROBE "), "the probe ended early: " + line
        for i in range(seen, len(errors)):
            if "PARLEVO_STEP " in errors[i]:
                return errors[i].split("PARLEVO_STEP ", 1)[1].strip(), i + 1
        seen = len(errors)
        assert proc.poll() is None, "the program ended: " + "".join(errors[-20:])
        time.sleep(0.1)
    raise AssertionError("timed out waiting for the next screen: " + "".join(errors[-20:]))


def fill_differences(shot, fills):
    """The pairs of elements the page names as filled alike that the capture
    shows filled differently."""
    wrong = []
    for pair in fills:
        assert None not in pair["at"], f"no such element: {pair}"
        a, b = subprocess.run(["convert", shot, "-format", " ".join(f"%[pixel:p{{{x},{y}}}]" for x, y in pair["at"]),
                               "info:"], capture_output=True, text=True, check=True, timeout=10).stdout.split()
        if a != b:
            wrong.append(f"{pair['a']} is filled {a}, {pair['b']} {b}")
    return wrong


def main():
    os.makedirs(SHOTS, exist_ok=True)
    found = {}
    with tempfile.TemporaryDirectory(prefix="parlevo-screens-") as tmp:
        env = {"PARLEVO_HISTORY_KEY_B64": base64.b64encode(bytes([7] * 32)).decode(),
               "PARLEVO_SMOKE_PROBE_START": os.path.join(PROBES, "account_stand_in.js"),
               "PARLEVO_SMOKE_PROBE_SCRIPT": os.path.join(PROBES, "screens.js")}
        proc, lines, errors = desktop_program.start(PROGRAM, tmp, "script", env)
        try:
            wid, seen = None, 0
            for name in STEPS:
                rest, seen = next_step(proc, lines, errors, seen, 90 if name == STEPS[0] else 30)
                got, _, details = rest.partition(" ")
                assert got == name, f"expected the step {name}, got {rest}"
                details = json.loads(details)
                if wid is None:
                    wid = xdotool("search", "--onlyvisible", "--name", "^Parlevo$").split()[0]
                x, y, w, h = geometry(wid)
                # The window has an alpha visual: capture the screen and cut it out.
                shot = os.path.join(SHOTS, f"{name}.png")
                subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-define",
                                "png:compression-level=1", shot], check=True, timeout=30)
                found[name] = details["problems"] + fill_differences(shot, details["fills"])
                xdotool("mousemove", "--sync", str(x + details["x"]), str(y + 2))
            answer = desktop_program.read_probe(proc, lines, errors, limit=30)
            assert answer is not None, "the probe never finished"
            assert "error" not in answer, answer
        finally:
            desktop_program.stop(proc)
    wrong = {name: p for name, p in found.items() if p}
    assert not wrong, "screens with faults: " + json.dumps(wrong, indent=1, ensure_ascii=False)
    assert answer["errors"] == [], f"page errors: {answer['errors']}"
    assert answer["updateChecks"] >= 1, "the update check went past the page's stand-in"
    print("screens window test passed; screenshots in", SHOTS)


if __name__ == "__main__":
    main()
