// vk_volume: the fog-and-smoke volume on the Vulkan back-end: a grid of air
// cells around the eye (N cells a tile, W tiles wide, 4 tiles high) in
// twelve 3D images that scroll with the eye (a cell's texel is its global
// index modulo the grid), stepped by the volume programs (curl, advection,
// forces, divergence, pressure pairs, projection), lit every frame and
// composited over the scene colour before upscaling.
//
// Inputs: the core's description (render_volume, copied whole; its rows are
// copied one by one into the constants, never read through an aligned
// vector type), the frame's plan (camera, render size, jitter, effect time,
// ray tracing), the renderer's clock. The description's sizes are clamped
// (cells 2..8, reach 8..32, pressure 2..80, emitters 0..96); a clock that
// runs backwards gives a step of 0, never a frozen simulation. A grid whose
// images cannot be allocated is logged once and left off until the cells or
// the reach change (no retry every frame); render_volume_available then
// answers 0. Nothing else here can fail after the start.
//
// State: the static record below, made by vvol_start (from render_init) and
// cleared by vvol_free (from render_shutdown); the description copy
// outlives restarts.
#include <cmath>
#include <cstring>

#include "qz_shaders.h"
#include "render_vk.h"
#include "vk_state.h"
#include "vol_desc.h"

namespace {

constexpr int VOL_IMAGES = 12;
constexpr int VOL_SAMPLED = 6;
constexpr VkDeviceSize VC_BYTES = 1024;
constexpr VkDeviceSize VC_USED = 368;
constexpr VkDeviceSize EMIT_BYTES = (VkDeviceSize)VOL_MAX_EMITTERS * sizeof(Emit);
constexpr int MIN_CELLS = 2, MAX_CELLS = 8, MIN_REACH = 8, MAX_REACH = 32;
constexpr int BOX_HEIGHT_TILES = 4;
constexpr int MIN_PRESSURE = 2, MAX_PRESSURE = 80;
constexpr double MAX_REAL_STEP = 0.25;  // seconds a frame adds to the simulation's time at most
constexpr double MAX_SIM_STEP = 0.05;   // seconds one step moves the air at most
constexpr double STEP_SLACK = 0.0005;
constexpr uint32_t GROUP = 64;
constexpr double MAX_EYE_CELLS = 1e6;  // an eye further out than this is held there
constexpr uint32_t FRAME_WRAP = 65536;

// The images by their programs' names, in their binding order.
enum vol_image : int { IM_UA, IM_UB, IM_UC, IM_DA, IM_DB, IM_DC, IM_PA, IM_PB, IM_LA, IM_RW, IM_GW, IM_WV };
constexpr vk_binding STORAGE_BINDING[VOL_IMAGES] = {BIND_VOL_UA, BIND_VOL_UB, BIND_VOL_UC, BIND_VOL_DA,
                                                    BIND_VOL_DB, BIND_VOL_DC, BIND_VOL_PA, BIND_VOL_PB,
                                                    BIND_VOL_LA, BIND_VOL_RW, BIND_VOL_GW, BIND_VOL_WV};
// The sampled views: UAs, DAs, UBs, DBs, Rs, Gs.
constexpr vol_image SAMPLED_IMAGE[VOL_SAMPLED] = {IM_UA, IM_DA, IM_UB, IM_DB, IM_RW, IM_GW};
constexpr vk_binding SAMPLED_BINDING[VOL_SAMPLED] = {BIND_VOL_UAS, BIND_VOL_DAS, BIND_VOL_UBS,
                                                     BIND_VOL_DBS, BIND_VOL_RS,  BIND_VOL_GS};

bool full_float(int i) { return i == IM_PA || i == IM_PB; }
VkFormat image_format(int i) { return full_float(i) ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT; }

// The timestamps of one frame's volume passes.
enum vol_stamp : uint32_t {
    TS_START,
    TS_CURL,
    TS_ADVECT,
    TS_FORCES,
    TS_DIV,
    TS_PRESSURE,
    TS_PROJECT,
    TS_LIGHT,
    TS_COMPOSITE_START,
    TS_COMPOSITE,
    TS_COUNT
};

// The VC constant buffer as the programs read it: nine rows of the frame,
// then the description's fourteen rows.
struct vol_consts {
    float vorg[4], vdims[4], vprev[4], vtm[4], vcam[4], vcamr[4], vcamu[4], vcamf[4], vmisc[4];
    float rows[VOL_DESC_ROWS][4];
};
static_assert(sizeof(vol_consts) == VC_USED, "the volume constants are 368 bytes");

struct volume_rec {
    // made at the start
    VkDescriptorSetLayout dsl;
    VkPipelineLayout layout;
    VkDescriptorPool pool;
    VkDescriptorSet set;
    VkSampler sampler;
    VkPipeline curl, advect, mac, div, jac_ab, jac_ba, project, light_grid, light_rt, draw;
    vk_buffer vc, emit;
    uint8_t ready;  // the passes were made

    // the grid
    vk_image img[VOL_IMAGES];
    int n, w;           // cells a tile and width of the images (0: none)
    int gx, gy, gz;
    VkDeviceSize bytes;  // their memory
    int fail_n, fail_w;  // the grid whose allocation failed (0: none)
    uint64_t budget;     // tests: the most the images may take (0: no limit)

    // the simulation
    uint8_t valid;       // the state in the images is a simulation's
    double acc;          // seconds not yet stepped
    double last;         // clock of the last frame, seconds
    uint8_t have_last;
    int prev_x, prev_z;  // origin of the last step (cells)
    uint32_t steps;
    uint8_t layout_init;  // the images wait for their first layout change
    uint8_t drawn;        // lit this frame: the composite runs

    // benchmarks: timestamps of the passes
    VkQueryPool queries;
    uint8_t timing;
    uint8_t stamped;  // the last frame wrote its timestamps
    float tick_ns;
};

volume_rec VL;
vol_desc g_vol;

template <typename T>
T clampv(T v, T lo, T hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

void set4(float* d, float a, float b, float c, float e) {
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
}

void stamp(vol_stamp at) {
    if (VL.timing && VL.queries)
        vkCmdWriteTimestamp2(g_vk.d.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VL.queries, (uint32_t)at);
}

void free_images() {
    for (vk_image& im : VL.img) free_img(&im);
    VL.n = VL.w = 0;
    VL.gx = VL.gy = VL.gz = 0;
    VL.bytes = 0;
}

// The images of an N x W grid and their descriptors. False (nothing kept)
// when they cannot all be made or would pass the test budget.
bool make_images(int N, int W) {
    const int gx = N * W, gy = BOX_HEIGHT_TILES * N, gz = N * W;
    const uint64_t cells = (uint64_t)gx * (uint64_t)gy * (uint64_t)gz;
    const uint64_t want = cells * (10 * 8 + 2 * 16);
    if (VL.budget && want > VL.budget) return false;
    const VkImageUsageFlags usage =
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VkDeviceSize total = 0;
    for (int i = 0; i < VOL_IMAGES; i++) {
        VkDeviceSize b = 0;
        if (!make_img_3d(&VL.img[i], gx, gy, gz, image_format(i), usage, &b)) {
            free_images();
            return false;
        }
        total += b;
    }
    VL.n = N;
    VL.w = W;
    VL.gx = gx;
    VL.gy = gy;
    VL.gz = gz;
    VL.bytes = total;

    VkDescriptorImageInfo ii[VOL_IMAGES + VOL_SAMPLED]{};
    VkWriteDescriptorSet w[VOL_IMAGES + VOL_SAMPLED]{};
    for (int i = 0; i < VOL_IMAGES + VOL_SAMPLED; i++) {
        const bool storage = i < VOL_IMAGES;
        const int im = storage ? i : SAMPLED_IMAGE[i - VOL_IMAGES];
        ii[i] = {VK_NULL_HANDLE, VL.img[im].view, VK_IMAGE_LAYOUT_GENERAL};
        w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[i].dstSet = VL.set;
        w[i].dstBinding = storage ? STORAGE_BINDING[i] : SAMPLED_BINDING[i - VOL_IMAGES];
        w[i].descriptorCount = 1;
        w[i].descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w[i].pImageInfo = &ii[i];
    }
    vkUpdateDescriptorSets(g_vk.d.device, VOL_IMAGES + VOL_SAMPLED, w, 0, nullptr);
    return true;
}

// 1-2. The images for this frame's grid: kept, made anew, or (after a
// failed allocation of the same grid) none. True when they exist.
bool grid_ready(int N, int W) {
    if (VL.img[0].image && VL.n == N && VL.w == W) return true;
    if (N == VL.fail_n && W == VL.fail_w) return false;
    VL.fail_n = VL.fail_w = 0;
    vkDeviceWaitIdle(g_vk.d.device);
    free_images();
    const int gx = N * W, gy = BOX_HEIGHT_TILES * N, gz = N * W;
    if (!make_images(N, W)) {
        logf_("render: fog and smoke: out of GPU memory (%d x %d x %d cells)\n", gx, gy, gz);
        VL.fail_n = N;
        VL.fail_w = W;
        return false;
    }
    VL.valid = 0;
    VL.layout_init = 1;
    logf_("render: fog and smoke: %d x %d x %d cells of air (%d to a tile, %d tiles wide), %d MB\n", gx, gy, gz, N, W,
          (int)(((int64_t)gx * gy * gz * 7) >> 16));
    return true;
}

void dispatch(VkPipeline pipe, uint32_t groups) {
    vkCmdBindPipeline(g_vk.d.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipe);
    vkCmdDispatch(g_vk.d.cmd, groups, 1, 1);
    volume_pass_barrier();
}

// 6. The constants of this frame.
void fill_constants(const frame_plan& p, int ox, int oz, bool stepping, float dt) {
    vol_consts c{};
    const float N = (float)VL.n;
    set4(c.vorg, (float)ox, 0.0f, (float)oz, N);
    set4(c.vdims, (float)VL.gx, (float)VL.gy, (float)VL.gz, 1.0f / N);
    set4(c.vprev, (float)VL.prev_x, 0.0f, (float)VL.prev_z, VL.valid ? 1.0f : 0.0f);
    set4(c.vtm, stepping ? dt : 0.0f, p.t, (float)(p.frame_no % FRAME_WRAP), (float)clampv(g_vol.light_refresh, 1, 4));
    // The camera as the scene sees it: the view's rows and the projection's
    // scales and offsets with this frame's jitter.
    float view[16], proj[16];
    const float cjx = p.rw > 0 ? 2.0f * p.jx / (float)p.rw : 0.0f;
    const float cjy = p.rh > 0 ? -2.0f * p.jy / (float)p.rh : 0.0f;
    view_proj(p.cam, p.rw, p.rh, cjx, cjy, nullptr, view, proj);
    set4(c.vcam, p.cam->x, p.cam->y, p.cam->z, 1.0f / proj[0]);
    set4(c.vcamr, view[0], view[1], view[2], 1.0f / proj[5]);
    set4(c.vcamu, view[4], view[5], view[6], g_vk.cfg.exposure);
    set4(c.vcamf, view[8], view[9], view[10], (float)g_vol.view_steps);
    const int nemit = clampv(g_vol.nemit, 0, VOL_MAX_EMITTERS);
    set4(c.vmisc, stepping ? (float)nemit : 0.0f, proj[2], proj[6], 0.0f);
    // The description's rows lie at offsets that are not multiples of 16.
    const uint8_t* rows = reinterpret_cast<const uint8_t*>(&g_vol) + offsetof(vol_desc, air);
    for (int r = 0; r < VOL_DESC_ROWS; r++) memcpy(c.rows[r], rows + r * 16, 16);
    memcpy(VL.vc.mapped, &c, sizeof c);
    if (nemit > 0) memcpy(VL.emit.mapped, g_vol.emit, (size_t)nemit * sizeof(Emit));
}

}  // namespace

// ---- the render interface --------------------------------------------------------------

void render_volume(const vol_desc* d) {
    if (d)
        memcpy(&g_vol, d, sizeof g_vol);
    else
        g_vol.on = 0;
}

uint8_t render_volume_available(void) { return VL.ready && VL.fail_n == 0 ? 1 : 0; }

// ---- start and stop -----------------------------------------------------------------------

static VkPipeline vvol_compute(const uint32_t* spirv, size_t size) { return compute_pipe_make(spirv, size, VL.layout); }

static VkPipeline vvol_draw_pipe() {
    return fullscreen_pipe_make(VOLUME_VS, VOLUME_VS_size, VOLUME_PS, VOLUME_PS_size, VL.layout,
                                VK_FORMAT_R16G16B16A16_SFLOAT, premultiplied_blend());
}

static bool vvol_fail(const char* line) {
    logf_("%s", line);
    vvol_free();
    return false;
}

static bool vvol_make() {
    VkDevice dev = g_vk.d.device;
    const VkShaderStageFlags all =
        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutBinding b[BIND_VOL_WV + 1]{};
    for (uint32_t i = 0; i <= BIND_VOL_WV; i++) {
        VkDescriptorType t = i == BIND_VOL_VC      ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                             : i == BIND_VOL_EMITS ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                             : i == BIND_VOL_VSAMP ? VK_DESCRIPTOR_TYPE_SAMPLER
                             : i < BIND_VOL_UA     ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                   : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        b[i] = {i, t, 1, all, nullptr};
    }
    VkDescriptorSetLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = BIND_VOL_WV + 1;
    li.pBindings = b;
    if (vkCreateDescriptorSetLayout(dev, &li, nullptr, &VL.dsl) != VK_SUCCESS) {
        VL.dsl = VK_NULL_HANDLE;
        return vvol_fail("render: fog and smoke: no set layout\n");
    }
    VkDescriptorSetLayout sets[2] = {g_vk.scene_dsl, VL.dsl};
    VkPipelineLayoutCreateInfo pl{};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 2;
    pl.pSetLayouts = sets;
    if (vkCreatePipelineLayout(dev, &pl, nullptr, &VL.layout) != VK_SUCCESS) {
        VL.layout = VK_NULL_HANDLE;
        return vvol_fail("render: fog and smoke: no pipeline layout\n");
    }
    VkDescriptorPoolSize sizes[5] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                     {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
                                     {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 7},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 12}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 1;
    pi.poolSizeCount = 5;
    pi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(dev, &pi, nullptr, &VL.pool) != VK_SUCCESS) {
        VL.pool = VK_NULL_HANDLE;
        return vvol_fail("render: fog and smoke: no descriptor pool\n");
    }
    VL.set = alloc_set_in(VL.pool, VL.dsl);
    if (!VL.set) return vvol_fail("render: fog and smoke: no descriptor set\n");
    // Linear, repeating in x and z (the grid wraps there), clamped in y.
    VkSamplerCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    si.magFilter = VK_FILTER_LINEAR;
    si.minFilter = VK_FILTER_LINEAR;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    si.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    si.maxLod = 0.0f;
    if (vkCreateSampler(dev, &si, nullptr, &VL.sampler) != VK_SUCCESS) {
        VL.sampler = VK_NULL_HANDLE;
        return vvol_fail("render: fog and smoke: no sampler\n");
    }
    VL.curl = vvol_compute(VOLUME_CS_CURL, VOLUME_CS_CURL_size);
    VL.advect = vvol_compute(VOLUME_CS_ADVECT, VOLUME_CS_ADVECT_size);
    VL.mac = vvol_compute(VOLUME_CS_MAC, VOLUME_CS_MAC_size);
    VL.div = vvol_compute(VOLUME_CS_DIV, VOLUME_CS_DIV_size);
    VL.jac_ab = vvol_compute(VOLUME_CS_JAC_AB, VOLUME_CS_JAC_AB_size);
    VL.jac_ba = vvol_compute(VOLUME_CS_JAC_BA, VOLUME_CS_JAC_BA_size);
    VL.project = vvol_compute(VOLUME_CS_PROJECT, VOLUME_CS_PROJECT_size);
    VL.light_grid = vvol_compute(VOLUME_CS_LIGHT_GRID, VOLUME_CS_LIGHT_GRID_size);
    // The ray-traced light pass is optional: only a device that ray traces
    // with its ray-traced pipelines made.
    if (rt_available()) VL.light_rt = vvol_compute(VOLUME_CS_LIGHT_RT, VOLUME_CS_LIGHT_RT_size);
    VL.draw = vvol_draw_pipe();
    for (VkPipeline pipe : {VL.curl, VL.advect, VL.mac, VL.div, VL.jac_ab, VL.jac_ba, VL.project, VL.light_grid, VL.draw})
        if (!pipe) return vvol_fail("render: fog and smoke: no pipeline\n");
    if (!make_host_buf(&VL.vc, VC_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) ||
        !make_host_buf(&VL.emit, EMIT_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT))
        return vvol_fail("render: fog and smoke: out of GPU memory\n");
    memset(VL.vc.mapped, 0, (size_t)VC_BYTES);
    memset(VL.emit.mapped, 0, (size_t)EMIT_BYTES);

    // The four fixed descriptors: constants, emitters, sampler, depth.
    VkDescriptorBufferInfo vc{VL.vc.buffer, 0, VC_USED};
    VkDescriptorBufferInfo em{VL.emit.buffer, 0, EMIT_BYTES};
    VkDescriptorImageInfo sm{VL.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkDescriptorImageInfo zb{VK_NULL_HANDLE, g_vk.depth.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w[4]{};
    for (auto& x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.dstSet = VL.set;
        x.descriptorCount = 1;
    }
    w[0].dstBinding = BIND_VOL_VC;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[0].pBufferInfo = &vc;
    w[1].dstBinding = BIND_VOL_EMITS;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    w[1].pBufferInfo = &em;
    w[2].dstBinding = BIND_VOL_VSAMP;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    w[2].pImageInfo = &sm;
    w[3].dstBinding = BIND_VOL_ZBUF;
    w[3].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w[3].pImageInfo = &zb;
    vkUpdateDescriptorSets(dev, 4, w, 0, nullptr);
    return true;
}

void vvol_start() {
    const uint64_t budget = VL.budget;
    const uint8_t timing = VL.timing;
    VL = volume_rec{};
    VL.budget = budget;
    VL.timing = timing;
    if (!vvol_make()) return;
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(g_vk.d.phys, &props);
    VL.tick_ns = props.limits.timestampPeriod;
    VkQueryPoolCreateInfo qi{};
    qi.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = TS_COUNT;
    if (!props.limits.timestampComputeAndGraphics ||
        vkCreateQueryPool(g_vk.d.device, &qi, nullptr, &VL.queries) != VK_SUCCESS)
        VL.queries = VK_NULL_HANDLE;
    VL.ready = 1;
}

void vvol_free() {
    VkDevice dev = g_vk.d.device;
    if (dev) {
        free_images();
        for (VkPipeline p : {VL.curl, VL.advect, VL.mac, VL.div, VL.jac_ab, VL.jac_ba, VL.project, VL.light_grid,
                             VL.light_rt, VL.draw})
            if (p) vkDestroyPipeline(dev, p, nullptr);
        free_buf(&VL.vc);
        free_buf(&VL.emit);
        if (VL.queries) vkDestroyQueryPool(dev, VL.queries, nullptr);
        if (VL.sampler) vkDestroySampler(dev, VL.sampler, nullptr);
        if (VL.pool) vkDestroyDescriptorPool(dev, VL.pool, nullptr);
        if (VL.layout) vkDestroyPipelineLayout(dev, VL.layout, nullptr);
        if (VL.dsl) vkDestroyDescriptorSetLayout(dev, VL.dsl, nullptr);
    }
    const uint64_t budget = VL.budget;
    const uint8_t timing = VL.timing;
    VL = volume_rec{};
    VL.budget = budget;
    VL.timing = timing;
}

void vvol_restart() {
    VL.valid = 0;
    VL.have_last = 0;
}

// ---- the frame's passes ----------------------------------------------------------------------

// 23. Fog and smoke: the grid, the time, the step's passes and the light.
void pass_volume(const frame_plan& p) {
    VL.drawn = 0;
    VL.stamped = 0;
    const bool eye_ok = std::isfinite(p.cam->x) && std::isfinite(p.cam->z);
    if (!VL.ready || !g_vol.on || !g_vk.level_uploaded || !eye_ok) {
        VL.valid = 0;
        VL.have_last = 0;
        return;
    }
    // 1-2. The grid.
    const int N = clampv(g_vol.cells, MIN_CELLS, MAX_CELLS), W = clampv(g_vol.reach, MIN_REACH, MAX_REACH);
    if (!grid_ready(N, W)) {
        VL.valid = 0;
        VL.have_last = 0;
        return;
    }
    VkCommandBuffer cmd = g_vk.d.cmd;
    if (VL.timing && VL.queries) {
        vkCmdResetQueryPool(cmd, VL.queries, 0, TS_COUNT);
        VL.stamped = 1;
    }
    stamp(TS_START);

    // 3. Time: the real step (never below 0, so a clock that wrapped or went
    // back cannot freeze the air), at most 0.25 s a frame, none while the
    // effect clock is held.
    const double now = render_now_secs();
    double real = VL.have_last ? now - VL.last : 0.0;
    if (!(real > 0.0)) real = 0.0;
    VL.last = now;
    VL.have_last = 1;
    if (!g_hold) VL.acc += real < MAX_REAL_STEP ? real : MAX_REAL_STEP;

    // 4. Whether to step.
    bool stepping = true;
    if (VL.valid) {
        const double rate = g_vol.rate;
        stepping = VL.acc > 0.0 && (!(rate > 0.0) || VL.acc >= 1.0 / rate - STEP_SLACK);
    }

    // 5. The window's origin and the time step.
    int ox = VL.prev_x, oz = VL.prev_z;
    float dt = 0.0f;
    if (stepping) {
        const double ex = clampv((double)p.cam->x * N, -MAX_EYE_CELLS, MAX_EYE_CELLS);
        const double ez = clampv((double)p.cam->z * N, -MAX_EYE_CELLS, MAX_EYE_CELLS);
        ox = (int)floor(ex) - VL.gx / 2;
        oz = (int)floor(ez) - VL.gz / 2;
        dt = (float)(VL.acc < MAX_SIM_STEP ? VL.acc : MAX_SIM_STEP);
    }

    // 6. The constants and the emitters.
    fill_constants(p, ox, oz, stepping, dt);

    // 7. First use of the images.
    if (VL.layout_init) {
        for (vk_image& im : VL.img) barrier(im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        VL.layout_init = 0;
    }

    // 8. Both sets.
    VkDescriptorSet sets[2] = {g_vk.scene_set, VL.set};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, VL.layout, 0, 2, sets, 0, nullptr);
    const uint32_t groups = (uint32_t)(((uint64_t)VL.gx * VL.gy * VL.gz + GROUP - 1) / GROUP);

    // 9. The step.
    if (stepping) {
        dispatch(VL.curl, groups);
        stamp(TS_CURL);
        dispatch(VL.advect, groups);
        stamp(TS_ADVECT);
        dispatch(VL.mac, groups);
        stamp(TS_FORCES);
        dispatch(VL.div, groups);
        stamp(TS_DIV);
        const int pairs = clampv(g_vol.pressure, MIN_PRESSURE, MAX_PRESSURE) / 2;
        for (int k = 0; k < pairs; k++) {
            dispatch(VL.jac_ab, groups);
            dispatch(VL.jac_ba, groups);
        }
        stamp(TS_PRESSURE);
        dispatch(VL.project, groups);
        stamp(TS_PROJECT);
        VL.acc = 0.0;
        VL.steps++;
        VL.prev_x = ox;
        VL.prev_z = oz;
        VL.valid = 1;
    } else {
        for (vol_stamp s : {TS_CURL, TS_ADVECT, TS_FORCES, TS_DIV, TS_PRESSURE, TS_PROJECT}) stamp(s);
    }

    // 10. The light, every frame.
    dispatch(p.rt && VL.light_rt ? VL.light_rt : VL.light_grid, groups);
    stamp(TS_LIGHT);
    VL.drawn = 1;
}

// 27. The fog composite over the scene colour, at the render size and
// flipped as the scene pass draws.
void pass_fog_composite(const frame_plan& p) {
    if (!VL.drawn || !g_vk.level_uploaded) {
        if (VL.stamped) {
            stamp(TS_COMPOSITE_START);
            stamp(TS_COMPOSITE);
        }
        return;
    }
    VkCommandBuffer cmd = g_vk.d.cmd;
    stamp(TS_COMPOSITE_START);
    barrier(g_vk.scene, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    const VkRenderingAttachmentInfo ca =
        attachment(g_vk.scene, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
    begin_rendering(&ca, 1, nullptr);
    set_viewport(p.rw, p.rh, true);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, VL.draw);
    // Set 0 is bound again here: what the scene pass left bound belongs to
    // another pipeline layout.
    VkDescriptorSet sets[2] = {g_vk.scene_set, VL.set};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, VL.layout, 0, 2, sets, 0, nullptr);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
    barrier(g_vk.scene, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    stamp(TS_COMPOSITE);
}

// ---- tests and benchmarks ----------------------------------------------------------------

void render_vk_volume_info(render_vk_volume_state* s) {
    if (!s) return;
    *s = render_vk_volume_state{};
    s->ready = VL.ready;
    s->cells = VL.n;
    s->gx = VL.gx;
    s->gy = VL.gy;
    s->gz = VL.gz;
    s->bytes = (uint64_t)VL.bytes;
    s->steps = VL.steps;
    s->origin_x = VL.prev_x;
    s->origin_z = VL.prev_z;
    s->valid = VL.valid;
    s->failed = VL.fail_n != 0;
    s->drawn = VL.drawn;
    s->ray_traced_light = VL.light_rt != VK_NULL_HANDLE;
}

void render_vk_volume_budget(uint64_t bytes) { VL.budget = bytes; }

// A half float's value.
static float half_value(uint16_t h) {
    const int e = (h >> 10) & 31, m = h & 1023;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if (e == 0) return sign * ldexpf((float)m, -24);
    if (e == 31) return m ? NAN : sign * INFINITY;
    return sign * ldexpf((float)(m | 1024), e - 25);
}

uint8_t render_vk_volume_read(int which, float* out, size_t floats) {
    if (!g_vk.started || !VL.img[0].image || which < 0 || which >= VOL_IMAGES || !out || VL.layout_init) return 0;
    const size_t cells = (size_t)VL.gx * VL.gy * VL.gz;
    if (floats < cells * 4) return 0;
    const size_t texel = full_float(which) ? 16 : 8;
    vk_buffer buf{};
    if (!make_host_buf(&buf, (VkDeviceSize)(cells * texel), VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                       VK_MEMORY_PROPERTY_HOST_CACHED_BIT))
        return 0;
    uint8_t ok = cmd_begin();
    if (ok) {
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {(uint32_t)VL.gx, (uint32_t)VL.gy, (uint32_t)VL.gz};
        barrier(VL.img[which], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        vkCmdCopyImageToBuffer(g_vk.d.cmd, VL.img[which].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf.buffer, 1,
                               &r);
        barrier(VL.img[which], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        readback_to_host_barrier();
        ok = submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE);
    }
    if (ok) {
        if (full_float(which)) {
            memcpy(out, buf.mapped, cells * 16);
        } else {
            const uint16_t* h = (const uint16_t*)buf.mapped;
            for (size_t i = 0; i < cells * 4; i++) out[i] = half_value(h[i]);
        }
    }
    free_buf(&buf);
    return ok;
}

void render_vk_volume_timing(uint8_t on) { VL.timing = on; }

uint8_t render_vk_volume_times(double ms[RENDER_VK_VOLUME_PASSES]) {
    if (!ms || !VL.queries || !VL.stamped) return 0;
    uint64_t t[TS_COUNT];
    if (vkGetQueryPoolResults(g_vk.d.device, VL.queries, 0, TS_COUNT, sizeof t, t, sizeof(uint64_t),
                              VK_QUERY_RESULT_64_BIT) != VK_SUCCESS)
        return 0;
    auto span = [&](vol_stamp a, vol_stamp b) { return (double)(t[b] - t[a]) * VL.tick_ns / 1e6; };
    ms[0] = span(TS_START, TS_CURL);
    ms[1] = span(TS_CURL, TS_ADVECT);
    ms[2] = span(TS_ADVECT, TS_FORCES);
    ms[3] = span(TS_FORCES, TS_DIV);
    ms[4] = span(TS_DIV, TS_PRESSURE);
    ms[5] = span(TS_PRESSURE, TS_PROJECT);
    ms[6] = span(TS_PROJECT, TS_LIGHT);
    ms[7] = span(TS_COMPOSITE_START, TS_COMPOSITE);
    return 1;
}
