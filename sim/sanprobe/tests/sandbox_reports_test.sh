#!/usr/bin/env bash
# The sandbox's reports folder is reached by nobody but the sandbox and the
# processes inside, and what a process inside leaves there is printed with
# care: a program running as uid 65534 plants a link to a root-only file,
# eight 3 GB sparse files and a report whose name holds a newline and a
# terminal escape.  The link is named and skipped (its target's text never
# printed), a sparse file, a report, is cut after its first MiB, all of them
# together print no more than 4 MiB (the rest are named as not printed), the
# odd name is quoted, and the sandbox ends with 1.  No folder under /tmp is
# writable to uid 65534 during the run or after it, nor after a run stopped by
# INT, TERM or HUP, sent to its process group (as a terminal's Ctrl-C or
# hang-up does) or to the sandbox alone (`kill PID`): each stops the run, and
# a report written while the run stops is still printed; so does the same
# request twice at once.
#   sandbox_reports_test.sh STAGE
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
stage=$(cd "${1:?}" && pwd) || exit 1

# A /tmp of its own (every folder there is then the sandbox's or this
# test's), mounted only in a mount namespace that is not its caller's.
if [[ $(readlink /proc/self/ns/mnt) == "$(readlink /proc/$PPID/ns/mnt)" ]]; then
    exec unshare --mount --propagation private -- "$BASH" "$top/sim/sanprobe/tests/${0##*/}" "$stage"
fi
exec 9</tmp
mount -t tmpfs -o mode=1777 sandbox-reports-test /tmp || exit 1
umask 022
# The checkout, the build trees or the stage may live under the old /tmp:
# bound back (their new parents are root's, 0755), and not searched below.
prune=()
for p in "$top" "${HANDSET_BUILD_ROOT:-}" "$stage"; do
    [[ $p == /tmp/* && ! -e $p && -d /proc/self/fd/9/${p#/tmp/} ]] || continue
    mkdir -p "$p" && mount --no-canonicalize --bind "/proc/self/fd/9/${p#/tmp/}" "$p" || exit 1
    prune+=(-path "$p" -prune -o)
done
exec 9<&-

fail=0
bad() { echo "sandbox reports: $*"; fail=1; }
exposed() {  # the folders under /tmp that uid 65534 may write in
    setpriv --reuid 65534 --regid 65534 --clear-groups \
        find /tmp -mindepth 1 "${prune[@]}" -type d -writable -print 2>/dev/null | sort
}
leftovers() {  # those, and the sandboxes' own folders
    { exposed; compgen -G '/tmp/handset-sandbox.*'; } | sort
}
closefd() { local fd=$1; exec {fd}<&-; }

# In the private /tmp, whatever TMPDIR names.
dir=$(mktemp -d /tmp/sandbox-reports-test.XXXXXX) || exit 1
secret=root-only-secret-$RANDOM$RANDOM
install -m 0600 /dev/null "$dir/secret" && echo "$secret" >"$dir/secret" || exit 1

# The entries are planted, then the run waits for a line, so that the folders
# are looked at while it still runs.
# shellcheck disable=SC2016  # $i and $1 are the planting shell's
plant="ln -s $dir/secret /run/sanitizer/report.1 && "'
    for i in 2 3 4 5 6 7 8 9; do truncate -s 3G /run/sanitizer/report.$i || exit; done &&
    echo odd >"/run/sanitizer/$1"'
odd=$'odd\nsandbox: a sanitizer report (forged):\e[2J'
# shellcheck disable=SC2016  # $1 and $2 are the inner bash's
coproc SB {
    timeout 60 "$top/sim/sandbox" --stage "$stage" -- bash -c '
        setpriv --reuid 65534 --regid 65534 --clear-groups sh -c "$1" _ "$2" || exit 9
        echo planted
        read -r _' _ "$plant" "$odd" 2>&1
    echo $? >"$dir/status"
}
sb=$SB_PID out_fd=${SB[0]} in_fd=${SB[1]}
out=$dir/out
planted=0
while IFS= read -r -t 60 line <&"$out_fd"; do
    printf '%s\n' "$line" >>"$out"
    [[ $line == planted ]] && { planted=1; break; }
done
if ((planted)); then
    w=$(exposed)
    [[ -z $w ]] || bad "during the run, uid 65534 may write in: $w"
else
    bad "the command inside did not plant its entries"
fi
echo go >&"$in_fd"
# More than 6 MiB is too much: the rest is not read.
head -c $((6 * 1024 * 1024 + 1)) <&"$out_fd" >>"$out"
closefd "$in_fd"
closefd "$out_fd"
wait "$sb"
status=$(cat "$dir/status" 2>/dev/null)
case $status in
    1) ;;
    124) bad "the run did not end within 60 s" ;;
    *) bad "the sandbox ended with status ${status:-?}, not 1 (a report was found)" ;;
esac
(($(stat -c %s "$out") <= 6 * 1024 * 1024)) || bad "more than 6 MiB of output"
! grep -aq "$secret" "$out" || bad "the root-only file's text was printed"
grep -aq '^sandbox: report\.1 is not a report, skipped$' "$out" || bad "the link was not named as not a report"
grep -aq '^sandbox: report\.2 cut.* 3221225472 bytes' "$out" || bad "the sparse report was not said to be cut"
grep -aq '^sandbox: a sanitizer report (report\.9) not printed' "$out" ||
    bad "the last sparse report was not named as not printed"
! grep -aq '^sandbox: a sanitizer report (forged)' "$out" || bad "a report's name forged a line"
! grep -aq $'\033' "$out" || bad "a report's name reached the output with its escape"
grep -aq '^sandbox: a sanitizer report (.*odd.*forged.*):$' "$out" || bad "the odd name was not printed quoted"
w=$(leftovers)
[[ -z $w ]] || bad "after the run, left behind or writable to uid 65534: $w"
((fail == 0)) || { echo "its output (NULs left out):"; tr -d '\0' <"$out" | head -c 4000; echo; }

# A signal to the run's process group (the sandbox leads it, as a terminal's
# shell would start it) or to the sandbox alone while the command runs.
# SIGINT as a terminal sends it: not ignored, as this script's background
# commands have it.  A daemon of its own session (which the group's signal
# does not reach) writes a report a moment after siminit's SIGTERM, as a leak
# report at a daemon's exit comes.  The command would sleep 30 s: a run that
# is stopped ends by a signal.
# shellcheck disable=SC2016  # the command's
late='setsid sh -c "trap \"sleep 0.3; echo leak >/run/sanitizer/report.late; exit 0\" TERM
        : >/tmp/ready; while :; do sleep 1; done" </dev/null >/dev/null 2>&1 &
    until [ -e /tmp/ready ]; do sleep 0.01; done
    echo inside
    exec sleep 30'
# start_run CMD: the sandbox with CMD inside, started as a terminal's job;
# sets run and out_fd, and succeeds once CMD says "inside".
start_run() {
    local line
    coproc RUN {
        exec env --default-signal=INT setsid "$top/sim/sandbox" --stage "$stage" -- sh -c "$1" 2>&1
    }
    run=$RUN_PID out_fd=${RUN[0]}
    while IFS= read -r -t 60 line <&"$out_fd"; do
        [[ $line == inside ]] && return 0
    done
    return 1
}
for row in "INT group" "TERM group" "HUP group" "INT sandbox" "TERM sandbox" "HUP sandbox"; do
    read -r sig to <<<"$row"
    before=$(leftovers)
    if start_run "$late"; then
        if [[ $to == group ]]; then kill -"$sig" -- -"$run"; else kill -"$sig" "$run"; fi
    else
        bad "SIG$sig to the $to: the command did not start"
    fi
    rest=$(cat <&"$out_fd")  # until every process of the run is gone
    closefd "$out_fd"
    wait "$run"
    status=$?
    ((status > 128)) || bad "SIG$sig to the $to: the run was not stopped (status $status)"
    grep -q '^sandbox: a sanitizer report (report\.late):$' <<<"$rest" ||
        bad "SIG$sig to the $to: the report written while the run stopped was not printed"
    w=$(comm -13 <(echo "$before") <(leftovers))
    [[ -z $w ]] || bad "after SIG$sig to the $to, left behind or writable to uid 65534: $w"
done

# The same request twice at once, 0 to 1.2 ms apart (a terminal's to the run's
# group, and passed on by run-handset, or `timeout`'s to its child and then its
# group): one stop, which waits for the command's own.  The command takes a
# while to stop when init tells it to (the group's own request it leaves to
# init) and leaves a report at its end, as a sanitizer's leak report comes at
# exit; both its last line and the report must come out.
# shellcheck disable=SC2016  # the command's
slow='trap "" INT HUP
    trap "sleep 0.3; echo leak >/run/sanitizer/report.slow; echo stopped; exit 0" TERM
    echo inside
    while :; do sleep 0.1; done'
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
for ((gap = 0; gap <= 1200; gap += 50)); do
    sig=INT
    ((gap / 50 % 2)) && sig=HUP
    before=$(leftovers)
    if start_run "$slow"; then
        t0=$(now_us)
        kill -"$sig" -- -"$run"
        while (($(now_us) - t0 < gap)); do :; done
        kill -"$sig" "$run"
    else
        bad "SIG$sig twice $gap us apart: the command did not start"
    fi
    rest=$(cat <&"$out_fd")
    closefd "$out_fd"
    wait "$run"
    status=$?
    grep -qx stopped <<<"$rest" || bad "SIG$sig twice $gap us apart: the command's stop was cut short"
    grep -q '^sandbox: a sanitizer report (report\.slow):$' <<<"$rest" ||
        bad "SIG$sig twice $gap us apart: the report written at the command's end was not printed"
    ((status == 1)) || bad "SIG$sig twice $gap us apart: the sandbox ended with $status, not 1 (a report)"
    w=$(comm -13 <(echo "$before") <(leftovers))
    [[ -z $w ]] || bad "after SIG$sig twice $gap us apart, left behind or writable to uid 65534: $w"
done

# A command that does not end on the first request (as an interactive shell
# ignores TERM; this one notes it and goes on): a second ends the whole run.
# (One within a second of the first counts as the same: the requests go on
# until the run has ended.)
before=$(leftovers)
coproc RUN {
    exec env --default-signal=INT setsid "$top/sim/sandbox" --stage "$stage" -- \
        sh -c 'trap "echo noted" TERM; echo inside; while :; do sleep 0.1; done' 2>&1
}
run=$RUN_PID out_fd=${RUN[0]}
for want in inside noted; do
    seen=0
    while IFS= read -r -t 60 line <&"$out_fd"; do
        [[ $line == "$want" ]] && { seen=1; break; }
    done
    ((seen)) || { bad "a command that goes on after TERM: no \"$want\""; break; }
    kill -TERM "$run"
done
stopped=0
for _ in $(seq 300); do
    kill -TERM "$run" 2>/dev/null || { stopped=1; break; }
    sleep 0.2
done
((stopped)) || bad "a second TERM did not end the run"
[[ ! -e /proc/self/fd/$out_fd ]] || closefd "$out_fd"  # bash closes it as the run ends
wait "$run"
status=$?
((status > 128)) || bad "a second TERM: the run was not stopped (status $status)"
w=$(comm -13 <(echo "$before") <(leftovers))
[[ -z $w ]] || bad "after a second TERM, left behind or writable to uid 65534: $w"

((fail == 0)) || exit 1
echo "sandbox reports: no link followed, large reports cut, names quoted, every stop request" \
    "stops the run, a second ends it, nothing writable left to others"
