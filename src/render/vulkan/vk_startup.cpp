// vk_startup: render_init and render_shutdown of the Vulkan back-end, and
// the state records they fill and clear.
//
// render_init: the device (vk_load), the frame-sized images and buffers,
// their first contents, the present and scene passes, ray tracing, DLSS and
// the swap chain, then the status line. A failed step logs its "render: "
// line and tears down what was made with render_shutdown, which tolerates
// any partial start (every destroy skips a null handle).
#include "vk_state.h"

#include <cstdio>
#include <cstring>

#include "qz_shaders.h"

// The renderer's only state, one record each for the device and passes, ray tracing and DLSS; at
// namespace scope they start zeroed, so render_shutdown before any render_init finds null handles
// and destroys nothing.
vk_state g_vk;
rt_state g_rt;
dlss_state g_dlss;

// Vulkan draws its effects itself: the table is not used.
void render_fx_attach(const fx_passes*) {}

// Ray tracing is named only when it is both available on the device and switched on; otherwise the
// tile-grid shadows are named.
static const char* lighting_text() {
    return rt_available() && g_vk.rt_on ? "ray tracing (ray queries) with bounced light"
                                        : "shadows through the tile grid";
}

// snprintf cuts the text to the size of g_vk.status. With DLSS the line names both the output size
// and DLSS's smaller render size, for example output 3840x2160 beside the size DLSS renders at.
static void write_status() {
    if (g_dlss.available)
        snprintf(g_vk.status, sizeof g_vk.status, "%s, output %dx%d, Vulkan, %s, DLSS %s (render %dx%d)",
                 g_vk.d.gpu_name, g_vk.cfg.width, g_vk.cfg.height, lighting_text(), DLSS_QN[g_vk.cfg.dlss_quality],
                 g_dlss.render_w, g_dlss.render_h);
    else
        snprintf(g_vk.status, sizeof g_vk.status, "%s, %dx%d, Vulkan, %s, %s", g_vk.d.gpu_name, g_vk.cfg.width,
                 g_vk.cfg.height, lighting_text(), render_dlss_text());
}

// Every failing step after device creation returns through here, so whatever was made so far is
// destroyed. A null line logs nothing; the device step passes null.
static uint8_t fail_init(const char* line) {
    if (line) logf_("%s", line);
    render_shutdown();
    return 0;
}

// The first contents: interface picture cleared, scene targets in the
// layout the present pass reads, the 1 x 1 white high-resolution texture.
static uint8_t first_contents() {
    // All first contents go on one command buffer, run by one submit_wait. scene, motion and depth
    // move from undefined straight to shader-read, so the present pass can sample them before any
    // frame has drawn into them.
    if (!cmd_begin()) return 0;
    barrier(g_vk.ui, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(g_vk.d.cmd, g_vk.ui.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    barrier(g_vk.ui, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    barrier(g_vk.scene, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    barrier(g_vk.motion, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    barrier(g_vk.depth, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    static const uint8_t WHITE[4] = {255, 255, 255, 255};
    vk_buffer staging{};
    // The submit runs even when the upload failed, so the recorded clear and barriers still
    // complete; either failure returns 0. The staging buffer is freed only after the wait, because
    // the copy reads it until then.
    uint8_t ok = upload_tex(&g_vk.hatlas, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, WHITE, 4, &staging);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    free_buf(&staging);
    return ok;
}

uint8_t render_init(const render_config* cfg) {
    // A second call restarts the renderer: a running one is shut down first, so its device is not
    // leaked.
    if (g_vk.d.instance || g_vk.d.device) render_shutdown();
    if (!cfg) {
        logf_("render: no configuration\n");
        return 0;
    }
    // dlss_reset keeps the NGX core's loaded flag, so the core is loaded at most once per process.
    g_vk = vk_state{};
    dlss_reset();
    g_vk.cfg = *cfg;
    render_config_normalise(&g_vk.cfg);
    // The check runs on the normalised values, in the range 1..MAX_OUTPUT_SIDE. These early
    // returns come before any device exists, so there is nothing to tear down.
    if (g_vk.cfg.width < 1 || g_vk.cfg.height < 1 || g_vk.cfg.width > MAX_OUTPUT_SIDE ||
        g_vk.cfg.height > MAX_OUTPUT_SIDE) {
        logf_("render: output size %dx%d out of range\n", g_vk.cfg.width, g_vk.cfg.height);
        return 0;
    }

    // NGX loads only with a DLSS folder. Its extension names go to vkd_create, so the instance and
    // device enable them; without it, ngx stays empty.
    if (g_vk.cfg.dlss_dir && !g_dlss.core_loaded) g_dlss.core_loaded = ngxvk_load();
    vk_ngx_exts ngx{};
    if (g_vk.cfg.dlss_dir && g_dlss.core_loaded)
        ngxvk_extensions(&ngx.instance_names, &ngx.instance_count, &ngx.device_names, &ngx.device_count);
    if (!vkd_create(&g_vk.d, g_vk.cfg.window, &ngx)) return fail_init(nullptr);

    // The interface picture is the output divided by the integer scale, at least 1 a side; for
    // example, 1920x1080 at scale 2 gives 960x540.
    g_vk.ui_scale = render_ui_scale_for(g_vk.cfg.ui_scale, g_vk.cfg.height);
    g_vk.ui_w = g_vk.cfg.width / g_vk.ui_scale;
    g_vk.ui_h = g_vk.cfg.height / g_vk.ui_scale;
    if (g_vk.ui_w < 1) g_vk.ui_w = 1;
    if (g_vk.ui_h < 1) g_vk.ui_h = 1;

    const int w = g_vk.cfg.width, h = g_vk.cfg.height;
    // Four bytes per RGBA8 texel, computed in 64 bits: 1920x1080 gives 8294400 bytes, the size of
    // the readback buffer that receives out.
    const VkDeviceSize out_bytes = (VkDeviceSize)w * (VkDeviceSize)h * 4;
    const VkImageAspectFlags colour = VK_IMAGE_ASPECT_COLOR_BIT;
    const VkImageUsageFlags target = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The || chain stops at the first failure. What was made stays in g_vk and is freed by
    // fail_init through render_shutdown.
    if (!make_img_a(&g_vk.out, w, h, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, colour) ||
        !make_img_a(&g_vk.scene, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, target | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                    colour) ||
        !make_img_a(&g_vk.motion, w, h, VK_FORMAT_R16G16_SFLOAT, target, colour) ||
        !make_img_a(&g_vk.depth, w, h, VK_FORMAT_D32_SFLOAT,
                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT) ||
        !make_img_a(&g_vk.ui, g_vk.ui_w, g_vk.ui_h, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, colour) ||
        !make_host_buf(&g_vk.ui_up, (VkDeviceSize)g_vk.ui_w * g_vk.ui_h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) ||
        !make_host_buf(&g_vk.consts, CONSTANTS_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) ||
        !make_host_buf(&g_vk.readback, out_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                       VK_MEMORY_PROPERTY_HOST_CACHED_BIT) ||
        !make_host_buf(&g_vk.lights, (VkDeviceSize)GLIGHT_SLOTS * sizeof(GLight), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) ||
        !make_host_buf(&g_vk.tile_lights, TILE_LIGHTS_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) ||
        !make_host_buf(&g_vk.sprites, SPRITE_BYTES,
                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !make_host_buf(&g_vk.staging, STAGING_BYTES, VK_BUFFER_USAGE_TRANSFER_SRC_BIT))
        return fail_init("render: out of GPU memory\n");

    // HDR starts off on every run. Its FP16 picture is made only with a window, and failing to
    // make it just logs, leaving SDR output.
    g_hdr.wanted_now = 0;
    g_hdr.on = 0;
    g_hdr.no_fp16 = 0;
    g_hdr.countdown = 0;
    if (g_vk.cfg.window && !make_img_a(&g_vk.hdr_pic, w, h, VK_FORMAT_R16G16B16A16_SFLOAT,
                                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, colour))
        logf_("render: HDR: no FP16 picture (SDR only)\n");

    memset(g_vk.consts.mapped, 0, (size_t)CONSTANTS_BYTES);
    memset(g_vk.lights.mapped, 0, (size_t)g_vk.lights.size);
    // 0xFF bytes make every int32 entry -1, which lies outside any light count, so every tile's
    // light list starts empty.
    memset(g_vk.tile_lights.mapped, 0xFF, (size_t)TILE_LIGHTS_BYTES);
    memset(g_vk.ui_up.mapped, 0, (size_t)g_vk.ui_up.size);
    memset(g_vk.readback.mapped, 0, (size_t)g_vk.readback.size);

    if (!first_contents()) return fail_init("render: out of GPU memory\n");
    if (!start_present()) return fail_init("render: the Vulkan present pass failed\n");
    if (!start_scene()) return fail_init("render: the Vulkan scene pass failed\n");

    // rt_start reports no failure; ray tracing simply stays unavailable. rt_on keeps the wish
    // either way, and rt_available is checked where it matters.
    rt_start();
    g_vk.rt_on = g_vk.cfg.raytracing;
    dlss_start();
    // DLSS follows the configuration only when available. The five-target ray-reconstruction scene
    // pipeline is made only when ray tracing is available too.
    if (g_dlss.available) {
        g_dlss.on = g_vk.cfg.dlss;
        g_vk.rt_high = g_vk.cfg.rt_high;
        if (rt_available()) g_vk.scene_pipe_rth = scene_pipe_make(SCENE_PS_RTH, SCENE_PS_RTH_size, 5);
    } else {
        g_dlss.on = 0;
        g_vk.rt_high = g_vk.cfg.rt_high;
    }
    // This runs after availability and the switch are settled, since the text depends on both.
    dlss_set_text();

    // Particle, decal and fog-and-smoke passes start here (their own
    // failures switch only that effect off).
    vfx_particles_start();
    vfx_decals_start();

    // A failed swap chain is fatal only when not marked for rebuilding; a 0 x 0 window sets the
    // mark, so start-up succeeds and acquiring retries later.
    if (g_vk.cfg.window && !make_swapchain() && !g_vk.sc_rebuild)
        return fail_init("render: the window's swap chain could not be made\n");

    render_common_set_output(w, h);
    // started is set only after every step. The status is written last because it reads DLSS's
    // render size and ray-tracing availability.
    g_vk.started = 1;
    write_status();
    return 1;
}

void render_shutdown(void) {
    // Device objects are destroyed only when a device exists, after waiting for it to go idle. The
    // instance is destroyed outside this block, since a failed start may leave an instance without
    // a device.
    if (g_vk.d.device) {
        vkDeviceWaitIdle(g_vk.d.device);
        VkDevice dev = g_vk.d.device;
        swapchain_free();
        if (g_vk.present_pipe) vkDestroyPipeline(dev, g_vk.present_pipe, nullptr);
        if (g_vk.present_pipe_hdr) vkDestroyPipeline(dev, g_vk.present_pipe_hdr, nullptr);
        free_img(&g_vk.hdr_pic);
        if (g_vk.present_layout) vkDestroyPipelineLayout(dev, g_vk.present_layout, nullptr);
        if (g_vk.present_dsl) vkDestroyDescriptorSetLayout(dev, g_vk.present_dsl, nullptr);
        if (g_vk.pool) vkDestroyDescriptorPool(dev, g_vk.pool, nullptr);
        // The ray-reconstruction counts are logged before dlss_free clears them.
        if (g_dlss.rr_frames || g_dlss.rr_failed)
            logf_("Ray Reconstruction: %d frames, %d failed (shown with DLSS upscaling)\n", g_dlss.rr_frames,
                  g_dlss.rr_failed);
        vkDeviceWaitIdle(dev);
        ngxvk_stop(dev);
        dlss_free();
        // Particle and decal resources and fog and smoke go here.
        vfx_free();
        level_free();
        level_as_free();
        // level_as_free keeps the sprite-position buffer, so it is freed here before g_rt is
        // zeroed.
        free_buf(&g_rt.sprite_pos);
        g_rt = rt_state{};
        // Pipelines are destroyed before the layouts they were made on.
        for (VkPipeline p : {g_vk.scene_pipe, g_vk.scene_pipe_rt, g_vk.scene_pipe_rth, g_vk.probe_pipe})
            if (p) vkDestroyPipeline(dev, p, nullptr);
        free_buf(&g_vk.probes[0]);
        free_buf(&g_vk.probes[1]);
        if (g_vk.scene_layout) vkDestroyPipelineLayout(dev, g_vk.scene_layout, nullptr);
        if (g_vk.scene_dsl) vkDestroyDescriptorSetLayout(dev, g_vk.scene_dsl, nullptr);
        free_img(&g_vk.hatlas);
        for (vk_image* im : {&g_vk.out, &g_vk.scene, &g_vk.motion, &g_vk.depth, &g_vk.ui}) free_img(im);
        for (vk_buffer* b :
             {&g_vk.ui_up, &g_vk.consts, &g_vk.readback, &g_vk.lights, &g_vk.tile_lights, &g_vk.sprites, &g_vk.staging})
            free_buf(b);
        vkd_destroy_device(&g_vk.d);
    }
    vkd_destroy_instance(&g_vk.d);
    g_vk_messages = 0;
    // Back to the zero state, so render_init can start again; dlss_reset keeps the core flag.
    g_vk = vk_state{};
    dlss_reset();
    g_hdr.on = 0;
    g_hdr.wanted_now = 0;
}

// After a shutdown or failed start this returns the zeroed record's text.
const char* render_status(void) { return g_vk.status; }
