#version 460
// SCENE_PS_RTH: SCENE_PS_RT with one bounce ray a pixel and the guide
// targets of ray reconstruction.
#extension GL_GOOGLE_include_directive : require
#define RT 1
#define RTH 1
#include "scene_ps.glsl"
