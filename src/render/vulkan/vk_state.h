// vk_state: the Vulkan back-end's private header: its records, sizes,
// descriptor bindings and state, and the calls its files make to each other.
// Nothing outside src/render/vulkan includes it but the back-end's tests.
//
// The back-end (render.h's render_ functions on Vulkan 1.3) is one file per
// concern:
//   vk_load       the loader opened at run time, instance, surface, device
//   ngx_vk        the NGX layer (DLSS and ray reconstruction features)
//   vk_resources  images, buffers, memory, barriers, shader modules, one-shot
//                 submissions
//   vk_pipelines  set layouts, the descriptor pool and sets, the present,
//                 scene and probe pipelines
//   vk_upscale    DLSS and ray reconstruction through ngx_vk
//   vk_swapchain  the window's swap chain: making, acquiring, presenting
//   vk_startup    render_init, render_shutdown, the state records
//   vk_accel      acceleration structures of the level and the frame's cards
//   vk_level      level upload, lights, atlas rows, the high-resolution
//                 texture and the per-frame inputs (interface, cards, torch)
//   vk_frame      render_frame as a plan and its passes in frame order
//   vk_effects    particles and decals; vk_volume  fog and smoke
//   vk_platform_win, vk_platform_posix
//                 what differs by system: the HDR display query, the NGX
//                 log folder
//   render_vk.h   what the tests and benchmarks see beyond render.h
//
// State: one renderer per process, in the static records g_vk, g_rt and
// g_dlss (zeroed at the start and the end of a run; the DLSS record keeps
// whether the NGX core was loaded). Every resource has its own allocation;
// host-visible buffers stay mapped for the whole run and the setters write
// them directly. Everything runs on the caller's thread and every
// submission is waited for at once, so nothing is in flight between calls.
//
// Bad input: sizes from the caller are clamped (lights 0..MAX_LIGHTS,
// sprites 0..RENDER_MAX_SPRITE_VERTS, atlas rows 1..RENDER_MAX_ATLAS_ROWS,
// level vertices and indices to the mesh limits, indices to whole triangles
// and to the vertex count); an output size outside 1..16384 refuses to
// start; a failed step logs its line and leaves the renderer stopped. The
// programs end a tile's light list at an entry outside the level's light
// count (kept in the torch slot's unused info.w).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base.h"
#include "lights.h"
#include "ngx_vk.h"
#include "render.h"
#include "render_common.h"
#include "scene_consts.h"
#include "vk_load.h"
#include "world.h"

// ---- records ------------------------------------------------------------------

struct vk_image {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    VkImageAspectFlags aspect;
    VkFormat format;
    uint32_t width, height;
    VkDeviceSize mem_bytes;
    // A linear image the CPU writes in place (make_host_img): its first
    // texel and the bytes from one row to the next; sampled in the general
    // layout. Null for the device's own images.
    uint8_t* mapped;
    VkDeviceSize row_pitch;
};

struct vk_buffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;  // null when not host-visible
    VkDeviceSize size;
    VkDeviceSize mem_bytes;
};

// An acceleration structure with its own storage buffer.
struct vk_accel {
    VkAccelerationStructureKHR as;
    vk_buffer buf;
    VkDeviceAddress addr;
};

// ---- sizes ----------------------------------------------------------------------

constexpr int MAX_OUTPUT_SIDE = 16384;
constexpr int MAX_SWAP_IMAGES = 8;
constexpr VkDeviceSize CONSTANTS_BYTES = 4096;
constexpr VkDeviceSize CONSTANTS_SHOT_OFFSET = 2048;  // the screenshot pass's copy of the scene constants
constexpr int GLIGHT_SLOTS = MAX_LIGHTS + 1;          // the torch and the level's lights
constexpr VkDeviceSize TILE_LIGHTS_BYTES = (VkDeviceSize)MAP_TILES * TILE_LIGHTS * sizeof(int32_t);
constexpr VkDeviceSize SPRITE_BYTES = (VkDeviceSize)RENDER_MAX_SPRITE_VERTS * VTX_STRIDE;
constexpr VkDeviceSize STAGING_BYTES = 4194304;  // atlas rows waiting for the next frame
// Light probes: six a tile, each six float4 records (96 bytes), written by
// PROBES_CS in groups of 64 threads.
constexpr int PROBES = MAP_TILES * 6;
constexpr VkDeviceSize PROBE_BYTES = (VkDeviceSize)PROBES * 6 * 16;
constexpr uint32_t PROBE_GROUPS = PROBES / 64;

// The descriptor bindings, one name for each resource of shaders/registers.txt
// (Vulkan binding = register bN -> N, tN -> 16 + N, uN -> 48 + N). The present
// set and the scene set are two layouts, so the present set's src, depth and ui
// take the numbers of atlas, natlas and grid; the scene layout serves the scene
// set and the probe set, whose t4 is probes in the first and prev_probes in the
// second.
enum vk_binding : uint32_t {
    BIND_C_BLOCK = 0,  // b0: the scene constants, in every set
    // present set
    BIND_SRC = 16,    // t0: the picture to present (scene colour or DLSS output)
    BIND_DEPTH = 17,  // t1
    BIND_UI = 18,     // t2: the interface picture
    // scene set and probe set
    BIND_ATLAS = 16,        // t0
    BIND_NATLAS = 17,       // t1
    BIND_GRID = 18,         // t2
    BIND_SCENE_AS = 19,     // t3: ray tracing only
    BIND_PROBES = 20,       // t4 of the scene set: the probes this frame writes
    BIND_PREV_PROBES = 20,  // t4 of the probe set: the probes the last frame wrote
    BIND_VERTS = 21,        // t5: ray tracing only
    BIND_LIGHTS = 22,       // t6
    BIND_TILE_LIGHTS = 23,  // t7
    BIND_TRI_INDEX = 24,    // t8: ray tracing only
    BIND_SNATLAS = 25,      // t9
    BIND_SVERTS = 26,       // t10: ray tracing only
    BIND_SAOATLAS = 27,     // t11
    BIND_HATLAS = 28,       // t12
    BIND_OUT_PROBES = 48,   // u0 of the probe set
    BIND_PARTS = 48,        // u0 of the particle programs
    // particle sets and the decal set
    BIND_PC_BLOCK = 0,  // b0: the particle constants
    BIND_DC_BLOCK = 0,  // b0: the decal constants
    BIND_SPAWNS = 16,   // t0 of the particles' compute set: this frame's spawns
    BIND_POOL = 16,     // t0 of the particles' draw set: the pool, read by PARTICLES_VS
    // the fog-and-smoke set (set 1 of the volume programs, Vulkan only)
    BIND_VOL_VC = 0,     // the volume constants
    BIND_VOL_EMITS = 1,  // the emitters
    BIND_VOL_VSAMP = 2,  // linear, repeating in x and z
    BIND_VOL_UAS = 3,    // sampled views: UA, DA, UB, DB, RW, GW
    BIND_VOL_DAS = 4,
    BIND_VOL_UBS = 5,
    BIND_VOL_DBS = 6,
    BIND_VOL_RS = 7,
    BIND_VOL_GS = 8,
    BIND_VOL_ZBUF = 9,  // the scene's depth
    BIND_VOL_UA = 10,   // storage views of the twelve images, in their order
    BIND_VOL_DA = 11,
    BIND_VOL_UB = 12,
    BIND_VOL_DB = 13,
    BIND_VOL_UC = 14,
    BIND_VOL_DC = 15,
    BIND_VOL_PA = 16,
    BIND_VOL_PB = 17,
    BIND_VOL_LA = 18,
    BIND_VOL_RW = 19,
    BIND_VOL_GW = 20,
    BIND_VOL_WV = 21,
};
static_assert(BIND_DEPTH == BIND_SRC + 1 && BIND_UI == BIND_SRC + 2, "the present images are written in one go");

// ---- state ----------------------------------------------------------------------

// The renderer: device, swap chain, frame-sized resources, passes, level,
// lights and the frame state. Zero is the stopped state.
struct vk_state {
    render_config cfg;
    vk_device_ctx d;
    uint8_t started;

    // swap chain
    VkSwapchainKHR swapchain;
    VkFormat sc_format;
    VkExtent2D sc_extent;
    uint32_t sc_count;
    VkImage sc_images[MAX_SWAP_IMAGES];
    VkSemaphore sc_sems[MAX_SWAP_IMAGES];
    uint8_t sc_rebuild;

    // frame-sized images and buffers
    int ui_w, ui_h, ui_scale;
    vk_image out, scene, motion, depth, ui, hdr_pic;
    uint8_t out_used;  // the output picture was a target before (else its layout is undefined)
    uint8_t hdr_used;
    vk_buffer ui_up, consts, readback, lights, tile_lights, sprites, staging;
    uint8_t ui_changed;

    // present pass
    VkDescriptorSetLayout present_dsl;
    VkPipelineLayout present_layout;
    VkDescriptorPool pool;
    VkDescriptorSet present_set, present_set_shot;
    VkPipeline present_pipe, present_pipe_hdr;

    // scene pass
    VkDescriptorSetLayout scene_dsl;
    VkPipelineLayout scene_layout;
    VkDescriptorSet scene_set;
    VkPipeline scene_pipe, scene_pipe_rt, scene_pipe_rth;

    // light probes (ray tracing): the probe set, its compute pipeline and
    // the ping-pong pair of probe buffers
    VkDescriptorSet probe_set;
    VkPipeline probe_pipe;
    vk_buffer probes[2];

    // level: the images stay from one upload to the next (made again only
    // for another size or format), the buffers while the mesh fits them
    uint8_t level_uploaded;
    int atlas_rows;  // rows of the staging buffer waiting for the next frame
    vk_buffer vb, ib;
    int32_t nverts, nindices;
    vk_image atlas, natlas, snatlas, saoatlas, grid;
    uint32_t atlas_held[ATLAS_KINDS];  // the world's version each atlas image holds (0: not known)
    uint8_t atlas_top_written;         // render_update_atlas rewrote the colour atlas's top rows since
    vk_buffer level_staging;           // the level upload's staging buffer, kept and grown as needed

    // device memory: allocations made and not freed, and their bytes
    uint32_t mem_allocs;
    VkDeviceSize mem_bytes;
    // the high-resolution texture (1 x 1 white until render_set_hires) and
    // its scale, maps and with-colour values for the programs
    vk_image hatlas;
    float texres[3];

    // lights, sprites
    light_rec light_copy[MAX_LIGHTS];  // as render_set_lights took them
    int light_count;
    int sprite_count;

    // frame state
    uint32_t frame;
    uint8_t history_valid;
    float prev_vp[16];
    uint32_t hold_frame;
    uint8_t rt_high;  // ray reconstruction wanted (render_set_rt_high)
    uint8_t rt_on;  // ray tracing switched on (render_set_raytracing); used while available
    char status[RENDER_STATUS_MAX];
};

// Ray-tracing resources of the uploaded level.
struct rt_state {
    vk_accel level_blas, level_tlas, sprite_blas, both_tlas;
    vk_buffer level_inst, both_inst;  // 64 and 128 bytes of instances
    vk_buffer sprite_pos;             // 24576 float triples, kept from level to level
    vk_buffer level_scratch, sprite_scratch;
    uint8_t ready;          // the level structures exist
    uint8_t sprites_ready;  // the sprite structures exist
};

inline constexpr const char* DLSS_TEXT_NONE = "DLSS unavailable";
inline constexpr const char* DLSS_TEXT_OFF = "DLSS off";
inline constexpr const char* DLSS_TEXT_ON = "DLSS on (no DLSS 5 with Vulkan)";

// DLSS and ray reconstruction.
struct dlss_state {
    uint8_t core_loaded;  // the NGX core was loaded (outlives a shutdown: once per process)
    uint8_t available, on;
    int render_w, render_h;
    int made;  // features made this run
    vk_image output, diffuse, specular, normals;
    const char* text = DLSS_TEXT_NONE;
    int rr_frames, rr_failed;
    uint8_t rr_active;
};

extern vk_state g_vk;
extern rt_state g_rt;
extern dlss_state g_dlss;

// Ray tracing can be used: the device ray traces and the probe buffers,
// probe set and ray-traced pipelines were made.
inline bool rt_available() { return g_vk.d.rt_dev && g_vk.probe_pipe && g_vk.scene_pipe_rt; }

// ---- the frame's plan ------------------------------------------------------------

// What one frame draws, decided before anything is recorded (vk_frame's
// plan_frame); the passes read it. The fields at the end are found on the
// way, by the step named beside each.
struct frame_plan {
    const render_view* cam;
    const frame_params* fp;
    int ow, oh;                    // output size
    int rw, rh;                    // render size: DLSS's while upscaling, else the output size
    bool dlss;                     // upscaling this frame (DLSS available and on)
    bool rr;                       // ray reconstruction this frame
    float jx, jy;                  // pixel jitter, each in [-0.5, 0.5) (0 without DLSS)
    float vp[16];                  // view-projection with the jitter
    float vp_nojit[16];            // the same without
    float view_t[16], proj_t[16];  // view and projection without jitter, transposed (ray reconstruction)
    bool dropped;                  // the temporal history is dropped
    bool rt;                       // ray tracing draws (level uploaded and ready, available, switched on)
    bool card_shadows;             // the shadow rays see the cards (the combined structure)
    bool shot;                     // the picture is read back (a screenshot wanted, or no window)
    uint32_t frame_no;             // the frame number the programs see (stands while the clock is held)
    float t;                       // effect time, seconds
    int32_t image;                 // the window's image, -1 none (swapchain_acquire)
    VkSemaphore acquired;          // what the submission waits on (swapchain_acquire)
    VkImageView present_src;       // what the present pass shows: scene colour or DLSS output (pass_upscale)
    const vk_image* presented;     // the present pass's target, blitted to the window (pass_present)
};

// ---- vk_resources ---------------------------------------------------------------

// A 2D image (one level, one layer, optimal tiling, undefined layout) in
// device-local memory of its own, with a view of `aspect`. 0 on failure.
uint8_t make_img_a(vk_image* im, int w, int h, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect);
// The same for a 3D colour image of w x h x depth texels; *bytes (when not
// null) gets the size of its memory.
uint8_t make_img_3d(vk_image* im, int w, int h, int depth, VkFormat format, VkImageUsageFlags usage,
                    VkDeviceSize* bytes);
// A buffer in memory of its own: the first type with `required` and
// `preferred`, else the first with `required`; host-visible memory is
// mapped whole and stays mapped. 0 on failure.
uint8_t make_buf(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required,
                 VkMemoryPropertyFlags preferred);
// A mapped host-visible, coherent buffer. 0 on failure.
uint8_t make_host_buf(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags preferred = 0);
// On a device that is the CPU itself: a linear, sampled 2D image in mapped
// host-visible memory that the CPU writes in place (no staging copy, no
// copy command), sampled in the general layout; its layout change from
// preinitialised is recorded on the current command buffer. 0 (record
// zeroed) on any other device or when the format cannot be so.
uint8_t make_host_img(vk_image* im, int w, int h, VkFormat format);
// The layout the programs sample an image in.
VkImageLayout sampled_layout(const vk_image& im);
// Destroy and zero the record; nothing for null handles or without a device.
void free_img(vk_image* im);
void free_buf(vk_buffer* b);
// A sampled texture filled from `pixels` through a new staging buffer, all
// recorded on the current command buffer; the caller submits, then frees
// the staging buffer. Logs "render: out of GPU memory" and returns 0 on
// failure.
uint8_t upload_tex(vk_image* im, int w, int h, VkFormat format, const uint8_t* pixels, int texel_bytes,
                   vk_buffer* staging);
// A shader module from embedded SPIR-V; null on failure. The caller
// destroys it once its pipeline is made.
VkShaderModule shader(const uint32_t* spirv, size_t bytes);
// Begin the one command buffer (the pool reset first); end it, submit it
// and wait for it. 0 on failure.
uint8_t cmd_begin();
uint8_t submit_wait(VkSemaphore wait, VkSemaphore signal);

// One image layout change, as a full barrier: every earlier write done and
// visible to every later command.
void barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to);
void barrier(const vk_image& im, VkImageLayout from, VkImageLayout to);

// Dynamic rendering: an attachment of `im` in its attachment layout, loaded
// as `load` says and stored; cleared to `clear` when `load` is CLEAR.
VkRenderingAttachmentInfo attachment(const vk_image& im, VkImageLayout layout, VkAttachmentLoadOp load,
                                     VkClearValue clear = {});
// Begins rendering over the whole output with `n` colour attachments and
// an optional depth attachment.
void begin_rendering(const VkRenderingAttachmentInfo* colours, uint32_t n, const VkRenderingAttachmentInfo* depth);
// Viewport and scissor over the top-left w x h; `flip_y` turns y up (the
// scene's convention) by a negative viewport height.
void set_viewport(int w, int h, bool flip_y);
// Memory barriers, each named for what it guards (all full: every earlier
// write done and visible to every later command).
void upload_to_as_build_barrier();    // buffer copies and fills before structure builds read them
void blas_to_tlas_barrier();          // a bottom-level build before the top-level build over it
void as_build_to_trace_barrier();     // structure builds before the ray queries of the probes and the scene
void probe_fill_to_probes_barrier();  // the probe buffers' zero fill before the probe pass uses them
void probes_to_scene_barrier();       // the probe pass's writes before the scene programs read them
void volume_pass_barrier();           // one fog-and-smoke pass's writes before the next pass reads them
void readback_to_host_barrier();      // the read-back copy before the host reads it
void particle_update_to_spawn_barrier();  // the update pass's pool writes before the spawn pass overwrites slots
void particles_to_draw_barrier();         // the particle passes' pool writes before the draw reads the pool
void scene_to_effects_barrier();          // the scene pass's colour and depth before the effects pass loads them

// ---- vk_pipelines ---------------------------------------------------------------

// Premultiplied colour over the target (colour = src + dst x (1 - src
// alpha)); the target's alpha is kept.
VkPipelineColorBlendAttachmentState premultiplied_blend();

// The present set layout, the shared descriptor pool, the present sets and
// the SDR (and, when it can be made, HDR) present pipelines. 0 when the SDR
// pipeline is missing.
uint8_t start_present();
// The scene set layout (9 bindings, 15 with a ray-tracing device), its
// pipeline layout, the scene set and the raster scene pipeline.
uint8_t start_scene();
// With a ray-tracing device: the probe buffers, the probe set, the probes
// pipeline and the ray-traced scene pipeline (ray tracing stays unavailable
// when any fails).
void rt_start();
// A compute pipeline with the entry point `entry` on `layout` (null: the
// scene layout); null on failure.
VkPipeline compute_pipe_make(const uint32_t* words, size_t bytes, VkPipelineLayout layout = VK_NULL_HANDLE,
                             const char* entry = "cs");
// A full-screen pipeline on `layout`: no vertex input, no culling, no depth,
// one colour target of `format` blended as `blend` says.
VkPipeline fullscreen_pipe_make(const uint32_t* vs_words, size_t vs_bytes, const uint32_t* fs_words, size_t fs_bytes,
                                VkPipelineLayout layout, VkFormat format,
                                const VkPipelineColorBlendAttachmentState& blend);
// A scene pipeline: SCENE_VS with a fragment program and n colour targets
// (colour, motion and, for ray reconstruction, the three guide targets).
VkPipeline scene_pipe_make(const uint32_t* fs_words, size_t fs_bytes, int n);
// The present sets' picture (binding src): scene colour or the DLSS output.
void write_present_src(VkImageView src);
// Builders for the passes that make their own layouts (the effects): a
// set layout with a pipeline layout of that one set (false, both null, when
// either fails); a set from a given pool (null on failure); an effect
// pipeline over the scene colour (RGBA16F) with the scene's depth (D32F,
// less-or-equal, no writes), blended by `blend`, vertex input null for none.
bool make_set_and_pipeline_layout(const VkDescriptorSetLayoutBinding* bindings, uint32_t n, VkDescriptorSetLayout* dsl,
                                  VkPipelineLayout* layout);
VkDescriptorSet alloc_set_in(VkDescriptorPool pool, VkDescriptorSetLayout layout);
VkPipeline effect_pipe_make(const uint32_t* vs_words, size_t vs_bytes, const uint32_t* fs_words, size_t fs_bytes,
                            VkPipelineLayout layout, const VkPipelineVertexInputStateCreateInfo* vertex_input,
                            const VkPipelineColorBlendAttachmentState& blend);
// One descriptor of a set.
void write_buffer(VkDescriptorSet set, vk_binding binding, VkDescriptorType type, VkBuffer buf, VkDeviceSize range);
void write_image(VkDescriptorSet set, vk_binding binding, VkImageView view,
                 VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
void write_accel(VkDescriptorSet set, VkAccelerationStructureKHR as);

// ---- vk_upscale -------------------------------------------------------------------

// At start: NGX and the DLSS feature with its output and guide images
// (nothing without a DLSS folder or the NGX core).
void dlss_start();
// The DLSS images; the record cleared but for the NGX core's flag.
void dlss_free();
// The DLSS record at its zero state (the NGX core's flag kept).
void dlss_reset();
// The DLSS text for the current availability and switch.
void dlss_set_text();
// In the plan, before anything of the frame is recorded: ray
// reconstruction for this frame (DLSS and ray tracing active, its pipeline
// made and the switch on). A missing feature is made now on a command
// buffer of its own; a new feature or a change of the active state drops
// the history.
void rr_prepare(frame_plan& p);
// 28. DLSS (ray reconstruction when active) from the scene targets into the
// DLSS output, which the present pass then shows; a failed evaluation scales
// the scene over the output instead.
void pass_upscale(frame_plan& p);

// ---- vk_swapchain -----------------------------------------------------------------

// (Re)makes the swap chain for the surface's size and the HDR wish. 0 with
// the rebuild flag set when the window is 0 x 0 or the call failed; 0
// without a surface or when the surface cannot be queried.
uint8_t make_swapchain();
// The swap chain and its per-image semaphores.
void swapchain_free();
// The window's next image for this frame: the swap chain made first when
// missing or marked, made again once when out of date, marked when
// suboptimal. -1 without an image; *acquired is then still the semaphore
// the submission waits on when the acquire signalled it.
int32_t swapchain_acquire(VkSemaphore* acquired);
// Presents the image once the frame's submission signalled its semaphore,
// then waits for the queue. A suboptimal or out-of-date result marks the
// swap chain for rebuilding.
void swapchain_present(uint32_t image);

// ---- vk_platform_win, vk_platform_posix -------------------------------------------

// 9. The HDR check's display query for the renderer's window: DXGI's on
// Windows; null on Linux, which has none (HDR output stays off there).
typedef uint8_t (*vk_display_query_fn)(float* peak);
vk_display_query_fn vk_display_query();
// Before NGX starts: the NGX log folder (null or empty: nothing). Made here
// on Windows; the Linux start-up makes it when it finds the install root.
void vk_make_log_dir(const wchar_t* dir);

// ---- vk_accel ------------------------------------------------------------------------

// The level's structures, recorded on the upload's command buffer; the
// sprites' structures made (built by each frame). 1 when the level's were
// made.
uint8_t level_as_record();
// Every structure and its buffers (the sprite-position buffer stays).
void level_as_free();
// The frame's card structures: the cards' corners as the vertex program
// places them for the eye, the cards' bottom-level structure (when there are
// whole triangles) and the top-level structure of the level and the cards.
void sprite_as_build(const render_view* cam);

// ---- vk_level --------------------------------------------------------------------------

// The level's buffers and textures (and structures); the uploaded flag and
// the counts cleared.
void level_free();

// ---- vk_effects ---------------------------------------------------------------------------

// At render_init: the particle passes and the decal pass (a failure logs its
// line and leaves only that effect off). At render_shutdown: their objects,
// and the effect state back to its start.
void vfx_particles_start();
void vfx_decals_start();
void vfx_free();

// ---- vk_effects, vk_volume: the passes ------------------------------------------------
// Each is called at its place in the frame.

// 21. Particles: the effect clock's tick, the simulation and spawn dispatches.
void pass_particles(const frame_plan& p);
// 22. Decals: this frame's vertex list.
void pass_decals(const frame_plan& p);
// 25. The effects pass, inside the scene pass after the scene is drawn (scene
// colour and depth loaded, the same viewport): decals, then particles.
void pass_effects(const frame_plan& p);
// At render_init: the fog-and-smoke set and pipeline layouts, pool, set,
// sampler, pipelines and buffers (a failure logs its line and leaves the
// volume off); at render_shutdown: all of it and the volume images.
void vvol_start();
void vvol_free();
// A level was uploaded: the simulation starts again from still, clear air.
void vvol_restart();
// 23. Fog and smoke: the volume's allocation, simulation and light passes.
void pass_volume(const frame_plan& p);
// 27. Fog composite: the volume over the scene colour.
void pass_fog_composite(const frame_plan& p);
