# qz_count_disk_calls(target): the test or benchmark program counts the
# listings, names read, status queries and opens of the code linked into
# it, and may have inotify refuse (tests/platform/disk_calls.h): the libc
# calls are wrapped at link time.
function(qz_count_disk_calls target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/disk_calls.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform)
  foreach(call opendir fdopendir readdir stat lstat fstatat access open openat fopen inotify_init1 inotify_add_watch)
    target_link_options(${target} PRIVATE -Wl,--wrap=${call})
  endforeach()
endfunction()
