// sdl3_min: finds the host's SDL3 entry points with dlsym in the whole
// process (RTLD_DEFAULT), so the library has no link-time SDL3. A table
// installed by a test replaces them.
#include "sdl3_min.h"

#include <dlfcn.h>

#include <cstring>

// Entries are looked up lazily; one still null is looked up again on each sdl3() call, and one
// found is kept.
static sdl3_api g_host = {};
static sdl3_api g_installed = {};
static bool g_use_installed = false;

template <typename F>
static void find(F*& slot, const char* name) {
    // Only a null slot is looked up, so a symbol the host has not loaded yet is tried again at the
    // next call.
    if (!slot) slot = reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, name));
}

const sdl3_api* sdl3(void) {
    // While a test table is installed, the process is not searched at all.
    if (g_use_installed) return &g_installed;
    find(g_host.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
    find(g_host.GetWindowProperties, "SDL_GetWindowProperties");
    find(g_host.GetPointerProperty, "SDL_GetPointerProperty");
    find(g_host.GetNumberProperty, "SDL_GetNumberProperty");
    find(g_host.SetClipboardData, "SDL_SetClipboardData");
    find(g_host.GetError, "SDL_GetError");
    return &g_host;
}

void sdl3_install(const sdl3_api* api) {
    if (api) {
        // The table is copied, so the caller's struct need not outlive the call; a null api goes
        // back to the host's entries.
        g_installed = *api;
        g_use_installed = true;
    } else {
        g_installed = {};
        g_use_installed = false;
    }
}

uint8_t sdl3_video_is_wayland(void) {
    const sdl3_api* s = sdl3();
    // A missing function or a null driver name counts as not Wayland, so the X11 path is taken.
    const char* driver = s->GetCurrentVideoDriver ? s->GetCurrentVideoDriver() : nullptr;
    return driver && strcmp(driver, "wayland") == 0;
}

uint8_t sdl3_native_window(void* window, sdl3_native* out) {
    // Cleared first so that every failure returns zeros.
    if (!out) return 0;
    *out = {};
    const sdl3_api* s = sdl3();
    if (!window || !s->GetWindowProperties || !s->GetPointerProperty) return 0;
    SDL_PropertiesID props = s->GetWindowProperties(window);
    if (!props) return 0;
    if (sdl3_video_is_wayland()) {
        out->wayland = 1;
        out->display = s->GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER, nullptr);
        out->surface = s->GetPointerProperty(props, SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER, nullptr);
        return out->display && out->surface;
    }
    if (!s->GetNumberProperty) return 0;
    out->display = s->GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    int64_t win = s->GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
    // A window number of 0 or below is stored as 0, so the call returns false.
    out->x11_window = win > 0 ? (uint64_t)win : 0;
    return out->display && out->x11_window;
}
