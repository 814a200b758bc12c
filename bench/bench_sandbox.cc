#include "bench_sandbox.h"

#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dnsq::bench {
namespace {

constexpr const char *kNameServerFile = "/tmp/resolv.conf.auto";
constexpr const char *kZoneScript = "/lib/zone/zone_api.sh";

// Every device belongs to the interface "lan", whose server is the responder.
constexpr const char *kNameServerBody = "#Interface lan\nnameserver 127.0.0.1\n";
constexpr const char *kZoneScriptBody =
    "# Stand-in for the router's zone script: every device is on \"lan\".\n"
    "zone_get_iface_bydev() { echo lan; }\n"
    "zone_get_effect_devices() { echo lo; }\n";

std::string failure(const char *what) {
    return std::string(what) + ": " + strerror(errno);
}

bool write_text(const char *path, const char *text, mode_t mode) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const std::size_t len = strlen(text);
    const bool ok = write(fd, text, len) == static_cast<ssize_t>(len);
    return close(fd) == 0 && ok;
}

std::string map_to_root(uid_t uid, gid_t gid) {
    write_text("/proc/self/setgroups", "deny", 0);
    const std::string uid_map = "0 " + std::to_string(uid) + " 1\n";
    const std::string gid_map = "0 " + std::to_string(gid) + " 1\n";
    if (!write_text("/proc/self/uid_map", uid_map.c_str(), 0) ||
        !write_text("/proc/self/gid_map", gid_map.c_str(), 0))
        return failure("uid/gid map");
    return "";
}

std::string bring_loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("socket");
    ifreq req{};
    memcpy(req.ifr_name, "lo", 3);
    std::string err;
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        err = failure("SIOCGIFFLAGS lo");
    } else {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) err = failure("SIOCSIFFLAGS lo");
    }
    close(fd);
    return err;
}

// /lib is usually a link to /usr/lib: an overlay on its target, with the
// upper layer on the private /tmp, makes it writable in here only.
std::string overlay_lib() {
    char target[PATH_MAX];
    if (realpath("/lib", target) == nullptr) return failure("realpath /lib");
    if (mkdir("/tmp/.bench-lib", 0700) != 0 || mkdir("/tmp/.bench-lib/upper", 0755) != 0 ||
        mkdir("/tmp/.bench-lib/work", 0700) != 0)
        return failure("overlay directories");
    const std::string opts = std::string("lowerdir=") + target +
                             ",upperdir=/tmp/.bench-lib/upper,workdir=/tmp/.bench-lib/work";
    if (mount("overlay", target, "overlay", 0, opts.c_str()) != 0)
        return failure("overlay on /lib");
    return "";
}

}  // namespace

std::string enter_bench_sandbox() {
    int flags = CLONE_NEWNET | CLONE_NEWNS;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (geteuid() != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) return failure("unshare");
    if ((flags & CLONE_NEWUSER) != 0) {
        if (std::string err = map_to_root(uid, gid); !err.empty()) return err;
    }
    // Nothing mounted in here may propagate to the machine's mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("make / private");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return failure("tmpfs on /tmp");
    if (std::string err = overlay_lib(); !err.empty()) return err;
    return bring_loopback_up();
}

std::string install_lookup_config() {
    if (!write_text(kNameServerFile, kNameServerBody, 0644))
        return failure("writing the name-server file");
    if (mkdir("/lib/zone", 0755) != 0 && errno != EEXIST) return failure("mkdir /lib/zone");
    if (!write_text(kZoneScript, kZoneScriptBody, 0755)) return failure("writing the zone script");
    return "";
}

}  // namespace dnsq::bench
