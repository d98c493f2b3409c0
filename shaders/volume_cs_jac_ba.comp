#version 460
// VOLUME_CS_JAC_BA: a Jacobi pass of the pressure solve from PB back into PA.
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define PRESSURE_IN PB
#define PRESSURE_OUT PA
#include "volume_jacobi.glsl"
