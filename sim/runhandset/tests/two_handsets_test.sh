#!/usr/bin/env bash
# Two ./run-handset side by side, as two people on one machine start them
# (here inside the test's sandbox, each handset in a sandbox of its own): the
# second takes its own live directory and viewer port and leaves the first
# working; the hs-* tools reach each through HANDSET_LIVE_DIR; a third asking
# for a busy directory is refused at once.  The terminal shows none of the
# boot's avoidable error lines.  The first handset ends by Ctrl-C, with the
# daemons' last log lines as a run that ends by itself has them; the second
# by its power key; a third, in a live directory named for it, by `kill PID`
# while it boots: its boot starts no further line, and no process of it is
# left.  A hang-up, `timeout` and SIGKILL end further runs, in order, and so
# do Ctrl-C and SIGKILL while a child of ./run-handset starts; live
# directories that others could change are refused, and so are a lock of
# another user's and one that cannot be opened, each saying why; another
# user's hold on a lock they could open keeps no run out; neither the
# caller's umask nor a TMPDIR naming no folder changes a run.
#   two_handsets_test.sh STAGE
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
stage=${1:?usage: two_handsets_test.sh STAGE}
export HANDSET_RUN_STAGE=$stage
unset HANDSET_LIVE_DIR HANDSET_VIEWER_PORT
tools=$stage/usr/libexec/handset-sim
out=/tmp/two-handsets
mkdir -p "$out"

fail() {
    echo "two-handsets: $*" >&2
    for f in "$out"/*.log; do
        echo "== $f, last lines:"
        tail -n 25 "$f"
    done >&2
    exit 1
}
# wait_for FILE PATTERN WHAT: up to two minutes for a line matching PATTERN.
wait_for() {
    for _ in $(seq 1200); do
        grep -q -- "$2" "$1" && return 0
        sleep 0.1
    done
    fail "waited two minutes for $3 (\"$2\" in $1)"
}
# within SECONDS CMD...: polls CMD every 10 ms until it succeeds; false if it never did.
within() {
    local i
    for ((i = 0; i < $1 * 100; ++i)); do
        "${@:2}" && return 0
        sleep 0.01
    done
    return 1
}
ended() { ! kill -0 "$1" 2>/dev/null; }
lock_free() { flock -n "$live/lock" true; }

# as_terminal LOG CMD...: runs CMD in the background as a terminal runs it: a
# process group of its own (the group Ctrl-C and a hang-up go to), SIGINT
# not ignored (as this script's background jobs have it).
as_terminal() {
    python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setpgid(0, 0)
os.execv(sys.argv[1], sys.argv[1:])' "${@:2}" >"$1" 2>&1 &
}

# A live directory that another user could change, or reaches through a
# link of its own, or lies in their folder behind a link of root's, is
# refused before anything is made or opened in it: root's file behind a
# planted `lock` link keeps its text, and the folder behind a link stays
# empty.
install -m 0600 /dev/null "$out/root-only" && echo "root's own" >"$out/root-only"
planted=/tmp/live-planted
for row in "others 0777" "mine 0777" "mine-under-others 0755" "others-link 0755" "under-others-link 0755" \
    "root-link 0777"; do
    read -r whose mode <<<"$row"
    rm -rf "$planted" "$out/victim" && mkdir -p "$planted" "$out/victim"
    dir=$planted
    case $whose in
        others) chown 65534:65534 "$dir" ;;
        mine-under-others) chown 65534:65534 "$dir" && dir=$planted/live && mkdir "$dir" ;;
        others-link) rmdir "$dir" && ln -s "$out/victim" "$dir" && chown -h 65534:65534 "$dir" ;;
        under-others-link)
            chown 65534:65534 "$dir" && ln -s "$out/victim" "$dir/l" && chown -h 65534:65534 "$dir/l" &&
                dir=$planted/l/live ;;
        root-link)
            chown 65534:65534 "$out/victim" && chmod "$mode" "$out/victim" && rmdir "$dir" &&
                ln -s "$out/victim" "$dir" && dir=$planted/live ;;
    esac
    [[ $whose == *link ]] || { chmod "$mode" "$dir" && ln -s "$out/root-only" "$dir/lock"; }
    if HANDSET_LIVE_DIR=$dir timeout 60 "$top/run-handset" --for 2 >"$out/refused.log" 2>&1; then
        fail "a live directory ($whose, $mode) was not refused"
    fi
    grep -Eq "^run-handset: refused as the live directory: ($planted|$out/victim)" "$out/refused.log" ||
        fail "the refusal of a live directory ($whose, $mode) did not say why: $(cat "$out/refused.log")"
    [[ $(cat "$out/root-only") == "root's own" ]] || fail "a live directory ($whose, $mode) cut root's file"
    [[ -z $(ls -A "$out/victim") ]] || fail "a live directory ($whose) made files in the folder behind the link"
done
# The link planted as the folder is about to be made, as another user
# racing the run would plant it.
rm -rf "$planted" "$out/victim" && mkdir "$out/victim"
(
    . "$top/sim/live-folder.bash"
    mkdir() {
        [[ $* != *" $planted" ]] ||
            setpriv --reuid 65534 --regid 65534 --clear-groups ln -s "$out/victim" "$planted"
        command mkdir "$@"
    }
    ! live_folder "$planted/live" race
) 2>"$out/refused.log" || fail "a live directory whose link came as it was made was not refused"
grep -q "^race: refused as the live directory: $planted, on the way" "$out/refused.log" ||
    fail "the refusal of a raced live directory did not say why: $(cat "$out/refused.log")"
[[ -z $(ls -A "$out/victim") ]] || fail "a raced live directory made files in root's folder"
rm -rf "$planted" "$out/victim"

# A lock of another user's is refused as their folder would be, and a folder
# where the lock cannot be opened (read-only) says so, not that a handset
# runs there.
dir=/tmp/live-lock
for row in others-lock read-only; do
    rm -rf "$dir" && mkdir -m 0755 "$dir" || fail "cannot make $dir"
    case $row in
        others-lock)
            install -m 0600 -o 65534 -g 65534 /dev/null "$dir/lock" || fail "cannot plant another user's lock"
            want="refused as the live directory: $dir/lock is another user's (uid 65534)" ;;
        read-only)
            mount -t tmpfs -o ro,mode=0755 live-lock "$dir" || fail "cannot mount a read-only $dir"
            want="cannot open the lock $dir/lock: Read-only file system" ;;
    esac
    if HANDSET_LIVE_DIR=$dir timeout 60 "$top/run-handset" --for 2 >"$out/refused.log" 2>&1; then
        fail "a live directory with $row was not refused"
    fi
    grep -qxF "run-handset: $want" "$out/refused.log" ||
        fail "the refusal of a live directory with $row did not say why: $(cat "$out/refused.log")"
    [[ $row != read-only ]] || umount "$dir" || fail "cannot unmount $dir"
done
rm -rf "$dir"

# The first as a terminal runs it, under umask 0: its live directory is
# still root's alone.
umask 0
as_terminal "$out/first.log" "$top/run-handset"
first=$!
umask 022
wait_for "$out/first.log" 'sigproc: event 85' "the first handset's idle screen"
echo "two-handsets: the first is up after $SECONDS s"
[[ $(stat -c '%u %a' /run/handset-live) == "0 755" ]] ||
    fail "under umask 0 the live directory is $(stat -c 'uid %u mode %a' /run/handset-live)"
[[ $(stat -c '%u %a' /run/handset-live/lock) == "0 600" ]] ||
    fail "under umask 0 the lock is $(stat -c 'uid %u mode %a' /run/handset-live/lock)"
# The second with TMPDIR naming no folder, and with another user holding the
# next live directory's lock, which they could open (0644, as runs made it
# once): the second takes that directory all the same.
mkdir -m 0755 /run/handset-live-2 && install -m 0644 /dev/null /run/handset-live-2/lock ||
    fail "cannot make /run/handset-live-2 with a lock of mode 0644"
setpriv --reuid 65534 --regid 65534 --clear-groups \
    flock -n -F /run/handset-live-2/lock sh -c 'echo held; exec sleep 600' >"$out/holder.log" 2>&1 &
holder=$!
within 30 grep -qx held "$out/holder.log" || fail "uid 65534 did not take the lock: $(cat "$out/holder.log")"
TMPDIR=/nonexistent "$top/run-handset" >"$out/second.log" 2>&1 &
second=$!
wait_for "$out/second.log" 'sigproc: event 85' "the second handset's idle screen"
echo "two-handsets: the second is up after $SECONDS s"

url1=$(grep -o 'live view: http://[0-9.:]*/' "$out/first.log" | head -1)
url2=$(grep -o 'live view: http://[0-9.:]*/' "$out/second.log" | head -1)
[[ $url1 == "live view: http://127.0.0.1:8176/" ]] || fail "first live view: '$url1'"
[[ -n $url2 && $url2 != "$url1" ]] || fail "second live view: '$url2' (first: '$url1')"
grep -q 'live directory is /run/handset-live-2;' "$out/second.log" ||
    fail "the second run did not say where its live directory is"
[[ $(stat -c '%u %a' /run/handset-live-2/lock) == "0 600" ]] ||
    fail "the second's lock is $(stat -c 'uid %u mode %a' /run/handset-live-2/lock)"
kill "$holder" && wait "$holder"

# The first still answers: its keypad has its reader, a digit reaches its
# gui (and not the second's), its viewer serves the page.  (Each digit twice:
# a display dimmed while the second booted takes the first key to wake.)
HANDSET_LIVE_DIR=/run/handset-live "$tools/hs-key" 1 1 || fail "hs-key found no reader on the first"
wait_for "$out/first.log" 'sigproc: event 23 value 49' "the first handset's digit 1"
grep -q 'sigproc: event 23 value 49' "$out/second.log" && fail "the digit reached the second"
curl -sf -o /dev/null "${url1#live view: }" || fail "the first live view does not answer"
HANDSET_LIVE_DIR=/run/handset-live "$tools/hs-shot" "$out/first.png" || fail "no shot of the first"
HANDSET_LIVE_DIR=/run/handset-live-2 "$tools/hs-key" 2 2 || fail "hs-key found no reader on the second"
wait_for "$out/second.log" 'sigproc: event 23 value 50' "the second handset's digit 2"

# A run asking for a busy directory is refused at once, naming it.
if HANDSET_LIVE_DIR=/run/handset-live timeout 60 "$top/run-handset" >"$out/third.log" 2>&1; then
    fail "a third run in /run/handset-live was not refused"
fi
grep -q 'a handset already runs in /run/handset-live (the live directory)' "$out/third.log" ||
    fail "the refusal did not say why"
grep -q 'boot:' "$out/third.log" && fail "the refused run booted"

# No line at boot that a person cannot act on, and none of gui's log lines
# twice (its copies on standard error begin "GUI: ", the log's "N GUI: ").
for line in 'Fail to open' 'reading battery offset failed' 'Unknown regulatory domain' '^GUI: '; do
    grep -q -- "$line" "$out/first.log" && fail "the terminal shows \"$line\""
done

# `kill PID` to a ./run-handset that is booting.  Its boot is held
# (SIGSTOP) from its first started line until the stop has reached it, so
# that the lines it had started are known: at most the one under way when it
# was held may follow.  Every process of the run holds the live directory's
# lock: once the lock is free, none is left.
live=/run/handset-live-stopped
HANDSET_LIVE_DIR=$live "$top/run-handset" >"$out/stopped.log" 2>&1 &
stopped=$!
within 120 grep -q '^boot: started' "$out/stopped.log"
boot="" init="" kids=()
read -r init <"$live/pid"
read -r -a kids <"/proc/$init/task/$init/children"
for pid in "${kids[@]}"; do
    grep -q sim/boot "/proc/$pid/cmdline" 2>/dev/null && boot=$pid
done
[[ -n $boot ]] || fail "the stopped handset's sim/boot did not start"
kill -STOP "$boot"
state() { local rest; read -r rest <"/proc/$boot/stat" && rest=${rest##*) } && echo "${rest%% *}"; }
held() { [[ $(state) == T ]]; }
within 12 held || fail "sim/boot (pid $boot) was not held"
started=$(grep -c '^boot: started' "$out/stopped.log")
((started < $(grep -c '^[a-z]' "$top/sim/boot.list"))) ||
    echo "two-handsets: its boot had started every line when held: no stop during the boot"
kill -TERM "$stopped"
# The stop reaches sim/boot as siminit's SIGTERM, pending while it is held.
pending() {
    local key value
    while read -r key value; do
        [[ $key == SigPnd: || $key == ShdPnd: ]] && ((16#$value >> 14 & 1)) && return 0
    done <"/proc/$boot/status"
    return 1
}
within 120 pending || fail "kill PID to ./run-handset did not reach its sim/boot"
kill -CONT "$boot"
within 120 ended "$stopped" || fail "./run-handset (pid $stopped) did not end after kill PID"
wait "$stopped"
within 120 lock_free || fail "after kill PID a process of the handset is left (it holds $live/lock)"
after=$(grep -c '^boot: started' "$out/stopped.log")
((after <= started + 1)) ||
    fail "sim/boot started $((after - started)) lines of the boot list after the stop (it had started $started)"
grep -q '^boot: stopping' "$out/stopped.log" || fail "the stopped handset's boot did not stop in order"
echo "two-handsets: kill PID stopped the third after $started started lines"

# Ctrl-C ends the first: the terminal's SIGINT goes to its process group.
kill -INT -- -"$first"
# The power key ends the second, and with it its ./run-handset.  A fast
# handset powers off while the key is still held, so the keypad may be gone
# before hs-key writes the release: what counts is that the run ends.
dir=/run/handset-live-2
[[ -p $dir/event1 ]] || fail "no keypad in $dir before the power key"
HANDSET_LIVE_DIR=$dir "$tools/hs-key" 'ONHOOK:4000' ||
    echo "two-handsets: the keypad in $dir went while the power key was held"
for pid in $first $second; do
    within 120 ended "$pid" || fail "./run-handset (pid $pid) did not end after Ctrl-C or the power key"
    wait "$pid"
done
# The log collector outlived the daemons it heard stop.
for line in 'ipmand: SIGTERM received' 'devsim: stopped'; do
    grep -q -- "$line" "$out/first.log" || fail "after Ctrl-C the log lost \"$line\""
done

# A hang-up (to the run's group) and `timeout` (TERM to ./run-handset, then to
# its group; SIGALRM has it act at once) stop the handset in order too: the
# daemons' last lines and the summary reach the terminal.
for how in hangup timeout; do
    log=$out/$how.log
    if [[ $how == hangup ]]; then
        as_terminal "$log" "$top/run-handset"
    else
        as_terminal "$log" "$(command -v timeout)" -s TERM 600 "$top/run-handset"
    fi
    pid=$!
    wait_for "$log" '^boot: [0-9]* processes running' "the whole boot of the handset that a $how stops"
    if [[ $how == hangup ]]; then kill -HUP -- -"$pid"; else kill -ALRM "$pid"; fi
    within 120 ended "$pid" || fail "./run-handset (pid $pid) did not end after a $how"
    wait "$pid"
    for line in 'ipmand: SIGTERM received' 'devsim: stopped' '^== summary'; do
        grep -q -- "$line" "$log" || fail "after a $how the terminal lost \"$line\""
    done
done

# Killed outright while it boots, ./run-handset leaves nothing: the sandbox
# stops the handset and removes its folder.
live=/run/handset-live-killed
HANDSET_LIVE_DIR=$live "$top/run-handset" >"$out/killed.log" 2>&1 &
killed=$!
within 120 grep -q '^boot: started' "$out/killed.log" || fail "the handset to be killed did not boot"
kill -KILL "$killed"
wait "$killed"
within 120 lock_free || fail "after SIGKILL to ./run-handset a process of the handset is left (it holds $live/lock)"
left=$(compgen -G '/tmp/handset-*')
[[ -z $left ]] || fail "after SIGKILL to ./run-handset, left in /tmp: $left"

# Ctrl-C, or SIGKILL to its parent, while a child of the run starts and has
# yet to set its own handling: each setpriv is held 0.5 s (as a busy machine
# may hold it), and the signal comes as the child named starts.  Ctrl-C while
# the sandbox starts; SIGKILL to ./run-handset while the sandbox or the
# viewer starts; SIGKILL to the sandbox while its run starts.  Each run ends
# within 30 s, and no process of it is left.
slow=/tmp/slow-setpriv
mkdir -p "$slow" && printf '%s\n' '#!/bin/sh' "echo \"\$PPID \$*\" >>$slow/started" 'sleep 0.5' \
    "exec $(command -v setpriv) \"\$@\"" >"$slow/setpriv" && chmod 0755 "$slow/setpriv" ||
    fail "cannot make $slow/setpriv"
live=/run/handset-live-early
for row in "INT sim/sandbox" "KILL sim/sandbox" "KILL /viewer" "KILL unshare"; do
    read -r sig child <<<"$row"
    : >"$slow/started"
    as_terminal "$out/early.log" "$(command -v env)" PATH="$slow:$PATH" HANDSET_LIVE_DIR=$live "$top/run-handset"
    pid=$!
    within 60 grep -qF -- "$child" "$slow/started" || fail "$row: the child did not start"
    read -r parent _ < <(grep -F -m1 -- "$child" "$slow/started")
    if [[ $sig == INT ]]; then kill -INT -- -"$pid"; else kill -KILL "$parent"; fi
    within 30 ended "$pid" || fail "$row: ./run-handset (pid $pid) did not end within 30 s"
    wait "$pid"
    within 30 lock_free || fail "$row: a process of the run is left after 30 s (it holds $live/lock)"
done
echo "two-handsets: passed"
