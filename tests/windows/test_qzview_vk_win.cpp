// The Windows viewer library qzview_vk.dll as a host uses it, under wine on
// an X display: loaded at run time from an install root of its own (a copy
// in a scratch folder), its export and import tables checked against the
// header, then handed the synthetic game and level 1 built from the game's
// own map block, drawn into a window and, after a restart, off screen, with
// a frame of each read back; and, with the maps tool in the root, the first
// run's relief maps made and drawn, also with the root, the game and the data
// folder below folders whose names hold German and Cyrillic letters (UTF-8
// here, as the library takes them). Each frame must show the level: lit walls
// on both sides of the corridor, a lit floor, many colours. Wine's Vulkan
// forwards to the machine's loader, which finds lavapipe; the validation
// layer watches beneath wine (tests/windows/CMakeLists.txt).
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "corridor.h"
#include "gamegen.h"
#include "testutil.h"
#include "win_testutil.h"

using qztest::program_dir;
using qztest::TempDir;
using qztest::utf8_path;

namespace {

constexpr int W = 160, H = 100;  // the output: small, lavapipe draws it on two threads

std::set<std::string> header_functions() {
    std::string text = qztest::read_file(QZVIEW_HEADER);
    std::set<std::string> names;
    std::regex re(R"(QZV_API\s[^;(]*\b(qzv_\w+)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

// The loaded image's data directory `which`, or null.
const uint8_t* directory(HMODULE lib, int which, DWORD* size) {
    const uint8_t* base = (const uint8_t*)lib;
    auto dos = (const IMAGE_DOS_HEADER*)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto nt = (const IMAGE_NT_HEADERS64*)(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= DWORD(which)) return nullptr;
    const IMAGE_DATA_DIRECTORY& d = nt->OptionalHeader.DataDirectory[which];
    *size = d.Size;
    return d.VirtualAddress ? base + d.VirtualAddress : nullptr;
}

std::set<std::string> exported_names(HMODULE lib) {
    std::set<std::string> names;
    DWORD size = 0;
    auto exp = (const IMAGE_EXPORT_DIRECTORY*)directory(lib, IMAGE_DIRECTORY_ENTRY_EXPORT, &size);
    if (!exp) return names;
    const uint8_t* base = (const uint8_t*)lib;
    auto rvas = (const DWORD*)(base + exp->AddressOfNames);
    for (DWORD i = 0; i < exp->NumberOfNames; i++) names.insert((const char*)(base + rvas[i]));
    EXPECT_EQ(exp->NumberOfFunctions, exp->NumberOfNames) << "no export by number only";
    return names;
}

// The imported libraries (lower case) and, of `of`, the imported function names.
void imports(HMODULE lib, const std::string& of, std::set<std::string>* dlls, std::set<std::string>* funcs) {
    DWORD size = 0;
    auto imp = (const IMAGE_IMPORT_DESCRIPTOR*)directory(lib, IMAGE_DIRECTORY_ENTRY_IMPORT, &size);
    const uint8_t* base = (const uint8_t*)lib;
    for (; imp && imp->Name; imp++) {
        std::string dll = (const char*)(base + imp->Name);
        for (char& c : dll) c = char(tolower((unsigned char)c));
        dlls->insert(dll);
        if (dll != of) continue;
        auto thunk = (const IMAGE_THUNK_DATA64*)(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk
                                                                                  : imp->FirstThunk));
        for (; thunk->u1.AddressOfData; thunk++)
            if (!IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal))
                funcs->insert((const char*)((const IMAGE_IMPORT_BY_NAME*)(base + thunk->u1.AddressOfData))->Name);
    }
}

// The host's calls, found by name as a host finds them.
struct qzv {
    void (*game_dir)(const char*);
    int32_t (*init)(void*, int32_t, int32_t);
    void (*shutdown)();
    const char* (*status)();
    void (*ui_size)(int32_t*, int32_t*);
    int32_t (*level)(const void*, int32_t);
    void (*camera)(float, float, float, float, float);
    void (*light)(int32_t);
    void (*want_shot)();
    int32_t (*frame)(const uint32_t*);
    int32_t (*readback)(uint8_t*);
};

template <typename F>
void resolve(HMODULE lib, const char* name, F* out) {
    *out = (F)(void*)GetProcAddress(lib, name);
    EXPECT_NE(*out, nullptr) << name;
}

bool resolve_all(HMODULE lib, qzv* q) {
    resolve(lib, "qzv_game_dir", &q->game_dir);
    resolve(lib, "qzv_init", &q->init);
    resolve(lib, "qzv_shutdown", &q->shutdown);
    resolve(lib, "qzv_status", &q->status);
    resolve(lib, "qzv_ui_size", &q->ui_size);
    resolve(lib, "qzv_level", &q->level);
    resolve(lib, "qzv_camera", &q->camera);
    resolve(lib, "qzv_light", &q->light);
    resolve(lib, "qzv_want_shot", &q->want_shot);
    resolve(lib, "qzv_frame", &q->frame);
    resolve(lib, "qzv_readback", &q->readback);
    return !::testing::Test::HasFailure();
}

// The library copied into a scratch install root (no "dlss" folder: no
// DLSS; no maps tool unless a test puts one in: no relief maps are made)
// and loaded from there.
class QzviewVk : public ::testing::Test {
protected:
    void SetUp() override { load_from(tmp.str() + "\\root"); }
    // `folder` (UTF-8, made here) as the install root.
    void load_from(const std::string& folder) {
        root = folder;
        std::filesystem::create_directories(utf8_path(root));
        const std::string from = program_dir() + "\\qzview_vk.dll";
        const std::wstring to = qztest::widen(root + "\\qzview_vk.dll");
        ASSERT_TRUE(CopyFileW(qztest::widen(from).c_str(), to.c_str(), FALSE)) << from;
        lib = LoadLibraryExW(to.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(lib, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (lib) FreeLibrary(lib);
    }
    TempDir tmp;
    std::string root;
    HMODULE lib = nullptr;
};

// The eye at the start of the level's longest corridor, looking along it.
struct view {
    float x, y, z, yaw;
};
view corridor_start(const gg_bytes& block) {
    qzhost::path p = qzhost::longest_run(block);
    return {float(p.x0) + 0.5f, qzhost::floor_y(block, p.x0, p.z0) + 0.75f, float(p.z0) + 0.5f,
            std::atan2(float(p.dx), float(p.dz))};
}

// Mean brightness (0..255) of a rectangle of an RGBA frame W pixels wide.
double brightness(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &px[4 * (size_t(y) * W + size_t(x))];
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// A plain top-level window whose inside is w x h pixels.
HWND make_window(int w, int h) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"qzview_vk_host";
    RegisterClassW(&wc);
    RECT r{0, 0, w, h};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"qzview_vk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    pump();
    return hwnd;
}

// Starts the viewer for `window` (null: off screen), builds level 1 from
// `block`, draws two frames looking down the corridor and reads the last
// one back into `px`; stops the viewer.
void draw_level(const qzv& q, HWND window, const gg_bytes& block, std::vector<uint8_t>* px) {
    ASSERT_EQ(q.init(window, W, H), 1) << q.status();
    std::string status = q.status();
    EXPECT_NE(status.find("Vulkan"), std::string::npos) << status;
    ASSERT_EQ(q.level(block.data(), 1), 1);
    int32_t uw = 0, uh = 0;
    q.ui_size(&uw, &uh);
    ASSERT_EQ(uw, W);
    ASSERT_EQ(uh, H);
    std::vector<uint32_t> ui(size_t(uw) * size_t(uh), 0);  // a clear interface layer
    view v = corridor_start(block);
    q.camera(v.x, v.y, v.z, v.yaw, 0.0f);
    q.light(4);
    for (int f = 0; f < 2; f++) {
        pump();
        q.want_shot();
        ASSERT_EQ(q.frame(ui.data()), 1) << "frame " << f;
    }
    px->assign(size_t(W) * H * 4, 0);
    ASSERT_EQ(q.readback(px->data()), 1);
    q.shutdown();
    EXPECT_STREQ(q.status(), "not started");
}

// The distinct colours of a rectangle of an RGBA frame W pixels wide.
size_t colours_in(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1) {
    std::set<uint32_t> colours;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &px[4 * (size_t(y) * W + size_t(x))];
            colours.insert(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
        }
    return colours.size();
}

// The maps tool and its presets from the build (bin\relyst) into the
// root's relyst folder, where the library looks for it.
void install_maps_tool(const std::string& root, bool with_presets) {
    const std::filesystem::path from = utf8_path(program_dir() + "\\relyst"), to = utf8_path(root + "\\relyst");
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(from))
        if (with_presets || e.path().extension() != ".preset")
            std::filesystem::copy_file(e.path(), to / e.path().filename());
}

// An environment variable set to UTF-8 text (through the wide environment,
// which holds any letters); "" removes it.
void set_env(const char* name, const std::string& value) {
    _wputenv_s(qztest::widen(name).c_str(), qztest::widen(value).c_str());
}


void expect_level_shown(const std::vector<uint8_t>& px, const char* how) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i < size_t(W) * H; i++) colours.insert(uint32_t(px[4 * i]) << 16 | px[4 * i + 1] << 8 | px[4 * i + 2]);
    EXPECT_GT(colours.size(), 200u) << how << ": not a cleared screen";
    EXPECT_GT(brightness(px, 0, 20, 30, 80), 20) << how << ": the left wall is lit";
    EXPECT_GT(brightness(px, 130, 20, 160, 80), 20) << how << ": the right wall is lit";
    EXPECT_GT(brightness(px, 40, 85, 120, 100), 20) << how << ": the floor below is lit";
}

}  // namespace

TEST_F(QzviewVk, ExportsExactlyTheHeaderFunctions) {
    std::set<std::string> header = header_functions();
    ASSERT_FALSE(header.empty()) << QZVIEW_HEADER;
    EXPECT_EQ(exported_names(lib), header) << "the library exports the header's functions and nothing else";

    std::set<std::string> dlls, winmm;
    imports(lib, "winmm.dll", &dlls, &winmm);
    EXPECT_EQ(dlls.count("vulkan-1.dll"), 0u) << "the Vulkan loader is opened at run time";
    EXPECT_EQ(winmm.count("waveOutOpen"), 1u) << "the sound engine is built in";
}

TEST_F(QzviewVk, DrawsTheLevelInAWindowAndOffScreen) {
    qzv q{};
    ASSERT_TRUE(resolve_all(lib, &q));
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, false}));
    gg_game game = gg_make_game(gg_options{3, false});
    gg_bytes block = gg_level_host_block(game.levels[0]);
    _putenv_s("QZVIEW_DATA", (tmp / "data").c_str());
    q.game_dir((tmp / "game").c_str());

    HWND hwnd = make_window(W, H);
    ASSERT_NE(hwnd, nullptr);
    std::vector<uint8_t> px;
    draw_level(q, hwnd, block, &px);
    DestroyWindow(hwnd);
    pump();
    if (HasFatalFailure()) return;
    expect_level_shown(px, "in the window");

    // Restarted without a window: no surface, every frame read back.
    draw_level(q, nullptr, block, &px);
    if (HasFatalFailure()) return;
    expect_level_shown(px, "off screen");
}

namespace {

// With the maps tool in the root and a fresh data folder, the first start
// runs the real relyst-cli.exe once, its maps land in `data`, and the level
// then built carries them. Drawn in the normals view, the walls show the
// maps' relief; built again without the maps, the same walls are flat.
void expect_first_run_maps(const qzv& q, const std::string& root, const std::string& data, const gg_bytes& block) {
    std::vector<uint8_t> with_maps, without_maps;
    set_env("QZVIEW_DEBUG", "normals");
    testing::internal::CaptureStderr();
    draw_level(q, nullptr, block, &with_maps);
    const std::string err = testing::internal::GetCapturedStderr();
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_NE(err.find("qzview: first run: making the relief maps from the game's own pictures (" + root +
                       "\\relyst\\relyst-cli.exe)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("qzview: the relief maps: made, "), std::string::npos) << err;
    EXPECT_NE(err.find("qzr maps: all made in " + data + "\\relyst, "), std::string::npos)
        << "the tool's own lines go to the library's standard error\n" << err;
    EXPECT_EQ(qztest::read_file(data + "\\relyst\\made.txt"),
              "made by relyst-cli from the game's own textures and sprites\r\n");
    EXPECT_FALSE(std::filesystem::exists(utf8_path(data + "\\relyst\\unpack-tmp")));

    // Restarted (the tool is not run again) and built without the texture
    // maps: only the geometry's normals are left.
    for (const char* kind : {"walls", "floors"}) std::filesystem::remove_all(utf8_path(data + "\\relyst\\" + kind));
    testing::internal::CaptureStderr();
    draw_level(q, nullptr, block, &without_maps);
    const std::string again = testing::internal::GetCapturedStderr();
    set_env("QZVIEW_DEBUG", "");
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(again.find("relief maps"), std::string::npos) << again;
    const size_t left[2] = {colours_in(with_maps, 0, 20, 30, 80), colours_in(without_maps, 0, 20, 30, 80)};
    const size_t right[2] = {colours_in(with_maps, 130, 20, 160, 80), colours_in(without_maps, 130, 20, 160, 80)};
    printf("normals view, colours of the left and right walls: %zu and %zu with the maps, %zu and %zu without\n",
           left[0], right[0], left[1], right[1]);
    EXPECT_GT(left[0], 4 * left[1]) << "the left wall's relief";
    EXPECT_GT(right[0], 4 * right[1]) << "the right wall's relief";
}

}  // namespace

TEST_F(QzviewVk, MakesTheReliefMapsOnItsFirstRun) {
    qzv q{};
    ASSERT_TRUE(resolve_all(lib, &q));
    install_maps_tool(root, true);
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, false}));
    gg_game game = gg_make_game(gg_options{3, false});
    const std::string data = tmp / "data";
    set_env("QZVIEW_DATA", data);
    q.game_dir((tmp / "game").c_str());
    expect_first_run_maps(q, root, data, gg_level_host_block(game.levels[0]));
}

// A maps tool that fails (here: it finds none of its presets) is reported,
// leaves no made.txt, and the library starts and builds the level all the
// same.
TEST_F(QzviewVk, GoesOnWhenTheMapsToolFails) {
    qzv q{};
    ASSERT_TRUE(resolve_all(lib, &q));
    install_maps_tool(root, false);
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, false}));
    gg_game game = gg_make_game(gg_options{3, false});
    gg_bytes block = gg_level_host_block(game.levels[0]);
    const std::string data = tmp / "data";
    _putenv_s("QZVIEW_DATA", data.c_str());
    q.game_dir((tmp / "game").c_str());

    testing::internal::CaptureStderr();
    const int32_t started = q.init(nullptr, W, H);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, 1) << q.status();
    EXPECT_NE(err.find("qzview: the relief maps: NOT made (relyst-cli failed), "), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(data + "\\relyst\\made.txt"));
    EXPECT_EQ(q.level(block.data(), 1), 1);
    q.shutdown();
}

// The install root below a folder whose name holds German letters (in the
// ANSI code page) and a Cyrillic word (not in it).
class QzviewVkBeyondAscii : public QzviewVk {
protected:
    void SetUp() override { load_from(tmp.str() + "\\" + FOLDER + "\\ROOT"); }
    const std::string FOLDER = "Spiele für alle Карты";
};

// The root, the game and the data folder (the root's own) below such
// folders: the first run makes the maps there and the level carries them,
// and nothing is made under another spelling of any of those folders.
TEST_F(QzviewVkBeyondAscii, MakesTheReliefMapsOnItsFirstRun) {
    qzv q{};
    ASSERT_TRUE(resolve_all(lib, &q));
    install_maps_tool(root, true);
    const std::string game = tmp.str() + "\\Spiel für Jürgen Игра\\GAME";
    ASSERT_TRUE(gg_write_folder(game, gg_options{3, false}));
    gg_game made = gg_make_game(gg_options{3, false});
    set_env("QZVIEW_DATA", "");
    q.game_dir(game.c_str());
    expect_first_run_maps(q, root, root + "\\data", gg_level_host_block(made.levels[0]));
    EXPECT_EQ(qztest::names_in(tmp.str()), (std::set<std::string>{FOLDER, "Spiel für Jürgen Игра"}));
    EXPECT_EQ(qztest::names_in(tmp.str() + "\\" + FOLDER), std::set<std::string>{"ROOT"});
}

// QZVIEW_DATA naming a folder with such letters: the maps are made there,
// the level is built with them, and the root gets no data folder of its own.
TEST_F(QzviewVkBeyondAscii, TakesTheDataFolderQzviewDataNames) {
    qzv q{};
    ASSERT_TRUE(resolve_all(lib, &q));
    install_maps_tool(root, true);
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, false}));
    gg_game game = gg_make_game(gg_options{3, false});
    gg_bytes block = gg_level_host_block(game.levels[0]);
    const std::string data = tmp.str() + "\\Daten für Jürgen Данные";
    set_env("QZVIEW_DATA", data);
    q.game_dir((tmp / "game").c_str());

    testing::internal::CaptureStderr();
    const int32_t started = q.init(nullptr, W, H);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, 1) << q.status();
    EXPECT_NE(err.find("qzr maps: all made in " + data + "\\relyst, "), std::string::npos) << err;
    EXPECT_NE(err.find("qzview: the relief maps: made, "), std::string::npos) << err;
    EXPECT_EQ(qztest::read_file(data + "\\relyst\\made.txt"),
              "made by relyst-cli from the game's own textures and sprites\r\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(utf8_path(data + "\\relyst\\walls\\000_n.png")));
    EXPECT_EQ(q.level(block.data(), 1), 1);
    q.shutdown();
    set_env("QZVIEW_DATA", "");
    EXPECT_FALSE(std::filesystem::exists(utf8_path(root + "\\data")));
    EXPECT_EQ(qztest::names_in(tmp.str()), (std::set<std::string>{FOLDER, "game", "Daten für Jürgen Данные"}));
}
