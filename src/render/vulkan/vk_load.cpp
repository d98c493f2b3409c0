// vk_load: see vk_load.h. The loader, the entry points, the validation
// callback and the instance/surface/device steps of the renderer's start.
#include "vk_load.h"

#include "base.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include "sdl3_min.h"
#endif

// ---- entry points -----------------------------------------------------------

#define QZVK_DEFINE(name) PFN_##name name = nullptr;
// Kept apart from the generated lists because it is read straight from the loader library's
// exports, and every other pointer is then fetched through it.
PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
// Each list macro expands to one null-initialised global of type PFN_<name> per entry point; the
// lists are filled in three stages: global by vkl_open, instance by vkl_instance, device by
// vkl_device.
QZVK_GLOBAL_FUNCS(QZVK_DEFINE)
QZVK_INSTANCE_FUNCS(QZVK_DEFINE)
QZVK_SURFACE_FUNCS(QZVK_DEFINE)
QZVK_INSTANCE_OPT_FUNCS(QZVK_DEFINE)
QZVK_DEVICE_FUNCS(QZVK_DEFINE)
QZVK_SWAPCHAIN_FUNCS(QZVK_DEFINE)
QZVK_DEVICE_OPT_FUNCS(QZVK_DEFINE)
#undef QZVK_DEFINE

int g_vk_messages = 0;
// Optional callback that make_instance runs once the instance-level pointers are loaded and before
// the debug messenger is made; left null, nothing runs.
void (*vkl_instance_hook)(void) = nullptr;

// Name of the first entry point or piece that could not be found, returned by vkl_missing; an
// empty string until some load fails.
static const char* g_missing = "";
// Set only once vkGetInstanceProcAddr and every global function are loaded, so the early return
// below is taken only after a full success.
static void* g_lib = nullptr;

uint8_t vkl_open() {
    // Repeated calls cost nothing: a loader already loaded in full is reused, not opened again.
    if (g_lib && vkGetInstanceProcAddr) return 1;
#ifdef _WIN32
    // The loader is part of the system: looked for in the system folder
    // only, so a vulkan-1.dll left in the current folder is never run.
    HMODULE lib = LoadLibraryExA("vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    void* gipa = lib ? (void*)GetProcAddress(lib, "vkGetInstanceProcAddr") : nullptr;
#else
    // RTLD_NOW resolves the library's symbols at load time, and RTLD_LOCAL keeps them out of the
    // process's global symbol namespace.
    void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    void* gipa = lib ? dlsym(lib, "vkGetInstanceProcAddr") : nullptr;
#endif
    // No library or no exported vkGetInstanceProcAddr both end here, with the same reason recorded
    // for vkl_missing.
    if (!gipa) {
        g_missing = "vkGetInstanceProcAddr (no Vulkan loader)";
        return 0;
    }
    vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr)gipa;
// Global commands are queried with a null instance, as Vulkan allows; the first name that comes
// back null is recorded and stops the load.
#define QZVK_FETCH_GLOBAL(name)                                                      \
    name = (PFN_##name)vkGetInstanceProcAddr(nullptr, #name);                         \
    if (!name) {                                                                     \
        g_missing = #name;                                                           \
        return 0;                                                                    \
    }
    QZVK_GLOBAL_FUNCS(QZVK_FETCH_GLOBAL)
#undef QZVK_FETCH_GLOBAL
    g_lib = (void*)lib;
    return 1;
}

// Needs vkl_open to have succeeded. Required pointers fail the call, surface pointers are required
// only when `surface` is set, and optional ones may stay null.
uint8_t vkl_instance(VkInstance instance, uint8_t surface) {
#define QZVK_FETCH_INST(name)                                       \
    name = (PFN_##name)vkGetInstanceProcAddr(instance, #name);      \
    if (!name) {                                                    \
        g_missing = #name;                                          \
        return 0;                                                   \
    }
    QZVK_INSTANCE_FUNCS(QZVK_FETCH_INST)
    if (surface) {
        QZVK_SURFACE_FUNCS(QZVK_FETCH_INST)
    } else {
// Without a window the surface pointers are nulled, so checks such as the one in
// vkd_destroy_instance see them as absent rather than left over from an earlier instance.
#define QZVK_CLEAR(name) name = nullptr;
        QZVK_SURFACE_FUNCS(QZVK_CLEAR)
#undef QZVK_CLEAR
    }
#undef QZVK_FETCH_INST
// Optional instance commands are fetched without a check; callers must test each pointer before
// use.
#define QZVK_FETCH_INST_OPT(name) name = (PFN_##name)vkGetInstanceProcAddr(instance, #name);
    QZVK_INSTANCE_OPT_FUNCS(QZVK_FETCH_INST_OPT)
#undef QZVK_FETCH_INST_OPT
    return 1;
}

// Same three-way pattern as vkl_instance, for device-level pointers: required ones fail the call,
// swapchain ones only when `swapchain` is set, optional ones may be null.
uint8_t vkl_device(VkDevice device, uint8_t swapchain) {
#define QZVK_FETCH_DEV(name)                                    \
    name = (PFN_##name)vkGetDeviceProcAddr(device, #name);      \
    if (!name) {                                                \
        g_missing = #name;                                      \
        return 0;                                               \
    }
    QZVK_DEVICE_FUNCS(QZVK_FETCH_DEV)
    if (swapchain) {
        QZVK_SWAPCHAIN_FUNCS(QZVK_FETCH_DEV)
    } else {
// Without a window the swapchain pointers are nulled so no stale address from an earlier device
// survives.
#define QZVK_CLEAR(name) name = nullptr;
        QZVK_SWAPCHAIN_FUNCS(QZVK_CLEAR)
#undef QZVK_CLEAR
    }
#undef QZVK_FETCH_DEV
#define QZVK_FETCH_DEV_OPT(name) name = (PFN_##name)vkGetDeviceProcAddr(device, #name);
    QZVK_DEVICE_OPT_FUNCS(QZVK_FETCH_DEV_OPT)
#undef QZVK_FETCH_DEV_OPT
    return 1;
}

const char* vkl_missing() { return g_missing; }

// Messages below warning are dropped. Validation and performance messages are counted in
// g_vk_messages and logged as warning or error; any other type is logged as the loader's and not
// counted. Returning VK_FALSE lets the Vulkan call that raised the message go on.
VkBool32 VKAPI_PTR on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                              VkDebugUtilsMessageTypeFlagsEXT types,
                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
    const char* text = (data && data->pMessage) ? data->pMessage : "?";
    if (types & (VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)) {
        g_vk_messages++;
        logf_("render: Vulkan %s: %s\n",
              (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) ? "error" : "warning", text);
    } else {
        logf_("render: Vulkan loader: %s\n", text);
    }
    return VK_FALSE;
}

// ---- instance -----------------------------------------------------------------

constexpr uint32_t VK_NEEDED_VERSION = VK_MAKE_API_VERSION(0, 1, 3, 0);
// At most this many devices are examined; with more, enumeration reports an incomplete list, which
// is not negative, so the first 16 are still scored.
constexpr uint32_t MAX_PHYS_DEVICES = 16;
// Queue families beyond this count are truncated by the query and not examined.
constexpr uint32_t MAX_QUEUE_FAMILIES = 32;
constexpr uint32_t NVIDIA_VENDOR = 0x10DE;
// Kept as the surface result when creation is never attempted because the display, native window
// or creation function is missing; the log then shows this value.
constexpr int VK_ERROR_NO_WINDOW_PARTS = -3;  // surface: display, window or entry point missing

// On when the variable is set, non-empty and does not start with '0': "1" or "yes" turn it on,
// while "", "0" and "00" leave it off.
static bool env_on(const char* name) {
    const char* v = getenv(name);
    return v && v[0] && v[0] != '0';
}

static bool ext_offered(const VkExtensionProperties* ext, uint32_t n, const char* name) {
    for (uint32_t i = 0; i < n; i++)
        if (strcmp(ext[i].extensionName, name) == 0) return true;
    return false;
}

static bool name_listed(const char* const* list, uint32_t n, const char* name) {
    for (uint32_t i = 0; i < n; i++)
        if (strcmp(list[i], name) == 0) return true;
    return false;
}

// Warnings and errors of general, validation and performance types; the same structure is chained
// into instance creation and used for the messenger made afterwards.
static VkDebugUtilsMessengerCreateInfoEXT messenger_info() {
    VkDebugUtilsMessengerCreateInfoEXT m{};
    m.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    m.pfnUserCallback = on_message;
    return m;
}

#ifndef _WIN32
// The window-system structures, declared here so that no X11 or Wayland
// header is needed (their layout is fixed by the Vulkan registry).
struct vk_xlib_surface_info {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* dpy;
    unsigned long window;
};
struct vk_wayland_surface_info {
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* display;
    void* surface;
};
typedef VkResult(VKAPI_PTR* vk_create_xlib_fn)(VkInstance, const vk_xlib_surface_info*, const VkAllocationCallbacks*,
                                               VkSurfaceKHR*);
typedef VkResult(VKAPI_PTR* vk_create_wayland_fn)(VkInstance, const vk_wayland_surface_info*,
                                                  const VkAllocationCallbacks*, VkSurfaceKHR*);

static bool sdl_is_wayland() { return sdl3_video_is_wayland() != 0; }

// The native handles come from SDL; the creation functions are looked up by name because they are
// not in the loaded lists, and the create-info structures are the local copies above.
static uint8_t make_surface(vk_device_ctx* d, void* window) {
    sdl3_native nat{};
    uint8_t have = sdl3_native_window(window, &nat);
    // When SDL gives no native handles, SDL's video driver still picks which path is logged, but
    // `have` is false, so no surface is tried and the call fails.
    bool wayland = have ? nat.wayland != 0 : sdl_is_wayland();
    VkResult r = (VkResult)VK_ERROR_NO_WINDOW_PARTS;
    if (wayland) {
        auto fn = (vk_create_wayland_fn)vkGetInstanceProcAddr(d->instance, "vkCreateWaylandSurfaceKHR");
        if (have && nat.display && nat.surface && fn) {
            vk_wayland_surface_info ci{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR, nullptr, 0, nat.display,
                                       nat.surface};
            r = fn(d->instance, &ci, nullptr, &d->surface);
        }
    } else {
        auto fn = (vk_create_xlib_fn)vkGetInstanceProcAddr(d->instance, "vkCreateXlibSurfaceKHR");
        if (have && nat.display && nat.x11_window && fn) {
            vk_xlib_surface_info ci{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR, nullptr, 0, nat.display,
                                    (unsigned long)nat.x11_window};
            r = fn(d->instance, &ci, nullptr, &d->surface);
        }
    }
    // On any failure the surface handle is nulled so that pick_device skips its present check and
    // vkd_destroy_instance does not destroy it.
    if (r != VK_SUCCESS) {
        d->surface = VK_NULL_HANDLE;
        logf_("render: Vulkan surface failed (%s, %d)\n", wayland ? "Wayland" : "X11", (int)r);
        return 0;
    }
    return 1;
}
#else
static uint8_t make_surface(vk_device_ctx* d, void* window) {
    VkWin32SurfaceCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR;
    // The module handle of the running program, paired with the window handle passed in as
    // `window`.
    ci.hinstance = GetModuleHandleW(nullptr);
    ci.hwnd = (HWND)window;
    if (vkCreateWin32SurfaceKHR(d->instance, &ci, nullptr, &d->surface) != VK_SUCCESS) {
        d->surface = VK_NULL_HANDLE;
        logf_("render: Vulkan surface failed\n");
        return 0;
    }
    return 1;
}
#endif

// Loads the loader, demands instance version 1.3, then gathers the wanted extensions: surface ones
// for a window, debug utils when validation is on, ngx names, and the colour-space one. Any wanted
// name not offered fails the call, except debug utils, which is added only when offered.
static uint8_t make_instance(vk_device_ctx* d, void* window, const vk_ngx_exts* ngx) {
    if (!vkl_open()) {
        logf_("render: no Vulkan (%s)\n", vkl_missing());
        return 0;
    }
    uint32_t version = 0;
    // `version` starts at 0, so a call that writes nothing fails the 1.3 check below.
    vkEnumerateInstanceVersion(&version);
    if (version < VK_NEEDED_VERSION) {
        logf_("render: Vulkan %u.%u here, 1.3 needed\n", VK_API_VERSION_MAJOR(version), VK_API_VERSION_MINOR(version));
        return 0;
    }

    // Two-call enumeration: count first, then fill. calloc of at least one entry gives a valid
    // pointer even when the count is 0.
    uint32_t n_ext = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &n_ext, nullptr);
    VkExtensionProperties* ext = (VkExtensionProperties*)calloc(n_ext ? n_ext : 1, sizeof(VkExtensionProperties));
    if (!ext) return 0;
    // A failed second call leaves an empty list, so any surface extension wanted will be reported
    // missing below.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &n_ext, ext) < 0) n_ext = 0;

    const char* want[VKD_MAX_INSTANCE_EXTS];
    uint32_t n_want = 0;
    if (window) {
        want[n_want++] = "VK_KHR_surface";
#ifdef _WIN32
        want[n_want++] = "VK_KHR_win32_surface";
#else
        // Only one of the two Linux surface extensions is asked for, matching the choice
        // make_surface will make.
        want[n_want++] = sdl_is_wayland() ? "VK_KHR_wayland_surface" : "VK_KHR_xlib_surface";
#endif
    }

    bool validation = false;
    // Validation needs both the environment switch and the layer installed; a missing layer is
    // logged and the instance is made without it.
    if (env_on("QZVK_VALIDATE")) {
        uint32_t n_layers = 0;
        vkEnumerateInstanceLayerProperties(&n_layers, nullptr);
        VkLayerProperties* layers = (VkLayerProperties*)calloc(n_layers ? n_layers : 1, sizeof(VkLayerProperties));
        if (layers && vkEnumerateInstanceLayerProperties(&n_layers, layers) >= 0) {
            for (uint32_t i = 0; i < n_layers; i++)
                if (strcmp(layers[i].layerName, "VK_LAYER_KHRONOS_validation") == 0) validation = true;
        }
        free(layers);
        // Debug utils is optional: without it the layer still runs, but no messenger is made
        // because its creation pointer stays null.
        if (validation && ext_offered(ext, n_ext, "VK_EXT_debug_utils")) want[n_want++] = "VK_EXT_debug_utils";
        logf_("render: Vulkan validation %s\n",
              validation ? "on (VK_LAYER_KHRONOS_validation)" : "asked for, but the layer is not found (VK_ADD_LAYER_PATH)");
    }

    if (ngx) {
        // Null and duplicate names are skipped; a name the loader does not offer is logged and
        // left out rather than failing the start; the capacity check bounds `want`.
        for (uint32_t i = 0; i < ngx->instance_count && ngx->instance_names; i++) {
            const char* name = ngx->instance_names[i];
            if (!name || name_listed(want, n_want, name)) continue;
            if (!ext_offered(ext, n_ext, name))
                logf_("render: DLSS asks for the instance extension %s: not offered\n", name);
            else if (n_want < VKD_MAX_INSTANCE_EXTS)
                want[n_want++] = name;
        }
    }

    // The colour-space extension builds on VK_KHR_surface, which only a
    // window brings; off screen there is no HDR output to ask for.
    d->colorspace = 0;
    if (window && ext_offered(ext, n_ext, "VK_EXT_swapchain_colorspace") && n_want < VKD_MAX_INSTANCE_EXTS) {
        want[n_want++] = "VK_EXT_swapchain_colorspace";
        d->colorspace = 1;
    }
    // Final check over every wanted name; the first one not offered is logged and ends creation.
    for (uint32_t i = 0; i < n_want; i++) {
        if (strcmp(want[i], "VK_EXT_debug_utils") != 0 && !ext_offered(ext, n_ext, want[i])) {
            logf_("render: Vulkan without %s\n", want[i]);
            free(ext);
            return 0;
        }
    }
    free(ext);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "qzr";
    app.applicationVersion = 1;
    app.pEngineName = "qzview";
    app.engineVersion = 1;
    // Matches VK_NEEDED_VERSION checked above, so the instance asks for no more than the loader
    // offers.
    app.apiVersion = VK_API_VERSION_1_3;
    VkDebugUtilsMessengerCreateInfoEXT mi = messenger_info();
    const char* layer = "VK_LAYER_KHRONOS_validation";
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = n_want;
    ci.ppEnabledExtensionNames = n_want ? want : nullptr;
    // Chaining the messenger info into creation lets the layer report problems during
    // vkCreateInstance itself, before the real messenger exists.
    if (validation) {
        ci.enabledLayerCount = 1;
        ci.ppEnabledLayerNames = &layer;
        ci.pNext = &mi;
    }
    VkResult r = vkCreateInstance(&ci, nullptr, &d->instance);
    if (r != VK_SUCCESS) {
        d->instance = VK_NULL_HANDLE;
        logf_("render: Vulkan instance failed (%d)\n", (int)r);
        return 0;
    }
    // Surface pointers are loaded only when a window was given, matching the extensions enabled
    // above.
    if (!vkl_instance(d->instance, window ? 1 : 0)) {
        logf_("render: Vulkan without %s\n", vkl_missing());
        return 0;
    }
    if (vkl_instance_hook) vkl_instance_hook();
    d->validation = validation ? 1 : 0;
    // The creation function is optional and null when debug utils was not enabled; then no
    // messenger is made and vkd_destroy_instance prints no count.
    if (validation && vkCreateDebugUtilsMessengerEXT)
        vkCreateDebugUtilsMessengerEXT(d->instance, &mi, nullptr, &d->messenger);
    return 1;
}

// ---- physical device ------------------------------------------------------------

static int device_score(VkPhysicalDeviceType type) {
    if (type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return 3;
    if (type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) return 2;
    return 1;
}

// Picks, among devices of version 1.3 or higher, the one with the best type score that has a
// graphics queue family able to present to the surface. On a tie the first one found is kept
// because the comparison is strict: integrated then discrete picks discrete (3 > 2), two discrete
// picks the first.
static uint8_t pick_device(vk_device_ctx* d) {
    VkPhysicalDevice devs[MAX_PHYS_DEVICES];
    uint32_t n = MAX_PHYS_DEVICES;
    // A negative result is an error and leaves no candidates; an incomplete list is still scanned.
    if (vkEnumeratePhysicalDevices(d->instance, &n, devs) < 0) n = 0;
    int best_score = 0;
    for (uint32_t i = 0; i < n; i++) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(devs[i], &p);
        if (p.apiVersion < VK_NEEDED_VERSION) continue;
        VkQueueFamilyProperties fam[MAX_QUEUE_FAMILIES];
        uint32_t nf = MAX_QUEUE_FAMILIES;
        vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, fam);
        int family = -1;
        // The first graphics family that can present is taken. Without a surface, `present` stays
        // true, so the first graphics family is chosen.
        for (uint32_t f = 0; f < nf && family < 0; f++) {
            if (!(fam[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            VkBool32 present = VK_TRUE;
            if (d->surface && vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], f, d->surface, &present) != VK_SUCCESS)
                present = VK_FALSE;
            if (present) family = (int)f;
        }
        if (family < 0) continue;
        int score = device_score(p.deviceType);
        if (score > best_score) {
            best_score = score;
            d->phys = devs[i];
            d->family = (uint32_t)family;
        }
    }
    // Relies on d->phys being null on entry, since it is set only when a device is chosen.
    if (!d->phys) {
        logf_("render: no Vulkan 1.3 GPU that can draw into the window\n");
        return 0;
    }
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d->phys, &p);
    vkGetPhysicalDeviceMemoryProperties(d->phys, &d->mem);
    d->cpu_dev = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    qzb_str_copy(d->gpu_name, sizeof d->gpu_name, p.deviceName);
    char driver[64];
    uint32_t v = p.driverVersion;
    // Driver version decoding depends on the vendor. For the vendor matching NVIDIA_VENDOR, (535
    // << 22) | (98 << 14) prints "535.98". Others use the Vulkan packing of 7, 10 and 12 bits, so
    // (1 << 22) | (2 << 12) | 3 prints "1.2.3".
    if (p.vendorID == NVIDIA_VENDOR)
        snprintf(driver, sizeof driver, "%u.%u", v >> 22, (v >> 14) & 0xFF);
    else
        snprintf(driver, sizeof driver, "%u.%u.%u", (v >> 22) & 0x7F, (v >> 12) & 0x3FF, v & 0xFFF);
    logf_("render: Vulkan: %s (driver %s, Vulkan %u.%u.%u)\n", d->gpu_name, driver, VK_API_VERSION_MAJOR(p.apiVersion),
          VK_API_VERSION_MINOR(p.apiVersion), VK_API_VERSION_PATCH(p.apiVersion));
    return 1;
}

// ---- device -----------------------------------------------------------------------

static uint8_t make_device(vk_device_ctx* d, bool window, const vk_ngx_exts* ngx) {
    // Reads which optional extensions the device offers, queries features through a chain holding
    // only offered extension structures, and requires three Vulkan 1.3 features. It then enables
    // robustness, ray tracing and ngx extensions as found, creates the device with one queue, and
    // loads its entry points. Last come the command pool, command buffer, fence and semaphore.
    uint32_t n_ext = 0;
    vkEnumerateDeviceExtensionProperties(d->phys, nullptr, &n_ext, nullptr);
    VkExtensionProperties* ext = (VkExtensionProperties*)calloc(n_ext ? n_ext : 1, sizeof(VkExtensionProperties));
    if (!ext) return 0;
    if (vkEnumerateDeviceExtensionProperties(d->phys, nullptr, &n_ext, ext) < 0) n_ext = 0;
    bool robust2 = ext_offered(ext, n_ext, "VK_EXT_robustness2");
    // Ray tracing needs all three extensions offered; any one missing keeps the ray-tracing
    // feature structures out of the query.
    bool rt_exts = ext_offered(ext, n_ext, "VK_KHR_acceleration_structure") &&
                   ext_offered(ext, n_ext, "VK_KHR_ray_query") &&
                   ext_offered(ext, n_ext, "VK_KHR_deferred_host_operations");

    const char* ngx_dev[VKD_MAX_NGX_DEVICE_EXTS];
    uint32_t n_ngx = 0;
    if (ngx && ngx->device_names) {
        // Every non-null ngx name up to the capacity is kept for enabling; an unoffered one is
        // only logged here.
        for (uint32_t i = 0; i < ngx->device_count && n_ngx < VKD_MAX_NGX_DEVICE_EXTS; i++) {
            const char* name = ngx->device_names[i];
            if (!name) continue;
            ngx_dev[n_ngx++] = name;
            if (!ext_offered(ext, n_ext, name)) logf_("render: DLSS asks for the device extension %s: not offered\n", name);
        }
    }
    free(ext);

    VkPhysicalDeviceRobustness2FeaturesEXT rb2{};
    rb2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
    VkPhysicalDeviceRayQueryFeaturesKHR rq{};
    rq.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR as{};
    as.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceVulkan12Features f12{};
    f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceVulkan13Features f13{};
    f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    VkPhysicalDeviceFeatures2 f2{};
    f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // Only extension structures whose extension is offered go into the query.
    f2.pNext = &f13;
    f13.pNext = &f12;
    // `tail` points at the last pNext in the chain so optional structures can be appended in turn:
    // f2 → f13 → f12 → [as → rq] → [rb2].
    void** tail = &f12.pNext;
    if (rt_exts) {
        *tail = &as;
        as.pNext = &rq;
        tail = &rq.pNext;
    }
    if (robust2) *tail = &rb2;
    vkGetPhysicalDeviceFeatures2(d->phys, &f2);

    // All three 1.3 features are required; a device lacking any of them ends the start here.
    if (!f13.synchronization2 || !f13.dynamicRendering || !f13.shaderDemoteToHelperInvocation) {
        logf_("render: this GPU's Vulkan lacks what the renderer needs (synchronization2, dynamic rendering, demote to "
              "helper)\n");
        return 0;
    }

    bool rba = f2.features.robustBufferAccess != 0;
    // robustBufferAccess2 is used only together with robustBufferAccess, which is enabled below by
    // copying the queried value into e2.
    bool use_rba2 = robust2 && rba && rb2.robustBufferAccess2;
    bool use_ria2 = robust2 && rb2.robustImageAccess2;
    logf_("render: Vulkan robust reads: buffers %s, images %s\n",
          use_rba2 ? "yes (robustBufferAccess2)" : (rba ? "yes (robustBufferAccess)" : "NO"),
          use_ria2 ? "yes (robustImageAccess2)" : "NO (a read outside a texture is undefined here, 0 with Direct3D 12)");

    // Ray tracing is on only with the extensions offered and all four features reported:
    // acceleration structures, ray queries, buffer device addresses and scalar block layout.
    d->rt_dev = (rt_exts && as.accelerationStructure && rq.rayQuery && f12.bufferDeviceAddress && f12.scalarBlockLayout)
                    ? 1 : 0;
    logf_("render: Vulkan ray tracing: %s\n",
          d->rt_dev ? "yes (acceleration structures, ray queries)" : "NO (shadows through the tile grid)");

    // Room for up to five fixed names (swapchain, robustness2, three ray-tracing ones) plus the
    // ngx names, each capped at VKD_MAX_NGX_DEVICE_EXTS, so the array cannot overflow.
    const char* names[8 + VKD_MAX_NGX_DEVICE_EXTS];
    uint32_t n_names = 0;
    if (window) names[n_names++] = "VK_KHR_swapchain";
    if (use_rba2 || use_ria2) names[n_names++] = "VK_EXT_robustness2";
    if (d->rt_dev) {
        names[n_names++] = "VK_KHR_acceleration_structure";
        names[n_names++] = "VK_KHR_ray_query";
        names[n_names++] = "VK_KHR_deferred_host_operations";
    }
    // ngx names already in the list are not added a second time.
    for (uint32_t i = 0; i < n_ngx; i++)
        if (!name_listed(names, n_names, ngx_dev[i])) names[n_names++] = ngx_dev[i];

    // The create chain: only what is enabled.
    VkPhysicalDeviceVulkan13Features e13{};
    e13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    e13.synchronization2 = VK_TRUE;
    e13.dynamicRendering = VK_TRUE;
    e13.shaderDemoteToHelperInvocation = VK_TRUE;
    // Compute programs built for SPIR-V 1.6 give their group size by id.
    e13.maintenance4 = f13.maintenance4;
    VkPhysicalDeviceVulkan12Features e12{};
    e12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR eas{};
    eas.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceRayQueryFeaturesKHR erq{};
    erq.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    VkPhysicalDeviceRobustness2FeaturesEXT erb{};
    erb.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
    VkPhysicalDeviceFeatures2 e2{};
    e2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // Mirrors the query chain but carries only features that are switched on: e2 → e13 → e12 →
    // [eas → erq] → [erb].
    e2.features.robustBufferAccess = f2.features.robustBufferAccess;
    e2.pNext = &e13;
    e13.pNext = &e12;
    tail = &e12.pNext;
    // Buffer addresses and scalar layout are turned on for ray tracing or ngx use, and only where
    // the device reports them.
    if (d->rt_dev || n_ngx) {
        e12.scalarBlockLayout = f12.scalarBlockLayout;
        e12.bufferDeviceAddress = f12.bufferDeviceAddress;
    }
    if (d->rt_dev) {
        eas.accelerationStructure = VK_TRUE;
        erq.rayQuery = VK_TRUE;
        *tail = &eas;
        eas.pNext = &erq;
        tail = &erq.pNext;
    }
    if (use_rba2 || use_ria2) {
        erb.robustBufferAccess2 = use_rba2 ? VK_TRUE : VK_FALSE;
        erb.robustImageAccess2 = use_ria2 ? VK_TRUE : VK_FALSE;
        *tail = &erb;
    }

    // A single queue from the family chosen in pick_device; with one queue the priority value has
    // no effect on scheduling.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qi{};
    qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qi.queueFamilyIndex = d->family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.pNext = &e2;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &qi;
    ci.enabledExtensionCount = n_names;
    ci.ppEnabledExtensionNames = n_names ? names : nullptr;
    VkResult r = vkCreateDevice(d->phys, &ci, nullptr, &d->device);
    if (r != VK_SUCCESS) {
        d->device = VK_NULL_HANDLE;
        logf_("render: Vulkan device failed (%d)\n", (int)r);
        return 0;
    }
    if (!vkl_device(d->device, window ? 1 : 0)) {
        // The entry points are incomplete: destroy the device here with the
        // one call it needs, so the shutdown never calls a missing one.
        logf_("render: Vulkan device without %s\n", vkl_missing());
        auto destroy = (PFN_vkDestroyDevice)vkGetDeviceProcAddr(d->device, "vkDestroyDevice");
        if (destroy) destroy(d->device, nullptr);
        d->device = VK_NULL_HANDLE;
        return 0;
    }
    // Queue 0 of the chosen family, the only one requested above.
    vkGetDeviceQueue(d->device, d->family, 0, &d->queue);

    VkCommandPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pi.queueFamilyIndex = d->family;
    // The pool has no per-buffer reset flag; vkd_begin resets the whole pool instead, which frees
    // the single command buffer for new recording.
    if (vkCreateCommandPool(d->device, &pi, nullptr, &d->pool) != VK_SUCCESS) {
        d->pool = VK_NULL_HANDLE;
        logf_("render: Vulkan command pool failed\n");
        return 0;
    }
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = d->pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    // The fence is made unsignalled; vkd_submit_wait resets it before every submit in any case.
    if (vkAllocateCommandBuffers(d->device, &ai, &d->cmd) != VK_SUCCESS ||
        vkCreateFence(d->device, &fi, nullptr, &d->fence) != VK_SUCCESS ||
        vkCreateSemaphore(d->device, &si, nullptr, &d->sem) != VK_SUCCESS) {
        logf_("render: Vulkan command buffer, fence or semaphore failed\n");
        return 0;
    }
    return 1;
}

// Order matters: the surface needs the instance, pick_device needs the surface for its present
// check, and the swapchain extension is enabled only when there is a window.
uint8_t vkd_create(vk_device_ctx* d, void* window, const vk_ngx_exts* ngx) {
    if (!make_instance(d, window, ngx)) return 0;
    if (window && !make_surface(d, window)) return 0;
    if (!pick_device(d)) return 0;
    return make_device(d, window != nullptr, ngx);
}

// Waits for the device to go idle before anything is destroyed. The command buffer is freed with
// its pool, so its handle is only cleared. Must run before vkd_destroy_instance.
void vkd_destroy_device(vk_device_ctx* d) {
    if (!d->device) return;
    vkDeviceWaitIdle(d->device);
    if (d->sem) vkDestroySemaphore(d->device, d->sem, nullptr);
    if (d->fence) vkDestroyFence(d->device, d->fence, nullptr);
    if (d->pool) vkDestroyCommandPool(d->device, d->pool, nullptr);
    vkDestroyDevice(d->device, nullptr);
    d->sem = VK_NULL_HANDLE;
    d->fence = VK_NULL_HANDLE;
    d->pool = VK_NULL_HANDLE;
    d->cmd = VK_NULL_HANDLE;
    d->device = VK_NULL_HANDLE;
    d->queue = VK_NULL_HANDLE;
}

void vkd_destroy_instance(vk_device_ctx* d) {
    if (!d->instance) return;
    // The surface and messenger belong to the instance and go before it; the pointer checks cover
    // entry points never loaded.
    if (d->surface && vkDestroySurfaceKHR) vkDestroySurfaceKHR(d->instance, d->surface, nullptr);
    d->surface = VK_NULL_HANDLE;
    if (d->messenger) {
        logf_("render: Vulkan validation: %d warnings and errors this run (the loader's own not counted)\n",
              g_vk_messages);
        if (vkDestroyDebugUtilsMessengerEXT) vkDestroyDebugUtilsMessengerEXT(d->instance, d->messenger, nullptr);
        d->messenger = VK_NULL_HANDLE;
    }
    if (vkDestroyInstance) vkDestroyInstance(d->instance, nullptr);
    d->instance = VK_NULL_HANDLE;
}

// ---- one-shot submission --------------------------------------------------------------

uint8_t vkd_begin(vk_device_ctx* d) {
    // Resetting the pool returns the single command buffer to its initial state, so each one-shot
    // recording starts clean.
    if (vkResetCommandPool(d->device, d->pool, 0) != VK_SUCCESS) return 0;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Marks the buffer as submitted once and re-recorded before its next use, matching the reset
    // in this function.
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    return vkBeginCommandBuffer(d->cmd, &bi) == VK_SUCCESS ? 1 : 0;
}

// Ends the recording, submits it, and blocks until the fence signals. An optional `wait` semaphore
// holds back all commands, and an optional `signal` semaphore is signalled when the work finishes.
// Returns 0 on a failed submit or wait.
uint8_t vkd_submit_wait(vk_device_ctx* d, VkSemaphore wait, VkSemaphore signal) {
    vkEndCommandBuffer(d->cmd);
    // A fence must be unsignalled when submitted; the reset also clears the signal left by the
    // previous call.
    vkResetFences(d->device, 1, &d->fence);
    VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = wait ? 1 : 0;
    si.pWaitSemaphores = wait ? &wait : nullptr;
    si.pWaitDstStageMask = wait ? &stage : nullptr;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &d->cmd;
    si.signalSemaphoreCount = signal ? 1 : 0;
    si.pSignalSemaphores = signal ? &signal : nullptr;
    VkResult r = vkQueueSubmit(d->queue, 1, &si, d->fence);
    if (r != VK_SUCCESS) {
        logf_("render: Vulkan submit failed (%d)\n", (int)r);
        return 0;
    }
    // Waits with no timeout, so the call returns only when the work is done or the wait itself
    // fails.
    r = vkWaitForFences(d->device, 1, &d->fence, VK_TRUE, UINT64_MAX);
    if (r != VK_SUCCESS) {
        logf_("render: Vulkan wait failed (%d)\n", (int)r);
        return 0;
    }
    return 1;
}
