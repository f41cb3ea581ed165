#!/usr/bin/env bash
# The handset world that sim/boot starts, in a sandbox with the network side:
#  - its boot clock starts with the sandbox (Status' "Up Time" is the
#    handset's, not the host's);
#  - boot.list's dnsmasq answers the demo site's names and NXDOMAIN for any
#    other, also through the lease's search domain (so an unknown host fails
#    and gui shows "Host Not Found").
#   world_test.sh STAGE     (runs itself again inside sim/sandbox --lan)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
if [[ ${1:-} != --inner ]]; then
    read -r host_up _ </proc/uptime
    exec "$top/sim/sandbox" --stage "${1:?usage: world_test.sh STAGE}" --lan -- \
        "${BASH_SOURCE[0]}" --inner "${host_up%.*}"
fi
host_up=$2
fail() {
    echo "world: $*" >&2
    exit 1
}

# The host had been up host_up seconds when the sandbox started; the
# handset's clock counts from there.  (Right after the host's boot the two
# cannot be told apart.)  The sandbox moves the clock with a time namespace,
# which kernels before 5.6 do not have: there the clock is the host's.
read -r up _ </proc/uptime
if [[ ! -e /proc/self/ns/time ]]; then
    echo "world: no time namespaces in this kernel: up time not compared"
elif ((host_up >= 60)); then
    ((${up%.*} < host_up)) || fail "the handset's up time is the host's: $up s (host: $host_up s)"
else
    echo "world: the host is up only $host_up s: up time not compared"
fi

# dnsmasq as boot.list starts it, the handset side configured as its
# lease would configure it.
read -r -a dnsmasq < <(awk '$1 == "lan-dhcp" { $1 = ""; $2 = ""; print }' "$top/sim/boot.list")
((${#dnsmasq[@]})) || fail "no lan-dhcp line in sim/boot.list"
"${dnsmasq[@]}" >/tmp/dnsmasq.log 2>&1 &
ip addr add 192.0.2.50/24 dev tiwlan0
rm -f /etc/resolv.conf
printf 'search lan.test\nnameserver 192.0.2.1\n' >/etc/resolv.conf
for _ in $(seq 600); do
    getent hosts services.lan.test >/dev/null && break
    sleep 0.1
done
for name in services.lan.test tftp.lan.test; do
    answer=$(getent hosts "$name")
    [[ $answer == "192.0.2.1 "* ]] || fail "$name: '$answer' (dnsmasq: $(cat /tmp/dnsmasq.log))"
done
for name in nowhere.invalid nowhere.lan.test; do
    answer=$(getent hosts "$name") && fail "$name resolved: $answer"
done
echo "world: passed"
