# shellcheck shell=sh
# Stand-in for the router's zone API: the interface each uplink device
# belongs to, and back. Names it doesn't know get no answer.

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
