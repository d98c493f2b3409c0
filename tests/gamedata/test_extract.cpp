// The unpacking, end to end on the synthetic game folder: in memory and on
// disk, what it makes, that a second run makes nothing, and the folders it
// must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <string>
#include <vector>

#include "base.h"
#include "extract.h"
#include "gamegen.h"
#include "gamegen_hostile.h"
#include "png.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

std::string slurp(const std::string& path) {
    uint64_t mark = arena_mark();
    file_data d = file_read(path.c_str());
    std::string s = d.data ? std::string((const char*)d.data, d.len) : std::string();
    arena_reset(mark);
    return s;
}

bool crlf_only(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    return !text.empty() && text.back() == '\n';
}

const gg_game& game_of(bool full) {
    static gg_game minimal = gg_make_game(gg_options{3, false});
    static gg_game big = gg_make_game(gg_options{7, true});
    return full ? big : minimal;
}

std::string write_game(const TempDir& tmp, const gg_game& g, const std::string& name = "game") {
    std::string dir = tmp / name;
    EXPECT_TRUE(gg_write_files(dir, gg_game_files(g)));
    return dir;
}

int count_lines(const std::string& text, const char* prefix) {
    std::string key = std::string("\r\n") + prefix;
    int n = 0;
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at++) n++;
    return n;
}

// Checks the made tree against what the generator was told to write.
void check_tree(const std::string& data, const gg_game& g) {
    uint8_t pal[768];
    ASSERT_TRUE(extract_main_palette(g.pals.data(), g.pals.size(), pal));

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
    for (auto& t : texts) {
        std::string text = slurp(data + "\\" + t.rel);
        ASSERT_FALSE(text.empty()) << t.rel;
        EXPECT_EQ(text.rfind(t.header, 0), 0u) << t.rel;
        EXPECT_TRUE(crlf_only(text)) << t.rel;
    }
    for (const gg_string_block& b : g.strings) {
        char rel[64];
        snprintf(rel, sizeof rel, "\\strings\\block%04d.txt", b.number);
        std::string text = slurp(data + rel);
        EXPECT_EQ(text.rfind("# STRINGS.PAK block", 0), 0u) << rel;
        EXPECT_TRUE(crlf_only(text)) << rel;
        EXPECT_EQ(count_lines(text, "") - 1, int(b.strings.size())) << rel;
    }
    std::string spells = slurp(data + "\\magic\\spells.txt");
    EXPECT_EQ(count_lines(spells, "spell "), int(g.exe.spells.size()));

    for (int n = 1; n <= 9; n++) {
        std::string text = slurp(data + "\\levels\\level" + std::to_string(n) + ".txt");
        EXPECT_EQ(count_lines(text, "tile "), 4096) << n;
        EXPECT_EQ(count_lines(text, "object "), 1024) << n;
        EXPECT_EQ(count_lines(text, "rest "), 73) << n;
    }

    uint64_t mark = arena_mark();
    // Every archive's pictures: RGBA through the main palette, index 0 clear.
    for (const gg_archive& a : g.archives) {
        if (a.name == "PANELS.GR") continue;
        const char* folder = extract_archive_folder(a.name.c_str());
        ASSERT_NE(folder, nullptr) << a.name;
        for (size_t i = 0; i < a.entries.size(); i++) {
            const gg_picture& p = a.entries[i].picture;
            char path[800];
            snprintf(path, sizeof path, "%s\\%s\\%03d.png", data.c_str(), folder, int(i));
            if (p.width == 0 || p.height == 0) {
                EXPECT_FALSE(file_exists(path)) << path;
                continue;
            }
            png_image img;
            ASSERT_TRUE(png_read(path, &img)) << path;
            ASSERT_EQ(img.width, p.width);
            ASSERT_EQ(img.height, p.height);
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
    arena_reset(mark);
}

}  // namespace

TEST(Extract, FullGameOnDisk) {
    TempDir tmp;
    const gg_game& g = game_of(true);
    std::string game = write_game(tmp, g);
    std::string data = tmp / "data";
    file_memory_root("");
    int made = extract_missing(data.c_str(), game.c_str());
    ASSERT_GT(made, 271);
    check_tree(data, g);
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/levels/level1.txt"));
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 0) << "a second run makes nothing";

    // Deleting one file makes that file alone again.
    std::filesystem::remove(tmp / "data/textures/walls/007.png");
    std::filesystem::remove(tmp / "data/strings/block0004.txt");
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 2);
}

TEST(Extract, FullGameInMemory) {
    TempDir tmp;
    const gg_game& g = game_of(true);
    std::string game = write_game(tmp, g);
    std::string data = tmp / "mem";
    file_memory_root(data.c_str());
    int made = extract_missing(data.c_str(), game.c_str());
    ASSERT_GT(made, 271);
    EXPECT_FALSE(std::filesystem::exists(tmp / "mem")) << "an in-memory tree writes nothing to disk";
    check_tree(data, g);
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 0) << "a second run makes nothing";
    file_memory_root("");
}

TEST(Extract, MinimalGameIsEnough) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    std::string data = tmp / "data";
    file_memory_root("");
    EXPECT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    check_tree(data, game_of(false));
}

// Each required input broken in turn: the result and the message.
TEST(Extract, FailingFolders) {
    struct Case {
        const char* what;
        std::function<void(const std::string& game)> spoil;
        const char* message;  // the log line must contain this
    };
    const Case cases[] = {
        {"no STRINGS.PAK", [](const std::string& g) { std::filesystem::remove(g + "/DATA/STRINGS.PAK"); },
         "STRINGS.PAK is missing"},
        {"STRINGS.PAK cut", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/STRINGS.PAK", 40); },
         "extract: STRINGS.PAK is not as expected"},
        {"PALS.DAT short", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/PALS.DAT", 6143); },
         "PALS.DAT"},
        {"no OBJECTS.GR", [](const std::string& g) { std::filesystem::remove(g + "/DATA/OBJECTS.GR"); },
         "extract: OBJECTS.GR or ALLPALS.DAT is missing"},
        {"ALLPALS.DAT short", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/ALLPALS.DAT", 511); },
         "extract: OBJECTS.GR or ALLPALS.DAT is missing"},
        {"no W64.TR", [](const std::string& g) { std::filesystem::remove(g + "/DATA/W64.TR"); },
         "extract: the original files are missing or wrong in"},
        {"W64.TR cut", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/W64.TR", 4 + 4 * 210 + 100); },
         "extract: W64.TR texture"},
        {"no LEV.ARK", [](const std::string& g) { std::filesystem::remove(g + "/DATA/LEV.ARK"); },
         "extract: the original files are missing or wrong in"},
        {"LEV.ARK cut", [](const std::string& g) { std::filesystem::resize_file(g + "/DATA/LEV.ARK", 2 + 27 * 4 + 1000); },
         "is not as expected"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        std::string game = write_game(tmp, game_of(false));
        c.spoil(game);
        std::string data = tmp / "data";
        file_memory_root("");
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
    gg_bytes song = gg_xmi_encode(g.songs[0].events, g.songs[0].timbres);
    // On Linux "\" is an ordinary character of a file name.
    qztest::write_file(game + "/SOUND/a\\..\\..\\escape.XMI", std::string(song.begin(), song.end()));
    std::string data = tmp / "data";
    file_memory_root("");
    testing::internal::CaptureStdout();
    EXPECT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("is not a plain name"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(tmp / "escape.mid"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "escape.xmi"));
    for (auto& e : std::filesystem::recursive_directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find("escape.mid"), std::string::npos) << e.path();
}

// An animation number of 32 or more in ASSOC.ANM names no animation.
TEST(Extract, CreatureAnimationNumberChecked) {
    TempDir tmp;
    gg_game g = game_of(false);
    g.assoc.animation[5] = 40;
    std::string game = write_game(tmp, g);
    std::string data = tmp / "data";
    file_memory_root("");
    testing::internal::CaptureStdout();
    EXPECT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("creature 5 names animation 40"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(tmp / "data/sprites/creatures/05/anim.txt"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "data/sprites/creatures/06/anim.txt"));
}

TEST(Extract, ListOfCoreFiles) {
    char names[300][48];
    EXPECT_EQ(extract_list(names, 300), 271);
    EXPECT_STREQ(names[0], "textures\\walls\\000.png");
    EXPECT_STREQ(names[210], "textures\\floors\\000.png");
    EXPECT_STREQ(names[270], "levels\\level9.txt");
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

    qztest::write_file(tmp / "data/objects/objects.txt", "# tarnel objects v6\r\nold\r\n");
    qztest::write_file(tmp / "data/objects/lights.txt", "# mine\r\n");
    std::string anim = tmp / "data/sprites/creatures/00/anim.txt";
    qztest::write_file(anim, "# creature 0, the older heading\r\n");
    std::vector<std::string> frames;
    for (auto& e : std::filesystem::directory_iterator(tmp / "data/sprites/creatures/00"))
        if (e.path().extension() == ".png") frames.push_back(e.path().string());
    for (const std::string& f : frames) qztest::write_file(f, "stale");

    int made = extract_missing(data.c_str(), game.c_str());
    EXPECT_EQ(made, 2 + int(frames.size())) << "objects.txt, anim.txt and the creature's frames";
    EXPECT_EQ(qztest::read_file(tmp / "data/objects/objects.txt").rfind("# tarnel objects v7", 0), 0u);
    EXPECT_EQ(qztest::read_file(tmp / "data/objects/lights.txt"), "# mine\r\n") << "an edited file stays";
    EXPECT_EQ(qztest::read_file(anim).rfind("# tarnel creature v2: 0", 0), 0u);
    for (const std::string& f : frames) EXPECT_NE(qztest::read_file(f), "stale") << f;

    qztest::write_file(tmp / "data/objects/objects.txt", "# tarnel objects v7 (edited)\r\n");
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), 0);
    EXPECT_EQ(qztest::read_file(tmp / "data/objects/objects.txt"), "# tarnel objects v7 (edited)\r\n");
}

// A string's newline, backslash and carriage return in its block file.
TEST(Extract, StringsAreEscaped) {
    TempDir tmp;
    gg_game g = game_of(false);
    g.strings.push_back({4000, {"plain", "two\nlines \\ and\r a return"}});
    std::string game = write_game(tmp, g);
    std::string data = tmp / "data";
    file_memory_root("");
    ASSERT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    std::string text = qztest::read_file(tmp / "data/strings/block4000.txt");
    EXPECT_NE(text.find("\r\n0: plain\r\n1: two\\nlines \\\\ and a return\r\n"), std::string::npos) << text;
    EXPECT_NE(qztest::read_file(tmp / "data/strings/blocks.txt").find("4000\r\n"), std::string::npos);
}

namespace {

// Lines of a text that begin with `prefix`.
int lines_with(const std::string& text, const char* prefix) {
    return count_lines(text, prefix) + (text.rfind(prefix, 0) == 0 ? 1 : 0);
}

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
    struct Case {
        const char* what;
        std::function<void(const std::string& game)> spoil;
        std::vector<const char*> messages;  // the log must hold each
        std::function<void(const std::string& data)> check;
    };
    auto put = [](const std::string& path, const gg_bytes& b) { qztest::write_file(path, std::string(b.begin(), b.end())); };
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
         {"extract: CRIT/CR00PAGE.N00: the frames of creature 0 from 18 on are not made: its 17624 bytes cannot hold "
          "more",
          "extract: the unpacking has written 255 MB, as much as one may"},
         [](const std::string& d) {
             uint64_t bytes = 0;
             file_memory_count(&bytes);
             EXPECT_LT(bytes, 300ull << 20);
             EXPECT_FALSE(mem_find((d + "\\sprites\\creatures\\00\\p0_018.png").c_str()));
             EXPECT_TRUE(mem_find((d + "\\levels\\level1.txt").c_str())) << "the levels are made all the same";
         }},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::string game = write_game(tmp, game_of(false));
        c.spoil(game);
        std::string data = tmp / "mem";
        file_memory_root(data.c_str());
        testing::internal::CaptureStdout();
        int made = extract_missing(data.c_str(), game.c_str());
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_GT(made, 0);
        for (const char* m : c.messages) EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log.substr(0, 4000);
        c.check(data);
        file_memory_clear();
        file_memory_root("");
    }
}

// A data folder too long for the names under it: nothing could be made, and
// the unpacking says so instead of reporting success.
TEST(Extract, OverLongDataFolderFails) {
    TempDir tmp;
    std::string game = write_game(tmp, game_of(false));
    std::string data = tmp.str();
    while (data.size() < 680) data += "/" + std::string(std::min<size_t>(100, 679 - data.size()), 'd');
    file_memory_root("");
    testing::internal::CaptureStdout();
    EXPECT_EQ(extract_missing(data.c_str(), game.c_str()), -1);
    EXPECT_EQ(extract_core(data.c_str(), game.c_str()), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("extract: the data folder's path is too long (680 characters; at most 651)"), std::string::npos)
        << log;
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) entries += e.path().filename() != "game";
    EXPECT_EQ(entries, 0) << "nothing was made";
#ifdef QZEXTRACT
    std::string cmd = "'" QZEXTRACT "' '" + game + "' '" + data + "' > /dev/null 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "qzextract must fail";
#endif
}
