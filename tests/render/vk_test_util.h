// Helpers shared by the tests that drive the Vulkan back-end.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vk_load.h"

// True when the loader opens and offers the Khronos validation layer.
inline bool validation_layer_present() {
    if (!vkl_open()) return false;
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    for (auto& l : layers)
        if (strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) return true;
    return false;
}
