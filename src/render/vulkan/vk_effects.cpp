// vk_effects: particles and floor decals on the Vulkan back-end.
//
// Particles: a pool of FX_POOL records in device-local memory, simulated by
// two compute passes each frame (PARTICLES_CS_UPDATE over the whole pool,
// then PARTICLES_CS_SPAWN copying the frame's queued spawns from the mapped
// spawn buffer into the ring) and drawn as camera-facing quads
// (PARTICLES_VS reads the pool: six vertices a slot, no vertex buffer).
// Decals: the ring of FX_DECALS entries turned into six vertices each in a
// mapped vertex buffer every frame and drawn with a multiplying blend.
// Both are drawn in the effects pass over the scene colour with the scene's
// depth (decals first). The CPU bookkeeping (clock, queue, ring base, death
// times, decal ring, constants) is render_fx's, shared with the Direct3D 12
// back-end.
//
// Inputs: render_particles_spawn's records and render_decals_add's numbers
// from the viewer core. Limits: at most FX_SPAWN_MAX spawns wait for a
// simulation (a flood drops the rest with one log line); records and
// decals with numbers that are not finite are dropped; the programs keep
// every index inside the pool and spawn buffers. Nothing grows: every
// buffer is made once at render_init.
//
// Time: the effect clock (render_fx) ticks once a frame at the particle
// pass: a fixed step per frame with QZVIEW_PART_DT, else the renderer's
// clock, which stands while the clock is held. Particle lives run on it, so
// a held clock (with the fixed step) gives the same particles in every run.
// The decals are born and fade in on real time (fx_decal_now), which the
// held clock does not stop: a decal made during a steady run still shows.
#include "vk_state.h"

#include <cstring>

#include "qz_shaders.h"
#include "render_fx.h"

// The decal constants (DC): 80 bytes used of the 256-byte buffer.
struct decal_consts {
    float vp[16];    // this frame's jittered view-projection
    float misc[4];   // effect time in seconds, 0, 0, 0
};

constexpr VkDeviceSize FX_CONSTS_BYTES = 256;
constexpr VkDeviceSize POOL_BYTES = (VkDeviceSize)FX_POOL * sizeof(particle_rec);
constexpr VkDeviceSize SPAWN_BYTES = (VkDeviceSize)FX_SPAWN_MAX * sizeof(particle_rec);
constexpr float TORCH_REACH = 4.0f;             // tiles the carried torch lights particles to
constexpr float TORCH_REACH_FULLBRIGHT = 99.0f;  // full bright: everything near enough
constexpr uint32_t FX_SETS = 3;                  // the particles' compute and draw sets, the decal set
static_assert(sizeof(particle_consts) <= FX_CONSTS_BYTES && sizeof(decal_consts) <= FX_CONSTS_BYTES,
              "the effect constants fit their buffers");

// The particle passes: layouts, pipelines, buffers and sets.
struct vk_particles {
    uint8_t ready;
    VkDescriptorSetLayout dsl;
    VkPipelineLayout layout;
    VkPipeline update_pipe, spawn_pipe, draw_pipe;
    vk_buffer pool;    // FX_POOL particle_rec, device-local, written by the programs only
    vk_buffer spawns;  // FX_SPAWN_MAX particle_rec, mapped: the queue
    vk_buffer consts;  // particle_consts, mapped
    VkDescriptorSet compute_set, draw_set;
};

// The decal pass.
struct vk_decals {
    uint8_t ready;
    VkDescriptorSetLayout dsl;
    VkPipelineLayout layout;
    VkPipeline pipe;
    vk_buffer verts;   // FX_DECALS x 6 fx_decal_vertex, mapped
    vk_buffer consts;  // decal_consts, mapped
    VkDescriptorSet set;
    int nverts;  // this frame's vertices
};

static VkDescriptorPool g_fx_pool;  // the effects' sets, shared by particles and decals
static vk_particles g_parts;
static vk_decals g_decal_pass;
static fx_clock g_fx_clock;
static fx_particles g_fx_parts;  // queue bookkeeping and death times
static fx_decals g_fx_decals;    // the ring

// ---- start and free --------------------------------------------------------------------------

// The shared descriptor pool, made by the first effect to start. False on
// failure.
static bool fx_pool_make() {
    if (g_fx_pool) return true;
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = FX_SETS;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(g_vk.d.device, &pi, nullptr, &g_fx_pool) != VK_SUCCESS) g_fx_pool = VK_NULL_HANDLE;
    return g_fx_pool != VK_NULL_HANDLE;
}

// A particle set: the constants, its t0 buffer (spawns or pool) and the pool.
static void write_particle_set(VkDescriptorSet set, vk_binding t0, VkBuffer t0_buffer) {
    write_buffer(set, BIND_PC_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, g_parts.consts.buffer,
                 sizeof(particle_consts));
    write_buffer(set, t0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, t0_buffer, VK_WHOLE_SIZE);
    write_buffer(set, BIND_PARTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, g_parts.pool.buffer, VK_WHOLE_SIZE);
}

static void particles_free() {
    VkDevice dev = g_vk.d.device;
    for (VkPipeline p : {g_parts.update_pipe, g_parts.spawn_pipe, g_parts.draw_pipe})
        if (p) vkDestroyPipeline(dev, p, nullptr);
    if (g_parts.layout) vkDestroyPipelineLayout(dev, g_parts.layout, nullptr);
    if (g_parts.dsl) vkDestroyDescriptorSetLayout(dev, g_parts.dsl, nullptr);
    free_buf(&g_parts.pool);
    free_buf(&g_parts.spawns);
    free_buf(&g_parts.consts);
    g_parts = vk_particles{};  // the sets go with the pool
}

static void decals_free() {
    VkDevice dev = g_vk.d.device;
    if (g_decal_pass.pipe) vkDestroyPipeline(dev, g_decal_pass.pipe, nullptr);
    if (g_decal_pass.layout) vkDestroyPipelineLayout(dev, g_decal_pass.layout, nullptr);
    if (g_decal_pass.dsl) vkDestroyDescriptorSetLayout(dev, g_decal_pass.dsl, nullptr);
    free_buf(&g_decal_pass.verts);
    free_buf(&g_decal_pass.consts);
    g_decal_pass = vk_decals{};
}

static void particles_fail(const char* line) {
    logf_("%s", line);
    particles_free();
}

void vfx_particles_start() {
    particles_free();
    fx_clock_start(&g_fx_clock, fx_step_from_env());
    fx_particles_reset(&g_fx_parts);
    if (!fx_pool_make()) return particles_fail("render: particles: no descriptor pool\n");
    const VkShaderStageFlags all =
        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
    const VkDescriptorSetLayoutBinding b[3] = {
        {BIND_PC_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, all, nullptr},
        {BIND_SPAWNS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},  // the pool in the draw set
        {BIND_PARTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
    };
    if (!make_set_and_pipeline_layout(b, 3, &g_parts.dsl, &g_parts.layout))
        return particles_fail(g_parts.dsl ? "render: particles: no pipeline layout\n"
                                          : "render: particles: no set layout\n");
    g_parts.update_pipe = compute_pipe_make(PARTICLES_CS_UPDATE, PARTICLES_CS_UPDATE_size, g_parts.layout, "cs_update");
    g_parts.spawn_pipe = compute_pipe_make(PARTICLES_CS_SPAWN, PARTICLES_CS_SPAWN_size, g_parts.layout, "cs_spawn");
    // Premultiplied colour over the scene (sparks, with alpha 0, add); the
    // target's alpha stays.
    const VkPipelineColorBlendAttachmentState blend = premultiplied_blend();
    g_parts.draw_pipe = effect_pipe_make(PARTICLES_VS, PARTICLES_VS_size, PARTICLES_PS, PARTICLES_PS_size,
                                         g_parts.layout, nullptr, blend);
    if (!g_parts.update_pipe || !g_parts.spawn_pipe || !g_parts.draw_pipe)
        return particles_fail("render: particles: no pipeline\n");
    if (!make_buf(&g_parts.pool, POOL_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                  0) ||
        !make_host_buf(&g_parts.spawns, SPAWN_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) ||
        !make_host_buf(&g_parts.consts, FX_CONSTS_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT))
        return particles_fail("render: particles: out of GPU memory\n");
    memset(g_parts.consts.mapped, 0, (size_t)FX_CONSTS_BYTES);
    g_parts.compute_set = alloc_set_in(g_fx_pool, g_parts.dsl);
    g_parts.draw_set = alloc_set_in(g_fx_pool, g_parts.dsl);
    if (!g_parts.compute_set || !g_parts.draw_set) return particles_fail("render: particles: no descriptor sets\n");
    write_particle_set(g_parts.compute_set, BIND_SPAWNS, g_parts.spawns.buffer);
    write_particle_set(g_parts.draw_set, BIND_POOL, g_parts.pool.buffer);
    // The first simulation empties the pool (reset set the clear flag).
    g_parts.ready = 1;
}

static void decals_fail(const char* line) {
    logf_("%s", line);
    decals_free();
}

void vfx_decals_start() {
    decals_free();
    fx_decals_clear(&g_fx_decals);
    if (!fx_pool_make()) return decals_fail("render: decals: no descriptor pool\n");
    const VkDescriptorSetLayoutBinding b = {BIND_DC_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    if (!make_set_and_pipeline_layout(&b, 1, &g_decal_pass.dsl, &g_decal_pass.layout))
        return decals_fail(g_decal_pass.dsl ? "render: decals: no pipeline layout\n"
                                            : "render: decals: no set layout\n");
    const VkVertexInputBindingDescription vb{0, (uint32_t)sizeof(fx_decal_vertex), VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription attr[4] = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, (uint32_t)offsetof(fx_decal_vertex, pos)},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, (uint32_t)offsetof(fx_decal_vertex, uv)},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, (uint32_t)offsetof(fx_decal_vertex, col)},
        {3, 0, VK_FORMAT_R32_SFLOAT, (uint32_t)offsetof(fx_decal_vertex, shade)}};
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = 4;
    vi.pVertexAttributeDescriptions = attr;
    // The decal multiplies the floor under it; the target's alpha stays.
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_DST_COLOR;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    g_decal_pass.pipe =
        effect_pipe_make(DECAL_VS, DECAL_VS_size, DECAL_PS, DECAL_PS_size, g_decal_pass.layout, &vi, blend);
    if (!g_decal_pass.pipe) return decals_fail("render: decals: no pipeline\n");
    if (!make_host_buf(&g_decal_pass.verts, FX_DECAL_VERTEX_BYTES, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !make_host_buf(&g_decal_pass.consts, FX_CONSTS_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT))
        return decals_fail("render: decals: not started\n");
    memset(g_decal_pass.consts.mapped, 0, (size_t)FX_CONSTS_BYTES);
    g_decal_pass.set = alloc_set_in(g_fx_pool, g_decal_pass.dsl);
    if (!g_decal_pass.set) return decals_fail("render: decals: no descriptor set\n");
    write_buffer(g_decal_pass.set, BIND_DC_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, g_decal_pass.consts.buffer,
                 sizeof(decal_consts));
    g_decal_pass.ready = 1;
}

void vfx_free() {
    particles_free();
    decals_free();
    if (g_fx_pool) vkDestroyDescriptorPool(g_vk.d.device, g_fx_pool, nullptr);
    g_fx_pool = VK_NULL_HANDLE;
    fx_particles_reset(&g_fx_parts);
    fx_decals_clear(&g_fx_decals);
}

// ---- the frame's passes ------------------------------------------------------------------

// 21. The effect clock's tick; with the particle pass and switch on: the
// constants, the update over the whole pool, then the queued spawns into
// the ring.
void pass_particles(const frame_plan& p) {
    fx_clock_tick(&g_fx_clock);
    g_fx_parts.simulated = 0;
    if (!g_parts.ready || !g_fx[0]) return;
    particle_consts* pc = (particle_consts*)g_parts.consts.mapped;
    fx_particles_begin(&g_fx_parts, fx_clock_now(&g_fx_clock), pc);
    float right[3], up[3];
    fx_camera_axes(p.cam->yaw, p.cam->pitch, right, up);
    const float eye[3] = {p.cam->x, p.cam->y, p.cam->z};
    const float torch[4] = {eye[0], eye[1], eye[2], g_fullbright ? TORCH_REACH_FULLBRIGHT : TORCH_REACH};
    fx_particle_consts_frame(pc, p.vp, eye, g_vk.cfg.exposure, right, up, torch, g_torch_rgb);

    VkCommandBuffer cmd = g_vk.d.cmd;
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_parts.layout, 0, 1, &g_parts.compute_set, 0,
                            nullptr);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_parts.update_pipe);
    vkCmdDispatch(cmd, fx_update_groups(), 1, 1);
    if (g_fx_parts.queued > 0) {
        particle_update_to_spawn_barrier();
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_parts.spawn_pipe);
        vkCmdDispatch(cmd, fx_spawn_groups(g_fx_parts.queued), 1, 1);
    }
    particles_to_draw_barrier();
    fx_particles_end(&g_fx_parts);
}

// 22. With the decal pass and switch on: this frame's vertices of the ring
// and the decal constants.
void pass_decals(const frame_plan& p) {
    g_decal_pass.nverts = 0;
    if (!g_decal_pass.ready || !g_fx[1] || g_fx_decals.count == 0) return;
    const double now = fx_decal_now();
    g_decal_pass.nverts = fx_decals_vertices(&g_fx_decals, now, (fx_decal_vertex*)g_decal_pass.verts.mapped);
    decal_consts* dc = (decal_consts*)g_decal_pass.consts.mapped;
    memcpy(dc->vp, p.vp, sizeof dc->vp);
    dc->misc[0] = (float)now;
    dc->misc[1] = dc->misc[2] = dc->misc[3] = 0.0f;
}

// 25. The effects pass over the scene colour with the scene's depth (both
// loaded, still in their attachment layouts): decals, then the particles of
// this frame's simulation.
void pass_effects(const frame_plan& p) {
    const bool particles = g_parts.ready && g_fx_parts.simulated;
    const bool decals = g_decal_pass.nverts > 0;
    g_fx_parts.simulated = 0;
    if (!g_vk.level_uploaded || (!particles && !decals)) return;
    scene_to_effects_barrier();
    VkCommandBuffer cmd = g_vk.d.cmd;
    const VkRenderingAttachmentInfo ca =
        attachment(g_vk.scene, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
    const VkRenderingAttachmentInfo da =
        attachment(g_vk.depth, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
    begin_rendering(&ca, 1, &da);
    // The scene's viewport: the render size in the top-left corner, y flipped.
    set_viewport(p.rw, p.rh, true);
    if (decals) {
        VkDeviceSize zero = 0;
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_decal_pass.pipe);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_decal_pass.layout, 0, 1, &g_decal_pass.set, 0,
                                nullptr);
        vkCmdBindVertexBuffers(cmd, 0, 1, &g_decal_pass.verts.buffer, &zero);
        vkCmdDraw(cmd, (uint32_t)g_decal_pass.nverts, 1, 0, 0);
    }
    if (particles) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_parts.draw_pipe);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_parts.layout, 0, 1, &g_parts.draw_set, 0,
                                nullptr);
        vkCmdDraw(cmd, (uint32_t)(FX_POOL * FX_QUAD_VERTS), 1, 0, 0);
    }
    vkCmdEndRendering(cmd);
}

// ---- the render interface's effect calls ----------------------------------------------------

void render_particles_spawn(const particle_rec* p, int n) {
    if (!g_parts.ready) return;
    fx_particles_queue(&g_fx_parts, (particle_rec*)g_parts.spawns.mapped, p, n, fx_clock_now(&g_fx_clock));
}

void render_particles_clear(void) {
    if (g_parts.ready) fx_particles_clear(&g_fx_parts);
}

int render_particles_live(void) {
    return g_parts.ready ? fx_particles_live(&g_fx_parts, fx_clock_now(&g_fx_clock)) : 0;
}

void render_decals_add(float x, float y, float z, int kind, float size, float angle, const float rgb[3]) {
    if (!g_decal_pass.ready) return;
    fx_decals_add(&g_fx_decals, x, y, z, kind, size, angle, rgb, fx_decal_now());
}

void render_decals_clear(void) { fx_decals_clear(&g_fx_decals); }

int render_decals_count(void) { return g_fx_decals.count; }
