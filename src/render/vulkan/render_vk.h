// render_vk: what the Vulkan back-end tells its tests and benchmarks beyond
// the render interface (render.h). The viewer core does not use it.
#pragma once

#include <cstdint>

// The swap chain in use: its extent and image count (all 0 when there is
// none, e.g. off screen or while the window is 0 x 0).
void render_vk_swapchain(uint32_t* w, uint32_t* h, uint32_t* images);

struct scene_consts;
// The scene constants of the last frame (the mapped constants buffer), or
// null while stopped.
const scene_consts* render_vk_constants(void);

// The device memory the renderer holds: allocations made and not yet freed,
// and their bytes (0 while stopped).
void render_vk_memory(uint32_t* allocations, uint64_t* bytes);

// Benchmarks only: 0 leaves the light-probe pass out of the frames (the
// probes keep what they hold), 1 (the start) runs it.
void render_vk_probes(uint8_t on);
