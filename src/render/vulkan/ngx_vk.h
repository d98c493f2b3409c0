// ngx_vk: the Vulkan renderer's link to the NGX runtime for DLSS super
// sampling (feature 1) and ray reconstruction (feature 13).
//
// This module calls the runtime through a table of operations
// (`ngx_runtime`) shaped like NGX's Vulkan calls and its parameter object.
// On Windows, ngxvk_load finds the driver's NGX core through the registry
// (HKLM "SOFTWARE\NVIDIA Corporation\Global\NGXCore", value "FullPath"),
// loads its _nvngx.dll by that full path and checks its nine Vulkan entry
// points (ngx_vk_win.cpp); the table then forwards to them. The Linux build
// has no NGX SDK: its built-in table answers every call with a failure, so
// NGX never starts and the renderer reports "DLSS unavailable". Tests
// install a table of their own (ngxvk_set_runtime) to exercise the DLSS
// paths, or on Windows a stand-in core DLL. Messages go to standard output
// with "ngx: " in front.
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

// The runtime's operations (every result: NGX_OK or a failure code).
struct ngx_runtime {
    uint32_t (*required_extensions)(uint32_t* n_inst, const char*** inst, uint32_t* n_dev, const char*** dev);
    uint32_t (*init)(uint64_t app_id, const wchar_t* data_dir, VkInstance, VkPhysicalDevice, VkDevice,
                     PFN_vkGetInstanceProcAddr, PFN_vkGetDeviceProcAddr, const ngx_feature_info*, uint32_t version);
    uint32_t (*shutdown)(VkDevice);
    uint32_t (*capability_parameters)(void** params);
    uint32_t (*allocate_parameters)(void** params);
    uint32_t (*destroy_parameters)(void* params);
    uint32_t (*create_feature)(VkDevice, VkCommandBuffer, int feature, void* params, void** handle);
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

// Replaces the runtime (null = the driver's core once loaded on Windows,
// else the built-in one that has no NGX). Only while NGX is stopped.
void ngxvk_set_runtime(const ngx_runtime* rt);

// ---- the driver's NGX core (Windows) --------------------------------------------------

// The driver's parameter object is NVSDK_NGX_Parameter (ngx_api.h): the
// Vulkan layer sets pointers, integers and floats through its methods.

// The core's nine Vulkan entry points, by their exported names.
using ngx_core_init_fn = uint32_t (*)(uint64_t app_id, const wchar_t* data_dir, VkInstance, VkPhysicalDevice, VkDevice,
                                      PFN_vkGetInstanceProcAddr, PFN_vkGetDeviceProcAddr, uint32_t version,
                                      const ngx_feature_info* info);  // NVSDK_NGX_VULKAN_Init_Ext2
using ngx_core_shutdown_fn = uint32_t (*)(VkDevice);                    // NVSDK_NGX_VULKAN_Shutdown1
// ..._GetCapabilityParameters, ..._AllocateParameters and ..._DestroyParameters
// have the shapes ngx_core_params_fn and ngx_core_destroy_fn (ngx_api.h).
using ngx_core_create_fn = uint32_t (*)(VkDevice, VkCommandBuffer, int feature, NVSDK_NGX_Parameter* params,
                                        void** handle);  // NVSDK_NGX_VULKAN_CreateFeature1
using ngx_core_evaluate_fn = uint32_t (*)(VkCommandBuffer, void* handle, NVSDK_NGX_Parameter* params,
                                          void* progress);  // NVSDK_NGX_VULKAN_EvaluateFeature
using ngx_core_release_fn = uint32_t (*)(void* handle);     // NVSDK_NGX_VULKAN_ReleaseFeature
using ngx_core_extensions_fn = uint32_t (*)(uint32_t* n_inst, const char*** inst, uint32_t* n_dev,
                                            const char*** dev);  // NVSDK_NGX_VULKAN_RequiredExtensions

#ifdef _WIN32
// Finds and loads the driver's core and checks its entry points, printing
// the reason when it cannot; the table that forwards to it, or null.
// ngxvk_load calls it once it succeeds; the library then stays loaded.
const ngx_runtime* ngxvk_core_load();
#endif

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
