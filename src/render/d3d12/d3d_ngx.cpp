// d3d_ngx: see d3d_ngx.h.
#include "d3d_ngx.h"

#include <cstdlib>
#include <cstring>

#include "base.h"
#include "d3d_state.h"
#include "ngx_d3d.h"

// Does nothing when no DLSS folder is set or NGX fails to start, so R.dlss_made and R.d5_made keep
// the zeros teardown gave them. The DLSS creation is only recorded into R.list; submit_and_wait
// runs it, and DLSS counts as made only when both the creation call and the submit succeed.
void d3d_ngx_start() {
    const wchar_t* dir = R.cfg.dlss_dir;
    if (!dir || !dir[0]) return;  // no feature libraries: DLSS unavailable
    const wchar_t* paths[] = {dir};
    if (!ngx_start(R.device.p, R.cfg.log_dir, paths, 1)) return;
    const int q = R.dlss_quality;
    // DLSS works from the render size, which render_init computed from the quality just before
    // calling here, up to the output size of the configuration.
    const uint8_t made = ngx_dlss_create(R.list.p, (uint32_t)R.render_w, (uint32_t)R.render_h, (uint32_t)R.cfg.width,
                                         (uint32_t)R.cfg.height, DLSS_NGX_Q[q]);
    if (!submit_and_wait() || !made) return;
    R.dlss_made = 1;
    // DLSS 5, only on cards that try it.
    if (!d3d_d5_card_ok(R.gpu)) {
        logf_("render: %s: DLSS 5 is not tried on this card (DLSS only)\n", R.gpu);
        return;
    }
    wchar_t model[D3D_PATH_CHARS];
    // The model path is built into a fixed buffer of D3D_PATH_CHARS wide characters; a failure
    // here means the folder name left no room for it.
    if (!d3d_model_path(model, D3D_PATH_CHARS, dir)) {
        logf_("render: the DLSS library folder is too long for the neural model's path: no DLSS 5\n");
        return;
    }
    // Either environment variable may be unset, in which case getenv yields null and that null is
    // passed on as it is.
    const nr_params settings = ngx_nr_settings(R.cfg.dlss5_intensity, R.cfg.dlss5_structure, R.cfg.dlss5_tone,
                                               R.cfg.dlss5_style, getenv("QZVIEW_D5SKIN"), getenv("QZVIEW_D5AUTOMASK"));
    // DLSS 5 runs at the output size, after DLSS has already upscaled to it.
    R.d5_made = ngx_nr_start(R.device.p, R.list.p, model, R.cfg.log_dir, R.cfg.width, R.cfg.height, &settings, 1);
    submit_and_wait();
}

// Ray reconstruction is released along with DLSS, so it must be made again; d3d_rr_step does that
// on its next frame, because it then finds the feature not ready. Returns 1 only when both the
// creation and the submit succeed; ctx is unused.
uint8_t d3d_dlss_remake(void*, int q, int rw, int rh) {
    ngx_rr_release();
    ngx_dlss_release();
    const uint8_t made = ngx_dlss_create(R.list.p, (uint32_t)rw, (uint32_t)rh, (uint32_t)R.cfg.width,
                                         (uint32_t)R.cfg.height, DLSS_NGX_Q[q]);
    return submit_and_wait() && made ? 1 : 0;
}

void d3d_ngx_stop() { ngx_stop(R.device.p); }

void d3d_rr_step(bool dlss, bool* reset) {
    bool active = false;
    // Ray reconstruction is only considered when every condition holds; otherwise active stays
    // false and the feature is left as it is.
    if (R.rt_usable && !R.rt_off && R.level_tlas && dlss && R.pso_scene_rth && R.rr_wanted) {
        // A creation restarts the feature's history, so the frame is marked for reset. A failed
        // creation leaves ngx_rr_ready at 0, so the frame falls back to plain DLSS.
        if (!ngx_rr_ready() &&
            ngx_rr_create(R.list.p, (uint32_t)R.render_w, (uint32_t)R.render_h, (uint32_t)R.cfg.width,
                          (uint32_t)R.cfg.height, DLSS_NGX_Q[R.dlss_quality]))
            *reset = true;
        active = ngx_rr_ready() != 0;
    }
    // Switching between ray reconstruction and plain DLSS, in either direction, also resets, since
    // the two keep separate histories.
    if ((active ? 1 : 0) != R.rr_active) *reset = true;
    R.rr_active = active ? 1 : 0;
}

namespace {

// What the upscaling step's evaluations take.
struct upscale_inputs {
    float jx, jy;
    uint8_t reset;
    const float* view;
    const float* proj;
    scene_consts* c;
};

// R.upscaled stays a shader resource between frames and becomes unordered-access only while an
// evaluation writes into it.
void upscaled_to_unordered(void*, bool unordered) {
    const auto PSR = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, UA = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    if (unordered) transition(R.upscaled.p, PSR, UA);
    else transition(R.upscaled.p, UA, PSR);
}

uint8_t rr_evaluate(void* ctx) {
    const upscale_inputs& in = *(const upscale_inputs*)ctx;
    const uint8_t ok = ngx_rr_evaluate(R.list.p, R.scene.p, R.depth.p, R.motion.p, R.diffuse.p, R.specular.p,
                                       R.normals.p, R.upscaled.p, in.jx, in.jy, (uint32_t)R.render_w,
                                       (uint32_t)R.render_h, in.view, in.proj, in.reset);
    // These counters are reported by render_shutdown's log line.
    if (ok) R.rr_frames++;
    else R.rr_fails++;
    return ok;
}

// Plain DLSS reads only the scene, depth and motion targets. Ray reconstruction also reads the
// diffuse, specular and normals guides.
uint8_t dlss_evaluate(void* ctx) {
    const upscale_inputs& in = *(const upscale_inputs*)ctx;
    return ngx_dlss_evaluate(R.list.p, R.scene.p, R.depth.p, R.motion.p, R.upscaled.p, in.jx, in.jy,
                             (uint32_t)R.render_w, (uint32_t)R.render_h, in.reset);
}

uint8_t d5_evaluate(void* ctx) {
    const upscale_inputs& in = *(const upscale_inputs*)ctx;
    const auto PSR = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, UA = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    // The scale passed below is output width over render width. For example, 1920 over 1280 gives
    // 1.5.
    const int ow = R.cfg.width, oh = R.cfg.height, rw = R.render_w, rh = R.render_h;
    // R.neural is created as a shader resource and returned to that state after the evaluation, so
    // the present pass can sample it.
    transition(R.neural.p, PSR, UA);
    int rect[4];
    // The rectangle comes from g_vr and the output size and is handed to NGX before the evaluation
    // that uses it.
    d3d_d5_subrect(g_vr, ow, oh, rect);
    ngx_nr_subrect(rect[0], rect[1], rect[2], rect[3]);
    const uint8_t ok = ngx_nr_evaluate(R.list.p, R.upscaled.p, R.depth.p, R.motion.p, R.neural.p, ow, oh, rw, rh,
                                       (float)ow / (float)rw, in.reset, 0) != 0;
    transition(R.neural.p, UA, PSR);
    if (ok) {
        R.d5_frames++;
        // The saturation is written both into the frame's constants and, as one float, straight
        // into the mapped buffer at post[1]. The GPU then sees the new value without the whole
        // block being copied again.
        in.c->post[1] = R.cfg.dlss5_saturation;
        memcpy(R.consts_map + offsetof(scene_consts, post) + sizeof(float), &in.c->post[1], sizeof(float));
    } else {
        R.d5_fails++;
    }
    return ok;
}

// NGX's evaluations may bind descriptor heaps and root signatures of their
// own: the passes after them get the frame's back.
void rebind(void*) {
    // The frame's one shader-visible heap, the graphics root signature and the constants at root
    // parameter 0 are restored together.
    ID3D12GraphicsCommandList* l = R.list.p;
    ID3D12DescriptorHeap* heaps[] = {R.srv_heap.p};
    l->SetDescriptorHeaps(1, heaps);
    l->SetGraphicsRootSignature(R.gfx_root.p);
    l->SetGraphicsRootConstantBufferView(0, R.consts->GetGPUVirtualAddress());
}

}  // namespace

int d3d_upscale(bool dlss, float jx, float jy, uint8_t reset, const float view[16], const float proj[16],
                scene_consts& c) {
    // Without DLSS the scene target is presented as it is, and no evaluation runs.
    if (!dlss) return d3d_present_set(false, false, false, false, false, false);
    upscale_inputs in{jx, jy, reset, view, proj, &c};
    // ops points at `in`, a local, so d3d_upscale_steps must make all its calls before this
    // function returns.
    const d3d_upscale_ops ops{&in, upscaled_to_unordered, rr_evaluate, dlss_evaluate, d5_evaluate, rebind};
    return d3d_upscale_steps(ops, R.rr_active != 0, R.d5_made && R.d5_on, nullptr);
}
