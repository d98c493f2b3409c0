// relief_tool: the relief tool's command line (relyst_main) and its batch
// driver: options, preset, picture list, worker threads, summary. The
// game-data mode drives relyst_main once per sprite folder.
//
// Threads: `jobs` workers share one ReliefJob; pictures are taken through an
// atomic index, console lines go out under one print lock, PNG reads under
// the process-wide PNG lock (picture.h).
// Bad input: unknown options and missing values are usage errors (exit code
// 2); pictures that are not PNG or under 3 pixels across are skipped; a PNG
// that cannot be read, or whose maps cannot be written, is a failure, and so
// is a folder to scan that the system will not list (folder_listable) and a
// listed name with no UTF-8 form (tool_paths.h). Paths in the options and in
// every message are UTF-8.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "settings.h"

// The most worker threads a run starts, whatever -j asks for.
constexpr int MAX_JOBS = 256;

// Map kinds in their fixed order.
enum MapKind { MAP_NORMAL, MAP_SPECULAR, MAP_OCCLUSION, MAP_PARALLAX, MAP_KINDS };

struct ReliefJob {
    std::atomic<uint64_t> next{0};
    std::vector<std::filesystem::path> pictures;
    std::filesystem::path base;
    std::filesystem::path location;
    bool flatten = false;
    bool check_changes = false;
    bool quiet = false;
    bool enabled[MAP_KINDS] = {false, false, false, false};
    std::string suffix[MAP_KINDS] = {"_n.", "_s.", "_o.", "_p."};
    Settings settings;
    std::mutex print_lock;
    std::atomic<uint64_t> made{0};
    std::atomic<uint64_t> skipped{0};
    std::atomic<uint64_t> failed{0};
};

// The label of the game-data step running, or null; while set, workers
// print progress lines.
extern std::atomic<const char*> qzr_progress;

// The relief tool: options from argv[1]. 0 when no picture failed, 1 when
// one did, 2 on a usage error (-h/--help gives 0). A missing option value
// ends the process with exit code 2.
int relyst_main(int argc, char** argv);
// The running program's folder: the parent of the program's own file as the
// system names it (/proc/self/exe; on Windows GetModuleFileNameW, at most
// 1023 characters), else the parent of argv0 (UTF-8) made absolute (empty
// when that fails too).
std::filesystem::path qzr_self_dir(const char* argv0);
// The longest folder path the tool lists on Windows: the C runtime's folder
// listing works on full paths of at most this many characters (a longer one
// gives the names of another folder, and a walk down it need not end).
constexpr int LISTABLE_PATH_MAX = 259;
// Whether the tool may list `folder`: on Windows when its full path has at
// most LISTABLE_PATH_MAX characters, elsewhere always. Folders it may not
// list are reported and count as failures, never walked.
bool folder_listable(const std::filesystem::path& folder);
// Once per process: reserves the arena and readies the CRC table before any
// worker thread writes a map.
void tool_init();
// The worker count of "-j VALUE": atoi, values below 2 give 1, capped at MAX_JOBS.
int jobs_from_text(const char* text);
// The default worker count: the hardware threads, 1 when unknown.
int default_jobs();
// The usage text printed by -h and on usage errors (without the last newline).
extern const char* const RELYST_USAGE;
