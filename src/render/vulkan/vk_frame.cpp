// vk_frame: one frame of the Vulkan back-end (render_frame) and the
// read-back of its picture.
//
// render_frame makes a plan (frame_plan: sizes, upscaling, ray tracing, the
// read-back, jitter, frame number, time; later the window's image), fills
// the lights and the scene constants from it, and then records one command
// buffer pass by pass in frame order, each pass reading the plan; the
// numbers in the comments are the frame's steps. Passes of another concern
// live in that concern's file (upscaling, the cards' structures, swap
// chain, particles, decals, fog and smoke). Nothing is submitted while the
// constants are prepared but ray reconstruction's first feature, made in
// the plan before anything is recorded.
//
// The frame is drawn, submitted, waited for and presented inside the call;
// nothing is in flight when it returns.
#include "vk_state.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render_vk.h"


static uint8_t g_probes_off = 0;  // benchmarks: the probe pass left out

// A variable read once: set, not empty and not beginning with "0".
static bool env_on_once(const char* name, int* cache) {
    if (*cache < 0) {
        const char* v = getenv(name);
        *cache = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return *cache == 1;
}

// A variable read once: set and beginning with "0".
static bool env_zero_once(const char* name, int* cache) {
    if (*cache < 0) {
        const char* v = getenv(name);
        *cache = (v && v[0] == '0') ? 1 : 0;
    }
    return *cache == 1;
}

// One run of the present program into `target` (colour-attachment layout)
// with a pipeline and set: a full-screen triangle over the output size.
static void present_draw(const vk_image& target, VkPipeline pipe, VkDescriptorSet set) {
    const VkRenderingAttachmentInfo ca =
        attachment(target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
    VkCommandBuffer cmd = g_vk.d.cmd;
    begin_rendering(&ca, 1, nullptr);
    set_viewport(g_vk.cfg.width, g_vk.cfg.height, false);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.present_layout, 0, 1, &set, 0, nullptr);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
}

// ---- the plan -------------------------------------------------------------------

// 2-8, 10, 16. What the frame draws, before anything is recorded: sizes,
// upscaling and its jitter, the matrices and the history, ray tracing and
// ray reconstruction (whose feature is made here, on a command buffer of
// its own), the frame number, the effect time and the read-back.
static void plan_frame(frame_plan& p, const render_view* cam, const frame_params* fp, uint8_t reset) {
    p.cam = cam;
    p.fp = fp;

    // 2. DLSS active and the render size.
    p.ow = g_vk.cfg.width;
    p.oh = g_vk.cfg.height;
    p.dlss = g_dlss.available && g_dlss.on;
    p.rw = p.dlss ? g_dlss.render_w : p.ow;
    p.rh = p.dlss ? g_dlss.render_h : p.oh;

    // 3. Jitter (DLSS only).
    static int jitter_hold = -1;
    float cjx = 0.0f, cjy = 0.0f;
    if (p.dlss) {
        render_jitter(g_vk.frame, p.ow, p.rw, env_on_once("QZVIEW_JITTER_HOLD", &jitter_hold), &p.jx, &p.jy);
        cjx = 2.0f * p.jx / (float)p.rw;
        cjy = -2.0f * p.jy / (float)p.rh;
    }

    // 4-5. Matrices; the history.
    float view[16], proj[16];
    view_proj(cam, p.rw, p.rh, 0.0f, 0.0f, p.vp_nojit, view, proj);
    view_proj(cam, p.rw, p.rh, cjx, cjy, p.vp, nullptr, nullptr);
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) {
            p.view_t[k * 4 + r] = view[r * 4 + k];
            p.proj_t[k * 4 + r] = proj[r * 4 + k];
        }
    p.dropped = reset || !g_vk.history_valid;

    // 6. Ray tracing and ray reconstruction.
    p.rt = g_vk.level_uploaded && g_rt.ready && rt_available() && g_vk.rt_on;
    rr_prepare(p);

    // 8. Frame number (held with the clock).
    p.frame_no = g_hold ? g_vk.hold_frame : g_vk.frame;
    if (!g_hold) g_vk.hold_frame = g_vk.frame;

    // 10. Effect time.
    p.t = (float)render_effect_secs();

    // 16. The structure the shadow rays see: the level and the cards, or
    // the level alone.
    static int card_shadow_env = -1;
    p.card_shadows =
        p.rt && g_rt.sprites_ready && g_card_shadows && !env_zero_once("QZVIEW_CARDSHADOW", &card_shadow_env);

    // 30. Read back: a screenshot is wanted, or there is no window.
    p.shot = g_want_shot || !g_vk.cfg.window;

    p.image = -1;
    p.acquired = VK_NULL_HANDLE;
    p.present_src = g_vk.scene.view;
    p.presented = &g_vk.out;
}

// ---- before recording ------------------------------------------------------------

// 9. HDR: the display check through the system's display query (Linux has
// none: it keeps SDR); a changed wish makes the swap chain again.
static void hdr_prepare() {
    uint8_t can_hdr = g_vk.present_pipe_hdr && g_vk.hdr_pic.image ? 1 : 0;
    if (hdr_frame_check(g_vk.swapchain ? 1 : 0, can_hdr, vk_display_query())) make_swapchain();
}

// 11-12. Flame lights and the torch, written into the mapped lights buffer.
static void lights_animate(const frame_plan& p) {
    render_lights_animate((GLight*)g_vk.lights.mapped, g_vk.light_copy, g_vk.light_count, p.t);
}

// 7, 13-14. The scene constants into `c` and the constants buffer.
static void constants_fill(const frame_plan& p, scene_consts& c) {
    // 7. The previous matrix: this frame's when the history is dropped.
    if (p.dropped) memcpy(g_vk.prev_vp, p.vp_nojit, sizeof g_vk.prev_vp);
    render_const_inputs in{p.cam, p.fp, p.vp, p.vp_nojit, g_vk.prev_vp, p.frame_no, p.dropped, p.rw, p.rh, p.ow,
                           p.oh, g_vk.cfg.exposure, g_vk.ui_scale, g_vk.texres, p.t, g_vk.light_copy,
                           g_vk.light_count};
    render_constants_fill(&c, in);
    memcpy(g_vk.consts.mapped, &c, sizeof c);
}

// 16. Ray-tracing bindings: the structure the shadows see, and the probe
// pair (this frame writes buffer frame & 1 and reads the other).
static void rt_bind(const frame_plan& p) {
    if (!p.rt) return;
    VkAccelerationStructureKHR as = p.card_shadows ? g_rt.both_tlas.as : g_rt.level_tlas.as;
    write_accel(g_vk.scene_set, as);
    write_accel(g_vk.probe_set, as);
    const vk_buffer& cur = g_vk.probes[g_vk.frame & 1];
    const vk_buffer& prev = g_vk.probes[(g_vk.frame & 1) ^ 1];
    write_buffer(g_vk.probe_set, BIND_OUT_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, cur.buffer, VK_WHOLE_SIZE);
    write_buffer(g_vk.probe_set, BIND_PREV_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, prev.buffer, VK_WHOLE_SIZE);
    write_buffer(g_vk.scene_set, BIND_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, cur.buffer, VK_WHOLE_SIZE);
}

// ---- the passes, in frame order ---------------------------------------------------

// 18. The interface picture when it changed; 19. atlas rows waiting.
static void pass_uploads() {
    VkCommandBuffer cmd = g_vk.d.cmd;
    if (g_vk.ui_changed) {
        barrier(g_vk.ui, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {(uint32_t)g_vk.ui_w, (uint32_t)g_vk.ui_h, 1};
        vkCmdCopyBufferToImage(cmd, g_vk.ui_up.buffer, g_vk.ui.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        barrier(g_vk.ui, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        g_vk.ui_changed = 0;
    }
    if (g_vk.atlas_rows > 0 && g_vk.level_uploaded) {
        barrier(g_vk.atlas, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {(uint32_t)ATLAS_W, (uint32_t)g_vk.atlas_rows, 1};
        vkCmdCopyBufferToImage(cmd, g_vk.staging.buffer, g_vk.atlas.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        barrier(g_vk.atlas, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        g_vk.atlas_rows = 0;
    }
}

// 20. With ray tracing: the cards' structures, then the light probes.
static void pass_rt_structures(const frame_plan& p) {
    if (!p.rt) return;
    if (g_rt.sprites_ready) sprite_as_build(p.cam);
    if (g_probes_off) return;
    VkCommandBuffer cmd = g_vk.d.cmd;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.probe_pipe);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.scene_layout, 0, 1, &g_vk.probe_set, 0, nullptr);
    vkCmdDispatch(cmd, PROBE_GROUPS, 1, 1);
    probes_to_scene_barrier();
}

// 24-26. The scene pass: targets cleared (the guide targets too with ray
// reconstruction), the level and the sprites drawn at the render size into
// the top-left corner with the pipeline of the frame's lighting; then the
// effects pass over the same targets; every target back to shader-read
// layout.
static void scene_pass(const frame_plan& p) {
    VkCommandBuffer cmd = g_vk.d.cmd;
    const int rw = p.rw, rh = p.rh;
    const VkPipeline pipe = p.rr ? g_vk.scene_pipe_rth : p.rt ? g_vk.scene_pipe_rt : g_vk.scene_pipe;
    const int n = p.rr ? 5 : 2;
    const vk_image* targets[5] = {&g_vk.scene, &g_vk.motion, &g_dlss.diffuse, &g_dlss.specular, &g_dlss.normals};
    for (int i = 0; i < n; i++)
        barrier(*targets[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    barrier(g_vk.depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    VkRenderingAttachmentInfo ca[5]{};
    for (int i = 0; i < n; i++)
        ca[i] = attachment(*targets[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR);
    ca[0].clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    ca[2].clearValue.color = {{0.5f, 0.5f, 0.5f, 0.0f}};
    VkClearValue depth_far{};
    depth_far.depthStencil = {1.0f, 0};
    const VkRenderingAttachmentInfo da =
        attachment(g_vk.depth, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR, depth_far);
    begin_rendering(ca, (uint32_t)n, &da);
    if (g_vk.level_uploaded && pipe) {
        set_viewport(rw, rh, true);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.scene_layout, 0, 1, &g_vk.scene_set, 0,
                                nullptr);
        VkDeviceSize zero = 0;
        if (g_vk.nverts > 0 && g_vk.nindices > 0) {
            vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.vb.buffer, &zero);
            vkCmdBindIndexBuffer(cmd, g_vk.ib.buffer, 0, VK_INDEX_TYPE_UINT32);
            vkCmdDrawIndexed(cmd, (uint32_t)g_vk.nindices, 1, 0, 0, 0);
        }
        if (g_vk.sprite_count > 0) {
            vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.sprites.buffer, &zero);
            vkCmdDraw(cmd, (uint32_t)g_vk.sprite_count, 1, 0, 0);
        }
    }
    vkCmdEndRendering(cmd);
    pass_effects(p);
    for (int i = 0; i < n; i++)
        barrier(*targets[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    barrier(g_vk.depth, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// 29. The present pass: the interface composed over the 3D view into the HDR
// picture (HDR output with a window image) or the output picture; a
// screenshot of an HDR frame runs it again into the output picture with the
// constants' SDR copy.
static void pass_present(frame_plan& p, const scene_consts& c) {
    write_present_src(p.present_src);
    const bool hdr_target = g_hdr.on && g_vk.present_pipe_hdr && g_vk.hdr_pic.image && p.image >= 0;
    const vk_image& target = hdr_target ? g_vk.hdr_pic : g_vk.out;
    uint8_t& used = hdr_target ? g_vk.hdr_used : g_vk.out_used;
    barrier(target, used ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    used = 1;
    present_draw(target, hdr_target ? g_vk.present_pipe_hdr : g_vk.present_pipe, g_vk.present_set);
    barrier(target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    p.presented = &target;
    if (hdr_target && p.shot) {
        // The screenshot is an SDR picture: the constants' copy with HDR off.
        scene_consts copy = c;
        copy.hdrout[0] = 0.0f;
        memcpy((uint8_t*)g_vk.consts.mapped + CONSTANTS_SHOT_OFFSET, &copy, sizeof copy);
        barrier(g_vk.out, g_vk.out_used ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        g_vk.out_used = 1;
        present_draw(g_vk.out, g_vk.present_pipe, g_vk.present_set_shot);
        barrier(g_vk.out, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    }
}

// 30. Read-back: the output picture into the read-back buffer.
static void pass_readback(const frame_plan& p) {
    if (!p.shot) return;
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(uint32_t)p.ow, (uint32_t)p.oh, 1};
    vkCmdCopyImageToBuffer(g_vk.d.cmd, g_vk.out.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk.readback.buffer, 1,
                           &r);
    readback_to_host_barrier();
    g_want_shot = 0;
}

// 31. The presented picture blitted over the window's image (linear when
// the sizes differ).
static void pass_to_window(const frame_plan& p) {
    if (p.image < 0) return;
    VkImage sc = g_vk.sc_images[p.image];
    barrier(sc, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[1] = {p.ow, p.oh, 1};
    b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.dstOffsets[1] = {(int32_t)g_vk.sc_extent.width, (int32_t)g_vk.sc_extent.height, 1};
    bool same = g_vk.sc_extent.width == (uint32_t)p.ow && g_vk.sc_extent.height == (uint32_t)p.oh;
    vkCmdBlitImage(g_vk.d.cmd, p.presented->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, sc,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, same ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
    barrier(sc, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
}

// 32. Submit and wait; 33. present the window's image. The submission's
// result.
static uint8_t submit_and_present(const frame_plan& p) {
    uint8_t ok = submit_wait(p.acquired, p.image >= 0 ? g_vk.sc_sems[p.image] : VK_NULL_HANDLE);
    if (p.image >= 0 && ok) swapchain_present((uint32_t)p.image);
    return ok;
}

// ---- the frame ---------------------------------------------------------------------

uint8_t render_frame(const render_view* cam, const frame_params* fp, uint8_t reset) {
    // 1. Guard.
    if (!g_vk.started || !cam || !fp) return 0;

    // 2-8, 10, 16. The plan (ray reconstruction's feature made before
    // anything is recorded).
    frame_plan p{};
    plan_frame(p, cam, fp, reset);

    // 9. HDR; 11-12. flame lights and the torch; 7, 13-14. the constants.
    hdr_prepare();
    lights_animate(p);
    scene_consts c;
    constants_fill(p, c);

    // 15. The window's image.
    p.image = swapchain_acquire(&p.acquired);

    // 16. Ray-tracing bindings.
    rt_bind(p);

    // 17. One command buffer for the frame.
    if (!cmd_begin()) return 0;

    // 18-19. Interface picture and atlas rows.
    pass_uploads();

    // 20. Card structures and light probes.
    pass_rt_structures(p);

    // 21. Particles; 22. decals; 23. the fog-and-smoke simulation.
    pass_particles(p);
    pass_decals(p);
    pass_volume(p);

    // 24-26. Scene pass and effects pass; targets back to shader-read.
    scene_pass(p);

    // 27. Fog composite.
    pass_fog_composite(p);

    // 28. DLSS or ray reconstruction.
    pass_upscale(p);

    // 29. Present pass: the interface over the 3D view.
    pass_present(p, c);

    // 30. Read-back.
    pass_readback(p);

    // 31. Blit to the window's image.
    pass_to_window(p);

    // 32-33. Submit, wait and present.
    const uint8_t ok = submit_and_present(p);

    // 34. Keep what the next frame needs.
    memcpy(g_vk.prev_vp, p.vp_nojit, sizeof g_vk.prev_vp);
    g_vk.history_valid = 1;
    g_vk.frame++;
    return ok;
}

// ---- read-back and test hooks ------------------------------------------------------

uint8_t render_readback(uint8_t* dst) {
    if (!g_vk.started || !dst) return 0;
    memcpy(dst, g_vk.readback.mapped, (size_t)g_vk.cfg.width * g_vk.cfg.height * 4);
    return 1;
}

void render_vk_probes(uint8_t on) { g_probes_off = on ? 0 : 1; }

const scene_consts* render_vk_constants(void) {
    return g_vk.started ? (const scene_consts*)g_vk.consts.mapped : nullptr;
}
