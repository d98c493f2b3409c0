// ngx_d3d: NGX on Direct3D 12, DLSS and ray reconstruction. See ngx_d3d.h.
//
// The driver's core is found through the registry (ngx_core_win.h) and
// loaded once; its eight Direct3D 12 entry points must all be there, else
// the library is freed and NGX does not start. The parameter objects are
// the core's own; their methods are called through the slot table of
// ngx_api.h (its order is this project's choice and unverified on real
// hardware).
#ifdef _WIN32

#include <windows.h>

#include <cstdio>

#include "ngx_core_win.h"
#include "ngx_d3d.h"

namespace {

// The program's NGX application identifier for DLSS and ray reconstruction.
constexpr uint64_t NGX_APP_ID = 0x71A7C0DE51F7ull;
constexpr DWORD MV_SCALE_CHARS = 16;  // QZ_MV_SCALE is read into 16 characters

struct ngx_state {
    HMODULE lib = nullptr;
    ngx_core_d3d12_init_fn init = nullptr;
    ngx_core_d3d12_shutdown_fn shutdown = nullptr;
    ngx_core_params_fn capability_parameters = nullptr;
    ngx_core_params_fn allocate_parameters = nullptr;
    ngx_core_destroy_fn destroy_parameters = nullptr;
    ngx_d3d12_create_fn create_feature = nullptr;
    ngx_d3d12_evaluate_fn evaluate_feature = nullptr;
    ngx_d3d12_release_fn release_feature = nullptr;
    NVSDK_NGX_Parameter* params = nullptr;  // DLSS
    NVSDK_NGX_Handle* feature = nullptr;
    uint8_t dlss_offered = 0;
    uint8_t started = 0;
    ngx_feature_info info{};  // NGX reads it after Init returns
} N;

struct rr_state {
    NVSDK_NGX_Parameter* params = nullptr;
    NVSDK_NGX_Handle* feature = nullptr;
    uint8_t failed = 0;  // stays for the process
    int eval_failures = 0;
} RR;

float g_mv_scale = -1.0f;  // read at the first DLSS evaluation

void sayf(const char* format, uint32_t code) {
    printf(format, code);
    fflush(stdout);
}

// Finds and loads the core with all eight entry points (once per process).
bool load_core() {
    if (N.lib) return true;
    wchar_t path[NGX_PATH_CHARS];
    if (!ngx_core_dll_path(path)) return false;
    HMODULE lib = path[0] ? LoadLibraryW(path) : nullptr;
    if (!lib) {
        ngx_say("cannot load the driver's _nvngx.dll");
        return false;
    }
    ngx_state e;
    const bool all = ngx_entry(lib, "NVSDK_NGX_D3D12_Init_Ext", e.init) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_Shutdown1", e.shutdown) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_GetCapabilityParameters", e.capability_parameters) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_AllocateParameters", e.allocate_parameters) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_DestroyParameters", e.destroy_parameters) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_CreateFeature", e.create_feature) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_EvaluateFeature", e.evaluate_feature) &&
                     ngx_entry(lib, "NVSDK_NGX_D3D12_ReleaseFeature", e.release_feature);
    if (!all) {
        ngx_say("an NGXCore export is missing");
        FreeLibrary(lib);
        return false;
    }
    e.lib = lib;
    N = e;
    return true;
}

// Resets the parameter object, sets the creation's values into it and
// makes the feature: its handle, or null with NGX's result in *r.
NVSDK_NGX_Handle* create(ID3D12GraphicsCommandList* list, int feature, NVSDK_NGX_Parameter* p, uint32_t rw,
                         uint32_t rh, uint32_t ow, uint32_t oh, int32_t quality, ngx_result* r) {
    p->slots->reset(p);
    ngx_param v[NGX_CREATE_PARAMS];
    ngx_params_apply(p, v, ngx_create_params(v, feature, rw, rh, ow, oh, quality));
    NVSDK_NGX_Handle* h = nullptr;
    *r = N.create_feature(list, feature, p, &h);
    return *r == NGX_OK ? h : nullptr;  // success without a handle is no feature
}

float mv_scale() {
    if (g_mv_scale < 0.0f) {
        char text[MV_SCALE_CHARS];
        const DWORD n = GetEnvironmentVariableA("QZ_MV_SCALE", text, MV_SCALE_CHARS);
        // Not set: 0. Too long for the buffer: its size, and the buffer is not the value.
        if (n >= MV_SCALE_CHARS) {
            printf("ngx: QZ_MV_SCALE is too long to be a number: the scale stays 1\n");
            fflush(stdout);
            g_mv_scale = 1.0f;
        } else {
            g_mv_scale = ngx_mv_scale(n ? text : nullptr);
        }
    }
    return g_mv_scale;
}

}  // namespace

uint8_t ngx_started() { return N.started; }

NVSDK_NGX_Parameter* ngx_allocate_parameters() {
    if (!N.started) return nullptr;
    NVSDK_NGX_Parameter* p = nullptr;
    if (N.allocate_parameters(&p) != NGX_OK || !p || !p->slots) return nullptr;
    return p;
}

void ngx_destroy_parameters(NVSDK_NGX_Parameter* params) {
    if (params && N.destroy_parameters) N.destroy_parameters(params);
}

uint8_t ngx_start(ID3D12Device* device, const wchar_t* data_dir, const wchar_t* const* paths, int path_count) {
    if (N.started) return 1;
    if (!load_core()) return 0;
    // FLINT_NGX_LOG switches verbose logging on whatever its value, an empty one too.
    const bool log_env = GetEnvironmentVariableA("FLINT_NGX_LOG", nullptr, 0) > 0;
    ngx_feature_info_fill(&N.info, paths, path_count, log_env ? "" : nullptr);
    const ngx_result r = N.init(NGX_APP_ID, data_dir, device, NGX_VERSION, &N.info);
    if (r != NGX_OK) {
        sayf("ngx: Init_Ext failed 0x%08X\n", r);
        return 0;
    }
    N.started = 1;
    NVSDK_NGX_Parameter* caps = nullptr;
    int32_t avail = 0;
    N.dlss_offered = N.capability_parameters(&caps) == NGX_OK && caps && caps->slots &&
                             caps->slots->get_i(caps, "SuperSampling.Available", &avail) == NGX_OK && avail == 1
                         ? 1
                         : 0;
    N.params = ngx_allocate_parameters();
    printf("ngx: started, DLSS %s\n", N.dlss_offered ? "available" : "NOT available");
    fflush(stdout);
    return 1;
}

uint8_t ngx_dlss_available() { return N.started && N.dlss_offered && N.params ? 1 : 0; }

uint8_t ngx_dlss_create(ID3D12GraphicsCommandList* list, uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh,
                        int32_t quality) {
    if (!ngx_dlss_available()) return 0;
    ngx_result r = 0;
    N.feature = create(list, NGX_FEATURE_DLSS, N.params, rw, rh, ow, oh, quality, &r);
    if (!N.feature) {
        sayf("ngx: DLSS create failed 0x%08X\n", r);
        return 0;
    }
    printf("ngx: DLSS created %dx%d -> %dx%d (quality %d)\n", (int)rw, (int)rh, (int)ow, (int)oh, (int)quality);
    fflush(stdout);
    return 1;
}

uint8_t ngx_dlss_evaluate(ID3D12GraphicsCommandList* list, ID3D12Resource* colour, ID3D12Resource* depth,
                          ID3D12Resource* motion, ID3D12Resource* output, float jitter_x, float jitter_y, uint32_t rw,
                          uint32_t rh, uint8_t reset_history) {
    if (!N.feature) return 0;
    ngx_param v[NGX_EVAL_PARAMS];
    const int n =
        ngx_dlss_eval_params(v, colour, depth, motion, output, jitter_x, jitter_y, mv_scale(), rw, rh, reset_history);
    ngx_params_apply(N.params, v, n);
    const ngx_result r = N.evaluate_feature(list, N.feature, N.params, nullptr);
    if (r == NGX_OK) return 1;
    sayf("ngx: DLSS evaluate failed 0x%08X\n", r);
    return 0;
}

void ngx_dlss_release() {
    if (N.feature) N.release_feature(N.feature);
    N.feature = nullptr;
}

uint8_t ngx_rr_ready() { return RR.feature ? 1 : 0; }

uint8_t ngx_rr_create(ID3D12GraphicsCommandList* list, uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh,
                      int32_t quality) {
    if (RR.feature) return 1;
    if (!N.started || RR.failed) return 0;
    if (!RR.params) RR.params = ngx_allocate_parameters();
    if (!RR.params) {
        RR.failed = 1;
        return 0;
    }
    ngx_result r = 0;
    RR.feature = create(list, NGX_FEATURE_RR, RR.params, rw, rh, ow, oh, quality, &r);
    if (!RR.feature) {
        RR.failed = 1;
        sayf("ngx: Ray Reconstruction create failed 0x%08X (nvngx_dlssd.dll missing, or the driver is too old)\n", r);
        return 0;
    }
    printf("ngx: Ray Reconstruction created %dx%d -> %dx%d (quality %d)\n", (int)rw, (int)rh, (int)ow, (int)oh,
           (int)quality);
    fflush(stdout);
    return 1;
}

uint8_t ngx_rr_evaluate(ID3D12GraphicsCommandList* list, ID3D12Resource* colour, ID3D12Resource* depth,
                        ID3D12Resource* motion, ID3D12Resource* diffuse_albedo, ID3D12Resource* specular_albedo,
                        ID3D12Resource* normals_roughness, ID3D12Resource* output, float jitter_x, float jitter_y,
                        uint32_t rw, uint32_t rh, const float world_to_view[16], const float view_to_clip[16],
                        uint8_t reset_history) {
    if (!RR.feature) return 0;
    ngx_param v[NGX_EVAL_PARAMS];
    const int n = ngx_rr_eval_params(v, colour, depth, motion, diffuse_albedo, specular_albedo, normals_roughness,
                                     output, jitter_x, jitter_y, rw, rh, world_to_view, view_to_clip, reset_history);
    ngx_params_apply(RR.params, v, n);
    const ngx_result r = N.evaluate_feature(list, RR.feature, RR.params, nullptr);
    if (r == NGX_OK) return 1;
    if (RR.eval_failures++ == 0) sayf("ngx: Ray Reconstruction evaluate failed 0x%08X\n", r);
    return 0;
}

void ngx_rr_release() {
    if (RR.feature) N.release_feature(RR.feature);
    // Its parameter object goes too, also when no feature was made with it
    // (a failed creation would otherwise leave it behind).
    ngx_destroy_parameters(RR.params);
    RR.feature = nullptr;
    RR.params = nullptr;
}

void ngx_stop(ID3D12Device* device) {
    if (!N.started) return;
    ngx_nr_stop();
    ngx_rr_release();
    ngx_dlss_release();
    ngx_destroy_parameters(N.params);
    N.params = nullptr;
    N.shutdown(device);
    N.started = 0;
    N.dlss_offered = 0;
}

#endif  // _WIN32
