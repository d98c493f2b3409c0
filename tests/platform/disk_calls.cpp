// disk_calls: the wrapped libc calls (see disk_calls.h).
#include "disk_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// stat calls; the other status queries; opens; listings; names read.
std::atomic<long> g_listings{0}, g_stats{0}, g_status_other{0}, g_opens{0}, g_names{0};
// g_watch_lock guards g_watched and g_watched_stats together, because a string prefix and its
// count cannot be one atomic. __wrap_stat matches and counts under it, so a reset by
// disk_stats_watch cannot interleave with a count.
std::mutex g_watch_lock;
std::string g_watched;
long g_watched_stats = 0;
// Watches still allowed. Each successful inotify_add_watch takes one off through compare-exchange.
std::atomic<long> g_watches_allowed{-1};  // -1: no limit
std::atomic<bool> g_instances{true};

}  // namespace

extern "C" {
// With the linker's --wrap option, a call to X reaches __wrap_X, and __real_X names libc's X.
DIR* __real_opendir(const char* path);
DIR* __real_fdopendir(int fd);
struct dirent* __real_readdir(DIR* dir);
int __real_access(const char* path, int mode);
int __real_stat(const char* path, struct stat* st);
int __real_lstat(const char* path, struct stat* st);
int __real_fstatat(int dir, const char* path, struct stat* st, int flags);
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
FILE* __real_fopen(const char* path, const char* mode);
int __real_inotify_init1(int flags);
int __real_inotify_add_watch(int fd, const char* path, uint32_t mask);

// Each wrapper counts, then forwards unchanged, so the return value and errno are libc's own.
DIR* __wrap_opendir(const char* path) {
    g_listings++;
    return __real_opendir(path);
}

DIR* __wrap_fdopendir(int fd) {
    g_listings++;
    return __real_fdopendir(fd);
}

struct dirent* __wrap_readdir(DIR* dir) {
    g_names++;
    return __real_readdir(dir);
}

int __wrap_stat(const char* path, struct stat* st) {
    g_stats++;
    {
        std::lock_guard<std::mutex> hold(g_watch_lock);
        // A plain prefix compare: "/tmp/a" counts "/tmp/a/x" and also "/tmp/ab". A null path is
        // skipped, and so is every path while the prefix is empty.
        if (path && !g_watched.empty() && strncmp(path, g_watched.c_str(), g_watched.size()) == 0) g_watched_stats++;
    }
    return __real_stat(path, st);
}

int __wrap_lstat(const char* path, struct stat* st) {
    g_status_other++;
    return __real_lstat(path, st);
}

int __wrap_fstatat(int dir, const char* path, struct stat* st, int flags) {
    g_status_other++;
    return __real_fstatat(dir, path, st, flags);
}

int __wrap_access(const char* path, int mode) {
    g_status_other++;
    return __real_access(path, mode);
}

// The mode is there only when the flags make a file.
static mode_t open_mode(int flags, va_list ap) {
    // The variadic mode comes through as an int by argument promotion, so it is read as int.
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
}

int __wrap_open(const char* path, int flags, ...) {
    g_opens++;
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
    g_opens++;
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return __real_openat(dir, path, flags, mode);
}

FILE* __wrap_fopen(const char* path, const char* mode) {
    g_opens++;
    return __real_fopen(path, mode);
}

int __wrap_inotify_init1(int flags) {
    if (!g_instances) {
        // EMFILE is the error the system gives at its instance limit.
        errno = EMFILE;
        return -1;
    }
    return __real_inotify_init1(flags);
}

int __wrap_inotify_add_watch(int fd, const char* path, uint32_t mask) {
    // A negative count skips the loop (no limit). At 0 the call fails with ENOSPC. Otherwise the
    // compare-exchange takes one off; if another thread changed the count first, left is reloaded
    // and the loop retries. With 2 allowed, two calls pass (2 to 1, 1 to 0) and the third fails.
    for (long left = g_watches_allowed; left >= 0;) {
        if (left == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (g_watches_allowed.compare_exchange_weak(left, left - 1)) break;
    }
    return __real_inotify_add_watch(fd, path, mask);
}
}

long disk_listings() { return g_listings.load(); }
long disk_stats() { return g_stats.load(); }
// Names read (g_names) are left out of this sum.
long disk_calls_all() { return g_listings.load() + g_stats.load() + g_status_other.load() + g_opens.load(); }

disk_call_counts disk_calls_now() {
    // The fields follow the struct's order, with the status queries as stat plus the others. Each
    // load is separate, so under concurrent calls the four values are not one snapshot.
    return {g_opens.load(), g_stats.load() + g_status_other.load(), g_listings.load(), g_names.load()};
}

// Each call restarts the count, even with the same prefix.
void disk_stats_watch(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(g_watch_lock);
    g_watched = prefix;
    g_watched_stats = 0;
}

long disk_stats_watched() {
    std::lock_guard<std::mutex> hold(g_watch_lock);
    return g_watched_stats;
}

void disk_inotify_refuse(long allowed, bool instances) {
    // A negative allowed is clamped to 0, so it refuses at once instead of meaning -1, no limit.
    g_watches_allowed = allowed < 0 ? 0 : allowed;
    g_instances = instances;
}

void disk_inotify_allow() {
    g_watches_allowed = -1;
    g_instances = true;
}
