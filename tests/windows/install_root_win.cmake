# cmake -DBUILD=<Windows build> -DROOT=<folder> -P install_root_win.cmake
#
# `cmake --install` of the Windows build into a fresh ROOT lays out exactly
# the install root of cmake/install_root_win.cmake: the viewer libraries,
# the bridge and the launcher in ROOT, the maps tool with its four presets
# in ROOT/relyst (where the libraries start it from), the headers, and the
# empty dlss, fonts, logs and videos folders; nothing else (no import
# libraries). The README's section on the Windows builds names each folder
# of the root.
foreach(v BUILD ROOT)
  if(NOT ${v})
    message(FATAL_ERROR "install_root_win.cmake needs -D${v}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${ROOT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} failed:\n${out}")
endif()

set(expected
  dlss fonts include include/qzview.h include/qzview_snap.h logs qz_nvngx.dll qzr-vulkan.exe qzview_d3d12.dll
  qzview_vk.dll relyst relyst/creature.preset relyst/item.preset relyst/relyst-cli.exe relyst/sprite_op.preset
  relyst/texture.preset videos)
file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_lines "${found}")
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  message(FATAL_ERROR "the install root ${ROOT} holds\n  ${found_lines}\nnot\n  ${expected_lines}")
endif()

file(READ ${CMAKE_CURRENT_LIST_DIR}/../../README.md readme)
string(REGEX MATCH "\n## Windows builds\n[^#]*" windows_section "${readme}")
foreach(entry IN LISTS found)
  if(IS_DIRECTORY ${ROOT}/${entry} AND NOT entry MATCHES "/")
    string(FIND "${windows_section}" "`${entry}`" named)
    string(FIND "${windows_section}" "`ROOT\\${entry}`" named_in_root)
    if(named EQUAL -1 AND named_in_root EQUAL -1)
      message(FATAL_ERROR "the README's section on the Windows builds does not name the root's folder ${entry}")
    endif()
  endif()
endforeach()
message(STATUS "the install root ${ROOT} is laid out as it should be")
