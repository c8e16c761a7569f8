"""The program in private folders for the desktop tests (run through
tests/support/env/with-x): starting it, its probe line and a window's
geometry."""
import json
import os
import queue
import subprocess
import threading
import time


def program_env(tmp, probe, extra_env=None):
    """The environment of a program with its folders under TMP and
    PARLEVO_SMOKE_PROBE=PROBE (and EXTRA_ENV): a runtime folder of its own, so
    it meets only the copies started with the same TMP."""
    env = dict(os.environ)
    env.update(HOME=os.path.join(tmp, "home"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
               XDG_RUNTIME_DIR=os.path.join(tmp, "run"),
               RUZADO_TEST_CONFIG_PATH=os.path.join(tmp, "config", "settings.json"),
               PARLEVO_SMOKE_PROBE=probe)
    env.update(extra_env or {})
    return env


def start(program, tmp, probe, extra_env=None, args=()):
    """Starts PROGRAM (with ARGS) in program_env(TMP, PROBE, EXTRA_ENV), the
    folders created. Answers the process, a queue of its output lines and the
    list of its error lines."""
    env = program_env(tmp, probe, extra_env)
    for d in ("home", "config", "data", "cache", "run"):
        os.makedirs(os.path.join(tmp, d), mode=0o700)
    proc = subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout], daemon=True).start()
    errors = []
    threading.Thread(target=lambda: [errors.append(l) for l in proc.stderr], daemon=True).start()
    return proc, lines, errors


def stop(proc):
    """Ends the program: asked first, killed after 10 s."""
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


def read_probe(proc, lines, errors, limit=90):
    """The value of the program's first PARLEVO_PROBE line, or None after LIMIT seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            line = lines.get(timeout=0.5)
        except queue.Empty:
            assert proc.poll() is None, "the program ended: " + "".join(errors[-20:])
            continue
        if line.startswith("PARLEVO_PROBE "):
            return json.loads(line[len("PARLEVO_PROBE "):])
    return None


def wait_until(what, check, limit=20.0):
    """CHECK's first true answer, polled every 0.2 s for LIMIT seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def visible_main_windows():
    """The ids of the shown windows named like the main window."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Parlevo$"],
                         capture_output=True, text=True, timeout=10)
    return out.stdout.split()


def geometry(wid):
    """The window's (x, y, width, height) on the screen."""
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, timeout=10).stdout
    fields = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
            int(fields["Width"]), int(fields["Height"]))
