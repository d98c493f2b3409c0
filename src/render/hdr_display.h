// hdr_display: whether a window's display is in HDR mode, and its peak
// luminance (Windows, through DXGI). The Vulkan and the Direct3D 12
// back-ends both ask it (every 30 frames); the Linux build has no display
// query and never uses HDR output.
//
// Every interface taken is released before the call returns. No window,
// no DXGI factory, or no output on the window's monitor: 0, peak unchanged.
#pragma once

#include <cstdint>

constexpr float HDR_PEAK_DEFAULT = 1000.0f;  // nits, when the display reports 80 or less
constexpr float HDR_PEAK_REPORTED_MIN = 80.0f;

// 1 when the display that holds most of `window` (an HWND) is in HDR mode
// (its colour space is full-range ST 2084 with BT.2020 primaries). For the
// last output on that display, `peak` (when not null) gets its maximum
// luminance when above 80 nits, else 1000.
uint8_t hdr_display(void* window, float* peak);
