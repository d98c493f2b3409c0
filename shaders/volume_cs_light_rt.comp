#version 460
// VOLUME_CS_LIGHT_RT: the cells' light with ray-traced shadows and the
// room's bounced light from the probes.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define RT 1
#include "rt_common.glsl"
#include "volume_common.glsl"
#include "volume_light.glsl"
