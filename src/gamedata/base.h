// base: the process-wide arena, the in-memory file store, whole-file reading
// and writing, the log line writer and the fatal stop, and a few string and
// path helpers. Every other module of the library and of the maps tool
// stands on this one.
//
// Memory: everything handed out by arena_alloc and file_read lives in one
// bump-allocated block until the caller resets to a mark taken earlier.
// Nothing here is thread-safe; the maps tool serialises its reads itself.
//
// Bad input: a missing, empty or short file reads as the empty file_data.
// Only running out of arena space is fatal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>

#include "fnv.h"

// Format checking for the printf-like helpers. mingw's stdio follows C99
// (%zu, %lld) because libstdc++ turns __USE_MINGW_ANSI_STDIO on, but GCC
// checks plain "printf" there against the old Microsoft rules.
#if defined(__MINGW32__)
#define QZ_PRINTF_LIKE(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define QZ_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

// ---- arena -----------------------------------------------------------------

extern uint8_t* g_arena;
extern uint64_t g_arena_cap;
extern uint64_t g_arena_used;

// The arena size the viewer's first level build and the maps tool reserve.
constexpr uint64_t ARENA_DEFAULT_SIZE = 1ull << 30;

// Reserves the block (one system allocation) and empties it. Called once per
// process; `fatal` when the memory cannot be had.
void* arena_init(uint64_t size);
// Reserves the default arena when nothing has reserved one yet. Readers that
// can run before the first level build (interface pictures, screenshots)
// call this so the host never dies on an unreserved arena.
void arena_ensure();
// `n` zeroed bytes at the next 16-byte boundary; `fatal` when the arena is full.
void* arena_alloc(uint64_t n);
// Like arena_alloc but the bytes are not cleared: they hold whatever an
// earlier user of that arena space left. For buffers the caller fills whole
// at once (large atlases), where zeroing first would only cost time.
void* arena_alloc_raw(uint64_t n);
// Like arena_alloc but returns null instead of stopping the process when the
// request cannot fit (reserving the default arena first when needed).
void* arena_try_alloc(uint64_t n);
uint64_t arena_mark();
void arena_reset(uint64_t mark);
uint64_t arena_used();
// Bytes still free after the next 16-byte boundary.
uint64_t arena_free();

// ---- files -----------------------------------------------------------------

// A whole file in the arena, followed by one uncounted NUL byte. Missing,
// empty or partly read files give {nullptr, 0}.
struct file_data {
    uint8_t* data = nullptr;
    uint64_t len = 0;
};

// One entry of the in-memory store. A null key marks an empty slot.
struct mem_file {
    char* key;
    uint8_t* data;
    uint64_t len;
    uint64_t gen;  // the store's write count when this copy was written (never 0)
};

// Makes `path` the store's root (normalised, with one trailing "\").
// An empty path, or separators only, leaves the root empty: no more writes
// go into the store; what it holds stays readable.
void file_memory_root(const char* path);
// True when the root is set and the normalised path lies under it.
bool file_in_memory_root(const char* path);
// Number of files held; the total of their lengths goes to `total` if given.
uint32_t file_memory_count(uint64_t* total);
// Forgets every stored file, every path kept by file_memory_keep and
// every path noted by file_disk_notes (the roots stay): for test and fuzz
// programs that unpack the same tree again and again.
void file_memory_clear();
// The store's entry for `path`, or null.
const mem_file* mem_find(const char* path);

// Reads a whole file: the disk first, then the store. For a path under the
// store's root the disk is asked cheaply: a listing of the root folder (or
// of its parent while the root is not on disk), the file layer's kept one
// whatever the number of names in it, read again whenever the folder's
// status changes (os_posix.h), tells when the disk cannot hold the path.
// Only a regular file is read from the disk: a folder, FIFO or device at
// the path is passed over for the store's copy, and without one reads as
// the empty file_data, with a "files: " log line saying it is not a
// regular file.
file_data file_read(const char* path);
// What a read found: the file whole, or why it gave nothing. For callers
// that say why they have nothing to work from; the read's own "files: "
// line has given the details (the size and the limit, what the path is).
enum class file_status : uint8_t {
    read,         // the file whole (the disk's, else the store's copy)
    missing,      // neither the disk nor the store holds the path
    empty,        // a file of no bytes
    not_regular,  // a folder, FIFO or device: not read
    over_limit,   // more bytes than the reader's limit: not read
    unreadable,   // it could not be opened or read whole, or found no room
};
// The status as the words after a file's name in a log line: "is missing",
// "is larger than such a file may be", ...
const char* file_status_text(file_status s);
// Reads like file_read, but a file of more than `max` bytes (on disk or in
// the store) is refused unread, with a "files: " log line naming it and
// the limit: for readers of files whose kind has a plausible size. What
// the read found goes to `status` when given.
file_data file_read_max(const char* path, uint64_t max, file_status* status = nullptr);
// Opens a file on disk (never the store) to read in parts, checked as
// file_read_max checks what it reads: a regular file of at most `max`
// bytes (empty or not), else null after the same "files: " line. Its size
// goes to `size`, what was found to `status` when given. For readers that
// want only part of a file, or want it outside the arena.
FILE* file_open_max(const char* path, uint64_t max, uint64_t* size, file_status* status = nullptr);
// A whole file to look at without a copy where one can be spared.
struct file_span {
    const uint8_t* data = nullptr;
    uint64_t len = 0;
};
// Reads like file_read (the disk first, read into the arena), but a file
// the store holds is given as the store's own bytes: read-only, valid until
// that path is written again, with no NUL promised after them.
file_span file_view(const char* path);
// Writes a whole file: into the store when the path lies under its root
// (or was kept there, file_memory_keep), else to disk (no folders are
// made; see make_dirs_for). On disk only a regular file is written over:
// a folder, FIFO or device at the path fails the write at once (on Linux
// never waiting for a FIFO's reader), errno telling why, as it does for
// the system's own failures.
bool file_write(const char* path, const void* bytes, uint64_t len);
// True when the path opens on disk, else when the store holds it.
bool file_exists(const char* path);
// What stands at a path on disk as file_read asks it (the store is not
// looked into, nothing is read, a FIFO is not waited for): nothing; a
// regular file, empty or not; a folder; or something else (a FIFO, a
// device, or an entry that is there but does not open to read: no
// permission, a symbolic link in a loop). Unlike path_kind_of it opens the
// path as file_read does, so a file here is one file_read reads.
enum class path_kind : uint8_t;
path_kind file_on_disk(const char* path);
// True when file_read finds a file at the path, empty or not: a regular
// file on disk, else the store's copy. Something else on disk (a folder,
// FIFO or device) is no file: only the store's copy counts then. For
// callers that make a file only where there is none (the unpacking).
bool file_readable(const char* path);
// Keeps the file at `path` in the store from now on, wherever the root
// lies: its writes go into the store, and reads find the copy there past
// whatever stands at the path on disk. For a file of the data tree that
// the disk cannot take: a user's folder standing where it goes is never
// replaced. True when the path was not kept before.
bool file_memory_keep(const char* path);

// What the disk answered for the data tree. The unpacking makes only what
// neither the disk nor the store holds, so a file that was on disk then
// has no copy in the store to fall back on once it goes. While noting is
// on, every path under the notes' root that the disk holds as a regular
// file, where the store has no copy, is noted when file_exists,
// file_on_disk, file_readable, file_read or file_view finds it or
// file_write writes it there: its path once (never its bytes), on the
// heap for the process. `root` (the data folder) turns noting on; null
// turns it off, keeping the notes. Another root than before forgets the
// notes taken under the old.
void file_disk_notes(const char* root);
// Takes the noted paths that are lost: no regular file on disk stands at
// them any more, and the store has no copy. Returns how many. Those, and
// the ones the store holds a copy of by now, are forgotten, so each loss
// is told once; the lost ones are kept aside until the next take, for
// file_disk_notes_put_back. Costs, on Linux, the file layer's watch (as
// file_tree_stamp takes it) of each top folder below the notes' root: a
// folder of noted files in a tree whose watch is as at its last check is
// not asked. Each other folder costs a status query; only in a folder
// whose entries changed since the last take (or changed within two
// seconds before it) are its noted files opened one by one. A file made
// unreadable in place, its folder untouched, is therefore not seen as
// lost; a removal or rename always is.
uint32_t file_disk_notes_take_lost();
// Notes again the paths the last take found lost, their folders to be
// asked at the next take: for a caller that could not make them again, so
// that the next take finds them lost again unless they came back.
void file_disk_notes_put_back();

// Opens a file on disk by a path in the platform's form (never the store):
// Linux goes through the case-tolerant file layer, Windows through _wfopen
// of the path's wide form (files_win.h).
// Null for a null path.
FILE* fopen_native(const char* path, const char* mode);

// A value that changes whenever what file_read(path) gives may have changed,
// for callers that keep what they made from a file: while the disk holds
// the path (the disk goes first), the disk file's identity, size and times
// (on Windows its change time too, and only while it opens to read as
// file_read opens it: a file another program holds locked is read, and so
// stamped, from the store); else the generation of the store's copy; else
// 0 (no file). A disk file changed within the last two seconds gets a value
// never given before: its times cannot show a second change in the same
// clock tick. Costs a status query (on Windows an open), no read.
uint64_t file_stamp(const char* path);
// One value for every file under `folder`, where it can be told without
// asking for each; 0 when it cannot (the caller then asks file_stamp for
// each file). It changes whenever a read of any of those files may give
// something else. On Linux, two ways (on Windows it is always 0):
// - The store: when the folder lies under the store's root (as the root
//   was given) and the disk cannot hold it (it, or a folder above it below
//   the root, is there in no case), every file under it comes from the
//   store, and the value is the store's write count (+1): a write into
//   the store changes it, and the disk gaining the folder takes it to the
//   next way. Costs no more than a status query for each folder from the
//   root down (nothing within a build scope whose root's top lacks it).
// - The disk: else the file layer's watch on the folder's tree
//   (qzos_tree_watch in os_posix.h; where the disk lacks the folder, on
//   the nearest folder above it, which holds nothing of it while it stays
//   as it was), folded with the store's write count (a file the disk
//   lacks is read from the store). The first call for a folder, and the
//   first after anything in its tree changed, answer 0, so the caller's
//   stamps of that call are taken with the watch in place; so does every
//   call while the tree holds what a watch cannot see (a symbolic link, a
//   file with more than one name, a folder on a file system not known to
//   be local, more folders than the watch's bound). Costs the folder's
//   status query (one while it is there as written) and two system calls
//   that do not wait; a walk of its tree only after a change.
uint64_t file_tree_stamp(const char* folder);
// For tests: how many seconds a disk file's change must lie back before its
// stamp is trusted (2 at start; 0 trusts every stamp).
void file_stamp_settle(int seconds);
// Folds one stamp (file_stamp, file_tree_stamp) into a value that stands
// for several, starting from STAMP_FOLD_START: the value changes whenever
// one of the stamps does.
constexpr uint64_t STAMP_FOLD_START = FNV64_BASIS;
inline uint64_t stamp_fold(uint64_t h, uint64_t stamp) {
    h = (h ^ stamp) * FNV64_PRIME;
    return h ^ (h >> 29);
}

// A build scope, for work that reads many files under the store's root in
// one go (a level build). From file_scope_begin to file_scope_end the top
// of the root on disk (whether the root folder exists, which names it
// holds) is asked once, at the first lookup, and that answer stands until
// the scope ends; a file under a top folder the disk holds is still asked
// on disk at every lookup. A top folder (or the root) made or removed
// during the scope may therefore show only in the next one. Scopes nest; outside every scope each lookup asks the disk
// afresh. Host thread only, like the rest of this module.
void file_scope_begin();
void file_scope_end();
struct file_scope {
    file_scope() { file_scope_begin(); }
    ~file_scope() { file_scope_end(); }
    file_scope(const file_scope&) = delete;
    file_scope& operator=(const file_scope&) = delete;
};

// A large block straight from the system (zeroed, with large pages asked
// for where the system has them), for buffers that live for the whole
// process; null when it cannot be had. block_release gives it back.
void* block_reserve(uint64_t size);
void block_release(void* block, uint64_t size);

// Makes every folder on the path of a file about to be written; failures are
// ignored. Nothing is made for a path under the store's root.
void make_dirs_for(const char* path);

// ---- the system's folders, listings and environment -------------------------
//
// Paths are UTF-8 text on both systems. On Linux they go through the
// case-tolerant file layer (os_posix.h); on Windows they are handed to the
// system's wide calls (files_win.h), never to the ANSI ones.

// Makes one folder: true when it was made or is there already.
bool dir_make(const char* path);
// Removes one file on disk (never the store's); false when it was not removed.
bool file_remove(const char* path);
// What stands at a path on disk: nothing, a regular file, a folder, or
// something else (a device, a FIFO).
enum class path_kind : uint8_t { none, file, folder, other };
path_kind path_kind_of(const char* path);

// A listing of the regular files of one folder whose names end with a
// suffix: the pattern is "folder\*" or "folder\*.EXT" (either separator);
// the suffix is compared without regard to ASCII case. Names that begin
// with "." and entries that are not regular files (folders, links to them,
// devices) are left out, unless `every_entry` asks for an entry of any
// kind (for callers that must see every name a folder holds: a folder, a
// symbolic link that leads nowhere, a FIFO). file_find_first returns a
// handle on the first match, its name (UTF-8, `cap` bytes with the NUL) in
// `name`, or null when the pattern is not of that form, the folder cannot
// be listed or nothing matches.
constexpr size_t FIND_NAME_MAX = 1024;  // bytes a listed name may need
constexpr size_t FIND_SUFFIX_MAX = 32;
struct file_find;
file_find* file_find_first(const char* pattern, char* name, size_t cap, bool every_entry = false);
// The next match into `name`; false at the end (also for a null handle).
bool file_find_next(file_find* handle, char* name, size_t cap);
void file_find_close(file_find* handle);

// The value of an environment variable as UTF-8 text, or null when it is
// not set. Linux: getenv's own text. Windows: read from the wide
// environment; the text stays valid for the process.
const char* env_get(const char* name);

// ---- log -------------------------------------------------------------------

// Prints to standard output and flushes. Callers give the origin prefix
// ("extract: ", "level: ", ...) and the newline.
void logf_(const char* format, ...) QZ_PRINTF_LIKE(1, 2);
// Prints "fatal: " and the message to standard output and ends the process
// with exit code 1.
[[noreturn]] void fatal(const char* format, ...) QZ_PRINTF_LIKE(1, 2);

// ---- strings and paths ------------------------------------------------------

// ASCII case-insensitive equality.
bool str_ieq(const char* a, const char* b);
// Copies at most size-1 characters and always terminates; size 0 writes nothing.
void qzb_str_copy(char* dst, size_t size, const char* src);
// The program's own folder, found once and cached.
const char* root_dir();
// "%s/%s" (Linux) into buf; returns the formatter's count.
int path_join(char* buf, size_t size, const char* a, const char* b);

// Formats into a fixed buffer and reports whether it fit. Paths are built
// with this so that a long path fails instead of naming another file. The
// formats use "\" as separator; on Linux every "\" of the result becomes
// "/", so paths are shown (and opened) with the platform's separator.
bool fmt_path(char* buf, size_t size, const char* format, ...) QZ_PRINTF_LIKE(3, 4);
// Turns the "\" separators of a path built with them into the platform's
// (Linux: "/"; Windows: left as they are), in place.
void path_native(char* path);
