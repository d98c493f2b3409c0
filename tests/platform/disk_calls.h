// disk_calls: counts the folder listings and status queries that the code
// linked into a Linux test program makes, whatever makes them: opendir and
// stat are wrapped at link time (the program is built with
// qz_count_disk_calls in tests/CMakeLists.txt). Calls made inside shared
// libraries (the standard library's filesystem calls) are not counted.
#pragma once

#include <string>

// Folders opened for listing since the program started.
long disk_listings();
// Status queries since the program started.
long disk_stats();
// From now on, counts apart the status queries of the paths that begin
// with `prefix` (as the code gave them); disk_stats_watched gives how many
// there were since.
void disk_stats_watch(const std::string& prefix);
long disk_stats_watched();
