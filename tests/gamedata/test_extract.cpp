// The unpacking, end to end on the synthetic game folder: in memory and on
// disk, what it makes, that a second run makes nothing, and the folders it
// must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif
#include <map>
#include <string>
#include <vector>

#include "base.h"
#include "extract.h"
#include "game_files.h"
#include "gamegen.h"
#include "gamegen_hostile.h"
#include "gr.h"
#include "png.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

// Reads a whole file through the file layer and copies it into a std::string before resetting the
// arena to the mark taken first. The copy must come first, because the reset releases whatever the
// read placed in the arena. A file that cannot be read (null data) gives an empty string, which
// the checks below treat as absence.
std::string slurp(const std::string& path) {
    uint64_t mark = arena_mark();
    file_data d = file_read(path.c_str());
    std::string s = d.data ? std::string((const char*)d.data, d.len) : std::string();
    arena_reset(mark);
    return s;
}

// True only when every '\n' has a '\r' just before it and the text ends in '\n'. "a\r\nb\r\n"
// passes. "a\nb\r\n" fails at index 1, and a '\n' at index 0 fails too. "" fails because it is
// empty. "a\r\nb" fails for lack of a final newline.
bool crlf_only(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    return !text.empty() && text.back() == '\n';
}

// Both games are function-local statics, so each is generated once and shared by every test. Tests
// that alter a game (ASSOC.ANM, extra strings) take a copy with `gg_game g = game_of(...)` and
// never write through this reference.
const gg_game& game_of(bool full) {
    static gg_game minimal = gg_make_game(gg_options{3, false});
    static gg_game big = gg_make_game(gg_options{7, true});
    return full ? big : minimal;
}

// A failed write records a non-fatal failure but still returns the path, so the test goes on and
// fails later on what is missing.
std::string write_game(const TempDir& tmp, const gg_game& g, const std::string& name = "game") {
    std::string dir = tmp / name;
    EXPECT_TRUE(gg_write_files(dir, gg_game_files(g)));
    return dir;
}

// Counts occurrences of "\r\n" followed by the prefix, so only lines after the first are counted.
// With an empty prefix it counts every CRLF, the final one included. "# h\r\n0: a\r\n1: b\r\n"
// gives 3 for "" and 1 for "1: ". The search restarts one past each match, so matches never
// overlap.
int count_lines(const std::string& text, const char* prefix) {
    std::string key = std::string("\r\n") + prefix;
    int n = 0;
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at++) n++;
    return n;
}

// Checks the made tree against what the generator was told to write.
void check_tree(const std::string& data, const gg_game& g) {
    // The 256 RGB triples of the main palette serve as the reference colour of every picture and
    // screen pixel checked below.
    uint8_t pal[768];
    ASSERT_TRUE(extract_main_palette(g.pals.data(), g.pals.size(), pal));

    // Paths use backslashes, the separator the data tree is addressed by through the file layer.
    // Each heading must start its file.
    struct {
        const char *rel, *header;
    } texts[] = {
        {"magic\\spells.txt", "# the spells"},
        {"levels\\terrain.txt", "# floor textures"},
        {"character\\classes.txt", "# the classes"},
        {"ui\\weapons\\offsets.txt", "# weapon pictures"},
        {"objects\\lights.txt", "# tarnel light sources"},
        {"objects\\objects.txt", "# tarnel objects v7"},
        {"levels\\level1.txt", "# Velmar Grimhollow level 1 "},
        {"levels\\level9.txt", "# Velmar Grimhollow level 9 "},
    };
    // `rfind(header, 0) == 0` is a starts-with test: it only looks for a match at position 0.
    for (auto& t : texts) {
        std::string text = slurp(data + "\\" + t.rel);
        ASSERT_FALSE(text.empty()) << t.rel;
        EXPECT_EQ(text.rfind(t.header, 0), 0u) << t.rel;
        EXPECT_TRUE(crlf_only(text)) << t.rel;
    }
    // One file per string block, named by its number padded to four digits: block 4 goes to
    // "\strings\block0004.txt".
    for (const gg_string_block& b : g.strings) {
        char rel[64];
        snprintf(rel, sizeof rel, "\\strings\\block%04d.txt", b.number);
        std::string text = slurp(data + rel);
        EXPECT_EQ(text.rfind("# STRINGS.PAK block", 0), 0u) << rel;
        EXPECT_TRUE(crlf_only(text)) << rel;
        // The heading line plus one line per string. For a crlf_only text, count_lines with an
        // empty prefix equals its number of lines, and the heading is subtracted.
        EXPECT_EQ(count_lines(text, "") - 1, int(b.strings.size())) << rel;
    }
    // The heading is the first line, so no spell line can be the one count_lines skips. Each spell
    // the generator put into the executable must give exactly one "spell " line.
    std::string spells = slurp(data + "\\magic\\spells.txt");
    EXPECT_EQ(count_lines(spells, "spell "), int(g.exe.spells.size()));

    // These counts are the same for the minimal and the full game, since check_tree runs on both
    // with them fixed.
    for (int n = 1; n <= 9; n++) {
        std::string text = slurp(data + "\\levels\\level" + std::to_string(n) + ".txt");
        EXPECT_EQ(count_lines(text, "tile "), 4096) << n;
        EXPECT_EQ(count_lines(text, "object "), 1024) << n;
        EXPECT_EQ(count_lines(text, "rest "), 73) << n;
    }

    // A single mark serves every picture: resetting to it after each png_read drops that picture's
    // pixels, so the arena does not grow with the number of files checked.
    uint64_t mark = arena_mark();
    // Every archive's pictures: RGBA through the main palette, index 0 clear.
    for (const gg_archive& a : g.archives) {
        // PANELS.GR is not checked entry by entry here. Every other archive must map to a data
        // folder through extract_archive_folder.
        if (a.name == "PANELS.GR") continue;
        const char* folder = extract_archive_folder(a.name.c_str());
        ASSERT_NE(folder, nullptr) << a.name;
        for (size_t i = 0; i < a.entries.size(); i++) {
            const gg_picture& p = a.entries[i].picture;
            char path[800];
            // Entry 5 of an archive whose folder is "sprites\objects" is checked at
            // "<data>\sprites\objects\005.png".
            snprintf(path, sizeof path, "%s\\%s\\%03d.png", data.c_str(), folder, int(i));
            // An entry with no area must produce no file at all, not an empty picture.
            if (p.width == 0 || p.height == 0) {
                EXPECT_FALSE(file_exists(path)) << path;
                continue;
            }
            png_image img;
            ASSERT_TRUE(png_read(path, &img)) << path;
            ASSERT_EQ(img.width, p.width);
            ASSERT_EQ(img.height, p.height);
            // The expected palette indices come from the generator through the full palette set.
            // Pixel k must be clear (alpha 0) exactly where its index is 0, and its RGB must equal
            // the main palette's triple even when clear: index 7 is compared with pal[21..23].
            std::vector<uint8_t> want = gg_picture_indices(p, g.allpals.data());
            for (int k = 0; k < p.width * p.height; k++) {
                const uint8_t* px = img.rgba + 4 * k;
                ASSERT_EQ(px[3], want[k] == 0 ? 0 : 255) << path << " pixel " << k;
                ASSERT_EQ(memcmp(px, pal + 3 * want[k], 3), 0) << path << " pixel " << k;
            }
            arena_reset(mark);
        }
    }
    // Wall and floor textures: indexed PNGs holding the generator's indices.
    for (int i = 0; i < 210 + 52; i++) {
        bool wall = i < 210;
        int number = wall ? i : i - 210;
        char path[800];
        snprintf(path, sizeof path, "%s\\textures\\%s\\%03d.png", data.c_str(), wall ? "walls" : "floors", number);
        png_image img;
        ASSERT_TRUE(png_read(path, &img)) << path;
        const gg_bytes& want = wall ? g.walls[g.wall_of[number]] : g.floors[g.floor_of[number]];
        ASSERT_NE(img.indices, nullptr);
        ASSERT_EQ(size_t(img.width * img.height), want.size());
        EXPECT_EQ(memcmp(img.indices, want.data(), want.size()), 0) << path;
        arena_reset(mark);
    }
    // Screens are opaque throughout.
    for (const gg_screen& s : g.screens) {
        png_image img;
        ASSERT_TRUE(png_read((data + "\\ui\\screens\\" + s.name + ".png").c_str(), &img)) << s.name;
        EXPECT_EQ(img.width, 320);
        for (int k = 0; k < 320 * 200; k += 997) {
            EXPECT_EQ(img.rgba[4 * k + 3], 255);
            EXPECT_EQ(memcmp(img.rgba + 4 * k, pal + 3 * s.pixels[k], 3), 0);
        }
        arena_reset(mark);
    }
    // Songs and speech.
    for (const gg_song& s : g.songs) {
        std::string stem = s.name.substr(0, s.name.rfind('.'));
        EXPECT_EQ(slurp(data + "\\music\\" + stem + ".mid").rfind("MThd", 0), 0u) << s.name;
        EXPECT_TRUE(file_exists((data + "\\music\\" + stem + ".xmi").c_str())) << s.name;
    }
    // Speech becomes a WAV whose data must begin with the RIFF tag.
    for (const gg_voice& v : g.voices) {
        std::string stem = v.name.substr(0, v.name.rfind('.'));
        EXPECT_EQ(slurp(data + "\\sound\\speech\\" + stem + ".wav").rfind("RIFF", 0), 0u) << v.name;
    }
    // Creatures: every kind has its anim.txt.
    for (int kind = 0; kind < 64; kind++) {
        char path[800];
        snprintf(path, sizeof path, "%s\\sprites\\creatures\\%02d\\anim.txt", data.c_str(), kind);
        std::string text = slurp(path);
        EXPECT_EQ(text.rfind("# tarnel creature v2: ", 0), 0u) << path;
        EXPECT_TRUE(crlf_only(text)) << path;
    }
    // Releases what the last slurps left in the arena.
    arena_reset(mark);
}

}  // namespace

// An empty memory root makes the unpacking write to disk. It is set explicitly because the root is
// state kept across calls, and other tests set it to a folder.
TEST(Extract, FullGameOnDisk) {
    TempDir tmp;
    const gg_game& g = game_of(true);
    std::string game = write_game(tmp, g);
    std::string data = tmp / "data";
    file_memory_root("");
    extract_report report;
    int made = extract_missing(data.c_str(), game.c_str(), &report);
    // 271 is the number of core files extract_list names (see ListOfCoreFiles). The full game
    // makes its pictures, sounds and text files as well, so it must make more.
    ASSERT_GT(made, 271);
    // report.lines[0] is only printed when the expectation fails, as the first thing left out.
    EXPECT_EQ(report.left_out, 0) << report.lines[0];
    check_tree(data, g);
    // The tree was addressed with backslashes, yet it must appear on disk as real nested folders.
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/levels/level1.txt"));
    // Files already present are not made again, so an unchanged second run returns 0.
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 0) << "a second run makes nothing";

    // Deleting one file makes that file alone again.
    std::filesystem::remove(tmp / "data/textures/walls/007.png");
    std::filesystem::remove(tmp / "data/strings/block0004.txt");
    // Exactly the two removed files come back, so presence is checked per file, not per step.
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 2);
}

// With the memory root set to the data path, everything under it goes to the in-memory store.
// slurp and png_read in check_tree read through the same file layer and so see the store.
TEST(Extract, FullGameInMemory) {
    TempDir tmp;
    const gg_game& g = game_of(true);
    std::string game = write_game(tmp, g);
    std::string data = tmp / "mem";
    file_memory_root(data.c_str());
    extract_report report;
    int made = extract_missing(data.c_str(), game.c_str(), &report);
    ASSERT_GT(made, 271);
    EXPECT_EQ(report.left_out, 0) << report.lines[0];
    // The data path is only a key in the store: no folder may appear on disk.
    EXPECT_FALSE(std::filesystem::exists(tmp / "mem")) << "an in-memory tree writes nothing to disk";
    check_tree(data, g);
    // The second run finds its files in the store and makes nothing; it must also report nothing
    // left out.
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str(), &report), 0) << "a second run makes nothing";
    EXPECT_EQ(report.left_out, 0) << report.lines[0];
    // Clears the root so later tests write to disk again.
    file_memory_root("");
}

// The minimal game must still give every file check_tree expects, with the same fixed counts per
// level.
TEST(Extract, MinimalGameIsEnough) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    std::string data = tmp / "data";
    file_memory_root("");
    extract_report report;
    EXPECT_GT(extract_missing(data.c_str(), game.c_str(), &report), 0);
    EXPECT_EQ(report.left_out, 0) << report.lines[0];
    check_tree(data, game_of(false));
}

// Each required input broken in turn: the result and the message.
TEST(Extract, FailingFolders) {
    // message is a substring of the captured stdout, not the whole line, so some cases only name
    // the file.
    struct Case {
        const char* what;
        std::function<void(const std::string& game)> spoil;
        const char* message;  // the log line must contain this
    };
    // Each case spoils one required input of a fresh game folder. The 20 MB file is sparse, so it
    // costs no disk. The last case writes a file at game/../data, which is the data folder itself,
    // since the game sits at tmp/game.
    const Case cases[] = {
        {"no STRINGS.PAK", [](const std::string& g) { std::filesystem::remove(g + "/DATA/STRINGS.PAK"); },
         "STRINGS.PAK is missing"},
        {"STRINGS.PAK cut", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/STRINGS.PAK", 40); },
         "extract: STRINGS.PAK is not as expected"},
        {"PALS.DAT short", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/PALS.DAT", 6143); },
         "PALS.DAT"},
        {"no OBJECTS.GR", [](const std::string& g) { std::filesystem::remove(g + "/DATA/OBJECTS.GR"); },
         "extract: DATA/OBJECTS.GR is missing"},
        {"ALLPALS.DAT short", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/ALLPALS.DAT", 511); },
         "extract: DATA/ALLPALS.DAT is 511 bytes; at least 512 are needed"},
        // What the read found, not a guess at it.
        {"STRINGS.PAK of 20 MB (sparse)",
         [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/STRINGS.PAK", 20u << 20); },
         "STRINGS.PAK is larger than such a file may be"},
        {"PALS.DAT a folder",
         [](const std::string& g) {
             // The file is removed first and a folder is made under its name, so the path exists
             // but is not a regular file.
             std::filesystem::remove(g + "/DATA/PALS.DAT");
             std::filesystem::create_directories(g + "/DATA/PALS.DAT");
         },
         "extract: DATA/PALS.DAT is not a regular file; a palette file of exactly 6144 bytes is needed"},
        {"OBJECTS.GR empty", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/OBJECTS.GR", 0); },
         "extract: DATA/OBJECTS.GR is empty"},
        {"no W64.TR", [](const std::string& g) { std::filesystem::remove(g + "/DATA/W64.TR"); },
         "extract: the original files are missing or wrong in"},
        {"W64.TR cut", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/W64.TR", 4 + 4 * 210 + 100); },
         "extract: W64.TR texture"},
        {"no LEV.ARK", [](const std::string& g) { std::filesystem::remove(g + "/DATA/LEV.ARK"); },
         "extract: the original files are missing or wrong in"},
        {"LEV.ARK cut", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/LEV.ARK", 2 + 27 * 4 + 1000); },
         "is not as expected"},
        // The data folder is a file: nothing can be written under it.
        {"data folder not writable", [](const std::string& g) { qztest::write_file(g + "/../data", "x"); },
         "extract: cannot write "},
    };
    // Each case gets its own temporary folder and game, so no spoiling carries over. The root is
    // emptied so the unpacking writes to disk, which the unwritable-folder case depends on.
    for (const Case& c : cases) {
        TempDir tmp;
        std::string game = write_game(tmp, game_of(false));
        c.spoil(game);
        std::string data = tmp / "data";
        file_memory_root("");
        // The messages go to stdout, so stdout is captured around the single call under test.
        testing::internal::CaptureStdout();
        int r = extract_missing(data.c_str(), game.c_str());
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
    }
}

// Names from the game's SOUND folder never lead outside the data folder.
TEST(Extract, HostileSoundNamesAreSkipped) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    const gg_game& g = game_of(false);
    ASSERT_FALSE(g.songs.empty());
    // The file holds a valid song encoded from the first song's events, so only its name is at
    // fault.
    gg_bytes song = gg_xmi_encode(g.songs[0].events, g.songs[0].timbres);
    // On Linux "\" is an ordinary character of a file name.
    qztest::write_file(game + "/SOUND/a\\..\\..\\escape.XMI", std::string(song.begin(), song.end()));
    std::string data = tmp / "data";
    file_memory_root("");
    testing::internal::CaptureStdout();
    // A bad name only skips that file; the rest of the unpacking still makes files.
    EXPECT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("is not a plain name"), std::string::npos) << log;
    // If the backslashes were taken as separators, "a\..\..\escape" under tmp/data would resolve
    // to tmp/escape. These two paths are that escape target.
    EXPECT_FALSE(std::filesystem::exists(tmp / "escape.mid"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "escape.xmi"));
    // The whole temporary tree is scanned for any file whose name contains "escape.mid", which
    // would catch a file made with the backslashes kept in its name. The game's own copy ends in
    // ".XMI" and does not match.
    for (auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find("escape.mid"), std::string::npos) << e.path();
}

// An animation number of 32 or more in ASSOC.ANM names no animation.
TEST(Extract, CreatureAnimationNumberChecked) {
    TempDir tmp;
    // A copy, so the shared static game stays unchanged for later tests.
    gg_game g = game_of(false);
    g.assoc.animation[5] = 40;
    std::string game = write_game(tmp, g);
    std::string data = tmp / "data";
    file_memory_root("");
    testing::internal::CaptureStdout();
    EXPECT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("creature 5 names animation 40"), std::string::npos) << log;
    // Only kind 5 loses its anim.txt; kind 6 next to it is still made.
    EXPECT_FALSE(std::filesystem::exists(tmp / "data/sprites/creatures/05/anim.txt"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/sprites/creatures/06/anim.txt"));
}

TEST(Extract, ListOfCoreFiles) {
    char names[300][48];
    // The buffer holds 300 names of up to 47 characters. Walls come first from index 0, floors
    // start at 210, and level 9 is last at 270.
    EXPECT_EQ(extract_list(names, 300), 271);
    EXPECT_STREQ(names[0], "textures\\walls\\000.png");
    EXPECT_STREQ(names[210], "textures\\floors\\000.png");
    EXPECT_STREQ(names[270], "levels\\level9.txt");
    // With room for only 5 names the return is 5, so it is capped at the capacity rather than
    // giving the total.
    EXPECT_EQ(extract_list(names, 5), 5);
}

// Files of an older form are made again; a current one, edited by the user,
// is kept.
TEST(Extract, OlderFilesAreMadeAgain) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    std::string data = tmp / "data";
    file_memory_root("");
    ASSERT_GT(extract_missing(data.c_str(), game.c_str()), 0);

    // A file starting with an older version heading of its own kind counts as stale and is made
    // again.
    qztest::write_file(tmp / "data/objects/objects.txt", "# tarnel objects v6\r\nold\r\n");
    // A heading of another form counts as the user's edit and is kept.
    qztest::write_file(tmp / "data/objects/lights.txt", "# mine\r\n");
    std::string anim = tmp / "data/sprites/creatures/00/anim.txt";
    // An older anim.txt makes the creature's anim.txt and all of its frames be made again. The
    // frames are overwritten with "stale" so that rewriting them can be seen.
    qztest::write_file(anim, "# creature 0, the older heading\r\n");
    std::vector<std::string> frames;
    for (auto& e : std::filesystem::directory_iterator(tmp / "data/sprites/creatures/00"))
        if (e.path().extension() == ".png") frames.push_back(e.path().string());
    for (const std::string& f : frames) qztest::write_file(f, "stale");

    int made = extract_missing(data.c_str(), game.c_str());
    // The expected count is objects.txt, anim.txt and one per frame PNG found in the creature's
    // folder.
    EXPECT_EQ(made, 2 + int(frames.size())) << "objects.txt, anim.txt and the creature's frames";
    EXPECT_EQ(qztest::read_file(tmp / "data/objects/objects.txt").rfind("# tarnel objects v7", 0), 0u);
    EXPECT_EQ(qztest::read_file(tmp / "data/objects/lights.txt"), "# mine\r\n") << "an edited file stays";
    EXPECT_EQ(qztest::read_file(anim).rfind("# tarnel creature v2: 0", 0), 0u);
    for (const std::string& f : frames) EXPECT_NE(qztest::read_file(f), "stale") << f;

    // A current heading keeps the file even though its body differs from what would be made, so a
    // second run makes 0.
    qztest::write_file(tmp / "data/objects/objects.txt", "# tarnel objects v7 (edited)\r\n");
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 0);
    EXPECT_EQ(qztest::read_file(tmp / "data/objects/objects.txt"), "# tarnel objects v7 (edited)\r\n");
}

// A string's newline, backslash and carriage return in its block file.
TEST(Extract, StringsAreEscaped) {
    TempDir tmp;
    gg_game g = game_of(false);
    // Block 4000 is added to a copy of the minimal game. Its second string holds a newline, a
    // backslash and a carriage return.
    g.strings.push_back({4000, {"plain", "two\nlines \\ and\r a return"}});
    std::string game = write_game(tmp, g);
    std::string data = tmp / "data";
    file_memory_root("");
    ASSERT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::string text = qztest::read_file(tmp / "data/strings/block4000.txt");
    // Each string line is "index: text". A newline becomes the two characters backslash-n, a
    // backslash is doubled, and the carriage return is dropped: "and\r a return" becomes "and a
    // return".
    EXPECT_NE(text.find("\r\n0: plain\r\n1: two\\nlines \\\\ and a return\r\n"), std::string::npos) << text;
    // blocks.txt lists each block's number on a line of its own.
    EXPECT_NE(qztest::read_file(tmp / "data/strings/blocks.txt").find("4000\r\n"), std::string::npos);
}

namespace {

// Lines of a text that begin with `prefix`.
int lines_with(const std::string& text, const char* prefix) {
    // count_lines misses a match on the first line, so one is added when the text itself starts
    // with the prefix.
    return count_lines(text, prefix) + (text.rfind(prefix, 0) == 0 ? 1 : 0);
}

// The minimal game spoiled by `spoil`, unpacked into the in-memory store
// with its log captured (what was left out into `report`, when given);
// `look` sees the data folder before the store is cleared again.
int unpack_spoiled(const std::function<void(const std::string& game)>& spoil, std::string* log,
                   extract_report* report = nullptr,
                   const std::function<void(const std::string& data)>& look = nullptr,
                   const std::function<void(const std::string& data)>& spoil_data = nullptr) {
    // spoil_data runs before the memory root is set, so its std::filesystem calls make real
    // entries on disk where the store will then stand. look runs while the store still holds the
    // made files. Clearing the store and the root afterwards lets the next case start empty and on
    // disk.
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    spoil(game);
    std::string data = tmp / "mem";
    if (spoil_data) spoil_data(data);
    file_memory_root(data.c_str());
    testing::internal::CaptureStdout();
    int made = extract_missing(data.c_str(), game.c_str(), report);
    *log = testing::internal::GetCapturedStdout();
    if (look) look(data);
    file_memory_clear();
    file_memory_root("");
    return made;
}

// Counts the "NNN.png" files from 0 to last that the in-memory store holds. %03d pads to at least
// three digits, so 7 gives 007.png and 1999 gives 1999.png.
int files_in_store_under(const std::string& folder, int last) {
    int n = 0;
    for (int i = 0; i <= last; i++) {
        char path[800];
        snprintf(path, sizeof path, "%s\\%03d.png", folder.c_str(), i);
        n += mem_find(path) != nullptr;
    }
    return n;
}

}  // namespace

// Game folders whose few bytes claim gigabytes or hours of work: the
// unpacking makes what the bytes can hold, logs what it cut and goes on.
TEST(Extract, HostileFoldersAreBounded) {
    // messages must each appear in the log, and check runs on the data folder while the store
    // still holds it.
    struct Case {
        const char* what;
        std::function<void(const std::string& game)> spoil;
        std::vector<const char*> messages;  // the log must hold each
        std::function<void(const std::string& data)> check;
    };
    // Writes the generator's bytes to a file of the game folder.
    auto put = [](const std::string& path, const gg_bytes& b) { qztest::write_file(path, std::string(b.begin(), b.end())); };
    // The numbers in the expected lines are what the log states for these generated files. 420 *
    // 1024 gives the 430080 of the overlay case. The creature case's store must stay under 300 <<
    // 20 = 314572800 bytes while the log reports the 255 MB cap.
    const Case cases[] = {
        {"2000 GR entries share one 255 x 255 header",
         [&](const std::string& g) { put(g + "/DATA/OBJECTS.GR", gg_hostile_gr(2000)); },
         {"extract: OBJECTS.GR: its pictures from 8 on are not made: its 8110 bytes cannot hold more"},
         [](const std::string& d) { EXPECT_EQ(files_in_store_under(d + "\\sprites\\objects", 1999), 8); }},
        {"64 creature kinds on pages of 255 frames sharing one 255 x 255 frame",
         [&](const std::string& g) {
             put(g + "/CRIT/ASSOC.ANM", gg_hostile_assoc_one_animation());
             put(g + "/CRIT/CR00PAGE.N00", gg_hostile_crit_page(255, 17000));
             put(g + "/CRIT/CR00PAGE.N01", gg_hostile_crit_page(255, 17000));
         },
         {"extract: left out 13509 frames of 29 creature kinds: their files' bytes cannot hold more (the first: "
          "CRIT/CR00PAGE.N00: the frames of creature 0 from 18 on are not made: its 17624 bytes cannot hold more)\n",
          "extract: the unpacking has written 255 MB, as much as one may"},
         [](const std::string& d) {
             uint64_t bytes = 0;
             file_memory_count(&bytes);
             EXPECT_LT(bytes, 300ull << 20);
             EXPECT_FALSE(mem_find((d + "\\sprites\\creatures\\00\\p0_018.png").c_str()));
             EXPECT_TRUE(mem_find((d + "\\levels\\level1.txt").c_str())) << "the levels are made all the same";
         }},
        {"two archives of 2000 entries sharing one 255 x 255 header",
         [&](const std::string& g) {
             put(g + "/DATA/OBJECTS.GR", gg_hostile_gr(2000));
             put(g + "/DATA/TMOBJ.GR", gg_hostile_gr(2000));
         },
         {"extract: left out 3984 pictures of 2 archives: their files' bytes cannot hold more (the first: OBJECTS.GR: "
          "its pictures from 8 on are not made: its 8110 bytes cannot hold more)\n"},
         [](const std::string& d) { EXPECT_EQ(files_in_store_under(d + "\\sprites\\wall_objects", 1999), 8); }},
        {"65535 directory entries name one block of 65535 strings of 8191 characters",
         [&](const std::string& g) { put(g + "/DATA/STRINGS.PAK", gg_hostile_strings(65535, 65535, 8191)); },
         {"extract: STRINGS.PAK: blocks holding more than 8192 strings: 1 (the first: block 1)",
          "extract: STRINGS.PAK decodes to more than 8388608 characters; block 1 from string 1024 on"},
         [](const std::string& d) {
             // The block's text holds what fits its megabyte.
             std::string block = slurp(d + "\\strings\\block0001.txt");
             EXPECT_EQ(lines_with(block, "0: aaa"), 1);
             EXPECT_EQ(lines_with(block, "1024: "), 0);
         }},
        {"a level's overlay block runs on for 420 KB",
         [&](const std::string& g) {
             gg_game game = game_of(false);
             put(g + "/DATA/LEV.ARK", gg_hostile_overlay(gg_lev_encode(game.levels, true), 1, 420 * 1024));
         },
         {"extract: LEV.ARK block 9 runs on for 430080 bytes; level 1 keeps its first 384"},
         [](const std::string& d) {
             std::string text = slurp(d + "\\levels\\level1.txt");
             EXPECT_EQ(count_lines(text, "overlay "), 12);
             EXPECT_EQ(count_lines(slurp(d + "\\levels\\level2.txt"), "overlay "), 12);
         }},
        {"65535 conversation slots share one conversation",
         [&](const std::string& g) { put(g + "/DATA/CNV.ARK", gg_hostile_cnv(65535, 30000)); },
         {"conv: conversations from 23 on are not made: CNV.ARK's 322158 bytes cannot hold more text"},
         [](const std::string& d) {
             EXPECT_TRUE(mem_find((d + "\\conversations\\022.txt").c_str()));
             EXPECT_FALSE(mem_find((d + "\\conversations\\023.txt").c_str()));
         }},
    };
    // SCOPED_TRACE adds the case's name to every failure inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        // The check is passed as look, so it inspects the store before unpack_spoiled clears it.
        EXPECT_GT(unpack_spoiled(c.spoil, &log, nullptr, c.check), 0);
        for (const char* m : c.messages) EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log.substr(0, 4000);
        // However many archives or creature kinds their allowance cut: one
        // line says it.
        int cut_lines = 0;
        // Splits the log at '\n'. A last line without a newline ends at the log's size. Each line
        // mentioning "cannot hold more" is counted once.
        for (size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            cut_lines += log.substr(at, end - at).find("cannot hold more") != std::string::npos;
        }
        // Cuts across many archives or creature kinds must be folded into a single line.
        EXPECT_LE(cut_lines, 1) << log.substr(0, 4000);
    }
}

// A data folder too long for the names under it: nothing could be made, and
// the unpacking says so instead of reporting success.
TEST(Extract, OverLongDataFolderFails) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    // Segments of up to 100 'd's are appended until the path reaches 680 characters. min(100, 679
    // - size) makes the last segment end exactly at 680: from 626, 53 'd's plus the slash give
    // 680.
    std::string data = tmp.str();
    while (data.size() < 680) data += "/" + std::string(std::min<size_t>(100, 679 - data.size()), 'd');
    file_memory_root("");
    testing::internal::CaptureStdout();
    // Both entry points refuse the path up front and report the 680 against the limit of 651.
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), -1);
    EXPECT_EQ(extract_core(data.c_str(), game.c_str()), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("extract: the data folder's path is too long (680 characters; at most 651)"), std::string::npos)
        << log;
    int entries = 0;
    // Apart from the game folder, the temporary folder must be empty, so no part of the long path
    // was created.
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) entries += e.path().filename() != "game";
    EXPECT_EQ(entries, 0) << "nothing was made";
#ifdef QZEXTRACT
    // When the tool's path is compiled in, the tool is run on the same folders with its output in
    // tmp/log. It must fail with status 1 and name the data folder.
    qztest::program_run run = qztest::run_program({QZEXTRACT, game, data}, tmp / "log");
    std::string tool_log = qztest::read_file(tmp / "log");
    EXPECT_EQ(run.status, 1) << "qzextract must fail";
    EXPECT_NE(tool_log.find("qzextract: the data folder " + data + " cannot be written"), std::string::npos)
        << tool_log;
#endif
}

// ---- what a step left out ------------------------------------------------------------

namespace {

// A game folder (or the data folder, before the unpacking) spoiled in one
// way, the lines saying what the unpacking left out (each the start of a
// line, in order) and another line the log must hold. qzextract ends with
// status 1 exactly when there is a line.
struct left_out_case {
    // lines are the expected starts of the report's lines, in order. also is a further substring
    // of the log. spoil_data changes the data folder on disk before the unpacking.
    const char* what;
    std::function<void(const std::string& game)> spoil;
    std::vector<std::string> lines;
    const char* also;  // or null
    std::function<void(const std::string& data)> spoil_data = nullptr;
};

// The offset of entry `i` of a GR archive (its table at 3) or of a CNV.ARK
// (its table at 2).
uint32_t table_offset(const std::string& file, size_t table, size_t i) {
    // Reads the 32-bit little-endian value of entry i in a table starting at byte table: for a GR
    // archive, entry 1 is bytes 7..10. If the four bytes run past the file, the result is 0. The
    // top byte is widened to uint32_t before the shift by 24 so the shift stays unsigned.
    std::string b = qztest::read_file(file);
    size_t at = table + 4 * i;
    return at + 4 <= b.size() ? uint32_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
                                         uint32_t(uint8_t(b[at + 3])) << 24)
                              : 0;
}

// Game folders where a step makes less than its input promises: nothing,
// far less, or all but one file. Every case lists every line it must make,
// so a step that reports what it did not leave out fails it too; those
// with no line promise nothing the unpacking does not make.
std::vector<left_out_case> left_out_cases() {
    // put writes bytes, cut truncates or extends a file in place, and gone removes it.
    auto put = [](const std::string& path, const gg_bytes& b) {
        qztest::write_file(path, std::string(b.begin(), b.end()));
    };
    auto cut = [](const std::string& path, uintmax_t size) { std::filesystem::resize_file(path, size); };
    auto gone = [](const std::string& path) { std::filesystem::remove(path); };
    // Beyond the limit of its kind (game_files.cpp), and sparse: no disk.
    auto oversize = [](const std::string& path) { std::filesystem::resize_file(path, 40u << 20); };
    // Every case's expected lines give the counts its spoiling leaves. Cutting QZ.EXE at the spell
    // table plus 4 * 30 bytes keeps 30 whole four-byte entries, leaving 18 of the 48 out.
    std::vector<left_out_case> cases = {
        {"ASSOC.ANM cut", [&](const std::string& g) { cut(g + "/CRIT/ASSOC.ANM", 300); },
         {"left out the 64 creature kinds: CRIT/ASSOC.ANM is 300 bytes; at least 384 are needed"}, nullptr},
        {"no ASSOC.ANM", [&](const std::string& g) { gone(g + "/CRIT/ASSOC.ANM"); },
         {"left out the 64 creature kinds: CRIT/ASSOC.ANM is missing"}, nullptr},
        {"every kind names an animation that does not exist",
         [&](const std::string& g) {
             // A copy of the shared game's table with every kind's animation set to 40, encoded as
             // the new ASSOC.ANM.
             gg_assoc a = game_of(false).assoc;
             for (auto& n : a.animation) n = 40;
             put(g + "/CRIT/ASSOC.ANM", gg_assoc_encode(a));
         },
         {"left out 64 of the 64 creature kinds: they name animations that do not exist (the first: kind 0, "
          "animation 40)"},
         "extract: creature 63 names animation 40, which does not exist; skipped"},
        {"no animation pages",
         [&](const std::string& g) {
             for (const char* p : {"CR00PAGE.N00", "CR00PAGE.N01", "CR01PAGE.N00"}) gone(g + "/CRIT/" + p);
         },
         {"left out the frames of 64 of the 64 creature kinds: their animation pages are missing or hold no frame "
          "that can be read (the first: CRIT/CR00PAGE.N00)"},
         nullptr},
        {"CNV.ARK cut after its table", [&](const std::string& g) { cut(g + "/DATA/CNV.ARK", 2 + 8 * 4); },
         {"left out 3 of the 3 conversations of DATA/CNV.ARK: 3 lie past its end (34 bytes)"}, nullptr},
        {"CNV.ARK cut in its table", [&](const std::string& g) { cut(g + "/DATA/CNV.ARK", 10); },
         {"left out the conversations of DATA/CNV.ARK from slot 2 on: its table of 8 slots runs past its end (10 "
          "bytes)",
          "left out 1 of the 1 conversations of DATA/CNV.ARK: 1 lie past its end (10 bytes)"},
         nullptr},
        {"no CNV.ARK", [&](const std::string& g) { gone(g + "/DATA/CNV.ARK"); },
         {"left out the conversations: DATA/CNV.ARK is missing"}, nullptr},
        {"CNV.ARK a folder",
         [&](const std::string& g) {
             // A folder replaces the file under the same name.
             gone(g + "/DATA/CNV.ARK");
             std::filesystem::create_directories(g + "/DATA/CNV.ARK");
         },
         {"left out the conversations: DATA/CNV.ARK is not a regular file"}, nullptr},
        {"CNV.ARK of one byte", [&](const std::string& g) { cut(g + "/DATA/CNV.ARK", 1); },
         {"left out the conversations: DATA/CNV.ARK is shorter than 2 bytes"}, nullptr},
        {"TERRAIN.DAT short", [&](const std::string& g) { cut(g + "/DATA/TERRAIN.DAT", 100); },
         {"left out the terrain list: DATA/TERRAIN.DAT is 100 bytes; at least 1024 are needed"}, nullptr},
        {"TERRAIN.DAT a folder",
         [&](const std::string& g) {
             // As with CNV.ARK: the path exists but is a folder.
             gone(g + "/DATA/TERRAIN.DAT");
             std::filesystem::create_directories(g + "/DATA/TERRAIN.DAT");
         },
         {"left out the terrain list: DATA/TERRAIN.DAT is not a regular file"},
         "DATA/TERRAIN.DAT is not a regular file (a folder); not read"},
        {"TERRAIN.DAT of 900 MB (sparse)", [&](const std::string& g) { cut(g + "/DATA/TERRAIN.DAT", 900u << 20); },
         {"left out the terrain list: DATA/TERRAIN.DAT is larger than such a file may be"},
         "DATA/TERRAIN.DAT is 943718400 bytes, more than the 1048576 such a file may have; not read"},
        {"SKILLS.DAT empty", [&](const std::string& g) { cut(g + "/DATA/SKILLS.DAT", 0); },
         {"left out the class list: DATA/SKILLS.DAT is empty"}, nullptr},
        {"WEAPONS.DAT a byte short", [&](const std::string& g) { cut(g + "/DATA/WEAPONS.DAT", 447); },
         {"left out the weapon picture offsets: DATA/WEAPONS.DAT is 447 bytes, not 448"}, nullptr},
        {"OBJECTS.DAT short", [&](const std::string& g) { cut(g + "/DATA/OBJECTS.DAT", 100); },
         {"left out the light list: DATA/OBJECTS.DAT is 100 bytes; at least 3458 are needed",
          "left out the object list: DATA/OBJECTS.DAT is 100 bytes; at least 3474 are needed"},
         nullptr},
        {"no COMOBJ.DAT", [&](const std::string& g) { gone(g + "/DATA/COMOBJ.DAT"); },
         {"left out the object list: DATA/COMOBJ.DAT is missing"}, nullptr},
        {"QZ.EXE without a spell table", [&](const std::string& g) { put(g + "/QZ.EXE", gg_bytes(4096, 0)); },
         {"left out the spell list: QZ.EXE holds no spell table (no \"FBOV\" after its first byte)"}, nullptr},
        {"OBJECTS.GR's table runs past its end",
         [&](const std::string& g) { put(g + "/DATA/OBJECTS.GR", {1, 0xD0, 0x07, 0, 0, 0, 0}); },
         {"left out 2000 of the 2000 pictures of OBJECTS.GR: they cannot be read from its 7 bytes"}, nullptr},
        {"OBJECTS.GR holds no picture", [&](const std::string& g) { put(g + "/DATA/OBJECTS.GR", {1, 0, 0}); },
         {"left out the pictures of OBJECTS.GR: its 3 bytes hold no picture"}, nullptr},
        {"PANELS.GR without a panel", [&](const std::string& g) { put(g + "/DATA/PANELS.GR", gg_hostile_gr(3)); },
         {"left out the panels of PANELS.GR: none of its 3 entries is a whole 83 x 114 panel within its"}, nullptr},
        {"songs and speech that cannot be converted",
         [&](const std::string& g) {
             // Files present under the expected names whose contents are no song or speech, so
             // conversion fails.
             qztest::write_file(g + "/SOUND/QZ01.XMI", "not a song");
             qztest::write_file(g + "/SOUND/SP01.VOC", "not speech");
         },
         {"left out 2 of the 2 songs and speech files of SOUND: they cannot be read or converted (the first: "},
         nullptr},
        {"empty files to copy",
         [&](const std::string& g) {
             // Three of SOUND's four copied files are emptied, so three of four copies are left
             // out.
             for (const char* f : {"QZ.MT", "QZ.AD", "SOUNDS.DAT"}) cut(g + "/SOUND/" + f, 0);
         },
         {"left out 3 of the 4 copies of SOUND's files: they are empty or cannot be read (the first: QZ.MT)"},
         nullptr},
        {"a short screen", [&](const std::string& g) { cut(g + "/DATA/BLNKMAP.BYT", 63999); },
         {"left out 1 of the 1 screens: their files are shorter than 64000 bytes or cannot be read (the first: "
          "BLNKMAP.BYT)"},
         nullptr},

        // What was once said only when a step made less than half.
        {"WEAPONS.GR cut: 106 of its 224 pictures past its end",
         [&](const std::string& g) {
             // A fixed seed gives the same 224 pictures on each run.
             gg_rng rng(5);
             std::vector<gg_picture> pictures;
             for (int i = 0; i < 224; i++) pictures.push_back(gg_pattern_picture(rng, 8, 10, 8, 3));
             put(g + "/DATA/WEAPONS.GR", gg_gr_encode_pictures(pictures));
             // Truncating at entry 118's offset leaves entries 118 to 223 past the end: 224 - 118
             // = 106 left out.
             cut(g + "/DATA/WEAPONS.GR", table_offset(g + "/DATA/WEAPONS.GR", 3, 118));
         },
         {"left out 106 of the 224 pictures of WEAPONS.GR: they cannot be read from its "}, nullptr},
        {"OBJECTS.GR and TMOBJ.GR cut in their second picture",
         [&](const std::string& g) {
             // Each archive is cut 2 bytes into its second picture (entry 1), so each loses one
             // picture and one line covers both archives.
             for (const char* f : {"/DATA/OBJECTS.GR", "/DATA/TMOBJ.GR"}) cut(g + f, table_offset(g + f, 3, 1) + 2);
         },
         {"left out 2 pictures of 2 archives: they cannot be read from their files' bytes (the first: 1 of the 2 "
          "pictures of OBJECTS.GR: they cannot be read from its "},
         nullptr},
        {"PANELS.GR cut in its second panel",
         [&](const std::string& g) {
             // The game's own panels with entry 0 repeated in front; the expected line counts 3
             // entries.
             std::vector<gg_gr_entry> entries;
             for (const gg_archive& a : game_of(false).archives)
                 if (a.name == "PANELS.GR") entries = a.entries;
             entries.insert(entries.begin(), entries[0]);
             put(g + "/DATA/PANELS.GR", gg_gr_encode(entries));
             // Cuts 100 bytes after the second entry's start, so the expected line leaves out 2 of
             // the 3.
             cut(g + "/DATA/PANELS.GR", table_offset(g + "/DATA/PANELS.GR", 3, 1) + 100);
         },
         {"left out 2 of the 3 entries of PANELS.GR: they lie past its end ("}, nullptr},
        {"CR00PAGE.N00 cut in its last frame",
         [&](const std::string& g) {
             std::string page = qztest::read_file(g + "/CRIT/CR00PAGE.N00");
             crit_page_info info;
             // The page is parsed to find its frames. The test needs exactly 3, then cuts 2 bytes
             // into the third frame (frame_offsets[2]).
             ASSERT_TRUE(crit_page((const uint8_t*)page.data(), page.size(), &info));
             ASSERT_EQ(info.frame_count, 3);
             cut(g + "/CRIT/CR00PAGE.N00", info.frame_offsets[2] + 2);
         },
         {"left out 32 frames of 32 creature kinds: they cannot be read from their pages (the first: 1 of the 3 "
          "frames of creature 0 in CRIT/CR00PAGE.N00: they cannot be read from its "},
         nullptr},
        {"CR00PAGE.N01 over its limit", [&](const std::string& g) { oversize(g + "/CRIT/CR00PAGE.N01"); },
         {"left out the frames of CRIT/CR00PAGE.N01: it is larger than such a file may be"},
         "files: "},
        {"CR00PAGE.N01 not an animation page", [&](const std::string& g) { put(g + "/CRIT/CR00PAGE.N01", {1, 2}); },
         {"left out the frames of CRIT/CR00PAGE.N01: it cannot be read as an animation page"}, nullptr},
        {"CR00PAGE.N00's header promises no frame: its first 64 bytes 0xFF (255 slots, no frame)",
         [&](const std::string& g) {
             // The page is cut to 1024 bytes and its first 64 bytes are set to 0xFF, the header
             // the case's title describes.
             std::string page = qztest::read_file(g + "/CRIT/CR00PAGE.N00");
             page.resize(1024);
             std::fill(page.begin(), page.begin() + 64, '\xFF');
             qztest::write_file(g + "/CRIT/CR00PAGE.N00", page);
         },
         {"left out the frames of CRIT/CR00PAGE.N00: it cannot be read as an animation page"}, nullptr},
        {"animation 1's only page missing", [&](const std::string& g) { gone(g + "/CRIT/CR01PAGE.N00"); },
         {"left out the frames of 32 of the 64 creature kinds: their animation pages are missing or hold no frame "
          "that can be read (the first: CRIT/CR01PAGE.N00)"},
         nullptr},
        {"one kind names an animation that does not exist",
         [&](const std::string& g) {
             // Only kind 5 names animation 40, so 1 of the 64 kinds is left out and its own log
             // line is also expected.
             gg_assoc a = game_of(false).assoc;
             a.animation[5] = 40;
             put(g + "/CRIT/ASSOC.ANM", gg_assoc_encode(a));
         },
         {"left out 1 of the 64 creature kinds: they name animations that do not exist (the first: kind 5, "
          "animation 40)"},
         "extract: creature 5 names animation 40, which does not exist; skipped"},
        {"a song over its limit", [&](const std::string& g) { oversize(g + "/SOUND/QZ01.XMI"); },
         {"left out 1 of the 2 songs and speech files of SOUND: they cannot be read or converted (the first: "
          "QZ01.XMI)",
          "left out 1 of the 4 copies of SOUND's files: they are empty or cannot be read (the first: QZ01.XMI)"},
         "files: "},
        {"speech over its limit", [&](const std::string& g) { oversize(g + "/SOUND/SP01.VOC"); },
         {"left out 1 of the 2 songs and speech files of SOUND: they cannot be read or converted (the first: "
          "SP01.VOC)"},
         "files: "},
        // Names the listing of SOUND once passed over.
        {"a song that is a folder",
         [&](const std::string& g) {
             // A folder named like the song, so it can be neither converted nor copied: two lines.
             gone(g + "/SOUND/QZ01.XMI");
             std::filesystem::create_directories(g + "/SOUND/QZ01.XMI");
         },
         {"left out 1 of the 2 songs and speech files of SOUND: they cannot be read or converted (the first: "
          "QZ01.XMI)",
          "left out 1 of the 4 copies of SOUND's files: they are empty or cannot be read (the first: QZ01.XMI)"},
         "files: "},
        {"speech that is a symbolic link in a loop",
         [&](const std::string& g) {
             // A relative link named SP01.VOC pointing at SP01.VOC resolves to itself, so opening
             // it fails with a loop.
             gone(g + "/SOUND/SP01.VOC");
             std::filesystem::create_symlink("SP01.VOC", g + "/SOUND/SP01.VOC");
         },
         {"left out 1 of the 2 songs and speech files of SOUND: they cannot be read or converted (the first: "
          "SP01.VOC)"},
         nullptr},
        {"a song whose name cannot be a file's",
         [&](const std::string& g) {
             // On Linux "\" is an ordinary character of a file name.
             std::filesystem::copy_file(g + "/SOUND/QZ01.XMI", g + "/SOUND/a\\..\\escape.XMI");
         },
         {"left out 1 of the songs and speech files of SOUND: their names cannot be names in the data folder (the "
          "first: a\\..\\escape.XMI)"},
         nullptr},
        {"a screen over its limit beside a whole one",
         [&](const std::string& g) {
             // The whole screen is copied to MAIN.BYT before BLNKMAP.BYT is made oversize, so 1 of
             // 2 screens is left out.
             std::filesystem::copy_file(g + "/DATA/BLNKMAP.BYT", g + "/DATA/MAIN.BYT");
             oversize(g + "/DATA/BLNKMAP.BYT");
         },
         {"left out 1 of the 2 screens: their files are shorter than 64000 bytes or cannot be read (the first: "
          "BLNKMAP.BYT)"},
         "files: "},
        {"CNV.ARK cut before its last conversation",
         [&](const std::string& g) {
             // The largest of the 8 table offsets is the start of the last conversation. Cutting
             // one byte past it leaves only that conversation past the end.
             uint32_t last = 0;
             for (size_t i = 0; i < 8; i++) last = std::max(last, table_offset(g + "/DATA/CNV.ARK", 2, i));
             cut(g + "/DATA/CNV.ARK", last + 1);
         },
         {"left out 1 of the 3 conversations of DATA/CNV.ARK: 1 lie past its end ("}, nullptr},
        {"QZ.EXE cut after 30 spells",
         [&](const std::string& g) { cut(g + "/QZ.EXE", game_of(false).exe.spell_table_at + 4 * 30); },
         {"left out 18 of the 48 spells: QZ.EXE's spell table at 0x8000 runs past its end ("}, nullptr},
        {"a block of strings larger than its text file",
         [&](const std::string& g) { put(g + "/DATA/STRINGS.PAK", gg_hostile_strings(1, 200, 8191)); },
         {"left out 74 of the strings of STRINGS.PAK: they do not fit their block's text file (the first: block 1, "
          "string 126)"},
         nullptr},

        // Something other than a file where one of ours goes in the data
        // folder: never taken for the user's file, never replaced, never
        // waited on; the game's own is kept in memory in its place.
        {"the data folder's levels/level1.txt is a folder", [](const std::string&) {},
         {"left out 1 file of the data folder: something other than a file stands where it goes "
          "(levels/level1.txt: a folder); the game's own is kept in memory in its place"},
         nullptr,
         [](const std::string& d) { std::filesystem::create_directories(d + "/levels/level1.txt/x"); }},
        {"the data folder's first wall is a FIFO", [](const std::string&) {},
         {"left out 1 file of the data folder: something other than a file stands where it goes "
          "(textures/walls/000.png: a FIFO, a device or an entry that does not open)"},
         nullptr,
         [](const std::string& d) {
             // A FIFO where the first wall goes. The test requires mkfifo to succeed, so the case
             // cannot pass without the FIFO.
             std::filesystem::create_directories(d + "/textures/walls");
             ASSERT_EQ(mkfifo((d + "/textures/walls/000.png").c_str(), 0644), 0);
         }},
        {"the data folder's spells and classes are a device", [](const std::string&) {},
         {"left out 2 files of the data folder: something other than a file stands where they go (the first: "
          "magic/spells.txt: a FIFO, a device or an entry that does not open); the game's own are kept in memory in "
          "their place"},
         nullptr,
         [](const std::string& d) {
             // Links to /dev/null put a device at the paths of the spells and classes files.
             std::filesystem::create_directories(d + "/magic");
             std::filesystem::create_directories(d + "/character");
             std::filesystem::create_symlink("/dev/null", d + "/magic/spells.txt");
             std::filesystem::create_symlink("/dev/null", d + "/character/classes.txt");
         }},

        // What the game folder may lack promised nothing.
        {"no SOUND folder", [&](const std::string& g) { std::filesystem::remove_all(g + "/SOUND"); }, {}, nullptr},
        {"no CR00PAGE.N01: animation 0 keeps its first page",
         [&](const std::string& g) { gone(g + "/CRIT/CR00PAGE.N01"); }, {}, nullptr},
    };
    // The lambda captures f and oversize by value: the case outlives this loop iteration, and each
    // case needs its own file name.
    for (const char* f : {"QZ.MT", "QZ.AD", "SOUNDS.DAT"})
        cases.push_back({f, [f, oversize](const std::string& g) { oversize(g + "/SOUND/" + f); },
                         {std::string("left out 1 of the 4 copies of SOUND's files: they are empty or cannot be read "
                                      "(the first: ") +
                          f + ")"},
                         "files: "});
    return cases;
}

}  // namespace

// The unpacking goes on and says in one line per step what was left out
// and why; the report keeps the lines.
TEST(Extract, LeftOutStepsAreSaid) {
    // Each case runs through the in-memory store with its data-folder spoiling, if any.
    for (const left_out_case& c : left_out_cases()) {
        SCOPED_TRACE(c.what);
        std::string log;
        extract_report report;
        EXPECT_GT(unpack_spoiled(c.spoil, &log, &report, nullptr, c.spoil_data), 0) << "the unpacking goes on";
        // ASSERT stops the case when the count differs, before report.lines is indexed past what
        // it holds.
        ASSERT_EQ(report.left_out, int(c.lines.size())) << log.substr(0, 4000);
        for (size_t i = 0; i < c.lines.size(); i++) {
            // Each report line must start with its expected text, in order.
            EXPECT_EQ(std::string(report.lines[i]).rfind(c.lines[i], 0), 0u) << report.lines[i];
            // The log holds the same line prefixed with "extract: " and ending in a newline.
            EXPECT_NE(log.find(std::string("extract: ") + report.lines[i] + "\n"), std::string::npos) << log;
        }
        if (c.also) {
            EXPECT_NE(log.find(c.also), std::string::npos) << log.substr(0, 4000);
        }
    }
}

// The size limits of the game's files, by name, and the synthetic game
// (full size) within them.
TEST(GameFiles, LimitsByName) {
    // Limits are looked up by name alone. Case and separator do not matter
    // ("game\data\allpals.dat" matches like "PALS.DAT"), and any page number matches the page
    // pattern. README.TXT and the empty path fall to 16 MB. 64 << 10 is 65536.
    const struct {
        const char* path;
        uint64_t max;
    } rows[] = {
        {"game/DATA/PALS.DAT", 64 << 10},      {"game\\data\\allpals.dat", 64 << 10},
        {"OBJECTS.DAT", 1 << 20},               {"CRIT/CR05PAGE.N01", 1 << 20},
        {"CRIT/cr37page.n00", 1 << 20},         {"DATA/OBJECTS.GR", 16 << 20},
        {"DATA/LEV.ARK", 16 << 20},             {"QZ.EXE", 32 << 20},
        {"SOUND/SP01.VOC", 32 << 20},           {"SOUND/QZ01.XMI", 8 << 20},
        {"DATA/CNV.ARK", 8 << 20},              {"DATA/fontbig.sys", 1 << 20},
        {"DATA/README.TXT", 16 << 20},          {"", 16 << 20},
    };
    for (const auto& r : rows) EXPECT_EQ(game_file_max(r.path), r.max) << r.path;
    // Every file of the full synthetic game is within its limit, so the limits never refuse the
    // generator's own data.
    for (const gg_file& f : gg_game_files(game_of(true))) EXPECT_LE(f.bytes.size(), game_file_max(f.path.c_str())) << f.path;
}

#ifdef __linux__
// Every file of the game folder is opened at most once per unpacking, the
// files that several steps need among them: the palettes (every picture
// archive, the textures), OBJECTS.DAT (the lights and the objects), an
// animation's pages (every creature kind on it), a song (its conversion
// and its copy). Opens are counted by the system's file watch (closes
// watched too: the watch folds an event into the same one just before it).
TEST(Extract, SharedFilesAreReadOnce) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    // Non-blocking, so the read loop below ends once the queued events are drained instead of
    // waiting.
    int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    std::map<int, std::string> watched;
    for (const gg_file& f : gg_game_files(game_of(false))) {
        // One watch per game file. The watch descriptor maps back to the file's path for counting.
        int w = inotify_add_watch(watcher, (game + "/" + f.path).c_str(), IN_OPEN | IN_CLOSE);
        ASSERT_GE(w, 0) << f.path;
        watched[w] = f.path;
    }
    std::string data = tmp / "mem";
    // The unpacking goes into memory so only reads of the game folder happen.
    file_memory_root(data.c_str());
    EXPECT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::map<std::string, int> opens;
    alignas(inotify_event) char events[8192];
    // Reads until read returns 0 or less (-1 with EAGAIN once empty). Each record is an
    // inotify_event followed by len name bytes, which is how the pointer steps to the next one.
    // Only IN_OPEN events are counted per path.
    for (ssize_t n; (n = read(watcher, events, sizeof events)) > 0;)
        for (char* e = events; e < events + n; e += sizeof(inotify_event) + ((inotify_event*)e)->len)
            if (((inotify_event*)e)->mask & IN_OPEN) opens[watched[((inotify_event*)e)->wd]]++;
    close(watcher);
    // No file of the game folder may be opened twice.
    for (const auto& [w, f] : watched) EXPECT_LE(opens[f], 1) << f;
    // These files are needed by several steps and must each be opened exactly once.
    for (const char* f : {"DATA/ALLPALS.DAT", "DATA/PALS.DAT", "DATA/OBJECTS.DAT", "CRIT/CR00PAGE.N00",
                          "CRIT/CR01PAGE.N00", "SOUND/QZ01.XMI", "SOUND/SP01.VOC", "SOUND/QZ.MT", "DATA/BLNKMAP.BYT"})
        EXPECT_EQ(opens[f], 1) << f;
    // Empties the store and the root so later tests start on disk.
    file_memory_clear();
    file_memory_root("");
}

namespace {

// The process's peak resident memory so far, in KB.
long peak_kb() {
    // VmHWM is the peak resident set in kB. atol skips the spaces after the tag and stops at "
    // kB". A status without the tag gives -1.
    std::string status = qztest::read_file("/proc/self/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

}  // namespace

// Huge files in the game folder (sparse: they cost no disk) are refused
// unread, so an unpacking into memory stays small whatever the folder
// holds. Each would fit the arena and was once read whole.
TEST(Extract, HugeFilesTakeNoMemory) {
    // The peak is a high-water mark, so growth is taken as the difference from the peak read just
    // before the unpacking. Six sparse files of 900 << 20 = 943718400 bytes each must raise it by
    // less than 256 * 1024 KB, and the log must refuse CNV.ARK against its limit of 8388608.
    IN_OWN_PROCESS({
        TempDir tmp;
        std::string game = write_game(tmp, game_of(false));
        for (const char* f : {"DATA/TERRAIN.DAT", "DATA/CNV.ARK", "CRIT/CR00PAGE.N00", "SOUND/QZ01.XMI",
                              "DATA/BLNKMAP.BYT", "DATA/OBJECTS.DAT"})
            std::filesystem::resize_file(game + "/" + f, 900u << 20);
        std::string data = tmp / "mem";
        file_memory_root(data.c_str());
        long before = peak_kb();
        testing::internal::CaptureStdout();
        int made = extract_missing(data.c_str(), game.c_str());
        std::string log = testing::internal::GetCapturedStdout();
        long grown = peak_kb() - before;
        EXPECT_GT(made, 0);
        EXPECT_LT(grown, 256 * 1024) << "KB more at the peak; the files are 900 MB each";
        EXPECT_NE(log.find("DATA/CNV.ARK is 943718400 bytes, more than the 8388608 such a file may have"),
                  std::string::npos)
            << log.substr(0, 4000);
        file_memory_root("");
    });
}
#endif

#if defined(QZEXTRACT) && !defined(_WIN32)
// The tool: a summary of what was made; what was left out listed after it
// with status 1; a data folder holding a symbolic link in a loop is listed
// without it. When it fails, it names the folder at fault: the game folder
// for what the game lacks, the data folder for what cannot be written.
TEST(QzExtract, SummaryAndStatus) {
    // data is relative to the test's folder. spoil gets both folders. status is the tool's
    // expected exit code. blamed names the folder whose "qzextract: the ... folder " line must
    // appear. says are substrings the log must hold.
    struct Case {
        const char* what;
        const char* data;  // the data folder, under the test's folder
        std::function<void(const std::string& game, const std::string& data)> spoil;
        int status;
        const char* blamed;  // "game", "data" or null
        std::vector<const char*> says;
    };
    const Case cases[] = {
        {"the synthetic game", "data", [](const std::string&, const std::string&) {}, 0, nullptr,
         {"files made this run"}},
        {"ASSOC.ANM cut", "data",
         [](const std::string& g, const std::string&) { std::filesystem::resize_file(g + "/CRIT/ASSOC.ANM", 300); },
         1, "game",
         {"files made this run",
          "qzextract: 1 thing left out of the data tree:\n"
          "  left out the 64 creature kinds: CRIT/ASSOC.ANM is 300 bytes; at least 384 are needed\n",
          "/game was not unpacked whole (see above)\n"}},
        {"no STRINGS.PAK", "data",
         [](const std::string& g, const std::string&) { std::filesystem::remove(g + "/DATA/STRINGS.PAK"); }, 1,
         "game", {"/game could not be unpacked (see above)\n"}},
        {"a symbolic link in a loop in the data folder", "data",
         [](const std::string&, const std::string& d) {
             // A link named loop pointing at itself inside the data folder. The tool must still
             // end with status 0.
             std::filesystem::create_directories(d);
             std::filesystem::create_symlink("loop", d + "/loop");
         },
         0, nullptr, {"files made this run"}},
        {"the data folder's parent is a file", "file/data",
         [](const std::string&, const std::string& d) {
             // A regular file named "file" stands where the data folder's parent goes, so nothing
             // under it can be made.
             qztest::write_file(std::filesystem::path(d).parent_path().string(), "x");
         },
         1, "data", {"extract: cannot write ", "/file/data cannot be written (see above)\n"}},
        {"the data folder is a file", "data",
         [](const std::string&, const std::string& d) { qztest::write_file(d, "x"); }, 1, "data",
         {"/data cannot be written (see above)\n"}},
        // One folder of the tree taken by a file: the rest is made.
        {"the data tree's magic folder is a file", "data",
         [](const std::string&, const std::string& d) {
             // magic is a file, so magic/spells.txt cannot be written, while the rest of the tree
             // is made and one line lists the loss.
             std::filesystem::create_directories(d);
             qztest::write_file(d + "/magic", "x");
         },
         1, "data",
         {"files made this run",
          "qzextract: 1 thing left out of the data tree:\n  left out 1 file that cannot be written under the data "
          "folder (the first: magic/spells.txt: Not a directory)\n",
          "/data was not written whole (see above)\n"}},
        // A failed write says why, and names its folder as the system does.
        {"the data tree's strings folder is a file", "data",
         [](const std::string&, const std::string& d) {
             // With strings a file, writing a block fails. The log must give the system's reason
             // and name the folder as the system does.
             std::filesystem::create_directories(d);
             qztest::write_file(d + "/strings", "x");
         },
         1, "data",
         {"/data/strings/block0001.txt: Not a directory\n", " string blocks in ", "/data/strings\n",
          "/data cannot be written (see above)\n"}},
        // When the game then fails the unpacking, the game folder is named.
        {"the magic folder is a file and W64.TR is cut", "data",
         [](const std::string& g, const std::string& d) {
             // The data folder is spoiled as above, but the cut W64.TR fails the unpacking, so the
             // game folder is the one named.
             std::filesystem::create_directories(d);
             qztest::write_file(d + "/magic", "x");
             std::filesystem::resize_file(g + "/DATA/W64.TR", 4 + 4 * 210 + 100);
         },
         1, "game", {"extract: W64.TR texture", "/game could not be unpacked (see above)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::string game = write_game(tmp, game_of(false));
        std::string data = tmp / c.data;
        c.spoil(game, data);
        // The tool runs on disk with its combined output in tmp/log.
        qztest::program_run run = qztest::run_program({QZEXTRACT, game, data}, tmp / "log");
        std::string log = qztest::read_file(tmp / "log");
        EXPECT_EQ(run.status, c.status) << log.substr(0, 4000);
        for (const char* s : c.says) EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log.substr(0, 4000);
        // A status of 0 must come with no "left out" anywhere in the log.
        if (c.status == 0) {
            EXPECT_EQ(log.find("left out"), std::string::npos) << log.substr(0, 4000);
        }
        // Each folder's blame line must appear exactly when the case names it. A null blamed
        // requires neither line.
        for (const char* folder : {"game", "data"}) {
            bool blamed = c.blamed && strcmp(c.blamed, folder) == 0;
            std::string says = std::string("qzextract: the ") + folder + " folder ";
            EXPECT_EQ(log.find(says) != std::string::npos, blamed) << says << "\n" << log.substr(0, 4000);
        }
    }
}

// Whatever a step left out, however little, qzextract lists it after its
// summary and ends with status 1; it ends with 0 only when nothing was.
TEST(QzExtract, EveryLossEndsNonZero) {
    // The same cases as LeftOutStepsAreSaid, through the tool and on disk. spoil_data runs on the
    // real data folder before the run.
    for (const left_out_case& c : left_out_cases()) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::string game = write_game(tmp, game_of(false));
        c.spoil(game);
        std::string data = tmp / "data";
        if (c.spoil_data) c.spoil_data(data);
        qztest::program_run run = qztest::run_program({QZEXTRACT, game, data}, tmp / "log");
        std::string log = qztest::read_file(tmp / "log");
        // Status 1 exactly when the case expects a line, and 0 for the cases that promise nothing.
        EXPECT_EQ(run.status, c.lines.empty() ? 0 : 1) << log.substr(0, 4000);
        EXPECT_NE(log.find("files made this run"), std::string::npos) << log.substr(0, 4000);
        // Each line appears in the tool's list after a newline and two spaces of indent.
        for (const std::string& line : c.lines)
            EXPECT_NE(log.find("\n  " + line), std::string::npos) << line << "\n" << log.substr(0, 4000);
    }
}
#endif
