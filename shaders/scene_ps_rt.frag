#version 460
// SCENE_PS_RT: the scene with ray-traced shadows, bounced light from the
// probes and reflections on water.
#extension GL_GOOGLE_include_directive : require
#define RT 1
#include "scene_ps.glsl"
