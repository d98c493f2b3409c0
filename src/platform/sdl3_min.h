// sdl3_min: the few SDL3 entry points the viewer uses on Linux, declared
// here and found at run time in the host process (the host links SDL3 and
// owns the window; the library never links it). Used for the Vulkan
// surface (the window's native display and window) and the clipboard.
//
// Every entry point may be missing (a host without SDL3, a test): callers
// check the pointer. sdl3_install replaces the whole table (tests put a
// stand-in clipboard there); sdl3_install(nullptr) goes back to the host's.
// Not thread-safe; the viewer calls it on the host's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// SDL3's own types, as far as the viewer needs them.
typedef uint32_t SDL_PropertiesID;
typedef const void* (*SDL_ClipboardDataCallback)(void* userdata, const char* mime_type, size_t* size);
typedef void (*SDL_ClipboardCleanupCallback)(void* userdata);

// Window properties naming the native handles.
#define SDL_PROP_WINDOW_WAYLAND_DISPLAY_POINTER "SDL.window.wayland.display"
#define SDL_PROP_WINDOW_WAYLAND_SURFACE_POINTER "SDL.window.wayland.surface"
#define SDL_PROP_WINDOW_X11_DISPLAY_POINTER "SDL.window.x11.display"
#define SDL_PROP_WINDOW_X11_WINDOW_NUMBER "SDL.window.x11.window"

struct sdl3_api {
    const char* (*GetCurrentVideoDriver)(void);
    SDL_PropertiesID (*GetWindowProperties)(void* window);
    void* (*GetPointerProperty)(SDL_PropertiesID props, const char* name, void* default_value);
    int64_t (*GetNumberProperty)(SDL_PropertiesID props, const char* name, int64_t default_value);
    bool (*SetClipboardData)(SDL_ClipboardDataCallback callback, SDL_ClipboardCleanupCallback cleanup,
                             void* userdata, const char** mime_types, size_t num_mime_types);
    const char* (*GetError)(void);
};

// The table in use: the installed one, else the host's entry points (looked
// up again for those still missing at each call). Never null.
const sdl3_api* sdl3(void);
// Installs a table (copied) in place of the host's; null goes back.
void sdl3_install(const sdl3_api* api);

// The native handles of an SDL3 window for a Vulkan surface.
struct sdl3_native {
    uint8_t wayland;      // 1: display and surface are Wayland's; 0: X11
    void* display;        // wl_display* or X11 Display*
    void* surface;        // wl_surface* (Wayland only)
    uint64_t x11_window;  // X11 Window (X11 only)
};
// 1 when SDL3's current video driver is "wayland".
uint8_t sdl3_video_is_wayland(void);
// Fills `out` from the window's properties; 1 when the display and the
// window (Wayland surface or X11 window) were found.
uint8_t sdl3_native_window(void* window, sdl3_native* out);
