# shellcheck shell=sh
# Stand-in for the router's zone API: the interface each uplink device
# belongs to, and back. Names it doesn't know get no answer.

# Lookups on other threads hold sockets meanwhile; being close-on-exec, none
# of them may reach this shell. Said on standard error, for the tests to see.
for fd in /proc/"$$"/fd/*; do
    case $(readlink "$fd") in
    socket:*) echo "zone_api.sh: inherited a socket on descriptor ${fd##*/}" >&2 ;;
    esac
done

zone_get_iface_bydev() {
    case "$1" in
    wan1dev) echo wan1 ;;
    wan2dev) echo wan2 ;;
    esac
}

zone_get_effect_devices() {
    case "$1" in
    wan1) echo wan1dev ;;
    wan2) echo wan2dev ;;
    esac
}
