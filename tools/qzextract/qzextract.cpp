// qzextract: unpacks a game folder into a data tree on disk, as the viewer
// does on its first level build, and prints a summary of what was made.
// When anything was left out (however little of what a step's input
// promised, or a file that could not be written), the summary ends with
// what was left out and the status is 1, as it is when the unpacking
// fails. The last line names the folder at fault: the data folder when a
// file could not be written under it, else the game folder.
//
//   qzextract GAME DATA
//
// Paths are UTF-8 text, on Windows too: there the program takes its
// arguments in the system's wide form (wmain) and lists the tree through
// the standard library's wide paths.
//
// Nothing here throws past main: the listing of the tree uses the error
// code forms, and whatever else goes wrong (memory) ends with a message
// and status 1.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>

#include "base.h"
#include "extract.h"
#ifdef _WIN32
#include "files_win.h"
#endif

namespace {

namespace fs = std::filesystem;

// A UTF-8 path as the standard library's path and back. (A narrow text
// would be read byte by byte on Windows.)
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string text_of(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

struct folder_sum {
    int files = 0;
    uintmax_t bytes = 0;
};

// What the tree holds now, by top folder. Entries that cannot be looked at
// (a symbolic link in a loop, a file removed meanwhile) are passed over.
void sum_tree(const std::string& data, std::map<std::string, folder_sum>* folders, folder_sum* total) {
    std::error_code ec;
    const fs::path top = path_of(data);
    fs::recursive_directory_iterator it(top, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        uintmax_t size = it->file_size(e);
        if (e) continue;
        fs::path rel = it->path().lexically_relative(top);
        if (rel.empty()) continue;
        folder_sum& f = (*folders)[text_of(*rel.begin())];
        f.files++;
        f.bytes += size;
        total->files++;
        total->bytes += size;
    }
    if (ec)
        fprintf(stderr, "qzextract: the data tree %s could not be listed whole: %s\n", data.c_str(),
                ec.message().c_str());
}

int run(const char* game, const char* data) {
    arena_init(ARENA_DEFAULT_SIZE);
    file_memory_root("");  // straight to disk
    extract_report report;
    int made = extract_missing(data, game, &report);
    if (made < 0) {
        fflush(stdout);
        if (report.data_folder_fault)
            fprintf(stderr, "qzextract: the data folder %s cannot be written (see above)\n", data);
        else
            fprintf(stderr, "qzextract: the game folder %s could not be unpacked (see above)\n", game);
        return 1;
    }
    std::map<std::string, folder_sum> folders;
    folder_sum total;
    sum_tree(data, &folders, &total);
    printf("qzextract: %d files made this run; the data tree %s holds %d files, %ju KB\n", made, data, total.files,
           total.bytes >> 10);
    for (auto& [name, f] : folders) printf("  %-12s %6d files %8ju KB\n", name.c_str(), f.files, f.bytes >> 10);
    if (report.left_out == 0) return 0;
    printf("qzextract: %d thing%s left out of the data tree:\n", report.left_out, report.left_out == 1 ? "" : "s");
    for (int i = 0; i < report.left_out && i < EXTRACT_REPORT_LINES; i++) printf("  %s\n", report.lines[i]);
    if (report.left_out > EXTRACT_REPORT_LINES)
        printf("  and %d more (see above)\n", report.left_out - EXTRACT_REPORT_LINES);
    fflush(stdout);
    if (report.data_folder_fault)
        fprintf(stderr, "qzextract: the data folder %s was not written whole (see above)\n", data);
    else
        fprintf(stderr, "qzextract: the game folder %s was not unpacked whole (see above)\n", game);
    return 1;
}

int run_main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qzextract GAME DATA\n");
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        fflush(stdout);
        fprintf(stderr, "qzextract: stopped: %s\n", e.what());
    }
    return 1;
}

}  // namespace

#ifdef _WIN32
// The arguments in the system's wide form, as UTF-8 (a narrow main would
// get them in the ANSI code page, where letters beyond it become "?").
int wmain(int argc, wchar_t** argv) { return run_main(argc, args_utf8(argc, argv)); }
#else
int main(int argc, char** argv) { return run_main(argc, argv); }
#endif
