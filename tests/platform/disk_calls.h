// disk_calls: counts the disk calls that the code linked into a Linux test
// or benchmark program makes, whatever makes them: the libc calls for
// folder listings (opendir, fdopendir) and the names read from them
// (readdir), status queries (stat, lstat, fstatat, access) and opens
// (open, openat, fopen) are wrapped at link time (the program is built
// with qz_count_disk_calls, cmake/disk_calls.cmake), and so are inotify's
// inotify_init1 and inotify_add_watch, which a test may have refuse as the
// system does at its limits. Calls made inside shared libraries (the
// standard library's filesystem calls) are not counted.
#pragma once

#include <string>

// Folders opened for listing since the program started.
long disk_listings();
// stat calls since the program started.
long disk_stats();
// Every disk call of the kinds above (listings, status queries of the
// four kinds, opens; not the names read) since the program started.
long disk_calls_all();
// Each kind apart, since the program started: for callers that count a
// stretch of work by the difference of two of these.
struct disk_call_counts {
    long opens, status_queries, listings, names;
};
disk_call_counts disk_calls_now();
// From now on, counts apart the stat calls of the paths that begin with
// `prefix` (as the code gave them); disk_stats_watched gives how many
// there were since.
void disk_stats_watch(const std::string& prefix);
long disk_stats_watched();
// From now on, inotify_add_watch fails with ENOSPC (the per-user limit)
// once `allowed` more watches were added, and inotify_init1 with EMFILE
// when `instances` is false; disk_inotify_allow() undoes both.
void disk_inotify_refuse(long allowed, bool instances = true);
void disk_inotify_allow();
