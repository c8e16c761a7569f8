#!/usr/bin/env bash
# The program on a virtual display (run through tests/support/env/with-x):
# saved layout restored, a second launch forwarded, Ctrl+Shift+O toggling
# the overlay once per press, also when held down.
set -u
app=$1
root=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$root"' EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_RUNTIME_DIR=$root/run
export RUZADO_TEST_CONFIG_PATH=$root/config.json
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }
wait_for() { for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }
geometry() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} /Map State:/{m=$3} END{print w "x" h " " m}'; }

# A first run writes a complete settings file; the layout goes into it.
"$app" >/dev/null 2>"$root/err0" & pid=$!
wait_for '[ -s "$RUZADO_TEST_CONFIG_PATH" ]' || fail "no settings file was written"
kill "$pid"; wait "$pid"
python3 - "$RUZADO_TEST_CONFIG_PATH" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
c.update({"lastMainWindowSize": {"width": 1200, "height": 800}, "lastMainWindowPosition": {"x": 100, "y": 50},
          "lastOverlayWindowSize": {"width": 1200, "height": 300}, "lastOverlayWindowPosition": {"x": 250000, "y": 0}})
json.dump(c, open(sys.argv[1], "w"))
PY

# The start-up probe prints when the main page's start-up (which hides the
# overlay) is over: the shortcuts are pressed after it.
PARLEVO_SMOKE_PROBE=startup "$app" >"$root/out" 2>"$root/err" & pid=$!
wait_for 'xdotool search --onlyvisible --name "^Parlevo$" >/dev/null 2>&1' || fail "the main window did not appear"
sleep 1
main=$(xdotool search --onlyvisible --name '^Parlevo$' | head -1)
# A loaded machine's window manager may take a moment to apply the restored size.
wait_for '[ "$(geometry "$main")" = "1200x800 IsViewable" ]' || fail "main window: $(geometry "$main")"

timeout 60 "$app" "parlevo://auth?code=1"; rc=$?
[ "$rc" = 0 ] || fail "the second launch did not end with 0 (it ended with $rc)"
kill -0 "$pid" || fail "the first instance ended"

for _ in $(seq 600); do grep -q "^PARLEVO_PROBE" "$root/out" && break; sleep 0.1; done
grep -q '^PARLEVO_PROBE {"startup":"done"}' "$root/out" || { cat "$root/out"; fail "the main page did not finish its start-up"; }
xdotool key ctrl+shift+o
wait_for 'xdotool search --onlyvisible --name "^Transcript Overlay$" >/dev/null 2>&1' || fail "Ctrl+Shift+O did not show the overlay"
overlay=$(xdotool search --onlyvisible --name '^Transcript Overlay$' | head -1)
# The window manager briefly unmaps a new window while it frames it.
wait_for '[ "$(geometry "$overlay")" = "1000x300 IsViewable" ]' || fail "overlay: $(geometry "$overlay")"
xdotool key ctrl+shift+o
wait_for '! xdotool search --onlyvisible --name "^Transcript Overlay$" >/dev/null 2>&1' || fail "Ctrl+Shift+O did not hide the overlay"

# Held down, the combination repeats; the overlay toggles once per press, not per repeat.
overlay_seen() { xdotool search --onlyvisible --name "^Transcript Overlay$" >/dev/null 2>&1 && printf V || printf h; }
xdotool keydown ctrl+shift+o
wait_for '[ "$(overlay_seen)" = V ]' || { xdotool keyup ctrl+shift+o; fail "holding Ctrl+Shift+O did not show the overlay"; }
seen=$(for _ in $(seq 30); do overlay_seen; sleep 0.05; done)
xdotool keyup ctrl+shift+o
seen=$seen$(overlay_seen)
[[ $seen =~ ^V+$ ]] || fail "holding Ctrl+Shift+O toggled the overlay more than once: $seen"
xdotool key ctrl+shift+o
wait_for '! xdotool search --onlyvisible --name "^Transcript Overlay$" >/dev/null 2>&1' || fail "Ctrl+Shift+O after holding did not hide the overlay"

if grep -q "Failed to" "$root/err"; then cat "$root/err"; fail "start-up reported a failure"; fi
echo "PASS"
