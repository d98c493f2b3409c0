// vk_platform_win: the Windows half of the Vulkan back-end's system calls
// (see vk_state.h): the HDR display query for the renderer's window through
// DXGI (hdr_display, shared with the Direct3D 12 renderer), the render
// interface's render_hdr_available, and the NGX log folder made before NGX
// starts.
//
// Inputs: the window handle the renderer was started with (null off screen:
// no display, no HDR) and the log folder's wide path. A folder that cannot
// be made is left to NGX, which then writes no log.
#include "vk_state.h"

#include <windows.h>

#include "hdr_display.h"

static uint8_t window_display(float* peak) { return hdr_display(g_vk.cfg.window, peak); }

vk_display_query_fn vk_display_query() { return window_display; }

uint8_t render_hdr_available(void) { return hdr_display(g_vk.cfg.window, nullptr); }

void vk_make_log_dir(const wchar_t* dir) {
    if (dir && dir[0]) CreateDirectoryW(dir, nullptr);
}
