// startup_platform: the half of the viewer core's start-up that differs
// between Windows and Linux: the host's paths taken in, the core's
// millisecond clock, the search for the install root and the maps tool's
// process. startup_win.cpp and startup_posix.cpp implement it; the rest of
// the core builds its paths with "\" on both (the Linux file layer turns
// them into "/") and makes its folders through the file layer (base.h).
// Paths are UTF-8 text on both systems.
//
// Bad input: a path that does not fit its buffer or cannot be converted
// finds no root, makes no folder and starts no tool; nothing here ends the
// host process. Host thread only.
#pragma once

#include <cstdio>
#include <cwchar>

#include "qzview_internal.h"

// A path the host handed over (the game folder) as the text the core
// keeps, into `out` (`cap` bytes with the NUL). Windows: UTF-8 as it
// stands, bytes that are not valid UTF-8 read in the ANSI code page (as the
// system's narrow calls read them), so that every path inside is UTF-8;
// false, with `out` empty, when it does not fit. Linux: the bytes as they
// stand, cut to fit.
bool core_host_path(const char* text, char* out, size_t cap);
// Makes a folder and every folder above it that is missing (a path of at
// most CORE_PATH_MAX bytes, "\" or "/" between its folders): true when the
// last one was made or is there already.
bool core_make_dirs(const char* path);

// The install root and its DLSS and log folders (wide texts: NGX takes wide
// paths). An empty DLSS folder means that DLSS is not offered.
struct install_dirs {
    char root[CORE_PATH_MAX];
    wchar_t dlss[CORE_PATH_MAX];
    wchar_t logs[CORE_PATH_MAX];
};
// The number of folders the search looks at: the library's own and 7 above.
constexpr int ROOT_SEARCH = 8;
// Finds the install root, searching up from `start` (empty: the folder of
// the library's own file). With no root found, the library's own folder is
// the root and the DLSS and log folders are empty.
void find_dirs(install_dirs* dirs, const char* start);

// The maps tool, relyst-cli under the root's "relyst" folder, given the game
// folder and the data folder. False without a word when the tool is not
// there; false with a log line when it cannot be given its folders.
bool maps_prepare(const char* root, const char* data, const char* game);
// The prepared tool's path, for the log.
const char* maps_tool_path();
// Runs the prepared tool with its output on our standard error; 1 when it
// ended with exit code 0, 0 when it failed (or, on Windows, ran longer than
// 10 minutes and was ended), -1 when it did not start.
int maps_run();
