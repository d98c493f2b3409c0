// The maps tool relyst-cli.exe as a Windows program, started as the viewer
// starts it (its own process through CreateProcessW, from the build's
// bin\relyst folder beside its presets) on folders with drive letters, "\"
// and "/" separators, blanks, long names and letters beyond ASCII (German
// ones, which the ANSI code page has, and Cyrillic ones, which it has not):
// - the game-data mode on the minimal synthetic game and the relief tool on
//   a folder of pictures, against what the Linux tool made of the same
//   input (the fixture relyst_linux_reference, QZ_RELYST_REFERENCE);
// - the relief tool's options, "--qzr" with the presets found beside the
//   program and "-j", and the unpacking the game-data mode runs;
// - bad input: a missing or unreadable game folder, an output folder that
//   cannot be made, presets that cannot be read, a texture that cannot be
//   read; each gives a message and exit code 1 and leaves no made.txt, and
//   no scratch folder under any spelling.
// Paths are UTF-8 text here as in the tool; the test's own file calls go
// through the file layer or std::filesystem paths made with utf8_path.
// "Unreadable" is what Windows makes of a file another program holds open
// without sharing it (the tests run as any user, root included, under wine).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base.h"
#include "extract.h"
#include "files_win.h"
#include "gamegen.h"
#include "png.h"
#include "testutil.h"
#include "win_testutil.h"

namespace fs = std::filesystem;
using qztest::program_dir;
using qztest::TempDir;
using qztest::utf8_of;
using qztest::utf8_path;

namespace {

constexpr DWORD TOOL_WAIT_MS = 240000;  // the whole minimal game takes some seconds
const char* const MADE_LINE = "made by relyst-cli from the game's own textures and sprites";
const char* const PRESETS[] = {"texture.preset", "sprite_op.preset", "creature.preset", "item.preset"};

// Folder names with letters beyond ASCII: the German ones are in the ANSI
// code page, the Cyrillic ones are not (a narrow program gets "?" for them).
const std::string GERMAN = "Spiel für Jürgen";
const std::string CYRILLIC = "Карты";

bool exists(const std::string& path) { return fs::exists(utf8_path(path)); }

std::string tool_dir() { return program_dir() + "\\relyst"; }
std::string tool_path() { return tool_dir() + "\\relyst-cli.exe"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One argument as the C runtime splits a command line back into argv.
std::string quoted(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            slashes++;
            continue;
        }
        q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, '\\');
    return q + "\"";
}

struct tool_run {
    DWORD code = DWORD(-1);
    std::string output;  // standard output and error, "\r\n" read as "\n"
};

struct run_options {
    std::string app = tool_path();  // the program file
    std::string argv0;              // argument 0 as written (default: the program file)
    std::string cwd;                // the current folder (default: this program's)
};

// Runs the tool with `args`, both its outputs into one file, and waits for it.
tool_run run_tool(const std::vector<std::string>& args, const run_options& o = {}) {
    tool_run r;
    std::string line = quoted(o.argv0.empty() ? o.app : o.argv0);
    for (const std::string& a : args) line += " " + quoted(a);
    char folder[MAX_PATH], log[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "rly", 0, log)) {
        r.output = "(no file for the tool's output)\n";
        return r;
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    // Deleted below even if a process that inherited the handle lingers.
    HANDLE out = CreateFileA(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        r.output = "(no file for the tool's output)\n";
        return r;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    // As the viewer starts it: the command line in the system's wide form.
    std::vector<wchar_t> app(WIN_WIDE_MAX), cmd(WIN_WIDE_MAX), cwd(WIN_WIDE_MAX);
    BOOL started = win_wide(o.app.c_str(), app.data(), app.size()) && win_wide(line.c_str(), cmd.data(), cmd.size()) &&
                   win_wide(o.cwd.c_str(), cwd.data(), cwd.size());
    if (started)
        started = CreateProcessW(app.data(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 o.cwd.empty() ? nullptr : cwd.data(), &si, &pi);
    const DWORD start_error = started ? 0 : GetLastError();
    CloseHandle(out);
    if (started) {
        if (WaitForSingleObject(pi.hProcess, TOOL_WAIT_MS) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    for (char c : qztest::read_file(log))
        if (c != '\r') r.output += c;
    DeleteFileA(log);
    if (!started) r.output += "(the tool did not start: error " + std::to_string(start_error) + ")\n";
    return r;
}

// Holds a file open without sharing it: no other program can open it while
// this lives.
struct file_lock {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit file_lock(const std::string& path) {
        wchar_t wide[MAX_PATH];
        if (win_wide(path.c_str(), wide, MAX_PATH))
            h = CreateFileW(wide, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~file_lock() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
};

// Runs the tool while `locked` (unless empty) is held open by this program
// without sharing, as another program can hold a file.
tool_run run_tool_holding(const std::string& locked, const std::vector<std::string>& args) {
    std::unique_ptr<file_lock> lock;
    if (!locked.empty()) {
        lock = std::make_unique<file_lock>(locked);
        EXPECT_NE(lock->h, INVALID_HANDLE_VALUE) << locked;
    }
    return run_tool(args);
}

// A small opaque picture (w x h) whose colours vary with `seed`; `hole`
// clears its border, as sprites have one.
void picture(const std::string& path, int w, int h, int seed, bool hole = false) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 37 + seed * 11);
            p[1] = uint8_t(y * 23 + seed * 5);
            p[2] = uint8_t((x ^ y) * 13);
            p[3] = !hole || (x > 0 && y > 0 && x < w - 1 && y < h - 1) ? 255 : 0;
        }
    ASSERT_TRUE(png_write(path.c_str(), px.data(), w, h, 4)) << path;
}

// A data tree as the unpacking leaves it: 2 wall and 1 floor textures, a
// picture in each sprite folder.
void data_tree(const std::string& data) {
    picture(data + "\\textures\\walls\\000.png", 8, 8, 1);
    picture(data + "\\textures\\walls\\001.png", 8, 8, 2);
    picture(data + "\\textures\\floors\\000.png", 4, 4, 3);
    for (const char* sprite : {"sprites\\doors\\000", "sprites\\flat_objects\\000", "sprites\\wall_objects\\000",
                               "sprites\\creatures\\00\\p0_000", "sprites\\objects\\000", "ui\\animo\\000"})
        picture(data + "\\" + sprite + ".png", 9, 7, int(sprite[9]), true);
}

void copy_presets(const std::string& to, std::initializer_list<const char*> names) {
    fs::create_directories(utf8_path(to));
    for (const char* name : names)
        fs::copy_file(utf8_path(tool_dir() + "\\" + name), utf8_path(to + "\\" + name),
                      fs::copy_options::overwrite_existing);
}

// The files under `folder` by their paths relative to it ("/" separators).
std::set<std::string> files_under(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    const fs::path root = utf8_path(folder);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) {
            const std::u8string rel = it->path().lexically_relative(root).generic_u8string();
            names.insert(std::string(rel.begin(), rel.end()));
        }
    return names;
}

// Two folders of maps, file by file: the same names, and for each PNG the
// same kind and size and pixels no more than one step apart per channel.
struct map_comparison {
    size_t maps = 0, identical = 0, differing_maps = 0, differing_values = 0;
    int largest_step = 0;
};

// A whole file in one read (the maps are many and some hundred KB each).
std::string whole_file(const std::string& path) {
    std::string bytes;
    if (FILE* f = fopen_native(path.c_str(), "rb")) {
        if (fseek(f, 0, SEEK_END) == 0) {
            const long n = ftell(f);
            if (n > 0 && fseek(f, 0, SEEK_SET) == 0) {
                bytes.resize(size_t(n));
                if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
            }
        }
        fclose(f);
    }
    return bytes;
}

uint8_t colour_type(const std::string& bytes) { return bytes.size() > 25 ? uint8_t(bytes[25]) : 0xFF; }

map_comparison compare_maps(const std::string& expected, const std::string& got) {
    map_comparison c;
    const std::set<std::string> names = files_under(expected);
    EXPECT_EQ(files_under(got), names) << got << " against " << expected;
    for (const std::string& name : names) {
        if (utf8_path(name).extension() != ".png") continue;
        c.maps++;
        const std::string a = whole_file(expected + "\\" + name), b = whole_file(got + "\\" + name);
        if (a == b) {
            c.identical++;
            continue;
        }
        EXPECT_EQ(colour_type(a), colour_type(b)) << name;
        const uint64_t mark = arena_mark();
        png_image pa, pb;
        const bool read = png_read((expected + "\\" + name).c_str(), &pa) && png_read((got + "\\" + name).c_str(), &pb);
        EXPECT_TRUE(read) << name;
        if (read && pa.width == pb.width && pa.height == pb.height) {
            size_t values = 0;
            for (size_t i = 0; i < size_t(pa.width) * pa.height * 4; i++) {
                const int step = std::abs(int(pa.rgba[i]) - int(pb.rgba[i]));
                values += step != 0;
                c.largest_step = std::max(c.largest_step, step);
            }
            c.differing_values += values;
            c.differing_maps += values != 0;
        } else {
            ADD_FAILURE() << name << ": " << pa.width << "x" << pa.height << " against " << pb.width << "x" << pb.height;
        }
        arena_reset(mark);
    }
    return c;
}

// A part of the Linux tool's output that the fixture left (its folder in
// QZ_RELYST_REFERENCE), written with "\"; empty when the folder is not named.
std::string reference(const char* part) {
    const char* ref = getenv("QZ_RELYST_REFERENCE");
    if (!ref || !*ref) return std::string();
    std::string path = std::string(ref) + "\\" + part;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

// The game-data mode on the minimal synthetic game, unpacked and mapped under
// Windows from and into folders with blanks, a long name and letters beyond
// ASCII, gives the Linux tool's files with the Linux tool's pixels; the one
// difference is made.txt's line end (a text file: CR LF on Windows).
TEST(RelystWin, GameDataModeMakesTheLinuxToolsMaps) {
    const std::string reference_game = reference("game"), linux_maps = reference("linux\\relyst");
    ASSERT_FALSE(reference_game.empty())
        << "QZ_RELYST_REFERENCE is not set (the fixture relyst_linux_reference sets it)";
    ASSERT_TRUE(fs::is_directory(utf8_path(linux_maps))) << linux_maps;
    TempDir tmp;
    const std::string game = tmp.str() + "\\" + GERMAN + "\\" + CYRILLIC + " game";
    fs::create_directories(utf8_path(game).parent_path());
    fs::copy(utf8_path(reference_game), utf8_path(game), fs::copy_options::recursive);
    const std::string out = tmp.str() + "\\" + CYRILLIC + " für alle\\maps of the minimal game, made under Windows by "
                            "its own relyst-cli.exe";

    tool_run r = run_tool({"--qzr-game", game, out, "-j", "2"});
    ASSERT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "qzr maps: reading the game's own pictures from " + game + "\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "qzr maps: all made in " + out + "\\relyst, ")) << r.output;
    EXPECT_FALSE(exists(out + "\\relyst\\unpack-tmp"));

    map_comparison c = compare_maps(linux_maps, out + "\\relyst");
    EXPECT_GT(c.maps, 3u * 262) << "every wall and floor texture's three maps, and the sprites'";
    EXPECT_LE(c.largest_step, 1) << "maps may differ by one step where the C runtimes round differently";
    printf("relyst-cli.exe against the Linux tool: %zu maps, %zu byte for byte the same; %zu differ in %zu values "
           "(at most %d steps)\n",
           c.maps, c.identical, c.differing_maps, c.differing_values, c.largest_step);
    EXPECT_EQ(qztest::read_file(linux_maps + "\\made.txt"), std::string(MADE_LINE) + "\n");
    EXPECT_EQ(qztest::read_file(out + "\\relyst\\made.txt"), std::string(MADE_LINE) + "\r\n");
}

// The relief tool's own mode on the same pictures as the Linux tool (the
// Linux maps of the game's doors, read where the fixture left them): all
// four kinds of map, tiled, with the median threshold, on three workers.
TEST(RelystWin, ReliefToolMakesTheLinuxToolsMaps) {
    const std::string pictures = reference("linux\\relyst\\sprites\\doors"), linux_maps = reference("relief");
    ASSERT_FALSE(pictures.empty()) << "QZ_RELYST_REFERENCE is not set";
    TempDir tmp;
    const std::string out = tmp.str() + "\\relief maps";
    tool_run r = run_tool({"-d", pictures, "-n", "-c", "-o", "-p", "--tile", "--occlusion-thresh-median", "-l", out,
                           "-q", "-j", "3"});
    ASSERT_EQ(r.code, 0u) << r.output;
    map_comparison c = compare_maps(linux_maps, out);
    EXPECT_GT(c.maps, 0u);
    EXPECT_LE(c.largest_step, 1);
    printf("relief tool against the Linux tool: %zu maps, %zu byte for byte the same; %zu differ in %zu values\n",
           c.maps, c.identical, c.differing_maps, c.differing_values);
}

// The relief tool's options on Windows paths: a folder scanned with its
// sub-folders, the output folder and a comma list given with "/" and "\",
// suffixes, --flatten, a preset, usage errors.
TEST(RelystWin, ReliefToolOptionsOnWindowsPaths) {
    TempDir tmp;
    const std::string pics = tmp.str() + "\\pictures to map";
    picture(pics + "\\wall stone.PNG", 12, 10, 1);
    picture(pics + "\\a sub-folder with a rather long name\\door.png", 9, 16, 2, true);
    picture(pics + "\\thin.png", 2, 9, 3);
    qztest::write_file(pics + "\\notes.txt", "not a picture");
    qztest::write_file(tmp.str() + "\\my presets\\tiles.preset", "Tile \t1\r\nBumpHeight \t80\r\n");

    const std::string out = tmp.str() + "\\the maps";
    tool_run r = run_tool({"-d", pics, "-n", "-c", "-o", "-p", "-r", tmp.str() + "\\my presets\\tiles.preset", "-l",
                           out, "-j", "3"});
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "2 pictures made, 2 skipped, 0 failed")) << r.output;
    EXPECT_TRUE(contains(r.output, "made " + pics + "\\wall stone.PNG\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "skipped (under 3 pixels across): " + pics + "\\thin.png\n")) << r.output;
    std::set<std::string> expected;
    for (const char* kind : {"_n", "_s", "_o", "_p"}) {
        expected.insert(std::string("wall stone") + kind + ".PNG");
        expected.insert(std::string("a sub-folder with a rather long name/door") + kind + ".png");
    }
    EXPECT_EQ(files_under(out), expected);

    // "/" separators, a comma list (kept in its order), a suffix of our own,
    // no sub-folders in the output.
    std::string slashed = pics;
    for (char& ch : slashed)
        if (ch == '\\') ch = '/';
    const std::string flat = tmp.str() + "\\flat maps";
    r = run_tool({"--diffuse", slashed + "/a sub-folder with a rather long name/door.png," + pics + "\\wall stone.PNG",
                  "--normal", "--normal-suffix", "_nrm", "--flatten", "--location", slashed + "/../flat maps", "-q"});
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "2 pictures made, 0 skipped, 0 failed")) << r.output;
    EXPECT_EQ(files_under(flat), (std::set<std::string>{"door_nrm.png", "wall stone_nrm.PNG"}));

    // Usage errors, as on Linux.
    struct usage_case {
        std::vector<std::string> args;
        DWORD code;
        const char* says;
    };
    const usage_case usage[] = {
        {{}, 2, "  -q, --quiet        no line per picture\n"},
        {{"-h"}, 0, "relyst-cli: Relyst 1.14.0's normal/specular/occlusion/parallax maps"},
        {{"-n", "-d"}, 2, "-d needs a value\n"},
        {{"--bogus"}, 2, "unknown option --bogus\n"},
        {{"--qzr"}, 2, "relyst-cli --qzr DATA [PRESETS] [-j N]\n"},
        {{"--qzr-game", pics}, 2, "relyst-cli --qzr-game GAME OUT [PRESETS] [-j N]\n"},
    };
    for (const usage_case& u : usage) {
        r = run_tool(u.args);
        EXPECT_EQ(r.code, u.code) << u.says;
        EXPECT_TRUE(contains(r.output, u.says)) << r.output;
    }
}

// The relief tool on pictures whose own names, and whose folder's, hold
// letters beyond ASCII (the folder's only German ones, which a narrow
// program gets right from the system but must not lose on the way): a
// folder scanned, one picture, a comma list, maps into a Cyrillic folder.
// Each picture's maps are those of the same picture under a plain name.
TEST(RelystWin, ReliefToolOnNamesBeyondAscii) {
    TempDir tmp;
    const std::string pics = tmp.str() + "\\Bilder " + GERMAN, plain = tmp.str() + "\\plain";
    picture(pics + "\\Tür.png", 12, 10, 4);
    picture(pics + "\\Дверь.png", 9, 16, 5, true);
    picture(plain + "\\door.png", 12, 10, 4);
    picture(plain + "\\gate.png", 9, 16, 5, true);
    const std::string out = tmp.str() + "\\Karten " + CYRILLIC, plain_out = tmp.str() + "\\plain maps";

    tool_run r = run_tool({"-d", pics, "-n", "-o", "-l", out, "-j", "2"});
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "2 pictures made, 0 skipped, 0 failed")) << r.output;
    EXPECT_TRUE(contains(r.output, "made " + pics + "\\Tür.png\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "made " + pics + "\\Дверь.png\n")) << r.output;
    EXPECT_EQ(files_under(out), (std::set<std::string>{"Tür_n.png", "Tür_o.png", "Дверь_n.png", "Дверь_o.png"}));
    ASSERT_EQ(run_tool({"-d", plain, "-n", "-o", "-l", plain_out, "-q"}).code, 0u);
    for (const char* kind : {"_n.png", "_o.png"}) {
        const std::string door = whole_file(plain_out + "\\door" + kind);
        const std::string gate = whole_file(plain_out + "\\gate" + kind);
        EXPECT_FALSE(door.empty() || gate.empty()) << kind;
        EXPECT_TRUE(whole_file(out + "\\Tür" + kind) == door) << kind;
        EXPECT_TRUE(whole_file(out + "\\Дверь" + kind) == gate) << kind;
    }

    // One picture by its name, then a comma list: maps beside each picture.
    r = run_tool({"-d", pics + "\\Tür.png", "-p", "-q"});
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "1 pictures made, 0 skipped, 0 failed")) << r.output;
    r = run_tool({"-d", pics + "\\Tür.png," + pics + "\\Дверь.png", "-c", "--specular-suffix", "_glänzend", "-q"});
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "2 pictures made, 0 skipped, 0 failed")) << r.output;
    EXPECT_EQ(files_under(pics), (std::set<std::string>{"Tür.png", "Дверь.png", "Tür_p.png", "Tür_glänzend.png",
                                                        "Дверь_glänzend.png"}));
}

// "--qzr DATA": started by a bare name from another folder, the program finds
// its presets beside its own file (in a folder whose name the ANSI code page
// cannot write); given a PRESETS folder, it uses that one.
TEST(RelystWin, QzrModeFindsThePresetsBesideItself) {
    TempDir tmp;
    const std::string data = tmp.str() + "\\data tree of " + GERMAN + " " + CYRILLIC;
    data_tree(data);
    const std::string tool_folder = tmp.str() + "\\the tool " + CYRILLIC, tool = tool_folder + "\\relyst-cli.exe";
    copy_presets(tool_folder, {PRESETS[0], PRESETS[1], PRESETS[2], PRESETS[3]});
    fs::copy_file(utf8_path(tool_path()), utf8_path(tool));
    fs::create_directories(utf8_path(tmp.str() + "\\elsewhere"));

    tool_run r = run_tool({"--qzr", data, "-j", "2"}, {tool, "relyst-cli", tmp.str() + "\\elsewhere"});
    ASSERT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "qzr maps: walls: normal, occlusion and height maps for 2 textures\n")) << r.output;
    EXPECT_EQ(qztest::read_file(data + "\\relyst\\made.txt"), std::string(MADE_LINE) + "\r\n");
    std::set<std::string> maps = files_under(data + "\\relyst");
    for (const char* map : {"walls/001_n.png", "floors/000_p.png", "sprites/creatures/00/p0_000_o.png",
                            "ui/animo/000_n.png"})
        EXPECT_EQ(maps.count(map), 1u) << map;

    // Run again after a run that made everything: every map is made again,
    // whatever its date, so one cut short is whole again.
    const std::string cut = data + "\\relyst\\walls\\001_n.png";
    const uintmax_t whole = fs::file_size(utf8_path(cut));
    fs::resize_file(utf8_path(cut), 100);
    r = run_tool({"--qzr", data, "-j", "2"}, {tool, "relyst-cli", tmp.str() + "\\elsewhere"});
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "qzr maps: walls: 2 textures' maps made, 0 failed\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "1 pictures made, 0 skipped, 0 failed")) << r.output;
    EXPECT_EQ(fs::file_size(utf8_path(cut)), whole);
    EXPECT_TRUE(exists(data + "\\relyst\\made.txt"));

    // A PRESETS folder of our own without the texture preset: both texture
    // folders fail, the sprites are made, made.txt goes.
    const std::string presets = tmp.str() + "\\my presets";
    copy_presets(presets, {PRESETS[1], PRESETS[2], PRESETS[3]});
    r = run_tool({"--qzr", data, presets, "-j", "1"}, {tool, "relyst-cli", tmp.str() + "\\elsewhere"});
    EXPECT_EQ(r.code, 1u) << r.output;
    EXPECT_TRUE(contains(r.output, "preset " + presets + "\\texture.preset: cannot open\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "qzr maps: 2 steps FAILED")) << r.output;
    EXPECT_FALSE(exists(data + "\\relyst\\made.txt"));
}

// Bad input of either mode: a message, exit code 1, no made.txt; a made.txt
// that an earlier run left goes when a later run fails.
TEST(RelystWin, BadInputLeavesNoMadeTxt) {
    TempDir tmp;
    const std::string game = tmp.str() + "\\the game";
    ASSERT_TRUE(gg_write_folder(game, gg_options{3, false}));
    const std::string data = tmp.str() + "\\data";
    data_tree(data);
    const std::string presets = tmp.str() + "\\presets";
    copy_presets(presets, {PRESETS[0], PRESETS[1], PRESETS[2], PRESETS[3]});
    qztest::write_file(tmp.str() + "\\a file", "x");
    ASSERT_EQ(run_tool({"--qzr", data, presets}).code, 0u) << "a first run makes made.txt";
    ASSERT_TRUE(exists(data + "\\relyst\\made.txt"));

    struct bad_case {
        const char* what;
        std::string locked;  // a file held open while the tool runs
        std::vector<std::string> args;
        std::vector<std::string> says;
        std::string made;  // where made.txt must not be
    };
    // Paths the system lists only in part: an output folder beyond them, and
    // one folder to scan below another (made here, removed at the end: a
    // walk of it would go astray).
    const std::string longer(230, 'o'), scan = tmp.str() + "\\scan", too_deep = scan + "\\" + std::string(250, 'd');
    picture(scan + "\\a.png", 5, 5, 1);
    fs::create_directories(utf8_path(too_deep));
    const std::string nowhere = tmp.str() + "\\nothing here";
    const std::string out = tmp.str() + "\\out";
    const bad_case cases[] = {
        {"a game folder that is not there", "", {"--qzr-game", tmp.str() + "\\no such game", out},
         {"relyst-cli: cannot read the game's files in " + tmp.str() + "\\no such game\n"}, out},
        {"a game file another program holds", game + "\\DATA\\PALS.DAT", {"--qzr-game", game, out},
         {"PALS.DAT", "relyst-cli: cannot read the game's files in " + game + "\n"}, out},
        {"an output folder under a file", "", {"--qzr-game", game, tmp.str() + "\\a file\\out"},
         {"relyst-cli: cannot make the folder " + tmp.str() + "\\a file\\out\\relyst\\unpack-tmp\n"},
         tmp.str() + "\\a file\\out"},
        {"an output folder whose path is too long to list", "", {"--qzr-game", game, tmp.str() + "\\" + longer},
         {"relyst-cli: cannot make the folder " + tmp.str() + "\\" + longer +
          "\\relyst\\unpack-tmp: its path is longer than 259 characters\n"},
         tmp.str() + "\\" + longer},
        {"a folder to scan holding one whose path is too long to list", "", {"-d", scan, "-n", "-q"},
         {"cannot list " + too_deep + ": its path is longer than 259 characters\n",
          "1 pictures made, 0 skipped, 1 failed"},
         scan},
        {"a preset another program holds", presets + "\\sprite_op.preset", {"--qzr", data, presets},
         {"preset " + presets + "\\sprite_op.preset: cannot open\n", "qzr maps: 4 steps FAILED"}, data},
        {"a texture another program holds", data + "\\textures\\walls\\001.png", {"--qzr", data, presets},
         {"cannot read " + data + "\\textures\\walls\\001.png\n", "qzr maps: 1 steps FAILED"}, data},
        {"a preset folder without presets", "", {"--qzr", data, nowhere},
         {"preset " + nowhere + "\\texture.preset: cannot open\n", "missing: " + data + "\\sprites\\doors or " + nowhere +
                                                                    "\\sprite_op.preset\n",
          "qzr maps: 8 steps FAILED"},
         data},
    };
    for (const bad_case& c : cases) {
        const tool_run r = run_tool_holding(c.locked, c.args);
        EXPECT_EQ(r.code, 1u) << c.what << "\n" << r.output;
        for (const std::string& line : c.says) EXPECT_TRUE(contains(r.output, line)) << c.what << ": " << line << "\n" << r.output;
        EXPECT_FALSE(exists(c.made + "\\relyst\\made.txt")) << c.what;
        EXPECT_FALSE(exists(c.made + "\\relyst\\unpack-tmp")) << c.what;
    }
    EXPECT_TRUE(exists(scan + "\\a_n.png")) << "the folder's other pictures are made";
    fs::remove(utf8_path(too_deep));
}

// Runs that fail on folders whose names hold letters beyond ASCII, before
// and after the unpacking, leave no scratch folder behind, under the
// folder's own spelling or any other: the test's folder holds only the
// folders the test and the tool made, and no "unpack-tmp" at any depth.
TEST(RelystWin, FailingRunsLeaveNoScratchFolder) {
    TempDir tmp;
    const std::string game = tmp.str() + "\\" + GERMAN + " game", nowhere = tmp.str() + "\\" + CYRILLIC + " nothing";
    ASSERT_TRUE(gg_write_folder(game, gg_options{3, false}));
    fs::create_directories(utf8_path(nowhere));
    struct failing_run {
        const char* what;
        std::string locked;  // a file held open while the tool runs
        std::vector<std::string> args;
        std::string says;
    };
    const std::string root = tmp.str() + "\\Spiele für alle\\ROOT";
    const failing_run runs[] = {
        {"no presets", "", {"--qzr-game", game, root + "\\data", nowhere},
         "preset " + nowhere + "\\texture.preset: cannot open\n"},
        {"a game folder that is not there", "", {"--qzr-game", game + " not there", tmp.str() + "\\" + CYRILLIC},
         "relyst-cli: cannot read the game's files in " + game + " not there\n"},
        {"a texture file another program holds", game + "\\DATA\\W64.TR", {"--qzr-game", game, root + "\\data"},
         "relyst-cli: cannot read the game's files in " + game + "\n"},
    };
    const std::set<std::string> made_here = {GERMAN + " game", CYRILLIC + " nothing", "Spiele für alle", CYRILLIC};
    for (const failing_run& f : runs) {
        const tool_run r = run_tool_holding(f.locked, f.args);
        EXPECT_EQ(r.code, 1u) << f.what << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, f.says)) << f.what << "\n" << r.output;
        const std::set<std::string> top = qztest::names_in(tmp.str());
        std::set<std::string> expected;
        for (const std::string& name : made_here)
            if (exists(tmp.str() + "\\" + name)) expected.insert(name);
        EXPECT_EQ(top, expected) << f.what << ": no folder under another spelling";
        std::error_code ec;
        for (fs::recursive_directory_iterator it(tmp.path(), ec), end; !ec && it != end; it.increment(ec))
            EXPECT_NE(it->path().filename(), "unpack-tmp") << f.what << ": " << utf8_of(it->path());
    }
    EXPECT_TRUE(exists(root + "\\data\\relyst")) << "the runs had begun";
}

// The unpacking that the game-data mode runs in its scratch folder, on a
// game below a Cyrillic folder name into one with German letters: the songs
// and speech listed in its SOUND folder come out with the rest.
TEST(RelystWin, UnpackingBelowNamesBeyondAsciiGivesTheSounds) {
    TempDir tmp;
    const std::string game = tmp.str() + "\\" + CYRILLIC + " game", data = tmp.str() + "\\" + GERMAN + " data";
    ASSERT_TRUE(gg_write_folder(game, gg_options{3, false}));
    const uint64_t mark = arena_mark();
    ASSERT_GT(extract_missing(data.c_str(), game.c_str()), 0);
    arena_reset(mark);
    const gg_game g = gg_make_game(gg_options{3, false});
    ASSERT_FALSE(g.songs.empty() || g.voices.empty());
    for (const gg_song& song : g.songs)
        EXPECT_TRUE(exists(data + "\\music\\" + song.name.substr(0, song.name.rfind('.')) + ".mid")) << song.name;
    for (const gg_voice& voice : g.voices)
        EXPECT_TRUE(exists(data + "\\sound\\speech\\" + voice.name.substr(0, voice.name.rfind('.')) + ".wav"))
            << voice.name;
}

// The PNG reader's arena, small: the tests read a few maps at a time.
static const bool g_small_arena = (arena_init(64ull << 20), true);
