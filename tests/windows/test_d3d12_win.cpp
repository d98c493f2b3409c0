// The Direct3D 12 viewer library and its back-end under wine on an X
// display. Wine's Direct3D 12 runs on the machine's Vulkan (lavapipe here),
// which offers no feature level 12_0, no ray tracing, and this build has no
// DXIL programs; so every start must fail cleanly: 0, exactly one "render: "
// line, nothing held, and a second start fails the same way (a swap chain
// left behind would make it fail on the swap chain instead).
//  - qzview_d3d12.dll as a host loads it: its export table against the
//    header, two starts that fail.
//  - the back-end linked in, asked for feature level 11_0 (what wine can
//    make): device, queue, heaps, frame-sized targets and buffers, swap
//    chain and root signatures are made, then the start stops at the
//    programs; every COM object is released each time, with a window and
//    without, and nothing answers as if started.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "d3d_state.h"
#include "testutil.h"
#include "win_testutil.h"

using qztest::program_dir;
using qztest::TempDir;

namespace {

constexpr int W = 160, H = 100;

std::vector<std::string> render_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("render: ", 0) == 0) lines.push_back(l);
    return lines;
}

std::set<std::string> header_functions() {
    std::string text = qztest::read_file(QZVIEW_HEADER);
    std::set<std::string> names;
    std::regex re(R"(QZV_API\s[^;(]*\b(qzv_\w+)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

std::set<std::string> exported_names(HMODULE lib) {
    std::set<std::string> names;
    const uint8_t* base = (const uint8_t*)lib;
    auto dos = (const IMAGE_DOS_HEADER*)base;
    auto nt = (const IMAGE_NT_HEADERS64*)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& d = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!d.VirtualAddress) return names;
    auto exp = (const IMAGE_EXPORT_DIRECTORY*)(base + d.VirtualAddress);
    auto rvas = (const DWORD*)(base + exp->AddressOfNames);
    for (DWORD i = 0; i < exp->NumberOfNames; i++) names.insert((const char*)(base + rvas[i]));
    return names;
}

void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

HWND make_window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"qzview_d3d12_host";
    RegisterClassW(&wc);
    RECT r{0, 0, W, H};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"qzview_d3d12", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    pump();
    return hwnd;
}

TEST(QzviewD3d12Dll, LoadsExportsTheHeaderAndFailsToStartCleanly) {
    TempDir tmp;
    std::string root = tmp / "root";
    CreateDirectoryA(root.c_str(), nullptr);
    std::string from = program_dir() + "\\qzview_d3d12.dll";
    ASSERT_TRUE(CopyFileA(from.c_str(), (root + "\\qzview_d3d12.dll").c_str(), FALSE)) << from;
    HMODULE lib = LoadLibraryExA((root + "\\qzview_d3d12.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(lib, nullptr) << GetLastError();
    EXPECT_EQ(exported_names(lib), header_functions()) << "the same exports as the Vulkan library";

    auto init = (int32_t(*)(void*, int32_t, int32_t))(void*)GetProcAddress(lib, "qzv_init");
    auto status = (const char* (*)())(void*)GetProcAddress(lib, "qzv_status");
    auto shutdown = (void (*)())(void*)GetProcAddress(lib, "qzv_shutdown");
    auto readback = (int32_t(*)(uint8_t*))(void*)GetProcAddress(lib, "qzv_readback");
    ASSERT_TRUE(init && status && shutdown && readback);
    _putenv_s("QZVIEW_DATA", (tmp / "data").c_str());
    HWND hwnd = make_window();
    ASSERT_NE(hwnd, nullptr);
    std::string first;
    for (int round = 0; round < 2; round++) {
        testing::internal::CaptureStdout();
        int32_t ok = init(hwnd, W, H);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, 0) << "wine offers no device that can draw this renderer";
        std::vector<std::string> lines = render_lines(out);
        ASSERT_EQ(lines.size(), 1u) << out;
        if (round == 0) first = lines[0];
        EXPECT_EQ(lines[0], first) << "a second start fails as the first did";
        EXPECT_STREQ(status(), "not started");
        std::vector<uint8_t> px((size_t)W * H * 4);
        EXPECT_EQ(readback(px.data()), 0);
        shutdown();
    }
    DestroyWindow(hwnd);
    pump();
    FreeLibrary(lib);
}

class D3d12Backend : public ::testing::Test {
protected:
    void SetUp() override {
        g_d3d_min_level = D3D_FEATURE_LEVEL_11_0;
        render_fx_attach(&rfx_table);
    }
    void TearDown() override {
        render_shutdown();
        g_d3d_min_level = D3D_FEATURE_LEVEL_12_0;
    }
    // One start that must fail at the programs; returns its render line.
    std::string failed_start(HWND window) {
        render_config cfg{};
        cfg.window = window;
        cfg.width = W;
        cfg.height = H;
        cfg.raytracing = 1;
        testing::internal::CaptureStdout();
        uint8_t ok = render_init(&cfg);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, 0);
        std::vector<std::string> lines = render_lines(out);
        EXPECT_EQ(lines.size(), 1u) << out;
        EXPECT_EQ(g_d3d_live, 0) << "every object made during the start is released";
        return lines.empty() ? std::string() : lines[0];
    }
    void expect_stopped() {
        EXPECT_STREQ(render_status(), "not started");
        std::vector<uint8_t> px((size_t)W * H * 4, 0xAB);
        EXPECT_EQ(render_readback(px.data()), 0) << "no picture while stopped";
        EXPECT_EQ(render_upload(nullptr), 0);
        EXPECT_EQ(render_set_hires(nullptr, 0, 0, 0, 0), 0);
        EXPECT_EQ(render_hdr_available(), 0);
        EXPECT_EQ(render_raytracing_available(), 0);
        EXPECT_EQ(render_dlss_available(), 0);
        render_view cam{};
        frame_params fp{};
        EXPECT_EQ(render_frame(&cam, &fp, 0), 0);
        const float pos[3] = {1, 2, 3};
        render_set_light_pos(0, pos);  // nothing to move, nothing to crash
        render_set_lights(nullptr, 5, nullptr);
        render_set_sprites(nullptr, 9);
    }
};

const char* const NO_PROGRAMS =
    "render: the shader programs were not built (no DXIL compiler at build time): Direct3D 12 cannot draw";

TEST_F(D3d12Backend, StartFailsAtTheProgramsAndReleasesEverythingEachTime) {
    HWND hwnd = make_window();
    ASSERT_NE(hwnd, nullptr);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(failed_start(hwnd), NO_PROGRAMS) << "round " << round << " with the window";
        expect_stopped();
        pump();
    }
    EXPECT_EQ(failed_start(nullptr), NO_PROGRAMS) << "off screen";
    expect_stopped();
    render_shutdown();  // safe when stopped
    EXPECT_EQ(g_d3d_live, 0);
    DestroyWindow(hwnd);
    pump();
}

TEST_F(D3d12Backend, BadOutputSizesAndTheDefaultLevelFailWithOneLine) {
    struct row {
        int w, h;
        D3D_FEATURE_LEVEL level;
        const char* line;
    } rows[] = {
        {0, 100, D3D_FEATURE_LEVEL_11_0, "render: output size 0x100 is outside 1..16384"},
        {160, 20000, D3D_FEATURE_LEVEL_11_0, "render: output size 160x20000 is outside 1..16384"},
        {160, 100, D3D_FEATURE_LEVEL_12_2, "render: no D3D12 GPU"},
    };
    for (const row& r : rows) {
        g_d3d_min_level = r.level;
        render_config cfg{};
        cfg.width = r.w;
        cfg.height = r.h;
        testing::internal::CaptureStdout();
        EXPECT_EQ(render_init(&cfg), 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::vector<std::string> lines = render_lines(out);
        ASSERT_EQ(lines.size(), 1u) << out;
        EXPECT_EQ(lines[0], r.line);
        EXPECT_EQ(g_d3d_live, 0);
        expect_stopped();
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(render_init(nullptr), 0);
    EXPECT_EQ(render_lines(testing::internal::GetCapturedStdout()).size(), 1u);
}

}  // namespace
