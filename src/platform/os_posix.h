// os_posix: the Linux file layer. The game's files and the data tree are
// named with Windows-style paths ("\" separators, any letter case); every
// file the library opens on Linux goes through qzos_path, which turns such a
// path into a real one, matching each missing component against its folder
// without regard to ASCII case. The listings of the folders it reads for
// that are kept (see "kept folder listings" below), so a lookup in a folder
// that stayed as it was reads it no more: a name it does not hold, in any
// case, costs no listing whatever the number of names in it. It also
// watches folder trees (inotify; see "watched folder trees" below), so
// that "nothing under this folder changed since" is told without a call
// for each file; a tree holding what a watch cannot see is never said
// unchanged.
//
// Limits: paths are handled in 4096-byte buffers and components in 256;
// a path or component that does not fit fails instead of being cut, so a
// long name never silently names another file. Names are matched without
// regard to ASCII case only, whatever the process locale. The kept listings
// hold at most QZOS_KEPT_BYTES (64 MiB) in at most QZOS_LISTINGS_KEPT (64)
// folders; a folder whose listing would pass QZOS_LISTING_BYTES (32 MiB) is
// read at each lookup there instead. At most QZOS_TREES_WATCHED trees are
// watched, each walked within fixed bounds only when something in it
// changed. Nothing is logged here. Safe for several threads (the maps
// tool's workers write through qzos_fopen).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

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
// or the result does not fit. `found`, when given, tells whether every
// component was there in some case (false: the path names nothing on disk,
// and the components from the first missing one on are kept as written).
bool qzos_path(const char* path, char* out, size_t size, bool* found = nullptr);
// qzos_path that also tells how much of the path is there: `there` gets
// the length of the leading part of `out` that names something on disk
// (all of it when `found`; else the folder the first missing component
// was looked for in, 0 standing for the current folder), and `st` that
// part's status, as just taken. QZOS_THERE_UNKNOWN when that could not be
// told (a "." or ".." before the missing component, a folder that could
// not be asked); `st` is then left as it was.
constexpr size_t QZOS_THERE_UNKNOWN = ~size_t(0);
bool qzos_path_there(const char* path, char* out, size_t size, bool* found, size_t* there, struct stat* st);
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

// ---- kept folder listings ---------------------------------------------------
//
// What a listing is: the names of one folder as one reading found them,
// looked up by a hash of the name with its ASCII letters folded to one case.
// It answers a lookup in its folder as reading the folder would: the first
// entry, in the order the system gave them, that is the name asked in some
// ASCII case, or none.
//
// When a kept listing stands (the one rule; qzos_settled is its half that
// folder_status_of in the file store shares): it is kept with the status its
// folder had just before it was read (device, inode, modification and change
// times to the nanosecond) and answers while a status query of the folder
// gives the same: any entry made, removed or renamed there moves both times,
// and a folder replaced by another of the same name differs in its inode or
// its times. Folder times come from a coarse clock, so an entry made in the
// same tick as the folder's last change would leave the times as they were:
// a listing is kept only when the folder was settled as it was read (its
// modification time QZOS_SETTLE_SECONDS or more back, whole seconds); a
// listing of a folder changed more recently answers the lookup that read it
// and whoever holds it, and the next lookup reads the folder again.
//
// Bounds: a listing takes 16 bytes a name and the names themselves (while
// it is read, up to twice that); one that would take more than
// QZOS_LISTING_BYTES is not made (each lookup that does not find its name
// as written in that folder reads it, as with no keeping: a million names
// of up to 15 letters still fit). At most QZOS_LISTINGS_KEPT folders and
// QZOS_KEPT_BYTES in all are kept, the least recently used going first. A
// listing is built in n log n time for n names and a name is looked up in
// it in logarithmic time; a folder changed within the settling time is
// only looked through for the name asked, as with no keeping.
//
// Threads: the kept listings are shared by every thread under one lock,
// held to find or keep a listing, never while a folder is read. A listing
// handed out is never changed and lives while a holder keeps it.
constexpr int QZOS_SETTLE_SECONDS = 2;
constexpr size_t QZOS_LISTING_BYTES = size_t(32) << 20;
constexpr int QZOS_LISTINGS_KEPT = 64;
constexpr size_t QZOS_KEPT_BYTES = size_t(64) << 20;

// True when a folder whose status `st` was just taken is settled: its
// entries last changed QZOS_SETTLE_SECONDS or more ago.
bool qzos_settled(const struct stat& st);

struct qzos_listing;
using qzos_listing_ref = std::shared_ptr<const qzos_listing>;
// The listing of the folder at `folder` (a path as the system takes it,
// such as qzos_path gives), whose status `st` the caller has just taken:
// the kept one while it stands, else the folder read again (and kept when
// settled). Null when the folder cannot be read, when its listing would
// pass QZOS_LISTING_BYTES or when memory is short.
qzos_listing_ref qzos_listing_of(const char* folder, const struct stat& st);
// True when the listing holds an entry named by the `len` bytes at `name`
// in some ASCII case.
bool qzos_listing_holds(const qzos_listing& listing, const char* name, size_t len);
// For tests: forgets every kept listing (the next lookups read afresh).
void qzos_listings_forget();

// ---- watched folder trees ---------------------------------------------------
//
// What a watch is: an inotify instance of its own for one folder tree, with
// a watch on each folder of it for everything that changes what a read of
// a file there gives: a file modified, written and closed, or its
// attributes changed; an entry made, removed, or renamed in or out; a
// folder of the tree removed or moved; and the instance's own news (its
// queue overflowed, a watch lost, the file system unmounted). Any of them
// counts; events are never parsed. The instance is read without waiting.
//
// What it answers (qzos_tree_watch): a value that stays the same while
// nothing of that happened in the tree since its watch was complete, and
// a new one, never given before, once something did; 0 when it cannot be
// told (the caller then asks for each file). The call that makes a watch
// (the first one for a tree, and the first one after a change) walks the
// tree and answers 0, so whatever its caller stamps one file at a time
// then is stamped with the watch already in place; the value comes from
// the next call on. Callers asking for one tree share its watch: a value
// stands for what a caller stamps after the call that gave it (so a
// caller asks before it stamps), never for anything stamped before. Each
// call also takes the folder's status (the caller passes it) and polls
// the system's mount table: a folder with another identity at that path
// (replaced, a folder above it moved, a link on the way led elsewhere), or
// any mount or unmount, means the tree is walked again.
//
// The value is 0, the walk having found what the watch cannot see, while
// the tree holds a symbolic link or a regular file with more than one name
// (a change through the other name, or to a link's target, raises no event
// in the tree); a folder on a file system not known to be local (only
// ext2/3/4, XFS, Btrfs, tmpfs, F2FS and overlays count; network and FUSE
// file systems never); more than QZOS_TREE_FOLDERS folders, QZOS_TREE_NAMES
// names or QZOS_TREE_DEPTH folders one in another; a folder that cannot be
// opened, listed or watched; no inotify, or watches the system refuses
// (its per-user limit); no mount table to poll. A tree found so keeps the
// watches it made, and is walked again only when one of them tells of a
// change (after the system's refusals, or a folder that would not open:
// only when the mount table or the folder's identity changes). Walking
// happens only at a tree's first call and after something changed, never
// when nothing did.
//
// Each watch is put on a folder as opened (through /proc/self/fd), the
// top checked to be the folder the caller's status describes and each
// folder below opened from its parent without following a link, so what
// is watched and listed is the tree the path leads to, even while paths
// change during the walk.
//
// Not seen (no system tells them to a folder's watch): writes through a
// shared memory mapping of a file (its close after writing is seen); a
// hard link to a file of the tree made later from outside it, and changes
// through that other name; changes made beneath an overlay to its layers.
//
// Bounds: at most QZOS_TREES_WATCHED trees at once (the least recently
// asked going first, its watches with it), each with at most
// QZOS_TREE_FOLDERS folder watches; a walk reads at most QZOS_TREE_NAMES
// names (a status query for each entry that is a folder, a link or a
// regular file; an open, a watch and a listing for each folder), holds at
// most QZOS_TREE_DEPTH folders open, and stops there, so a tree of a
// million folders costs one bounded walk and then nothing while nothing
// changes in the part it watches. The events wait in the system's queue
// (its own bound); a call reads at most one small buffer of them, and a
// tree walked again gets a new instance. A call with nothing changed: one
// read of the instance and one poll of the mount table, both without
// waiting; no status query, listing or open.
//
// Threads: the watched trees are shared by every thread under one lock,
// held for a whole call, walk included. A process made by fork drops the
// watches it inherited at its first call (they are its parent's).
constexpr int QZOS_TREES_WATCHED = 32;
constexpr int QZOS_TREE_FOLDERS = 4096;
constexpr size_t QZOS_TREE_NAMES = 262144;
constexpr int QZOS_TREE_DEPTH = 32;

// The watch value of the folder tree at `folder` (a path as the system
// takes it, such as qzos_path gives), whose status `st` the caller has
// just taken; with `whole` false, of that folder alone (its own entries
// made, removed or renamed, its attributes, itself removed or moved): for
// the nearest folder above a path that names nothing, which names nothing
// while that folder stays as it was. 0 as said above, and for what is not
// a folder.
uint64_t qzos_tree_watch(const char* folder, const struct stat& st, bool whole);
// For tests: ends every watch and the mount table's poll (the next call
// for a tree walks it again).
void qzos_tree_watches_forget();
