#!/usr/bin/env bash
# The live view end to end, inside one sandbox (sim/sandbox --lan): the handset
# booted as ./run-handset boots it, the viewer on the sandbox's loopback, and
# its page in Debian's chromium, driven by playwright-core (e2e/page.js).
#   e2e.sh NODE_MODULES OUTDIR      (OUTDIR gets page.png, boot.log, viewer.log)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
modules=${1:?usage: e2e.sh NODE_MODULES OUTDIR}
out=${2:?usage: e2e.sh NODE_MODULES OUTDIR}
fail() {
    echo "e2e: $*" >&2
    exit 1
}
[[ -f $modules/playwright-core/package.json ]] ||
    fail "playwright-core is not in $modules (sim/viewer/tests/install-playwright installs it)"
[[ -x /usr/bin/chromium ]] || fail "no /usr/bin/chromium (scripts/install-deps installs it)"
mkdir -p "$out"
rm -f "$out/page.png" "$out/hs-shot.png"
# Emptied here, not only by the background jobs' redirections: the waits
# below must not read a previous run's lines before those jobs start.
: >"$out/boot.log"
: >"$out/viewer.log"

boot_pid=
viewer_pid=
stop() {
    [[ -n $viewer_pid ]] && kill -TERM "$viewer_pid" 2>/dev/null && wait "$viewer_pid"
    [[ -n $boot_pid ]] && kill -TERM "$boot_pid" 2>/dev/null && wait "$boot_pid"
}
trap stop EXIT

# gui logs at debug level here (module 8, moduleLevels.9), so its keypad
# reader tells what it read; the saved settings replace the defaults' section.
sed -n '/^\[syslog\]/,/^\[/p' /etc/cfgstore/defaults.conf | sed '$ { /^\[/d }' |
    sed 's/^moduleLevels\.9 = .*/moduleLevels.9 = 7/' >/etc/cfgstore/saved.conf
grep -q '^moduleLevels.9 = 7$' /etc/cfgstore/saved.conf || fail "cannot raise gui's log level"
# The page's picture darkens while the display is dimmed: the longest display
# time-out (120 s, counted from the last key) keeps it lit while the page is
# compared with hs-shot on a slow machine.
sed -n '/^\[globalMode\]/,/^\[/p' /etc/cfgstore/defaults.conf | sed '$ { /^\[/d }' |
    sed 's/^screenSaverTimeout = .*/screenSaverTimeout = 120/' >>/etc/cfgstore/saved.conf
grep -q '^screenSaverTimeout = 120$' /etc/cfgstore/saved.conf || fail "cannot lengthen the display time-out"

"$top/sim/boot" >"$out/boot.log" 2>&1 &
boot_pid=$!
for _ in $(seq 600); do
    grep -q 'processes running' "$out/boot.log" && break
    sleep 0.05
done
grep -q 'processes running' "$out/boot.log" || fail "the handset did not boot (see $out/boot.log)"
[[ -e /var/tmp/XMLMSG ]] || fail "gui did not start (see $out/boot.log)"

/usr/libexec/handset-sim/viewer --port 0 >"$out/viewer.log" 2>&1 &
viewer_pid=$!
url=
for _ in $(seq 200); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$out/viewer.log")
    [[ -n $url ]] && break
    sleep 0.05
done
[[ -n $url ]] || fail "the viewer printed no address: $(cat "$out/viewer.log")"
port=${url##*:}
port=${port%/}

# The viewer listens on loopback only, as does everything else here.
listeners=$(ss -Htln)
grep -q "127\.0\.0\.1:$port " <<<"$listeners" || fail "the viewer is not listening: $listeners"
beyond=$(awk '$4 !~ /^(127\.[0-9.]+|\[::1\]):[0-9]+$/' <<<"$listeners")
[[ -z $beyond ]] || fail "listening beyond loopback: $beyond"

NODE_PATH=$modules node "$here/e2e/page.js" "$url" "$out" || exit 1
echo "e2e: passed; the page as shown: $out/page.png"
exit 0
