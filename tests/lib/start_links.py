#!/usr/bin/env python3
"""Sign-in links on the command line, with the real program on a virtual
display: a link that starts the program is gone from /proc/<pid>/cmdline by
the time the page has started (other local users can read that file), and a
later launch with a link hands it to the running program before it sets up
the window system: it succeeds even where no display can be opened.

Usage: start_links.py PROGRAM (run through tests/support/env/with-x)."""
import subprocess
import sys
import tempfile

import desktop_program

PROGRAM = sys.argv[1]
SECRET = "T-cold-start-0123456789"
LINK = f"parlevo://auth?token={SECRET}&refreshToken=R-cold-start-9876543210&state=s1"


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read()


def main():
    # The web view's helper processes may still write their caches as the
    # program ends.
    with tempfile.TemporaryDirectory(prefix="parlevo-start-links-", ignore_cleanup_errors=True) as tmp:
        proc, lines, errors = desktop_program.start(PROGRAM, tmp, "startup", args=["--minimized", LINK])
        try:
            probe = desktop_program.read_probe(proc, lines, errors)
            assert probe == {"startup": "done"}, f"the page did not start: {probe} " + "".join(errors[-20:])
            shown = cmdline(proc.pid)
            assert SECRET.encode() not in shown and b"parlevo://" not in shown, shown
            assert shown.split(b"\0")[:2] == [PROGRAM.encode(), b"--minimized"], shown

            # The second launch finds the first before it needs a display.
            env = desktop_program.program_env(tmp, "")
            for name in ("DISPLAY", "WAYLAND_DISPLAY"):
                env.pop(name, None)
            second = subprocess.run([PROGRAM, LINK.replace("s1", "s2")], env=env, capture_output=True, text=True,
                                    timeout=30)
            assert second.returncode == 0, f"the second launch ended with {second.returncode}: {second.stderr}"
            assert proc.poll() is None, "the running program ended: " + "".join(errors[-20:])
        finally:
            desktop_program.stop(proc)
    print("start link test passed")


if __name__ == "__main__":
    main()
