// os_posix: the Linux file layer. The game's files and the data tree are
// named with Windows-style paths ("\" separators, any letter case); every
// file the library opens on Linux goes through qzos_path, which turns such a
// path into a real one, matching each missing component against its folder
// without regard to ASCII case.
//
// Limits: paths are handled in 4096-byte buffers and components in 256;
// a path or component that does not fit fails instead of being cut, so a
// long name never silently names another file. Names are matched without
// regard to ASCII case only, whatever the process locale. Nothing is logged
// here.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t QZOS_PATH_MAX = 4096;

// The folder of the shared object holding `address`, always absolute: a
// relative name (a library loaded by one) is taken from the current folder,
// so call it before the process changes folder. False when the lookup fails
// or the folder does not fit.
bool qzos_self_dir(const void* address, char* buf, size_t size);
// The install root of a library whose folder is `dir` (absolute, "/"
// between folders): the first of `dir` and the folders above it,
// QZOS_ROOT_SEARCH in all, that holds a folder named "dlss", into `root`.
// False (and `root` empty) when none does or the path does not fit; the
// file system's own root is looked at like any other folder.
constexpr int QZOS_ROOT_SEARCH = 8;
bool qzos_install_root(const char* dir, char* root, size_t size);
// The real path for `path` in `out`. False (and `out` empty) when the path
// or the result does not fit.
bool qzos_path(const char* path, char* out, size_t size);
// fopen of qzos_path(path); null when it cannot be resolved or opened. An
// open for reading ("r", "rb") never waits: a FIFO opens at once (the
// caller sees what it opened with fstat).
FILE* qzos_fopen(const char* path, const char* mode);
// Opens the regular file at qzos_path(path) to write it whole ("w", "wb"):
// made when missing, emptied when there. Nothing else is opened to write:
// a folder, FIFO or device at the path gives null with errno EISDIR (a
// folder) or EINVAL, and the open never waits for a FIFO's reader (one
// without a reader gives ENXIO).
FILE* qzos_fopen_regular(const char* path, const char* mode);
// Makes the folder (mode 0755); true when made or already there.
bool qzos_mkdir(const char* path);

// A listing of the regular files (or of every entry) of one folder whose
// names end with a suffix.
struct qzos_find;
// Pattern "folder\*" or "folder\*.EXT". Returns a handle on the first match
// (its name into `name`, 260 bytes), or null when the pattern is not of that
// form, the folder cannot be opened or nothing matches. With `every_entry`,
// an entry of any kind matches (a folder, a symbolic link that leads
// nowhere, a FIFO), not only a regular file: for callers that must see
// every name a folder holds.
qzos_find* qzos_find_first(const char* pattern, char* name, bool every_entry = false);
// Next match into `name`; false at the end or for a null handle.
bool qzos_find_next(qzos_find* handle, char* name);
void qzos_find_close(qzos_find* handle);
