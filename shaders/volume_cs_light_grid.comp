#version 460
// VOLUME_CS_LIGHT_GRID: the cells' light with shadows through the tile grid.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "volume_common.glsl"
#include "volume_light.glsl"
