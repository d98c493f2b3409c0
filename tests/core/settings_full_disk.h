// A full disk for the settings save's tests, on Linux and on Windows: the
// save's disk calls (g_settings_disk) replaced by stand-ins that run out of
// room, and the cases a hard-linked settings file must come through whole.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace full_disk_test {

// A disk with room for the first `room` bytes of the file: writes past them
// stop there and fail as on a full disk; `can_reserve` says whether the file
// system can reserve room ahead.
struct full_disk {
    int64_t room = 0;
    bool can_reserve = true;
};
inline full_disk g_disk;
inline settings_disk_calls g_system_disk;

inline int reserve_on_full_disk(int, int64_t size) {
    if (!g_disk.can_reserve) return EOPNOTSUPP;
    return size > g_disk.room ? ENOSPC : 0;
}

inline int64_t write_on_full_disk(int fd, const void* data, size_t size, int64_t at) {
    if (at >= g_disk.room) {
        errno = ENOSPC;
        return -1;
    }
    return g_system_disk.write_at(fd, data, size_t(std::min<int64_t>(int64_t(size), g_disk.room - at)), at);
}

// The system's calls back when the test ends, whatever its end.
struct disk_stand_in {
    disk_stand_in() {
        g_system_disk = g_settings_disk;
        g_settings_disk = {reserve_on_full_disk, write_on_full_disk};
    }
    ~disk_stand_in() { g_settings_disk = g_system_disk; }
};

// A file with other names is rewritten in place: without the room for the
// whole new text it is left as it was (room reserved first, or where that
// cannot be done, the old text put back), and the save reports failure.
// Each case saves `fov` with `value` over old_text() on a disk of `room`.
struct full_disk_case {
    const char* what;
    int64_t room;
    bool can_reserve;
    const char* value;
    bool saved;
};

// The file's text before the save: "fov 70" and forty lines of the user's.
inline std::string old_text() {
    std::string old = "fov 70\n";
    for (int i = 0; i < 40; i++) old += "# my line " + std::to_string(i) + "\n";
    return old;
}

// The file's text after a save of `value` that went through.
inline std::string saved_text(const char* value) { return "fov " + std::string(value) + "\n" + old_text().substr(7); }

inline std::vector<full_disk_case> full_disk_cases() {
    const int64_t old_size = int64_t(old_text().size());
    const int64_t longer_size = int64_t(saved_text("90.000000000000").size());
    return {
        {"no room for the longer text", old_size, true, "90.000000000000", false},
        {"no room, none can be reserved", old_size, false, "90.000000000000", false},
        {"room for the longer text", longer_size, true, "90.000000000000", true},
        {"the shorter text, none can be reserved", old_size, false, "9", true},
    };
}

}  // namespace full_disk_test
