// vk_load: the Vulkan loader opened at run time, the entry points the
// renderer uses, and the making of the instance, window surface, device,
// queue, command pool, command buffer, fence and semaphore.
//
// The library links no Vulkan library: vkl_open opens "libvulkan.so.1"
// (Linux) or the system folder's "vulkan-1.dll" (Windows), and every entry
// point lives in a module-level pointer named exactly as the Vulkan function
// (the headers are used with VK_NO_PROTOTYPES). The pointers are hidden
// symbols of the library, never exported.
//
// Limits: at most 16 physical devices, 32 queue families, 16 wanted instance
// extensions and 8 extra device extensions are looked at. A missing loader,
// a Vulkan older than 1.3 or a device without synchronization2, dynamic
// rendering and demote-to-helper gives a logged failure, never a crash.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#if defined(_WIN32) && !defined(VK_USE_PLATFORM_WIN32_KHR)
#define VK_USE_PLATFORM_WIN32_KHR
#endif
#include <vulkan/vulkan.h>

#include <cstdint>

// ---- entry points -----------------------------------------------------------

#define QZVK_GLOBAL_FUNCS(X)                 \
    X(vkCreateInstance)                      \
    X(vkEnumerateInstanceExtensionProperties) \
    X(vkEnumerateInstanceLayerProperties)    \
    X(vkEnumerateInstanceVersion)

#define QZVK_INSTANCE_FUNCS_COMMON(X)                \
    X(vkDestroyInstance)                             \
    X(vkEnumeratePhysicalDevices)                    \
    X(vkGetPhysicalDeviceProperties)                 \
    X(vkGetPhysicalDeviceQueueFamilyProperties)      \
    X(vkGetPhysicalDeviceMemoryProperties)           \
    X(vkCreateDevice)                                \
    X(vkGetDeviceProcAddr)                           \
    X(vkEnumerateDeviceExtensionProperties)          \
    X(vkGetPhysicalDeviceFeatures2)                  \
    X(vkGetPhysicalDeviceFormatProperties)           \
    X(vkGetPhysicalDeviceImageFormatProperties)

// The surface extension's entry points: required with a window only (an
// instance made without VK_KHR_surface does not give them).
#define QZVK_SURFACE_FUNCS_COMMON(X)                 \
    X(vkDestroySurfaceKHR)                           \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)          \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)     \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)          \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)

#define QZVK_INSTANCE_FUNCS(X) QZVK_INSTANCE_FUNCS_COMMON(X)
#ifdef _WIN32
#define QZVK_SURFACE_FUNCS(X) QZVK_SURFACE_FUNCS_COMMON(X) X(vkCreateWin32SurfaceKHR)
#else
#define QZVK_SURFACE_FUNCS(X) QZVK_SURFACE_FUNCS_COMMON(X)
#endif

#define QZVK_INSTANCE_OPT_FUNCS(X)     \
    X(vkCreateDebugUtilsMessengerEXT)  \
    X(vkDestroyDebugUtilsMessengerEXT)

#define QZVK_DEVICE_FUNCS(X)            \
    X(vkDestroyDevice)                  \
    X(vkGetDeviceQueue)                 \
    X(vkDeviceWaitIdle)                 \
    X(vkQueueSubmit)                    \
    X(vkQueueWaitIdle)                  \
    X(vkCreateCommandPool)              \
    X(vkDestroyCommandPool)             \
    X(vkAllocateCommandBuffers)         \
    X(vkResetCommandPool)               \
    X(vkBeginCommandBuffer)             \
    X(vkEndCommandBuffer)               \
    X(vkCreateFence)                    \
    X(vkDestroyFence)                   \
    X(vkWaitForFences)                  \
    X(vkResetFences)                    \
    X(vkCreateSemaphore)                \
    X(vkDestroySemaphore)               \
    X(vkCreateImage)                    \
    X(vkDestroyImage)                   \
    X(vkCreateImageView)                \
    X(vkDestroyImageView)               \
    X(vkGetImageMemoryRequirements)     \
    X(vkGetImageSubresourceLayout)      \
    X(vkAllocateMemory)                 \
    X(vkFreeMemory)                     \
    X(vkBindImageMemory)                \
    X(vkCreateBuffer)                   \
    X(vkDestroyBuffer)                  \
    X(vkGetBufferMemoryRequirements)    \
    X(vkBindBufferMemory)               \
    X(vkMapMemory)                      \
    X(vkUnmapMemory)                    \
    X(vkCreateShaderModule)             \
    X(vkDestroyShaderModule)            \
    X(vkCreateDescriptorSetLayout)      \
    X(vkDestroyDescriptorSetLayout)     \
    X(vkCreatePipelineLayout)           \
    X(vkDestroyPipelineLayout)          \
    X(vkCreateGraphicsPipelines)        \
    X(vkDestroyPipeline)                \
    X(vkCreateDescriptorPool)           \
    X(vkDestroyDescriptorPool)          \
    X(vkAllocateDescriptorSets)         \
    X(vkUpdateDescriptorSets)           \
    X(vkCmdPipelineBarrier2)            \
    X(vkCmdBeginRendering)              \
    X(vkCmdEndRendering)                \
    X(vkCmdBindPipeline)                \
    X(vkCmdBindDescriptorSets)          \
    X(vkCmdSetViewport)                 \
    X(vkCmdSetScissor)                  \
    X(vkCmdDraw)                        \
    X(vkCmdCopyBufferToImage)           \
    X(vkCmdCopyImageToBuffer)           \
    X(vkCmdClearColorImage)             \
    X(vkCmdBlitImage)                   \
    X(vkCmdBindVertexBuffers)           \
    X(vkCmdBindIndexBuffer)             \
    X(vkCmdDrawIndexed)                 \
    X(vkCmdCopyBuffer)                  \
    X(vkCreateComputePipelines)         \
    X(vkCmdDispatch)                    \
    X(vkGetBufferDeviceAddress)         \
    X(vkCmdFillBuffer)                  \
    X(vkCreateSampler)                  \
    X(vkDestroySampler)                 \
    X(vkCreateQueryPool)                \
    X(vkDestroyQueryPool)               \
    X(vkCmdResetQueryPool)              \
    X(vkCmdWriteTimestamp2)             \
    X(vkGetQueryPoolResults)

// The swap-chain extension's entry points: required with a window only.
#define QZVK_SWAPCHAIN_FUNCS(X)         \
    X(vkCreateSwapchainKHR)             \
    X(vkDestroySwapchainKHR)            \
    X(vkGetSwapchainImagesKHR)          \
    X(vkAcquireNextImageKHR)            \
    X(vkQueuePresentKHR)

#define QZVK_DEVICE_OPT_FUNCS(X)                   \
    X(vkGetAccelerationStructureBuildSizesKHR)     \
    X(vkCreateAccelerationStructureKHR)            \
    X(vkDestroyAccelerationStructureKHR)           \
    X(vkCmdBuildAccelerationStructuresKHR)         \
    X(vkGetAccelerationStructureDeviceAddressKHR)

#define QZVK_DECLARE(name) extern PFN_##name name;
extern PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
QZVK_GLOBAL_FUNCS(QZVK_DECLARE)
QZVK_INSTANCE_FUNCS(QZVK_DECLARE)
QZVK_SURFACE_FUNCS(QZVK_DECLARE)
QZVK_INSTANCE_OPT_FUNCS(QZVK_DECLARE)
QZVK_DEVICE_FUNCS(QZVK_DECLARE)
QZVK_SWAPCHAIN_FUNCS(QZVK_DECLARE)
QZVK_DEVICE_OPT_FUNCS(QZVK_DECLARE)
#undef QZVK_DECLARE

// Opens the loader (once per process; it is never closed) and fetches the
// global entry points. 0 with the missing name kept for vkl_missing.
uint8_t vkl_open();
// Fetches the instance entry points (with `surface`, the surface
// extension's too); 0 on the first required one missing.
uint8_t vkl_instance(VkInstance instance, uint8_t surface = 1);
// Fetches the device entry points (with `swapchain`, the swap-chain
// extension's too); 0 on the first required one missing. The
// acceleration-structure entry points are fetched without a test.
uint8_t vkl_device(VkDevice device, uint8_t swapchain = 1);
// The name of the first entry point that was not found ("" when none).
const char* vkl_missing();
// Called (when set) right after the instance entry points are fetched, so a
// test can wrap one of them (a surface that reports 0 x 0, for instance).
extern void (*vkl_instance_hook)(void);

// Validation warnings and errors counted by on_message during this run.
extern int g_vk_messages;
// The debug-utils callback: counts and logs validation and performance
// warnings and errors; always lets the call go on.
VkBool32 VKAPI_PTR on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                              VkDebugUtilsMessageTypeFlagsEXT types,
                              const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

// ---- instance and device -----------------------------------------------------

constexpr int VKD_GPU_NAME_MAX = 256;
constexpr int VKD_MAX_INSTANCE_EXTS = 16;
constexpr int VKD_MAX_NGX_DEVICE_EXTS = 8;

// What the device start makes; the renderer's state record holds one.
struct vk_device_ctx {
    VkInstance instance;
    VkDebugUtilsMessengerEXT messenger;
    VkSurfaceKHR surface;
    VkPhysicalDevice phys;
    VkPhysicalDeviceMemoryProperties mem;
    VkDevice device;
    VkQueue queue;
    uint32_t family;
    VkCommandPool pool;
    VkCommandBuffer cmd;
    VkFence fence;
    VkSemaphore sem;
    char gpu_name[VKD_GPU_NAME_MAX];
    uint8_t rt_dev;        // the device can ray trace (acceleration structures, ray queries)
    uint8_t cpu_dev;       // the device is the CPU itself (its memory is the host's)
    uint8_t colorspace;    // the instance offers VK_EXT_swapchain_colorspace
    uint8_t validation;    // the validation layer is on
};

// The extensions that NGX asks for (all null/0 when it asks for none).
struct vk_ngx_exts {
    const char** instance_names;
    uint32_t instance_count;
    const char** device_names;
    uint32_t device_count;
};

// Instance (with validation when QZVK_VALIDATE asks for it), the surface of
// `window` (an SDL3 window on Linux, a window handle on Windows; null = off
// screen), the physical device, the device and its queue, command pool and
// buffer, fence and semaphore. Logs the failing step's "render: " line and
// returns 0; the caller then tears down whatever was made with vkd_destroy.
uint8_t vkd_create(vk_device_ctx* d, void* window, const vk_ngx_exts* ngx);
// Semaphore, fence, pool and device (when made). Waits for the device first.
void vkd_destroy_device(vk_device_ctx* d);
// Surface, messenger (logging the run's validation count) and instance.
void vkd_destroy_instance(vk_device_ctx* d);

// One-shot submission helpers: begin resets the pool and begins the one
// command buffer; submit_wait ends it, submits it (optionally waiting on and
// signalling a semaphore) and waits for the fence. 0 on failure.
uint8_t vkd_begin(vk_device_ctx* d);
uint8_t vkd_submit_wait(vk_device_ctx* d, VkSemaphore wait, VkSemaphore signal);
