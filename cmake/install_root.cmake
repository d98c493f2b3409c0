# The install root (Linux): `cmake --install build --prefix ROOT` lays out
# the folder that the library's start-up takes for its root, the first of
# the library's folder and the seven above it that holds a "dlss" folder:
#
#   ROOT/lib/libqzview.so           the library (the root is one folder up)
#   ROOT/lib/pkgconfig/qzview.pc    for hosts: cflags, libs and the root
#   ROOT/include/qzview.h           the interface for hosts, with the
#   ROOT/include/qzview_snap.h      records they fill (the game-state snapshot)
#   ROOT/relyst/relyst-cli          the maps tool and its four preset files
#                                   (install rules in maps-tool/)
#   ROOT/dlss/                      marks the root; NGX's files go here
#   ROOT/fonts/                     empty: TrueType or OpenType files (.ttf,
#                                   .otf) put here are offered as faces of
#                                   the interface's smooth text
#   ROOT/logs/                      NGX's logs
#   ROOT/videos/                    video recordings (the Windows build's;
#                                   the Linux build does not record yet)
#
# The data folder ROOT/data, unless QZVIEW_DATA names another folder, is
# made by the first write into it: the relief maps, which the maps tool
# makes on the first run; settings.txt, at the first save of an option; the
# unpacked game, when it is unpacked to disk.

set(QZ_VERSION 0.1)
set(QZ_ROOT_LIB lib)

install(TARGETS qzview LIBRARY DESTINATION ${QZ_ROOT_LIB})
install(FILES ${PROJECT_SOURCE_DIR}/include/qzview.h ${PROJECT_SOURCE_DIR}/include/qzview_snap.h DESTINATION include)
install(DIRECTORY DESTINATION dlss)
install(DIRECTORY DESTINATION fonts)
install(DIRECTORY DESTINATION logs)
install(DIRECTORY DESTINATION videos)

# The pkg-config file names the root, which `--prefix` may give only at
# install time: it is written then, straight into the root, not into the
# build folder. The install writes one file there, CMake's own
# install_manifest.txt (the list of the files it laid out, written anew by
# each install): installs into two roots may run at once, each root laid
# out whole, but the manifest is then no sure list of either. A
# relative prefix is taken from the folder the install runs in, as the
# files are, and written as an absolute path: the flags and the run-time
# path hold wherever the file is read from and the host is started.
install(CODE "
  get_filename_component(QZ_ROOT \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(QZ_VERSION \"${QZ_VERSION}\")
  set(QZ_PC \"\$ENV{DESTDIR}\${QZ_ROOT}/${QZ_ROOT_LIB}/pkgconfig/qzview.pc\")
  message(STATUS \"Installing: \${QZ_PC}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/qzview.pc.in\" \"\${QZ_PC}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${QZ_PC}\")
")
