// d3d_accel: the Direct3D 12 back-end's ray tracing: the level's bottom-
// and top-level structures, built with the upload; the cards' structures
// (a bottom level over this frame's card corners and a top level of the
// level and the cards), made with the upload and built by every frame; the
// probe buffers cleared for a new level; and the frame's probe pass.
//
// Inputs: the level's vertex and index buffers as render_upload made them
// (counts already checked against the mesh limits), this frame's cards as
// render_set_sprites clamped them. Limits: the device's prebuild sizes are
// checked (d3d_accel_sizes_for) before anything is made; the cards'
// structure holds at most RENDER_MAX_SPRITE_VERTS / 3 triangles. A level
// structure that cannot be made fails the upload; card structures that
// cannot be made only leave the cards out of the shadows.
#include "d3d_state.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base.h"

static_assert(sizeof(D3D12_RAYTRACING_INSTANCE_DESC) == D3D_INSTANCE_BYTES, "instance records as d3d_put_instance");
static_assert(offsetof(D3D12_RAYTRACING_INSTANCE_DESC, AccelerationStructure) == 56,
              "instance records as d3d_put_instance");
static_assert(D3D_SPRITE_INSTANCE_BYTES == 2 * D3D_INSTANCE_BYTES, "the cards' top level holds two records");
static_assert(d3d_cs_param(D3D_ROOT_SRV, 3) > 0 && d3d_cs_param(D3D_ROOT_SRV, 4) > 0 &&
                  d3d_cs_param(D3D_ROOT_SRV, 5) > 0 && d3d_cs_param(D3D_ROOT_SRV, 6) > 0 &&
                  d3d_cs_param(D3D_ROOT_SRV, 7) > 0 && d3d_cs_param(D3D_ROOT_SRV, 8) > 0 &&
                  d3d_cs_param(D3D_ROOT_SRV, 10) > 0 && d3d_cs_param(D3D_ROOT_UAV, 0) > 0,
              "the probe pass's root views");

namespace {

constexpr UINT SPRITE_POS_STRIDE = 3 * sizeof(float);
const D3D12_RESOURCE_STATES ALL_SR = D3D12_RESOURCE_STATE_ALL_SHADER_RESOURCE;

D3D12_GPU_VIRTUAL_ADDRESS va(const com<ID3D12Resource>& r) { return r ? r->GetGPUVirtualAddress() : 0; }

// A triangle geometry of float3 positions (no indices).
D3D12_RAYTRACING_GEOMETRY_DESC triangles(D3D12_GPU_VIRTUAL_ADDRESS positions, UINT stride, int verts,
                                         D3D12_RAYTRACING_GEOMETRY_FLAGS flags) {
    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    g.Flags = flags;
    g.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    g.Triangles.VertexBuffer.StartAddress = positions;
    g.Triangles.VertexBuffer.StrideInBytes = stride;
    g.Triangles.VertexCount = (UINT)verts;
    g.Triangles.IndexFormat = DXGI_FORMAT_UNKNOWN;
    return g;
}

// The level: opaque, the Vtx positions through 32-bit indices.
D3D12_RAYTRACING_GEOMETRY_DESC level_geometry() {
    D3D12_RAYTRACING_GEOMETRY_DESC g =
        triangles(va(R.vb), (UINT)VTX_STRIDE, R.nverts, D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE);
    g.Triangles.IndexFormat = DXGI_FORMAT_R32_UINT;
    g.Triangles.IndexBuffer = va(R.ib);
    g.Triangles.IndexCount = (UINT)R.nindices;
    return g;
}

// The cards: alpha-tested, so not opaque, and each triangle offered to a
// shadow ray at most once (a card that tints must not tint twice).
D3D12_RAYTRACING_GEOMETRY_DESC card_geometry(int verts) {
    return triangles(va(R.sprite_pos), SPRITE_POS_STRIDE, verts,
                     D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION);
}

using build_flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS;

D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS bottom_inputs(const D3D12_RAYTRACING_GEOMETRY_DESC* g,
                                                                   build_flags f) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    in.Flags = f;
    in.NumDescs = 1;
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.pGeometryDescs = g;
    return in;
}

D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS top_inputs(D3D12_GPU_VIRTUAL_ADDRESS instances, UINT n,
                                                                build_flags f) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
    in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    in.Flags = f;
    in.NumDescs = n;
    in.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    in.InstanceDescs = instances;
    return in;
}

// The buffer sizes of a bottom and a top level from the device's answers.
bool sizes_for(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& bottom,
               const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& top, d3d_accel_sizes* out) {
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO b{}, t{};
    R.device5->GetRaytracingAccelerationStructurePrebuildInfo(&bottom, &b);
    R.device5->GetRaytracingAccelerationStructurePrebuildInfo(&top, &t);
    return d3d_accel_sizes_for(b.ResultDataMaxSizeInBytes, b.ScratchDataSizeInBytes, t.ResultDataMaxSizeInBytes,
                               t.ScratchDataSizeInBytes, out);
}

bool make_accel(com<ID3D12Resource>& out, uint64_t bytes) {
    return make_buffer(out, D3D12_HEAP_TYPE_DEFAULT, bytes, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
                       D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
}

bool make_scratch(com<ID3D12Resource>& out, uint64_t bytes) {
    return make_buffer(out, D3D12_HEAP_TYPE_DEFAULT, bytes, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                       D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
}

// An upload buffer kept mapped; its pointer, or null (nothing kept).
void* make_mapped(com<ID3D12Resource>& out, uint64_t bytes) {
    void* p = nullptr;
    D3D12_RANGE none{0, 0};
    if (!make_buffer(out, D3D12_HEAP_TYPE_UPLOAD, bytes, D3D12_RESOURCE_STATE_GENERIC_READ) ||
        FAILED(out->Map(0, &none, &p)) || !p) {
        out.reset();
        return nullptr;
    }
    return p;
}

void build(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in, const com<ID3D12Resource>& dst,
           const com<ID3D12Resource>& scratch) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC d{};
    d.Inputs = in;
    d.DestAccelerationStructureData = va(dst);
    d.ScratchAccelerationStructureData = va(scratch);
    R.list4->BuildRaytracingAccelerationStructure(&d, 0, nullptr);
}

void cards_release() {
    R.sprite_blas.reset();
    R.sprite_tlas.reset();
    R.sprite_scratch.reset();
    if (R.sprite_inst && R.sprite_inst_map) R.sprite_inst->Unmap(0, nullptr);
    R.sprite_inst_map = nullptr;
    R.sprite_inst.reset();
}

// The cards' structures, made for the level just built (their builds are
// every frame's). False: none kept.
bool cards_make() {
    if (!R.sprite_pos) {
        R.sprite_pos_map = (float*)make_mapped(R.sprite_pos, D3D_SPRITE_POS_BYTES);
        if (!R.sprite_pos_map) return false;
        memset(R.sprite_pos_map, 0, D3D_SPRITE_POS_BYTES);
    }
    const D3D12_RAYTRACING_GEOMETRY_DESC g = card_geometry(RENDER_MAX_SPRITE_VERTS);
    const auto fast = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
    R.sprite_inst_map = (uint8_t*)make_mapped(R.sprite_inst, D3D_SPRITE_INSTANCE_BYTES);
    d3d_accel_sizes sz{};
    if (!R.sprite_inst_map || !sizes_for(bottom_inputs(&g, fast), top_inputs(va(R.sprite_inst), 2, fast), &sz) ||
        !make_accel(R.sprite_blas, sz.bottom) || !make_accel(R.sprite_tlas, sz.top) ||
        !make_scratch(R.sprite_scratch, sz.scratch)) {
        cards_release();
        return false;
    }
    d3d_sprite_instances(R.sprite_inst_map, va(R.level_blas), va(R.sprite_blas));
    return true;
}

}  // namespace

bool accel_level_record(com<ID3D12Resource> (&temps)[ACCEL_TEMPS]) {
    com<ID3D12Resource>& scratch = temps[0];
    com<ID3D12Resource>& inst = temps[1];
    com<ID3D12Resource>& zeros = temps[2];
    if (!R.rt_usable || !R.device5 || !R.list4) return true;
    // A level without a triangle has nothing to trace: its frames draw
    // without ray tracing.
    if (R.nindices < 3) return true;
    const auto trace = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
    const D3D12_RAYTRACING_GEOMETRY_DESC g = level_geometry();
    void* p = make_mapped(inst, D3D_LEVEL_INSTANCE_BYTES);
    const auto bottom = bottom_inputs(&g, trace);
    const auto top = top_inputs(va(inst), 1, trace);
    d3d_accel_sizes sz{};
    if (!p || !sizes_for(bottom, top, &sz) || !make_accel(R.level_blas, sz.bottom) ||
        !make_accel(R.level_tlas, sz.top) || !make_scratch(scratch, sz.scratch)) {
        logf_("render: out of GPU memory (ray tracing)\n");
        R.level_blas.reset();
        R.level_tlas.reset();
        return false;
    }
    d3d_put_instance((uint8_t*)p, va(R.level_blas), 0, D3D_MASK_ALL);
    inst->Unmap(0, nullptr);
    build(bottom, R.level_blas, scratch);
    uav_barrier(R.level_blas.p);
    uav_barrier(scratch.p);
    build(top, R.level_tlas, scratch);
    uav_barrier(R.level_tlas.p);

    if (!cards_make()) logf_("render: the pictures' shadows: out of GPU memory (the level's alone)\n");

    // Both probe buffers start from zero for the new level.
    void* z = make_mapped(zeros, D3D_PROBE_BYTES);
    if (!z) {
        // The builds are recorded: render_upload releases the structures
        // after the submission.
        logf_("render: out of GPU memory (ray tracing)\n");
        return false;
    }
    memset(z, 0, D3D_PROBE_BYTES);
    zeros->Unmap(0, nullptr);
    for (auto& pb : R.probes) {
        transition(pb.p, ALL_SR, D3D12_RESOURCE_STATE_COPY_DEST);
        R.list->CopyBufferRegion(pb.p, 0, zeros.p, 0, D3D_PROBE_BYTES);
        transition(pb.p, D3D12_RESOURCE_STATE_COPY_DEST, ALL_SR);
    }
    return true;
}

void accel_level_release(void) {
    R.level_blas.reset();
    R.level_tlas.reset();
    cards_release();
}

d3d_rt_frame accel_plan(void) {
    static int cards_env = -1;  // QZVIEW_CARDSHADOW, read once
    if (cards_env < 0) cards_env = d3d_env_card_shadows_off(getenv("QZVIEW_CARDSHADOW")) ? 1 : 0;
    d3d_rt_inputs in{};
    in.usable = R.rt_usable && R.device5 && R.list4 && R.pso_probes;
    in.switched_off = R.rt_off;
    in.level_as = (bool)R.level_tlas;
    in.card_as = R.sprite_tlas && R.sprite_blas && R.sprite_scratch && R.sprite_inst_map && R.sprite_pos_map;
    in.object_shadows = g_card_shadows != 0;
    in.cards_env_off = cards_env == 1;
    in.rr_active = R.rr_active;
    in.plain_held = (bool)R.pso_scene_plain;
    in.card_verts = R.sprite_count;
    return d3d_rt_plan(in, R.frame);
}

D3D12_GPU_VIRTUAL_ADDRESS accel_frame(const render_view* cam, const d3d_rt_frame& plan, D3D12_GPU_VIRTUAL_ADDRESS cb) {
    if (!plan.rt) return 0;
    ID3D12GraphicsCommandList* l = R.list.p;
    // The cards' corners turned towards the eye, then their structures.
    if (plan.build_cards) {
        const auto fast = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
        const int verts = plan.card_tris * 3;
        render_card_positions((const Vtx*)R.sprites_map, verts, cam->x, cam->z, R.sprite_pos_map);
        if (plan.card_tris > 0) {
            const D3D12_RAYTRACING_GEOMETRY_DESC g = card_geometry(verts);
            build(bottom_inputs(&g, fast), R.sprite_blas, R.sprite_scratch);
            uav_barrier(R.sprite_blas.p);
            uav_barrier(R.sprite_scratch.p);
        }
        build(top_inputs(va(R.sprite_inst), (UINT)plan.instances, fast), R.sprite_tlas, R.sprite_scratch);
        uav_barrier(R.sprite_tlas.p);
    }
    const D3D12_GPU_VIRTUAL_ADDRESS tlas = plan.with_cards ? va(R.sprite_tlas) : va(R.level_tlas);
    // The probes of this frame's parity, from the other buffer's.
    ID3D12Resource* out = R.probes[plan.probe_write].p;
    ID3D12Resource* prev = R.probes[plan.probe_write ^ 1].p;
    transition(out, ALL_SR, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    l->SetComputeRootSignature(R.cs_root.p);
    l->SetPipelineState(R.pso_probes.p);
    l->SetComputeRootConstantBufferView(0, cb);
    l->SetComputeRootDescriptorTable(1, srv_gpu(0));
    const struct {
        int reg;
        D3D12_GPU_VIRTUAL_ADDRESS at;
    } views[] = {{3, tlas},          {4, prev->GetGPUVirtualAddress()}, {5, va(R.vb)}, {6, va(R.lights)},
                 {7, va(R.tile_lights)}, {8, va(R.ib)},             {10, va(R.sprites)}};
    for (const auto& v : views) l->SetComputeRootShaderResourceView((UINT)d3d_cs_param(D3D_ROOT_SRV, v.reg), v.at);
    l->SetComputeRootUnorderedAccessView((UINT)d3d_cs_param(D3D_ROOT_UAV, 0), out->GetGPUVirtualAddress());
    l->Dispatch(D3D_PROBE_GROUPS, 1, 1);
    transition(out, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, ALL_SR);
    return tlas;
}
