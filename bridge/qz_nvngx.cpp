// qz_nvngx: the NGX bridge, a small Windows DLL through which the Direct3D
// 12 renderer drives NVIDIA's DLSS 5 model library (nvngx_dlssnr.dll). It
// loads that library by path and forwards four of its NGX operations and its
// last-error text through six plain exports (qz_nvngx.def; the export
// directory names the library qz_nvngx_port). Declarations: ngx_api.h.
//
// State: the model library's module handle and its looked-up entry points,
// nothing else. No lock, no thread: every export runs on the caller's thread
// and the caller keeps them to one thread.
// Failures: nrb_load returns 0 when the library does not load or lacks one
// of its four NGX entry points; the bridge is then not loaded, and the
// forwarders answer NGX_FAIL_NO_RUNTIME without calling anything (as they do
// before the first load). The forwarders check nothing else: the model
// library's results come back unchanged, and nrb_error gives its
// explanation ("" when it has none).
#include <windows.h>

#include <type_traits>

#include "ngx_api.h"

namespace {

HMODULE g_dll;                       // the model library last loaded (never freed)
ngx_model_init_fn g_init;            // these four: all set, or all empty
ngx_d3d12_create_fn g_create;
ngx_d3d12_evaluate_fn g_evaluate;
ngx_d3d12_release_fn g_release;
ngx_last_error_fn g_err;             // optional

template <class Fn>
Fn entry(HMODULE dll, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

extern "C" {

// Loads the model library at `path` (its own dependencies are found beside
// it) and looks its entry points up anew. 1 when it loaded with all four NGX
// entry points; otherwise 0 and the forwarders refuse until a load succeeds.
// A library that loaded stays loaded either way.
int nrb_load(const wchar_t* path) {
    g_init = nullptr;
    g_create = nullptr;
    g_evaluate = nullptr;
    g_release = nullptr;
    g_err = nullptr;
    if (!path) return 0;
    HMODULE dll = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!dll) return 0;
    g_dll = dll;
    auto init = entry<ngx_model_init_fn>(dll, "NVSDK_NGX_D3D12_Init_Ext");
    auto create = entry<ngx_d3d12_create_fn>(dll, "NVSDK_NGX_D3D12_CreateFeature");
    auto evaluate = entry<ngx_d3d12_evaluate_fn>(dll, "NVSDK_NGX_D3D12_EvaluateFeature");
    auto release = entry<ngx_d3d12_release_fn>(dll, "NVSDK_NGX_D3D12_ReleaseFeature");
    // The library's explanation is wanted even when it lacks an entry point.
    g_err = entry<ngx_last_error_fn>(dll, "NVFP4_GetLastError");
    if (!init || !create || !evaluate || !release) return 0;
    g_init = init;
    g_create = create;
    g_evaluate = evaluate;
    g_release = release;
    return 1;
}

ngx_result nrb_init(uint64_t app_id, const wchar_t* data_dir, ID3D12Device* device, int version,
                    NVSDK_NGX_Parameter* params) {
    if (!g_init) return NGX_FAIL_NO_RUNTIME;
    return g_init(app_id, data_dir, device, version, params);
}

ngx_result nrb_create(ID3D12GraphicsCommandList* list, int feature, NVSDK_NGX_Parameter* params,
                      NVSDK_NGX_Handle** handle) {
    if (!g_create) return NGX_FAIL_NO_RUNTIME;
    return g_create(list, feature, params, handle);
}

ngx_result nrb_evaluate(ID3D12GraphicsCommandList* list, const NVSDK_NGX_Handle* handle,
                        const NVSDK_NGX_Parameter* params) {
    if (!g_evaluate) return NGX_FAIL_NO_RUNTIME;
    return g_evaluate(list, handle, params, nullptr);
}

ngx_result nrb_release(NVSDK_NGX_Handle* handle) {
    if (!g_release) return NGX_FAIL_NO_RUNTIME;
    return g_release(handle);
}

// The model library's last-error text; "" when it has no such entry point,
// gives none, or no library is loaded.
const char* nrb_error() {
    const char* text = g_err ? g_err() : nullptr;
    return text ? text : "";
}

}  // extern "C"

// The exports have exactly the shapes their caller looks them up as.
static_assert(std::is_same_v<decltype(&nrb_load), nrb_load_fn>);
static_assert(std::is_same_v<decltype(&nrb_init), nrb_init_fn>);
static_assert(std::is_same_v<decltype(&nrb_create), nrb_create_fn>);
static_assert(std::is_same_v<decltype(&nrb_evaluate), nrb_evaluate_fn>);
static_assert(std::is_same_v<decltype(&nrb_release), nrb_release_fn>);
static_assert(std::is_same_v<decltype(&nrb_error), nrb_error_fn>);
