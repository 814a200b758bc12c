# shellcheck shell=bash
# Installs the Debian packages that are not installed yet, for the scripts
# that say they install what they miss (test.sh, build-debs.sh, demo.sh,
# bench/run.sh). Source it, then:
#
#   install_missing PACKAGE...              fails without root, or when apt-get fails
#   install_missing --optional PACKAGE...   never fails: what can't be had stays out

_install_missing_updated=0

install_missing() {
    local optional=0 p
    [[ ${1:-} == --optional ]] && { optional=1; shift; }
    local missing=()
    for p in "$@"; do
        # Not piped into grep -q: leaving at the first match, it can end
        # the writer by SIGPIPE, a failure under pipefail.
        [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) == *'install ok installed'* ]] ||
            missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) -ne 0 ]]; then
        ((optional)) && return 0
        echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
        return 1
    fi
    echo "installing ${missing[*]}" >&2
    # One index update per script, however many lists it installs.
    if ((!_install_missing_updated)); then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq || { ((optional)) && return 0; return 1; }
        _install_missing_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null || { ((optional)) && return 0; return 1; }
}
