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

// ---- fog and smoke (tests and benchmarks) ----------------------------------------------

// The volume's grid and simulation as the last frame left them.
struct render_vk_volume_state {
    uint8_t ready;             // the passes were made
    uint8_t failed;            // the grid asked for could not be allocated
    uint8_t valid;             // the images hold a simulation's state
    uint8_t drawn;             // the last frame lit and composited the volume
    uint8_t ray_traced_light;  // the ray-traced light pass exists
    int cells;                 // cells a tile (0: no images)
    int gx, gy, gz;
    uint64_t bytes;            // the images' memory
    uint32_t steps;            // simulation steps since the start
    int origin_x, origin_z;    // the last step's window origin (cells)
};
void render_vk_volume_info(render_vk_volume_state* s);
// The most the volume's images may take (0: as much as the device gives),
// to stand in for a device that runs out of memory. Kept across restarts.
void render_vk_volume_budget(uint64_t bytes);
// Copies volume image `which` (0..11: UA, UB, UC, DA, DB, DC, PA, PB, LA,
// RW, GW, WV) into out as four floats a texel, storage order (x fastest);
// `floats` is out's length (at least gx x gy x gz x 4). Between frames only.
// 1 when copied.
uint8_t render_vk_volume_read(int which, float* out, size_t floats);
// Benchmarks: timestamps around the volume's passes from the next frame on
// (kept across restarts), and the last frame's times in milliseconds: curl,
// advection, forces, divergence, the pressure pairs, projection, light,
// composite (a pass that did not run: 0). 0 when none were taken.
constexpr int RENDER_VK_VOLUME_PASSES = 8;
void render_vk_volume_timing(uint8_t on);
uint8_t render_vk_volume_times(double ms[RENDER_VK_VOLUME_PASSES]);
