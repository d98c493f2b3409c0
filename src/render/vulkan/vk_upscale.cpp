// vk_upscale: DLSS and ray reconstruction on the Vulkan back-end, through
// the NGX layer (ngx_vk): the start of NGX with the DLSS feature and its
// images, the quality change, the switches and their texts, and the frame's
// evaluation.
//
// Without a DLSS folder or the NGX core nothing here starts and DLSS stays
// unavailable; a feature that cannot be made switches DLSS (or ray
// reconstruction) off with a log line, never the renderer.
#include "vk_state.h"

// The text is "none" when DLSS is unavailable, otherwise "on" or "off".
void dlss_set_text() { g_dlss.text = !g_dlss.available ? DLSS_TEXT_NONE : g_dlss.on ? DLSS_TEXT_ON : DLSS_TEXT_OFF; }

// Records the DLSS feature's creation at the current quality and render size, then waits for it.
// The caller must have set render_w and render_h for that quality, and made counts each success.
static uint8_t dlss_create_feature() {
    if (!cmd_begin()) return 0;
    int q = g_vk.cfg.dlss_quality;
    uint8_t ok = ngxvk_dlss_create(g_vk.d.device, g_vk.d.cmd, g_dlss.render_w, g_dlss.render_h, g_vk.cfg.width,
                                   g_vk.cfg.height, DLSS_NGX_Q[q]);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    if (ok) g_dlss.made++;
    return ok;
}

// The order matters: normalise the config, derive the render size, start NGX, make the four
// images, move them to shader-read, then create the feature. Any failure returns before available
// is assigned.
void dlss_start() {
    if (!g_vk.cfg.dlss_dir || !g_dlss.core_loaded) return;
    render_config_normalise(&g_vk.cfg);
    render_size_for_output(g_vk.cfg.dlss_quality, g_vk.cfg.width, g_vk.cfg.height, &g_dlss.render_w, &g_dlss.render_h);
    const wchar_t* paths[1] = {g_vk.cfg.dlss_dir};
    vk_make_log_dir(g_vk.cfg.log_dir);
    if (!ngxvk_start(g_vk.d.instance, g_vk.d.phys, g_vk.d.device, vkGetInstanceProcAddr, vkGetDeviceProcAddr,
                     g_vk.cfg.log_dir, paths, 1))
        return;
    int w = g_vk.cfg.width, h = g_vk.cfg.height;
    const VkImageUsageFlags guide = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The output can be a blit target for the fallback, sampled for presentation, and a storage
    // image while the evaluation writes it in the general layout.
    if (!make_img_a(&g_dlss.output, w, h, VK_FORMAT_R16G16B16A16_SFLOAT,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_img_a(&g_dlss.diffuse, w, h, VK_FORMAT_R8G8B8A8_UNORM, guide, VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_img_a(&g_dlss.specular, w, h, VK_FORMAT_R8G8B8A8_UNORM, guide, VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_img_a(&g_dlss.normals, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, guide, VK_IMAGE_ASPECT_COLOR_BIT)) {
        // Images already made here stay until dlss_free.
        logf_("render: out of GPU memory (DLSS)\n");
        return;
    }
    if (!cmd_begin()) return;
    // Every later barrier on these images starts from SHADER_READ_ONLY_OPTIMAL, as pass_upscale
    // does, so they are moved there once now.
    for (vk_image* im : {&g_dlss.output, &g_dlss.diffuse, &g_dlss.specular, &g_dlss.normals})
        barrier(*im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    uint8_t ok = ngxvk_dlss_create(g_vk.d.device, g_vk.d.cmd, g_dlss.render_w, g_dlss.render_h, w, h,
                                   DLSS_NGX_Q[g_vk.cfg.dlss_quality]);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    if (ok) g_dlss.made++;
    g_dlss.available = ok;
}

void dlss_reset() {
    // core_loaded survives because the NGX core stays loaded; everything else returns to a
    // value-initialised dlss_state.
    const uint8_t core = g_dlss.core_loaded;
    g_dlss = dlss_state{};
    g_dlss.core_loaded = core;
}

void dlss_free() {
    free_img(&g_dlss.output);
    free_img(&g_dlss.diffuse);
    free_img(&g_dlss.specular);
    free_img(&g_dlss.normals);
    dlss_reset();
}

// A plain description of the image for NGX; no ownership passes.
static ngxvk_image ngx_img(const vk_image& im) {
    return ngxvk_image{im.image, im.view, im.aspect, im.format, im.width, im.height};
}

// Ray reconstruction needs DLSS, ray tracing, the high ray-tracing scene pipeline and rt_high. Its
// feature is made the first frame it is wanted. p.dropped is set when the feature was just made or
// when RR switches on or off, e.g. a frame where RR newly starts both makes the feature and flips
// rr_active from 0 to 1.
void rr_prepare(frame_plan& p) {
    const bool wanted = p.dlss && p.rt && g_vk.scene_pipe_rth && g_vk.rt_high;
    if (wanted && !ngxvk_rr_ready() && cmd_begin()) {
        uint8_t made =
            ngxvk_rr_create(g_vk.d.device, g_vk.d.cmd, p.rw, p.rh, p.ow, p.oh, DLSS_NGX_Q[g_vk.cfg.dlss_quality]);
        // A failed submit leaves dropped as it was; p.rr then simply follows ngxvk_rr_ready.
        if (submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE) && made) p.dropped = true;
    }
    p.rr = wanted && ngxvk_rr_ready();
    if (p.rr != (g_dlss.rr_active != 0)) p.dropped = true;
    g_dlss.rr_active = p.rr ? 1 : 0;
}

// Fills g_dlss.output at the output size from the render-size scene, trying RR first, then plain
// DLSS, then a linear blit. present_src is left as the plan had it only when both evaluations fail
// at equal sizes.
void pass_upscale(frame_plan& p) {
    if (!p.dlss) return;
    VkCommandBuffer cmd = g_vk.d.cmd;
    const int rw = p.rw, rh = p.rh, ow = p.ow, oh = p.oh;
    const uint8_t dropped = p.dropped ? 1 : 0;
    // The output is in the general layout while it is written and returns to shader-read at the
    // end, the layout every entry here expects.
    barrier(g_dlss.output, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
    ngxvk_image col = ngx_img(g_vk.scene), dep = ngx_img(g_vk.depth), mot = ngx_img(g_vk.motion),
                out = ngx_img(g_dlss.output);
    uint8_t ok = 0;
    if (p.rr) {
        ngxvk_image dif = ngx_img(g_dlss.diffuse), spe = ngx_img(g_dlss.specular), nor = ngx_img(g_dlss.normals);
        ok = ngxvk_rr_evaluate(cmd, &col, &dep, &mot, &dif, &spe, &nor, &out, p.jx, p.jy, rw, rh, p.view_t, p.proj_t,
                               dropped);
        if (ok)
            g_dlss.rr_frames++;
        else
            g_dlss.rr_failed++;
    }
    if (!ok) ok = ngxvk_dlss_evaluate(cmd, &col, &dep, &mot, &out, p.jx, p.jy, rw, rh, dropped);
    if (!ok && (rw != ow || rh != oh)) {
        // The evaluation failed: the scene (drawn at the render size in the
        // top-left corner) is scaled over the whole output instead of
        // showing as a small picture in the corner.
        barrier(g_vk.scene, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        VkImageBlit b{};
        b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        b.srcOffsets[1] = {rw, rh, 1};
        b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        b.dstOffsets[1] = {ow, oh, 1};
        vkCmdBlitImage(cmd, g_vk.scene.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_dlss.output.image,
                       VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_LINEAR);
        barrier(g_vk.scene, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        ok = 1;
    }
    barrier(g_dlss.output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (ok) p.present_src = g_dlss.output.view;
}

// The render size equals the output size unless DLSS is both available and on; null pointers are
// skipped.
void render_sizes(int* rw, int* rh, int* ow, int* oh) {
    bool active = g_dlss.available && g_dlss.on;
    if (rw) *rw = active ? g_dlss.render_w : g_vk.cfg.width;
    if (rh) *rh = active ? g_dlss.render_h : g_vk.cfg.height;
    if (ow) *ow = g_vk.cfg.width;
    if (oh) *oh = g_vk.cfg.height;
}

uint8_t render_dlss_available(void) { return g_dlss.available; }

uint8_t render_dlss_on(void) { return g_dlss.on; }

int render_dlss_quality(void) { return g_vk.cfg.dlss_quality; }

// A null text, before dlss_set_text has ever run, reads as "none".
const char* render_dlss_text(void) { return g_dlss.text ? g_dlss.text : DLSS_TEXT_NONE; }

// History is invalidated on every call, even when the state does not change.
uint8_t render_set_dlss(uint8_t on) {
    g_dlss.on = (on && g_dlss.available) ? 1 : 0;
    g_vk.history_valid = 0;
    dlss_set_text();
    return g_dlss.on;
}

// Returns 1 when the clamped quality is in place. Returns 0 when not started, when unavailable, or
// when the new feature could not be made. Example: q = -1 becomes 0, and q = DLSS_QUALITIES
// becomes the last mode.
uint8_t render_set_dlss_quality(int q) {
    if (!g_vk.started || !g_dlss.available) return 0;
    q = q < 0 ? 0 : q >= DLSS_QUALITIES ? DLSS_QUALITIES - 1 : q;
    if (q == g_vk.cfg.dlss_quality) return 1;
    int old = g_vk.cfg.dlss_quality;
    // The device must be idle before the features in-flight work may use are released.
    vkDeviceWaitIdle(g_vk.d.device);
    // RR is released as well; rr_prepare makes it again on the next frame that wants it.
    ngxvk_rr_release();
    ngxvk_dlss_release();
    g_vk.cfg.dlss_quality = q;
    render_size_for_output(q, g_vk.cfg.width, g_vk.cfg.height, &g_dlss.render_w, &g_dlss.render_h);
    uint8_t ok = dlss_create_feature();
    // Restores the old quality and size; if that feature cannot be made either, DLSS becomes
    // unavailable and off. Either way the call returns 0.
    if (!ok) {
        g_vk.cfg.dlss_quality = old;
        render_size_for_output(old, g_vk.cfg.width, g_vk.cfg.height, &g_dlss.render_w, &g_dlss.render_h);
        if (!dlss_create_feature()) {
            g_dlss.available = 0;
            g_dlss.on = 0;
        }
        logf_("render: DLSS %s could not be made: %s again\n", DLSS_QN[q], DLSS_QN[old]);
    }
    g_vk.history_valid = 0;
    // With rr_active at 0, rr_prepare marks the frame dropped when RR comes back.
    g_dlss.rr_active = 0;
    dlss_set_text();
    logf_("render: DLSS mode %s: %dx%d -> %dx%d (made %d)\n", DLSS_QN[g_vk.cfg.dlss_quality], g_dlss.render_w,
          g_dlss.render_h, g_vk.cfg.width, g_vk.cfg.height, g_dlss.made);
    return ok;
}

// This only records the wish; what render_rt_high_active reports follows from rr_prepare.
void render_set_rt_high(uint8_t on) { g_vk.rt_high = on ? 1 : 0; }

uint8_t render_rt_high_wanted(void) { return g_vk.rt_high; }

uint8_t render_rt_high_active(void) { return g_dlss.rr_active; }

// These report no DLSS 5 and ignore every setting passed to them.
uint8_t render_dlss5_available(void) { return 0; }

uint8_t render_dlss5_on(void) { return 0; }

uint8_t render_set_dlss5(uint8_t) { return 0; }

void render_set_dlss5_style(int) {}

void render_set_dlss5_params(float, float) {}
