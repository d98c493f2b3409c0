// d3d_shaders: the Direct3D 12 back-end's shader programs as DXIL, compiled
// from the generated HLSL at build time when a DXIL compiler was found (the
// build embeds them in d3d_dxil.cpp); without one the table is empty and
// render_init refuses to start with one log line.
#pragma once

#include <cstddef>
#include <cstdint>

struct d3d_program {
    const char* name;      // the program's name (SCENE_VS, ...)
    const uint8_t* bytes;  // DXIL container
    size_t size;
};

// 1 when the build compiled the programs to DXIL.
extern const int D3D_DXIL_BUILT;
// The program of that name, or null.
const d3d_program* d3d_find_program(const char* name);
