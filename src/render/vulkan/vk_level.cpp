// vk_level: what the Vulkan back-end takes from the viewer core between
// frames: the built level (mesh, five textures, and the structures for ray
// tracing), the lights and tile light lists, atlas rows after a palette
// change, the high-resolution texture, and the per-frame inputs written
// straight into mapped buffers (interface picture, cards, torch slot).
//
// Bad input: vertex and index counts are checked against the mesh limits
// and every index against the vertex count before anything is uploaded;
// lights, cards and atlas rows are clamped to their buffers; a null pointer
// counts as nothing given.
#include "vk_state.h"

#include <cstring>

// The scene set's constants, lights and textures (and the probe set's, when
// it exists).
static void scene_bind() {
    for (VkDescriptorSet set : {g_vk.scene_set, g_vk.probe_set}) {
        if (!set) continue;
        write_buffer(set, BIND_C_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, g_vk.consts.buffer, sizeof(scene_consts));
        write_buffer(set, BIND_LIGHTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, g_vk.lights.buffer, VK_WHOLE_SIZE);
        write_buffer(set, BIND_TILE_LIGHTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, g_vk.tile_lights.buffer, VK_WHOLE_SIZE);
        write_image(set, BIND_ATLAS, g_vk.atlas.view, sampled_layout(g_vk.atlas));
        write_image(set, BIND_NATLAS, g_vk.natlas.view, sampled_layout(g_vk.natlas));
        write_image(set, BIND_GRID, g_vk.grid.view, sampled_layout(g_vk.grid));
        write_image(set, BIND_SNATLAS, g_vk.snatlas.view, sampled_layout(g_vk.snatlas));
        write_image(set, BIND_SAOATLAS, g_vk.saoatlas.view, sampled_layout(g_vk.saoatlas));
        write_image(set, BIND_HATLAS, g_vk.hatlas.view);
    }
}

// No level drawn: the structures go, the counts and waiting rows cleared.
static void level_unset() {
    if (rt_available()) level_as_free();
    g_vk.level_uploaded = 0;
    g_vk.nverts = g_vk.nindices = 0;
    g_vk.atlas_rows = 0;
}

// The same and the mesh's buffers.
static void level_mesh_free() {
    level_unset();
    free_buf(&g_vk.vb);
    free_buf(&g_vk.ib);
}

void level_free() {
    if (!g_vk.d.device) return;
    level_mesh_free();
    for (vk_image* im : {&g_vk.atlas, &g_vk.natlas, &g_vk.snatlas, &g_vk.saoatlas, &g_vk.grid}) free_img(im);
    free_buf(&g_vk.level_staging);
    memset(g_vk.atlas_held, 0, sizeof g_vk.atlas_held);
    g_vk.atlas_top_written = 0;
}

// One level image and what goes into it this upload.
struct level_image {
    vk_image* im;
    int w, h;
    VkFormat format;
    int texel_bytes;
    const uint8_t* pixels;
    int kind;               // atlas_kind, or -1 for the grid (always whole)
    int row_first, row_end; // rows to write; none while first >= end
    bool made;              // made by this upload (its layout is still undefined)
    VkDeviceSize staged_at; // where its rows lie in the staging buffer
};

// The rows of an atlas that differ from what its image holds.
static void rows_to_write(level_image& li, const level_gpu* level) {
    li.row_first = 0;
    li.row_end = li.h;
    if (li.kind < 0 || li.made) return;
    const atlas_change& c = level->changes[li.kind];
    const uint32_t held = g_vk.atlas_held[li.kind];
    if (c.version && held == c.version) {
        li.row_first = li.row_end = 0;
    } else if (c.version && held && held == c.since) {
        li.row_first = c.row_first < 0 ? 0 : c.row_first;
        li.row_end = c.row_end > li.h ? li.h : c.row_end;
    } else {
        return;  // not known: the whole atlas
    }
    // Rows the palette's cycling colours rewrote since.
    if (li.kind == ATLAS_COLOUR && g_vk.atlas_top_written) {
        if (li.row_first >= li.row_end) li.row_first = 0, li.row_end = ATLAS_CYCLE_ROWS;
        if (li.row_first > 0) li.row_first = 0;
        if (li.row_end < ATLAS_CYCLE_ROWS) li.row_end = ATLAS_CYCLE_ROWS;
    }
}

// The image of the right size and format: the one held, else a new one
// (written in place on a device that is the CPU, else filled by copies).
static bool level_image_ready(level_image& li) {
    vk_image& im = *li.im;
    li.made = false;
    if (im.image && im.width == (uint32_t)li.w && im.height == (uint32_t)li.h && im.format == li.format) return true;
    free_img(&im);
    if (li.kind >= 0) g_vk.atlas_held[li.kind] = 0;
    li.made = true;
    if (make_host_img(&im, li.w, li.h, li.format)) return true;
    if (make_img_a(&im, li.w, li.h, li.format, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT))
        return true;
    logf_("render: out of GPU memory\n");
    return false;
}

// A mesh buffer of at least `size` bytes: the one held while it fits and is
// not more than twice as large, else a new one (host-visible where the
// device's own memory is, so the mesh is written in place).
static bool mesh_buffer_ready(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage) {
    if (b->buffer && b->size >= size && b->size <= 2 * size) return true;
    free_buf(b);
    return make_buf(b, size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

// The kept staging buffer, made again larger when `bytes` do not fit.
static bool staging_ready(VkDeviceSize bytes) {
    if (bytes == 0 || g_vk.level_staging.size >= bytes) return true;
    free_buf(&g_vk.level_staging);
    if (make_host_buf(&g_vk.level_staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return true;
    logf_("render: out of GPU memory\n");
    return false;
}

uint8_t render_upload(const level_gpu* level) {
    if (!g_vk.started) return 0;
    vkDeviceWaitIdle(g_vk.d.device);
    level_unset();
    g_vk.history_valid = 0;
    vvol_restart();
    uint8_t ok = 0;
    if (level && level->nverts >= 0 && level->nindices >= 0 && level->nverts <= MESH_MAX_VERTS &&
        level->nindices <= MESH_MAX_INDICES && (level->verts || !level->nverts) &&
        (level->indices || !level->nindices) && level->atlas && level->natlas && level->snatlas && level->saoatlas &&
        render_level_indices_ok(level) && cmd_begin()) {
        g_vk.nverts = level->nverts;
        g_vk.nindices = level->nindices - level->nindices % 3;
        const bool rt = rt_available();
        const VkBufferUsageFlags rt_use = rt ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                   VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                                                   VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR
                                             : 0;
        VkDeviceSize vbytes = (VkDeviceSize)g_vk.nverts * VTX_STRIDE, ibytes = (VkDeviceSize)g_vk.nindices * 4;
        VkDeviceSize vsize = g_vk.nverts < 4 ? 3 * VTX_STRIDE : vbytes, isize = g_vk.nindices < 4 ? 12 : ibytes;
        bool mesh = mesh_buffer_ready(&g_vk.vb, vsize, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | rt_use) &&
                    mesh_buffer_ready(&g_vk.ib, isize, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | rt_use);
        if (!mesh) logf_("render: out of GPU memory\n");

        level_image images[] = {
            {&g_vk.atlas, ATLAS_W, ATLAS_H, VK_FORMAT_R8G8B8A8_UNORM, 4, level->atlas, ATLAS_COLOUR, 0, 0, false, 0},
            {&g_vk.natlas, NATLAS_W, NATLAS_H, VK_FORMAT_R8G8B8A8_UNORM, 4, level->natlas, ATLAS_RELIEF, 0, 0, false, 0},
            {&g_vk.snatlas, SNATLAS_W, SNATLAS_H, VK_FORMAT_R8G8B8A8_UNORM, 4, level->snatlas, ATLAS_SPRITE_RELIEF, 0,
             0, false, 0},
            {&g_vk.saoatlas, SNATLAS_W, SNATLAS_H, VK_FORMAT_R8_UNORM, 1, level->saoatlas, ATLAS_SPRITE_OCCLUSION, 0,
             0, false, 0},
            {&g_vk.grid, MAP_SIZE, MAP_SIZE, VK_FORMAT_R8G8B8A8_UINT, 4, &level->grid[0][0], -1, 0, 0, false, 0},
        };
        // What goes through the staging buffer: the mesh unless its buffers
        // are the host's, the changed rows of images the device fills.
        VkDeviceSize staged = 0;
        bool images_ok = mesh;
        for (level_image& li : images) {
            if (!images_ok || !level_image_ready(li)) {
                images_ok = false;
                break;
            }
            rows_to_write(li, level);
            li.staged_at = staged;
            if (!li.im->mapped && li.row_first < li.row_end)
                staged += (VkDeviceSize)(li.row_end - li.row_first) * (VkDeviceSize)li.w * (VkDeviceSize)li.texel_bytes;
        }
        const VkDeviceSize vb_at = staged, ib_at = vb_at + (g_vk.vb.mapped ? 0 : vsize);
        if (images_ok) staged = ib_at + (g_vk.ib.mapped ? 0 : isize);
        ok = images_ok && staging_ready(staged);
        if (ok) {
            uint8_t* st = (uint8_t*)g_vk.level_staging.mapped;
            auto put_mesh = [&](vk_buffer& b, VkDeviceSize at, const void* data, VkDeviceSize bytes, VkDeviceSize size) {
                uint8_t* to = b.mapped ? (uint8_t*)b.mapped : st + at;
                if (bytes) memcpy(to, data, (size_t)bytes);
                memset(to + bytes, 0, (size_t)(size - bytes));
                if (b.mapped) return;
                VkBufferCopy r{at, 0, size};
                vkCmdCopyBuffer(g_vk.d.cmd, g_vk.level_staging.buffer, b.buffer, 1, &r);
            };
            put_mesh(g_vk.vb, vb_at, level->verts, vbytes, vsize);
            put_mesh(g_vk.ib, ib_at, level->indices, ibytes, isize);
            for (level_image& li : images) {
                vk_image& im = *li.im;
                const size_t row = (size_t)li.w * (size_t)li.texel_bytes;
                const uint8_t* src = li.pixels + (size_t)li.row_first * row;
                const int n = li.row_end - li.row_first;
                if (im.mapped) {
                    for (int r = 0; r < n; r++) memcpy(im.mapped + (size_t)(li.row_first + r) * im.row_pitch, src + r * row, row);
                    continue;
                }
                if (li.made) barrier(im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
                if (n <= 0) continue;
                memcpy(st + li.staged_at, src, (size_t)n * row);
                barrier(im, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
                VkBufferImageCopy r{};
                r.bufferOffset = li.staged_at;
                r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                r.imageOffset = {0, li.row_first, 0};
                r.imageExtent = {(uint32_t)li.w, (uint32_t)n, 1};
                vkCmdCopyBufferToImage(g_vk.d.cmd, g_vk.level_staging.buffer, im.image,
                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
                barrier(im, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            }
            // What the images hold once this submission is done: nothing
            // known until then.
            memset(g_vk.atlas_held, 0, sizeof g_vk.atlas_held);
            g_vk.atlas_top_written = 0;
        }
        if (ok && rt) {
            g_rt.ready = level_as_record();
            if (!g_rt.ready) {
                logf_("render: out of GPU memory (ray tracing)\n");
                level_as_free();
            }
        }
        if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
        if (ok)
            for (level_image& li : images)
                if (li.kind >= 0) g_vk.atlas_held[li.kind] = level->changes[li.kind].version;
    }
    if (ok) {
        scene_bind();
        if (rt_available()) {
            for (VkDescriptorSet set : {g_vk.scene_set, g_vk.probe_set}) {
                write_buffer(set, BIND_VERTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, g_vk.vb.buffer, VK_WHOLE_SIZE);
                write_buffer(set, BIND_TRI_INDEX, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, g_vk.ib.buffer, VK_WHOLE_SIZE);
                write_buffer(set, BIND_SVERTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, g_vk.sprites.buffer, VK_WHOLE_SIZE);
            }
        }
        g_vk.level_uploaded = 1;
    } else {
        // No level is drawn; the images stay for the next upload, which
        // writes them whole.
        level_mesh_free();
        memset(g_vk.atlas_held, 0, sizeof g_vk.atlas_held);
    }
    return ok;
}

void render_set_lights(const light_rec* lights, int n, const int32_t* tile_lights) {
    if (!g_vk.started) return;
    if (n < 0 || !lights) n = 0;
    if (n > MAX_LIGHTS) n = MAX_LIGHTS;
    if (n) memcpy(g_vk.light_copy, lights, (size_t)n * sizeof(light_rec));
    g_vk.light_count = n;
    render_pack_lights((GLight*)g_vk.lights.mapped, g_vk.light_copy, n);
    int32_t* tl = (int32_t*)g_vk.tile_lights.mapped;
    if (tile_lights) {
        for (int i = 0; i < MAP_TILES * TILE_LIGHTS; i++) tl[i] = tile_lights[i] < 0 ? -1 : tile_lights[i] + 1;
    } else {
        memset(tl, 0xFF, (size_t)TILE_LIGHTS_BYTES);
    }
}

void render_set_light_pos(int i, const float pos[3]) {
    if (!g_vk.started || !pos || i < 0 || i >= g_vk.light_count) return;
    light_rec& l = g_vk.light_copy[i];
    l.x = pos[0];
    l.y = pos[1];
    l.z = pos[2];
    GLight* gl = (GLight*)g_vk.lights.mapped;
    gl[i + 1].pr[0] = pos[0];
    gl[i + 1].pr[1] = pos[1];
    gl[i + 1].pr[2] = pos[2];
}

void render_update_atlas(const uint8_t* rows, int n) {
    if (!g_vk.started || !rows || n < 1 || n > RENDER_MAX_ATLAS_ROWS || !g_vk.level_uploaded) return;
    g_vk.atlas_top_written = 1;
    if (g_vk.atlas.mapped) {
        // Written in place: no frame is in flight between calls.
        for (int r = 0; r < n; r++)
            memcpy(g_vk.atlas.mapped + (size_t)r * g_vk.atlas.row_pitch, rows + (size_t)r * RENDER_ATLAS_ROW_BYTES,
                   RENDER_ATLAS_ROW_BYTES);
        return;
    }
    memcpy(g_vk.staging.mapped, rows, (size_t)n * RENDER_ATLAS_ROW_BYTES);
    g_vk.atlas_rows = n;
}

uint8_t render_set_hires(const uint8_t* pixels, int size, int scale, int maps, int with_colour) {
    if (!g_vk.started) return 0;
    static const uint8_t WHITE[4] = {255, 255, 255, 255};
    int w = 1, h = 1;
    if (!pixels || size <= 0 || scale <= 0) {
        pixels = WHITE;
        scale = 0;
        maps = 0;
        with_colour = 0;
    } else {
        int shift = maps ? 1 : 0;
        if (size > MAX_OUTPUT_SIDE / 2) return 0;
        w = size << shift;
        h = size;
    }
    vkDeviceWaitIdle(g_vk.d.device);
    if (!cmd_begin()) return 0;
    vk_image im{};
    vk_buffer staging{};
    uint8_t ok = upload_tex(&im, w, h, VK_FORMAT_R8G8B8A8_UNORM, pixels, 4, &staging);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    free_buf(&staging);
    if (!ok) {
        free_img(&im);
        return 0;
    }
    free_img(&g_vk.hatlas);
    g_vk.hatlas = im;
    g_vk.texres[0] = (float)scale;
    g_vk.texres[1] = maps ? 1.0f : 0.0f;
    g_vk.texres[2] = with_colour ? 1.0f : 0.0f;
    if (g_vk.level_uploaded) scene_bind();
    g_vk.history_valid = 0;
    return 1;
}

void render_ui_size(int* w, int* h, int* scale) {
    if (w) *w = g_vk.ui_w;
    if (h) *h = g_vk.ui_h;
    if (scale) *scale = g_vk.ui_scale;
}

void render_set_ui(const uint8_t* rgba) {
    if (!g_vk.started || !rgba) return;
    memcpy(g_vk.ui_up.mapped, rgba, (size_t)g_vk.ui_up.size);
    g_vk.ui_changed = 1;
}

void render_set_sprites(const Vtx* v, int n) {
    if (!g_vk.started) return;
    if (!v || n < 0) n = 0;
    if (n > RENDER_MAX_SPRITE_VERTS) n = RENDER_MAX_SPRITE_VERTS;
    if (n) memcpy(g_vk.sprites.mapped, v, (size_t)n * VTX_STRIDE);
    g_vk.sprite_count = n;
}

void render_set_torch_original(uint8_t on, const float pos[3], const float anchor[3], int light_level, float radius,
                               float extra) {
    if (!g_vk.started || !pos || !anchor) return;
    render_pack_torch_original(((GLight*)g_vk.lights.mapped)[0], on, pos, anchor, light_level, radius, extra);
}
