// ngx_vk_win: the driver's NGX core on Windows, for ngx_vk. The core's
// folder comes from the registry (string value "FullPath" of the key
// "SOFTWARE\NVIDIA Corporation\Global\NGXCore" of HKLM); _nvngx.dll is
// loaded by its full path in that folder (a value that is no absolute path
// is refused, so the system never searches for the file), and all nine
// Vulkan entry points must be there, else the library is freed again.
// Once loaded it stays loaded for the process. The runtime table forwards
// ngx_vk's calls to the entry points and to the parameter object's own
// operations. Windows builds only.
#ifdef _WIN32

#include <windows.h>

#include "ngx_core_win.h"
#include "ngx_vk.h"

namespace {

struct core_entry_points {
    HMODULE lib = nullptr;
    ngx_core_init_fn init = nullptr;
    ngx_core_shutdown_fn shutdown = nullptr;
    ngx_core_params_fn capability_parameters = nullptr;
    ngx_core_params_fn allocate_parameters = nullptr;
    ngx_core_destroy_fn destroy_parameters = nullptr;
    ngx_core_create_fn create_feature = nullptr;
    ngx_core_evaluate_fn evaluate_feature = nullptr;
    ngx_core_release_fn release_feature = nullptr;
    ngx_core_extensions_fn required_extensions = nullptr;
} C;

// ---- the runtime table over the core ---------------------------------------------------

NVSDK_NGX_Parameter* params(void* p) { return static_cast<NVSDK_NGX_Parameter*>(p); }

uint32_t core_extensions(uint32_t* ni, const char*** i, uint32_t* nd, const char*** d) {
    return C.required_extensions(ni, i, nd, d);
}
uint32_t core_init(uint64_t app_id, const wchar_t* data_dir, VkInstance instance, VkPhysicalDevice phys, VkDevice device,
                   PFN_vkGetInstanceProcAddr gipa, PFN_vkGetDeviceProcAddr gdpa, const ngx_feature_info* info,
                   uint32_t version) {
    return C.init(app_id, data_dir, instance, phys, device, gipa, gdpa, version, info);
}
uint32_t core_shutdown(VkDevice device) { return C.shutdown(device); }
uint32_t core_capabilities(void** p) {
    NVSDK_NGX_Parameter* out = nullptr;
    uint32_t r = C.capability_parameters(&out);
    *p = out;
    return r;
}
uint32_t core_allocate(void** p) {
    NVSDK_NGX_Parameter* out = nullptr;
    uint32_t r = C.allocate_parameters(&out);
    *p = out;
    return r;
}
uint32_t core_destroy(void* p) { return C.destroy_parameters(params(p)); }
uint32_t core_create(VkDevice device, VkCommandBuffer cmd, int feature, void* p, void** handle) {
    return C.create_feature(device, cmd, feature, params(p), handle);
}
uint32_t core_evaluate(VkCommandBuffer cmd, void* handle, void* p) {
    return C.evaluate_feature(cmd, handle, params(p), nullptr);  // no progress callback
}
uint32_t core_release(void* handle) { return C.release_feature(handle); }
void core_set_ptr(void* p, const char* name, void* v) { params(p)->slots->set_ptr(params(p), name, v); }
void core_set_i(void* p, const char* name, int32_t v) { params(p)->slots->set_i(params(p), name, v); }
void core_set_ui(void* p, const char* name, uint32_t v) { params(p)->slots->set_ui(params(p), name, v); }
void core_set_f(void* p, const char* name, float v) { params(p)->slots->set_f(params(p), name, v); }
uint32_t core_get_i(void* p, const char* name, int32_t* v) { return params(p)->slots->get_i(params(p), name, v); }
void core_reset(void* p) { params(p)->slots->reset(params(p)); }

const ngx_runtime CORE_RUNTIME = {core_extensions, core_init,    core_shutdown, core_capabilities, core_allocate,
                                  core_destroy,    core_create,  core_evaluate, core_release,      core_set_ptr,
                                  core_set_i,      core_set_ui,  core_set_f,    core_get_i,        core_reset};

}  // namespace

const ngx_runtime* ngxvk_core_load() {
    if (C.lib) return &CORE_RUNTIME;
    wchar_t path[NGX_PATH_CHARS];
    if (!ngx_core_dll_path(path)) return nullptr;
    HMODULE lib = path[0] ? LoadLibraryW(path) : nullptr;
    if (!lib) {
        ngx_say("cannot load the driver's _nvngx.dll");
        return nullptr;
    }
    core_entry_points e;
    e.lib = lib;
    bool all = ngx_entry(lib, "NVSDK_NGX_VULKAN_Init_Ext2", e.init) && ngx_entry(lib, "NVSDK_NGX_VULKAN_Shutdown1", e.shutdown) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_GetCapabilityParameters", e.capability_parameters) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_AllocateParameters", e.allocate_parameters) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_DestroyParameters", e.destroy_parameters) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_CreateFeature1", e.create_feature) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_EvaluateFeature", e.evaluate_feature) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_ReleaseFeature", e.release_feature) &&
               ngx_entry(lib, "NVSDK_NGX_VULKAN_RequiredExtensions", e.required_extensions);
    if (!all) {
        ngx_say("an NGXCore Vulkan export is missing (the driver is too old for NGX on Vulkan)");
        FreeLibrary(lib);
        return nullptr;
    }
    C = e;
    return &CORE_RUNTIME;
}

#endif  // _WIN32
