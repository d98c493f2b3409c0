#version 460
// VOLUME_CS_JAC_AB: a Jacobi pass of the pressure solve from PA into PB.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define PRESSURE_IN PA
#define PRESSURE_OUT PB
#include "volume_jacobi.glsl"
