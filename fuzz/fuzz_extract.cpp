// Fuzzes the unpacking end to end: a small game folder (the generator's
// minimal one, on disk, so that its SOUND folder can be listed) whose files
// the input replaces, unpacked into the in-memory store. The sounds, the
// copies and the screens run as the other steps do; the textures and levels
// the input does not touch are made once and put back before each run, so
// that a run makes only wall and floor texture 0 and levels 1 and 9 again.
// Parts (fuzz_parts.h): each tag names the game file it replaces (FILES).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base.h"
#include "extract.h"
#include "fuzz_parts.h"
#include "gamegen.h"

namespace {

struct tagged_file {
    char tag;
    const char* path;  // under the game folder, "/" separated
};
const tagged_file FILES[] = {
    {'s', "DATA/STRINGS.PAK"}, {'P', "DATA/PALS.DAT"},    {'a', "DATA/ALLPALS.DAT"}, {'g', "DATA/OBJECTS.GR"},
    {'n', "DATA/PANELS.GR"},   {'A', "CRIT/ASSOC.ANM"},   {'0', "CRIT/CR00PAGE.N00"}, {'1', "CRIT/CR00PAGE.N01"},
    {'x', "SOUND/QZ01.XMI"},   {'v', "SOUND/SP01.VOC"},   {'m', "SOUND/QZ.MT"},       {'d', "SOUND/SOUNDS.DAT"},
    {'c', "DATA/CNV.ARK"},     {'b', "DATA/BLNKMAP.BYT"}, {'o', "DATA/OBJECTS.DAT"},  {'O', "DATA/COMOBJ.DAT"},
    {'t', "DATA/TERRAIN.DAT"}, {'k', "DATA/SKILLS.DAT"},  {'w', "DATA/WEAPONS.DAT"},  {'W', "DATA/W64.TR"},
    {'F', "DATA/F32.TR"},      {'L', "DATA/LEV.ARK"},     {'e', "QZ.EXE"},
};
// The textures and levels each run makes again.
const char* const REMADE[] = {"textures\\walls\\000.png", "textures\\floors\\000.png", "levels\\level1.txt",
                              "levels\\level9.txt"};

const char* DATA = "/qz-fuzz-extract-data";
std::string g_game;
std::map<std::string, std::string> g_base;                    // game file -> its bytes
std::vector<std::pair<std::string, std::string>> g_kept;      // data file -> its bytes
std::vector<std::string> g_changed;                           // game files the last run replaced

void write_game_file(const std::string& rel, const std::string& bytes) {
    FILE* f = fopen((g_game + "/" + rel).c_str(), "wb");
    if (!f) abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void set_up() {
    g_game = (std::filesystem::temp_directory_path() / ("qzfuzz-extract-" + std::to_string(getpid()))).string();
    gg_game game = gg_make_game(gg_options{1, false});
    for (const gg_file& f : gg_game_files(game)) g_base[f.path] = std::string(f.bytes.begin(), f.bytes.end());
    std::vector<gg_file> files = gg_game_files(game);
    if (!gg_write_files(g_game, files)) abort();
    atexit([] { std::filesystem::remove_all(g_game); });
    // Everything made once; the textures and levels kept but for REMADE.
    if (extract_missing(DATA, g_game.c_str()) <= 0) abort();
    char names[300][48];
    int n = extract_list(names, 300);
    for (int i = 0; i < n; i++) {
        bool remade = false;
        for (const char* r : REMADE) remade = remade || std::string(r) == names[i];
        std::string path = std::string(DATA) + "\\" + names[i];
        const mem_file* f = mem_find(path.c_str());
        if (!remade && f) g_kept.push_back({path, std::string((const char*)f->data, f->len)});
    }
    file_memory_clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(1ull << 30);
        file_memory_root(DATA);
        logf_("fuzz: extract\n");
        set_up();
        ready = true;
    }
    for (const std::string& rel : g_changed) write_game_file(rel, g_base[rel]);
    g_changed.clear();
    for (const fuzz_part& part : fuzz_split(data, size))
        for (const tagged_file& f : FILES)
            if (part.tag == f.tag) {
                write_game_file(f.path, part.bytes);
                g_changed.push_back(f.path);
            }
    file_memory_clear();
    for (const auto& [path, bytes] : g_kept) file_write(path.c_str(), bytes.data(), bytes.size());

    uint64_t mark = arena_mark();
    extract_report report;
    int made = extract_missing(DATA, g_game.c_str(), &report);
    if (made < -1 || arena_mark() != mark) __builtin_trap();
    // Every step left out is said in a line of its own.
    for (int i = 0; i < report.left_out && i < EXTRACT_REPORT_LINES; i++)
        if (!report.lines[i][0] || !memchr(report.lines[i], 0, EXTRACT_REPORT_LINE)) __builtin_trap();
    uint64_t held = 0;
    file_memory_count(&held);
    if (held > (512ull << 20)) __builtin_trap();  // the unpacking's total, and the textures' and levels'
    return 0;
}
