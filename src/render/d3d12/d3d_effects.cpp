// d3d_effects: the Direct3D 12 back-end's five effect routines (GPU
// particles and floor decals) and the render interface's particle and decal
// calls that feed them. The viewer core hands the routines back through
// the effect table (render_fx_attach); render_init calls the two set-up
// routines, the frame the others.
//
// Particles: a pool of FX_POOL records in the default heap, simulated by two
// compute dispatches a frame (PARTICLES_CS_UPDATE over the whole pool, then
// PARTICLES_CS_SPAWN copying the frame's queued spawns from the mapped
// spawn queue into the ring) and drawn as camera-facing quads read from the
// pool (six vertices a slot, no vertex buffer). Decals: the ring of
// FX_DECALS entries rebuilt into six vertices each every frame in a mapped
// vertex buffer, drawn with a multiplying blend. The CPU bookkeeping (the
// clock, queue, ring base, death times, decal ring and the constants) is
// render_fx's, shared with the Vulkan back-end.
//
// Limits on bad input: at most FX_SPAWN_MAX spawns wait for a simulation
// (the rest are dropped, logged once a flood); records and decals with
// numbers that are not finite are dropped; the frame step given to the
// programs is clamped to 0..FX_MAX_STEP on the 64-bit millisecond clock.
#include <cstring>

#include "base.h"
#include "d3d_shaders.h"
#include "d3d_state.h"
#include "render_fx.h"

namespace {

// Constants for the decal pass, rewritten on every decal draw: vp is copied from the caller's
// view-projection and misc follows it.
struct decal_consts {
    float vp[16];
    float misc[4];  // time in seconds, 0, 0, 0
};
// Each constant buffer is created with D3D_FX_CONST_BYTES, and rfx_particles_init clears that many
// bytes through its mapping, so a larger struct would overrun the buffer.
static_assert(sizeof(particle_consts) <= D3D_FX_CONST_BYTES && sizeof(decal_consts) <= D3D_FX_CONST_BYTES,
              "the effect constants fit their buffers");

// The 64-bit multiply keeps the pool size from wrapping an int. The spawn queue holds one frame's
// worth of FX_SPAWN_MAX records.
constexpr uint64_t POOL_BYTES = (uint64_t)FX_POOL * sizeof(particle_rec);
constexpr uint64_t SPAWN_BYTES = (uint64_t)FX_SPAWN_MAX * sizeof(particle_rec);

// started is set only after every object is made and both mappings exist. Any failure replaces the
// whole struct with a default one, so started stays 0 and every routine and render call that
// checks it returns early. queue_map and pc are mappings that stay open and are never unmapped
// here; they stay valid while queue and consts are held.
struct particle_pass {
    uint8_t started = 0;
    com<ID3D12RootSignature> cs_root, draw_root;
    com<ID3D12PipelineState> spawn, update, draw;
    com<ID3D12Resource> pool, queue, consts;
    particle_rec* queue_map = nullptr;
    particle_consts* pc = nullptr;
};

// Same rule as particle_pass: started is 1 only when the pipeline, both buffers and both mappings
// all exist.
struct decal_pass {
    uint8_t started = 0;
    com<ID3D12RootSignature> root;
    com<ID3D12PipelineState> pipe;
    com<ID3D12Resource> verts, consts;
    fx_decal_vertex* verts_map = nullptr;
    decal_consts* dc = nullptr;
};

// Allocated with new and never deleted in this file; fx_release and the init routines reset the
// passes by assigning default structs instead.
particle_pass& P = *new particle_pass();
decal_pass& D = *new decal_pass();
fx_clock g_clock;
fx_particles& g_parts = *new fx_particles();
fx_decals& g_decals = *new fx_decals();

ID3D12Device* device_of(void* d) { return (ID3D12Device*)d; }
ID3D12GraphicsCommandList* list_of(void* c) { return (ID3D12GraphicsCommandList*)c; }

// Returns empty bytecode when the program table has no entry. In a build without DXIL,
// d3d_find_program always returns nullptr, so both pipe builders fail and each init logs "no
// pipeline" or "not started".
D3D12_SHADER_BYTECODE code(const char* name) {
    const d3d_program* p = d3d_find_program(name);
    return p ? D3D12_SHADER_BYTECODE{p->bytes, p->size} : D3D12_SHADER_BYTECODE{nullptr, 0};
}

// A draw pipeline into one RGBA16F target over D32F depth (tested, not
// written) with the given colour blend.
bool draw_pipe(ID3D12Device* dev, com<ID3D12PipelineState>& out, ID3D12RootSignature* rs, const char* vs,
               const char* ps, D3D12_BLEND src, D3D12_BLEND dst, const D3D12_INPUT_LAYOUT_DESC* layout) {
    // Zero-initialised, so unset fields (stencil, strip cut, and the input layout when none is
    // given) stay off. The alpha blend takes zero from the source and one from the destination, so
    // the target's alpha is never changed.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d{};
    d.pRootSignature = rs;
    d.VS = code(vs);
    d.PS = code(ps);
    // Both stages must be found before the device is asked for a pipeline.
    if (!d.VS.pShaderBytecode || !d.PS.pShaderBytecode) return false;
    D3D12_RENDER_TARGET_BLEND_DESC& b = d.BlendState.RenderTarget[0];
    b.BlendEnable = TRUE;
    b.SrcBlend = src;
    b.DestBlend = dst;
    b.BlendOp = D3D12_BLEND_OP_ADD;
    b.SrcBlendAlpha = D3D12_BLEND_ZERO;
    b.DestBlendAlpha = D3D12_BLEND_ONE;
    b.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    b.LogicOp = D3D12_LOGIC_OP_NOOP;
    b.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    d.SampleMask = 0xFFFFFFFFu;
    d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    d.RasterizerState.DepthClipEnable = TRUE;
    d.DepthStencilState.DepthEnable = TRUE;
    d.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ZERO;
    d.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS_EQUAL;
    if (layout) d.InputLayout = *layout;
    d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    d.NumRenderTargets = 1;
    d.RTVFormats[0] = DXGI_FORMAT_R16G16B16A16_FLOAT;
    d.DSVFormat = DXGI_FORMAT_D32_FLOAT;
    d.SampleDesc.Count = 1;
    return keep(out, dev->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(out.put())));
}

bool compute_pipe(ID3D12Device* dev, com<ID3D12PipelineState>& out, ID3D12RootSignature* rs, const char* cs) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC d{};
    d.pRootSignature = rs;
    d.CS = code(cs);
    if (!d.CS.pShaderBytecode) return false;
    return keep(out, dev->CreateComputePipelineState(&d, IID_PPV_ARGS(out.put())));
}

// The empty read range tells the driver the CPU reads nothing through the mapping. Returns nullptr
// for a null resource or a failed Map.
void* map_whole(ID3D12Resource* r) {
    void* p = nullptr;
    D3D12_RANGE none{0, 0};
    return r && SUCCEEDED(r->Map(0, &none, &p)) ? p : nullptr;
}

// Logs, then drops everything made so far by resetting the pass. It returns 0 so init can return
// its result directly.
uint8_t particles_fail(const char* line) {
    logf_("%s", line);
    P = particle_pass{};
    return 0;
}

uint8_t decals_fail(const char* line) {
    logf_("%s", line);
    D = decal_pass{};
    return 0;
}

}  // namespace

// Only the GPU objects are dropped; the clock and the particle and decal bookkeeping keep their
// state.
void fx_release(void) {
    P = particle_pass{};
    D = decal_pass{};
}

// ---- the five routines -------------------------------------------------------------------

uint8_t rfx_particles_init(void* device) {
    // Everything is reset first, so a second init starts from an empty pool and a fresh clock,
    // even if it then fails.
    P = particle_pass{};
    fx_particles_reset(&g_parts);
    fx_clock_start(&g_clock, fx_step_from_env());
    ID3D12Device* dev = device_of(device);
    // A null device returns 0 without a log line.
    if (!dev) return 0;
    if (!adopt(P.cs_root, root_from(dev, D3D_PARTS_CS_ROOT, D3D_PARTS_CS_PARAMS, nullptr, 0,
                                    D3D12_ROOT_SIGNATURE_FLAG_NONE)) ||
        !adopt(P.draw_root, root_from(dev, D3D_PARTS_DRAW_ROOT, D3D_PARTS_DRAW_PARAMS, nullptr, 0,
                                      D3D12_ROOT_SIGNATURE_FLAG_NONE)))
        return particles_fail("render: particles: no root signature\n");
    if (!compute_pipe(dev, P.spawn, P.cs_root.p, "PARTICLES_CS_SPAWN") ||
        !compute_pipe(dev, P.update, P.cs_root.p, "PARTICLES_CS_UPDATE") ||
        !draw_pipe(dev, P.draw, P.draw_root.p, "PARTICLES_VS", "PARTICLES_PS", D3D12_BLEND_ONE,
                   D3D12_BLEND_INV_SRC_ALPHA, nullptr))
        return particles_fail("render: particles: no pipeline\n");
    // The pool starts in the unordered-access state. rfx_particles_frame moves it to a
    // shader-resource state for the draw, and rfx_particles_draw moves it back.
    if (!make_buffer_on(dev, P.pool, D3D12_HEAP_TYPE_DEFAULT, POOL_BYTES, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                   D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) ||
        !make_buffer_on(dev, P.queue, D3D12_HEAP_TYPE_UPLOAD, SPAWN_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ,
                   D3D12_RESOURCE_FLAG_NONE) ||
        !make_buffer_on(dev, P.consts, D3D12_HEAP_TYPE_UPLOAD, D3D_FX_CONST_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ,
                   D3D12_RESOURCE_FLAG_NONE))
        return particles_fail("render: particles: out of GPU memory\n");
    P.queue_map = (particle_rec*)map_whole(P.queue.p);
    P.pc = (particle_consts*)map_whole(P.consts.p);
    if (!P.queue_map || !P.pc) return particles_fail("render: particles: out of GPU memory\n");
    // Clears the whole buffer, not just sizeof(particle_consts), so the shaders never see garbage
    // past the struct.
    memset((void*)P.pc, 0, D3D_FX_CONST_BYTES);
    P.started = 1;
    return 1;
}

void rfx_particles_frame(void* cmd, const float vp[16], const float eye[3], float exposure, const float right[3],
                         const float up[3], const float torch[4], const float torch_rgb[3]) {
    // The clock ticks every frame, even when the pass is not started. simulated is cleared before
    // the early return, so the draw skips any frame that did not simulate.
    fx_clock_tick(&g_clock);
    g_parts.simulated = 0;
    ID3D12GraphicsCommandList* list = list_of(cmd);
    if (!P.started || !list) return;
    fx_particles_begin(&g_parts, fx_clock_now(&g_clock), P.pc);
    fx_particle_consts_frame(P.pc, vp, eye, exposure, right, up, torch, torch_rgb);
    // These assertions tie the fixed root slots 0, 1 and 2 below to the root layout, so a layout
    // change fails at compile time instead of binding the wrong view.
    static_assert(d3d_root_index(D3D_PARTS_CS_ROOT, D3D_PARTS_CS_PARAMS, D3D_ROOT_CBV, 0) == 0 &&
                  d3d_root_index(D3D_PARTS_CS_ROOT, D3D_PARTS_CS_PARAMS, D3D_ROOT_UAV, 0) == 1 &&
                  d3d_root_index(D3D_PARTS_CS_ROOT, D3D_PARTS_CS_PARAMS, D3D_ROOT_SRV, 0) == 2);
    list->SetComputeRootSignature(P.cs_root.p);
    list->SetComputeRootConstantBufferView(0, P.consts->GetGPUVirtualAddress());
    list->SetComputeRootUnorderedAccessView(1, P.pool->GetGPUVirtualAddress());
    list->SetComputeRootShaderResourceView(2, P.queue->GetGPUVirtualAddress());
    list->SetPipelineState(P.update.p);
    // The UAV barrier orders the update dispatch's writes to the pool before the spawn dispatch
    // writes its records into the same pool.
    list->Dispatch(fx_update_groups(), 1, 1);
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    b.UAV.pResource = P.pool.p;
    list->ResourceBarrier(1, &b);
    // With no queued spawns, the spawn dispatch is skipped; the queue is still bound but never
    // read.
    if (g_parts.queued > 0) {
        list->SetPipelineState(P.spawn.p);
        list->Dispatch(fx_spawn_groups(g_parts.queued), 1, 1);
    }
    D3D12_RESOURCE_BARRIER t{};
    t.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    t.Transition.pResource = P.pool.p;
    t.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    t.Transition.StateBefore = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    t.Transition.StateAfter = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    list->ResourceBarrier(1, &t);
    fx_particles_end(&g_parts);
}

// Draws only after a simulation in the same frame. It issues FX_POOL times FX_QUAD_VERTS vertices
// with no vertex buffer, and the vertex shader reads each quad's slot from the pool view.
void rfx_particles_draw(void* cmd, uint64_t rtv, uint64_t dsv) {
    ID3D12GraphicsCommandList* list = list_of(cmd);
    if (!P.started || !g_parts.simulated || !list) return;
    D3D12_CPU_DESCRIPTOR_HANDLE r{(SIZE_T)rtv}, d{(SIZE_T)dsv};
    list->OMSetRenderTargets(1, &r, FALSE, &d);
    static_assert(d3d_root_index(D3D_PARTS_DRAW_ROOT, D3D_PARTS_DRAW_PARAMS, D3D_ROOT_CBV, 0) == 0 &&
                  d3d_root_index(D3D_PARTS_DRAW_ROOT, D3D_PARTS_DRAW_PARAMS, D3D_ROOT_SRV, 0) == 1);
    list->SetGraphicsRootSignature(P.draw_root.p);
    list->SetPipelineState(P.draw.p);
    list->SetGraphicsRootConstantBufferView(0, P.consts->GetGPUVirtualAddress());
    list->SetGraphicsRootShaderResourceView(1, P.pool->GetGPUVirtualAddress());
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    list->DrawInstanced((UINT)(FX_POOL * FX_QUAD_VERTS), 1, 0, 0);
    // Returns the pool to unordered access for the next frame's update. simulated is cleared so a
    // second draw in the same frame returns before repeating the transition.
    D3D12_RESOURCE_BARRIER t{};
    t.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    t.Transition.pResource = P.pool.p;
    t.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    t.Transition.StateBefore = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    t.Transition.StateAfter = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    list->ResourceBarrier(1, &t);
    g_parts.simulated = 0;
}

uint8_t rfx_decals_init(void* device) {
    D = decal_pass{};
    ID3D12Device* dev = device_of(device);
    if (!dev) return 0;
    // The decals use a vertex buffer, so this root signature allows an input-assembler layout,
    // unlike the particle roots.
    if (!adopt(D.root, root_from(dev, D3D_DECAL_ROOT, D3D_DECAL_PARAMS, nullptr, 0,
                                 D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT)))
        return decals_fail("render: decals: no root signature\n");
    D3D12_INPUT_ELEMENT_DESC elems[D3D_DECAL_INPUT_COUNT];
    input_elements(elems, D3D_DECAL_INPUTS, D3D_DECAL_INPUT_COUNT);
    const D3D12_INPUT_LAYOUT_DESC layout{elems, (UINT)D3D_DECAL_INPUT_COUNT};
    // The colour result is source times destination, so a decal darkens what is under it: a decal
    // channel of 0.5 over a scene channel of 0.8 gives 0.4. A decal channel of 1 leaves the scene
    // unchanged.
    bool ok = draw_pipe(dev, D.pipe, D.root.p, "DECAL_VS", "DECAL_PS", D3D12_BLEND_DEST_COLOR, D3D12_BLEND_ZERO,
                        &layout) &&
              make_buffer_on(dev, D.verts, D3D12_HEAP_TYPE_UPLOAD, FX_DECAL_VERTEX_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ,
                        D3D12_RESOURCE_FLAG_NONE) &&
              make_buffer_on(dev, D.consts, D3D12_HEAP_TYPE_UPLOAD, D3D_FX_CONST_BYTES, D3D12_RESOURCE_STATE_GENERIC_READ,
                        D3D12_RESOURCE_FLAG_NONE);
    // Mapping is tried only when all three objects exist, and one log line covers every failure.
    if (ok) {
        D.verts_map = (fx_decal_vertex*)map_whole(D.verts.p);
        D.dc = (decal_consts*)map_whole(D.consts.p);
    }
    if (!ok || !D.verts_map || !D.dc) return decals_fail("render: decals: not started\n");
    D.started = 1;
    return 1;
}

void rfx_decals_draw(void* cmd, const float vp[16], uint64_t rtv, uint64_t dsv) {
    ID3D12GraphicsCommandList* list = list_of(cmd);
    // Nothing is bound or drawn while the ring is empty.
    if (!D.started || g_decals.count == 0 || !list) return;
    const double now = fx_decal_now();
    // The vertices are written straight into the single mapped buffer. render_frame waits for the
    // GPU after each submit, so the previous frame's draw is no longer reading it.
    const int n = fx_decals_vertices(&g_decals, now, D.verts_map);
    memcpy(D.dc->vp, vp, sizeof D.dc->vp);
    D.dc->misc[0] = (float)now;
    D.dc->misc[1] = D.dc->misc[2] = D.dc->misc[3] = 0.0f;
    D3D12_CPU_DESCRIPTOR_HANDLE r{(SIZE_T)rtv}, d{(SIZE_T)dsv};
    list->OMSetRenderTargets(1, &r, FALSE, &d);
    list->SetGraphicsRootSignature(D.root.p);
    list->SetPipelineState(D.pipe.p);
    list->SetGraphicsRootConstantBufferView(0, D.consts->GetGPUVirtualAddress());
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // The view covers the whole buffer, but only the n vertices written this frame are drawn.
    D3D12_VERTEX_BUFFER_VIEW vb{D.verts->GetGPUVirtualAddress(), (UINT)FX_DECAL_VERTEX_BYTES,
                                (UINT)sizeof(fx_decal_vertex)};
    list->IASetVertexBuffers(0, 1, &vb);
    list->DrawInstanced((UINT)n, 1, 0, 0);
}

// The order must match the fx_passes members, because pass_scene and render_frame call through
// them by name: particles init, frame and draw, then decals init and draw.
const fx_passes rfx_table = {rfx_particles_init, rfx_particles_frame, rfx_particles_draw, rfx_decals_init,
                             rfx_decals_draw};

// ---- the render interface's effect calls -----------------------------------------------------

void render_particles_spawn(const particle_rec* p, int n) {
    // Spawns are dropped while the pass is not started; otherwise they go straight into the mapped
    // queue, stamped with the current clock.
    if (!P.started) return;
    fx_particles_queue(&g_parts, P.queue_map, p, n, fx_clock_now(&g_clock));
}

void render_particles_clear(void) {
    if (P.started) fx_particles_clear(&g_parts);
}

// Works without a started pass, counting against the clock, which rfx_particles_frame ticks every
// frame.
int render_particles_live(void) { return fx_particles_live(&g_parts, fx_clock_now(&g_clock)); }

// No started check here, unlike the particle calls: decals are kept in the ring even when the
// decal pass failed, and they are counted by render_decals_count.
void render_decals_add(float x, float y, float z, int kind, float size, float angle, const float rgb[3]) {
    fx_decals_add(&g_decals, x, y, z, kind, size, angle, rgb, fx_decal_now());
}

void render_decals_clear(void) { fx_decals_clear(&g_decals); }

int render_decals_count(void) { return g_decals.count; }
