// ngx_vk: the Vulkan renderer's link to the NGX runtime for DLSS super
// sampling (feature 1) and ray reconstruction (feature 13).
//
// The Linux build has no NGX SDK. This module calls the runtime through a
// table of operations (`ngx_runtime`) shaped like the SDK's Vulkan calls and
// its parameter object. The built-in table answers every call with a
// failure, so NGX never starts and the renderer reports "DLSS unavailable";
// tests install a table of their own (ngxvk_set_runtime) to exercise the DLSS
// paths. Messages go to standard output with "ngx: " in front.
//
// Images cross as `ngxvk_image` (the renderer's image description); each
// evaluation fills one static hand-over record per role from them.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#if defined(_WIN32) && !defined(VK_USE_PLATFORM_WIN32_KHR)
#define VK_USE_PLATFORM_WIN32_KHR
#endif
#include <vulkan/vulkan.h>

#include <cstdint>

#include "ngx_api.h"  // results, feature numbers, version

// The renderer's description of one image handed to NGX.
struct ngxvk_image {
    VkImage image;
    VkImageView view;
    VkImageAspectFlags aspect;
    VkFormat format;
    uint32_t width, height;
};

// NGX's Vulkan resource record, as set into the parameter object.
struct ngxvk_resource {
    VkImageView view;
    VkImage image;
    VkImageSubresourceRange range;
    VkFormat format;
    uint32_t width, height;
    int32_t type;        // 0 = image
    uint8_t read_write;  // set for the output only
};

// The common-feature information handed to Init.
struct ngxvk_feature_info {
    const wchar_t* const* paths;
    uint32_t path_count;
    uint8_t internal[64];  // zeroed
    void* log_callback;    // none
    int32_t log_level;     // 0 off, 2 verbose
    uint8_t disable_other_sinks;
};

// The runtime's operations (every result: NGX_OK or a failure code).
struct ngx_runtime {
    uint32_t (*required_extensions)(uint32_t* n_inst, const char*** inst, uint32_t* n_dev, const char*** dev);
    uint32_t (*init)(uint64_t app_id, const wchar_t* data_dir, VkInstance, VkPhysicalDevice, VkDevice,
                     PFN_vkGetInstanceProcAddr, PFN_vkGetDeviceProcAddr, const ngxvk_feature_info*, uint32_t version);
    uint32_t (*shutdown)(VkDevice);
    uint32_t (*capability_parameters)(void** params);
    uint32_t (*allocate_parameters)(void** params);
    uint32_t (*destroy_parameters)(void* params);
    uint32_t (*create_feature)(VkCommandBuffer, int feature, void* params, void** handle);
    uint32_t (*evaluate_feature)(VkCommandBuffer, void* handle, void* params);
    uint32_t (*release_feature)(void* handle);
    // The parameter object.
    void (*set_ptr)(void* p, const char* name, void* value);
    void (*set_i)(void* p, const char* name, int32_t value);
    void (*set_ui)(void* p, const char* name, uint32_t value);
    void (*set_f)(void* p, const char* name, float value);
    uint32_t (*get_i)(void* p, const char* name, int32_t* value);
    void (*reset)(void* p);
};

// Replaces the runtime (null = the built-in one that has no NGX). Only while
// NGX is stopped.
void ngxvk_set_runtime(const ngx_runtime* rt);

uint8_t ngxvk_load();
void ngxvk_extensions(const char*** inst, uint32_t* n_inst, const char*** dev, uint32_t* n_dev);
uint8_t ngxvk_start(VkInstance instance, VkPhysicalDevice phys, VkDevice device, PFN_vkGetInstanceProcAddr gipa,
                    PFN_vkGetDeviceProcAddr gdpa, const wchar_t* data_dir, const wchar_t* const* paths, int n_paths);
uint8_t ngxvk_dlss_available();
uint8_t ngxvk_dlss_create(VkDevice device, VkCommandBuffer cmd, int rw, int rh, int ow, int oh, int quality);
uint8_t ngxvk_dlss_evaluate(VkCommandBuffer cmd, const ngxvk_image* colour, const ngxvk_image* depth,
                            const ngxvk_image* motion, const ngxvk_image* output, float jx, float jy, int rw, int rh,
                            uint8_t reset);
void ngxvk_dlss_release();
uint8_t ngxvk_rr_ready();
uint8_t ngxvk_rr_create(VkDevice device, VkCommandBuffer cmd, int rw, int rh, int ow, int oh, int quality);
uint8_t ngxvk_rr_evaluate(VkCommandBuffer cmd, const ngxvk_image* colour, const ngxvk_image* depth,
                          const ngxvk_image* motion, const ngxvk_image* diffuse, const ngxvk_image* specular,
                          const ngxvk_image* normals, const ngxvk_image* output, float jx, float jy, int rw, int rh,
                          const float world_to_view[16], const float view_to_clip[16], uint8_t reset);
void ngxvk_rr_release();
void ngxvk_stop(VkDevice device);
