// disk_calls: the wrapped opendir and stat (see disk_calls.h).
#include "disk_calls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

std::atomic<long> g_listings{0}, g_stats{0};
std::mutex g_watch_lock;
std::string g_watched;
long g_watched_stats = 0;

}  // namespace

extern "C" {
DIR* __real_opendir(const char* path);
int __real_stat(const char* path, struct stat* st);

DIR* __wrap_opendir(const char* path) {
    g_listings++;
    return __real_opendir(path);
}

int __wrap_stat(const char* path, struct stat* st) {
    g_stats++;
    {
        std::lock_guard<std::mutex> hold(g_watch_lock);
        if (path && !g_watched.empty() && strncmp(path, g_watched.c_str(), g_watched.size()) == 0) g_watched_stats++;
    }
    return __real_stat(path, st);
}
}

long disk_listings() { return g_listings.load(); }
long disk_stats() { return g_stats.load(); }

void disk_stats_watch(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(g_watch_lock);
    g_watched = prefix;
    g_watched_stats = 0;
}

long disk_stats_watched() {
    std::lock_guard<std::mutex> hold(g_watch_lock);
    return g_watched_stats;
}
