// dlss5: DLSS 5 neural rendering on Direct3D 12 (the ngx_nr_ functions of
// ngx_d3d.h). The model library is reached only through the engine's bridge
// qz_nvngx.dll, loaded from the host program's folder and kept loaded; the
// parameter object is the driver core's (ngx_d3d.cpp), so NGX must be
// started first. The parameter lists, the subrectangles and the error text
// are ngx_d3d_logic's.
//
// Every failure writes the error text ("<reason> (0x<code>)[: <model
// library's text>]", at most NR_ERROR_CHARS bytes), prints "ngx: DLSS 5
// <text>" on standard output and returns 0. Limits on bad input: the host
// program's path is checked for truncation (never cut), a bridge without
// one of its five required exports is not used, a pass index outside the
// passes made evaluates nothing, and a creation that reports success
// without a handle counts as a failure.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>

#include "ngx_core_win.h"
#include "ngx_d3d.h"
#include "ngx_path.h"

namespace {

// The program's second NGX application identifier, for the neural model.
constexpr uint64_t NR_APP_ID = 0x71A7C0DE5D05ull;

struct nr_state {
    HMODULE bridge = nullptr;  // never unloaded
    nrb_load_fn load = nullptr;
    nrb_init_fn init = nullptr;
    nrb_create_fn create = nullptr;
    nrb_evaluate_fn evaluate = nullptr;
    nrb_release_fn release = nullptr;
    nrb_error_fn error = nullptr;  // may be absent
    NVSDK_NGX_Parameter* params = nullptr;
    NVSDK_NGX_Handle* pass[NR_MAX_PASSES] = {};
    int passes = 0;
    nr_params settings{};
    char error_text[NR_ERROR_CHARS + 1] = "";
} NR;

nr_rect nr_sub{0, 0, 0, 0};

uint8_t fail(const char* reason, uint32_t code) {
    const char* bridge_text = NR.error ? NR.error() : nullptr;
    ngx_nr_error_text(NR.error_text, reason, code, bridge_text);
    printf("ngx: DLSS 5 %s\n", NR.error_text);
    fflush(stdout);
    return 0;
}

// The bridge beside the host program, with its exports (once per process):
// 0 when loaded, else the system's error code for the failure line.
DWORD load_bridge() {
    if (NR.bridge) return 0;
    wchar_t program[NGX_PATH_CHARS];
    const DWORD n = GetModuleFileNameW(nullptr, program, DWORD(NGX_PATH_CHARS));
    if (n == 0) return GetLastError();
    if (n >= NGX_PATH_CHARS) return ERROR_INSUFFICIENT_BUFFER;  // the path was cut
    wchar_t path[NGX_PATH_CHARS];
    if (!ngx_path_beside(path, NGX_PATH_CHARS, program, NRB_BRIDGE_LIBRARY)) return ERROR_FILENAME_EXCED_RANGE;
    HMODULE lib = LoadLibraryW(path);
    if (!lib) return GetLastError();
    NR.bridge = lib;
    ngx_entry(lib, "nrb_load", NR.load);
    ngx_entry(lib, "nrb_init", NR.init);
    ngx_entry(lib, "nrb_create", NR.create);
    ngx_entry(lib, "nrb_evaluate", NR.evaluate);
    ngx_entry(lib, "nrb_release", NR.release);
    ngx_entry(lib, "nrb_error", NR.error);
    return 0;
}

bool bridge_complete() { return NR.load && NR.init && NR.create && NR.evaluate && NR.release; }

}  // namespace

uint8_t ngx_nr_start(ID3D12Device* device, ID3D12GraphicsCommandList* list, const wchar_t* model_path,
                     const wchar_t* data_dir, int out_w, int out_h, const nr_params* settings, int passes) {
    // 1. A start again releases what an earlier one made.
    if (settings) NR.settings = *settings;
    if (NR.passes || NR.params) ngx_nr_stop();
    NR.error_text[0] = '\0';
    // 2.
    if (!ngx_started()) return fail("needs NGX started first", 0);
    // 3-4.
    if (const DWORD err = load_bridge()) return fail("cannot load the engine's bridge qz_nvngx.dll", err);
    if (!bridge_complete()) return fail("the bridge is incomplete", 0);
    // 5.
    if (!NR.load(model_path)) return fail("cannot load the neural DLL (or an export is missing)", 0);
    // 6.
    NR.params = ngx_allocate_parameters();
    if (!NR.params) return fail("no parameter object", 0);
    // 7.
    const ngx_result r = NR.init(NR_APP_ID, data_dir, device, NGX_VERSION, NR.params);
    if (r != NGX_OK) return fail("model initialisation failed", r);
    // 8.
    ngx_param v[NR_START_PARAMS];
    ngx_params_apply(NR.params, v, ngx_nr_start_params(v, out_w, out_h, NR.settings));
    // 9. The passes; a later one that cannot be made ends the list.
    const int wanted = passes < NR_MAX_PASSES ? passes : NR_MAX_PASSES;
    for (int i = 0; i < wanted; i++) {
        NVSDK_NGX_Handle* h = nullptr;
        const ngx_result c = NR.create(list, NGX_FEATURE_DLSS5, NR.params, &h);
        if (c != NGX_OK || !h) {
            if (i == 0) return fail("model feature creation failed", c);
            break;
        }
        NR.pass[i] = h;
        NR.passes = i + 1;
    }
    if (NR.passes == 0) return fail("model feature creation failed", 0);  // no pass asked for
    // 10.
    printf("ngx: DLSS 5 neural rendering created at %dx%d, %d pass%s\n", out_w, out_h, NR.passes,
           NR.passes > 1 ? "es" : "");
    fflush(stdout);
    return 1;
}

uint8_t ngx_nr_evaluate(ID3D12GraphicsCommandList* list, ID3D12Resource* colour_in, ID3D12Resource* depth,
                        ID3D12Resource* motion, ID3D12Resource* colour_out, int out_w, int out_h, int render_w,
                        int render_h, float motion_scale, uint8_t reset, int pass) {
    if (pass < 0 || pass >= NR.passes || !NR.pass[pass]) return 0;
    ngx_param v[NR_EVAL_PARAMS];
    const int n = ngx_nr_eval_params(v, colour_in, depth, motion, colour_out, out_w, out_h, render_w, render_h,
                                     motion_scale, reset, NR.settings, nr_sub);
    ngx_params_apply(NR.params, v, n);
    const ngx_result r = NR.evaluate(list, NR.pass[pass], NR.params);
    if (r == NGX_OK) return 1;
    return fail("model evaluation failed", r);
}

void ngx_nr_set_params(float intensity, float structure, float tone) {
    NR.settings.intensity = intensity;
    NR.settings.structure = structure;
    NR.settings.tone = tone;
}

void ngx_nr_set_style(int style) { NR.settings.style = style; }
int ngx_nr_style() { return NR.settings.style; }
void ngx_nr_subrect(int x, int y, int w, int h) { nr_sub = nr_rect{x, y, w, h}; }
int ngx_nr_passes() { return NR.passes; }
const char* ngx_nr_error() { return NR.error_text; }

void ngx_nr_stop() {
    for (NVSDK_NGX_Handle*& h : NR.pass) {
        if (h && NR.release) NR.release(h);
        h = nullptr;
    }
    NR.passes = 0;
    ngx_destroy_parameters(NR.params);
    NR.params = nullptr;
}

#endif  // _WIN32
