// qzextract: unpacks a game folder into a data tree on disk, as the viewer
// does on its first level build, and prints a summary of what was made.
//
//   qzextract GAME DATA
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base.h"
#include "extract.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qzextract GAME DATA\n");
        return 2;
    }
    arena_init(ARENA_DEFAULT_SIZE);
    file_memory_root("");  // straight to disk
    int made = extract_missing(argv[2], argv[1]);
    if (made < 0) {
        fprintf(stderr, "qzextract: the game folder %s could not be unpacked (see above)\n", argv[1]);
        return 1;
    }
    // What the tree holds now, by top folder.
    std::map<std::string, std::pair<int, uintmax_t>> folders;
    int files = 0;
    uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(argv[2], ec)) {
        if (!e.is_regular_file()) continue;
        auto rel = std::filesystem::relative(e.path(), argv[2]);
        std::string top = rel.begin()->string();
        auto& f = folders[top];
        f.first++;
        f.second += e.file_size();
        files++;
        bytes += e.file_size();
    }
    printf("qzextract: %d files made this run; the data tree %s holds %d files, %ju KB\n", made, argv[2], files, bytes >> 10);
    for (auto& [name, f] : folders) printf("  %-12s %6d files %8ju KB\n", name.c_str(), f.first, f.second >> 10);
    return 0;
}
