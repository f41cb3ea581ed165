#!/usr/bin/env bash
# sim/sandbox --echo-log on a terminal that stops background writers ("stty
# tostop"): the log collector's echo still reaches the terminal, since the
# collector is outside the terminal's session.  Stopped there, its echo would
# be missing, and every daemon's syslog() would wait behind it.
#   echo_log_tty_test.sh STAGE
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
stage=${1:?usage: echo_log_tty_test.sh STAGE}
out=$(mktemp) || { echo "echo-log: no file for the terminal's record"; exit 1; }
trap 'rm -f "$out"' EXIT

# script(1) runs the line on a terminal of its own, the controlling terminal
# of its session, and keeps what the terminal showed.  SIGTTOU as a terminal's
# jobs have it, whatever the caller left ignored.
line="stty tostop; '$top/sim/sandbox' --stage '$stage' --echo-log -- \
logger -t echoprobe 'on the terminal'"
env --default-signal=TTOU script -qec "$line" "$out" </dev/null >/dev/null
status=$?
((status == 0)) || { echo "echo-log: the sandbox ended with status $status"; cat "$out"; exit 1; }
grep -q 'echoprobe: on the terminal' "$out" || {
    echo "echo-log: the terminal did not show the log's line; it showed:"
    cat "$out"
    exit 1
}
echo "echo-log: the line reached the terminal"
