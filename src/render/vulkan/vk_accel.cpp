// vk_accel: the acceleration structures of the Vulkan back-end's ray
// tracing: the level's bottom- and top-level structures, built once with the
// upload, and the frame's cards (a bottom-level structure over their corners
// and a top-level structure of the level and the cards), built by every
// frame; and the ray-tracing switch.
//
// Sizes: the level's triangles as uploaded (already checked against the
// mesh limits); the cards' structure holds at most RENDER_MAX_SPRITE_VERTS / 3
// triangles, the count render_set_sprites clamps to. A structure that
// cannot be made leaves ray tracing (or the cards' shadows) off with a log
// line.
#include "vk_state.h"

#include <cmath>
#include <cstring>

// Builds use their scratch buffer from an address aligned to this (each
// scratch buffer is made this much larger).
constexpr VkDeviceSize SCRATCH_ALIGN = 256;
// The cards' corners for their structure: three floats each.
constexpr VkDeviceSize SPRITE_POS_STRIDE = 3 * sizeof(float);

// The buffer must have been made with the shader-device-address usage for this query.
static VkDeviceAddress buf_addr(const vk_buffer& b) {
    VkBufferDeviceAddressInfo i{};
    i.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    i.buffer = b.buffer;
    return vkGetBufferDeviceAddress(g_vk.d.device, &i);
}

// Rounds up to the next multiple of 256: 4100 becomes 4352, and 4096 stays 4096. Scratch buffers
// are made SCRATCH_ALIGN bytes larger, so the skipped bytes always fit.
static VkDeviceAddress scratch_addr(const vk_buffer& b) {
    return (buf_addr(b) + SCRATCH_ALIGN - 1) & ~(SCRATCH_ALIGN - 1);
}

// Destroying only a non-null handle lets a zeroed record pass through. The memset leaves the
// record zeroed for the next make_accel.
static void free_accel(vk_accel* a) {
    if (a->as) vkDestroyAccelerationStructureKHR(g_vk.d.device, a->as, nullptr);
    free_buf(&a->buf);
    memset(a, 0, sizeof *a);
}

static uint8_t make_accel(vk_accel* a, VkAccelerationStructureTypeKHR type, VkDeviceSize size) {
    memset(a, 0, sizeof *a);
    // The structure's storage is device-local memory of exactly the size asked for.
    if (!make_buf(&a->buf, size,
                  VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                  VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0))
        return 0;
    VkAccelerationStructureCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    ci.buffer = a->buf.buffer;
    ci.size = size;
    ci.type = type;
    if (vkCreateAccelerationStructureKHR(g_vk.d.device, &ci, nullptr, &a->as) != VK_SUCCESS) {
        // The handle is reset so free_accel frees only the buffer.
        a->as = VK_NULL_HANDLE;
        free_accel(a);
        return 0;
    }
    VkAccelerationStructureDeviceAddressInfoKHR ai{};
    ai.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    ai.accelerationStructure = a->as;
    // This address is what put_instance stores as an instance's structure reference.
    a->addr = vkGetAccelerationStructureDeviceAddressKHR(g_vk.d.device, &ai);
    return 1;
}

// One instance: identity transform, the structure, mask and custom index.
static void put_instance(void* at, VkDeviceAddress blas, uint32_t mask, uint32_t custom) {
    // Zero-initialised, so the translation column, flags and hit-group offset are 0. The three
    // diagonal ones of the 3x4 row-major matrix make the identity.
    VkAccelerationStructureInstanceKHR in{};
    in.transform.matrix[0][0] = in.transform.matrix[1][1] = in.transform.matrix[2][2] = 1.0f;
    in.instanceCustomIndex = custom;
    // A ray hits this instance only when its cull mask shares a bit with mask.
    in.mask = mask;
    in.accelerationStructureReference = blas;
    // Written into mapped host memory, which the build reads when the command buffer executes.
    memcpy(at, &in, sizeof in);
}

// Geometry records of the three kinds of build.
static VkAccelerationStructureGeometryKHR level_geometry() {
    VkAccelerationStructureGeometryKHR g{};
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Opaque, so no any-hit shader runs for level triangles.
    g.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    auto& t = g.geometry.triangles;
    t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    t.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    // Positions are read from the start of each VTX_STRIDE-sized vertex.
    t.vertexData.deviceAddress = buf_addr(g_vk.vb);
    t.vertexStride = VTX_STRIDE;
    // maxVertex is the highest index used; a vertex count of 0 or 1 gives 0 rather than wrapping
    // below zero.
    t.maxVertex = g_vk.nverts < 2 ? 0 : (uint32_t)g_vk.nverts - 1;
    t.indexType = VK_INDEX_TYPE_UINT32;
    t.indexData.deviceAddress = buf_addr(g_vk.ib);
    return g;
}

// The sprites: not opaque, and each triangle reported at most once to the
// shadow rays (a card that tints must not tint twice).
static VkAccelerationStructureGeometryKHR sprite_geometry() {
    VkAccelerationStructureGeometryKHR g{};
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    g.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    auto& t = g.geometry.triangles;
    t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    t.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    t.vertexData.deviceAddress = buf_addr(g_rt.sprite_pos);
    t.vertexStride = SPRITE_POS_STRIDE;
    // Set to the buffer's full capacity, so one geometry record serves any card count up to the
    // limit.
    t.maxVertex = RENDER_MAX_SPRITE_VERTS - 1;
    // No index buffer: each three consecutive corners form one triangle.
    t.indexType = VK_INDEX_TYPE_NONE_KHR;
    return g;
}

static VkAccelerationStructureGeometryKHR instance_geometry(const vk_buffer& inst) {
    VkAccelerationStructureGeometryKHR g{};
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    g.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    // arrayOfPointers stays false from the zero-initialisation, so the buffer holds instance
    // records back to back.
    g.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    g.geometry.instances.data.deviceAddress = buf_addr(inst);
    return g;
}

static VkAccelerationStructureBuildGeometryInfoKHR build_info(VkAccelerationStructureTypeKHR type,
                                                              VkBuildAccelerationStructureFlagsKHR flags,
                                                              const VkAccelerationStructureGeometryKHR* g) {
    VkAccelerationStructureBuildGeometryInfoKHR bi{};
    bi.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    bi.type = type;
    bi.flags = flags;
    // Always a full build, never an update; each build here passes one geometry.
    bi.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    bi.geometryCount = 1;
    bi.pGeometries = g;
    return bi;
}

static VkAccelerationStructureBuildSizesInfoKHR build_sizes(const VkAccelerationStructureBuildGeometryInfoKHR& bi,
                                                            uint32_t count) {
    VkAccelerationStructureBuildSizesInfoKHR sz{};
    sz.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // count is the largest primitive count any later build with these sizes may use.
    vkGetAccelerationStructureBuildSizesKHR(g_vk.d.device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &bi, &count,
                                            &sz);
    return sz;
}

static void record_build(VkAccelerationStructureBuildGeometryInfoKHR bi, const vk_accel& dst, const vk_buffer& scratch,
                         uint32_t count) {
    bi.dstAccelerationStructure = dst.as;
    bi.scratchData.deviceAddress = scratch_addr(scratch);
    VkAccelerationStructureBuildRangeInfoKHR range{};
    // Offsets stay 0: the primitives start at the beginning of the vertex, index or instance data.
    range.primitiveCount = count;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    // Recorded into g_vk.d.cmd, which must be recording.
    vkCmdBuildAccelerationStructuresKHR(g_vk.d.cmd, 1, &bi, &ranges);
}

static const VkBufferUsageFlags SCRATCH_USAGE =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

static const VkBufferUsageFlags INSTANCE_USAGE =
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

// sprites_ready 0 marks the cards' structures as unusable.
static void sprite_as_free() {
    free_accel(&g_rt.sprite_blas);
    free_accel(&g_rt.both_tlas);
    free_buf(&g_rt.both_inst);
    free_buf(&g_rt.sprite_scratch);
    g_rt.sprites_ready = 0;
}

// The card structures are freed too, because both_tlas refers to level_blas.
void level_as_free() {
    free_accel(&g_rt.level_blas);
    free_accel(&g_rt.level_tlas);
    free_buf(&g_rt.level_inst);
    free_buf(&g_rt.level_scratch);
    sprite_as_free();
    g_rt.ready = 0;
}

// The level's structures, recorded on the upload's command buffer after its
// copies. 1 when they were made.
uint8_t level_as_record() {
    // Makes the upload's copies into the vertex and index buffers visible before the build reads
    // them.
    upload_to_as_build_barrier();
    VkAccelerationStructureGeometryKHR lg = level_geometry();
    auto lbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                          VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR, &lg);
    // One primitive per three indices; a remainder is dropped.
    uint32_t prims = (uint32_t)(g_vk.nindices / 3);
    auto lsz = build_sizes(lbi, prims);
    // Host-visible, so put_instance can write the instance through the mapping.
    if (!make_host_buf(&g_rt.level_inst, sizeof(VkAccelerationStructureInstanceKHR), INSTANCE_USAGE)) return 0;
    VkAccelerationStructureGeometryKHR tg = instance_geometry(g_rt.level_inst);
    auto tbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                          VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR, &tg);
    auto tsz = build_sizes(tbi, 1);
    // One scratch buffer serves both builds, sized to the larger of the two. The barrier between
    // the builds orders their use of it.
    VkDeviceSize scratch = (lsz.buildScratchSize > tsz.buildScratchSize ? lsz.buildScratchSize : tsz.buildScratchSize);
    // Any failure returns 0 before any build is recorded.
    if (!make_accel(&g_rt.level_blas, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, lsz.accelerationStructureSize) ||
        !make_accel(&g_rt.level_tlas, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, tsz.accelerationStructureSize) ||
        !make_buf(&g_rt.level_scratch, scratch + SCRATCH_ALIGN, SCRATCH_USAGE, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0))
        return 0;
    // Mask 0xFF: every ray can hit the level in this top-level structure.
    put_instance(g_rt.level_inst.mapped, g_rt.level_blas.addr, 0xFF, 0);
    record_build(lbi, g_rt.level_blas, g_rt.level_scratch, prims);
    // The top-level build reads the bottom-level structure, so that build must finish first.
    blas_to_tlas_barrier();
    record_build(tbi, g_rt.level_tlas, g_rt.level_scratch, 1);
    as_build_to_trace_barrier();

    // The sprites' structures: made now, built by each frame.
    bool ok = g_rt.sprite_pos.buffer ||
              make_host_buf(&g_rt.sprite_pos, (VkDeviceSize)RENDER_MAX_SPRITE_VERTS * SPRITE_POS_STRIDE,
                            VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                                VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    // The card structures are sized now, for the most triangles a frame may hold; each frame only
    // rebuilds them.
    if (ok) {
        VkAccelerationStructureGeometryKHR sg = sprite_geometry();
        auto sbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                              VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &sg);
        // Sized for RENDER_MAX_SPRITE_VERTS / 3 triangles, so every per-frame build with fewer
        // fits.
        auto ssz = build_sizes(sbi, RENDER_MAX_SPRITE_VERTS / 3);
        // Two instance slots: the level and the cards.
        ok = make_host_buf(&g_rt.both_inst, 2 * sizeof(VkAccelerationStructureInstanceKHR), INSTANCE_USAGE);
        if (ok) {
            VkAccelerationStructureGeometryKHR bg = instance_geometry(g_rt.both_inst);
            auto bbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                                  VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &bg);
            auto bsz = build_sizes(bbi, 2);
            // Shared by the cards' two per-frame builds, sized to the larger one, as for the
            // level.
            VkDeviceSize sc = ssz.buildScratchSize > bsz.buildScratchSize ? ssz.buildScratchSize : bsz.buildScratchSize;
            ok = make_accel(&g_rt.sprite_blas, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                            ssz.accelerationStructureSize) &&
                 make_accel(&g_rt.both_tlas, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                            bsz.accelerationStructureSize) &&
                 make_buf(&g_rt.sprite_scratch, sc + SCRATCH_ALIGN, SCRATCH_USAGE, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                          0);
        }
    }
    if (ok) {
        g_rt.sprites_ready = 1;
    } else {
        // Only the card shadows are lost: the level's structures were recorded and the function
        // still returns 1.
        logf_("render: the pictures' shadows: out of GPU memory (the level's alone)\n");
        sprite_as_free();
    }

    // Both probe buffers start from zero.
    vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[0].buffer, 0, VK_WHOLE_SIZE, 0);
    // Both probe buffers are filled with zeros before the probe passes use them.
    vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[1].buffer, 0, VK_WHOLE_SIZE, 0);
    probe_fill_to_probes_barrier();
    return 1;
}

// The sprite triangles' corners for the shadow structure.
static void sprite_positions(const render_view* cam, int n) {
    // Writes n corners, three floats each, into the mapped sprite_pos buffer from the card
    // vertices and the camera's x and z.
    render_card_positions((const Vtx*)g_vk.sprites.mapped, n, cam->x, cam->z, (float*)g_rt.sprite_pos.mapped);
}

void sprite_as_build(const render_view* cam) {
    // Rounds down: with 10 card vertices this gives 3 triangles and 9 written corners.
    uint32_t tris = (uint32_t)(g_vk.sprite_count / 3);
    sprite_positions(cam, (int)tris * 3);
    // With no triangles the bottom-level build is skipped, and the top level below is built over
    // only its first instance.
    if (tris > 0) {
        VkAccelerationStructureGeometryKHR sg = sprite_geometry();
        record_build(build_info(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                                VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &sg),
                     g_rt.sprite_blas, g_rt.sprite_scratch, tris);
        blas_to_tlas_barrier();
    }
    // The level instance gets mask 0x01 and custom index 0; the cards get mask 0x02 and index 1,
    // so rays can pick either kind by mask.
    put_instance(g_rt.both_inst.mapped, g_rt.level_blas.addr, 0x01, 0);
    put_instance((uint8_t*)g_rt.both_inst.mapped + sizeof(VkAccelerationStructureInstanceKHR), g_rt.sprite_blas.addr,
                 0x02, 1);
    VkAccelerationStructureGeometryKHR bg = instance_geometry(g_rt.both_inst);
    // Reuses sprite_scratch. When cards were built, the barrier above orders the two builds' use
    // of it.
    record_build(build_info(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                            VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &bg),
                 g_rt.both_tlas, g_rt.sprite_scratch, tris > 0 ? 2 : 1);
    // Tracing in this frame must wait for the top-level build.
    as_build_to_trace_barrier();
}

// Whether ray tracing can run at all, regardless of the switch.
uint8_t render_raytracing_available(void) { return rt_available(); }

// Both conditions are needed: support and the switch.
uint8_t render_raytracing(void) { return rt_available() && g_vk.rt_on; }

void render_set_raytracing(uint8_t on) {
    g_vk.rt_on = on ? 1 : 0;
    // The history flag is cleared on every call, even when the setting is unchanged.
    g_vk.history_valid = 0;
}
