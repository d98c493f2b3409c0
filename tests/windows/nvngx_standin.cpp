// A stand-in for the driver's NGX core (_nvngx.dll), for the NGX layers'
// tests under wine. It exports the nine Vulkan and the eight Direct3D 12
// entry points, records every call and every value set into its parameter
// objects (with its type: set_ptr, set_res, set_i, set_ui, set_f) as lines
// of a log (standin_ngx_log), offers DLSS through its capability
// parameters, and makes features. Switches (standin_ngx_switch) make the
// Direct3D 12 calls fail the ways the layer handles; standin_ngx_reset
// clears the log and the switches. Built three times: whole, without
// RequiredExtensions (NGXSTANDIN_OLD) as a driver too old for NGX on
// Vulkan, and without the Direct3D 12 ReleaseFeature (NGXSTANDIN_NO_D3D12)
// as a core with a Direct3D 12 export missing.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ngx_vk.h"

// extern "C" keeps each exported name undecorated, so the DLL's export table lists it under its
// plain NGX name and it can be looked up by that name.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

// The whole log, one line per note; standin_ngx_log hands out its c_str, which a later note or
// reset can move or clear.
std::string g_log;

// Formats into a 512-byte buffer, so vsnprintf cuts longer output at 511 characters. The newline
// is added after that cut, so each call still ends one line of the log.
void note(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_log += line;
    g_log += '\n';
}

// Converts for the log as UTF-8. Null gives "(null)". When the UTF-8 text with its NUL does not
// fit the 512 bytes, the conversion returns 0 and "?" is logged.
std::string narrow(const wchar_t* w) {
    if (!w) return "(null)";
    char out[512];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, sizeof out, nullptr, nullptr);
    return n > 0 ? out : "?";
}

// Puts a log name after the NGX base. name_of casts back to this type, so it only works for g_caps
// and g_params, the objects this file hands out; a null pointer logs as "null".
struct standin_params : NVSDK_NGX_Parameter {
    const char* name;
};
const char* name_of(const NVSDK_NGX_Parameter* p) { return p ? static_cast<const standin_params*>(p)->name : "null"; }

// The switches (standin_ngx_switch), with their values after a reset.
struct switches {
    uint32_t init_result = NGX_OK;
    uint32_t caps_result = NGX_OK;
    uint32_t dlss_available = 1;
    // Only the first eight calls can ever succeed, because allocate also stops at PARAMS.
    uint32_t allocations = 8;  // AllocateParameters succeeds this many times (at most 8)
    // Index 1 is used when the feature equals NGX_FEATURE_RR; any other feature number uses index
    // 0.
    uint32_t create_result[2] = {NGX_OK, NGX_OK};    // DLSS, ray reconstruction
    uint32_t evaluate_result[2] = {NGX_OK, NGX_OK};
} S;

// Only for "Output" is the value read through, as an ngxvk_resource whose read_write flag is
// logged. Every other name logs only whether the pointer is set.
void p_set_ptr(NVSDK_NGX_Parameter* s, const char* n, void* v) {
    const auto* r = static_cast<const ngxvk_resource*>(v);
    if (std::string(n) == "Output" && r) note("%s set_ptr Output rw=%d", name_of(s), r->read_write);
    else note("%s set_ptr %s %s", name_of(s), n, v ? "set" : "null");
}
void p_set_res(NVSDK_NGX_Parameter* s, const char* n, ID3D12Resource* v) {
    note("%s set_res %s %p", name_of(s), n, (void*)v);
}
void p_set_i(NVSDK_NGX_Parameter* s, const char* n, int32_t v) { note("%s set_i %s %d", name_of(s), n, v); }
void p_set_ui(NVSDK_NGX_Parameter* s, const char* n, uint32_t v) { note("%s set_ui %s %u", name_of(s), n, v); }
void p_set_f(NVSDK_NGX_Parameter* s, const char* n, float v) { note("%s set_f %s %g", name_of(s), n, double(v)); }
uint32_t p_get_i(NVSDK_NGX_Parameter* s, const char* n, int32_t* v) {
    note("%s get_i %s", name_of(s), n);
    if (std::string(n) != "SuperSampling.Available") return 0xBAD00002u;
    *v = int32_t(S.dlss_available);
    return NGX_OK;
}
void p_reset(NVSDK_NGX_Parameter* s) { note("%s reset", name_of(s)); }

// One shared function table for every parameter object; its order must match the fields of
// ngx_parameter_slots.
const ngx_parameter_slots SLOTS = {p_set_ptr, p_set_res, p_set_i, p_set_ui, p_set_f, p_get_i, p_reset};
standin_params g_caps{{&SLOTS}, "caps"};
// Eight fixed objects are handed out in order, params0 first; they logged as their names.
constexpr uint32_t PARAMS = 8;
standin_params g_params[PARAMS] = {{{&SLOTS}, "params0"}, {{&SLOTS}, "params1"}, {{&SLOTS}, "params2"},
                                   {{&SLOTS}, "params3"}, {{&SLOTS}, "params4"}, {{&SLOTS}, "params5"},
                                   {{&SLOTS}, "params6"}, {{&SLOTS}, "params7"}};
// Counts objects handed out since the last reset; destroy never lowers it, so a destroyed object
// is not handed out again.
uint32_t g_allocated = 0;
// Feature handles are the addresses of these two ints; their values are never used. Index 1 stands
// for ray reconstruction.
int g_features[2];
// Any other pointer, null included, is taken as DLSS.
int feature_of(const void* handle) { return handle == &g_features[1] ? NGX_FEATURE_RR : NGX_FEATURE_DLSS; }

// Either limit refuses. For example, with allocations set to 2, the third call logs "allocate
// refused", writes null and returns 0xBAD00003u.
uint32_t allocate(NVSDK_NGX_Parameter** p) {
    if (g_allocated >= PARAMS || g_allocated >= S.allocations) {
        note("allocate refused");
        *p = nullptr;
        return 0xBAD00003u;
    }
    note("allocate %s", g_params[g_allocated].name);
    *p = &g_params[g_allocated++];
    return NGX_OK;
}
uint32_t destroy(NVSDK_NGX_Parameter* p) {
    note("destroy %s", name_of(p));
    return NGX_OK;
}

// RequiredExtensions reports the counts 2 and 1 by hand, so they must stay in step with these
// arrays.
const char* const INSTANCE_EXTENSIONS[] = {"VK_KHR_get_physical_device_properties2", "VK_KHR_external_memory_capabilities"};
const char* const DEVICE_EXTENSIONS[] = {"VK_NVX_binary_import"};

}  // namespace

// The Vulkan calls ignore the switches and always return NGX_OK. getters=1 only when both getters
// are given; first is "-" without info or paths.
STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_Init_Ext2(uint64_t app_id, const wchar_t* data_dir, VkInstance instance,
                                                   VkPhysicalDevice phys, VkDevice device, PFN_vkGetInstanceProcAddr gipa,
                                                   PFN_vkGetDeviceProcAddr gdpa, uint32_t version,
                                                   const ngx_feature_info* info) {
    note("init app=%llx dir=%s instance=%p phys=%p device=%p getters=%d version=0x%x paths=%u first=%s level=%d",
         (unsigned long long)app_id, narrow(data_dir).c_str(), (void*)instance, (void*)phys, (void*)device,
         gipa && gdpa, version, info ? info->path_count : 0, info && info->path_count ? narrow(info->paths[0]).c_str() : "-",
         info ? info->log_level : -1);
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_Shutdown1(VkDevice device) {
    note("shutdown device=%p", (void*)device);
    return NGX_OK;
}

// Unlike the Direct3D 12 version, this always hands back g_caps.
STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_GetCapabilityParameters(NVSDK_NGX_Parameter** p) {
    note("capabilities");
    *p = &g_caps;
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_AllocateParameters(NVSDK_NGX_Parameter** p) { return allocate(p); }

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_DestroyParameters(NVSDK_NGX_Parameter* p) { return destroy(p); }

// A handle is always written: &g_features[1] for NGX_FEATURE_RR, &g_features[0] for any other
// feature number.
STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_CreateFeature1(VkDevice device, VkCommandBuffer cmd, int feature,
                                                        NVSDK_NGX_Parameter* p, void** handle) {
    note("create feature=%d device=%p cmd=%p params=%s", feature, (void*)device, (void*)cmd,
         name_of(p));
    *handle = &g_features[feature == NGX_FEATURE_RR ? 1 : 0];
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_EvaluateFeature(VkCommandBuffer cmd, void* handle, NVSDK_NGX_Parameter* p,
                                                         void* progress) {
    note("evaluate feature=%d cmd=%p params=%s progress=%s", feature_of(handle),
         (void*)cmd, name_of(p), progress ? "set" : "none");
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_ReleaseFeature(void* handle) {
    note("release feature=%d", feature_of(handle));
    return NGX_OK;
}

#ifndef NGXSTANDIN_OLD
// Left out under NGXSTANDIN_OLD; the missing export is what makes that build look like a driver
// too old for NGX on Vulkan.
STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_RequiredExtensions(uint32_t* n_inst, const char*** inst, uint32_t* n_dev,
                                                            const char*** dev) {
    note("extensions");
    *n_inst = 2;
    *inst = const_cast<const char**>(INSTANCE_EXTENSIONS);
    *n_dev = 1;
    *dev = const_cast<const char**>(DEVICE_EXTENSIONS);
    return NGX_OK;
}
#endif

// ---- Direct3D 12 ----------------------------------------------------------------------

// The information Init was given: NGX reads its search paths later.
const ngx_feature_info* g_d3d12_info;

// Keeps the caller's pointer, not a copy, even when init.result makes the call fail, so the info
// must outlive later CreateFeature calls. Reset leaves it in place.
STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_Init_Ext(uint64_t app_id, const wchar_t* data_dir, ID3D12Device* device,
                                                 int version, const ngx_feature_info* info) {
    g_d3d12_info = info;
    note("d3d12 init app=%llx dir=%s device=%p version=0x%x paths=%u first=%s level=%d callback=%s sinks=%d",
         (unsigned long long)app_id, narrow(data_dir).c_str(), (void*)device, version, info ? info->path_count : 0,
         info && info->path_count ? narrow(info->paths[0]).c_str() : "-", info ? info->log_level : -1,
         info && info->log_callback ? "set" : "none", info ? info->disable_other_sinks : -1);
    return S.init_result;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_Shutdown1(ID3D12Device* device) {
    note("d3d12 shutdown device=%p", (void*)device);
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_GetCapabilityParameters(NVSDK_NGX_Parameter** p) {
    note("d3d12 capabilities");
    *p = S.caps_result == NGX_OK ? &g_caps : nullptr;
    return S.caps_result;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_AllocateParameters(NVSDK_NGX_Parameter** p) { return allocate(p); }

STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_DestroyParameters(NVSDK_NGX_Parameter* p) { return destroy(p); }

// Logs the first search path from the last Init's info. The feature picks the switch: when
// create13.result is set to anything but NGX_OK, a ray reconstruction create writes null and
// returns that value, while a DLSS create still gets its handle.
STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_CreateFeature(ID3D12GraphicsCommandList* list, int feature,
                                                      NVSDK_NGX_Parameter* p, NVSDK_NGX_Handle** handle) {
    const ngx_feature_info* i = g_d3d12_info;
    note("d3d12 create feature=%d list=%p params=%s search=%s", feature, (void*)list, name_of(p),
         i && i->path_count ? narrow(i->paths[0]).c_str() : "-");
    const int k = feature == NGX_FEATURE_RR ? 1 : 0;
    *handle = S.create_result[k] == NGX_OK ? reinterpret_cast<NVSDK_NGX_Handle*>(&g_features[k]) : nullptr;
    return S.create_result[k];
}

STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_EvaluateFeature(ID3D12GraphicsCommandList* list, const NVSDK_NGX_Handle* handle,
                                                        const NVSDK_NGX_Parameter* p, ngx_progress_fn progress) {
    note("d3d12 evaluate feature=%d list=%p params=%s progress=%s", feature_of(handle), (void*)list, name_of(p),
         progress ? "set" : "none");
    // The result follows the handle, not a feature argument, so a null or foreign handle returns
    // the DLSS result.
    return S.evaluate_result[feature_of(handle) == NGX_FEATURE_RR ? 1 : 0];
}

#ifndef NGXSTANDIN_NO_D3D12
// Left out under NGXSTANDIN_NO_D3D12, to stand for a core with one Direct3D 12 export missing.
STANDIN_EXPORT uint32_t NVSDK_NGX_D3D12_ReleaseFeature(NVSDK_NGX_Handle* handle) {
    note("d3d12 release feature=%d", feature_of(handle));
    return NGX_OK;
}
#endif

// ---- controls ------------------------------------------------------------------------------

// Clears the log, the switches and the parameter objects handed out.
STANDIN_EXPORT void standin_ngx_reset() {
    // Assigning a fresh switches object restores every default at once. Zeroing g_allocated makes
    // params0 the next object handed out.
    g_log.clear();
    S = switches{};
    g_allocated = 0;
}

// Sets a switch: "init.result", "caps.result" (the result of Init_Ext and
// GetCapabilityParameters), "dlss.available" (SuperSampling.Available),
// "allocations" (how many AllocateParameters calls succeed), "create1.result",
// "create13.result", "evaluate1.result", "evaluate13.result" (per feature).
// 0 when the name is no switch.
STANDIN_EXPORT int standin_ngx_switch(const char* name, uint32_t value) {
    // Maps each switch name to the field it writes; the value is stored unchecked. An allocations
    // value above 8 still allows only eight allocations.
    struct row {
        const char* name;
        uint32_t* value;
    };
    const row rows[] = {{"init.result", &S.init_result},         {"caps.result", &S.caps_result},
                        {"dlss.available", &S.dlss_available},   {"allocations", &S.allocations},
                        {"create1.result", &S.create_result[0]}, {"create13.result", &S.create_result[1]},
                        {"evaluate1.result", &S.evaluate_result[0]}, {"evaluate13.result", &S.evaluate_result[1]}};
    for (const row& r : rows) {
        // A null name matches no row and ends in 0.
        if (name && strcmp(name, r.name) == 0) {
            *r.value = value;
            return 1;
        }
    }
    // Unknown names change nothing.
    return 0;
}

// The calls so far, one a line.
STANDIN_EXPORT const char* standin_ngx_log() { return g_log.c_str(); }
