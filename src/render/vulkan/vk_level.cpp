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
        write_image(set, BIND_ATLAS, g_vk.atlas.view);
        write_image(set, BIND_NATLAS, g_vk.natlas.view);
        write_image(set, BIND_GRID, g_vk.grid.view);
        write_image(set, BIND_SNATLAS, g_vk.snatlas.view);
        write_image(set, BIND_SAOATLAS, g_vk.saoatlas.view);
        write_image(set, BIND_HATLAS, g_vk.hatlas.view);
    }
}

void level_free() {
    if (!g_vk.d.device) return;
    for (vk_image* im : {&g_vk.atlas, &g_vk.natlas, &g_vk.snatlas, &g_vk.saoatlas, &g_vk.grid}) free_img(im);
    free_buf(&g_vk.vb);
    free_buf(&g_vk.ib);
    if (rt_available()) level_as_free();
    g_vk.level_uploaded = 0;
    g_vk.nverts = g_vk.nindices = 0;
    g_vk.atlas_rows = 0;
}

// A device-local buffer filled from a new zeroed staging buffer by a copy
// recorded on the current command buffer.
static uint8_t upload_buf(vk_buffer* dst, vk_buffer* staging, const void* data, VkDeviceSize bytes, VkDeviceSize size,
                          VkBufferUsageFlags usage) {
    if (!make_buf(dst, size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0) ||
        !make_host_buf(staging, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT))
        return 0;
    memset(staging->mapped, 0, (size_t)size);
    if (bytes) memcpy(staging->mapped, data, (size_t)bytes);
    VkBufferCopy r{0, 0, size};
    vkCmdCopyBuffer(g_vk.d.cmd, staging->buffer, dst->buffer, 1, &r);
    return 1;
}

// Every index names one of the vertices (the triangle structure's build
// and the programs' vertex reads rely on it).
static bool indices_in_range(const level_gpu* level) {
    const uint32_t n = (uint32_t)level->nverts;
    for (int32_t i = 0; i < level->nindices; i++)
        if (level->indices[i] >= n) {
            logf_("render: level: index %u at %d is past the %u vertices\n", level->indices[i], i, n);
            return false;
        }
    return true;
}

uint8_t render_upload(const level_gpu* level) {
    if (!g_vk.started) return 0;
    vkDeviceWaitIdle(g_vk.d.device);
    level_free();
    g_vk.history_valid = 0;
    vvol_restart();
    uint8_t ok = 0;
    if (level && level->nverts >= 0 && level->nindices >= 0 && level->nverts <= MESH_MAX_VERTS &&
        level->nindices <= MESH_MAX_INDICES && (level->verts || !level->nverts) &&
        (level->indices || !level->nindices) && level->atlas && level->natlas && level->snatlas && level->saoatlas &&
        indices_in_range(level) && cmd_begin()) {
        g_vk.nverts = level->nverts;
        g_vk.nindices = level->nindices - level->nindices % 3;
        const bool rt = rt_available();
        const VkBufferUsageFlags rt_use = rt ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                   VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                                                   VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR
                                             : 0;
        vk_buffer st[7]{};
        VkDeviceSize vbytes = (VkDeviceSize)g_vk.nverts * VTX_STRIDE, ibytes = (VkDeviceSize)g_vk.nindices * 4;
        bool mesh = upload_buf(&g_vk.vb, &st[0], level->verts, vbytes, g_vk.nverts < 4 ? 3 * VTX_STRIDE : vbytes,
                               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | rt_use) &&
                    upload_buf(&g_vk.ib, &st[1], level->indices, ibytes, g_vk.nindices < 4 ? 12 : ibytes,
                               VK_BUFFER_USAGE_INDEX_BUFFER_BIT | rt_use);
        if (!mesh) logf_("render: out of GPU memory\n");
        ok = mesh && upload_tex(&g_vk.atlas, ATLAS_W, ATLAS_H, VK_FORMAT_R8G8B8A8_UNORM, level->atlas, 4, &st[2]) &&
             upload_tex(&g_vk.natlas, NATLAS_W, NATLAS_H, VK_FORMAT_R8G8B8A8_UNORM, level->natlas, 4, &st[3]) &&
             upload_tex(&g_vk.snatlas, SNATLAS_W, SNATLAS_H, VK_FORMAT_R8G8B8A8_UNORM, level->snatlas, 4, &st[4]) &&
             upload_tex(&g_vk.saoatlas, SNATLAS_W, SNATLAS_H, VK_FORMAT_R8_UNORM, level->saoatlas, 1, &st[5]) &&
             upload_tex(&g_vk.grid, MAP_SIZE, MAP_SIZE, VK_FORMAT_R8G8B8A8_UINT, &level->grid[0][0], 4, &st[6]);
        if (ok && rt) {
            g_rt.ready = level_as_record();
            if (!g_rt.ready) {
                logf_("render: out of GPU memory (ray tracing)\n");
                level_as_free();
            }
        }
        if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
        for (vk_buffer& b : st) free_buf(&b);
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
        level_free();
    }
    return ok;
}

void render_set_lights(const light_rec* lights, int n, const int32_t* tile_lights) {
    if (!g_vk.started) return;
    if (n < 0 || !lights) n = 0;
    if (n > MAX_LIGHTS) n = MAX_LIGHTS;
    if (n) memcpy(g_vk.light_copy, lights, (size_t)n * sizeof(light_rec));
    g_vk.light_count = n;
    GLight* gl = (GLight*)g_vk.lights.mapped;
    gl[0].info[3] = (float)n;  // the shaders end a tile's list at an entry beyond the count
    for (int i = 0; i < n; i++) {
        const light_rec& l = g_vk.light_copy[i];
        GLight& g = gl[i + 1];
        g.pr[0] = l.x;
        g.pr[1] = l.y;
        g.pr[2] = l.z;
        g.pr[3] = l.range * 0.9f;
        g.col[0] = l.r * l.intensity;
        g.col[1] = l.g * l.intensity;
        g.col[2] = l.b * l.intensity;
        g.col[3] = 1.0f;
        g.info[0] = 0.0f;
        g.info[2] = l.kind == LIGHT_FLOOD ? 1.0f : 0.0f;
    }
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
    GLight& g = ((GLight*)g_vk.lights.mapped)[0];
    g.pr[0] = pos[0];
    g.pr[1] = pos[1];
    g.pr[2] = pos[2];
    g.pr[3] = radius;
    g.col[0] = anchor[0];
    g.col[1] = anchor[1];
    g.col[2] = anchor[2];
    g.col[3] = on ? 2.0f + (float)(light_level & 7) + extra / 10.0f : 0.0f;
}
