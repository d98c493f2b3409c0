# The install root (Windows): `cmake --install build-win --prefix ROOT` lays
# out the folder that the viewer libraries' start-up takes for their root,
# the first of the library's folder and the seven above it whose "dlss"
# folder holds the DLSS library (without one, the library's own folder,
# which is this root too):
#
#   ROOT\qzview_vk.dll              the viewer library, Vulkan renderer
#   ROOT\qzview_d3d12.dll           the same with the Direct3D 12 renderer
#   ROOT\qz_nvngx.dll               the NGX bridge, beside the host program
#   ROOT\qzr-vulkan.exe             the launcher: starts ROOT\qzr.exe
#   ROOT\include\qzview.h           the interface for hosts, with the
#   ROOT\include\qzview_snap.h      records they fill (the game-state snapshot)
#   ROOT\relyst\relyst-cli.exe      the maps tool and its four preset files
#                                   (install rules in maps-tool/)
#   ROOT\dlss\                      the DLSS library nvngx_dlss.dll goes here
#   ROOT\fonts\                     empty: TrueType or OpenType files (.ttf,
#                                   .otf) put here are offered as faces of
#                                   the interface's smooth text
#   ROOT\logs\                      NGX's logs
#   ROOT\videos\                    video recordings, qz-YYYYMMDD-HHMMSS.mp4
#
# The host program qzr.exe and the game are not part of it. The data folder
# ROOT\data (ROOT\qzr when the game's QZ.EXE lies in the root itself),
# unless QZVIEW_DATA names another one, is made by the first write into it:
# the relief maps on the first run, settings.txt at the first save of an
# option. Everything links its runtime statically: the root needs no other
# DLL.

# The files alone (a host loads the libraries by name: no import libraries).
foreach(t qzview_vk qzview_d3d12 qz_nvngx qzr-vulkan)
  install(PROGRAMS $<TARGET_FILE:${t}> DESTINATION .)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/qzview.h ${PROJECT_SOURCE_DIR}/include/qzview_snap.h DESTINATION include)
install(DIRECTORY DESTINATION dlss)
install(DIRECTORY DESTINATION fonts)
install(DIRECTORY DESTINATION logs)
install(DIRECTORY DESTINATION videos)
