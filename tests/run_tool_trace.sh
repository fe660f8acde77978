#!/usr/bin/env bash
# Usage: run_tool_trace.sh TOOL CONFORMANCE_DIR TRACE_REPORT (a QUOLT_TRACE build)
# A trace that cannot be written is named in one line on the standard error
# stream, and the decode goes on; a trace of one worker thread, where the
# caller's thread runs every task, is reported as such; a trace capacity that
# is not a positive number is named and the default used.
set -u
source "$(dirname "$0")/tool_test_lib.sh"
report=$3
want=$(manifest_field still-8 3)
got=$(QUOLT_TRACE=$tmp/none/trace.txt "$tool" "$dir/still-8.ivf" --md5 --quiet 2>"$tmp/err")
rc=$?
[ $rc = 0 ] && [ "$got" = "$want" ] || bad "unwritable trace: exit $rc, MD5 '$got', want $want"
[[ "$(cat "$tmp/err")" =~ ^quolt:\ the\ trace\ \([1-9][0-9]*\ events\)\ cannot\ be\ written\ to\ \'$tmp/none/trace.txt\':\ No\ such\ file\ or\ directory$ ]] ||
  bad "unwritable trace: messages '$(cat "$tmp/err")'"

# A capacity that is not a positive number is named, and the default holds.
for bad_events in 0 abc 12x; do
  QUOLT_TRACE=$tmp/events.txt QUOLT_TRACE_EVENTS=$bad_events "$tool" "$dir/still-8.ivf" -o /dev/null --quiet 2>"$tmp/err" ||
    bad "QUOLT_TRACE_EVENTS=$bad_events: exit $?"
  [ "$(cat "$tmp/err")" = "quolt: QUOLT_TRACE_EVENTS='$bad_events' is not a positive number of events: 1048576 are recorded" ] ||
    bad "QUOLT_TRACE_EVENTS=$bad_events: messages '$(cat "$tmp/err")'"
  grep -q '^# dropped' "$tmp/events.txt" && bad "QUOLT_TRACE_EVENTS=$bad_events: events dropped"
  [ "$(grep -vc '^#' "$tmp/events.txt")" -gt 0 ] || bad "QUOLT_TRACE_EVENTS=$bad_events: no events written"
done
QUOLT_TRACE=$tmp/small.txt QUOLT_TRACE_EVENTS=10 "$tool" "$dir/still-8.ivf" -o /dev/null --quiet 2>"$tmp/err" ||
  bad "QUOLT_TRACE_EVENTS=10: exit $?"
[ -s "$tmp/err" ] && bad "QUOLT_TRACE_EVENTS=10: messages '$(cat "$tmp/err")'"
grep -q '^# dropped [1-9]' "$tmp/small.txt" || bad "QUOLT_TRACE_EVENTS=10: no dropped events named"

QUOLT_TRACE=$tmp/trace.txt "$tool" "$dir/full-p8-8.ivf" --threads 1 -o /dev/null --quiet 2>"$tmp/err" ||
  bad "one-thread trace: exit $?"
[ -s "$tmp/err" ] && bad "one-thread trace: messages '$(cat "$tmp/err")'"
first=$("$report" "$tmp/trace.txt" | head -n 1)
[[ "$first" =~ ^span\ [0-9.]+\ ms,\ 20\ frames,\ no\ workers:\ every\ run\ on\ the\ caller\'s\ thread,\ busy\ [0-9.]+\ ms\ \([0-9]+%\ of\ the\ span\)$ ]] ||
  bad "one-thread trace: report '$first'"
finish "the trace says when it cannot be written, and reports a trace without workers"
