#version 460
// SCENE_PS: the level and cards lit, shadows through the tile grid.
#extension GL_GOOGLE_include_directive : require
#include "scene_ps.glsl"
