# Builds one shader program (run with cmake -P at build time):
#   GLSL -> SPIR-V 1.6 (glslc) -> entry point renamed -> spirv-val
#   -> C++ array of words -> HLSL (spirv-cross) with Direct3D 12 registers
#   -> register check.
# Inputs (-D): GLSLC SPIRV_DIS SPIRV_AS SPIRV_VAL SPIRV_CROSS SRC NAME ENTRY
#              OUT_DIR REGISTERS SEMANTICS ("loc=SEM,...") SHADER_MODEL
#              WITH_HLSL (0 for a Vulkan-only program) HLSL_ENTRY (the
#              function the DXIL step compiles)
cmake_minimum_required(VERSION 3.25)

set(spv_raw "${OUT_DIR}/${NAME}.raw.spv")
set(spv_asm "${OUT_DIR}/${NAME}.spvasm")
set(spv "${OUT_DIR}/${NAME}.spv")
set(hlsl "${OUT_DIR}/${NAME}.hlsl")
set(cpp "${OUT_DIR}/${NAME}.cpp")
get_filename_component(src_dir "${SRC}" DIRECTORY)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME}: ${ARGV0} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

run(${GLSLC} --target-env=vulkan1.3 --target-spv=spv1.6 -Werror -I ${src_dir} ${SRC} -o ${spv_raw})

# GLSL has to call its entry point main; the programs carry their own names.
run(${SPIRV_DIS} --raw-id ${spv_raw} -o ${spv_asm})
file(READ ${spv_asm} text)
string(REGEX REPLACE "OpEntryPoint ([A-Za-z]+) (%[0-9]+) \"main\"" "OpEntryPoint \\1 \\2 \"${ENTRY}\"" text2 "${text}")
if(text2 STREQUAL text)
  message(FATAL_ERROR "${NAME}: no entry point main in ${SRC}")
endif()
file(WRITE ${spv_asm} "${text2}")
run(${SPIRV_AS} --target-env spv1.6 ${spv_asm} -o ${spv})
# Vertex records are read with scalar layout (76-byte stride).
run(${SPIRV_VAL} --target-env vulkan1.3 --scalar-block-layout ${spv})

# The words, embedded as a C++ array named after the program.
file(READ ${spv} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR n_bytes "${hex_len} / 2")
math(EXPR rem "${n_bytes} % 4")
if(NOT rem EQUAL 0 OR n_bytes EQUAL 0)
  message(FATAL_ERROR "${NAME}: SPIR-V of ${n_bytes} bytes is not whole words")
endif()
# Little-endian bytes b0 b1 b2 b3 -> 0xb3b2b1b0.
string(REGEX REPLACE "([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])"
       "0x\\4\\3\\2\\1u," words "${hex}")
string(REGEX REPLACE "((0x[0-9a-f]+u,){8})" "\\1\n    " words "${words}")
file(WRITE ${cpp}.tmp "// Generated from ${SRC}; do not edit.\n#include <cstdint>\n"
  "extern const uint32_t ${NAME}[];\nextern const uint32_t ${NAME}_size;\n"
  "const uint32_t ${NAME}[] = {\n    ${words}\n};\nconst uint32_t ${NAME}_size = ${n_bytes};\n")
file(COPY_FILE ${cpp}.tmp ${cpp} ONLY_IF_DIFFERENT)

if(NOT WITH_HLSL)
  file(WRITE ${hlsl} "// ${NAME}: a Vulkan-only program, no HLSL.\n")
  file(REMOVE ${cpp}.tmp)
  return()
endif()

# HLSL for the Direct3D 12 build: resource registers from the Vulkan
# bindings (b0 -> b0, 16..28 -> t0..t12, 48 -> u0) and the vertex semantics.
set(sem_args)
string(REPLACE "," ";" SEMANTICS "${SEMANTICS}")
foreach(pair IN LISTS SEMANTICS)
  string(REPLACE "=" ";" kv "${pair}")
  list(GET kv 0 loc)
  list(GET kv 1 sem)
  list(APPEND sem_args --set-hlsl-vertex-input-semantic ${loc} ${sem})
endforeach()
run(${SPIRV_CROSS} ${spv} --hlsl --shader-model ${SHADER_MODEL} --entry ${ENTRY} ${sem_args} --output ${hlsl}.tmp)
file(READ ${hlsl}.tmp h)
foreach(b RANGE 16 28)
  math(EXPR t "${b} - 16")
  string(REPLACE "register(t${b}," "register(t${t}," h "${h}")
  string(REPLACE "register(t${b})" "register(t${t})" h "${h}")
endforeach()
string(REPLACE "register(u48," "register(u0," h "${h}")
string(REPLACE "register(u48)" "register(u0)" h "${h}")
# Every vertex input takes the semantic it was given (the input layouts of
# the Direct3D 12 pipelines name them).
foreach(pair IN LISTS SEMANTICS)
  string(REPLACE "=" ";" kv "${pair}")
  list(GET kv 1 sem)
  if(NOT h MATCHES " : ${sem};")
    message(FATAL_ERROR "${NAME}: the HLSL has no vertex input of semantic ${sem}")
  endif()
endforeach()
# The DXIL step compiles the function HLSL_ENTRY: the file must define it.
if(NOT h MATCHES "\n[A-Za-z_][A-Za-z_0-9]* ${HLSL_ENTRY}\\(")
  message(FATAL_ERROR "${NAME}: the HLSL has no entry point ${HLSL_ENTRY}() for the DXIL step")
endif()
file(WRITE ${hlsl} "${h}")
file(REMOVE ${hlsl}.tmp ${cpp}.tmp)

include(${CMAKE_CURRENT_LIST_DIR}/check_registers.cmake)
qz_check_registers(${hlsl} ${REGISTERS})
