// render_vk: the Vulkan back-end of the render interface (render.h).
//
// Owns the renderer's state (static record V, with the DLSS record DL and
// the ray-tracing record T): the device of vk_load, the frame-sized images
// and host-visible buffers, the present pass and its pipelines (SDR and HDR),
// the scene set and the scene pipelines (tile-grid shadows, ray traced, ray
// reconstruction), the light probes (a ping-pong pair of buffers and their
// compute pass), DLSS through ngx_vk, the swap chain, the uploaded level
// (mesh, five textures, acceleration structures of the level and of the
// frame's cards), and one frame: interface and atlas-row uploads, the card
// structures and probes, the scene pass, DLSS, the present pass (interface
// over the 3D view, light glows), the read-back copy and the blit to the
// window.
//
// Every resource has its own allocation; host-visible buffers stay mapped
// for the whole run and the setters write them directly. Everything runs on
// the caller's thread and every submission is waited for at once, so nothing
// is in flight between calls.
//
// Not here yet (the frame marks their places): particles, decals and the
// fog-and-smoke passes.
//
// Bad input: sizes from the caller are clamped (lights 0..1024, sprites
// 0..24576, atlas rows 1..1024, level vertices and indices to the mesh
// limits, indices to whole triangles); an output size outside 1..16384
// refuses to start; a failed step logs its line and leaves the renderer
// stopped. The programs end a tile's light list at an entry outside the
// level's light count (kept in the torch slot's unused info.w).
#include "render.h"

#include "base.h"
#include "ngx_vk.h"
#include "qz_shaders.h"
#include "render_common.h"
#include "render_vk.h"
#include "scene_consts.h"
#include "vk_load.h"
#include "lights.h"
#include "world.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

// ---- records --------------------------------------------------------------------

struct vk_image {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    VkImageAspectFlags aspect;
    VkFormat format;
    uint32_t width, height;
};

struct vk_buffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;  // null when not host-visible
    VkDeviceSize size;
};

// An acceleration structure with its own storage buffer.
struct vk_accel {
    VkAccelerationStructureKHR as;
    vk_buffer buf;
    VkDeviceAddress addr;
};

// ---- sizes and constants ------------------------------------------------------------

constexpr int MAX_OUTPUT_SIDE = 16384;
constexpr int MAX_SWAP_IMAGES = 8;
constexpr uint32_t MAX_SURFACE_FORMATS = 64;
constexpr uint32_t MAX_PRESENT_MODES = 16;
constexpr VkDeviceSize CONSTANTS_BYTES = 4096;
constexpr VkDeviceSize CONSTANTS_SHOT_OFFSET = 2048;  // the screenshot pass's copy of the scene constants
constexpr int GLIGHT_SLOTS = MAX_LIGHTS + 1;  // the torch and the level's lights
constexpr VkDeviceSize TILE_LIGHTS_BYTES = (VkDeviceSize)MAP_TILES * TILE_LIGHTS * sizeof(int32_t);
constexpr VkDeviceSize SPRITE_BYTES = (VkDeviceSize)RENDER_MAX_SPRITE_VERTS * VTX_STRIDE;
constexpr VkDeviceSize STAGING_BYTES = 4194304;
constexpr int NEAREST_LIGHTS = 16;
constexpr float NEAREST_LIGHT_DIST2 = 900.0f;  // 30 tiles
constexpr float LIGHT_BEHIND_LIMIT = -0.2f;
constexpr float RIPPLE_LIFE_SECS = 2.0f;
constexpr int JITTER_MIN_PHASES = 16;

// The descriptor bindings, one name for each resource of shaders/registers.txt
// (Vulkan binding = register bN -> N, tN -> 16 + N, uN -> 48 + N). The present
// set and the scene set are two layouts, so the present set's src, depth and ui
// take the numbers of atlas, natlas and grid; the scene layout serves the scene
// set and the probe set, whose t4 is probes in the first and prev_probes in the
// second.
enum vk_binding : uint32_t {
    BIND_C_BLOCK = 0,  // b0: the scene constants, in every set
    // present set
    BIND_SRC = 16,    // t0: the picture to present (scene colour or DLSS output)
    BIND_DEPTH = 17,  // t1
    BIND_UI = 18,     // t2: the interface picture
    // scene set and probe set
    BIND_ATLAS = 16,        // t0
    BIND_NATLAS = 17,       // t1
    BIND_GRID = 18,         // t2
    BIND_SCENE_AS = 19,     // t3: ray tracing only
    BIND_PROBES = 20,       // t4 of the scene set: the probes this frame writes
    BIND_PREV_PROBES = 20,  // t4 of the probe set: the probes the last frame wrote
    BIND_VERTS = 21,        // t5: ray tracing only
    BIND_LIGHTS = 22,       // t6
    BIND_TILE_LIGHTS = 23,  // t7
    BIND_TRI_INDEX = 24,    // t8: ray tracing only
    BIND_SNATLAS = 25,      // t9
    BIND_SVERTS = 26,       // t10: ray tracing only
    BIND_SAOATLAS = 27,     // t11
    BIND_HATLAS = 28,       // t12
    BIND_OUT_PROBES = 48,   // u0 of the probe set
    BIND_PARTS = 48,        // u0 of the particle programs
};
static_assert(BIND_DEPTH == BIND_SRC + 1 && BIND_UI == BIND_SRC + 2, "the present images are written in one go");

// ---- state -------------------------------------------------------------------------------

static struct {
    render_config cfg;
    vk_device_ctx d;
    uint8_t started;

    // swap chain
    VkSwapchainKHR swapchain;
    VkFormat sc_format;
    VkExtent2D sc_extent;
    uint32_t sc_count;
    VkImage sc_images[MAX_SWAP_IMAGES];
    VkSemaphore sc_sems[MAX_SWAP_IMAGES];
    uint8_t sc_rebuild;

    // frame-sized images and buffers
    int ui_w, ui_h, ui_scale;
    vk_image out, scene, motion, depth, ui, hdr_pic;
    vk_image hatlas;  // the high-resolution texture (1 x 1 white until render_set_hires)
    uint8_t out_used;  // the output picture was a target before (else its layout is undefined)
    uint8_t hdr_used;
    vk_buffer ui_up, consts, readback, lights, tile_lights, sprites, staging;
    uint8_t ui_changed;

    // present pass
    VkDescriptorSetLayout present_dsl;
    VkPipelineLayout present_layout;
    VkDescriptorPool pool;
    VkDescriptorSet present_set, present_set_shot;
    VkPipeline present_pipe, present_pipe_hdr;

    // scene pass (its pipelines come with the level drawing)
    VkDescriptorSetLayout scene_dsl;
    VkPipelineLayout scene_layout;
    VkDescriptorSet scene_set;
    VkPipeline scene_pipe, scene_pipe_rt, scene_pipe_rth;

    // light probes (ray tracing): the probe set, its compute pipeline and
    // the ping-pong pair of probe buffers
    VkDescriptorSet probe_set;
    VkPipeline probe_pipe;
    vk_buffer probes[2];

    // level
    uint8_t level_uploaded;
    int atlas_rows;
    float texres[3];
    vk_buffer vb, ib;
    int32_t nverts, nindices;
    vk_image atlas, natlas, snatlas, saoatlas, grid;

    // lights, sprites
    light_rec light_copy[MAX_LIGHTS];  // as render_set_lights took them
    int light_count;
    int sprite_count;

    // frame state
    uint32_t frame;
    uint8_t history_valid;
    float prev_vp[16];
    uint32_t hold_frame;
    uint8_t readback_valid;
    uint8_t rt_high;
    uint8_t rt_on;  // ray tracing switched on (it is available only with the level drawing)
    char status[RENDER_STATUS_MAX];
} g_vk;

// Ray-tracing resources of the uploaded level.
static struct {
    vk_accel level_blas, level_tlas, sprite_blas, both_tlas;
    vk_buffer level_inst, both_inst;  // 64 and 128 bytes of instances
    vk_buffer sprite_pos;             // 24576 float triples, kept from level to level
    vk_buffer level_scratch, sprite_scratch;
    uint8_t ready;          // the level structures exist
    uint8_t sprites_ready;  // the sprite structures exist
} g_rt;

// DLSS record; its first byte (the NGX core loaded) outlives a shutdown.
static struct {
    uint8_t core_loaded;
    uint8_t available, on;
    int render_w, render_h;
    int made;  // features made this run
    vk_image output, diffuse, specular, normals;
    const char* text;
    int rr_frames, rr_failed;
    uint8_t rr_active;
} g_dlss;

static const fx_passes* g_fx_table = nullptr;
static uint8_t g_probes_off = 0;  // benchmarks: the probe pass left out

static void level_free();
static void level_as_free();

static const char* const DLSS_TEXT_NONE = "DLSS unavailable";
static const char* const DLSS_TEXT_OFF = "DLSS off";
static const char* const DLSS_TEXT_ON = "DLSS on (no DLSS 5 with Vulkan)";

// ---- resources -------------------------------------------------------------------------

static int32_t memory_type(uint32_t allowed, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    const VkPhysicalDeviceMemoryProperties& m = g_vk.d.mem;
    VkMemoryPropertyFlags both = required | preferred;
    for (uint32_t i = 0; i < m.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (m.memoryTypes[i].propertyFlags & both) == both) return (int32_t)i;
    for (uint32_t i = 0; i < m.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (m.memoryTypes[i].propertyFlags & required) == required) return (int32_t)i;
    return -1;
}

static void free_img(vk_image* im) {
    VkDevice dev = g_vk.d.device;
    if (!dev) return;
    if (im->view) vkDestroyImageView(dev, im->view, nullptr);
    if (im->image) vkDestroyImage(dev, im->image, nullptr);
    if (im->memory) vkFreeMemory(dev, im->memory, nullptr);
    memset(im, 0, sizeof *im);
}

static void free_buf(vk_buffer* b) {
    VkDevice dev = g_vk.d.device;
    if (!dev) return;
    if (b->buffer) vkDestroyBuffer(dev, b->buffer, nullptr);
    if (b->memory) vkFreeMemory(dev, b->memory, nullptr);  // unmaps too
    memset(b, 0, sizeof *b);
}

static uint8_t make_img_a(vk_image* im, int w, int h, VkFormat format, VkImageUsageFlags usage,
                          VkImageAspectFlags aspect) {
    memset(im, 0, sizeof *im);
    VkDevice dev = g_vk.d.device;
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {(uint32_t)w, (uint32_t)h, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(dev, &ci, nullptr, &im->image) != VK_SUCCESS) {
        im->image = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev, im->image, &req);
    int32_t type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    if (type < 0 || vkAllocateMemory(dev, &ai, nullptr, &im->memory) != VK_SUCCESS) {
        im->memory = VK_NULL_HANDLE;
        free_img(im);
        return 0;
    }
    if (vkBindImageMemory(dev, im->image, im->memory, 0) != VK_SUCCESS) {
        free_img(im);
        return 0;
    }
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = im->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(dev, &vi, nullptr, &im->view) != VK_SUCCESS) {
        im->view = VK_NULL_HANDLE;
        free_img(im);
        return 0;
    }
    im->aspect = aspect;
    im->format = format;
    im->width = (uint32_t)w;
    im->height = (uint32_t)h;
    return 1;
}

static uint8_t make_buf(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required,
                        VkMemoryPropertyFlags preferred) {
    memset(b, 0, sizeof *b);
    VkDevice dev = g_vk.d.device;
    VkBufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    ci.size = size;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(dev, &ci, nullptr, &b->buffer) != VK_SUCCESS) {
        b->buffer = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, b->buffer, &req);
    int32_t type = memory_type(req.memoryTypeBits, required, preferred);
    VkMemoryAllocateFlagsInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    fi.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    if (usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) ai.pNext = &fi;
    if (type < 0 || vkAllocateMemory(dev, &ai, nullptr, &b->memory) != VK_SUCCESS) {
        b->memory = VK_NULL_HANDLE;
        free_buf(b);
        return 0;
    }
    if (vkBindBufferMemory(dev, b->buffer, b->memory, 0) != VK_SUCCESS) {
        free_buf(b);
        return 0;
    }
    if (g_vk.d.mem.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        if (vkMapMemory(dev, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
            b->mapped = nullptr;
            free_buf(b);
            return 0;
        }
    }
    b->size = size;
    return 1;
}

static uint8_t make_host_buf(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage,
                             VkMemoryPropertyFlags preferred = 0) {
    return make_buf(b, size, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                    preferred) &&
           b->mapped;
}

// One full image barrier: every earlier write is done and visible to every
// later command before the layout change.
static void barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    VkDependencyInfo di{};
    di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(g_vk.d.cmd, &di);
}

static void barrier(const vk_image& im, VkImageLayout from, VkImageLayout to) {
    barrier(im.image, im.aspect, from, to);
}

// Transfer writes made visible to the host (read-back).
static void host_read_barrier() {
    VkMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    b.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo di{};
    di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    di.memoryBarrierCount = 1;
    di.pMemoryBarriers = &b;
    vkCmdPipelineBarrier2(g_vk.d.cmd, &di);
}

// A sampled texture filled from `pixels` through a new staging buffer, all
// recorded on the current command buffer; the caller submits, then frees
// the staging buffer.
static uint8_t upload_tex(vk_image* im, int w, int h, VkFormat format, const uint8_t* pixels, int texel_bytes,
                          vk_buffer* staging) {
    VkDeviceSize bytes = (VkDeviceSize)w * (VkDeviceSize)h * (VkDeviceSize)texel_bytes;
    if (!make_img_a(im, w, h, format, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_host_buf(staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        free_img(im);
        free_buf(staging);
        logf_("render: out of GPU memory\n");
        return 0;
    }
    memcpy(staging->mapped, pixels, (size_t)bytes);
    barrier(*im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    vkCmdCopyBufferToImage(g_vk.d.cmd, staging->buffer, im->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    barrier(*im, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return 1;
}

// A shader module from embedded SPIR-V (copied to an aligned heap block).
static VkShaderModule shader(const uint32_t* spirv, size_t bytes) {
    uint32_t* copy = (uint32_t*)malloc(bytes ? bytes : 4);
    if (!copy) return VK_NULL_HANDLE;
    memcpy(copy, spirv, bytes);
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = copy;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkCreateShaderModule(g_vk.d.device, &ci, nullptr, &m) != VK_SUCCESS) m = VK_NULL_HANDLE;
    free(copy);
    return m;
}

static uint8_t begin() { return vkd_begin(&g_vk.d); }
static uint8_t submit_wait(VkSemaphore wait, VkSemaphore signal) { return vkd_submit_wait(&g_vk.d, wait, signal); }

// ---- pipelines ------------------------------------------------------------------------------

// The fixed states every full-screen and scene pipeline shares.
struct pipe_states {
    VkPipelineInputAssemblyStateCreateInfo ia{};
    VkPipelineViewportStateCreateInfo vp{};
    VkPipelineRasterizationStateCreateInfo rs{};
    VkPipelineMultisampleStateCreateInfo ms{};
    VkPipelineDynamicStateCreateInfo dyn{};
    VkDynamicState dyn_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineColorBlendAttachmentState blend[5]{};
    VkPipelineColorBlendStateCreateInfo cb{};
    VkPipelineShaderStageCreateInfo stages[2]{};

    pipe_states(VkShaderModule vs, VkShaderModule fs, int targets) {
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = 1;
        vp.scissorCount = 1;
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.polygonMode = VK_POLYGON_MODE_FILL;
        rs.cullMode = VK_CULL_MODE_NONE;
        rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        rs.lineWidth = 1.0f;
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dyn.dynamicStateCount = 2;
        dyn.pDynamicStates = dyn_states;
        for (auto& b : blend)
            b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                               VK_COLOR_COMPONENT_A_BIT;
        cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        cb.attachmentCount = (uint32_t)targets;
        cb.pAttachments = blend;
        stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vs;
        stages[0].pName = "vs";
        stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fs;
        stages[1].pName = "ps";
    }
};

static VkPipeline present_pipe_make(VkShaderModule vs, VkShaderModule fs, VkFormat format) {
    pipe_states st(vs, fs, 1);
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineRenderingCreateInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachmentFormats = &format;
    VkGraphicsPipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    ci.pNext = &ri;
    ci.stageCount = 2;
    ci.pStages = st.stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &st.ia;
    ci.pViewportState = &st.vp;
    ci.pRasterizationState = &st.rs;
    ci.pMultisampleState = &st.ms;
    ci.pColorBlendState = &st.cb;
    ci.pDynamicState = &st.dyn;
    ci.layout = g_vk.present_layout;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
    return p;
}

// A scene pipeline: SCENE_VS with a fragment program, the Vtx vertex input,
// depth test "less" with writes, n colour targets (colour, motion and, for
// ray reconstruction, the three guide targets). The level drawing calls it
// once its programs are in the shader set.
static VkPipeline scene_pipe_make(const uint32_t* vs_words, size_t vs_bytes, const uint32_t* fs_words,
                                                   size_t fs_bytes, int n) {
    static const VkFormat TARGETS[5] = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16_SFLOAT,
                                        VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                        VK_FORMAT_R16G16B16A16_SFLOAT};
    if (n < 1 || n > 5) return VK_NULL_HANDLE;
    VkShaderModule vs = shader(vs_words, vs_bytes);
    VkShaderModule fs = shader(fs_words, fs_bytes);
    VkPipeline p = VK_NULL_HANDLE;
    VkResult r = VK_ERROR_INITIALIZATION_FAILED;
    if (vs && fs) {
        pipe_states st(vs, fs, n);
        VkVertexInputBindingDescription bind{0, (uint32_t)VTX_STRIDE, VK_VERTEX_INPUT_RATE_VERTEX};
        VkVertexInputAttributeDescription attr[6] = {
            {0, 0, VK_FORMAT_R32G32B32_SFLOAT, VTX_POS},     {1, 0, VK_FORMAT_R32G32B32_SFLOAT, VTX_PREV},
            {2, 0, VK_FORMAT_R32G32_SFLOAT, VTX_UV},          {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, VTX_RECT},
            {4, 0, VK_FORMAT_R32G32B32_SFLOAT, VTX_NRM},      {5, 0, VK_FORMAT_R32G32B32A32_SFLOAT, VTX_COL}};
        VkPipelineVertexInputStateCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &bind;
        vi.vertexAttributeDescriptionCount = 6;
        vi.pVertexAttributeDescriptions = attr;
        VkPipelineDepthStencilStateCreateInfo ds{};
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ds.depthTestEnable = VK_TRUE;
        ds.depthWriteEnable = VK_TRUE;
        ds.depthCompareOp = VK_COMPARE_OP_LESS;
        VkPipelineRenderingCreateInfo ri{};
        ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        ri.colorAttachmentCount = (uint32_t)n;
        ri.pColorAttachmentFormats = TARGETS;
        ri.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.pNext = &ri;
        ci.stageCount = 2;
        ci.pStages = st.stages;
        ci.pVertexInputState = &vi;
        ci.pInputAssemblyState = &st.ia;
        ci.pViewportState = &st.vp;
        ci.pRasterizationState = &st.rs;
        ci.pMultisampleState = &st.ms;
        ci.pDepthStencilState = &ds;
        ci.pColorBlendState = &st.cb;
        ci.pDynamicState = &st.dyn;
        ci.layout = g_vk.scene_layout;
        r = vkCreateGraphicsPipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p);
        if (r != VK_SUCCESS) p = VK_NULL_HANDLE;
    }
    if (vs) vkDestroyShaderModule(g_vk.d.device, vs, nullptr);
    if (fs) vkDestroyShaderModule(g_vk.d.device, fs, nullptr);
    if (!p) logf_("render: the Vulkan scene pipeline failed (%d)\n", (int)r);
    return p;
}

static void write_present_set(VkDescriptorSet set, VkDeviceSize c_offset, VkImageView src) {
    VkDescriptorBufferInfo cb{g_vk.consts.buffer, c_offset, sizeof(scene_consts)};
    VkDescriptorImageInfo img[3] = {
        {VK_NULL_HANDLE, src, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {VK_NULL_HANDLE, g_vk.depth.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {VK_NULL_HANDLE, g_vk.ui.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet w[2]{};
    w[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[0].dstSet = set;
    w[0].dstBinding = BIND_C_BLOCK;
    w[0].descriptorCount = 1;
    w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w[0].pBufferInfo = &cb;
    w[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[1].dstSet = set;
    w[1].dstBinding = BIND_SRC;  // src, depth and ui in one write (consecutive bindings)
    w[1].descriptorCount = 3;
    w[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w[1].pImageInfo = img;
    vkUpdateDescriptorSets(g_vk.d.device, 2, w, 0, nullptr);
}

static void write_present_src(VkImageView src) {
    VkDescriptorImageInfo img{VK_NULL_HANDLE, src, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w[2]{};
    VkDescriptorSet sets[2] = {g_vk.present_set, g_vk.present_set_shot};
    uint32_t n = 0;
    for (VkDescriptorSet s : sets) {
        if (!s) continue;
        w[n].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[n].dstSet = s;
        w[n].dstBinding = BIND_SRC;
        w[n].descriptorCount = 1;
        w[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w[n].pImageInfo = &img;
        n++;
    }
    vkUpdateDescriptorSets(g_vk.d.device, n, w, 0, nullptr);
}

static VkDescriptorSet alloc_set(VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = g_vk.pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet s = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(g_vk.d.device, &ai, &s) != VK_SUCCESS) s = VK_NULL_HANDLE;
    return s;
}

// The present set layout and pipelines, the shared descriptor pool and the
// two present sets: the frame's (constants at offset 0) and the screenshot
// pass's (the copy at offset 2048 whose HDR word is 0).

// A descriptor set layout of `n` bindings and a pipeline layout of that one
// set. False (both handles null) when either cannot be made.
static bool make_set_and_pipeline_layout(const VkDescriptorSetLayoutBinding* bindings, uint32_t n,
                                         VkDescriptorSetLayout* dsl, VkPipelineLayout* layout) {
    VkDevice dev = g_vk.d.device;
    VkDescriptorSetLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = n;
    li.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(dev, &li, nullptr, dsl) != VK_SUCCESS) {
        *dsl = VK_NULL_HANDLE;
        return false;
    }
    VkPipelineLayoutCreateInfo pl{};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 1;
    pl.pSetLayouts = dsl;
    if (vkCreatePipelineLayout(dev, &pl, nullptr, layout) != VK_SUCCESS) {
        *layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

static uint8_t start_present() {
    VkDevice dev = g_vk.d.device;
    VkDescriptorSetLayoutBinding b[4]{};
    b[0] = {BIND_C_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    b[1] = {BIND_SRC, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    b[2] = {BIND_DEPTH, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    b[3] = {BIND_UI, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    if (!make_set_and_pipeline_layout(b, 4, &g_vk.present_dsl, &g_vk.present_layout)) return 0;
    VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4},
                                     {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 20},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
                                     {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2}};
    VkDescriptorPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 4;
    pi.poolSizeCount = g_vk.d.rt_dev ? 4 : 3;
    pi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(dev, &pi, nullptr, &g_vk.pool) != VK_SUCCESS) {
        g_vk.pool = VK_NULL_HANDLE;
        return 0;
    }
    g_vk.present_set = alloc_set(g_vk.present_dsl);
    if (!g_vk.present_set) return 0;
    write_present_set(g_vk.present_set, 0, g_vk.scene.view);

    VkShaderModule vs = shader(PRESENT_VS, PRESENT_VS_size);
    VkShaderModule fs = shader(PRESENT_PS, PRESENT_PS_size);
    if (vs && fs) {
        g_vk.present_pipe = present_pipe_make(vs, fs, VK_FORMAT_R8G8B8A8_UNORM);
        g_vk.present_pipe_hdr = present_pipe_make(vs, fs, VK_FORMAT_R16G16B16A16_SFLOAT);
    }
    if (vs) vkDestroyShaderModule(dev, vs, nullptr);
    if (fs) vkDestroyShaderModule(dev, fs, nullptr);
    g_vk.present_set_shot = alloc_set(g_vk.present_dsl);
    if (g_vk.present_set_shot) write_present_set(g_vk.present_set_shot, CONSTANTS_SHOT_OFFSET, g_vk.scene.view);
    if (!g_vk.present_pipe_hdr || !g_vk.present_set_shot) {
        // HDR output is off for the run; the SDR pipeline alone decides.
        if (g_vk.present_pipe_hdr) vkDestroyPipeline(dev, g_vk.present_pipe_hdr, nullptr);
        g_vk.present_pipe_hdr = VK_NULL_HANDLE;
    }
    return g_vk.present_pipe ? 1 : 0;
}

// The scene set layout (9 bindings, 15 with ray tracing), its pipeline
// layout and the scene set. The scene pipelines join when the level drawing
// brings SCENE_VS and SCENE_PS (scene_pipe_make(SCENE_PS, 2)).
static uint8_t start_scene() {
    const VkShaderStageFlags all = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT |
                                   VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutBinding b[15] = {
        {BIND_C_BLOCK, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, all, nullptr},
        {BIND_LIGHTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_TILE_LIGHTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_ATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_NATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_GRID, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_SNATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_SAOATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        {BIND_HATLAS, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, all, nullptr},
        // ray tracing only
        {BIND_SCENE_AS, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, all, nullptr},
        {BIND_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},  // prev_probes in the probe set
        {BIND_VERTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_TRI_INDEX, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_SVERTS, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
        {BIND_OUT_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, all, nullptr},
    };
    if (!make_set_and_pipeline_layout(b, g_vk.d.rt_dev ? 15 : 9, &g_vk.scene_dsl, &g_vk.scene_layout)) return 0;
    g_vk.scene_set = alloc_set(g_vk.scene_dsl);
    return g_vk.scene_set ? 1 : 0;
}

// The scene programs' pipelines: the raster one always; with a ray-tracing
// device also the ray-traced one, the probe set, the probe buffers and the
// probes pipeline (a failure there leaves ray tracing unavailable).
static constexpr int PROBE_RECORDS = 64 * 64 * 6 * 6;  // float4 records
static constexpr VkDeviceSize PROBE_BYTES = (VkDeviceSize)PROBE_RECORDS * 16;
static constexpr uint32_t PROBE_GROUPS = 384;

static VkPipeline compute_pipe_make(const uint32_t* words, size_t bytes) {
    VkShaderModule cs = shader(words, bytes);
    if (!cs) return VK_NULL_HANDLE;
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = cs;
    ci.stage.pName = "cs";
    ci.layout = g_vk.scene_layout;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(g_vk.d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
    vkDestroyShaderModule(g_vk.d.device, cs, nullptr);
    return p;
}

static uint8_t start_scene_pipes() {
    g_vk.scene_pipe = scene_pipe_make(SCENE_VS, SCENE_VS_size, SCENE_PS, SCENE_PS_size, 2);
    return g_vk.scene_pipe ? 1 : 0;
}

static void rt_start() {
    if (!g_vk.d.rt_dev) return;
    const VkBufferUsageFlags pu = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bool ok = make_buf(&g_vk.probes[0], PROBE_BYTES, pu, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0) &&
              make_buf(&g_vk.probes[1], PROBE_BYTES, pu, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    if (ok) g_vk.probe_set = alloc_set(g_vk.scene_dsl);
    if (ok && g_vk.probe_set) {
        g_vk.probe_pipe = compute_pipe_make(PROBES_CS, PROBES_CS_size);
        g_vk.scene_pipe_rt = scene_pipe_make(SCENE_VS, SCENE_VS_size, SCENE_PS_RT, SCENE_PS_RT_size, 2);
    }
    if (!g_vk.probe_pipe || !g_vk.scene_pipe_rt) {
        logf_("render: ray tracing could not be started (shadows through the tile grid)\n");
        for (VkPipeline* p : {&g_vk.probe_pipe, &g_vk.scene_pipe_rt})
            if (*p) vkDestroyPipeline(g_vk.d.device, *p, nullptr), *p = VK_NULL_HANDLE;
        free_buf(&g_vk.probes[0]);
        free_buf(&g_vk.probes[1]);
        return;
    }
    // First contents: zeros, so a frame before any upload reads no garbage.
    if (begin()) {
        vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[0].buffer, 0, VK_WHOLE_SIZE, 0);
        vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[1].buffer, 0, VK_WHOLE_SIZE, 0);
        submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE);
    }
}

// ---- DLSS ---------------------------------------------------------------------------------------

static void dlss_set_text() {
    g_dlss.text = !g_dlss.available ? DLSS_TEXT_NONE : g_dlss.on ? DLSS_TEXT_ON : DLSS_TEXT_OFF;
}

static uint8_t dlss_create_feature() {
    if (!begin()) return 0;
    int q = g_vk.cfg.dlss_quality;
    uint8_t ok = ngxvk_dlss_create(g_vk.d.device, g_vk.d.cmd, g_dlss.render_w, g_dlss.render_h, g_vk.cfg.width, g_vk.cfg.height,
                                   DLSS_NGX_Q[q]);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    if (ok) g_dlss.made++;
    return ok;
}

static void dlss_start() {
    if (!g_vk.cfg.dlss_dir || !g_dlss.core_loaded) return;
    render_config_normalise(&g_vk.cfg);
    render_size_for_output(g_vk.cfg.dlss_quality, g_vk.cfg.width, g_vk.cfg.height, &g_dlss.render_w, &g_dlss.render_h);
    const wchar_t* paths[1] = {g_vk.cfg.dlss_dir};
    if (!ngxvk_start(g_vk.d.instance, g_vk.d.phys, g_vk.d.device, vkGetInstanceProcAddr, vkGetDeviceProcAddr, g_vk.cfg.log_dir,
                     paths, 1))
        return;
    int w = g_vk.cfg.width, h = g_vk.cfg.height;
    const VkImageUsageFlags guide = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (!make_img_a(&g_dlss.output, w, h, VK_FORMAT_R16G16B16A16_SFLOAT,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_img_a(&g_dlss.diffuse, w, h, VK_FORMAT_R8G8B8A8_UNORM, guide, VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_img_a(&g_dlss.specular, w, h, VK_FORMAT_R8G8B8A8_UNORM, guide, VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_img_a(&g_dlss.normals, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, guide, VK_IMAGE_ASPECT_COLOR_BIT)) {
        logf_("render: out of GPU memory (DLSS)\n");
        return;
    }
    if (!begin()) return;
    for (vk_image* im : {&g_dlss.output, &g_dlss.diffuse, &g_dlss.specular, &g_dlss.normals})
        barrier(*im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    uint8_t ok = ngxvk_dlss_create(g_vk.d.device, g_vk.d.cmd, g_dlss.render_w, g_dlss.render_h, w, h,
                                   DLSS_NGX_Q[g_vk.cfg.dlss_quality]);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    if (ok) g_dlss.made++;
    g_dlss.available = ok;
}

static void dlss_free() {
    free_img(&g_dlss.output);
    free_img(&g_dlss.diffuse);
    free_img(&g_dlss.specular);
    free_img(&g_dlss.normals);
    uint8_t core = g_dlss.core_loaded;
    memset(&g_dlss, 0, sizeof g_dlss);
    g_dlss.core_loaded = core;
    g_dlss.text = DLSS_TEXT_NONE;
}

// ---- swap chain ---------------------------------------------------------------------------------

static void swapchain_free_sems() {
    for (uint32_t i = 0; i < MAX_SWAP_IMAGES; i++) {
        if (g_vk.sc_sems[i]) vkDestroySemaphore(g_vk.d.device, g_vk.sc_sems[i], nullptr);
        g_vk.sc_sems[i] = VK_NULL_HANDLE;
    }
}

static void swapchain_free() {
    swapchain_free_sems();
    if (g_vk.swapchain) vkDestroySwapchainKHR(g_vk.d.device, g_vk.swapchain, nullptr);
    g_vk.swapchain = VK_NULL_HANDLE;
    g_vk.sc_count = 0;
}

static uint8_t make_swapchain() {
    if (!g_vk.d.surface) return 0;
    vkDeviceWaitIdle(g_vk.d.device);
    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vk.d.phys, g_vk.d.surface, &caps) != VK_SUCCESS) return 0;

    VkExtent2D extent = caps.currentExtent;
    if (extent.width == UINT32_MAX) extent = {(uint32_t)g_vk.cfg.width, (uint32_t)g_vk.cfg.height};
    if (extent.width == 0 || extent.height == 0) {
        swapchain_free();
        g_vk.sc_rebuild = 1;
        return 0;
    }

    VkSurfaceFormatKHR formats[MAX_SURFACE_FORMATS];
    uint32_t nf = MAX_SURFACE_FORMATS;
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(g_vk.d.phys, g_vk.d.surface, &nf, formats) < 0) nf = 0;
    VkSurfaceFormatKHR pick{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    uint8_t hdr = 0;
    if (g_hdr.wanted_now && g_vk.d.colorspace && g_vk.present_pipe_hdr) {
        for (uint32_t i = 0; i < nf; i++)
            if (formats[i].format == VK_FORMAT_R16G16B16A16_SFLOAT &&
                formats[i].colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT) {
                pick = formats[i];
                hdr = 1;
                break;
            }
    }
    if (!hdr) {
        if (g_hdr.wanted_now && !g_hdr.no_fp16) {
            logf_("render: HDR: the surface offers no FP16 scRGB format (SDR kept)\n");
            g_hdr.no_fp16 = 1;
        }
        for (uint32_t i = 0; i < nf && pick.format == VK_FORMAT_UNDEFINED; i++)
            if ((formats[i].format == VK_FORMAT_B8G8R8A8_UNORM || formats[i].format == VK_FORMAT_R8G8B8A8_UNORM) &&
                formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
                pick = formats[i];
        if (pick.format == VK_FORMAT_UNDEFINED)
            pick = nf ? formats[0] : VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    }

    VkPresentModeKHR modes[MAX_PRESENT_MODES];
    uint32_t nm = MAX_PRESENT_MODES;
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(g_vk.d.phys, g_vk.d.surface, &nm, modes) < 0) nm = 0;
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (!g_vk.cfg.vsync) {
        bool immediate = false, mailbox = false;
        for (uint32_t i = 0; i < nm; i++) {
            immediate |= modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR;
            mailbox |= modes[i] == VK_PRESENT_MODE_MAILBOX_KHR;
        }
        mode = immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR : mailbox ? VK_PRESENT_MODE_MAILBOX_KHR : mode;
    }

    uint32_t count = caps.minImageCount < 2 ? 2 : caps.minImageCount;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    if (count > MAX_SWAP_IMAGES) count = MAX_SWAP_IMAGES;

    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = g_vk.d.surface;
    ci.minImageCount = count;
    ci.imageFormat = pick.format;
    ci.imageColorSpace = pick.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = g_vk.swapchain;
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    VkResult r = vkCreateSwapchainKHR(g_vk.d.device, &ci, nullptr, &sc);
    swapchain_free();  // the old one and its semaphores go whatever the result
    if (r != VK_SUCCESS) {
        logf_("render: Vulkan swap chain failed (%d)\n", (int)r);
        g_vk.sc_rebuild = 1;
        return 0;
    }
    g_vk.swapchain = sc;
    g_vk.sc_format = pick.format;
    g_vk.sc_extent = extent;
    if (hdr != g_hdr.on) {
        g_hdr.on = hdr;
        logf_("render: HDR output %s\n", hdr ? "on (FP16 scRGB)" : "off");
    }
    uint32_t n = 0;
    vkGetSwapchainImagesKHR(g_vk.d.device, sc, &n, nullptr);
    if (n > MAX_SWAP_IMAGES) {
        logf_("render: Vulkan: the driver made %u swap chain images; the first 8 are used, a frame given another "
              "shows nothing\n",
              n);
        n = MAX_SWAP_IMAGES;
    }
    if (vkGetSwapchainImagesKHR(g_vk.d.device, sc, &n, g_vk.sc_images) < 0) n = 0;
    g_vk.sc_count = n;
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (uint32_t i = 0; i < n; i++)
        if (vkCreateSemaphore(g_vk.d.device, &si, nullptr, &g_vk.sc_sems[i]) != VK_SUCCESS) g_vk.sc_sems[i] = VK_NULL_HANDLE;
    g_vk.sc_rebuild = 0;
    bool stretched = extent.width != (uint32_t)g_vk.cfg.width || extent.height != (uint32_t)g_vk.cfg.height;
    logf_("render: Vulkan swap chain %ux%u, %u images (the picture %dx%d%s)\n", extent.width, extent.height, n,
          g_vk.cfg.width, g_vk.cfg.height, stretched ? ", stretched" : "");
    return 1;
}

// ---- start and stop --------------------------------------------------------------------------------

void render_fx_attach(const fx_passes* passes) { g_fx_table = passes; }  // Vulkan draws its effects itself

// Ray tracing can be used: the device ray traces and the probe buffers,
// probe set and ray-traced pipelines were made.
static uint8_t rt_available() { return g_vk.d.rt_dev && g_vk.probe_pipe && g_vk.scene_pipe_rt ? 1 : 0; }

static const char* lighting_text() {
    return rt_available() && g_vk.rt_on ? "ray tracing (ray queries) with bounced light" : "shadows through the tile grid";
}

static void write_status() {
    if (g_dlss.available)
        snprintf(g_vk.status, sizeof g_vk.status, "%s, output %dx%d, Vulkan, %s, DLSS %s (render %dx%d)", g_vk.d.gpu_name,
                 g_vk.cfg.width, g_vk.cfg.height, lighting_text(), DLSS_QN[g_vk.cfg.dlss_quality], g_dlss.render_w, g_dlss.render_h);
    else
        snprintf(g_vk.status, sizeof g_vk.status, "%s, %dx%d, Vulkan, %s, %s", g_vk.d.gpu_name, g_vk.cfg.width, g_vk.cfg.height,
                 lighting_text(), g_dlss.text ? g_dlss.text : DLSS_TEXT_NONE);
}

static uint8_t fail_init(const char* line) {
    if (line) logf_("%s", line);
    render_shutdown();
    return 0;
}

// The first contents: interface picture cleared, scene targets in the
// layout the present pass reads, the 1 x 1 white high-resolution texture.
static uint8_t first_contents() {
    if (!begin()) return 0;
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
    uint8_t ok = upload_tex(&g_vk.hatlas, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, WHITE, 4, &staging);
    if (!submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE)) ok = 0;
    free_buf(&staging);
    return ok;
}

uint8_t render_init(const render_config* cfg) {
    if (g_vk.d.instance || g_vk.d.device) render_shutdown();
    if (!cfg) {
        logf_("render: no configuration\n");
        return 0;
    }
    uint8_t core = g_dlss.core_loaded;
    memset(&g_vk, 0, sizeof g_vk);
    memset(&g_dlss, 0, sizeof g_dlss);
    g_dlss.core_loaded = core;
    g_dlss.text = DLSS_TEXT_NONE;
    g_vk.cfg = *cfg;
    render_config_normalise(&g_vk.cfg);
    if (g_vk.cfg.width < 1 || g_vk.cfg.height < 1 || g_vk.cfg.width > MAX_OUTPUT_SIDE || g_vk.cfg.height > MAX_OUTPUT_SIDE) {
        logf_("render: output size %dx%d out of range\n", g_vk.cfg.width, g_vk.cfg.height);
        return 0;
    }

    if (g_vk.cfg.dlss_dir && !g_dlss.core_loaded) g_dlss.core_loaded = ngxvk_load();
    vk_ngx_exts ngx{};
    if (g_vk.cfg.dlss_dir && g_dlss.core_loaded)
        ngxvk_extensions(&ngx.instance_names, &ngx.instance_count, &ngx.device_names, &ngx.device_count);
    if (!vkd_create(&g_vk.d, g_vk.cfg.window, &ngx)) return fail_init(nullptr);

    g_vk.ui_scale = render_ui_scale_for(g_vk.cfg.ui_scale, g_vk.cfg.height);
    g_vk.ui_w = g_vk.cfg.width / g_vk.ui_scale;
    g_vk.ui_h = g_vk.cfg.height / g_vk.ui_scale;
    if (g_vk.ui_w < 1) g_vk.ui_w = 1;
    if (g_vk.ui_h < 1) g_vk.ui_h = 1;

    const int w = g_vk.cfg.width, h = g_vk.cfg.height;
    const VkDeviceSize out_bytes = (VkDeviceSize)w * (VkDeviceSize)h * 4;
    const VkImageAspectFlags colour = VK_IMAGE_ASPECT_COLOR_BIT;
    const VkImageUsageFlags target = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (!make_img_a(&g_vk.out, w, h, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, colour) ||
        !make_img_a(&g_vk.scene, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, target | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, colour) ||
        !make_img_a(&g_vk.motion, w, h, VK_FORMAT_R16G16_SFLOAT, target, colour) ||
        !make_img_a(&g_vk.depth, w, h, VK_FORMAT_D32_SFLOAT,
                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT) ||
        !make_img_a(&g_vk.ui, g_vk.ui_w, g_vk.ui_h, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, colour) ||
        !make_host_buf(&g_vk.ui_up, (VkDeviceSize)g_vk.ui_w * g_vk.ui_h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) ||
        !make_host_buf(&g_vk.consts, CONSTANTS_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT) ||
        !make_host_buf(&g_vk.readback, out_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT) ||
        !make_host_buf(&g_vk.lights, (VkDeviceSize)GLIGHT_SLOTS * sizeof(GLight), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) ||
        !make_host_buf(&g_vk.tile_lights, TILE_LIGHTS_BYTES, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) ||
        !make_host_buf(&g_vk.sprites, SPRITE_BYTES,
                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !make_host_buf(&g_vk.staging, STAGING_BYTES, VK_BUFFER_USAGE_TRANSFER_SRC_BIT))
        return fail_init("render: out of GPU memory\n");

    g_hdr.wanted_now = 0;
    g_hdr.on = 0;
    g_hdr.no_fp16 = 0;
    g_hdr.countdown = 0;
    if (g_vk.cfg.window &&
        !make_img_a(&g_vk.hdr_pic, w, h, VK_FORMAT_R16G16B16A16_SFLOAT,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, colour))
        logf_("render: HDR: no FP16 picture (SDR only)\n");

    memset(g_vk.consts.mapped, 0, (size_t)CONSTANTS_BYTES);
    memset(g_vk.lights.mapped, 0, (size_t)g_vk.lights.size);
    memset(g_vk.tile_lights.mapped, 0xFF, (size_t)TILE_LIGHTS_BYTES);
    memset(g_vk.ui_up.mapped, 0, (size_t)g_vk.ui_up.size);
    memset(g_vk.readback.mapped, 0, (size_t)g_vk.readback.size);
    g_vk.texres[0] = 0.0f;

    if (!first_contents()) return fail_init("render: out of GPU memory\n");
    if (!start_present()) return fail_init("render: the Vulkan present pass failed\n");
    if (!start_scene() || !start_scene_pipes()) return fail_init("render: the Vulkan scene pass failed\n");

    rt_start();
    g_vk.rt_on = g_vk.cfg.raytracing;
    dlss_start();
    if (g_dlss.available) {
        g_dlss.on = g_vk.cfg.dlss;
        g_vk.rt_high = g_vk.cfg.rt_high;
        if (rt_available())
            g_vk.scene_pipe_rth = scene_pipe_make(SCENE_VS, SCENE_VS_size, SCENE_PS_RTH, SCENE_PS_RTH_size, 5);
    } else {
        g_dlss.on = 0;
        g_vk.rt_high = g_vk.cfg.rt_high;
    }
    dlss_set_text();

    // Particle, decal and fog-and-smoke passes start here (their own
    // failures switch only that effect off).

    if (g_vk.cfg.window && !make_swapchain() && !g_vk.sc_rebuild)
        return fail_init("render: the window's swap chain could not be made\n");

    render_common_set_output(w, h);
    g_vk.started = 1;
    write_status();
    return 1;
}

void render_shutdown(void) {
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
        if (g_dlss.rr_frames || g_dlss.rr_failed)
            logf_("Ray Reconstruction: %d frames, %d failed (shown with DLSS upscaling)\n", g_dlss.rr_frames, g_dlss.rr_failed);
        vkDeviceWaitIdle(dev);
        ngxvk_stop(dev);
        dlss_free();
        // Particle and decal resources and fog and smoke go here.
        level_free();
        level_as_free();
        free_buf(&g_rt.sprite_pos);
        memset(&g_rt, 0, sizeof g_rt);
        for (VkPipeline p : {g_vk.scene_pipe, g_vk.scene_pipe_rt, g_vk.scene_pipe_rth, g_vk.probe_pipe})
            if (p) vkDestroyPipeline(dev, p, nullptr);
        free_buf(&g_vk.probes[0]);
        free_buf(&g_vk.probes[1]);
        if (g_vk.scene_layout) vkDestroyPipelineLayout(dev, g_vk.scene_layout, nullptr);
        if (g_vk.scene_dsl) vkDestroyDescriptorSetLayout(dev, g_vk.scene_dsl, nullptr);
        free_img(&g_vk.hatlas);
        for (vk_image* im : {&g_vk.out, &g_vk.scene, &g_vk.motion, &g_vk.depth, &g_vk.ui}) free_img(im);
        for (vk_buffer* b : {&g_vk.ui_up, &g_vk.consts, &g_vk.readback, &g_vk.lights, &g_vk.tile_lights, &g_vk.sprites, &g_vk.staging})
            free_buf(b);
        vkd_destroy_device(&g_vk.d);
    }
    vkd_destroy_instance(&g_vk.d);
    g_vk_messages = 0;
    uint8_t core = g_dlss.core_loaded;
    memset(&g_vk, 0, sizeof g_vk);
    memset(&g_dlss, 0, sizeof g_dlss);
    g_dlss.core_loaded = core;
    g_dlss.text = DLSS_TEXT_NONE;
    g_hdr.on = 0;
    g_hdr.wanted_now = 0;
}

const char* render_status(void) { return g_vk.status; }

// ---- level data ---------------------------------------------------------------------------------------

static void write_buffer(VkDescriptorSet set, vk_binding binding, VkDescriptorType type, VkBuffer buf,
                         VkDeviceSize range) {
    VkDescriptorBufferInfo bi{buf, 0, range};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pBufferInfo = &bi;
    vkUpdateDescriptorSets(g_vk.d.device, 1, &w, 0, nullptr);
}

static void write_image(VkDescriptorSet set, vk_binding binding, VkImageView view) {
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &ii;
    vkUpdateDescriptorSets(g_vk.d.device, 1, &w, 0, nullptr);
}

static void write_accel(VkDescriptorSet set, VkAccelerationStructureKHR as) {
    VkWriteDescriptorSetAccelerationStructureKHR wa{};
    wa.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    wa.accelerationStructureCount = 1;
    wa.pAccelerationStructures = &as;
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.pNext = &wa;
    w.dstSet = set;
    w.dstBinding = BIND_SCENE_AS;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    vkUpdateDescriptorSets(g_vk.d.device, 1, &w, 0, nullptr);
}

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

static VkDeviceAddress buf_addr(const vk_buffer& b) {
    VkBufferDeviceAddressInfo i{};
    i.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    i.buffer = b.buffer;
    return vkGetBufferDeviceAddress(g_vk.d.device, &i);
}

static VkDeviceAddress scratch_addr(const vk_buffer& b) {
    constexpr VkDeviceAddress ALIGN = 256;
    return (buf_addr(b) + ALIGN - 1) & ~(ALIGN - 1);
}

static void free_accel(vk_accel* a) {
    if (a->as) vkDestroyAccelerationStructureKHR(g_vk.d.device, a->as, nullptr);
    free_buf(&a->buf);
    memset(a, 0, sizeof *a);
}

static uint8_t make_accel(vk_accel* a, VkAccelerationStructureTypeKHR type, VkDeviceSize size) {
    memset(a, 0, sizeof *a);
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
        a->as = VK_NULL_HANDLE;
        free_accel(a);
        return 0;
    }
    VkAccelerationStructureDeviceAddressInfoKHR ai{};
    ai.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    ai.accelerationStructure = a->as;
    a->addr = vkGetAccelerationStructureDeviceAddressKHR(g_vk.d.device, &ai);
    return 1;
}

// Every earlier write (copies, builds, dispatches) done before later reads.
static void full_barrier() {
    VkMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo di{};
    di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    di.memoryBarrierCount = 1;
    di.pMemoryBarriers = &b;
    vkCmdPipelineBarrier2(g_vk.d.cmd, &di);
}

// One instance: identity transform, the structure, mask and custom index.
static void put_instance(void* at, VkDeviceAddress blas, uint32_t mask, uint32_t custom) {
    VkAccelerationStructureInstanceKHR in{};
    in.transform.matrix[0][0] = in.transform.matrix[1][1] = in.transform.matrix[2][2] = 1.0f;
    in.instanceCustomIndex = custom;
    in.mask = mask;
    in.accelerationStructureReference = blas;
    memcpy(at, &in, sizeof in);
}

// Geometry records of the three kinds of build.
static VkAccelerationStructureGeometryKHR level_geometry() {
    VkAccelerationStructureGeometryKHR g{};
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    g.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    g.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    auto& t = g.geometry.triangles;
    t.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    t.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    t.vertexData.deviceAddress = buf_addr(g_vk.vb);
    t.vertexStride = VTX_STRIDE;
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
    t.vertexStride = 12;
    t.maxVertex = RENDER_MAX_SPRITE_VERTS - 1;
    t.indexType = VK_INDEX_TYPE_NONE_KHR;
    return g;
}

static VkAccelerationStructureGeometryKHR instance_geometry(const vk_buffer& inst) {
    VkAccelerationStructureGeometryKHR g{};
    g.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    g.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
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
    bi.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    bi.geometryCount = 1;
    bi.pGeometries = g;
    return bi;
}

static VkAccelerationStructureBuildSizesInfoKHR build_sizes(const VkAccelerationStructureBuildGeometryInfoKHR& bi,
                                                            uint32_t count) {
    VkAccelerationStructureBuildSizesInfoKHR sz{};
    sz.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    vkGetAccelerationStructureBuildSizesKHR(g_vk.d.device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &bi, &count,
                                            &sz);
    return sz;
}

static void record_build(VkAccelerationStructureBuildGeometryInfoKHR bi, const vk_accel& dst,
                         const vk_buffer& scratch, uint32_t count) {
    bi.dstAccelerationStructure = dst.as;
    bi.scratchData.deviceAddress = scratch_addr(scratch);
    VkAccelerationStructureBuildRangeInfoKHR range{};
    range.primitiveCount = count;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(g_vk.d.cmd, 1, &bi, &ranges);
}

static const VkBufferUsageFlags SCRATCH_USAGE =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
static const VkBufferUsageFlags INSTANCE_USAGE =
    VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

static void sprite_as_free() {
    free_accel(&g_rt.sprite_blas);
    free_accel(&g_rt.both_tlas);
    free_buf(&g_rt.both_inst);
    free_buf(&g_rt.sprite_scratch);
    g_rt.sprites_ready = 0;
}

static void level_as_free() {
    free_accel(&g_rt.level_blas);
    free_accel(&g_rt.level_tlas);
    free_buf(&g_rt.level_inst);
    free_buf(&g_rt.level_scratch);
    sprite_as_free();
    g_rt.ready = 0;
}

// The level's structures, recorded on the upload's command buffer (after a
// full barrier). 1 when they were made.
static uint8_t level_as_record() {
    full_barrier();
    VkAccelerationStructureGeometryKHR lg = level_geometry();
    auto lbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                          VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR, &lg);
    uint32_t prims = (uint32_t)(g_vk.nindices / 3);
    auto lsz = build_sizes(lbi, prims);
    if (!make_host_buf(&g_rt.level_inst, sizeof(VkAccelerationStructureInstanceKHR), INSTANCE_USAGE)) return 0;
    VkAccelerationStructureGeometryKHR tg = instance_geometry(g_rt.level_inst);
    auto tbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                          VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR, &tg);
    auto tsz = build_sizes(tbi, 1);
    VkDeviceSize scratch = (lsz.buildScratchSize > tsz.buildScratchSize ? lsz.buildScratchSize : tsz.buildScratchSize);
    if (!make_accel(&g_rt.level_blas, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, lsz.accelerationStructureSize) ||
        !make_accel(&g_rt.level_tlas, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, tsz.accelerationStructureSize) ||
        !make_buf(&g_rt.level_scratch, scratch + 256, SCRATCH_USAGE, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0))
        return 0;
    put_instance(g_rt.level_inst.mapped, g_rt.level_blas.addr, 0xFF, 0);
    record_build(lbi, g_rt.level_blas, g_rt.level_scratch, prims);
    full_barrier();
    record_build(tbi, g_rt.level_tlas, g_rt.level_scratch, 1);
    full_barrier();

    // The sprites' structures: made now, built by each frame.
    bool ok = g_rt.sprite_pos.buffer ||
              make_host_buf(&g_rt.sprite_pos, (VkDeviceSize)RENDER_MAX_SPRITE_VERTS * 12,
                            VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                                VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    if (ok) {
        VkAccelerationStructureGeometryKHR sg = sprite_geometry();
        auto sbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                              VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &sg);
        auto ssz = build_sizes(sbi, RENDER_MAX_SPRITE_VERTS / 3);
        ok = make_host_buf(&g_rt.both_inst, 2 * sizeof(VkAccelerationStructureInstanceKHR), INSTANCE_USAGE);
        if (ok) {
            VkAccelerationStructureGeometryKHR bg = instance_geometry(g_rt.both_inst);
            auto bbi = build_info(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                                  VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &bg);
            auto bsz = build_sizes(bbi, 2);
            VkDeviceSize sc = ssz.buildScratchSize > bsz.buildScratchSize ? ssz.buildScratchSize : bsz.buildScratchSize;
            ok = make_accel(&g_rt.sprite_blas, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                            ssz.accelerationStructureSize) &&
                 make_accel(&g_rt.both_tlas, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, bsz.accelerationStructureSize) &&
                 make_buf(&g_rt.sprite_scratch, sc + 256, SCRATCH_USAGE, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
        }
    }
    if (ok) {
        g_rt.sprites_ready = 1;
    } else {
        logf_("render: the pictures' shadows: out of GPU memory (the level's alone)\n");
        sprite_as_free();
    }

    // Both probe buffers start from zero.
    vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[0].buffer, 0, VK_WHOLE_SIZE, 0);
    vkCmdFillBuffer(g_vk.d.cmd, g_vk.probes[1].buffer, 0, VK_WHOLE_SIZE, 0);
    full_barrier();
    return 1;
}

static void level_free() {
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
static uint8_t upload_buf(vk_buffer* dst, vk_buffer* staging, const void* data, VkDeviceSize bytes,
                          VkDeviceSize size, VkBufferUsageFlags usage) {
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
    uint8_t ok = 0;
    if (level && level->nverts >= 0 && level->nindices >= 0 && level->nverts <= MESH_MAX_VERTS &&
        level->nindices <= MESH_MAX_INDICES && (level->verts || !level->nverts) &&
        (level->indices || !level->nindices) && level->atlas && level->natlas && level->snatlas &&
        level->saoatlas && indices_in_range(level) && begin()) {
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
    if (!begin()) return 0;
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

// ---- per-frame inputs --------------------------------------------------------------------------------------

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

void render_set_torch(uint8_t on, const float pos[3], const float rgb[3], float intensity, float radius) {
    if (!g_vk.started || !pos || !rgb) return;
    GLight& g = ((GLight*)g_vk.lights.mapped)[0];
    g.pr[0] = pos[0];
    g.pr[1] = pos[1];
    g.pr[2] = pos[2];
    g.pr[3] = radius;
    g.col[0] = rgb[0] * intensity;
    g.col[1] = rgb[1] * intensity;
    g.col[2] = rgb[2] * intensity;
    g.col[3] = on ? 1.0f : 0.0f;
}

// The fog-and-smoke volume, particles and decals come with their passes;
// until then the calls keep nothing and report nothing made.
void render_volume(const vol_desc*) {}
uint8_t render_volume_available(void) { return 0; }
void render_particles_spawn(const P*, int) {}
void render_particles_clear(void) {}
int render_particles_live(void) { return 0; }
void render_decals_add(float, float, float, int, float, float, const float*) {}
void render_decals_clear(void) {}
int render_decals_count(void) { return 0; }

// ---- DLSS, ray tracing ---------------------------------------------------------------------------------------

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
const char* render_dlss_text(void) { return g_dlss.text ? g_dlss.text : DLSS_TEXT_NONE; }

uint8_t render_set_dlss(uint8_t on) {
    g_dlss.on = (on && g_dlss.available) ? 1 : 0;
    g_vk.history_valid = 0;
    dlss_set_text();
    return g_dlss.on;
}

uint8_t render_set_dlss_quality(int q) {
    if (!g_vk.started || !g_dlss.available) return 0;
    q = q < 0 ? 0 : q >= DLSS_QUALITIES ? DLSS_QUALITIES - 1 : q;
    if (q == g_vk.cfg.dlss_quality) return 1;
    int old = g_vk.cfg.dlss_quality;
    vkDeviceWaitIdle(g_vk.d.device);
    ngxvk_rr_release();
    ngxvk_dlss_release();
    g_vk.cfg.dlss_quality = q;
    render_size_for_output(q, g_vk.cfg.width, g_vk.cfg.height, &g_dlss.render_w, &g_dlss.render_h);
    uint8_t ok = dlss_create_feature();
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
    g_dlss.rr_active = 0;
    dlss_set_text();
    logf_("render: DLSS mode %s: %dx%d -> %dx%d (made %d)\n", DLSS_QN[g_vk.cfg.dlss_quality], g_dlss.render_w, g_dlss.render_h,
          g_vk.cfg.width, g_vk.cfg.height, g_dlss.made);
    return ok;
}

uint8_t render_raytracing_available(void) { return rt_available(); }
uint8_t render_raytracing(void) { return rt_available() && g_vk.rt_on; }
void render_set_raytracing(uint8_t on) {
    g_vk.rt_on = on ? 1 : 0;
    g_vk.history_valid = 0;
}
void render_set_rt_high(uint8_t on) { g_vk.rt_high = on ? 1 : 0; }
uint8_t render_rt_high_wanted(void) { return g_vk.rt_high; }
uint8_t render_rt_high_active(void) { return g_dlss.rr_active; }

uint8_t render_dlss5_available(void) { return 0; }
uint8_t render_dlss5_on(void) { return 0; }
uint8_t render_set_dlss5(uint8_t) { return 0; }
void render_set_dlss5_style(int) {}
void render_set_dlss5_params(float, float) {}

// ---- frame ----------------------------------------------------------------------------------------------------

static float halton(uint32_t i, uint32_t base) {
    float f = 1.0f, r = 0.0f;
    while (i > 0) {
        f /= (float)base;
        r += f * (float)(i % base);
        i /= base;
    }
    return r;
}

static bool env_on_once(const char* name, int* cache) {
    if (*cache < 0) {
        const char* v = getenv(name);
        *cache = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return *cache == 1;
}

// The sixteen nearest plain lights in front of the eye for the glows.
static void nearest_lights(scene_consts* c, const render_view* cam) {
    float fwd[3] = {cosf(cam->pitch) * sinf(cam->yaw), sinf(cam->pitch), cosf(cam->pitch) * cosf(cam->yaw)};
    int idx[NEAREST_LIGHTS];
    float dist[NEAREST_LIGHTS];
    int n = 0;
    for (int i = 0; i < g_vk.light_count; i++) {
        const light_rec& l = g_vk.light_copy[i];
        if (l.kind != LIGHT_PLAIN) continue;
        float d[3] = {l.x - cam->x, l.y - cam->y, l.z - cam->z};
        float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (!(d2 <= NEAREST_LIGHT_DIST2)) continue;
        if (fwd[0] * d[0] + fwd[1] * d[1] + fwd[2] * d[2] < LIGHT_BEHIND_LIMIT) continue;
        int at = n;
        while (at > 0 && dist[at - 1] > d2) at--;  // equal distances keep the earlier light first
        if (at >= NEAREST_LIGHTS) continue;
        int last = n < NEAREST_LIGHTS ? n : NEAREST_LIGHTS - 1;
        for (int k = last; k > at; k--) {
            idx[k] = idx[k - 1];
            dist[k] = dist[k - 1];
        }
        idx[at] = i;
        dist[at] = d2;
        if (n < NEAREST_LIGHTS) n++;
    }
    for (int k = 0; k < n; k++) {
        const light_rec& l = g_vk.light_copy[idx[k]];
        float* p = c->lpos[k];
        float* col = c->lcol[k];
        p[0] = l.x;
        p[1] = l.y;
        p[2] = l.z;
        p[3] = l.range;
        col[0] = l.r * l.intensity;
        col[1] = l.g * l.intensity;
        col[2] = l.b * l.intensity;
        col[3] = 0.0f;
    }
    c->linfo[0] = (float)n;
}

static void set4(float* d, float a, float b, float c, float e) {
    d[0] = a;
    d[1] = b;
    d[2] = c;
    d[3] = e;
}

// The present pass into `target` (colour-attachment layout) with a pipeline
// and set.
static void present_pass(const vk_image& target, VkPipeline pipe, VkDescriptorSet set) {
    VkRenderingAttachmentInfo ca{};
    ca.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    ca.imageView = target.view;
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ca.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {(uint32_t)g_vk.cfg.width, (uint32_t)g_vk.cfg.height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    VkCommandBuffer cmd = g_vk.d.cmd;
    vkCmdBeginRendering(cmd, &ri);
    VkViewport vp{0.0f, 0.0f, (float)g_vk.cfg.width, (float)g_vk.cfg.height, 0.0f, 1.0f};
    VkRect2D sc{{0, 0}, {(uint32_t)g_vk.cfg.width, (uint32_t)g_vk.cfg.height}};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.present_layout, 0, 1, &set, 0, nullptr);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
}

// The scene pass: targets cleared (the guide targets too with ray
// reconstruction), the level and the sprites drawn at the render size into
// the top-left corner with the chosen pipeline; then the effects pass's
// place; every target back to shader-read layout.
static void scene_pass(int rw, int rh, VkPipeline pipe, bool rr) {
    VkCommandBuffer cmd = g_vk.d.cmd;
    const int n = rr ? 5 : 2;
    const vk_image* targets[5] = {&g_vk.scene, &g_vk.motion, &g_dlss.diffuse, &g_dlss.specular, &g_dlss.normals};
    for (int i = 0; i < n; i++)
        barrier(*targets[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    barrier(g_vk.depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    VkRenderingAttachmentInfo ca[5]{};
    for (int i = 0; i < n; i++) {
        ca[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        ca[i].imageView = targets[i]->view;
        ca[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        ca[i].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        ca[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    ca[0].clearValue.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    ca[2].clearValue.color = {{0.5f, 0.5f, 0.5f, 0.0f}};
    VkRenderingAttachmentInfo da{};
    da.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    da.imageView = g_vk.depth.view;
    da.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    da.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    da.clearValue.depthStencil = {1.0f, 0};
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {(uint32_t)g_vk.cfg.width, (uint32_t)g_vk.cfg.height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = (uint32_t)n;
    ri.pColorAttachments = ca;
    ri.pDepthAttachment = &da;
    vkCmdBeginRendering(cmd, &ri);
    if (g_vk.level_uploaded && pipe) {
        VkViewport vp{0.0f, (float)rh, (float)rw, -(float)rh, 0.0f, 1.0f};
        VkRect2D sc{{0, 0}, {(uint32_t)rw, (uint32_t)rh}};
        vkCmdSetViewport(cmd, 0, 1, &vp);
        vkCmdSetScissor(cmd, 0, 1, &sc);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.scene_layout, 0, 1, &g_vk.scene_set, 0, nullptr);
        VkDeviceSize zero = 0;
        if (g_vk.nverts > 0 && g_vk.nindices > 0) {
            vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.vb.buffer, &zero);
            vkCmdBindIndexBuffer(cmd, g_vk.ib.buffer, 0, VK_INDEX_TYPE_UINT32);
            vkCmdDrawIndexed(cmd, (uint32_t)g_vk.nindices, 1, 0, 0, 0);
        }
        if (g_vk.sprite_count > 0) {
            vkCmdBindVertexBuffers(cmd, 0, 1, &g_vk.sprites.buffer, &zero);
            vkCmdDraw(cmd, (uint32_t)g_vk.sprite_count, 1, 0, 0);
        }
    }
    vkCmdEndRendering(cmd);
    // The effects pass (decals, then particles) joins here, over the same
    // targets, when the particle and decal passes exist.
    for (int i = 0; i < n; i++)
        barrier(*targets[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    barrier(g_vk.depth, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

static ngxvk_image ngx_img(const vk_image& im) {
    return ngxvk_image{im.image, im.view, im.aspect, im.format, im.width, im.height};
}

// A variable read once: set and beginning with "0".
static bool env_zero_once(const char* name, int* cache) {
    if (*cache < 0) {
        const char* v = getenv(name);
        *cache = (v && v[0] == '0') ? 1 : 0;
    }
    return *cache == 1;
}

// The cards the vertex program turns to face the eye (kind_card of the
// programs: sprites and glows, kinds 2.5..4.5).
static bool kind_card(float kind) { return kind > KIND_ORB + 0.5f && kind < KIND_GLOW + 0.5f; }

// The sprite triangles' corners for the shadow structure: camera-facing
// cards turned towards the eye about the vertical axis as the vertex
// program turns them; everything else at its position.
static void sprite_positions(const render_view* cam, int n) {
    const Vtx* v = (const Vtx*)g_vk.sprites.mapped;
    float* out = (float*)g_rt.sprite_pos.mapped;
    for (int i = 0; i < n; i++) {
        const Vtx& s = v[i];
        float* p = out + i * 3;
        if (kind_card(s.col[3])) {
            float dx = cam->x - s.pos[0] + 0.0001f, dz = cam->z - s.pos[2];
            float d = sqrtf(dx * dx + dz * dz);
            if (d < 0.000001f) d = 0.000001f;
            float ox = s.nrm[0], oy = s.nrm[1];
            p[0] = s.pos[0] - ox * dz / d;
            p[1] = s.pos[1] + oy;
            p[2] = s.pos[2] + ox * dx / d;
        } else {
            p[0] = s.pos[0];
            p[1] = s.pos[1];
            p[2] = s.pos[2];
        }
    }
}

uint8_t render_frame(const render_view* cam, const frame_params* fp, uint8_t reset) {
    // 1-2. Guard; DLSS active and the render size.
    if (!g_vk.started || !cam || !fp) return 0;
    const int ow = g_vk.cfg.width, oh = g_vk.cfg.height;
    const bool dlss = g_dlss.available && g_dlss.on;
    const int rw = dlss ? g_dlss.render_w : ow, rh = dlss ? g_dlss.render_h : oh;

    // 3. Jitter (DLSS only).
    static int jitter_hold = -1;
    float jx = 0.0f, jy = 0.0f, cjx = 0.0f, cjy = 0.0f;
    if (dlss) {
        int phases = (int)(8.0 * (double)ow * ow / ((double)rw * rw) + 0.5);
        if (phases < JITTER_MIN_PHASES) phases = JITTER_MIN_PHASES;
        uint32_t u = env_on_once("QZVIEW_JITTER_HOLD", &jitter_hold) ? 1u : (g_vk.frame % (uint32_t)phases) + 1u;
        jx = halton(u, 2) - 0.5f;
        jy = halton(u, 3) - 0.5f;
        cjx = 2.0f * jx / (float)rw;
        cjy = -2.0f * jy / (float)rh;
    }

    // 4-5. Matrices; the history.
    scene_consts c{};
    float view[16], proj[16];
    view_proj(cam, rw, rh, 0.0f, 0.0f, c.vp_nojit, view, proj);
    view_proj(cam, rw, rh, cjx, cjy, c.vp, nullptr, nullptr);
    float view_t[16], proj_t[16];  // for ray reconstruction, transposed
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) {
            view_t[k * 4 + r] = view[r * 4 + k];
            proj_t[k * 4 + r] = proj[r * 4 + k];
        }
    bool dropped = reset || !g_vk.history_valid;

    // 6. Ray reconstruction.
    const bool rt_active = g_vk.level_uploaded && g_rt.ready && rt_available() && g_vk.rt_on;
    const bool rr_wanted = dlss && rt_active && g_vk.scene_pipe_rth && g_vk.rt_high;
    if (rr_wanted && !ngxvk_rr_ready() && begin()) {
        uint8_t made = ngxvk_rr_create(g_vk.d.device, g_vk.d.cmd, rw, rh, ow, oh, DLSS_NGX_Q[g_vk.cfg.dlss_quality]);
        if (submit_wait(VK_NULL_HANDLE, VK_NULL_HANDLE) && made) dropped = true;
    }
    const bool rr = rr_wanted && ngxvk_rr_ready();
    if (rr != (g_dlss.rr_active != 0)) dropped = true;
    g_dlss.rr_active = rr ? 1 : 0;

    // 7-8. Previous matrix; frame number.
    if (dropped) memcpy(g_vk.prev_vp, c.vp_nojit, sizeof g_vk.prev_vp);
    memcpy(c.vp_prev, g_vk.prev_vp, sizeof c.vp_prev);
    uint32_t frame_no = g_hold ? g_vk.hold_frame : g_vk.frame;
    if (!g_hold) g_vk.hold_frame = g_vk.frame;
    set4(c.eye, cam->x, cam->y, cam->z, (float)frame_no);

    // 9. HDR (no display query on this platform: the check keeps SDR).
    uint8_t can_hdr = g_vk.present_pipe_hdr && g_vk.hdr_pic.image ? 1 : 0;
    if (hdr_frame_check(g_vk.swapchain ? 1 : 0, can_hdr, nullptr)) make_swapchain();
    hdr_fill_out(c.hdrout);

    // 10-12. Effect time, flame lights and the torch.
    const float t = (float)render_effect_secs();
    GLight* gl = (GLight*)g_vk.lights.mapped;
    for (int i = 0; i < g_vk.light_count; i++) {
        const light_rec& l = g_vk.light_copy[i];
        if (l.kind != LIGHT_FLAME) continue;
        GLight* slot = &gl[i + 1];
        slot->pr[0] = l.x;
        slot->pr[1] = l.y;
        slot->pr[2] = l.z;
        const float rgb[3] = {l.r, l.g, l.b};
        render_flame_light(slot, i, rgb, l.intensity, l.flame_size, l.flame_temp, t);
    }
    render_torch_flame(&gl[0], t);

    // 13-14. Nearest plain lights and the rest of the constants.
    nearest_lights(&c, cam);
    const bool maps = fp->normal_maps != 0;
    set4(c.look, 0.06f, fp->bounce, dropped ? 0.0f : 0.93f, fp->sheen);
    set4(c.size, (float)rw, (float)rh, g_vk.cfg.exposure, 0.0f);
    set4(c.post, 1.0f / g_vk.cfg.exposure, 1.0f, render_gamma_exponent(fp->gamma), (float)g_vk.ui_scale);
    c.linfo[1] = maps ? fp->port_normal_strength : 0.0f;
    c.linfo[2] = 0.035f;
    c.linfo[3] = (float)g_debug;
    set4(c.outp, (float)ow, (float)oh, 1.0f / tanf(cam->fov * 0.5f), (float)rw / (float)ow);
    memcpy(c.tint, g_tint, sizeof c.tint);
    set4(c.rtlim, fp->rt_ray_length > 0.0f ? fp->rt_ray_length : RENDER_DEFAULT_RAY_LENGTH,
         (float)(fp->rt_bounces > 0 ? fp->rt_bounces : RENDER_DEFAULT_BOUNCES),
         fp->normal_maps == 1 ? fp->sprite_normal_strength : 0.0f, g_fullbright ? -1.0f : g_shade_k);
    set4(c.torchc, g_torch_rgb[0], g_torch_rgb[1], g_torch_rgb[2], 1.0f);
    set4(c.sprite, maps ? fp->sprite_ao_strength : 0.0f, maps ? fp->sprite_height : 0.0f, fp->texture_ao_strength,
         fp->texture_shadow);
    set4(c.texres, g_vk.texres[0], g_vk.texres[1], g_vk.texres[2], 0.0f);
    int ripples = 0;
    if (g_fx[2] && g_ripples_shown) {
        double now = g_hold ? g_hold_now : render_now_secs();
        for (int i = 0; i < RENDER_RIPPLES; i++) {
            const ripple_slot& r = g_ripple[i];
            if (!(r.birth > 0.0)) continue;
            double age = now - r.birth;
            if (age < 0.0 || age > RIPPLE_LIFE_SECS) continue;
            set4(c.ripple[ripples++], r.x, r.z, (float)age, r.size);
        }
    }
    set4(c.fxw, g_fx[2] ? 1.0f : 0.0f, (float)ripples, t, 0.0f);
    memcpy(g_vk.consts.mapped, &c, sizeof c);

    // 15. The window's image.
    int32_t image = -1;
    VkSemaphore acquired = VK_NULL_HANDLE;
    if (g_vk.d.surface) {
        if (!g_vk.swapchain || g_vk.sc_rebuild) make_swapchain();
        if (g_vk.swapchain) {
            uint32_t idx = 0;
            VkResult r = vkAcquireNextImageKHR(g_vk.d.device, g_vk.swapchain, UINT64_MAX, g_vk.d.sem, VK_NULL_HANDLE, &idx);
            if (r == VK_ERROR_OUT_OF_DATE_KHR) {
                if (make_swapchain())
                    r = vkAcquireNextImageKHR(g_vk.d.device, g_vk.swapchain, UINT64_MAX, g_vk.d.sem, VK_NULL_HANDLE, &idx);
            }
            if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
                acquired = g_vk.d.sem;  // signalled: the submission must wait on it
                if (r == VK_SUBOPTIMAL_KHR) g_vk.sc_rebuild = 1;
                if (idx < g_vk.sc_count && g_vk.sc_sems[idx])
                    image = (int32_t)idx;
                else
                    g_vk.sc_rebuild = 1;
            }
        }
    }

    // 16. Ray-tracing bindings: the structure the shadows see, and the probe
    // pair (this frame writes buffer frame & 1 and reads the other).
    static int card_shadow_env = -1;
    const bool sprite_as = rt_active && g_rt.sprites_ready && g_card_shadows &&
                           !env_zero_once("QZVIEW_CARDSHADOW", &card_shadow_env);
    if (rt_active) {
        VkAccelerationStructureKHR as = sprite_as ? g_rt.both_tlas.as : g_rt.level_tlas.as;
        write_accel(g_vk.scene_set, as);
        write_accel(g_vk.probe_set, as);
        const vk_buffer& cur = g_vk.probes[g_vk.frame & 1];
        const vk_buffer& prev = g_vk.probes[(g_vk.frame & 1) ^ 1];
        write_buffer(g_vk.probe_set, BIND_OUT_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, cur.buffer, VK_WHOLE_SIZE);
        write_buffer(g_vk.probe_set, BIND_PREV_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, prev.buffer, VK_WHOLE_SIZE);
        write_buffer(g_vk.scene_set, BIND_PROBES, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, cur.buffer, VK_WHOLE_SIZE);
    }

    // 17. One command buffer for the frame.
    if (!begin()) return 0;
    VkCommandBuffer cmd = g_vk.d.cmd;

    // 18. Interface picture.
    if (g_vk.ui_changed) {
        barrier(g_vk.ui, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {(uint32_t)g_vk.ui_w, (uint32_t)g_vk.ui_h, 1};
        vkCmdCopyBufferToImage(cmd, g_vk.ui_up.buffer, g_vk.ui.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        barrier(g_vk.ui, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        g_vk.ui_changed = 0;
    }

    // 19. Atlas rows waiting.
    if (g_vk.atlas_rows > 0 && g_vk.level_uploaded) {
        barrier(g_vk.atlas, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {(uint32_t)ATLAS_W, (uint32_t)g_vk.atlas_rows, 1};
        vkCmdCopyBufferToImage(cmd, g_vk.staging.buffer, g_vk.atlas.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        barrier(g_vk.atlas, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        g_vk.atlas_rows = 0;
    }

    // 20. Sprite structures and light probes.
    if (rt_active) {
        if (g_rt.sprites_ready) {
            uint32_t tris = (uint32_t)(g_vk.sprite_count / 3);
            sprite_positions(cam, (int)tris * 3);
            if (tris > 0) {
                VkAccelerationStructureGeometryKHR sg = sprite_geometry();
                record_build(build_info(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR,
                                        VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &sg),
                             g_rt.sprite_blas, g_rt.sprite_scratch, tris);
                full_barrier();
            }
            put_instance(g_rt.both_inst.mapped, g_rt.level_blas.addr, 0x01, 0);
            put_instance((uint8_t*)g_rt.both_inst.mapped + sizeof(VkAccelerationStructureInstanceKHR),
                         g_rt.sprite_blas.addr, 0x02, 1);
            VkAccelerationStructureGeometryKHR bg = instance_geometry(g_rt.both_inst);
            record_build(build_info(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                                    VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR, &bg),
                         g_rt.both_tlas, g_rt.sprite_scratch, tris > 0 ? 2 : 1);
            full_barrier();
        }
        if (!g_probes_off) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.probe_pipe);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.scene_layout, 0, 1, &g_vk.probe_set, 0,
                                    nullptr);
            vkCmdDispatch(cmd, PROBE_GROUPS, 1, 1);
            full_barrier();
        }
    }

    // 21-23. Particles, decals and the fog-and-smoke simulation join here
    // when their passes exist.

    // 24-26. Scene pass and effects pass; targets back to shader-read.
    VkPipeline pipe = rr ? g_vk.scene_pipe_rth : rt_active ? g_vk.scene_pipe_rt : g_vk.scene_pipe;
    scene_pass(rw, rh, pipe, rr);

    // 27. Fog composite (with the fog-and-smoke passes).

    // 28. DLSS.
    VkImageView present_src = g_vk.scene.view;
    if (dlss) {
        barrier(g_dlss.output, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        ngxvk_image col = ngx_img(g_vk.scene), dep = ngx_img(g_vk.depth), mot = ngx_img(g_vk.motion), out = ngx_img(g_dlss.output);
        uint8_t ok = 0;
        if (rr) {
            ngxvk_image dif = ngx_img(g_dlss.diffuse), spe = ngx_img(g_dlss.specular), nor = ngx_img(g_dlss.normals);
            ok = ngxvk_rr_evaluate(cmd, &col, &dep, &mot, &dif, &spe, &nor, &out, jx, jy, rw, rh, view_t, proj_t,
                                   dropped ? 1 : 0);
            if (ok)
                g_dlss.rr_frames++;
            else
                g_dlss.rr_failed++;
        }
        if (!ok) ok = ngxvk_dlss_evaluate(cmd, &col, &dep, &mot, &out, jx, jy, rw, rh, dropped ? 1 : 0);
        if (!ok && (rw != ow || rh != oh)) {
            // The evaluation failed: the scene (drawn at the render size in
            // the top-left corner) is scaled over the whole output instead
            // of showing as a small picture in the corner.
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
        if (ok) present_src = g_dlss.output.view;
    }

    // 29. Present pass: the interface over the 3D view.
    write_present_src(present_src);
    const bool hdr_target = g_hdr.on && g_vk.present_pipe_hdr && g_vk.hdr_pic.image && image >= 0;
    const bool shot = g_want_shot || !g_vk.cfg.window;
    const vk_image& target = hdr_target ? g_vk.hdr_pic : g_vk.out;
    uint8_t& used = hdr_target ? g_vk.hdr_used : g_vk.out_used;
    barrier(target, used ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    used = 1;
    present_pass(target, hdr_target ? g_vk.present_pipe_hdr : g_vk.present_pipe, g_vk.present_set);
    barrier(target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (hdr_target && shot) {
        // The screenshot is an SDR picture: the constants' copy with HDR off.
        scene_consts copy = c;
        copy.hdrout[0] = 0.0f;
        memcpy((uint8_t*)g_vk.consts.mapped + CONSTANTS_SHOT_OFFSET, &copy, sizeof copy);
        barrier(g_vk.out, g_vk.out_used ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        g_vk.out_used = 1;
        present_pass(g_vk.out, g_vk.present_pipe, g_vk.present_set_shot);
        barrier(g_vk.out, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    }

    // 30. Read-back.
    if (shot) {
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {(uint32_t)ow, (uint32_t)oh, 1};
        vkCmdCopyImageToBuffer(cmd, g_vk.out.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk.readback.buffer, 1, &r);
        host_read_barrier();
        g_want_shot = 0;
    }

    // 31. Blit to the window's image.
    if (image >= 0) {
        VkImage sc = g_vk.sc_images[image];
        barrier(sc, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkImageBlit b{};
        b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        b.srcOffsets[1] = {ow, oh, 1};
        b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        b.dstOffsets[1] = {(int32_t)g_vk.sc_extent.width, (int32_t)g_vk.sc_extent.height, 1};
        bool same = g_vk.sc_extent.width == (uint32_t)ow && g_vk.sc_extent.height == (uint32_t)oh;
        vkCmdBlitImage(cmd, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, sc,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, same ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
        barrier(sc, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    }

    // 32. Submit and wait.
    uint8_t ok = submit_wait(acquired, image >= 0 ? g_vk.sc_sems[image] : VK_NULL_HANDLE);
    if (shot && ok) g_vk.readback_valid = 1;

    // 33. Present.
    if (image >= 0 && ok) {
        uint32_t idx = (uint32_t)image;
        VkPresentInfoKHR pi{};
        pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &g_vk.sc_sems[image];
        pi.swapchainCount = 1;
        pi.pSwapchains = &g_vk.swapchain;
        pi.pImageIndices = &idx;
        VkResult r = vkQueuePresentKHR(g_vk.d.queue, &pi);
        if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR)
            g_vk.sc_rebuild = 1;
        else if (r != VK_SUCCESS)
            logf_("render: Vulkan present failed (%d)\n", (int)r);
        vkQueueWaitIdle(g_vk.d.queue);
    }

    // 34. Keep what the next frame needs.
    memcpy(g_vk.prev_vp, c.vp_nojit, sizeof g_vk.prev_vp);
    g_vk.history_valid = 1;
    g_vk.frame++;
    return ok;
}

// ---- read-back ----------------------------------------------------------------------------------------------

uint8_t render_readback(uint8_t* dst) {
    if (!g_vk.started || !dst) return 0;
    memcpy(dst, g_vk.readback.mapped, (size_t)g_vk.cfg.width * g_vk.cfg.height * 4);
    return 1;
}

void render_vk_swapchain(uint32_t* w, uint32_t* h, uint32_t* images) {
    bool have = g_vk.started && g_vk.swapchain;
    if (w) *w = have ? g_vk.sc_extent.width : 0;
    if (h) *h = have ? g_vk.sc_extent.height : 0;
    if (images) *images = have ? g_vk.sc_count : 0;
}

void render_vk_probes(uint8_t on) { g_probes_off = on ? 0 : 1; }

const scene_consts* render_vk_constants(void) { return g_vk.started ? (const scene_consts*)g_vk.consts.mapped : nullptr; }
