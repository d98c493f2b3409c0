// vk_swapchain: the window's swap chain on the Vulkan back-end: made at start
// and again whenever the window's size, a present result or the HDR switch
// asks, acquired and presented by each frame.
//
// Limits: at most 64 surface formats, 16 present modes and 8 images are
// taken; a window of 0 x 0 has no swap chain until it has a size (frames
// still render). Driver results are checked, never trusted for counts.
#include "vk_state.h"

#include "render_vk.h"

constexpr uint32_t MAX_SURFACE_FORMATS = 64;
constexpr uint32_t MAX_PRESENT_MODES = 16;

// Destroys every per-image present semaphore and nulls its slot, so a later free, or a rebuild
// with fewer images, never meets a stale handle.
static void swapchain_free_sems() {
    for (uint32_t i = 0; i < MAX_SWAP_IMAGES; i++) {
        if (g_vk.sc_sems[i]) vkDestroySemaphore(g_vk.d.device, g_vk.sc_sems[i], nullptr);
        g_vk.sc_sems[i] = VK_NULL_HANDLE;
    }
}

// Leaving sc_count at 0 makes swapchain_acquire reject every index until the images are fetched
// again; make_swapchain calls this both on a zero-size window and right after creating the new
// chain.
void swapchain_free() {
    swapchain_free_sems();
    if (g_vk.swapchain) vkDestroySwapchainKHR(g_vk.d.device, g_vk.swapchain, nullptr);
    g_vk.swapchain = VK_NULL_HANDLE;
    g_vk.sc_count = 0;
}

// Returns 1 once a new swap chain, its images and their semaphores are in place. On 0 there is no
// usable chain, and except for a missing surface or a failed capability query, sc_rebuild is left
// set so the next acquire tries again.
uint8_t make_swapchain() {
    if (!g_vk.d.surface) return 0;
    // The device must be idle because the old swap chain and its semaphores are destroyed further
    // down.
    vkDeviceWaitIdle(g_vk.d.device);
    VkSurfaceCapabilitiesKHR caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vk.d.phys, g_vk.d.surface, &caps) != VK_SUCCESS) return 0;

    VkExtent2D extent = caps.currentExtent;
    // A currentExtent width of UINT32_MAX means the surface takes its size from the swap chain, so
    // the configured picture size is used instead.
    if (extent.width == UINT32_MAX) extent = {(uint32_t)g_vk.cfg.width, (uint32_t)g_vk.cfg.height};
    // For a minimised window the old chain is dropped and sc_rebuild keeps swapchain_acquire
    // retrying each frame until the size is non-zero.
    if (extent.width == 0 || extent.height == 0) {
        swapchain_free();
        g_vk.sc_rebuild = 1;
        return 0;
    }

    VkSurfaceFormatKHR formats[MAX_SURFACE_FORMATS];
    uint32_t nf = MAX_SURFACE_FORMATS;
    // Only a negative result is an error; VK_INCOMPLETE is positive, so when more formats exist
    // the 64 written are still used.
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(g_vk.d.phys, g_vk.d.surface, &nf, formats) < 0) nf = 0;
    VkSurfaceFormatKHR pick{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    uint8_t hdr = 0;
    // HDR needs the request, the device's colour-space support and the HDR present pipeline, and
    // only FP16 extended linear sRGB qualifies.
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
        // no_fp16 is set here and never cleared in this file, so the line is logged once.
        if (g_hdr.wanted_now && !g_hdr.no_fp16) {
            logf_("render: HDR: the surface offers no FP16 scRGB format (SDR kept)\n");
            g_hdr.no_fp16 = 1;
        }
        // Takes the first 8-bit sRGB format. Failing that it takes the first format offered, or
        // B8G8R8A8 sRGB when the driver listed none.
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
    // With vsync the mode is FIFO, which every surface supports. Without it, immediate beats
    // mailbox, and FIFO stays when neither is offered.
    if (!g_vk.cfg.vsync) {
        bool immediate = false, mailbox = false;
        for (uint32_t i = 0; i < nm; i++) {
            immediate |= modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR;
            mailbox |= modes[i] == VK_PRESENT_MODE_MAILBOX_KHR;
        }
        mode = immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR : mailbox ? VK_PRESENT_MODE_MAILBOX_KHR : mode;
    }

    // Example: minImageCount 3 with maxImageCount 0 (no upper limit) gives 3; a minimum of 1 is
    // raised to 2; the result is then capped by maxImageCount and by MAX_SWAP_IMAGES.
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
    // Handing over the previous chain lets the driver hand its resources on; the old chain is
    // freed right after creation whatever the result.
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
    // g_hdr.on follows the format actually chosen, and a line is logged only when it changes.
    if (hdr != g_hdr.on) {
        g_hdr.on = hdr;
        logf_("render: HDR output %s\n", hdr ? "on (FP16 scRGB)" : "off");
    }
    uint32_t n = 0;
    // The first call only counts the images. When there are too many, the second call fetches just
    // MAX_SWAP_IMAGES; the resulting VK_INCOMPLETE is not negative, so it is accepted.
    vkGetSwapchainImagesKHR(g_vk.d.device, sc, &n, nullptr);
    if (n > MAX_SWAP_IMAGES) {
        logf_(
            "render: Vulkan: the driver made %u swap chain images; the first 8 are used, a frame given another "
            "shows nothing\n",
            n);
        n = MAX_SWAP_IMAGES;
    }
    // A failed fetch leaves sc_count at 0, so every acquire then returns -1 and asks for a
    // rebuild.
    if (vkGetSwapchainImagesKHR(g_vk.d.device, sc, &n, g_vk.sc_images) < 0) n = 0;
    g_vk.sc_count = n;
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    // A semaphore that cannot be made stays null; swapchain_acquire refuses that index and sets
    // sc_rebuild.
    for (uint32_t i = 0; i < n; i++)
        if (vkCreateSemaphore(g_vk.d.device, &si, nullptr, &g_vk.sc_sems[i]) != VK_SUCCESS)
            g_vk.sc_sems[i] = VK_NULL_HANDLE;
    g_vk.sc_rebuild = 0;
    bool stretched = extent.width != (uint32_t)g_vk.cfg.width || extent.height != (uint32_t)g_vk.cfg.height;
    logf_("render: Vulkan swap chain %ux%u, %u images (the picture %dx%d%s)\n", extent.width, extent.height, n,
          g_vk.cfg.width, g_vk.cfg.height, stretched ? ", stretched" : "");
    return 1;
}

// Returns the image index to draw into, or -1 for no image this frame. *acquired stays null unless
// the acquire itself succeeded; it can be set even when -1 comes back because the index has no
// present semaphore.
int32_t swapchain_acquire(VkSemaphore* acquired) {
    *acquired = VK_NULL_HANDLE;
    if (!g_vk.d.surface) return -1;
    if (!g_vk.swapchain || g_vk.sc_rebuild) make_swapchain();
    if (!g_vk.swapchain) return -1;
    uint32_t idx = 0;
    VkResult r = vkAcquireNextImageKHR(g_vk.d.device, g_vk.swapchain, UINT64_MAX, g_vk.d.sem, VK_NULL_HANDLE, &idx);
    // An out-of-date chain is rebuilt once and acquired again; a second failure falls through to
    // -1.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        if (make_swapchain())
            r = vkAcquireNextImageKHR(g_vk.d.device, g_vk.swapchain, UINT64_MAX, g_vk.d.sem, VK_NULL_HANDLE, &idx);
    }
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return -1;
    *acquired = g_vk.d.sem;  // signalled: the submission must wait on it
    // A suboptimal image is still used this frame; the chain is rebuilt at the next acquire.
    if (r == VK_SUBOPTIMAL_KHR) g_vk.sc_rebuild = 1;
    if (idx < g_vk.sc_count && g_vk.sc_sems[idx]) return (int32_t)idx;
    g_vk.sc_rebuild = 1;
    return -1;
}

// image must be an index returned by swapchain_acquire; the present waits on that image's own
// semaphore.
void swapchain_present(uint32_t image) {
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &g_vk.sc_sems[image];
    pi.swapchainCount = 1;
    pi.pSwapchains = &g_vk.swapchain;
    pi.pImageIndices = &image;
    VkResult r = vkQueuePresentKHR(g_vk.d.queue, &pi);
    if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR)
        g_vk.sc_rebuild = 1;
    else if (r != VK_SUCCESS)
        logf_("render: Vulkan present failed (%d)\n", (int)r);
    // Each frame ends with the queue idle, before the single acquire semaphore d.sem is handed to
    // the next acquire.
    vkQueueWaitIdle(g_vk.d.queue);
}

// All outputs are 0 before start or while there is no swap chain, and null pointers are skipped.
void render_vk_swapchain(uint32_t* w, uint32_t* h, uint32_t* images) {
    bool have = g_vk.started && g_vk.swapchain;
    if (w) *w = have ? g_vk.sc_extent.width : 0;
    if (h) *h = have ? g_vk.sc_extent.height : 0;
    if (images) *images = have ? g_vk.sc_count : 0;
}
