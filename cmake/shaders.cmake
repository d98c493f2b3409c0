# The shader toolchain. Each program is one GLSL file in shaders/ and one
# qz_shader() line in shaders/CMakeLists.txt; qz_shader_library() then makes
# a static library holding every program's SPIR-V words (an array per
# program named after it, with NAME_size in bytes), a generated header
# qz_shaders.h declaring them with a table of all programs, and the HLSL files
# for the Direct3D 12 build in the build tree (shaders/hlsl/NAME.hlsl).
find_program(QZ_GLSLC glslc REQUIRED)
find_program(QZ_SPIRV_VAL spirv-val REQUIRED)
find_program(QZ_SPIRV_AS spirv-as REQUIRED)
find_program(QZ_SPIRV_DIS spirv-dis REQUIRED)
find_program(QZ_SPIRV_CROSS spirv-cross REQUIRED)
find_program(QZ_DXC dxc)  # optional: DXIL from the HLSL on machines that have it
# The entry point of every generated HLSL file: spirv-cross names the HLSL
# function main whatever the program's SPIR-V entry point is called, so the
# DXIL step compiles that; spv_module.cmake fails the build when an HLSL file
# has no function of this name.
set(QZ_HLSL_ENTRY main)

set_property(GLOBAL PROPERTY QZ_SHADER_NAMES "")
set_property(GLOBAL PROPERTY QZ_SHADER_ENTRIES "")
set_property(GLOBAL PROPERTY QZ_DXIL_FILES "")

# qz_shader(NAME source ENTRY entry [SEMANTICS loc=SEMANTIC ...]
#           [SHADER_MODEL 65] [NO_HLSL])
# SEMANTICS names the Direct3D 12 vertex semantics by input location;
# SHADER_MODEL raises the HLSL shader model (60 by default; ray queries need
# 65); NO_HLSL marks a Vulkan-only program (no HLSL, no register check).
function(qz_shader name src)
  cmake_parse_arguments(S "NO_HLSL" "ENTRY;SHADER_MODEL" "SEMANTICS" ${ARGN})
  if(NOT S_SHADER_MODEL)
    set(S_SHADER_MODEL 60)
  endif()
  if(S_NO_HLSL)
    set(hlsl_flag 0)
  else()
    set(hlsl_flag 1)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/hlsl)
  set(abs ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  file(GLOB includes ${CMAKE_CURRENT_SOURCE_DIR}/*.glsl)
  # The pairs go to the script comma-separated: an escaped list would reach
  # it as one element, and the semantics past the first would be lost.
  string(REPLACE ";" "," sems "${S_SEMANTICS}")
  add_custom_command(
    OUTPUT ${out}/${name}.cpp ${out}/${name}.hlsl ${out}/${name}.spv
    COMMAND ${CMAKE_COMMAND} -DGLSLC=${QZ_GLSLC} -DSPIRV_DIS=${QZ_SPIRV_DIS} -DSPIRV_AS=${QZ_SPIRV_AS}
            -DSPIRV_VAL=${QZ_SPIRV_VAL} -DSPIRV_CROSS=${QZ_SPIRV_CROSS} -DSRC=${abs} -DNAME=${name}
            -DENTRY=${S_ENTRY} -DOUT_DIR=${out} -DREGISTERS=${CMAKE_CURRENT_SOURCE_DIR}/registers.txt
            "-DSEMANTICS=${sems}" -DSHADER_MODEL=${S_SHADER_MODEL} -DWITH_HLSL=${hlsl_flag}
            -DHLSL_ENTRY=${QZ_HLSL_ENTRY} -P ${PROJECT_SOURCE_DIR}/cmake/spv_module.cmake
    DEPENDS ${abs} ${includes} ${CMAKE_CURRENT_SOURCE_DIR}/registers.txt
            ${PROJECT_SOURCE_DIR}/cmake/spv_module.cmake ${PROJECT_SOURCE_DIR}/cmake/check_registers.cmake
    COMMENT "Shader ${name}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QZ_SHADER_NAMES ${name})
  set_property(GLOBAL APPEND PROPERTY QZ_SHADER_ENTRIES ${S_ENTRY})
  if(QZ_DXC AND NOT S_NO_HLSL)
    # The profile from the program's kind and shader model (60 -> x_6_0,
    # 65 -> x_6_5 for the ray-query programs).
    string(SUBSTRING "${S_ENTRY}" 0 2 kind)
    string(SUBSTRING "${S_SHADER_MODEL}" 1 1 minor)
    add_custom_command(OUTPUT ${out}/${name}.dxil
      COMMAND ${QZ_DXC} -T ${kind}_6_${minor} -E ${QZ_HLSL_ENTRY} -Fo ${out}/${name}.dxil ${out}/${name}.hlsl
      DEPENDS ${out}/${name}.hlsl VERBATIM)
    set_property(GLOBAL APPEND PROPERTY QZ_DXIL_FILES ${out}/${name}.dxil)
  endif()
endfunction()

# qz_shader_library(target): the library of every program listed so far.
function(qz_shader_library target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/hlsl)
  set(header "// Generated: the renderer's shader programs (SPIR-V 1.6 words).\n#pragma once\n#include <cstdint>\n\n")
  set(table "// Generated: the table of all shader programs.\n#include \"qz_shaders.h\"\n\nconst qz_shader_program QZ_SHADER_PROGRAMS[] = {\n")
  set(sources)
  get_property(QZ_SHADER_NAMES GLOBAL PROPERTY QZ_SHADER_NAMES)
  get_property(QZ_SHADER_ENTRIES GLOBAL PROPERTY QZ_SHADER_ENTRIES)
  foreach(name entry IN ZIP_LISTS QZ_SHADER_NAMES QZ_SHADER_ENTRIES)
    string(APPEND header "extern const uint32_t ${name}[];\nextern const uint32_t ${name}_size;\n")
    string(APPEND table "    {\"${name}\", \"${entry}\", ${name}, &${name}_size},\n")
    list(APPEND sources ${out}/${name}.cpp)
  endforeach()
  list(LENGTH QZ_SHADER_NAMES count)
  string(APPEND header "\nstruct qz_shader_program {\n    const char* name;\n    const char* entry;\n"
    "    const uint32_t* words;\n    const uint32_t* size;  // bytes\n};\n"
    "constexpr int QZ_SHADER_COUNT = ${count};\nextern const qz_shader_program QZ_SHADER_PROGRAMS[QZ_SHADER_COUNT];\n")
  string(APPEND table "};\n")
  file(CONFIGURE OUTPUT ${out}/qz_shaders.h CONTENT "${header}")
  file(CONFIGURE OUTPUT ${out}/qz_shader_table.cpp CONTENT "${table}")
  add_library(${target} STATIC ${sources} ${out}/qz_shader_table.cpp)
  target_include_directories(${target} PUBLIC ${out})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  get_property(dxil GLOBAL PROPERTY QZ_DXIL_FILES)
  if(dxil)
    add_custom_target(${target}_dxil ALL DEPENDS ${dxil})
  endif()
endfunction()
