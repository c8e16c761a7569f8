#!/usr/bin/env bash
# The shipped program holds no test code: none of the test host's symbols
# and none of the texts by which the test host and the page probes are
# started or answer. The test programs built beside it must show them, so a
# marker that no longer matches anything is noticed here too.
#   no_test_code.sh PROGRAM TEST_HOST_PROGRAM PROBE_PROGRAM
set -u
program=$1 test_host=$2 probe=$3

# Texts of the test programs only: their switches, start lines and answers.
texts=(PARLEVO_SMOKE_PROBE 'PARLEVO_PROBE ' PARLEVO_PROBE_DRAG_NOW PARLEVO_STEP PARLEVO_TEST_HOST
  PARLEVO_TEST_AUDIO PARLEVO_TEST_LOCAL_ENGINE PARLEVO_TEST_SAVE_DIR PARLEVO_TEST_TRANSLATOR --test-host)
# Anything in namespace parlevo::testhost, as the linker names it.
symbols='N7parlevo8testhost'

found() {  # what of the markers the program at $1 holds, one a line
  local file=$1
  strings -a "$file" >"$work/strings" || { echo "cannot read $file" >&2; exit 2; }
  grep -oF -f "$work/texts" "$work/strings" | sort -u | sed 's/^/text: /'
  nm "$file" 2>/dev/null | grep -F "$symbols" | head -3 | c++filt | cut -c1-160 | sed 's/^/symbol: /'
  return 0
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "${texts[@]}" >"$work/texts"

status=0
shipped=$(found "$program")
if [ -n "$shipped" ]; then
  echo "FAIL: the program holds test code:"
  echo "$shipped"
  status=1
fi
test_host_found=$(found "$test_host")
probe_found=$(found "$probe")
for want in "test_host:symbol: " "test_host:text: PARLEVO_TEST_HOST" "probe:text: PARLEVO_SMOKE_PROBE" \
  "probe:text: PARLEVO_PROBE "; do
  which=${want%%:*} line=${want#*:}
  holds=${which}_found file=${!which}
  if ! grep -qF -- "$line" <<<"${!holds}"; then
    echo "FAIL: $file shows no \"$line\": the check would miss it in the program"
    status=1
  fi
done
[ "$status" = 0 ] && echo "the program holds no test host and no page probe"
exit "$status"
