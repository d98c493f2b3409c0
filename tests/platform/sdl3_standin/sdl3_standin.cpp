// sdl3_standin: a small stand-in for the SDL3 library, over Xlib, so that
// the renderer's window path runs in tests on Xvfb. It exports, under SDL3's
// names, the calls the library looks up in the process (video driver,
// window properties naming the X11 display and window, clipboard) and a few
// window calls for the tests (create, resize, destroy). Up to 16 windows;
// the display opens with the first window and closes with the last.
#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {
constexpr int MAX_WINDOWS = 16;
struct standin_window {
    Window xwin;
    int w, h;
    bool used;
};
Display* g_dpy = nullptr;
standin_window g_win[MAX_WINDOWS];
int g_open = 0;
std::string g_error;
std::string g_clip_mime;
std::string g_clip_bytes;
}  // namespace

struct SDL_Window;  // an index + 1 into g_win, as a pointer

extern "C" {

__attribute__((visibility("default"))) const char* SDL_GetError(void) { return g_error.c_str(); }

__attribute__((visibility("default"))) const char* SDL_GetCurrentVideoDriver(void) { return g_dpy ? "x11" : nullptr; }

__attribute__((visibility("default"))) SDL_Window* SDL_CreateWindow(const char* title, int w, int h, uint64_t) {
    int slot = -1;
    for (int i = 0; i < MAX_WINDOWS && slot < 0; i++)
        if (!g_win[i].used) slot = i;
    if (slot < 0) {
        g_error = "too many windows";
        return nullptr;
    }
    if (!g_dpy) g_dpy = XOpenDisplay(nullptr);
    if (!g_dpy) {
        g_error = "no X display";
        return nullptr;
    }
    // X has no empty windows: a 0 x 0 request gets the smallest one.
    int xw = w > 0 ? w : 1, xh = h > 0 ? h : 1;
    Window win = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, (unsigned)xw, (unsigned)xh, 0, 0, 0);
    if (title) XStoreName(g_dpy, win, title);
    XMapWindow(g_dpy, win);
    XSync(g_dpy, False);
    g_win[slot] = {win, w, h, true};
    g_open++;
    return reinterpret_cast<SDL_Window*>(static_cast<uintptr_t>(slot + 1));
}

static standin_window* get(SDL_Window* w) {
    uintptr_t i = reinterpret_cast<uintptr_t>(w);
    if (i < 1 || i > MAX_WINDOWS || !g_win[i - 1].used) return nullptr;
    return &g_win[i - 1];
}

__attribute__((visibility("default"))) bool SDL_SetWindowSize(SDL_Window* window, int w, int h) {
    standin_window* s = get(window);
    if (!s || w < 1 || h < 1) return false;
    XResizeWindow(g_dpy, s->xwin, (unsigned)w, (unsigned)h);
    XSync(g_dpy, False);
    s->w = w;
    s->h = h;
    return true;
}

__attribute__((visibility("default"))) void SDL_DestroyWindow(SDL_Window* window) {
    standin_window* s = get(window);
    if (!s) return;
    XDestroyWindow(g_dpy, s->xwin);
    XSync(g_dpy, False);
    *s = {};
    if (--g_open == 0) {
        XCloseDisplay(g_dpy);
        g_dpy = nullptr;
    }
}

// Declared with the parameter type the library calls it through.
__attribute__((visibility("default"))) uint32_t SDL_GetWindowProperties(void* window) {
    SDL_Window* w = static_cast<SDL_Window*>(window);
    return get(w) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w)) : 0;
}

__attribute__((visibility("default"))) void* SDL_GetPointerProperty(uint32_t props, const char* name, void* def) {
    if (props < 1 || props > MAX_WINDOWS || !g_win[props - 1].used || !name) return def;
    if (strcmp(name, "SDL.window.x11.display") == 0) return g_dpy;
    return def;
}

__attribute__((visibility("default"))) int64_t SDL_GetNumberProperty(uint32_t props, const char* name, int64_t def) {
    if (props < 1 || props > MAX_WINDOWS || !g_win[props - 1].used || !name) return def;
    if (strcmp(name, "SDL.window.x11.window") == 0) return static_cast<int64_t>(g_win[props - 1].xwin);
    return def;
}

typedef const void* (*clip_data_fn)(void* userdata, const char* mime_type, size_t* size);
typedef void (*clip_cleanup_fn)(void* userdata);

// Takes the offered data at once (the first MIME type) and runs the cleanup.
__attribute__((visibility("default"))) bool SDL_SetClipboardData(clip_data_fn data, clip_cleanup_fn cleanup,
                                                                 void* userdata, const char** mime_types,
                                                                 size_t num_mime_types) {
    g_clip_mime.clear();
    g_clip_bytes.clear();
    if (data && mime_types && num_mime_types > 0 && mime_types[0]) {
        size_t n = 0;
        const void* p = data(userdata, mime_types[0], &n);
        g_clip_mime = mime_types[0];
        if (p && n) g_clip_bytes.assign(static_cast<const char*>(p), n);
    }
    if (cleanup) cleanup(userdata);
    return true;
}

// For tests: what the clipboard holds.
__attribute__((visibility("default"))) const void* sdl3_standin_clipboard(const char** mime, size_t* size) {
    if (mime) *mime = g_clip_mime.c_str();
    if (size) *size = g_clip_bytes.size();
    return g_clip_bytes.data();
}

}  // extern "C"
