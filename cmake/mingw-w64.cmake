# Cross toolchain for the Windows builds: mingw-w64 (posix thread model) on a
# Linux machine. Use with
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# - Direct3D 12 and DXGI come from the DirectX headers package, searched
#   ahead of mingw's own headers (mingw's d3d12.h lacks the ray-tracing
#   interfaces). Those headers ask for a newer rpcndr.h than mingw's; the
#   version mingw has is declared enough. Include <dxguids.h> after them so
#   that __uuidof knows the newer interfaces.
# - Programs and DLLs link the C, C++ and thread runtimes statically, so a
#   build runs on a bare Windows without mingw's runtime DLLs.
# - Test programs run on this machine through scripts/wine-test (wine with a
#   scratch prefix kept in the build folder), so CTest works as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QZ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QZ_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DirectX headers folder as a system folder: searched after the
# project's own -I folders and before the compiler's built-in (mingw) ones.
set(QZ_DIRECTX_INCLUDE /usr/include/directx CACHE PATH "DirectX headers (d3d12.h with the ray-tracing interfaces)")
set(QZ_DXGUIDS_INCLUDE /usr/include/dxguids CACHE PATH "GUID definitions for the DirectX headers")
set(QZ_MINGW_RPCNDR_VERSION 475)
set(QZ_WIN_FLAGS "-D__USE_MINGW_ANSI_STDIO=1 -isystem ${QZ_DIRECTX_INCLUDE} -isystem ${QZ_DXGUIDS_INCLUDE} -D__REQUIRED_RPCNDR_H_VERSION__=${QZ_MINGW_RPCNDR_VERSION}")
set(CMAKE_C_FLAGS_INIT "${QZ_WIN_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QZ_WIN_FLAGS}")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest and test discovery start Windows programs through wine.
get_filename_component(QZ_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QZ_SOURCE_ROOT}/scripts/wine-test;--root=${CMAKE_BINARY_DIR}/wine")
