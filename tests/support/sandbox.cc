#include "support/sandbox.h"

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
#include <filesystem>
#include <fstream>

namespace dnsq::test {
namespace {

std::string g_failure = "sandbox not entered";

std::string errno_text(const char *what) {
    return std::string(what) + ": " + strerror(errno);
}

bool write_proc(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string bring_loopback_up() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_text("socket");
    ifreq req{};
    strcpy(req.ifr_name, "lo");
    std::string err;
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        err = errno_text("SIOCGIFFLAGS lo");
    } else {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) err = errno_text("SIOCSIFFLAGS lo");
    }
    close(fd);
    return err;
}

// /lib is usually a link to /usr/lib: an overlay on its target, with the
// upper layer on the sandbox's tmpfs, makes it writable here only.
std::string overlay_lib() {
    char target[PATH_MAX];
    if (realpath("/lib", target) == nullptr) return errno_text("realpath /lib");
    std::error_code ec;
    std::filesystem::create_directories("/tmp/.sandbox-lib/upper", ec);
    std::filesystem::create_directories("/tmp/.sandbox-lib/work", ec);
    std::string opts = std::string("lowerdir=") + target +
                       ",upperdir=/tmp/.sandbox-lib/upper,workdir=/tmp/.sandbox-lib/work";
    if (mount("overlay", target, "overlay", 0, opts.c_str()) != 0)
        return errno_text("overlay on /lib");
    return "";
}

}  // namespace

std::string enter_sandbox() {
    int flags = CLONE_NEWNET | CLONE_NEWNS;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) return g_failure = errno_text("unshare");
    if (flags & CLONE_NEWUSER) {
        write_proc("/proc/self/setgroups", "deny");
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return g_failure = errno_text("uid_map");
    }
    // Nothing mounted here may reach the machine's own mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return g_failure = errno_text("make / private");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return g_failure = errno_text("tmpfs on /tmp");
    if (std::string err = overlay_lib(); !err.empty()) return g_failure = err;
    if (std::string err = bring_loopback_up(); !err.empty()) return g_failure = err;
    return g_failure = "";
}

const std::string &sandbox_failure() {
    return g_failure;
}

void write_file(const std::string &path, const std::string &body, bool executable) {
    std::filesystem::path p(path);
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) return;
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    chmod(path.c_str(), executable ? 0755 : 0644);
}

void install_zone_script(const std::string &body) {
    write_file("/lib/zone/zone_api.sh", body, true);
}

void install_nameserver_file(const std::string &body) {
    write_file("/tmp/resolv.conf.auto", body);
}

void remove_nameserver_file() {
    unlink("/tmp/resolv.conf.auto");
}

}  // namespace dnsq::test
