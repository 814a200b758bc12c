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

// A file a test or the benchmark relies on that can't be written leaves
// nothing worth running: say which and why, and stop.
[[noreturn]] void fail_on(const std::string &path, const char *what, int err) {
    std::fprintf(stderr, "sandbox: %s %s: %s\n", what, path.c_str(), strerror(err));
    std::abort();
}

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

// The overlay's root takes the mode of its upper layer: `mode` is the one
// the target has on the machine (/tmp's 01777, which mkdir's umask would cut).
std::string mount_overlay(const std::string &lower, const std::string &target,
                          const char *scratch_name, mode_t mode) {
    const std::string upper = std::string("/tmp/") + scratch_name + "-upper";
    const std::string work = std::string("/tmp/") + scratch_name + "-work";
    if (mkdir(upper.c_str(), 0755) != 0 || chmod(upper.c_str(), mode) != 0 ||
        mkdir(work.c_str(), 0755) != 0)
        return errno_text("mkdir overlay layers");
    const std::string opts = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", target.c_str(), "overlay", 0, opts.c_str()) != 0)
        return errno_text(("overlay on " + target).c_str());
    return "";
}

// A run started in a tree under /tmp (a clone, a build) may leave results
// there: that tree is bound back over its overlay path, so writes to it are
// the machine's own again.
std::string keep_working_directory_real(const std::string &real_tmp_path) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return errno_text("getcwd");
    const std::string dir = cwd;
    if (dir.rfind("/tmp/", 0) != 0) return "";
    const std::string real = real_tmp_path + dir.substr(4);
    if (mount(real.c_str(), cwd, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return errno_text("bind the working directory");
    return chdir(cwd) == 0 ? "" : errno_text("chdir");
}

// /tmp and /lib (usually a link to /usr/lib) become overlays whose upper
// layers live on a scratch tmpfs of this namespace: every write stays here,
// while what lies there already (a build tree under /tmp) stays visible.
// The machine's own name-server file is hidden at once, so it is never read.
std::string overlay_tmp_and_lib() {
    char lib[PATH_MAX];
    if (realpath("/lib", lib) == nullptr) return errno_text("realpath /lib");
    // The real /tmp, reachable below the scratch tmpfs through this descriptor.
    const int real_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (real_tmp < 0) return errno_text("open /tmp");
    std::string err;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0700") != 0) err = errno_text("tmpfs on /tmp");
    if (err.empty()) err = mount_overlay(lib, lib, "lib", 0755);
    const std::string real_tmp_path = "/proc/self/fd/" + std::to_string(real_tmp);
    if (err.empty()) err = mount_overlay(real_tmp_path, "/tmp", "tmp", 01777);
    if (err.empty()) err = keep_working_directory_real(real_tmp_path);
    close(real_tmp);
    if (err.empty() && unlink("/tmp/resolv.conf.auto") != 0 && errno != ENOENT)
        err = errno_text("hide /tmp/resolv.conf.auto");
    return err;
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
    if (std::string err = overlay_tmp_and_lib(); !err.empty()) return g_failure = err;
    if (std::string err = bring_loopback_up(); !err.empty()) return g_failure = err;
    return g_failure = "";
}

const std::string &sandbox_failure() {
    return g_failure;
}

void write_file(const std::string &path, const std::string &body, bool executable) {
    const std::filesystem::path p(path);
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) fail_on(p.parent_path(), "create directories", ec.value());
    std::FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) fail_on(path, "open", errno);
    if (std::fwrite(body.data(), 1, body.size(), f) != body.size()) fail_on(path, "write", errno);
    if (std::fclose(f) != 0) fail_on(path, "close", errno);
    if (chmod(path.c_str(), executable ? 0755 : 0644) != 0) fail_on(path, "chmod", errno);
}

void install_zone_script(const std::string &body) {
    write_file("/lib/zone/zone_api.sh", body, true);
}

void install_nameserver_file(const std::string &body) {
    write_file("/tmp/resolv.conf.auto", body);
}

void remove_nameserver_file() {
    if (std::remove("/tmp/resolv.conf.auto") != 0 && errno != ENOENT)
        fail_on("/tmp/resolv.conf.auto", "remove", errno);
}

}  // namespace dnsq::test
