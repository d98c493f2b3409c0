// d3d_dxil_none: the program table of a build without a DXIL compiler.
#include "d3d_shaders.h"

const int D3D_DXIL_BUILT = 0;

const d3d_program* d3d_find_program(const char*) { return nullptr; }
