// gamegen: writes a synthetic game folder.
//   gamegen OUTPUT_FOLDER [--minimal | --full] [--seed N]
// The folder gets DATA, CRIT, SOUND and QZ.EXE in the game's own formats.
// Its path is UTF-8 text; on Windows the program takes its arguments in the
// system's wide form (wmain).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gamegen.h"
#ifdef _WIN32
#include "files_win.h"
#endif

static int usage() {
    fprintf(stderr, "usage: gamegen OUTPUT_FOLDER [--minimal | --full] [--seed N]\n");
    return 2;
}

static int run_main(int argc, char** argv) {
    const char* out = nullptr;
    gg_options options;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--minimal") == 0) {
            options.full = false;
        } else if (strcmp(argv[i], "--full") == 0) {
            options.full = true;
        } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            char* end = nullptr;
            options.seed = strtoull(argv[++i], &end, 10);
            if (!end || *end) return usage();
        } else if (argv[i][0] == '-' || out) {
            return usage();
        } else {
            out = argv[i];
        }
    }
    if (!out) return usage();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<gg_file> files = gg_game_files(gg_make_game(options));
    size_t bytes = 0;
    for (auto& f : files) bytes += f.bytes.size();
    if (!gg_write_files(out, files)) {
        fprintf(stderr, "gamegen: cannot write into %s\n", out);
        return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("gamegen: %zu files, %zu bytes in %s (%s, seed %llu, %.0f ms)\n", files.size(), bytes, out,
           options.full ? "full" : "minimal", (unsigned long long)options.seed, ms);
    return 0;
}

#ifdef _WIN32
// The arguments in the system's wide form, as UTF-8 (a narrow main would
// get them in the ANSI code page, where letters beyond it become "?").
int wmain(int argc, wchar_t** argv) { return run_main(argc, args_utf8(argc, argv)); }
#else
int main(int argc, char** argv) { return run_main(argc, argv); }
#endif
