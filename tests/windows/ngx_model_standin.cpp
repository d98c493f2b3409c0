// The stand-in DLSS 5 model library. See ngx_model_standin.h.
#include "ngx_model_standin.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ngx_api.h"

// C linkage keeps the exported names unmangled, so they can be looked up by name.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

// Holds one text line for each call, in call order, which ngxstandin_calls and ngxstandin_call
// read back.
std::vector<std::string> g_calls;
ngx_result g_init_result = NGX_OK, g_create_result = NGX_OK, g_evaluate_result = NGX_OK,
           g_release_result = NGX_OK;
bool g_make_handle = true;
uint32_t g_create_limit = UINT32_MAX;  // CreateFeature calls that succeed
uint32_t g_creations = 0;
bool g_error_null = false;
char g_error[1024];
int g_handle_object;  // CreateFeature hands out its address

std::string hex(uint64_t v) {
    char s[24];
    snprintf(s, sizeof s, "0x%016" PRIx64, v);
    return s;
}
std::string hex(const void* p) { return hex(uint64_t(uintptr_t(p))); }

// Builds a line of the form "Function name:type=value ...". Pointers and ids are written as 0x
// followed by 16 hex digits, so a null handle reads handle:ptr=0x0000000000000000.
struct line {
    std::string text;
    explicit line(const char* fn) : text(fn) {}
    line& arg(const char* name, const char* type, const std::string& value) {
        text += ' ';
        text += name;
        text += ':';
        text += type;
        text += '=';
        text += value;
        return *this;
    }
    line& ptr(const char* name, const void* p) { return arg(name, "ptr", hex(p)); }
    line& i32(const char* name, int v) { return arg(name, "i32", std::to_string(v)); }
    line& wstr(const char* name, const wchar_t* w) {
        std::string v = hex(w);
        if (w) {
            v += " \"";
            for (; *w; ++w) {
                if (*w >= 32 && *w < 127) {
                    v += char(*w);
                } else {
                    char u[8];
                    snprintf(u, sizeof u, "\\u%04X", unsigned(*w) & 0xFFFFu);
                    v += u;
                }
            }
            v += '"';
        }
        return arg(name, "wstr", v);
    }
    // Only done() records the line, so a chain without it leaves no trace.
    void done() { g_calls.push_back(text); }
};

}  // namespace

#ifndef NGX_MODEL_OMIT_INIT
STANDIN_EXPORT ngx_result NVSDK_NGX_D3D12_Init_Ext(uint64_t app_id, const wchar_t* data_dir, ID3D12Device* device,
                                                   int version, NVSDK_NGX_Parameter* params) {
    line("NVSDK_NGX_D3D12_Init_Ext")
        .arg("app_id", "u64", hex(app_id))
        .wstr("data_dir", data_dir)
        .ptr("device", device)
        .i32("version", version)
        .ptr("params", params)
        .done();
    return g_init_result;
}
#endif

#ifndef NGX_MODEL_OMIT_CREATE
STANDIN_EXPORT ngx_result NVSDK_NGX_D3D12_CreateFeature(ID3D12GraphicsCommandList* list, int feature,
                                                        NVSDK_NGX_Parameter* params, NVSDK_NGX_Handle** handle) {
    line("NVSDK_NGX_D3D12_CreateFeature")
        .ptr("list", list)
        .i32("feature", feature)
        .ptr("params", params)
        .ptr("handle", handle)
        .done();
    // g_creations counts refused calls too. With a limit of 2 the third call is refused: it gets a
    // null handle and NGX_MODEL_CREATE_REFUSED, whatever create.result holds.
    if (g_creations++ >= g_create_limit) {
        if (handle) *handle = nullptr;
        return NGX_MODEL_CREATE_REFUSED;
    }
    // The handle is the address of g_handle_object, which ngxstandin_handle also returns, so a
    // test can match it in the release line.
    if (handle) *handle = g_make_handle ? reinterpret_cast<NVSDK_NGX_Handle*>(&g_handle_object) : nullptr;
    return g_create_result;
}
#endif

#ifndef NGX_MODEL_OMIT_EVALUATE
STANDIN_EXPORT ngx_result NVSDK_NGX_D3D12_EvaluateFeature(ID3D12GraphicsCommandList* list,
                                                          const NVSDK_NGX_Handle* handle,
                                                          const NVSDK_NGX_Parameter* params,
                                                          ngx_progress_fn progress) {
    line("NVSDK_NGX_D3D12_EvaluateFeature")
        .ptr("list", list)
        .ptr("handle", handle)
        .ptr("params", params)
        .ptr("progress", reinterpret_cast<const void*>(progress))
        .done();
    return g_evaluate_result;
}
#endif

#ifndef NGX_MODEL_OMIT_RELEASE
STANDIN_EXPORT ngx_result NVSDK_NGX_D3D12_ReleaseFeature(NVSDK_NGX_Handle* handle) {
    line("NVSDK_NGX_D3D12_ReleaseFeature").ptr("handle", handle).done();
    return g_release_result;
}
#endif

#ifndef NGX_MODEL_OMIT_ERROR
STANDIN_EXPORT const char* NVFP4_GetLastError() { return g_error_null ? nullptr : g_error; }
#endif

// ---- controls ------------------------------------------------------------------------

STANDIN_EXPORT void ngxstandin_reset() {
    g_calls.clear();
    // Returns every setting to its default and forgets the recorded calls.
    g_init_result = g_create_result = g_evaluate_result = g_release_result = NGX_OK;
    g_make_handle = true;
    g_create_limit = UINT32_MAX;
    g_creations = 0;
    g_error_null = false;
    g_error[0] = '\0';
}

// Returns 1 for a known switch name and 0 for a null or unknown one. The result switches store the
// value as that call's ngx_result.
STANDIN_EXPORT int ngxstandin_switch(const char* name, uint32_t value) {
    struct result_switch {
        const char* name;
        ngx_result* result;
    };
    static const result_switch RESULTS[] = {{"init.result", &g_init_result},
                                            {"create.result", &g_create_result},
                                            {"evaluate.result", &g_evaluate_result},
                                            {"release.result", &g_release_result}};
    if (!name) return 0;
    for (const result_switch& s : RESULTS) {
        if (strcmp(name, s.name) == 0) {
            *s.result = value;
            return 1;
        }
    }
    if (strcmp(name, "create.handle") == 0) {
        g_make_handle = value != 0;
        return 1;
    }
    if (strcmp(name, "create.limit") == 0) {
        g_create_limit = value;
        // The counter restarts, so the limit counts creations from this point.
        g_creations = 0;
        return 1;
    }
    if (strcmp(name, "error.null") == 0) {
        g_error_null = value != 0;
        return 1;
    }
    return 0;
}

STANDIN_EXPORT void ngxstandin_set_error(const char* text) {
    // The text is cut to fit the 1024-byte buffer, and null is stored as empty.
    snprintf(g_error, sizeof g_error, "%s", text ? text : "");
}

STANDIN_EXPORT void* ngxstandin_handle() { return &g_handle_object; }

STANDIN_EXPORT int ngxstandin_calls() { return int(g_calls.size()); }

// Returns -1 for an index out of range, and otherwise the full length of the line even when out is
// null or cap is too small. A caller can ask with a null buffer first, then pass a cap of length +
// 1.
STANDIN_EXPORT int ngxstandin_call(int i, char* out, int cap) {
    if (i < 0 || i >= int(g_calls.size())) return -1;
    if (out && cap > 0) snprintf(out, size_t(cap), "%s", g_calls[size_t(i)].c_str());
    return int(g_calls[size_t(i)].size());
}
