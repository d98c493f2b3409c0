// The NGX layer's Windows path under wine: the driver's core found through
// the registry value that each test sets in the wine prefix, _nvngx.dll
// loaded by full path, its nine entry points checked, and every call of the
// layer arriving at a stand-in core (nvngx_standin.cpp, built beside this
// program as ngx-core\_nvngx.dll, and without one entry point in
// ngx-core-old) that records them. Loading is decided once per process: the
// path that loads runs in a process of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ngx_vk.h"
#include "testutil.h"
#include "win_testutil.h"

namespace {

std::wstring program_dir() {
    wchar_t p[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, p, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    std::wstring s(p);
    return s.substr(0, s.find_last_of(L"\\/"));
}

std::wstring widen(const std::string& s) {
    wchar_t out[MAX_PATH];
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out, MAX_PATH);
    return n > 0 ? std::wstring(out) : std::wstring();
}

void set_core_folder(const wchar_t* folder) { ASSERT_TRUE(qztest::set_ngx_core_folder(folder)); }

// ngxvk_load with what it printed.
std::string load(uint8_t* loaded) {
    testing::internal::CaptureStdout();
    *loaded = ngxvk_load();
    return testing::internal::GetCapturedStdout();
}

std::string standin_log() {
    HMODULE core = GetModuleHandleW((program_dir() + L"\\ngx-core\\_nvngx.dll").c_str());
    auto log = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(core, "standin_ngx_log")));
    return log ? log() : "(no stand-in core loaded)";
}

bool has(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

class NgxWin : public ::testing::Test {
protected:
    void TearDown() override { set_core_folder(nullptr); }
};

}  // namespace

// Each way of not finding a usable core prints its line and loads nothing;
// a value that is no absolute path is never searched for, even from the
// folder that holds the core.
TEST_F(NgxWin, NoUsableCore) {
    qztest::TempDir tmp;
    const std::wstring dir = program_dir();
    const std::wstring empty = widen(tmp.str());
    const std::wstring old = dir + L"\\ngx-core-old";
    SetCurrentDirectoryW(dir.c_str());
    struct row {
        const wchar_t* folder;
        const char* said;
    };
    const row rows[] = {
        {nullptr, "ngx: no NGXCore registry key (no NVIDIA driver with NGX)\n"},
        {empty.c_str(), "ngx: cannot load the driver's _nvngx.dll\n"},
        {L"ngx-core", "ngx: cannot load the driver's _nvngx.dll\n"},
        {old.c_str(), "ngx: an NGXCore Vulkan export is missing (the driver is too old for NGX on Vulkan)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.said);
        set_core_folder(r.folder);
        uint8_t loaded = 1;
        EXPECT_EQ(load(&loaded), r.said);
        EXPECT_EQ(loaded, 0);
    }
    EXPECT_EQ(GetModuleHandleW((old + L"\\_nvngx.dll").c_str()), nullptr) << "the old core is not kept loaded";
    EXPECT_EQ(GetModuleHandleW((dir + L"\\ngx-core\\_nvngx.dll").c_str()), nullptr);
    const char** inst = nullptr;
    const char** dev = nullptr;
    uint32_t ni = 9, nd = 9;
    ngxvk_extensions(&inst, &ni, &dev, &nd);
    EXPECT_EQ(ni + nd, 0u);
    EXPECT_EQ(ngxvk_start(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, nullptr, L"C:\\data", nullptr, 0), 0);
}

// The whole path on a core that has everything: the registry value (with a
// trailing backslash) names its folder; the layer's calls reach the core
// with their arguments; after the stop the core stays loaded, and a later
// load needs no registry.
TEST_F(NgxWin, CoreFoundThroughTheRegistryGetsEveryCall) {
    IN_OWN_PROCESS({
        const std::wstring folder = program_dir() + L"\\ngx-core\\";
        set_core_folder(folder.c_str());
        uint8_t loaded = 0;
        EXPECT_EQ(load(&loaded), "");
        ASSERT_EQ(loaded, 1);
        EXPECT_NE(GetModuleHandleW((folder + L"_nvngx.dll").c_str()), nullptr);

        const char** inst = nullptr;
        const char** dev = nullptr;
        uint32_t ni = 0, nd = 0;
        ngxvk_extensions(&inst, &ni, &dev, &nd);
        ASSERT_EQ(ni, 2u);
        ASSERT_EQ(nd, 1u);
        EXPECT_STREQ(inst[0], "VK_KHR_get_physical_device_properties2");
        EXPECT_STREQ(dev[0], "VK_NVX_binary_import");

        VkInstance instance = reinterpret_cast<VkInstance>(uintptr_t(0x1000));
        VkPhysicalDevice phys = reinterpret_cast<VkPhysicalDevice>(uintptr_t(0x2000));
        VkDevice device = reinterpret_cast<VkDevice>(uintptr_t(0x3000));
        VkCommandBuffer cmd = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x4000));
        auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(uintptr_t(0x5000));
        auto gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(uintptr_t(0x6000));
        const wchar_t* paths[] = {L"C:\\qz\\dlss"};
        testing::internal::CaptureStdout();
        ASSERT_EQ(ngxvk_start(instance, phys, device, gipa, gdpa, L"C:\\qz\\logs", paths, 1), 1);
        EXPECT_EQ(ngxvk_dlss_available(), 1);
        ASSERT_EQ(ngxvk_dlss_create(device, cmd, 160, 100, 320, 200, 2), 1);
        ngxvk_image img{};
        img.width = 160, img.height = 100;
        EXPECT_EQ(ngxvk_dlss_evaluate(cmd, &img, &img, &img, &img, 0.25f, -0.5f, 160, 100, 1), 1);
        ASSERT_EQ(ngxvk_rr_create(device, cmd, 160, 100, 320, 200, 2), 1);
        EXPECT_EQ(ngxvk_rr_ready(), 1);
        const float m[16] = {};
        EXPECT_EQ(ngxvk_rr_evaluate(cmd, &img, &img, &img, &img, &img, &img, &img, 0, 0, 160, 100, m, m, 0), 1);
        ngxvk_stop(device);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said,
                  "ngx: started on Vulkan, DLSS available\n"
                  "ngx: DLSS created 160x100 -> 320x200 (quality 2)\n"
                  "ngx: Ray Reconstruction created 160x100 -> 320x200 (quality 2)\n");

        const std::string log = standin_log();
        SCOPED_TRACE(log);
        EXPECT_TRUE(has(log, "extensions"));
        EXPECT_TRUE(has(log, "init app=71a7c0de51f7 dir=C:\\qz\\logs instance=0000000000001000 phys=0000000000002000 "
                             "device=0000000000003000 getters=1 version=0x15 paths=1 first=C:\\qz\\dlss level=0"));
        EXPECT_TRUE(has(log, "capabilities\ncaps get_i SuperSampling.Available"));
        EXPECT_TRUE(has(log, "params0 set_ui Width 160"));
        EXPECT_TRUE(has(log, "params0 set_i PerfQualityValue 2"));
        EXPECT_TRUE(has(log, "params0 set_i DLSS.Feature.Create.Flags 67"));
        EXPECT_TRUE(has(log, "params0 set_ui DLSS.Hint.Render.Preset.UltraQuality 0"));
        EXPECT_TRUE(has(log, "create feature=1 device=0000000000003000 cmd=0000000000004000 params=params0"));
        EXPECT_TRUE(has(log, "params0 set_ptr Output rw=1"));
        EXPECT_TRUE(has(log, "params0 set_f Jitter.Offset.Y -0.5"));
        EXPECT_TRUE(has(log, "params0 set_i Reset 1"));
        EXPECT_TRUE(has(log, "evaluate feature=1 cmd=0000000000004000 params=params0 progress=none"));
        EXPECT_TRUE(has(log, "allocate params1"));
        EXPECT_TRUE(has(log, "params1 set_i DLSS.Denoise.Mode 1"));
        EXPECT_TRUE(has(log, "create feature=13 device=0000000000003000 cmd=0000000000004000 params=params1"));
        EXPECT_TRUE(has(log, "params1 set_ptr WorldToViewMatrix set"));
        EXPECT_TRUE(has(log, "evaluate feature=13 cmd=0000000000004000 params=params1 progress=none"));
        EXPECT_TRUE(has(log, "release feature=13\ndestroy params1\nrelease feature=1\ndestroy params0\n"
                             "shutdown device=0000000000003000"));

        // Stopped, the core stays loaded: loading again is immediate.
        set_core_folder(nullptr);
        EXPECT_EQ(load(&loaded), "");
        EXPECT_EQ(loaded, 1);
        EXPECT_NE(GetModuleHandleW((folder + L"_nvngx.dll").c_str()), nullptr);
    });
}

// The logging level NGX is started with follows FLINT_NGX_LOG (any value).
TEST_F(NgxWin, VerboseLoggingWhenAsked) {
    IN_OWN_PROCESS({
        set_core_folder((program_dir() + L"\\ngx-core").c_str());
        _putenv_s("FLINT_NGX_LOG", "0");
        uint8_t loaded = 0;
        load(&loaded);
        ASSERT_EQ(loaded, 1);
        VkDevice device = reinterpret_cast<VkDevice>(uintptr_t(0x3000));
        testing::internal::CaptureStdout();
        EXPECT_EQ(ngxvk_start(VK_NULL_HANDLE, VK_NULL_HANDLE, device, nullptr, nullptr, L"C:\\qz\\logs", nullptr, 0), 1);
        ngxvk_stop(device);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(standin_log().find(" paths=0 first=- level=2\n"), std::string::npos) << standin_log();
    });
}
