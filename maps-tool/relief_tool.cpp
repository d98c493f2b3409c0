// relief_tool: the relief tool's options and batch driver. See relief_tool.h.
#include "relief_tool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base.h"
#include "picture.h"
#include "png.h"
#include "processor.h"
#include "tool_paths.h"

namespace fs = std::filesystem;

// When set, workers print a progress line after pictures, labelled with this text; while it is
// null no progress lines appear. Each worker reads it again after every picture.
std::atomic<const char*> qzr_progress{nullptr};

// Printed by print_usage for --help, for an unknown option and when no -d is given. The parser
// also takes --parallax-suffix, and it silently takes -g, --no-gui, -s and --software-opengl.
const char* const RELYST_USAGE =
    "relyst-cli: Relyst 1.14.0's normal/specular/occlusion/parallax maps, from the command line, no Qt.\n"
    "  -d, --diffuse <file|folder|a,b,c>  pictures to make maps for (a folder: every picture under it)\n"
    "  -n, --normal       make normal maps      (name_n.png)\n"
    "  -c, --specular     make specular maps    (name_s.png)\n"
    "  -o, --occlusion    make occlusion maps   (name_o.png)\n"
    "  -p, --parallax     make parallax maps    (name_p.png)\n"
    "  -r, --preset <file>  a Relyst .preset (the same file the Relyst window saves)\n"
    "  -l, --location <folder>  where the maps go (default: beside each picture)\n"
    "  --normal-suffix/--specular-suffix/--occlusion-suffix/--paralax-suffix <s>  (default _n _s _o _p)\n"
    "  --not-recursive    a folder's own pictures only\n"
    "  --flatten          no sub-folders in the output\n"
    "  --check-changes    only remake maps older than their picture\n"
    "extras (not in Relyst):\n"
    "  --tile             tileable, the same as a preset with \"Tile <tab>1\" (after the preset)\n"
    "  --flat-zero-x      newer Relyst's rule: a pixel whose x slope is exactly 0 is flat\n"
    "  --occlusion-thresh-median  the occlusion threshold per picture: half its median grey + 1\n"
    "  -j, --jobs <n>     pictures made at once (default: all cores)\n"
    "  -q, --quiet        no line per picture";

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define QZ_RELYST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_RELYST_ASAN 1
#endif
#endif
#ifdef QZ_RELYST_ASAN
// The sanitizer build's leak check scans the whole arena at exit; a smaller
// one keeps its runs quick (the tests' pictures are tiny).
constexpr uint64_t TOOL_ARENA_SIZE = 64ull << 20;
#else
// Size handed to arena_init by tool_init, and only when no arena exists yet.
constexpr uint64_t TOOL_ARENA_SIZE = 1073741824ull;  // 1 GiB
#endif
#ifdef __GLIBC__
// Allocations below 32 MiB come from the heap instead of a fresh mapping each time.
constexpr int MALLOC_MMAP_FROM = 32 << 20;  // the largest glibc takes
// Free memory at the top of the heap goes back to the system only past 512 MiB, so the next
// picture's images can reuse it.
constexpr int MALLOC_TRIM_FROM = 512 << 20;
#endif
// The Processor needs at least 3 pixels per side; make_picture skips smaller pictures before one
// is built.
constexpr int MIN_SIDE = 3;                          // smaller pictures get no maps
constexpr size_t PROGRESS_PARTS = 10;                // progress lines per run
// Buffer size for the program's own path; a result that fills the buffer is taken as cut off, and
// the argv0 fallback is used instead.
constexpr size_t SELF_PATH_MAX = 1024;

std::once_flag g_tool_once;

// If the path cannot be made absolute, the path as given is used, so the picture still reaches
// make_picture and fails or is skipped there.
fs::path absolute_of(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p;
}

// Suffixes are stored with a trailing dot, so that stem + suffix + extension gives e.g. "b" +
// "_n." + "png" = "b_n.png". An empty value becomes "." alone, which names the map like its
// picture; make_picture refuses that case.
std::string suffix_value(const std::string& v) {
    if (v.empty() || v.back() != '.') return v + ".";
    return v;
}

// ASCII-only lowering, used so that ".PNG" and ".Png" also count as PNG extensions.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// True when `p` lies inside `folder` (its relative path does not climb out).
bool lies_inside(const fs::path& p, const fs::path& folder) {
    // fs::relative gives an empty path when it fails or when no relative path exists, for example
    // another drive; both count as outside.
    std::error_code ec;
    fs::path rel = fs::relative(p, folder, ec);
    if (ec || rel.empty()) return false;
    return *rel.begin() != "..";
}

// A folder the system will not list (its path is too long) counts as one
// failed picture: its pictures would be missing from the run.
void unlisted_folder(ReliefJob& job, const fs::path& folder) {
    fprintf(stderr, "cannot list %s: its path is longer than %d characters\n", text_of(folder).c_str(),
            LISTABLE_PATH_MAX);
    fflush(stderr);
    job.failed.fetch_add(1);
}

// Every regular file is added, whatever its extension; make_picture later skips non-PNG files.
// Files under the output location are left out, so maps from an earlier run are not taken as
// pictures.
void collect_folder(ReliefJob& job, const fs::path& folder, bool recursive) {
    std::error_code ec;
    if (!folder_listable(folder)) {
        unlisted_folder(job, folder);
        return;
    }
    auto add = [&](const fs::directory_entry& entry) {
        std::error_code e2;
        if (!entry.is_regular_file(e2)) return;
        // A name the tool cannot give the file layer (no UTF-8 form) would
        // leave its picture without maps: a failure, said once per name.
        if (text_of(entry.path()).empty()) {
            fprintf(stderr, "cannot read a name in %s: it has no UTF-8 form\n",
                    text_of(entry.path().parent_path()).c_str());
            fflush(stderr);
            job.failed.fetch_add(1);
            return;
        }
        fs::path p = absolute_of(entry.path());
        if (!job.location.empty() && lies_inside(p, job.location)) return;
        job.pictures.push_back(p);
    };
    // Entries that cannot be read are passed over; the scan goes on.
    if (recursive) {
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            // A subfolder too long to list is not entered; it counts as one failure, and the loop
            // moves on to its siblings.
            if (it->is_directory(e2) && !folder_listable(it->path())) {
                it.disable_recursion_pending();
                unlisted_folder(job, it->path());
                continue;
            }
            add(*it);
        }
    } else {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) add(*it);
    }
    // The whole list is sorted, so pictures are handed out in path order. Finish lines can still
    // come in any order, since threads run in parallel.
    std::sort(job.pictures.begin(), job.pictures.end());
}

// `d` is tried as a file, then as a folder, then as a comma list. `base` is the folder that map
// names are made relative to: the file's folder, the folder itself, or the first list piece's
// folder. List pieces are not checked here; a missing .png fails later when it is read.
void collect_pictures(ReliefJob& job, const std::string& d, bool recursive) {
    std::error_code ec;
    fs::file_status st = fs::status(path_of(d), ec);
    if (!ec && fs::is_regular_file(st)) {
        job.pictures.push_back(absolute_of(path_of(d)));
        job.base = job.pictures.back().parent_path();
        return;
    }
    if (!ec && fs::is_directory(st)) {
        job.base = absolute_of(path_of(d));
        collect_folder(job, job.base, recursive);
        return;
    }
    // A comma list, kept in its order; empty pieces are passed over.
    size_t start = 0;
    for (;;) {
        size_t comma = d.find(',', start);
        // The last piece runs to the end of the text. For "a.png,,b.png" the pieces are a.png, an
        // empty one that is passed over, and b.png.
        std::string piece = d.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) {
            job.pictures.push_back(absolute_of(path_of(piece)));
            if (job.pictures.size() == 1) job.base = job.pictures.back().parent_path();
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void print_locked(ReliefJob& job, FILE* stream, const char* format, ...) QZ_PRINTF_LIKE(3, 4);
// One lock for both streams keeps lines from different workers whole. The flush after each line
// keeps stdout and stderr in step.
void print_locked(ReliefJob& job, FILE* stream, const char* format, ...) {
    std::lock_guard<std::mutex> hold(job.print_lock);
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fflush(stream);
}

// True when the map exists and is not older than the picture.
bool map_current(const fs::path& map, const fs::path& picture) {
    // Any error, including a missing map, counts as not current, so that map gets made.
    std::error_code ec;
    auto map_time = fs::last_write_time(map, ec);
    if (ec) return false;
    auto picture_time = fs::last_write_time(picture, ec);
    if (ec) return false;
    return map_time >= picture_time;
}

// Index k picks the alpha setting of map k. The order must match the maps array in make_picture:
// normal, specular, occlusion, parallax.
const uint8_t Settings::*const USE_ALPHA[MAP_KINDS] = {&Settings::NormalUseAlpha, &Settings::SpecularUseAlpha,
                                                       &Settings::OcclusionUseAlpha, &Settings::ParallaxUseAlpha};

enum class Outcome { made, skipped, failed };

// Skipped means no maps were due (not a PNG, the maps are current, or the picture is too small).
// Failed means a map that was asked for is missing.
Outcome make_picture(ReliefJob& job, const fs::path& p) {
    if (lower(text_of(p.extension())) != ".png") return Outcome::skipped;

    fs::path folder = job.location.empty() ? p.parent_path() : job.location;
    fs::path name = p.filename();
    if (!job.flatten) {
        // Taken by the names alone: a link inside the scanned folder must not
        // turn into a name that climbs out of it. With an output folder, a
        // name that would still climb out of it (a comma-list picture beside
        // the first one's folder) is cut to the file name.
        fs::path rel = p.lexically_normal().lexically_relative(job.base.lexically_normal());
        // Example with -l /out, base /in and picture /in/a/b.png: rel is a/b.png and the normal
        // map is /out/a/b_n.png. With base /in and picture /x/c.png, rel climbs, so only c.png is
        // kept under /out.
        bool climbs = !rel.empty() && *rel.begin() == "..";
        if (!rel.empty() && !(climbs && !job.location.empty())) name = rel;
    }
    // replace_extension() with no argument strips ".png". `ext` drops the dot and keeps the
    // picture's own case, e.g. "PNG".
    const std::string stem = text_of((folder / name).replace_extension());
    const std::string ext = text_of(p.extension()).substr(1);
    const std::string picture_text = text_of(p);
    fs::path map_path[MAP_KINDS];
    for (int k = 0; k < MAP_KINDS; ++k) map_path[k] = path_of(stem + job.suffix[k] + ext);

    // An empty suffix ("." alone) names the map like its picture: refuse to
    // write over the user's picture.
    for (int k = 0; k < MAP_KINDS; ++k)
        if (job.enabled[k] && map_path[k].lexically_normal() == p.lexically_normal()) {
            print_locked(job, stderr, "a map would replace its own picture: %s\n", picture_text.c_str());
            return Outcome::failed;
        }

    // If any enabled map is missing or older than the picture, every enabled map of that picture
    // is remade.
    if (job.check_changes) {
        bool stale = false;
        for (int k = 0; k < MAP_KINDS && !stale; ++k)
            if (job.enabled[k] && !map_current(map_path[k], p)) stale = true;
        if (!stale) return Outcome::skipped;
    }

    Picture picture;
    if (!load_picture(p, picture)) {
        // A PNG that cannot be read leaves its maps missing: a failure.
        print_locked(job, stderr, "cannot read %s\n", picture_text.c_str());
        return Outcome::failed;
    }
    // A picture that is too small counts as skipped, not failed, but it is still reported on
    // stderr.
    if (picture.width < MIN_SIDE || picture.height < MIN_SIDE) {
        print_locked(job, stderr, "skipped (under 3 pixels across): %s\n", picture_text.c_str());
        return Outcome::skipped;
    }

    // A fresh Processor is built for each picture: it owns its images and serves only this thread.
    Processor processor;
    processor.settings = job.settings;
    processor.make_normal = job.enabled[MAP_NORMAL];
    processor.make_specular = job.enabled[MAP_SPECULAR];
    processor.make_occlusion = job.enabled[MAP_OCCLUSION];
    processor.make_parallax = job.enabled[MAP_PARALLAX];
    processor.load(picture);
    const CImg<uint8_t>* maps[MAP_KINDS] = {&processor.normal_map, &processor.specular_map,
                                            &processor.occlusion_map, &processor.parallax_map};
    bool ok = true;
    // Every enabled map is attempted even after an earlier one fails; a single failed save marks
    // the whole picture failed.
    for (int k = 0; k < MAP_KINDS; ++k)
        if (job.enabled[k] && !save_map(map_path[k], *maps[k], job.settings.*USE_ALPHA[k] != 0, picture))
            ok = false;
    return ok ? Outcome::made : Outcome::failed;
}

// The atomic `next` gives each index to exactly one thread. A thread returns once the indices run
// out, so extra threads end at once.
void worker(ReliefJob& job) {
    const size_t total = job.pictures.size();
    for (;;) {
        uint64_t i = job.next.fetch_add(1);
        if (i >= total) return;
        const fs::path& p = job.pictures[i];
        Outcome outcome = make_picture(job, p);
        if (outcome == Outcome::skipped) {
            job.skipped.fetch_add(1);
        } else {
            (outcome == Outcome::made ? job.made : job.failed).fetch_add(1);
        }
        if (const char* label = qzr_progress.load()) {
            size_t done = job.made.load() + job.failed.load() + job.skipped.load();
            // With 25 pictures the step is 25 / 10 = 2, so lines appear at 2, 4, …, 24. With 7
            // pictures the step is 1. No progress line is printed once done reaches total.
            size_t step = total < PROGRESS_PARTS ? 1 : total / PROGRESS_PARTS;
            if (done % step == 0 && done < total)
                print_locked(job, stdout, "qzr maps: %s: %zu of %zu pictures\n", label, done, total);
        }
        // Skipped pictures get no line here; make_picture has already printed any message they
        // need.
        if (outcome == Outcome::skipped) continue;
        if (outcome == Outcome::made && job.quiet) continue;
        print_locked(job, stdout, "%s %s\n", outcome == Outcome::made ? "made" : "FAILED", text_of(p).c_str());
    }
}

void print_usage() {
    fputs(RELYST_USAGE, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

}  // namespace

// atoi gives 0 for text that is not a number, so bad text, 0, 1 and negative values all mean one
// job. For example, "8" gives 8, and values above MAX_JOBS are cut to it.
int jobs_from_text(const char* text) {
    int n = atoi(text);
    if (n < 2) return 1;
    return n > MAX_JOBS ? MAX_JOBS : n;
}

int default_jobs() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown.
    if (n == 0) return 1;
    return n > unsigned(MAX_JOBS) ? MAX_JOBS : int(n);
}

// call_once makes repeat calls harmless. It must run before any worker starts, because the arena
// and the CRC table are shared by all threads.
void tool_init() {
    std::call_once(g_tool_once, [] {
        // An arena the caller has already set up is kept as it is.
        if (!g_arena) arena_init(TOOL_ARENA_SIZE);
#ifdef __GLIBC__
        // Worker threads allocate and free images of a few MB per picture;
        // served by mmap each time, they serialise on the address-space lock
        // and fault in fresh pages. Keep them in the heap instead.
        mallopt(M_MMAP_THRESHOLD, MALLOC_MMAP_FROM);
        mallopt(M_TRIM_THRESHOLD, MALLOC_TRIM_FROM);
#endif
        // The CRC table is made on first use; make it now, before threads.
        const uint8_t probe = 0;
        (void)crc32_update(0, &probe, 1);
    });
}

bool folder_listable(const fs::path& folder) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path full = fs::absolute(folder, ec);
    // Only on Windows can a folder be too long to list; the check uses the absolute form in native
    // characters.
    return !ec && full.native().size() <= size_t(LISTABLE_PATH_MAX);
#else
    (void)folder;
    return true;
#endif
}

// Returns the running program's folder, trying the system's own record first, then argv0 made
// absolute, and an empty path if both fail.
fs::path qzr_self_dir(const char* argv0) {
#ifdef _WIN32
    // The system's own wide name: a path is never read in a code page.
    wchar_t buf[SELF_PATH_MAX];
    DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(SELF_PATH_MAX));
    if (n >= 1 && n < DWORD(SELF_PATH_MAX)) return fs::path(std::wstring(buf, size_t(n))).parent_path();
#else
    char buf[SELF_PATH_MAX];
    // readlink writes no terminating zero, so exactly n bytes are taken.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n >= 1 && n < ssize_t(sizeof buf)) return fs::path(std::string(buf, size_t(n))).parent_path();
#endif
    if (!argv0 || !*argv0) return fs::path();
    std::error_code ec;
    fs::path p = fs::absolute(path_of(argv0), ec);
    return ec ? fs::path() : p.parent_path();
}

// Exit codes: 0 when nothing failed, 1 when any picture or folder failed, 2 for bad options or no
// -d.
int relyst_main(int argc, char** argv) {
    ReliefJob job;
    std::string diffuse, preset;
    bool recursive = true, tile = false, flat_zero_x = false, median = false;
    int jobs = default_jobs();

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value ends the program with code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s needs a value\n", argv[i]);
                fflush(stderr);
                fflush(stdout);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "-d" || a == "--diffuse") diffuse = value();
        else if (a == "-n" || a == "--normal") job.enabled[MAP_NORMAL] = true;
        else if (a == "-c" || a == "--specular") job.enabled[MAP_SPECULAR] = true;
        else if (a == "-o" || a == "--occlusion") job.enabled[MAP_OCCLUSION] = true;
        else if (a == "-p" || a == "--parallax") job.enabled[MAP_PARALLAX] = true;
        else if (a == "-r" || a == "--preset") preset = value();
        else if (a == "-l" || a == "--location") job.location = absolute_of(path_of(value()));
        else if (a == "--normal-suffix") job.suffix[MAP_NORMAL] = suffix_value(value());
        else if (a == "--specular-suffix") job.suffix[MAP_SPECULAR] = suffix_value(value());
        else if (a == "--occlusion-suffix") job.suffix[MAP_OCCLUSION] = suffix_value(value());
        else if (a == "--parallax-suffix" || a == "--paralax-suffix") job.suffix[MAP_PARALLAX] = suffix_value(value());
        else if (a == "--not-recursive") recursive = false;
        else if (a == "--flatten") job.flatten = true;
        else if (a == "--check-changes") job.check_changes = true;
        else if (a == "--tile") tile = true;
        else if (a == "--flat-zero-x") flat_zero_x = true;
        else if (a == "--occlusion-thresh-median") median = true;
        else if (a == "-j" || a == "--jobs") jobs = jobs_from_text(value().c_str());
        else if (a == "-q" || a == "--quiet") job.quiet = true;
        else if (a == "-g" || a == "--no-gui" || a == "-s" || a == "--software-opengl") {
        } else if (a == "-h" || a == "--help") {
            print_usage();
            return 0;
        } else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            fflush(stderr);
            print_usage();
            return 2;
        }
    }
    if (diffuse.empty()) {
        print_usage();
        return 2;
    }

    // A preset that cannot be opened is reported, and the run goes on with the settings as they
    // stand.
    if (!preset.empty() && !apply_preset_file(preset, job.settings)) {
        fprintf(stderr, "preset %s: cannot open, not used\n", preset.c_str());
        fflush(stderr);
    }
    // These come after the preset so the command line decides. --tile can only turn Tile on, while
    // the two flags below always replace whatever the preset set.
    if (tile) job.settings.Tile = 1;
    job.settings.OcclusionThreshMedian = median;
    job.settings.FlatZeroX = flat_zero_x;

    // Pictures are collected before tool_init; collection can already add failures, for unlistable
    // folders and names with no UTF-8 form.
    collect_pictures(job, diffuse, recursive);
    tool_init();

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(size_t(jobs));
    // The full number of jobs is started even when there are fewer pictures; the extra threads
    // return at once.
    for (int t = 0; t < jobs; ++t) threads.emplace_back(worker, std::ref(job));
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%zu pictures made, %zu skipped, %zu failed, %.1f s\n", size_t(job.made.load()),
           size_t(job.skipped.load()), size_t(job.failed.load()), seconds);
    fflush(stdout);
    // Failures counted during collection also make the exit code 1.
    return job.failed.load() != 0 ? 1 : 0;
}
