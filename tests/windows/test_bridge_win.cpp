// The NGX bridge qz_nvngx.dll under wine, against the stand-in model library
// (ngx_model_standin.h) in its variants. Each test loads the bridge afresh
// and unloads it at the end, so every test starts with a bridge that has
// loaded nothing. The stand-ins stay loaded (the bridge never frees them);
// each test resets the ones it uses.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "ngx_api.h"
#include "ngx_model_standin.h"
#include "ngx_path.h"

namespace {

std::wstring beside_test_program(const wchar_t* file) {
    wchar_t program[NGX_PATH_CHARS];
    DWORD n = GetModuleFileNameW(nullptr, program, DWORD(NGX_PATH_CHARS));
    wchar_t out[NGX_PATH_CHARS];
    if (n == 0 || n >= NGX_PATH_CHARS || !ngx_path_beside(out, NGX_PATH_CHARS, program, file)) return L"";
    return out;
}

// bin\ngx_model\<variant>\nvngx_dlssnr.dll
std::wstring model_path(const char* variant) {
    std::wstring folder = beside_test_program(L"ngx_model\\") + std::wstring(variant, variant + strlen(variant));
    wchar_t out[NGX_PATH_CHARS];
    return ngx_path_join(out, NGX_PATH_CHARS, folder.c_str(), NGX_MODEL_LIBRARY) ? out : L"";
}

template <class Fn>
Fn lookup(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

std::string hex(uint64_t v) {
    char s[24];
    snprintf(s, sizeof s, "0x%016" PRIx64, v);
    return s;
}
std::string hex(const void* p) { return hex(uint64_t(uintptr_t(p))); }

template <class T>
T* fake(uintptr_t v) {
    return reinterpret_cast<T*>(v);
}

// One variant of the stand-in model library, loaded by the test itself (the
// same module the bridge loads from that path) for its controls.
struct model {
    std::wstring path;
    HMODULE dll = nullptr;
    explicit model(const char* variant) : path(model_path(variant)) {
        dll = LoadLibraryW(path.c_str());
        if (dll) reset();
    }
    void reset() { lookup<ngxstandin_reset_fn>(dll, "ngxstandin_reset")(); }
    void set(const char* name, uint32_t value) {
        EXPECT_EQ(lookup<ngxstandin_switch_fn>(dll, "ngxstandin_switch")(name, value), 1) << name;
    }
    void set_error(const char* text) { lookup<ngxstandin_set_error_fn>(dll, "ngxstandin_set_error")(text); }
    void* handle() { return lookup<ngxstandin_handle_fn>(dll, "ngxstandin_handle")(); }
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        const int n = lookup<ngxstandin_calls_fn>(dll, "ngxstandin_calls")();
        for (int i = 0; i < n; i++) {
            char line[1024];
            lookup<ngxstandin_call_fn>(dll, "ngxstandin_call")(i, line, sizeof line);
            lines.push_back(line);
        }
        return lines;
    }
};

class Bridge : public ::testing::Test {
protected:
    std::wstring path = beside_test_program(NRB_BRIDGE_LIBRARY);
    HMODULE dll = nullptr;
    nrb_load_fn load = nullptr;
    nrb_init_fn init = nullptr;
    nrb_create_fn create = nullptr;
    nrb_evaluate_fn evaluate = nullptr;
    nrb_release_fn release = nullptr;
    nrb_error_fn error = nullptr;

    void SetUp() override {
        ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the bridge is still loaded from an earlier test";
        dll = LoadLibraryW(path.c_str());
        ASSERT_NE(dll, nullptr) << "cannot load the bridge, error " << GetLastError();
        load = lookup<nrb_load_fn>(dll, "nrb_load");
        init = lookup<nrb_init_fn>(dll, "nrb_init");
        create = lookup<nrb_create_fn>(dll, "nrb_create");
        evaluate = lookup<nrb_evaluate_fn>(dll, "nrb_evaluate");
        release = lookup<nrb_release_fn>(dll, "nrb_release");
        error = lookup<nrb_error_fn>(dll, "nrb_error");
        ASSERT_TRUE(load && init && create && evaluate && release && error);
    }
    void TearDown() override {
        if (dll) FreeLibrary(dll);
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "the bridge did not unload";
    }

    // Every forwarder refuses with the no-runtime code and leaves the
    // handle it was given alone.
    void expect_refusals(const std::string& what) {
        NVSDK_NGX_Handle* h = fake<NVSDK_NGX_Handle>(0x5EE);
        EXPECT_EQ(init(1, L"C:\\data", fake<ID3D12Device>(0x10), NGX_VERSION, fake<NVSDK_NGX_Parameter>(0x20)),
                  NGX_FAIL_NO_RUNTIME)
            << what;
        EXPECT_EQ(create(fake<ID3D12GraphicsCommandList>(0x30), NGX_FEATURE_DLSS5, fake<NVSDK_NGX_Parameter>(0x20), &h),
                  NGX_FAIL_NO_RUNTIME)
            << what;
        EXPECT_EQ(h, fake<NVSDK_NGX_Handle>(0x5EE)) << what;
        EXPECT_EQ(evaluate(fake<ID3D12GraphicsCommandList>(0x30), h, fake<NVSDK_NGX_Parameter>(0x20)),
                  NGX_FAIL_NO_RUNTIME)
            << what;
        EXPECT_EQ(release(h), NGX_FAIL_NO_RUNTIME) << what;
    }
};

// The loaded image's export directory: its name and the six exports.
TEST_F(Bridge, ExportDirectoryNamesThePortLibrary) {
    const auto* base = reinterpret_cast<const uint8_t*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // The linker gives a library name without an extension the ".dll" one.
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "qz_nvngx_port.dll");
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; i++) exported.push_back(reinterpret_cast<const char*>(base + names[i]));
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"nrb_create", "nrb_error", "nrb_evaluate", "nrb_init", "nrb_load",
                                                  "nrb_release"}));
}

TEST_F(Bridge, CallsBeforeAnyLoadFailCleanly) {
    model full("full");
    ASSERT_NE(full.dll, nullptr);
    expect_refusals("before any load");
    ASSERT_NE(error(), nullptr);
    EXPECT_STREQ(error(), "");
    EXPECT_TRUE(full.calls().empty());  // nothing reached a model library
}

// Each variant after a successful load of the full one: a failed load
// leaves nothing callable, not even the entry points of the library before.
TEST_F(Bridge, LoadResultPerVariant) {
    struct row {
        const char* variant;
        int loads;
    };
    const row rows[] = {{"full", 1},        {"no_error", 1},   {"no_init", 0},        {"no_create", 0},
                        {"no_evaluate", 0}, {"no_release", 0}, {"no_such_folder", 0}};
    const std::wstring full_path = model_path("full");
    for (const row& r : rows) {
        SCOPED_TRACE(r.variant);
        ASSERT_EQ(load(full_path.c_str()), 1);
        const std::wstring p = model_path(r.variant);
        EXPECT_EQ(load(p.c_str()), r.loads);
        if (r.loads) {
            model m(r.variant);
            EXPECT_EQ(release(fake<NVSDK_NGX_Handle>(0x77)), NGX_OK);
            EXPECT_EQ(m.calls(), std::vector<std::string>{"NVSDK_NGX_D3D12_ReleaseFeature handle:ptr=" + hex(0x77)});
            continue;
        }
        model full("full");
        expect_refusals(r.variant);
        EXPECT_TRUE(full.calls().empty());
        if (strcmp(r.variant, "no_such_folder") != 0) {
            EXPECT_NE(GetModuleHandleW(p.c_str()), nullptr) << "a library without an entry point stays loaded";
            model m(r.variant);
            expect_refusals(r.variant);
            EXPECT_TRUE(m.calls().empty());
        }
    }
    EXPECT_EQ(load(nullptr), 0);
    expect_refusals("after a load without a path");
}

// The arguments reach the model library unchanged (the evaluation with no
// progress callback), and its results and handle come back unchanged.
TEST_F(Bridge, ForwardersPassArgumentsAndResultsThrough) {
    model m("full");
    ASSERT_EQ(load(m.path.c_str()), 1);
    struct row {
        ngx_result result;
        uint64_t app_id;
        int version, feature;
        bool handle_made;
    };
    const row rows[] = {
        {NGX_OK, 0xFEDCBA9876543210ull, NGX_VERSION, NGX_FEATURE_DLSS5, true},
        {0xBAD00005u, 1, -1, -2147483647 - 1, false},
        {0, 0, 0x7FFFFFFF, 0, true},
    };
    const wchar_t* data_dir = L"C:\\qz\\data\u00C4";
    auto* device = fake<ID3D12Device>(0xDE000000D1ull);
    auto* list = fake<ID3D12GraphicsCommandList>(0x1157000001ull);
    auto* params = fake<NVSDK_NGX_Parameter>(0xFA000000F2ull);
    for (const row& r : rows) {
        SCOPED_TRACE(hex(r.result));
        m.reset();
        for (const char* s : {"init.result", "create.result", "evaluate.result", "release.result"}) m.set(s, r.result);
        m.set("create.handle", r.handle_made);
        NVSDK_NGX_Handle* h = fake<NVSDK_NGX_Handle>(0x5EE);
        EXPECT_EQ(init(r.app_id, data_dir, device, r.version, params), r.result);
        EXPECT_EQ(create(list, r.feature, params, &h), r.result);
        EXPECT_EQ(h, r.handle_made ? m.handle() : nullptr);
        EXPECT_EQ(evaluate(list, h, params), r.result);
        EXPECT_EQ(release(h), r.result);
        const std::vector<std::string> expected = {
            "NVSDK_NGX_D3D12_Init_Ext app_id:u64=" + hex(r.app_id) + " data_dir:wstr=" + hex(data_dir) +
                " \"C:\\qz\\data\\u00C4\" device:ptr=0x000000de000000d1 version:i32=" + std::to_string(r.version) +
                " params:ptr=0x000000fa000000f2",
            "NVSDK_NGX_D3D12_CreateFeature list:ptr=0x0000001157000001 feature:i32=" + std::to_string(r.feature) +
                " params:ptr=0x000000fa000000f2 handle:ptr=" + hex(&h),
            "NVSDK_NGX_D3D12_EvaluateFeature list:ptr=0x0000001157000001 handle:ptr=" + hex(h) +
                " params:ptr=0x000000fa000000f2 progress:ptr=0x0000000000000000",
            "NVSDK_NGX_D3D12_ReleaseFeature handle:ptr=" + hex(h),
        };
        EXPECT_EQ(m.calls(), expected);
    }
}

// nrb_error: the model library's own text, else "" (never null).
TEST_F(Bridge, ErrorText) {
    model full("full"), no_error("no_error"), no_init("no_init");
    full.set_error("the model is tired");
    no_init.set_error("no init here");
    const char* (*model_text)() = lookup<const char* (*)()>(full.dll, "NVFP4_GetLastError");
    ASSERT_NE(model_text, nullptr);

    ASSERT_EQ(load(full.path.c_str()), 1);
    EXPECT_EQ(error(), model_text());  // the library's own text, not a copy
    EXPECT_STREQ(error(), "the model is tired");
    full.set("error.null", 1);
    ASSERT_NE(error(), nullptr);
    EXPECT_STREQ(error(), "");

    ASSERT_EQ(load(no_error.path.c_str()), 1);
    ASSERT_NE(error(), nullptr);
    EXPECT_STREQ(error(), "");

    // A library that lacks an NGX entry point still explains itself.
    ASSERT_EQ(load(no_init.path.c_str()), 0);
    EXPECT_STREQ(error(), "no init here");

    // A library that did not load has no text; nothing of the one before.
    ASSERT_EQ(load(model_path("no_such_folder").c_str()), 0);
    ASSERT_NE(error(), nullptr);
    EXPECT_STREQ(error(), "");
}

// A second load looks every entry point up again: the calls go to the
// library loaded last.
TEST_F(Bridge, SecondLoadLooksEntryPointsUpAnew) {
    model full("full"), no_error("no_error");
    full.set_error("from full");
    ASSERT_EQ(load(full.path.c_str()), 1);
    EXPECT_EQ(release(fake<NVSDK_NGX_Handle>(0x1)), NGX_OK);
    ASSERT_EQ(load(no_error.path.c_str()), 1);
    EXPECT_EQ(release(fake<NVSDK_NGX_Handle>(0x2)), NGX_OK);
    EXPECT_STREQ(error(), "");
    ASSERT_EQ(load(full.path.c_str()), 1);
    EXPECT_EQ(release(fake<NVSDK_NGX_Handle>(0x3)), NGX_OK);
    EXPECT_STREQ(error(), "from full");
    EXPECT_EQ(full.calls(), (std::vector<std::string>{"NVSDK_NGX_D3D12_ReleaseFeature handle:ptr=" + hex(0x1),
                                                      "NVSDK_NGX_D3D12_ReleaseFeature handle:ptr=" + hex(0x3)}));
    EXPECT_EQ(no_error.calls(), std::vector<std::string>{"NVSDK_NGX_D3D12_ReleaseFeature handle:ptr=" + hex(0x2)});
}

}  // namespace
