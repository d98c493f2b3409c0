// d3d_frame: one frame of the Direct3D 12 back-end (render_frame), the HDR
// switch of its swap chain, and the read-back of its picture.
//
// The frame is recorded on the single command list, submitted, presented
// and waited for inside the call. The CPU half (jitter, matrices, flame
// lights, scene constants) is the one both back-ends share
// (render_frame_common); the numbers in the comments are the frame's steps.
// With ray tracing usable and a level structure built, the frame builds the
// cards' structures and runs the probe pass (d3d_accel) before the scene.
// With DLSS active the scene is drawn at the render size and upscaled by
// the NGX layer (d3d_ngx), then optionally restyled by DLSS 5.
//
// render_readback copies whatever the read-back buffer holds, packed, and
// returns 0 while the renderer is stopped, so no stale picture outlives
// render_shutdown.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "d3d_ngx.h"
#include "d3d_state.h"
#include "hdr_display.h"
#include "layout.h"
#include "render_fx.h"

namespace {

constexpr float TORCH_REACH = 4.0f;
constexpr float TORCH_REACH_FULLBRIGHT = 99.0f;

D3D12_GPU_VIRTUAL_ADDRESS va(const com<ID3D12Resource>& r) { return r ? r->GetGPUVirtualAddress() : 0; }

// The graphics root signature's root views by register.
constexpr int T3 = d3d_gfx_param(D3D_ROOT_SRV, 3), T4 = d3d_gfx_param(D3D_ROOT_SRV, 4),
              T5 = d3d_gfx_param(D3D_ROOT_SRV, 5), T6 = d3d_gfx_param(D3D_ROOT_SRV, 6),
              T7 = d3d_gfx_param(D3D_ROOT_SRV, 7), T8 = d3d_gfx_param(D3D_ROOT_SRV, 8),
              T10 = d3d_gfx_param(D3D_ROOT_SRV, 10);
static_assert(T3 > 0 && T4 > 0 && T5 > 0 && T6 > 0 && T7 > 0 && T8 > 0 && T10 > 0, "the scene's root views");

uint8_t display_query(float* peak) { return hdr_display(R.cfg.window, peak); }

// One resize of the swap chain's buffers (ResizeBuffers, then the colour
// space and the two render-target views again).
uint8_t resize_chain(void*, bool fp16) {
    R.back[0].reset();
    R.back[1].reset();
    const DXGI_FORMAT f = fp16 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
    HRESULT hr = R.swapchain->ResizeBuffers(2, (UINT)R.cfg.width, (UINT)R.cfg.height, f, 0);
    if (FAILED(hr)) {
        if (fp16) logf_("render: HDR: the swap chain would not take FP16 (0x%08lX)\n", (unsigned long)hr);
        return 0;
    }
    R.swapchain->SetColorSpace1(fp16 ? DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
    return back_buffer_views() ? 1 : 0;
}

// 7. The display check every 30 frames and, when the wish changed, the
// swap chain's format.
void hdr_check() {
    if (!hdr_frame_check(R.swapchain ? 1 : 0, R.pso_present_hdr ? 1 : 0, display_query)) return;
    gpu_idle();
    bool fp16_failed = false;
    int on = d3d_hdr_switch(g_hdr.wanted_now != 0, resize_chain, nullptr, &fp16_failed);
    if (fp16_failed) g_hdr.no_fp16 = 1;
    if (on < 0) {
        logf_("render: HDR: the swap chain could not be remade\n");
        on = 0;
    }
    g_hdr.on = (uint8_t)on;
    g_hdr.wanted_now = (uint8_t)on;
    logf_("render: HDR output %s\n", on ? "on (FP16 scRGB)" : "off");
}

// The scene's bindings on the graphics root signature: b0 at `cb`, the
// lights, the tile lights and the level's and cards' vertices; with ray
// tracing this frame the top level and this frame's probes (0: none).
void bind_scene_roots(D3D12_GPU_VIRTUAL_ADDRESS cb, D3D12_GPU_VIRTUAL_ADDRESS tlas, D3D12_GPU_VIRTUAL_ADDRESS probes) {
    ID3D12GraphicsCommandList* l = R.list.p;
    l->SetGraphicsRootSignature(R.gfx_root.p);
    l->SetGraphicsRootConstantBufferView(0, cb);
    if (tlas) l->SetGraphicsRootShaderResourceView(T3, tlas);
    if (probes) l->SetGraphicsRootShaderResourceView(T4, probes);
    l->SetGraphicsRootShaderResourceView(T6, va(R.lights));
    l->SetGraphicsRootShaderResourceView(T7, va(R.tile_lights));
    if (R.vb) l->SetGraphicsRootShaderResourceView(T5, va(R.vb));
    if (R.ib) l->SetGraphicsRootShaderResourceView(T8, va(R.ib));
    l->SetGraphicsRootShaderResourceView(T10, va(R.sprites));
}

void viewport(int w, int h) {
    D3D12_VIEWPORT vp{0.0f, 0.0f, (float)w, (float)h, 0.0f, 1.0f};
    D3D12_RECT sc{0, 0, w, h};
    R.list->RSSetViewports(1, &vp);
    R.list->RSSetScissorRects(1, &sc);
}

// 9-10. Atlas rows waiting, and the interface picture when it changed.
void pass_uploads() {
    if (R.atlas.pending >= 0 && R.tex[TEX_ATLAS] && R.atlas_up[R.atlas.pending]) {
        transition(R.tex[TEX_ATLAS].p, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
        D3D12_TEXTURE_COPY_LOCATION dst{}, src{};
        dst.pResource = R.tex[TEX_ATLAS].p;
        dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        src.pResource = R.atlas_up[R.atlas.pending].p;
        src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        src.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, (UINT)ATLAS_W, (UINT)R.atlas.rows, 1,
                                         (UINT)RENDER_ATLAS_ROW_BYTES};
        R.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        transition(R.tex[TEX_ATLAS].p, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    }
    R.atlas.pending = -1;
    if (R.ui && R.ui_up && R.ui_new) {
        transition(R.ui.p, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
        D3D12_TEXTURE_COPY_LOCATION dst{}, src{};
        dst.pResource = R.ui.p;
        dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        src.pResource = R.ui_up.p;
        src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        src.PlacedFootprint = R.ui_fp;
        R.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
        transition(R.ui.p, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        R.ui_new = 0;
    }
}

// 13-17. The scene pass at the scene size, then the effects over it.
void pass_scene(const scene_consts& c, int sw, int sh, const d3d_rt_frame& rt, D3D12_GPU_VIRTUAL_ADDRESS tlas,
                D3D12_GPU_VIRTUAL_ADDRESS probes) {
    ID3D12GraphicsCommandList* l = R.list.p;
    const auto PSR = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, RT = D3D12_RESOURCE_STATE_RENDER_TARGET;
    // With ray reconstruction the three guides are drawn too.
    static_assert(RTV_MOTION == RTV_SCENE + 1 && RTV_DIFFUSE == RTV_SCENE + 2 && RTV_SPECULAR == RTV_SCENE + 3 &&
                  RTV_NORMALS == RTV_SCENE + 4);
    ID3D12Resource* const colour[5] = {R.scene.p, R.motion.p, R.diffuse.p, R.specular.p, R.normals.p};
    const int n = rt.pipe == D3D_PIPE_GUIDES ? 5 : 2;
    for (int i = 0; i < n; i++) transition(colour[i], PSR, RT);
    transition(R.depth.p, PSR, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    const float clear[5][4] = {{0, 0, 0, 1}, {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    D3D12_CPU_DESCRIPTOR_HANDLE targets[5];
    for (int i = 0; i < n; i++) {
        targets[i] = rtv_handle(RTV_SCENE + i);
        l->ClearRenderTargetView(targets[i], clear[i], 0, nullptr);
    }
    l->ClearDepthStencilView(dsv_handle(), D3D12_CLEAR_FLAG_DEPTH, 1.0f, 0, 0, nullptr);
    D3D12_CPU_DESCRIPTOR_HANDLE dsv = dsv_handle();
    l->OMSetRenderTargets((UINT)n, targets, FALSE, &dsv);
    viewport(sw, sh);
    // 14-15. The level and the cards.
    ID3D12PipelineState* pipe = rt.pipe == D3D_PIPE_GUIDES  ? R.pso_scene_rth.p
                                : rt.pipe == D3D_PIPE_PLAIN ? R.pso_scene_plain.p
                                                            : R.pso_scene.p;
    if (R.vb && R.nverts > 0 && pipe) {
        l->SetPipelineState(pipe);
        l->SetGraphicsRootDescriptorTable(1, srv_gpu(0));
        l->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        if (R.nindices > 0) {
            D3D12_VERTEX_BUFFER_VIEW vb{va(R.vb), (UINT)((size_t)R.nverts * VTX_STRIDE), (UINT)VTX_STRIDE};
            D3D12_INDEX_BUFFER_VIEW ib{va(R.ib), (UINT)((size_t)R.nindices * 4), DXGI_FORMAT_R32_UINT};
            l->IASetVertexBuffers(0, 1, &vb);
            l->IASetIndexBuffer(&ib);
            l->DrawIndexedInstanced((UINT)R.nindices, 1, 0, 0, 0);
        }
        if (R.sprite_count > 0) {
            D3D12_VERTEX_BUFFER_VIEW sv{va(R.sprites), (UINT)((size_t)R.sprite_count * VTX_STRIDE),
                                        (UINT)VTX_STRIDE};
            l->IASetVertexBuffers(0, 1, &sv);
            l->DrawInstanced((UINT)R.sprite_count, 1, 0, 0);
        }
    }
    // 16. Decals, then the particles simulated this frame.
    bool effects = false;
    if (g_fx[1] && g_rd_ok && g_fxp && g_fxp->decals_draw) {
        g_fxp->decals_draw(l, c.vp, rtv_handle(RTV_SCENE).ptr, dsv.ptr);
        effects = true;
    }
    if (g_fx[0] && g_rp_ok && g_fxp && g_fxp->particles_draw) {
        g_fxp->particles_draw(l, rtv_handle(RTV_SCENE).ptr, dsv.ptr);
        effects = true;
    }
    if (effects) bind_scene_roots(va(R.consts), tlas, probes);
    // 17.
    for (int i = 0; i < n; i++) transition(colour[i], RT, PSR);
    transition(R.depth.p, D3D12_RESOURCE_STATE_DEPTH_WRITE, PSR);
}

// One present draw of the set into a target with a pipeline and b0.
void present_draw(D3D12_CPU_DESCRIPTOR_HANDLE target, ID3D12PipelineState* pipe, int set,
                  D3D12_GPU_VIRTUAL_ADDRESS cb) {
    ID3D12GraphicsCommandList* l = R.list.p;
    l->OMSetRenderTargets(1, &target, FALSE, nullptr);
    viewport(R.cfg.width, R.cfg.height);
    l->SetGraphicsRootSignature(R.present_root.p);
    l->SetGraphicsRootConstantBufferView(0, cb);
    l->SetPipelineState(pipe);
    l->SetGraphicsRootDescriptorTable(1, srv_gpu(set));
    l->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    l->DrawInstanced(3, 1, 0, 0);
}

void copy_to_readback(ID3D12Resource* from) {
    D3D12_TEXTURE_COPY_LOCATION dst{}, src{};
    dst.pResource = R.readback.p;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = R.present_fp;
    src.pResource = from;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    R.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
}

}  // namespace

uint8_t render_frame(const render_view* cam, const frame_params* fp, uint8_t reset) {
    if (!R.started || !cam || !fp) return 0;
    // 1. Sizes; 2. jitter (DLSS only).
    const bool dlss = R.dlss_made && R.dlss_on;
    const int ow = R.cfg.width, oh = R.cfg.height;
    const int sw = dlss ? R.render_w : ow, sh = dlss ? R.render_h : oh;
    float jx = 0.0f, jy = 0.0f;
    if (dlss) {
        static int hold = -1;
        if (hold < 0) hold = d3d_env_jitter_hold(getenv("QZVIEW_JITTER_HOLD")) ? 1 : 0;
        render_jitter(R.frame, ow, sw, hold == 1, &jx, &jy);
    }
    // 3. Matrices.
    float vp[16], vp_nojit[16], view[16], proj[16];
    view_proj(cam, sw, sh, 0.0f, 0.0f, vp_nojit, view, proj);
    view_proj(cam, sw, sh, 2.0f * jx / (float)sw, -2.0f * jy / (float)sh, vp, nullptr, nullptr);
    // 4-5. The history and ray reconstruction (a new feature or a change of
    // its state restarts the history).
    bool rr_reset = false;
    d3d_rr_step(dlss, &rr_reset);
    const bool dropped = reset || !R.history_valid || rr_reset;
    // 7. HDR.
    hdr_check();
    // 6, 8. Lights and constants.
    if (dropped) memcpy(R.prev_vp, vp_nojit, sizeof R.prev_vp);
    const float t = (float)render_effect_secs();
    render_lights_animate(R.lights_map, R.light_copy, R.light_count, t);
    const float texres[3] = {(float)R.hires_scale, (float)R.hires_maps, (float)R.hires_colour};
    render_const_inputs in{cam, fp, vp, vp_nojit, R.prev_vp, R.frame, dropped, sw, sh, ow, oh, R.cfg.exposure,
                           R.ui_scale, texres, t, R.light_copy, R.light_count};
    scene_consts c;
    render_constants_fill(&c, in);
    memcpy(R.consts_map, &c, sizeof c);

    // 9-10.
    pass_uploads();
    // 11. The heap; the particles' simulation.
    ID3D12DescriptorHeap* heaps[] = {R.srv_heap.p};
    R.list->SetDescriptorHeaps(1, heaps);
    if (g_fx[0] && g_rp_ok && g_fxp && g_fxp->particles_frame) {
        float right[3], up[3];
        fx_camera_axes(cam->yaw, cam->pitch, right, up);
        const float eye[3] = {cam->x, cam->y, cam->z};
        const float torch[4] = {cam->x, cam->y, cam->z, g_fullbright ? TORCH_REACH_FULLBRIGHT : TORCH_REACH};
        g_fxp->particles_frame(R.list.p, c.vp, eye, R.cfg.exposure, right, up, torch, g_torch_rgb);
    }
    // 12. Ray tracing (the cards' structures, the probes), then the
    // graphics root signature's scene bindings.
    const d3d_rt_frame rt = accel_plan();
    const D3D12_GPU_VIRTUAL_ADDRESS tlas = accel_frame(cam, rt, va(R.consts));
    const D3D12_GPU_VIRTUAL_ADDRESS probes = rt.rt ? va(R.probes[rt.probe_write]) : 0;
    bind_scene_roots(va(R.consts), tlas, probes);
    // 13-17.
    pass_scene(c, sw, sh, rt, tlas, probes);
    // 18. Upscaling and DLSS 5 when DLSS is active (the frame's bindings
    // again after them); without DLSS the scene colour is shown.
    const int set = d3d_upscale(dlss, jx, jy, dropped ? 1 : 0, view, proj, c);

    // 19. The present pass into the back buffer, or the present target.
    const bool chain = (bool)R.swapchain;
    const bool shot = g_want_shot != 0;
    const UINT idx = chain ? R.swapchain->GetCurrentBackBufferIndex() : 0;
    ID3D12Resource* back = chain ? R.back[idx & 1].p : nullptr;
    const auto PRESENT = D3D12_RESOURCE_STATE_PRESENT, RT = D3D12_RESOURCE_STATE_RENDER_TARGET,
               COPY_SRC = D3D12_RESOURCE_STATE_COPY_SOURCE;
    const bool hdr = g_hdr.on && chain && R.pso_present_hdr;
    if (chain) {
        transition(back, PRESENT, RT);
        present_draw(rtv_handle(RTV_BACK0 + (int)(idx & 1)), hdr ? R.pso_present_hdr.p : R.pso_present.p, set,
                     va(R.consts));
    } else {
        transition(R.present.p, COPY_SRC, RT);
        present_draw(rtv_handle(RTV_PRESENT), R.pso_present.p, set, va(R.consts));
    }
    // 20. Read-back and hand-over.
    if (hdr && shot) {
        transition(back, RT, PRESENT);
        scene_consts sdr = c;
        sdr.hdrout[0] = 0.0f;
        memcpy(R.consts_map + D3D_CONST_SHOT, &sdr, sizeof sdr);
        transition(R.present.p, COPY_SRC, RT);
        present_draw(rtv_handle(RTV_PRESENT), R.pso_present.p, set, va(R.consts) + D3D_CONST_SHOT);
        transition(R.present.p, RT, COPY_SRC);
        copy_to_readback(R.present.p);
        g_want_shot = 0;
    } else if (shot || !chain) {
        if (chain) {
            transition(back, RT, COPY_SRC);
            copy_to_readback(back);
            transition(back, COPY_SRC, PRESENT);
            g_want_shot = 0;
        } else {
            transition(R.present.p, RT, COPY_SRC);
            copy_to_readback(R.present.p);
            if (shot) g_want_shot = 0;
        }
    } else {
        transition(back, RT, PRESENT);
    }
    // 21. Submit, present, wait.
    uint8_t ok = 1;
    if (FAILED(R.list->Close())) {
        ok = 0;
    } else {
        ID3D12CommandList* lists[] = {R.list.p};
        R.queue->ExecuteCommandLists(1, lists);
        if (chain) R.swapchain->Present(R.cfg.vsync ? 1 : 0, 0);
    }
    gpu_idle();
    if (FAILED(R.alloc->Reset()) || FAILED(R.list->Reset(R.alloc.p, nullptr))) ok = 0;
    // 22.
    memcpy(R.prev_vp, vp_nojit, sizeof R.prev_vp);
    R.history_valid = 1;
    R.frame++;
    return ok;
}

uint8_t render_readback(uint8_t* dst) {
    if (!R.started || !R.readback || !dst) return 0;
    const D3D12_SUBRESOURCE_FOOTPRINT& f = R.present_fp.Footprint;
    const int h = R.cfg.height, w = R.cfg.width;
    D3D12_RANGE range{0, (SIZE_T)((uint64_t)(h - 1) * f.RowPitch + R.present_fp.Offset + (uint64_t)w * 4)};
    void* p = nullptr;
    HRESULT hr = R.readback->Map(0, &range, &p);
    if (FAILED(hr) || !p) {
        logf_("render: the picture cannot be read back (0x%08lX, device 0x%08lX; pitch %u x %d rows, buffer %llu, "
              "offset %llu)\n",
              (unsigned long)hr, (unsigned long)R.device->GetDeviceRemovedReason(), f.RowPitch, h,
              (unsigned long long)R.readback_bytes, (unsigned long long)R.present_fp.Offset);
        return 0;
    }
    for (int y = 0; y < h; y++)
        memcpy(dst + (size_t)y * (size_t)w * 4, (const uint8_t*)p + R.present_fp.Offset + (size_t)y * f.RowPitch,
               (size_t)w * 4);
    D3D12_RANGE none{0, 0};
    R.readback->Unmap(0, &none);
    return 1;
}
