// d3d_level: what the Direct3D 12 back-end takes from the viewer core
// between frames: the built level (mesh and its five textures), the
// high-resolution texture, the lights and the tile light lists, atlas rows
// after a palette change, and the per-frame inputs written straight into
// mapped buffers (interface picture, cards, torch slot).
//
// Bad input: vertex and index counts are checked against the mesh limits
// and every index against the vertex count before anything is uploaded;
// tile entries that name no light read as none; lights, cards and atlas
// rows are clamped to their buffers; a null pointer counts as nothing given.
// With ray tracing usable the upload also builds the level's ray-tracing
// structures (d3d_accel).
#include "d3d_state.h"

#include <cstring>

#include "base.h"
#include "layout.h"
#include "world.h"

void level_release(void) {
    R.vb.reset();
    R.ib.reset();
    for (auto& t : R.tex) t.reset();
    accel_level_release();
    R.nverts = R.nindices = 0;
    R.atlas.pending = -1;
}

// One 2D texture of w x h texels (bpp bytes each) from `pixels`, recorded
// on the command list; the upload buffer goes to `up` for the caller to
// release after the submission.
static bool upload_texture(com<ID3D12Resource>& out, int w, int h, DXGI_FORMAT format, int bpp, const uint8_t* pixels,
                           int slot, com<ID3D12Resource>& up) {
    if (!make_texture(out, w, h, format, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, nullptr)) {
        logf_("render: out of GPU memory\n");
        return false;
    }
    D3D12_RESOURCE_DESC d;
    out->GetDesc(&d);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp{};
    UINT64 total = 0;
    R.device->GetCopyableFootprints(&d, 0, 1, 0, &fp, nullptr, nullptr, &total);
    void* p = nullptr;
    D3D12_RANGE none{0, 0};
    if (!make_buffer(up, D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_STATE_GENERIC_READ) ||
        FAILED(up->Map(0, &none, &p)) || !p) {
        logf_("render: out of GPU memory\n");
        out.reset();
        return false;
    }
    const size_t row = (size_t)w * (size_t)bpp;
    for (int y = 0; y < h; y++)
        memcpy((uint8_t*)p + fp.Offset + (size_t)y * fp.Footprint.RowPitch, pixels + (size_t)y * row, row);
    up->Unmap(0, nullptr);
    D3D12_TEXTURE_COPY_LOCATION dst{}, src{};
    dst.pResource = out.p;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.pResource = up.p;
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = fp;
    R.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    transition(out.p, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    texture_view(out.p, format, slot);
    return true;
}

// A default-heap buffer of `size` bytes holding `bytes` of data (the rest
// zero), through an upload buffer kept in `up`.
static bool upload_buffer(com<ID3D12Resource>& out, com<ID3D12Resource>& up, const void* data, size_t bytes,
                          size_t size, D3D12_RESOURCE_STATES final_state) {
    void* p = nullptr;
    D3D12_RANGE none{0, 0};
    if (!make_buffer(up, D3D12_HEAP_TYPE_UPLOAD, size, D3D12_RESOURCE_STATE_GENERIC_READ) ||
        !make_buffer(out, D3D12_HEAP_TYPE_DEFAULT, size, D3D12_RESOURCE_STATE_COPY_DEST) ||
        FAILED(up->Map(0, &none, &p)) || !p)
        return false;
    memset(p, 0, size);
    if (bytes) memcpy(p, data, bytes);
    up->Unmap(0, nullptr);
    R.list->CopyBufferRegion(out.p, 0, up.p, 0, size);
    transition(out.p, D3D12_RESOURCE_STATE_COPY_DEST, final_state);
    return true;
}

uint8_t render_upload(const level_gpu* m) {
    if (!R.started) return 0;
    gpu_idle();
    level_release();
    R.history_valid = 0;
    if (!m || m->nverts < 0 || m->nindices < 0 || m->nverts > MESH_MAX_VERTS || m->nindices > MESH_MAX_INDICES ||
        (!m->verts && m->nverts) || (!m->indices && m->nindices) || !m->atlas || !m->natlas || !m->snatlas ||
        !m->saoatlas || !render_level_indices_ok(m))
        return 0;
    const int nverts = m->nverts, nindices = m->nindices - m->nindices % 3;
    const size_t vbytes = (size_t)nverts * VTX_STRIDE, ibytes = (size_t)nindices * 4;
    const size_t vsize = vbytes > D3D_LEVEL_MIN_VERTS * VTX_STRIDE ? vbytes : D3D_LEVEL_MIN_VERTS * VTX_STRIDE;
    const size_t isize = ibytes > D3D_LEVEL_MIN_INDEX_BYTES ? ibytes : D3D_LEVEL_MIN_INDEX_BYTES;
    const auto all_sr = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    com<ID3D12Resource> up[7];
    if (!upload_buffer(R.vb, up[0], m->verts, vbytes, vsize,
                       D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER | all_sr)) {
        logf_("render: out of GPU memory\n");
        submit_and_wait();
        level_release();
        return 0;
    }
    if (!upload_buffer(R.ib, up[1], m->indices, ibytes, isize, D3D12_RESOURCE_STATE_INDEX_BUFFER | all_sr)) {
        logf_("render: out of GPU memory (indices)\n");
        submit_and_wait();
        level_release();
        return 0;
    }
    bool ok = upload_texture(R.tex[TEX_ATLAS], ATLAS_W, ATLAS_H, DXGI_FORMAT_R8G8B8A8_UNORM, 4, m->atlas,
                             D3D_SLOT_ATLAS, up[2]) &&
              upload_texture(R.tex[TEX_RELIEF], NATLAS_W, NATLAS_H, DXGI_FORMAT_R8G8B8A8_UNORM, 4, m->natlas,
                             D3D_SLOT_RELIEF, up[3]) &&
              upload_texture(R.tex[TEX_GRID], MAP_SIZE, MAP_SIZE, DXGI_FORMAT_R8G8B8A8_UINT, 4, &m->grid[0][0],
                             D3D_SLOT_GRID, up[4]) &&
              upload_texture(R.tex[TEX_SPRITE_RELIEF], SNATLAS_W, SNATLAS_H, DXGI_FORMAT_R8G8B8A8_UNORM, 4,
                             m->snatlas, D3D_SLOT_SPRITE_RELIEF, up[5]) &&
              upload_texture(R.tex[TEX_OCCLUSION], SNATLAS_W, SNATLAS_H, DXGI_FORMAT_R8_UNORM, 1, m->saoatlas,
                             D3D_SLOT_OCCLUSION, up[6]);
    // The ray-tracing structures over the level just copied.
    com<ID3D12Resource> accel_temps[ACCEL_TEMPS];
    if (ok) {
        R.nverts = nverts;
        R.nindices = nindices;
        ok = accel_level_record(accel_temps);
    }
    if (!submit_and_wait()) ok = false;
    if (!ok) {
        level_release();
        return 0;
    }
    return 1;
}

uint8_t hires_apply(const uint8_t* pixels, int size, int scale, int maps, int with_colour) {
    static const uint8_t WHITE[4] = {255, 255, 255, 255};
    d3d_hires_size hs{};
    if (!d3d_hires_size_for(pixels, size, scale, maps, with_colour, &hs)) {
        logf_("render: high-resolution texture refused: size %d, maps %d\n", size, maps);
        return 0;
    }
    gpu_idle();
    com<ID3D12Resource> tex, up;
    bool ok = upload_texture(tex, hs.w, hs.h, DXGI_FORMAT_R8G8B8A8_UNORM, 4, hs.white ? WHITE : pixels, D3D_SLOT_HIRES,
                             up);
    if (!submit_and_wait()) ok = false;
    if (!ok) {
        // The previous texture keeps its place in the heap.
        if (R.hires) texture_view(R.hires.p, DXGI_FORMAT_R8G8B8A8_UNORM, D3D_SLOT_HIRES);
        return 0;
    }
    R.hires = static_cast<com<ID3D12Resource>&&>(tex);
    R.hires_scale = hs.scale;
    R.hires_maps = hs.maps;
    R.hires_colour = hs.with_colour;
    R.history_valid = 0;
    return 1;
}

uint8_t render_set_hires(const uint8_t* pixels, int size, int scale, int maps, int with_colour) {
    if (!R.started) return 0;
    return hires_apply(pixels, size, scale, maps, with_colour);
}

void render_set_lights(const light_rec* lights, int n, const int32_t* tile_lights) {
    if (!R.started) return;
    n = render_pack_lights(R.lights_map, lights, n);
    if (n) memcpy(R.light_copy, lights, (size_t)n * sizeof(light_rec));
    R.light_count = n;
    void* p = nullptr;
    D3D12_RANGE none{0, 0};
    if (FAILED(R.tile_lights->Map(0, &none, &p)) || !p) return;
    int dropped = d3d_pack_tiles((int32_t*)p, tile_lights, n);
    R.tile_lights->Unmap(0, nullptr);
    if (dropped) logf_("render: %d tile light entries name no light of the %d and were left out\n", dropped, n);
}

void render_set_light_pos(int i, const float pos[3]) {
    if (R.started) d3d_move_light(R.light_copy, R.lights_map, R.light_count, i, pos);
}

void render_update_atlas(const uint8_t* rows, int n) {
    if (!R.started || !rows) return;
    int b = d3d_atlas_take(&R.atlas, n, (bool)R.tex[TEX_ATLAS]);
    if (b < 0) return;
    if (!R.atlas_up[b] && !make_buffer(R.atlas_up[b], D3D12_HEAP_TYPE_UPLOAD, D3D_ATLAS_UPLOAD_BYTES,
                                       D3D12_RESOURCE_STATE_GENERIC_READ))
        return;
    void* p = nullptr;
    D3D12_RANGE none{0, 0};
    if (FAILED(R.atlas_up[b]->Map(0, &none, &p)) || !p) return;
    memcpy(p, rows, (size_t)n * RENDER_ATLAS_ROW_BYTES);
    R.atlas_up[b]->Unmap(0, nullptr);
    d3d_atlas_commit(&R.atlas, b, n);
}

void render_ui_size(int* w, int* h, int* scale) {
    if (w) *w = R.ui_w;
    if (h) *h = R.ui_h;
    if (scale) *scale = R.ui_scale;
}

void render_set_ui(const uint8_t* rgba) {
    if (!R.started || !rgba || !R.ui_up) return;
    if (!R.ui_map) {
        void* p = nullptr;
        D3D12_RANGE none{0, 0};
        if (FAILED(R.ui_up->Map(0, &none, &p)) || !p) return;
        R.ui_map = (uint8_t*)p;
    }
    const size_t row = (size_t)R.ui_w * 4;
    for (int y = 0; y < R.ui_h; y++)
        memcpy(R.ui_map + R.ui_fp.Offset + (size_t)y * R.ui_fp.Footprint.RowPitch, rgba + (size_t)y * row, row);
    R.ui_new = 1;
}

void render_set_sprites(const Vtx* v, int n) {
    if (!R.started) return;
    if (!v || n < 0) n = 0;
    if (n > RENDER_MAX_SPRITE_VERTS) n = RENDER_MAX_SPRITE_VERTS;
    if (n) memcpy(R.sprites_map, v, (size_t)n * VTX_STRIDE);
    R.sprite_count = n;
}

void render_set_torch_original(uint8_t on, const float pos[3], const float anchor[3], int light_level, float radius,
                               float extra) {
    if (!R.started || !pos || !anchor) return;
    render_pack_torch_original(R.lights_map[0], on, pos, anchor, light_level, radius, extra);
}
