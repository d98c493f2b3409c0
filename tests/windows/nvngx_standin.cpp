// A stand-in for the driver's NGX core (_nvngx.dll), for the NGX layer's
// tests under wine. It exports the nine Vulkan entry points, records every
// call and every value set into its parameter objects as lines of a log
// (standin_ngx_log), offers DLSS through its capability parameters, and
// makes features that evaluate when their output is writable. Built twice:
// whole, and without RequiredExtensions (NGXSTANDIN_OLD) as a driver too
// old for NGX on Vulkan.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ngx_vk.h"

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

std::string g_log;

void note(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    g_log += line;
    g_log += '\n';
}

std::string narrow(const wchar_t* w) {
    if (!w) return "(null)";
    char out[512];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, sizeof out, nullptr, nullptr);
    return n > 0 ? out : "?";
}

struct standin_params : ngx_core_params {
    const char* name;
};

void p_set_ptr(ngx_core_params* s, const char* n, void* v) {
    const auto* r = static_cast<const ngxvk_resource*>(v);
    if (std::string(n) == "Output" && r) note("%s set_ptr Output rw=%d", static_cast<standin_params*>(s)->name, r->read_write);
    else note("%s set_ptr %s %s", static_cast<standin_params*>(s)->name, n, v ? "set" : "null");
}
void p_set_i(ngx_core_params* s, const char* n, int32_t v) { note("%s set_i %s %d", static_cast<standin_params*>(s)->name, n, v); }
void p_set_ui(ngx_core_params* s, const char* n, uint32_t v) {
    note("%s set_ui %s %u", static_cast<standin_params*>(s)->name, n, v);
}
void p_set_f(ngx_core_params* s, const char* n, float v) { note("%s set_f %s %g", static_cast<standin_params*>(s)->name, n, double(v)); }
uint32_t p_get_i(ngx_core_params* s, const char* n, int32_t* v) {
    note("%s get_i %s", static_cast<standin_params*>(s)->name, n);
    if (std::string(n) != "SuperSampling.Available") return 0xBAD00002u;
    *v = 1;
    return NGX_OK;
}
void p_reset(ngx_core_params* s) { note("%s reset", static_cast<standin_params*>(s)->name); }

const ngx_core_param_ops OPS = {p_set_ptr, p_set_i, p_set_ui, p_set_f, p_get_i, p_reset};
standin_params g_caps{{&OPS}, "caps"};
standin_params g_params[2] = {{{&OPS}, "params0"}, {{&OPS}, "params1"}};
int g_allocated = 0;
int g_features[2];
const char* const INSTANCE_EXTENSIONS[] = {"VK_KHR_get_physical_device_properties2", "VK_KHR_external_memory_capabilities"};
const char* const DEVICE_EXTENSIONS[] = {"VK_NVX_binary_import"};

}  // namespace

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_Init_Ext2(uint64_t app_id, const wchar_t* data_dir, VkInstance instance,
                                                   VkPhysicalDevice phys, VkDevice device, PFN_vkGetInstanceProcAddr gipa,
                                                   PFN_vkGetDeviceProcAddr gdpa, uint32_t version,
                                                   const ngxvk_feature_info* info) {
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

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_GetCapabilityParameters(ngx_core_params** p) {
    note("capabilities");
    *p = &g_caps;
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_AllocateParameters(ngx_core_params** p) {
    if (g_allocated >= 2) {
        *p = nullptr;
        return 0xBAD00003u;
    }
    note("allocate %s", g_params[g_allocated].name);
    *p = &g_params[g_allocated++];
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_DestroyParameters(ngx_core_params* p) {
    note("destroy %s", p ? static_cast<standin_params*>(p)->name : "null");
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_CreateFeature1(VkDevice device, VkCommandBuffer cmd, int feature,
                                                        ngx_core_params* p, void** handle) {
    note("create feature=%d device=%p cmd=%p params=%s", feature, (void*)device, (void*)cmd,
         p ? static_cast<standin_params*>(p)->name : "null");
    *handle = &g_features[feature == NGX_FEATURE_RR ? 1 : 0];
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_EvaluateFeature(VkCommandBuffer cmd, void* handle, ngx_core_params* p,
                                                         void* progress) {
    note("evaluate feature=%d cmd=%p params=%s progress=%s", handle == &g_features[1] ? NGX_FEATURE_RR : NGX_FEATURE_DLSS,
         (void*)cmd, p ? static_cast<standin_params*>(p)->name : "null", progress ? "set" : "none");
    return NGX_OK;
}

STANDIN_EXPORT uint32_t NVSDK_NGX_VULKAN_ReleaseFeature(void* handle) {
    note("release feature=%d", handle == &g_features[1] ? NGX_FEATURE_RR : NGX_FEATURE_DLSS);
    return NGX_OK;
}

#ifndef NGXSTANDIN_OLD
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

// The calls so far, one a line.
STANDIN_EXPORT const char* standin_ngx_log() { return g_log.c_str(); }
