// ngx_common: see ngx_common.h.
#include "ngx_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

int32_t ngx_log_level(const char* value) { return value ? NGX_LOG_VERBOSE : NGX_LOG_OFF; }

float ngx_mv_scale(const char* text) {
    if (!text || !text[0]) return 1.0f;
    char* end = nullptr;
    const float v = strtof(text, &end);
    // The end check needs at least one character parsed and nothing after it, so "1.5x" stops at
    // 'x' and the scale stays 1; isfinite turns away "inf", "nan" and an overflowing value, all of
    // which strtof accepts.
    if (end != text && *end == '\0' && std::isfinite(v)) return v;
    // The %.32s precision prints at most 32 characters of the text, however long it is.
    printf("ngx: QZ_MV_SCALE \"%.32s\" is not a number: the scale stays 1\n", text);
    fflush(stdout);
    return 1.0f;
}

namespace {
// Fixed static buffers, because NGX reads the list after Init returns; each slot holds one
// NUL-ended copy, and g_path_list points into them.
wchar_t g_path_text[NGX_SEARCH_PATHS][NGX_PATH_CHARS];
const wchar_t* g_path_list[NGX_SEARCH_PATHS];
}  // namespace

const wchar_t* const* ngx_keep_search_paths(const wchar_t* const* paths, int count, uint32_t* kept) {
    uint32_t n = 0;
    // A null list or a count of zero or less runs no iteration, so *kept becomes 0 and the result
    // is null.
    for (int i = 0; paths && i < count; i++) {
        const wchar_t* p = paths[i];
        const size_t len = p ? wcslen(p) : 0;
        // The full-list test comes first, so once four folders are kept, every later one is
        // reported as one too many, even an empty one; a length of 260 is refused because it needs
        // 261 characters with its NUL.
        if (n == NGX_SEARCH_PATHS || len == 0 || len >= NGX_PATH_CHARS) {
            printf("ngx: DLSS library folder %d is %s: NGX does not search it\n", i,
                   n == NGX_SEARCH_PATHS ? "one too many" : len == 0 ? "empty" : "too long");
            fflush(stdout);
            continue;
        }
        // len + 1 copies the NUL as well.
        wmemcpy(g_path_text[n], p, len + 1);
        g_path_list[n] = g_path_text[n];
        n++;
    }
    *kept = n;
    return n ? g_path_list : nullptr;
}

void ngx_feature_info_fill(ngx_feature_info* info, const wchar_t* const* paths, int count, const char* log_env) {
    *info = ngx_feature_info{};
    info->paths = ngx_keep_search_paths(paths, count, &info->path_count);
    info->log_level = ngx_log_level(log_env);
}

ngx_param ngx_ptr(const char* name, void* value) { return ngx_param{name, NGX_PARAM_PTR, value, 0, 0, 0.0f}; }
ngx_param ngx_resource(const char* name, ID3D12Resource* value) {
    return ngx_param{name, NGX_PARAM_RESOURCE, value, 0, 0, 0.0f};
}
ngx_param ngx_i(const char* name, int32_t value) { return ngx_param{name, NGX_PARAM_I, nullptr, value, 0, 0.0f}; }
ngx_param ngx_ui(const char* name, uint32_t value) { return ngx_param{name, NGX_PARAM_UI, nullptr, 0, value, 0.0f}; }
ngx_param ngx_f(const char* name, float value) { return ngx_param{name, NGX_PARAM_F, nullptr, 0, 0, value}; }

void ngx_params_apply(NVSDK_NGX_Parameter* params, const ngx_param* list, int count) {
    // With no object or no method table, nothing is set.
    if (!params || !params->slots) return;
    const ngx_parameter_slots& s = *params->slots;
    for (int k = 0; k < count; k++) {
        const ngx_param& v = list[k];
        // A type value outside the five cases sets nothing.
        switch (v.type) {
            case NGX_PARAM_PTR: s.set_ptr(params, v.name, v.p); break;
            case NGX_PARAM_RESOURCE: s.set_d3d12_resource(params, v.name, static_cast<ID3D12Resource*>(v.p)); break;
            case NGX_PARAM_I: s.set_i(params, v.name, v.i); break;
            case NGX_PARAM_UI: s.set_ui(params, v.name, v.u); break;
            case NGX_PARAM_F: s.set_f(params, v.name, v.f); break;
        }
    }
}

int ngx_create_params(ngx_param* out, int feature, uint32_t rw, uint32_t rh, uint32_t ow, uint32_t oh,
                      int32_t quality) {
    // The return counts are 14 for DLSS (8 common values and 6 hints) and 18 for ray
    // reconstruction (4 more), both within NGX_CREATE_PARAMS.
    if (feature != NGX_FEATURE_DLSS && feature != NGX_FEATURE_RR) return 0;
    int n = 0;
    out[n++] = ngx_ui("CreationNodeMask", 1);
    out[n++] = ngx_ui("VisibilityNodeMask", 1);
    out[n++] = ngx_ui("Width", rw);
    out[n++] = ngx_ui("Height", rh);
    out[n++] = ngx_ui("OutWidth", ow);
    out[n++] = ngx_ui("OutHeight", oh);
    out[n++] = ngx_i("PerfQualityValue", quality);
    out[n++] = ngx_i("DLSS.Feature.Create.Flags", NGX_DLSS_CREATE_FLAGS);
    const char* const* hints = NGX_DLSS_PRESET_HINTS;
    if (feature == NGX_FEATURE_RR) {
        out[n++] = ngx_i("DLSS.Enable.Output.Subrects", 0);
        out[n++] = ngx_i("DLSS.Denoise.Mode", 1);
        out[n++] = ngx_ui("DLSS.Roughness.Mode", 1);  // roughness packed with the normals
        out[n++] = ngx_ui("DLSS.Use.HW.Depth", 1);
        hints = NGX_RR_PRESET_HINTS;
    }
    // Every preset hint of the chosen feature is set to 0.
    for (int k = 0; k < NGX_PRESET_HINTS; k++) out[n++] = ngx_ui(hints[k], 0);
    return n;
}
