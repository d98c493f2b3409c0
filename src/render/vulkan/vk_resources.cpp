// vk_resources: the Vulkan back-end's images, buffers and their memory, the
// barriers every pass uses, shader modules and the one-shot submission.
//
// Every image and buffer has an allocation of its own (the first memory type
// that fits), counted in g_vk's mem_allocs and mem_bytes while it lives;
// host-visible buffers and images are mapped whole once and stay mapped.
// A failed step gives 0 and leaves the record zeroed, so the callers' free
// functions can run on it. Sizes come from the back-end itself, never from
// outside input.
#include "vk_state.h"

#include "render_vk.h"

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

// Returns the first memory type allowed by `allowed` (bit i stands for type i) that has all of
// `required` and `preferred`; failing that, the first with `required` alone; and -1 when none
// fits. For example, take allowed 0b0110, type 1 host-visible, type 2 host-visible and
// device-local, and preferred device-local: the first pass returns 2. With allowed 0b0010, it
// falls back to 1.
static int32_t memory_type(uint32_t allowed, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) {
    const VkPhysicalDeviceMemoryProperties& m = g_vk.d.mem;
    VkMemoryPropertyFlags both = required | preferred;
    for (uint32_t i = 0; i < m.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (m.memoryTypes[i].propertyFlags & both) == both) return (int32_t)i;
    for (uint32_t i = 0; i < m.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (m.memoryTypes[i].propertyFlags & required) == required) return (int32_t)i;
    return -1;
}

// One allocation of device memory, counted; 0 on failure.
static uint8_t allocate(const VkMemoryAllocateInfo& ai, VkDeviceMemory* memory) {
    if (vkAllocateMemory(g_vk.d.device, &ai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return 0;
    }
    // The counters rise only on success and fall in release by the same size, so render_vk_memory
    // reports only live allocations.
    g_vk.mem_allocs++;
    g_vk.mem_bytes += ai.allocationSize;
    return 1;
}

// `bytes` must be the size allocate counted. Null memory changes nothing, so half-made records can
// be released.
static void release(VkDeviceMemory memory, VkDeviceSize bytes) {
    if (!memory) return;
    vkFreeMemory(g_vk.d.device, memory, nullptr);  // unmaps too
    g_vk.mem_allocs--;
    g_vk.mem_bytes -= bytes;
}

// Destroys the view, image and memory in that order, then zeroes the record, so a second call
// finds only null handles. With no device it returns and leaves the record untouched.
void free_img(vk_image* im) {
    VkDevice dev = g_vk.d.device;
    if (!dev) return;
    if (im->view) vkDestroyImageView(dev, im->view, nullptr);
    if (im->image) vkDestroyImage(dev, im->image, nullptr);
    release(im->memory, im->mem_bytes);
    memset(im, 0, sizeof *im);
}

// Like free_img: after the zeroing, calling it again is harmless.
void free_buf(vk_buffer* b) {
    VkDevice dev = g_vk.d.device;
    if (!dev) return;
    if (b->buffer) vkDestroyBuffer(dev, b->buffer, nullptr);
    release(b->memory, b->mem_bytes);
    memset(b, 0, sizeof *b);
}

// Either pointer may be null.
void render_vk_memory(uint32_t* allocations, uint64_t* bytes) {
    if (allocations) *allocations = g_vk.mem_allocs;
    if (bytes) *bytes = g_vk.mem_bytes;
}

// Host images from make_host_img stay in GENERAL, where the CPU writes them; device images are
// read in SHADER_READ_ONLY_OPTIMAL.
VkImageLayout sampled_layout(const vk_image& im) {
    return im.mapped ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

// A 2D image, or a 3D one of `depth` layers (depth > 0), with its memory
// and view; *bytes (when given) the memory's size.
static uint8_t make_img(vk_image* im, int w, int h, int depth, VkFormat format, VkImageUsageFlags usage,
                        VkImageAspectFlags aspect, VkDeviceSize* bytes) {
    // Zeroed first so that every failure path below can hand the record to free_img, which
    // releases only what exists.
    memset(im, 0, sizeof *im);
    VkDevice dev = g_vk.d.device;
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = depth > 0 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    ci.format = format;
    // A 2D image keeps depth 1; depth 32, for example, makes a w×h×32 volume with a 3D view.
    ci.extent = {(uint32_t)w, (uint32_t)h, depth > 0 ? (uint32_t)depth : 1u};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Created in UNDEFINED, so the caller's first barrier must start from UNDEFINED, which
    // discards any contents.
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(dev, &ci, nullptr, &im->image) != VK_SUCCESS) {
        im->image = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev, im->image, &req);
    // Device-local is required, with no preferred flags; a result of -1 is caught at the
    // allocation below.
    int32_t type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    if (type < 0 || !allocate(ai, &im->memory)) {
        free_img(im);
        return 0;
    }
    // Recorded right after the allocation so that a failed bind or view still subtracts the
    // counted size through free_img.
    im->mem_bytes = ai.allocationSize;
    if (vkBindImageMemory(dev, im->image, im->memory, 0) != VK_SUCCESS) {
        free_img(im);
        return 0;
    }
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = im->image;
    vi.viewType = depth > 0 ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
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
    // `bytes` reports the required size, which is also the allocation size.
    if (bytes) *bytes = req.size;
    return 1;
}

uint8_t make_img_a(vk_image* im, int w, int h, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect) {
    return make_img(im, w, h, 0, format, usage, aspect, nullptr);
}

uint8_t make_img_3d(vk_image* im, int w, int h, int depth, VkFormat format, VkImageUsageFlags usage,
                    VkDeviceSize* bytes) {
    return make_img(im, w, h, depth, format, usage, VK_IMAGE_ASPECT_COLOR_BIT, bytes);
}

uint8_t make_buf(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required,
                 VkMemoryPropertyFlags preferred) {
    // Zeroed first so every failure can end in free_buf.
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
    // Memory for a buffer with device-address usage must be allocated with the device-address
    // flag; other buffers get no flags chain.
    if (usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) ai.pNext = &fi;
    if (type < 0 || !allocate(ai, &b->memory)) {
        free_buf(b);
        return 0;
    }
    b->mem_bytes = ai.allocationSize;
    if (vkBindBufferMemory(dev, b->buffer, b->memory, 0) != VK_SUCCESS) {
        free_buf(b);
        return 0;
    }
    // Checked on the type actually chosen, not on `required`, so a buffer whose preferred flags
    // landed it in host-visible memory is also mapped, whole, for its lifetime.
    if (g_vk.d.mem.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        if (vkMapMemory(dev, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
            b->mapped = nullptr;
            free_buf(b);
            return 0;
        }
    }
    // `size` is the requested size; mem_bytes holds the allocation, which can be larger.
    b->size = size;
    return 1;
}

// Host-visible coherent memory is required, so CPU writes through `mapped` need no flush; the
// result is 1 only when a mapping exists.
uint8_t make_host_buf(vk_buffer* b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags preferred) {
    return make_buf(b, size, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                    preferred) &&
           b->mapped;
}

uint8_t make_host_img(vk_image* im, int w, int h, VkFormat format) {
    memset(im, 0, sizeof *im);
    // Only on a CPU device; elsewhere it returns 0 with a zeroed record.
    if (!g_vk.d.cpu_dev) return 0;
    VkFormatProperties fp;
    vkGetPhysicalDeviceFormatProperties(g_vk.d.phys, format, &fp);
    VkImageFormatProperties ip;
    // Linear tiling must support sampling at this size, because the CPU writes texels straight
    // into the image's memory.
    if (!(fp.linearTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) ||
        vkGetPhysicalDeviceImageFormatProperties(g_vk.d.phys, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR,
                                                 VK_IMAGE_USAGE_SAMPLED_BIT, 0, &ip) != VK_SUCCESS ||
        ip.maxExtent.width < (uint32_t)w || ip.maxExtent.height < (uint32_t)h)
        return 0;
    VkDevice dev = g_vk.d.device;
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {(uint32_t)w, (uint32_t)h, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_LINEAR;
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // PREINITIALIZED keeps whatever is written before the move to GENERAL below.
    ci.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    if (vkCreateImage(dev, &ci, nullptr, &im->image) != VK_SUCCESS) {
        im->image = VK_NULL_HANDLE;
        return 0;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev, im->image, &req);
    int32_t type = memory_type(req.memoryTypeBits,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                               VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = (uint32_t)type;
    void* base = nullptr;
    if (type < 0 || !allocate(ai, &im->memory)) {
        free_img(im);
        return 0;
    }
    im->mem_bytes = ai.allocationSize;
    if (vkBindImageMemory(dev, im->image, im->memory, 0) != VK_SUCCESS ||
        vkMapMemory(dev, im->memory, 0, VK_WHOLE_SIZE, 0, &base) != VK_SUCCESS) {
        free_img(im);
        return 0;
    }
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The CPU device's memory is the host's, faulted in a page at a time at
    // the first write: one call maps it all (a hint; failure changes nothing).
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE)), from = uintptr_t(base) & ~(page - 1);
    madvise((void*)from, size_t(uintptr_t(base) + req.size - from), MADV_POPULATE_WRITE);
#endif
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout;
    // Rows of a linear image may be padded and may start at an offset, so writers must begin at
    // mapped and step by row_pitch rather than by width.
    vkGetImageSubresourceLayout(dev, im->image, &sub, &layout);
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = im->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(dev, &vi, nullptr, &im->view) != VK_SUCCESS) {
        im->view = VK_NULL_HANDLE;
        free_img(im);
        return 0;
    }
    im->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    im->format = format;
    im->width = (uint32_t)w;
    im->height = (uint32_t)h;
    im->mapped = (uint8_t*)base + layout.offset;
    im->row_pitch = layout.rowPitch;
    // Recorded on g_vk.d.cmd, so a command buffer must be recording; until it is submitted, the
    // image is still in PREINITIALIZED.
    barrier(im->image, im->aspect, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL);
    return 1;
}

// One full image barrier: every earlier write is done and visible to every
// later command before the layout change.
void barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to) {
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
    // Covers mip 0 and layer 0 only, the one level and layer every image made here has.
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    VkDependencyInfo di{};
    di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(g_vk.d.cmd, &di);
}

void barrier(const vk_image& im, VkImageLayout from, VkImageLayout to) { barrier(im.image, im.aspect, from, to); }

VkRenderingAttachmentInfo attachment(const vk_image& im, VkImageLayout layout, VkAttachmentLoadOp load,
                                     VkClearValue clear) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = im.view;
    a.imageLayout = layout;
    a.loadOp = load;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.clearValue = clear;
    return a;
}

// The render area is the configured output size, so every attachment must be at least that large.
void begin_rendering(const VkRenderingAttachmentInfo* colours, uint32_t n, const VkRenderingAttachmentInfo* depth) {
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {(uint32_t)g_vk.cfg.width, (uint32_t)g_vk.cfg.height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = n;
    ri.pColorAttachments = colours;
    ri.pDepthAttachment = depth;
    vkCmdBeginRendering(g_vk.d.cmd, &ri);
}

void set_viewport(int w, int h, bool flip_y) {
    // A flipped viewport starts at y = h with height −h. For h = 720, y is 720 and the height
    // −720, which turns the picture upside down. The scissor always covers w by h.
    VkViewport vp{0.0f, flip_y ? (float)h : 0.0f, (float)w, flip_y ? -(float)h : (float)h, 0.0f, 1.0f};
    VkRect2D sc{{0, 0}, {(uint32_t)w, (uint32_t)h}};
    vkCmdSetViewport(g_vk.d.cmd, 0, 1, &vp);
    vkCmdSetScissor(g_vk.d.cmd, 0, 1, &sc);
}

// Every earlier write (copies, builds, dispatches) done and visible to every
// later command: the one memory barrier of the back-end, named below for
// what it guards at each use.
static void full_memory_barrier() {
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

// Each of these names records the same full barrier.
void upload_to_as_build_barrier() { full_memory_barrier(); }
void blas_to_tlas_barrier() { full_memory_barrier(); }
void as_build_to_trace_barrier() { full_memory_barrier(); }
void probe_fill_to_probes_barrier() { full_memory_barrier(); }
void probes_to_scene_barrier() { full_memory_barrier(); }
void volume_pass_barrier() { full_memory_barrier(); }
void particle_update_to_spawn_barrier() { full_memory_barrier(); }
void particles_to_draw_barrier() { full_memory_barrier(); }
void scene_to_effects_barrier() { full_memory_barrier(); }

// The read-back copy made visible to the host.
void readback_to_host_barrier() {
    VkMemoryBarrier2 b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    // The host stage is the destination; the host may read only after waiting for the submission,
    // for example through submit_wait.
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
uint8_t upload_tex(vk_image* im, int w, int h, VkFormat format, const uint8_t* pixels, int texel_bytes,
                   vk_buffer* staging) {
    // Computed in 64 bits so large sizes cannot overflow int: 4096 × 4096 × 8 is 134217728 bytes.
    // `pixels` must hold that many bytes, with rows packed tightly, since the copy gives no row
    // length.
    VkDeviceSize bytes = (VkDeviceSize)w * (VkDeviceSize)h * (VkDeviceSize)texel_bytes;
    if (!make_img_a(im, w, h, format, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT) ||
        !make_host_buf(staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        // Both records are either zeroed by their make call or freed here, so freeing both is
        // harmless whichever one failed.
        free_img(im);
        free_buf(staging);
        logf_("render: out of GPU memory\n");
        return 0;
    }
    memcpy(staging->mapped, pixels, (size_t)bytes);
    // The move from UNDEFINED discards old contents; the image ends in SHADER_READ_ONLY_OPTIMAL,
    // as sampled_layout expects for device images.
    barrier(*im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    vkCmdCopyBufferToImage(g_vk.d.cmd, staging->buffer, im->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    barrier(*im, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return 1;
}

// A shader module from embedded SPIR-V (copied to an aligned heap block).
VkShaderModule shader(const uint32_t* spirv, size_t bytes) {
    // The heap copy gives pCode the four-byte alignment Vulkan requires. A size of 0 still
    // allocates 4 bytes, so the null check means only a failed allocation; otherwise `bytes` must
    // be a multiple of 4.
    uint32_t* copy = (uint32_t*)malloc(bytes ? bytes : 4);
    if (!copy) return VK_NULL_HANDLE;
    memcpy(copy, spirv, bytes);
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = bytes;
    ci.pCode = copy;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkCreateShaderModule(g_vk.d.device, &ci, nullptr, &m) != VK_SUCCESS) m = VK_NULL_HANDLE;
    // Freed at once, because Vulkan does not keep pCode after the create call returns.
    free(copy);
    return m;
}

uint8_t cmd_begin() { return vkd_begin(&g_vk.d); }

uint8_t submit_wait(VkSemaphore wait, VkSemaphore signal) { return vkd_submit_wait(&g_vk.d, wait, signal); }
