# cmake -DFILES=<a.dxil;b.dxil> -DOUT=<file.cpp> -P dxil_embed.cmake
# Writes the Direct3D 12 back-end's program table (d3d_shaders.h) with each
# DXIL file's bytes, named after the file.
set(text "// Generated from the DXIL files of the build: the Direct3D 12 programs.\n#include <cstring>\n#include \"d3d_shaders.h\"\n\n")
set(table "")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "static const uint8_t ${name}_dxil[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", ${name}_dxil, sizeof ${name}_dxil},\n")
endforeach()
string(APPEND text "\nstatic const d3d_program PROGRAMS[] = {\n${table}};\n\nconst int D3D_DXIL_BUILT = 1;\n\n"
  "const d3d_program* d3d_find_program(const char* name) {\n"
  "    for (const d3d_program& p : PROGRAMS)\n        if (name && strcmp(p.name, name) == 0) return &p;\n"
  "    return nullptr;\n}\n")
file(WRITE ${OUT} "${text}")
