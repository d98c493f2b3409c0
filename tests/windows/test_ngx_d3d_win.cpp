// The Direct3D 12 NGX layer under wine: the driver's core found through the
// registry value each test sets (the stand-in nvngx_standin.cpp, built as
// ngx-core\_nvngx.dll, and without its Direct3D 12 ReleaseFeature in
// ngx-core-nod3d), DLSS 5 through the real bridge beside this program and
// the stand-in model library (ngx_model\full\nvngx_dlssnr.dll). Both
// stand-ins record what they are given; the core records every value set
// into its parameter objects with its type. Devices, lists and resources are
// stand-in pointers: the layer only passes them on.
//
// The core and the bridge stay loaded once loaded, so every case that loads
// them runs in a process of its own. Cases that need this program beside
// another bridge (none, or one without nrb_error) run a copy of it in a
// folder of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "ngx_d3d.h"
#include "ngx_model_standin.h"
#include "testutil.h"
#include "win_testutil.h"

namespace {

template <class T>
T* fake(uintptr_t v) {
    return reinterpret_cast<T*>(v);
}
ID3D12Device* const DEVICE = fake<ID3D12Device>(0x3000);
ID3D12GraphicsCommandList* const LIST = fake<ID3D12GraphicsCommandList>(0x4000);
ID3D12Resource* const COLOUR = fake<ID3D12Resource>(0xA01);
ID3D12Resource* const DEPTH = fake<ID3D12Resource>(0xA02);
ID3D12Resource* const MOTION = fake<ID3D12Resource>(0xA03);
ID3D12Resource* const OUTPUT = fake<ID3D12Resource>(0xA04);
ID3D12Resource* const DIFFUSE = fake<ID3D12Resource>(0xA05);
ID3D12Resource* const SPECULAR = fake<ID3D12Resource>(0xA06);
ID3D12Resource* const NORMALS = fake<ID3D12Resource>(0xA07);

// The folder of the stand-ins: this program's own, or for a copy of it the
// one its parent names in QZ_NGXD3D_BIN.
std::wstring bin_dir() {
    wchar_t p[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"QZ_NGXD3D_BIN", p, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return p;
    n = GetModuleFileNameW(nullptr, p, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    std::wstring s(p);
    return s.substr(0, s.find_last_of(L'\\'));
}

std::wstring model_path() { return bin_dir() + L"\\ngx_model\\full\\nvngx_dlssnr.dll"; }

template <class Fn>
Fn lookup(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// The stand-in core (the module the layer loads from the same path) and its controls.
struct core {
    HMODULE dll;
    void (*reset)();
    int (*set)(const char*, uint32_t);
    const char* (*log_text)();
    explicit core(const wchar_t* folder = L"ngx-core") {
        const std::wstring dir = bin_dir() + L"\\" + folder;
        EXPECT_TRUE(qztest::set_ngx_core_folder(dir.c_str()));
        dll = LoadLibraryW((dir + L"\\_nvngx.dll").c_str());
        reset = lookup<void (*)()>(dll, "standin_ngx_reset");
        set = lookup<int (*)(const char*, uint32_t)>(dll, "standin_ngx_switch");
        log_text = lookup<const char* (*)()>(dll, "standin_ngx_log");
        EXPECT_TRUE(reset && set && log_text);
        if (reset) reset();
    }
    std::string log() const { return log_text ? log_text() : ""; }
    size_t mark() const { return log().size(); }
    std::string since(size_t at) const { return log().substr(at); }
};

// The stand-in model library (the module the bridge loads from the same path).
struct model {
    HMODULE dll;
    ngxstandin_switch_fn set;
    ngxstandin_set_error_fn set_error;
    model() {
        dll = LoadLibraryW(model_path().c_str());
        auto reset = lookup<ngxstandin_reset_fn>(dll, "ngxstandin_reset");
        set = lookup<ngxstandin_switch_fn>(dll, "ngxstandin_switch");
        set_error = lookup<ngxstandin_set_error_fn>(dll, "ngxstandin_set_error");
        EXPECT_TRUE(reset && set && set_error);
        if (reset) reset();
    }
};

// What `body` printed on standard output.
template <class F>
std::string printed(F body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

const wchar_t* const DLSS_DIR = L"C:\\qz\\dlss";
const wchar_t* const DATA_DIR = L"C:\\qz\\logs";

uint8_t start() {
    const wchar_t* paths[] = {DLSS_DIR};
    return ngx_start(DEVICE, DATA_DIR, paths, 1);
}

const char* const DLSS_CREATE =
    "params0 reset\n"
    "params0 set_ui CreationNodeMask 1\n"
    "params0 set_ui VisibilityNodeMask 1\n"
    "params0 set_ui Width 160\n"
    "params0 set_ui Height 100\n"
    "params0 set_ui OutWidth 320\n"
    "params0 set_ui OutHeight 200\n"
    "params0 set_i PerfQualityValue 2\n"
    "params0 set_i DLSS.Feature.Create.Flags 67\n"
    "params0 set_ui DLSS.Hint.Render.Preset.DLAA 0\n"
    "params0 set_ui DLSS.Hint.Render.Preset.Quality 0\n"
    "params0 set_ui DLSS.Hint.Render.Preset.Balanced 0\n"
    "params0 set_ui DLSS.Hint.Render.Preset.Performance 0\n"
    "params0 set_ui DLSS.Hint.Render.Preset.UltraPerformance 0\n"
    "params0 set_ui DLSS.Hint.Render.Preset.UltraQuality 0\n"
    "d3d12 create feature=1 list=0000000000004000 params=params0 search=C:\\qz\\dlss\n";

const char* const DLSS_EVALUATE =
    "params0 set_res Color 0000000000000a01\n"
    "params0 set_res Output 0000000000000a04\n"
    "params0 set_res Depth 0000000000000a02\n"
    "params0 set_res MotionVectors 0000000000000a03\n"
    "params0 set_f Jitter.Offset.X 0.25\n"
    "params0 set_f Jitter.Offset.Y -0.5\n"
    "params0 set_f MV.Scale.X 0.5\n"
    "params0 set_f MV.Scale.Y 0.5\n"
    "params0 set_i Reset 1\n"
    "params0 set_ui DLSS.Render.Subrect.Dimensions.Width 160\n"
    "params0 set_ui DLSS.Render.Subrect.Dimensions.Height 100\n"
    "d3d12 evaluate feature=1 list=0000000000004000 params=params0 progress=none\n";

const char* const RR_CREATE =
    "allocate params1\n"
    "params1 reset\n"
    "params1 set_ui CreationNodeMask 1\n"
    "params1 set_ui VisibilityNodeMask 1\n"
    "params1 set_ui Width 160\n"
    "params1 set_ui Height 100\n"
    "params1 set_ui OutWidth 320\n"
    "params1 set_ui OutHeight 200\n"
    "params1 set_i PerfQualityValue 2\n"
    "params1 set_i DLSS.Feature.Create.Flags 67\n"
    "params1 set_i DLSS.Enable.Output.Subrects 0\n"
    "params1 set_i DLSS.Denoise.Mode 1\n"
    "params1 set_ui DLSS.Roughness.Mode 1\n"
    "params1 set_ui DLSS.Use.HW.Depth 1\n"
    "params1 set_ui RayReconstruction.Hint.Render.Preset.DLAA 0\n"
    "params1 set_ui RayReconstruction.Hint.Render.Preset.Quality 0\n"
    "params1 set_ui RayReconstruction.Hint.Render.Preset.Balanced 0\n"
    "params1 set_ui RayReconstruction.Hint.Render.Preset.Performance 0\n"
    "params1 set_ui RayReconstruction.Hint.Render.Preset.UltraPerformance 0\n"
    "params1 set_ui RayReconstruction.Hint.Render.Preset.UltraQuality 0\n"
    "d3d12 create feature=13 list=0000000000004000 params=params1 search=C:\\qz\\dlss\n";

const char* const RR_EVALUATE =
    "params1 set_res Color 0000000000000a01\n"
    "params1 set_res Output 0000000000000a04\n"
    "params1 set_res Depth 0000000000000a02\n"
    "params1 set_res MotionVectors 0000000000000a03\n"
    "params1 set_res DLSS.Input.DiffuseAlbedo 0000000000000a05\n"
    "params1 set_res DLSS.Input.SpecularAlbedo 0000000000000a06\n"
    "params1 set_res GBuffer.Normals 0000000000000a07\n"
    "params1 set_res GBuffer.Roughness 0000000000000a07\n"
    "params1 set_ptr WorldToViewMatrix set\n"
    "params1 set_ptr ViewToClipMatrix set\n"
    "params1 set_f Jitter.Offset.X 0.25\n"
    "params1 set_f Jitter.Offset.Y -0.5\n"
    "params1 set_f MV.Scale.X 1\n"
    "params1 set_f MV.Scale.Y 1\n"
    "params1 set_i Reset 0\n"
    "params1 set_f DLSS.Pre.Exposure 1\n"
    "params1 set_f DLSS.Exposure.Scale 1\n"
    "params1 set_ui DLSS.Render.Subrect.Dimensions.Width 160\n"
    "params1 set_ui DLSS.Render.Subrect.Dimensions.Height 100\n"
    "d3d12 evaluate feature=13 list=0000000000004000 params=params1 progress=none\n";

const float MATRIX[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class NgxD3d : public ::testing::Test {
protected:
    void TearDown() override { qztest::set_ngx_core_folder(nullptr); }
};

}  // namespace

// Each way of not reaching a usable core prints its line, starts nothing and
// leaves DLSS unavailable.
TEST_F(NgxD3d, NoUsableCore) {
    const std::wstring empty_dir = bin_dir() + L"\\ngx_model";  // a folder without _nvngx.dll
    const std::wstring nod3d = bin_dir() + L"\\ngx-core-nod3d";
    struct row {
        const wchar_t* folder;
        const char* said;
    };
    const row rows[] = {
        {nullptr, "ngx: no NGXCore registry key (no NVIDIA driver with NGX)\n"},
        {empty_dir.c_str(), "ngx: cannot load the driver's _nvngx.dll\n"},
        {L"ngx-core", "ngx: cannot load the driver's _nvngx.dll\n"},  // no absolute path: never searched for
        {nod3d.c_str(), "ngx: an NGXCore export is missing\n"},
    };
    SetCurrentDirectoryW(bin_dir().c_str());
    for (const row& r : rows) {
        SCOPED_TRACE(r.said);
        ASSERT_TRUE(qztest::set_ngx_core_folder(r.folder));
        uint8_t started = 1;
        EXPECT_EQ(printed([&] { started = start(); }), r.said);
        EXPECT_EQ(started, 0);
        EXPECT_EQ(ngx_dlss_available(), 0);
        EXPECT_EQ(ngx_dlss_create(LIST, 160, 100, 320, 200, 2), 0);
        EXPECT_EQ(ngx_rr_create(LIST, 160, 100, 320, 200, 2), 0);
    }
    EXPECT_EQ(GetModuleHandleW((nod3d + L"\\_nvngx.dll").c_str()), nullptr) << "an incomplete core is not kept";
}

TEST_F(NgxD3d, InitFailureStartsNothing) {
    IN_OWN_PROCESS({
        core c;
        c.set("init.result", 0xBAD00010u);
        uint8_t started = 1;
        EXPECT_EQ(printed([&] { started = start(); }), "ngx: Init_Ext failed 0xBAD00010\n");
        EXPECT_EQ(started, 0);
        EXPECT_EQ(ngx_dlss_available(), 0);
        ngx_stop(DEVICE);  // not started: nothing to shut down
        EXPECT_EQ(c.log().find("shutdown"), std::string::npos) << c.log();
    });
}

// The whole path: start, DLSS and ray reconstruction made and evaluated
// with exactly the values the runtime is given, the motion-vector scale of
// QZ_MV_SCALE for DLSS alone, and the stop's order. NGX reads the search
// path after Init returned: the caller's buffer is gone by then.
TEST_F(NgxD3d, DlssAndRayReconstructionGiveTheirValues) {
    IN_OWN_PROCESS({
        SetEnvironmentVariableA("QZ_MV_SCALE", "0.5");
        SetEnvironmentVariableA("FLINT_NGX_LOG", nullptr);
        core c;
        wchar_t folder[32];
        wcscpy(folder, DLSS_DIR);
        const wchar_t* paths[] = {folder};
        std::string said = printed([&] { ASSERT_EQ(ngx_start(DEVICE, DATA_DIR, paths, 1), 1); });
        wcscpy(folder, L"C:\\elsewhere");
        EXPECT_EQ(said, "ngx: started, DLSS available\n");
        EXPECT_EQ(ngx_dlss_available(), 1);
        EXPECT_EQ(c.log(),
                  "d3d12 init app=71a7c0de51f7 dir=C:\\qz\\logs device=0000000000003000 version=0x15 paths=1 "
                  "first=C:\\qz\\dlss level=0 callback=none sinks=0\n"
                  "d3d12 capabilities\n"
                  "caps get_i SuperSampling.Available\n"
                  "allocate params0\n");

        size_t at = c.mark();
        said = printed([&] { EXPECT_EQ(ngx_dlss_create(LIST, 160, 100, 320, 200, 2), 1); });
        EXPECT_EQ(said, "ngx: DLSS created 160x100 -> 320x200 (quality 2)\n");
        EXPECT_EQ(c.since(at), DLSS_CREATE);

        at = c.mark();
        EXPECT_EQ(printed([&] {
                      EXPECT_EQ(ngx_dlss_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 0.25f, -0.5f, 160, 100, 1), 1);
                  }),
                  "");
        EXPECT_EQ(c.since(at), DLSS_EVALUATE);

        at = c.mark();
        said = printed([&] { EXPECT_EQ(ngx_rr_create(LIST, 160, 100, 320, 200, 2), 1); });
        EXPECT_EQ(said, "ngx: Ray Reconstruction created 160x100 -> 320x200 (quality 2)\n");
        EXPECT_EQ(c.since(at), RR_CREATE);
        EXPECT_EQ(ngx_rr_ready(), 1);
        at = c.mark();
        EXPECT_EQ(ngx_rr_create(LIST, 160, 100, 320, 200, 2), 1) << "made already";
        EXPECT_EQ(c.since(at), "");

        at = c.mark();
        EXPECT_EQ(ngx_rr_evaluate(LIST, COLOUR, DEPTH, MOTION, DIFFUSE, SPECULAR, NORMALS, OUTPUT, 0.25f, -0.5f, 160,
                                  100, MATRIX, MATRIX, 0),
                  1);
        EXPECT_EQ(c.since(at), RR_EVALUATE);

        at = c.mark();
        ngx_stop(DEVICE);
        EXPECT_EQ(c.since(at),
                  "d3d12 release feature=13\n"
                  "destroy params1\n"
                  "d3d12 release feature=1\n"
                  "destroy params0\n"
                  "d3d12 shutdown device=0000000000003000\n");
        EXPECT_EQ(ngx_dlss_available(), 0);
        EXPECT_EQ(ngx_dlss_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 0, 0, 160, 100, 0), 0);
        EXPECT_EQ(ngx_rr_ready(), 0);
    });
}

// FLINT_NGX_LOG set to nothing still asks for verbose logging; a
// QZ_MV_SCALE that is no number is said once and leaves the scale 1.
TEST_F(NgxD3d, EmptyLogVariableAndBadScale) {
    IN_OWN_PROCESS({
        SetEnvironmentVariableA("FLINT_NGX_LOG", "");
        SetEnvironmentVariableA("QZ_MV_SCALE", "half");
        core c;
        printed([&] { ASSERT_EQ(start(), 1); });
        EXPECT_NE(c.log().find(" level=2 "), std::string::npos) << c.log();
        printed([&] { ASSERT_EQ(ngx_dlss_create(LIST, 160, 100, 320, 200, 2), 1); });
        const size_t at = c.mark();
        const std::string said = printed([&] {
            for (int i = 0; i < 2; i++) ngx_dlss_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 0, 0, 160, 100, 0);
        });
        EXPECT_EQ(said, "ngx: QZ_MV_SCALE \"half\" is not a number: the scale stays 1\n");
        EXPECT_NE(c.since(at).find("params0 set_f MV.Scale.X 1\n"), std::string::npos) << c.since(at);
        ngx_stop(DEVICE);
    });
}

// Failures of the features: DLSS not offered; DLSS evaluation failing
// each time says so each time; ray reconstruction failing to evaluate says
// so once; a ray reconstruction that could not be made is not tried again.
TEST_F(NgxD3d, FeatureFailures) {
    IN_OWN_PROCESS({
        core c;
        c.set("dlss.available", 0);
        EXPECT_EQ(printed([&] { ASSERT_EQ(start(), 1); }), "ngx: started, DLSS NOT available\n");
        EXPECT_EQ(ngx_dlss_available(), 0);
        EXPECT_EQ(ngx_dlss_create(LIST, 160, 100, 320, 200, 2), 0);
        ngx_stop(DEVICE);

        c.reset();
        c.set("create1.result", 0xBAD00020u);
        printed([&] { ASSERT_EQ(start(), 1); });
        EXPECT_EQ(printed([&] { EXPECT_EQ(ngx_dlss_create(LIST, 160, 100, 320, 200, 2), 0); }),
                  "ngx: DLSS create failed 0xBAD00020\n");
        EXPECT_EQ(ngx_dlss_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 0, 0, 160, 100, 0), 0);
        c.set("create1.result", NGX_OK);
        c.set("evaluate1.result", 0xBAD00021u);
        c.set("evaluate13.result", 0xBAD00022u);
        printed([&] { ASSERT_EQ(ngx_dlss_create(LIST, 160, 100, 320, 200, 2), 1); });
        std::string said = printed([&] {
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(ngx_dlss_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 0, 0, 160, 100, 0), 0);
        });
        EXPECT_EQ(said, "ngx: DLSS evaluate failed 0xBAD00021\nngx: DLSS evaluate failed 0xBAD00021\n");

        printed([&] { ASSERT_EQ(ngx_rr_create(LIST, 160, 100, 320, 200, 2), 1); });
        said = printed([&] {
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(ngx_rr_evaluate(LIST, COLOUR, DEPTH, MOTION, DIFFUSE, SPECULAR, NORMALS, OUTPUT, 0, 0, 160,
                                          100, MATRIX, MATRIX, 0),
                          0);
        });
        EXPECT_EQ(said, "ngx: Ray Reconstruction evaluate failed 0xBAD00022\n");

        ngx_rr_release();
        EXPECT_EQ(ngx_rr_ready(), 0);
        c.set("create13.result", 0xBAD00023u);
        said = printed([&] { EXPECT_EQ(ngx_rr_create(LIST, 160, 100, 320, 200, 2), 0); });
        EXPECT_EQ(said,
                  "ngx: Ray Reconstruction create failed 0xBAD00023 (nvngx_dlssd.dll missing, or the driver is too "
                  "old)\n");
        c.set("create13.result", NGX_OK);
        const size_t at = c.mark();
        said = printed([&] { EXPECT_EQ(ngx_rr_create(LIST, 160, 100, 320, 200, 2), 0); });
        EXPECT_EQ(said, "");
        EXPECT_EQ(c.since(at), "") << "never tried again";
        ngx_stop(DEVICE);
        EXPECT_EQ(c.since(at).find("d3d12 release feature=13"), std::string::npos) << c.since(at);
    });
}

// ---- DLSS 5 ------------------------------------------------------------------------------------

namespace {

const nr_params SETTINGS = {0.75f, 0.5f, 0.25f, 1.5f, 3, 0, 7};

uint8_t nr_start(int passes) {
    const std::wstring path = model_path();
    return ngx_nr_start(DEVICE, LIST, path.c_str(), DATA_DIR, 320, 200, &SETTINGS, passes);
}

// The values set into the DLSS 5 parameter object (params1: DLSS has params0):
// the settings, at the start and at each evaluation.
const std::string NR_SETTINGS =
    "params1 set_f DLSSNR.Intensity 0.75\n"
    "params1 set_i DLSSNR.Style 3\n"
    "params1 set_f DLSSNR.LocalStructureStrength 0.5\n"
    "params1 set_f DLSSNR.LocalToneStrength 0.25\n"
    "params1 set_f DLSSNR.SkinStructureStrength 1.5\n"
    "params1 set_ptr DLSSNR.ControlMask null\n"
    "params1 set_i DLSSNR.UseAutoMask 1\n";

const std::string NR_START =
    "params1 set_i DLSSNR.Enabled 1\n"
    "params1 set_i DLSSNR.Width 320\n"
    "params1 set_i DLSSNR.Height 200\n"
    "params1 set_i CreationNodeMask 1\n"
    "params1 set_i VisibilityNodeMask 1\n"
    "params1 set_i DLSSNR.Hint.Render.Preset 0\n" +
    NR_SETTINGS + "params1 set_i DLSSNR.UICorrection 0\n";

std::string subrect_lines(const char* what, int x, int y, int w, int h) {
    char s[512];
    snprintf(s, sizeof s,
             "params1 set_i DLSSNR.%sSubrectBaseX %d\nparams1 set_i DLSSNR.%sSubrectBaseY %d\n"
             "params1 set_i DLSSNR.%sSubrectWidth %d\nparams1 set_i DLSSNR.%sSubrectHeight %d\n",
             what, x, what, y, what, w, what, h);
    return s;
}

// An evaluation at output 320 x 200 from render 160 x 100 with these
// subrectangles (colour and output, then depth and motion).
std::string nr_evaluate_lines(int ox, int oy, int ow, int oh, int rx, int ry, int rw, int rh) {
    return "params1 set_ptr DLSSNR.Color set\n"
           "params1 set_ptr DLSSNR.Depth set\n"
           "params1 set_ptr DLSSNR.MVec set\n"
           "params1 set_ptr DLSSNR.Output set\n"
           "params1 set_i DLSSNR.Enabled 1\n"
           "params1 set_i DLSSNR.Width 320\n"
           "params1 set_i DLSSNR.Height 200\n"
           "params1 set_i DLSSNR.DepthInverted 0\n"
           "params1 set_i DLSSNR.Reset 1\n" +
           subrect_lines("Color", ox, oy, ow, oh) + subrect_lines("Output", ox, oy, ow, oh) +
           subrect_lines("Depth", rx, ry, rw, rh) + subrect_lines("MVec", rx, ry, rw, rh) +
           "params1 set_f DLSSNR.MVecScaleX 2\n"
           "params1 set_f DLSSNR.MVecScaleY 2\n" +
           NR_SETTINGS;
}

// Runs a copy of this program in a folder of its own, beside `bridge` (a
// DLL copied in as qz_nvngx.dll; none when empty), with only the test
// NgxD3dCopied.DISABLED_<name>; its exit code, and its output in *out.
int run_copy(const wchar_t* folder_name, const std::wstring& bridge, const char* name, std::string* out) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring dir = std::wstring(tmp) + folder_name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring exe = dir + L"\\test_ngx_d3d_win.exe";
    if (!CopyFileW(self, exe.c_str(), FALSE)) return -1;
    if (!bridge.empty() && !CopyFileW(bridge.c_str(), (dir + L"\\qz_nvngx.dll").c_str(), FALSE)) return -2;
    SetEnvironmentVariableW(L"QZ_NGXD3D_BIN", bin_dir().c_str());
    const std::wstring log = dir + L"\\out.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE f = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = f;
    si.hStdError = f;
    std::wstring cmd = L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=NgxD3dCopied.DISABLED_";
    cmd += std::wstring(name, name + strlen(name));
    PROCESS_INFORMATION pi{};
    DWORD code = DWORD(-3);
    if (CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 120000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(f);
    SetEnvironmentVariableW(L"QZ_NGXD3D_BIN", nullptr);
    out->clear();
    if (FILE* in = _wfopen(log.c_str(), L"rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0) out->append(buf, n);
        fclose(in);
    }
    DeleteFileW(log.c_str());
    DeleteFileW(exe.c_str());
    DeleteFileW((dir + L"\\qz_nvngx.dll").c_str());
    RemoveDirectoryW(dir.c_str());
    return int(code);
}

}  // namespace

// DLSS 5 made through the bridge beside this program: its start values, the
// passes, an evaluation with the subrectangle cases, and the release at the
// stop (before ray reconstruction and DLSS).
TEST_F(NgxD3d, Dlss5StartEvaluateAndStop) {
    IN_OWN_PROCESS({
        core c;
        model m;
        printed([&] { ASSERT_EQ(start(), 1); });
        size_t at = c.mark();
        std::string said = printed([&] { ASSERT_EQ(nr_start(1), 1); });
        EXPECT_EQ(said, "ngx: DLSS 5 neural rendering created at 320x200, 1 pass\n");
        EXPECT_EQ(c.since(at), "allocate params1\n" + NR_START);
        EXPECT_EQ(ngx_nr_passes(), 1);
        EXPECT_STREQ(ngx_nr_error(), "");

        struct row {
            const char* what;
            int x, y, w, h;                  // ngx_nr_subrect
            int ox, oy, ow, oh, rx, ry, rw, rh;  // the subrectangles sent
        };
        const row rows[] = {
            {"whole output", 0, 0, 320, 200, 0, 0, 320, 200, 0, 0, 160, 100},
            {"width 0", 10, 10, 0, 50, 0, 0, 320, 200, 0, 0, 160, 100},
            {"part", 33, 21, 101, 77, 33, 21, 101, 77, 16, 10, 50, 38},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            ngx_nr_subrect(r.x, r.y, r.w, r.h);
            at = c.mark();
            EXPECT_EQ(ngx_nr_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 320, 200, 160, 100, 2.0f, 1, 0), 1);
            EXPECT_EQ(c.since(at), nr_evaluate_lines(r.ox, r.oy, r.ow, r.oh, r.rx, r.ry, r.rw, r.rh));
        }
        EXPECT_EQ(ngx_nr_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 320, 200, 160, 100, 2.0f, 1, 1), 0)
            << "no second pass";
        EXPECT_EQ(ngx_nr_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 320, 200, 160, 100, 2.0f, 1, -1), 0);

        // The setters act from the next evaluation.
        ngx_nr_set_style(5);
        ngx_nr_set_params(0.1f, 0.2f, 0.3f);
        EXPECT_EQ(ngx_nr_style(), 5);
        at = c.mark();
        ngx_nr_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 320, 200, 160, 100, 2.0f, 0, 0);
        const std::string after = c.since(at);
        for (const char* line : {"params1 set_i DLSSNR.Style 5\n", "params1 set_f DLSSNR.Intensity 0.1\n",
                                 "params1 set_f DLSSNR.LocalStructureStrength 0.2\n",
                                 "params1 set_f DLSSNR.LocalToneStrength 0.3\n"})
            EXPECT_NE(after.find(line), std::string::npos) << line << after;

        at = c.mark();
        ngx_stop(DEVICE);
        EXPECT_EQ(c.since(at), "destroy params1\ndestroy params0\nd3d12 shutdown device=0000000000003000\n");
        EXPECT_EQ(ngx_nr_passes(), 0);
    });
}

// Three passes wanted where the second cannot be made: one pass, and a
// successful start; the model library saw the three calls it was given.
TEST_F(NgxD3d, Dlss5SecondPassFails) {
    IN_OWN_PROCESS({
        core c;
        model m;
        m.set("create.limit", 1);
        printed([&] { ASSERT_EQ(start(), 1); });
        const std::string said = printed([&] { EXPECT_EQ(nr_start(3), 1); });
        EXPECT_EQ(said, "ngx: DLSS 5 neural rendering created at 320x200, 1 pass\n");
        EXPECT_EQ(ngx_nr_passes(), 1);
        EXPECT_STREQ(ngx_nr_error(), "");
        ngx_stop(DEVICE);
    });
}

// The start's failures: their line with the code and the model library's
// text behind ": ", and the error text cut at 200 characters.
TEST_F(NgxD3d, Dlss5Failures) {
    IN_OWN_PROCESS({
        EXPECT_EQ(printed([&] { EXPECT_EQ(nr_start(1), 0); }), "ngx: DLSS 5 needs NGX started first (0x00000000)\n");
        EXPECT_STREQ(ngx_nr_error(), "needs NGX started first (0x00000000)");

        core c;
        model m;
        printed([&] { ASSERT_EQ(start(), 1); });
        struct row {
            const char* what;
            const char* sw;
            uint32_t value;
            const char* said;
        };
        const row rows[] = {
            {"init", "init.result", 0xBAD00030u, "ngx: DLSS 5 model initialisation failed (0xBAD00030): model says no\n"},
            {"create", "create.result", 0xBAD00031u,
             "ngx: DLSS 5 model feature creation failed (0xBAD00031): model says no\n"},
            {"no handle", "create.handle", 0, "ngx: DLSS 5 model feature creation failed (0x00000001): model says no\n"},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            auto reset = lookup<ngxstandin_reset_fn>(m.dll, "ngxstandin_reset");
            reset();
            m.set_error("model says no");
            m.set(r.sw, r.value);
            EXPECT_EQ(printed([&] { EXPECT_EQ(nr_start(1), 0); }), r.said);
            EXPECT_EQ(ngx_nr_passes(), 0);
        }

        // A model library path that does not load (the bridge then has no text to add).
        const std::wstring missing = bin_dir() + L"\\ngx_model\\none\\nvngx_dlssnr.dll";
        EXPECT_EQ(printed([&] {
                      EXPECT_EQ(ngx_nr_start(DEVICE, LIST, missing.c_str(), DATA_DIR, 320, 200, &SETTINGS, 1), 0);
                  }),
                  "ngx: DLSS 5 cannot load the neural DLL (or an export is missing) (0x00000000)\n");

        // No parameter object from the core.
        lookup<ngxstandin_reset_fn>(m.dll, "ngxstandin_reset")();
        c.set("allocations", 0);
        EXPECT_EQ(printed([&] { EXPECT_EQ(nr_start(1), 0); }), "ngx: DLSS 5 no parameter object (0x00000000)\n");
        c.set("allocations", 8);

        // Evaluation failures say so every time; a long text is cut at 200.
        ASSERT_EQ(printed([&] { nr_start(1); }), "ngx: DLSS 5 neural rendering created at 320x200, 1 pass\n");
        m.set("evaluate.result", 0xBAD00032u);
        const std::string long_text(300, 'x');
        m.set_error(long_text.c_str());
        const std::string expected = ("model evaluation failed (0xBAD00032): " + long_text).substr(0, 200);
        const std::string said = printed([&] {
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(ngx_nr_evaluate(LIST, COLOUR, DEPTH, MOTION, OUTPUT, 320, 200, 160, 100, 2.0f, 0, 0), 0);
        });
        EXPECT_EQ(ngx_nr_error(), expected);
        EXPECT_EQ(said, "ngx: DLSS 5 " + expected + "\nngx: DLSS 5 " + expected + "\n");
        ngx_stop(DEVICE);
    });
}

// Beside no bridge, and beside a bridge without nrb_error (whose failures
// carry no ": "): a copy of this program in a folder of its own for each.
TEST_F(NgxD3d, Dlss5BesideOtherBridges) {
    struct row {
        const wchar_t* folder;
        std::wstring bridge;
        const char* name;
    };
    const row rows[] = {
        {L"ngxd3d-nobridge-", L"", "NoBridge"},
        {L"ngxd3d-noerror-", bin_dir() + L"\\bridge-noerror\\qz_nvngx.dll", "BridgeWithoutErrorText"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out;
        EXPECT_EQ(run_copy(r.folder, r.bridge, r.name, &out), 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }
}

// Run only in the copies that Dlss5BesideOtherBridges makes.
TEST(NgxD3dCopied, DISABLED_NoBridge) {
    core c;
    printed([&] { ASSERT_EQ(start(), 1); });
    EXPECT_EQ(printed([&] { EXPECT_EQ(nr_start(1), 0); }),
              "ngx: DLSS 5 cannot load the engine's bridge qz_nvngx.dll (0x0000007E)\n");
    ngx_stop(DEVICE);
    qztest::set_ngx_core_folder(nullptr);
}

TEST(NgxD3dCopied, DISABLED_BridgeWithoutErrorText) {
    core c;
    model m;
    m.set_error("model says no");
    m.set("init.result", 0xBAD00040u);
    printed([&] { ASSERT_EQ(start(), 1); });
    EXPECT_EQ(printed([&] { EXPECT_EQ(nr_start(1), 0); }), "ngx: DLSS 5 model initialisation failed (0xBAD00040)\n");
    m.set("init.result", NGX_OK);
    EXPECT_EQ(printed([&] { EXPECT_EQ(nr_start(1), 1); }),
              "ngx: DLSS 5 neural rendering created at 320x200, 1 pass\n");
    ngx_stop(DEVICE);
    qztest::set_ngx_core_folder(nullptr);
}
