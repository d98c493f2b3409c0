// base: arena, in-memory file store, whole-file I/O, log, paths.
// See base.h for the contract. The store keeps heap copies of the files
// written under its root in an open-addressing table (FNV-1a, linear
// probing, at most half full); entries are never removed, and a path kept
// there by name goes there whatever the root. Beside it, while asked to,
// it notes the paths under the notes' root (the data folder) that the disk
// answered as regular files (by folder, with the folder's status) for a
// later check that one went. On Linux what the disk holds at the root's
// top comes from the file layer's kept folder listings (os_posix.h), whose
// settling rule folders share, and what changed under a folder on disk
// (tree stamps, the noted folders' check) from its watched trees.
#include "base.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <cwchar>
#include <sys/stat.h>
#include <windows.h>

#include "files_win.h"
#else
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "os_posix.h"
#endif

// In sanitizer builds the arena's free part is poisoned, so a read or write
// past the space handed out is reported like a heap overflow.
#if defined(__SANITIZE_ADDRESS__)
#define QZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_ASAN 1
#endif
#endif
#ifdef QZ_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

uint8_t* g_arena = nullptr;
uint64_t g_arena_cap = 0;
uint64_t g_arena_used = 0;

// ---- arena -----------------------------------------------------------------

// The block is reserved straight from the system: its pages cost nothing
// until they are touched, and sanitizer runtimes don't shadow-poison it.
static void* reserve_block(uint64_t size) {
    if (size == 0) size = 1;
#ifdef _WIN32
    return VirtualAlloc(nullptr, size_t(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // Large pages where the system gives them: the first level build
    // touches some 140 MB of atlases, and a fault per 4 KB page costs more
    // than the build's own work. Only a hint; failure changes nothing.
    madvise(p, size_t(size), MADV_HUGEPAGE);
#endif
    return p;
#endif
}

void* block_reserve(uint64_t size) { return reserve_block(size); }

void block_release(void* block, uint64_t size) {
    if (!block) return;
#ifdef _WIN32
    (void)size;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, size_t(size ? size : 1));
#endif
}

void* arena_init(uint64_t size) {
    void* block = reserve_block(size);
    if (!block) fatal("cannot reserve the %zu MB arena", (size_t)(size >> 20));
    g_arena = (uint8_t*)block;
    g_arena_cap = size;
    g_arena_used = 0;
    ARENA_POISON(g_arena, g_arena_cap);
    return block;
}

void arena_ensure() {
    if (!g_arena) arena_init(ARENA_DEFAULT_SIZE);
}

static uint64_t aligned_used() { return (g_arena_used + 15) & ~uint64_t(15); }

void* arena_alloc_raw(uint64_t n) {
    arena_ensure();
    uint64_t start = aligned_used();
    if (start > g_arena_cap || n > g_arena_cap - start)
        fatal("arena full (%zu MB used, %zu more wanted)", (size_t)(g_arena_used >> 20), (size_t)n);
    uint8_t* p = g_arena + start;
    ARENA_UNPOISON(p, n);
    g_arena_used = start + n;
    return p;
}

void* arena_alloc(uint64_t n) {
    void* p = arena_alloc_raw(n);
    memset(p, 0, n);
    return p;
}

void* arena_try_alloc(uint64_t n) {
    arena_ensure();
    if (n > arena_free()) return nullptr;
    return arena_alloc(n);
}

uint64_t arena_mark() { return g_arena_used; }
void arena_reset(uint64_t mark) {
    if (mark < g_arena_used) ARENA_POISON(g_arena + mark, g_arena_used - mark);
    g_arena_used = mark;
}
uint64_t arena_used() { return g_arena_used; }

uint64_t arena_free() {
    uint64_t start = aligned_used();
    return start >= g_arena_cap ? 0 : g_arena_cap - start;
}

// ---- in-memory store --------------------------------------------------------

namespace {

constexpr size_t KEY_MAX = 1023;  // characters of a normalised path
constexpr uint32_t FIRST_TABLE = 16384;

char g_mem_root[KEY_MAX + 1];
mem_file* g_mem = nullptr;
uint32_t g_mem_cap = 0;
uint32_t g_mem_n = 0;
uint64_t g_mem_bytes = 0;
uint64_t g_mem_gen = 0;  // writes into the store so far

// Lower-cases A..Z and turns "/" into "\". A path longer than KEY_MAX
// characters is refused (false) rather than cut, so two long paths can
// never share a key.
bool normalise(const char* path, char* out, size_t max = KEY_MAX) {
    size_t i = 0;
    for (; path && path[i]; i++) {
        if (i >= max) {
            out[0] = 0;
            return false;
        }
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == '/') c = '\\';
        out[i] = c;
    }
    out[i] = 0;
    return true;
}

uint64_t key_hash(const char* key) {
    uint64_t h = FNV64_BASIS;
    for (const unsigned char* p = (const unsigned char*)key; *p; p++) h = fnv64_byte(h, *p);
    return h;
}

// The slot holding `key`, or the empty slot where it would go.
mem_file* probe(mem_file* table, uint32_t cap, const char* key) {
    uint32_t i = uint32_t(key_hash(key) & (cap - 1));
    while (table[i].key && strcmp(table[i].key, key) != 0) i = (i + 1) & (cap - 1);
    return &table[i];
}

void grow_table() {
    uint32_t cap = g_mem_cap ? g_mem_cap * 2 : FIRST_TABLE;
    mem_file* table = (mem_file*)calloc(cap, sizeof(mem_file));
    if (!table) fatal("no memory for the files kept in memory");
    for (uint32_t i = 0; i < g_mem_cap; i++)
        if (g_mem[i].key) *probe(table, cap, g_mem[i].key) = g_mem[i];
    free(g_mem);
    g_mem = table;
    g_mem_cap = cap;
}

bool root_prefix_of(const char* key) {
    size_t n = strlen(g_mem_root);
    return n && strncmp(key, g_mem_root, n) == 0;
}

bool store_write(const char* key, const void* bytes, uint64_t len) {
    if (uint64_t(g_mem_cap) < 2ull * g_mem_n + 2) grow_table();
    mem_file* slot = probe(g_mem, g_mem_cap, key);
    uint8_t* copy = (uint8_t*)malloc(len ? len : 1);
    if (!copy) return false;
    if (len) memcpy(copy, bytes, len);
    if (!slot->key) {
        slot->key = strdup(key);
        if (!slot->key) {
            free(copy);
            return false;
        }
        g_mem_n++;
    } else {
        free(slot->data);
        g_mem_bytes -= slot->len;
    }
    slot->data = copy;
    slot->len = len;
    slot->gen = ++g_mem_gen;
    g_mem_bytes += len;
    return true;
}

#ifndef _WIN32
// The disk form of a path: "\" turned into "/". False when it does not fit.
bool disk_path(const char* path, char* out, size_t size) {
    size_t i = 0;
    for (; path[i]; i++) {
        if (i + 1 >= size) return false;
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[i] = 0;
    return true;
}
#endif

#ifndef _WIN32
// The status of `path` (either separator) on disk as the case-insensitive
// resolution finds it: the path as written, else resolved. False when it
// names nothing there.
bool disk_status(const char* path, struct stat* st) {
    char p[KEY_MAX + 1], real[QZOS_PATH_MAX];
    bool found = false;
    if (!disk_path(path, p, sizeof p) || !p[0]) return false;
    return stat(p, st) == 0 || (qzos_path(p, real, sizeof real, &found) && found && stat(real, st) == 0);
}

// The file layer's watch value (os_posix.h) for the folder `path` (either
// separator): of its tree while the disk holds it; else, with
// `watch_absent`, of the nearest folder above it, which holds nothing of
// it while that folder stays as it was. `absent` tells that the disk
// lacks it. 0 when it cannot be told.
uint64_t disk_tree_watch(const char* path, bool watch_absent, bool* absent) {
    *absent = false;
    char p[KEY_MAX + 1], real[QZOS_PATH_MAX];
    bool found = false;
    size_t there = QZOS_THERE_UNKNOWN;
    struct stat st;
    if (!disk_path(path, p, sizeof p) || !p[0] || !qzos_path_there(p, real, sizeof real, &found, &there, &st))
        return 0;
    *absent = !found;
    if (there == QZOS_THERE_UNKNOWN || (!found && !watch_absent)) return 0;
    if (!found) {
        if (there == 0) strcpy(real, ".");
        real[there ? there : 1] = 0;
    }
    return qzos_tree_watch(real, st, found);
}
#endif

FILE* open_disk(const char* path, const char* mode) {
    if (!path) return nullptr;
#ifdef _WIN32
    return fopen_native(path, mode);
#else
    char p[KEY_MAX + 1];
    if (!disk_path(path, p, sizeof p)) return nullptr;
    return fopen_native(p, mode);
#endif
}

// Open build scopes (file_scope_begin less file_scope_end).
int g_scope_depth;

#ifndef _WIN32
// What the disk holds at the top of the store's root folder, so that a
// lookup of a file kept in memory need not walk the disk each time: the
// root's listing, while the root exists on disk as written, else its
// parent's, to tell that the root exists in no case. The listings are the
// file layer's kept ones (os_posix.h says when one stands), whatever the
// number of names. Within a build scope the root's top is asked at the
// first lookup, and that answer, with the listing it holds, serves every
// lookup until the scope ends.
char g_root_disk[KEY_MAX + 1];    // the root's disk form, no trailing "/"; empty = none
char g_root_parent[KEY_MAX + 1];  // its parent folder; empty when not asked
size_t g_root_name_at;            // where the root's last component starts in g_root_disk

// A name the case-insensitive resolution treats as an ordinary component:
// not empty, not "." or "..".
bool plain_name(const char* p, size_t len) {
    return len != 0 && !(p[0] == '.' && (len == 1 || (len == 2 && p[1] == '.')));
}

// What the disk holds at the top of the store's root: the root's folder,
// whose listing `names` holds; no root in any case (its parent's listing
// lacks it); or what cannot be told cheaply.
enum class root_top { unknown, listed, absent };
struct root_answer {
    root_top top = root_top::unknown;
    qzos_listing_ref names;
};

root_answer ask_root_top() {
    root_answer a;
    struct stat st;
    if (stat(g_root_disk, &st) == 0) {
        if (S_ISDIR(st.st_mode) && (a.names = qzos_listing_of(g_root_disk, st))) a.top = root_top::listed;
        return a;
    }
    if (errno != ENOENT || !g_root_parent[0]) return a;
    const char* name = g_root_disk + g_root_name_at;
    const size_t len = strlen(name);
    if (!plain_name(name, len) || stat(g_root_parent, &st) != 0) return a;
    qzos_listing_ref parent = qzos_listing_of(g_root_parent, st);
    if (parent && !qzos_listing_holds(*parent, name, len)) a.top = root_top::absent;
    return a;
}

// The root's top as this lookup sees it: asked of the disk each time, but
// only once within a build scope (see file_scope_begin). The answer (and
// the listing it holds) stays until the next lookup outside a scope, or
// the scope's end.
root_answer g_root_answer;
bool g_scope_answered;

const root_answer& root_top_now() {
    if (g_scope_depth == 0 || !g_scope_answered) {
        g_root_answer = ask_root_top();
        g_scope_answered = g_scope_depth > 0;
    }
    return g_root_answer;
}

// The first component of `path` below the store's root (its length into
// `len`) when `path` begins with the root exactly as it was given, with
// either separator; null otherwise.
const char* below_root(const char* path, size_t* len) {
    size_t n = strlen(g_root_disk);
    if (!n) return nullptr;
    for (size_t i = 0; i < n; i++) {
        char c = path[i] == '\\' ? '/' : path[i];
        if (c != g_root_disk[i]) return nullptr;  // also stops at the path's end
    }
    const char* p = path + n;
    if (*p != '\\' && *p != '/') return nullptr;
    while (*p == '\\' || *p == '/') p++;
    *len = strcspn(p, "\\/");
    return p;
}

// True when `path` begins with the store's root exactly as it was given
// and the disk cannot hold it: the root's folder holds its next component
// in no case, or the root itself exists in no case. The case-insensitive
// resolution would then keep that component as written and the open would
// fail, so the disk attempt can be skipped. False whenever that cannot be
// told cheaply.
bool disk_cannot_hold(const char* path) {
    size_t len = 0;
    const char* p = below_root(path, &len);
    if (!p || !plain_name(p, len)) return false;
    const root_answer& a = root_top_now();
    switch (a.top) {
    case root_top::listed: return !qzos_listing_holds(*a.names, p, len);
    case root_top::absent: return true;
    default: return false;
    }
}

// Sets the root's folders for a new root (null: none).
void snapshot_root(const char* path) {
    g_root_answer = root_answer{};
    g_scope_answered = false;
    g_root_disk[0] = g_root_parent[0] = 0;
    g_root_name_at = 0;
    if (!path || !disk_path(path, g_root_disk, sizeof g_root_disk)) {
        g_root_disk[0] = 0;
        return;
    }
    size_t n = strlen(g_root_disk);
    while (n > 1 && g_root_disk[n - 1] == '/') g_root_disk[--n] = 0;
    if (n <= 1) {
        g_root_disk[0] = 0;
        return;
    }
    const char* slash = strrchr(g_root_disk, '/');
    if (!slash) {
        strcpy(g_root_parent, ".");
    } else {
        size_t at = size_t(slash - g_root_disk);
        g_root_name_at = at + 1;
        // A parent written with doubled separators is left out: its
        // resolution is not the plain one.
        if (at > 0 && g_root_disk[at - 1] == '/') return;
        memcpy(g_root_parent, g_root_disk, at ? at : 1);
        g_root_parent[at ? at : 1] = 0;
    }
}
#endif

// The disk attempt of file_read and file_exists: skipped only when the disk
// cannot hold the path.
FILE* open_disk_for_read(const char* path) {
#ifndef _WIN32
    if (path && g_mem_root[0] && disk_cannot_hold(path)) return nullptr;
#endif
    return open_disk(path, "rb");
}

#ifdef _WIN32
uint64_t filetime_ticks(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// What Windows tells of a file or folder through a handle: its identity
// (the volume's serial number and the file's index on it), size,
// attributes and times (100 ns ticks; `changed` is 0 where the system
// does not give it). For a folder, `entries_kept_in_times`: its volume's
// file system (NTFS, ReFS) moves the folder's times whenever an entry is
// made, removed or renamed in it; FAT's does not.
struct win_file_info {
    uint64_t volume, index, size, attributes, created, written, changed;
    bool entries_kept_in_times;
};

// Opens `path` as fopen opens a file to read (a folder: for its attributes
// only, whoever holds it), asks what it is and closes it. `opened` tells
// whether it opened: a file another program holds without sharing it for
// reading, or a folder asked as a file, does not, as fopen would not.
// False when it did not open or could not be asked.
bool win_file_info_of(const char* path, bool folder, win_file_info* out, bool* opened) {
    *opened = false;
    wchar_t wide[MAX_PATH];
    if (!win_wide(path, wide, MAX_PATH) || !wide[0]) return false;
    HANDLE h = folder ? CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                      : CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    *opened = true;
    BY_HANDLE_FILE_INFORMATION i;
    bool ok = GetFileInformationByHandle(h, &i) != 0;
    if (ok) {
        out->volume = i.dwVolumeSerialNumber;
        out->index = uint64_t(i.nFileIndexHigh) << 32 | i.nFileIndexLow;
        out->size = uint64_t(i.nFileSizeHigh) << 32 | i.nFileSizeLow;
        out->attributes = i.dwFileAttributes;
        out->created = filetime_ticks(i.ftCreationTime);
        out->written = filetime_ticks(i.ftLastWriteTime);
        FILE_BASIC_INFO b;
        out->changed = GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b) ? uint64_t(b.ChangeTime.QuadPart) : 0;
        wchar_t fs[32];
        out->entries_kept_in_times = folder &&
                                     GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, fs, 32) &&
                                     (wcscmp(fs, L"NTFS") == 0 || wcscmp(fs, L"ReFS") == 0);
    }
    CloseHandle(h);
    return ok;
}
#endif

// A folder's status on disk: anything made, removed or renamed in it
// changes it. `settled` when its last change lay FOLDER_SETTLE_SECONDS
// back or more when it was taken (a change in the same clock tick would
// not show; on Linux this is the file layer's rule for its kept listings,
// qzos_settled), and, on Windows, its file system keeps such changes in
// the folder's times.
constexpr int64_t FOLDER_SETTLE_SECONDS = 2;
#ifndef _WIN32
static_assert(FOLDER_SETTLE_SECONDS == QZOS_SETTLE_SECONDS, "one settling time for folders");
#endif
struct folder_status {
    bool valid, settled;
    uint64_t id[2], times[2];
};

// The status of the folder at `path` (written with either separator; on
// Linux resolved without regard to case when it is not there as written).
folder_status folder_status_of(const char* path) {
    folder_status f{};
#ifdef _WIN32
    win_file_info i;
    bool opened = false;
    if (!win_file_info_of(path, true, &i, &opened) || !(i.attributes & FILE_ATTRIBUTE_DIRECTORY)) return f;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    f.valid = true;
    f.id[0] = i.volume;
    f.id[1] = i.index;
    f.times[0] = i.written;
    f.times[1] = i.changed;
    f.settled = i.entries_kept_in_times &&
                i.written + uint64_t(FOLDER_SETTLE_SECONDS) * 10000000ull < filetime_ticks(now);
#else
    struct stat st;
    if (!disk_status(path, &st) || !S_ISDIR(st.st_mode)) return f;
    f.valid = true;
    f.id[0] = uint64_t(st.st_dev);
    f.id[1] = uint64_t(st.st_ino);
    f.times[0] = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
    f.times[1] = uint64_t(st.st_ctim.tv_sec) * 1000000000ull + uint64_t(st.st_ctim.tv_nsec);
    f.settled = qzos_settled(st);
#endif
    return f;
}

bool same_folder_status(const folder_status& a, const folder_status& b) {
    return a.valid && b.valid && memcmp(a.id, b.id, sizeof a.id) == 0 && memcmp(a.times, b.times, sizeof a.times) == 0;
}

// A set of 64-bit hashes (never 0), open addressing, at most half full.
struct hash_set {
    uint64_t* slots;
    uint32_t cap, count;
    static constexpr uint32_t FIRST = 1024;
    // False when `h` was there already (or no memory could be had).
    bool add(uint64_t h) {
        if (uint64_t(cap) < 2ull * count + 2) {
            uint32_t grown_cap = cap ? cap * 2 : FIRST;
            uint64_t* grown = (uint64_t*)calloc(grown_cap, sizeof(uint64_t));
            if (!grown) return false;
            for (uint32_t i = 0; i < cap; i++) {
                if (!slots[i]) continue;
                uint32_t j = uint32_t(slots[i]) & (grown_cap - 1);
                while (grown[j]) j = (j + 1) & (grown_cap - 1);
                grown[j] = slots[i];
            }
            free(slots);
            slots = grown;
            cap = grown_cap;
        }
        uint32_t i = uint32_t(h) & (cap - 1);
        while (slots[i] && slots[i] != h) i = (i + 1) & (cap - 1);
        if (slots[i]) return false;
        slots[i] = h;
        count++;
        return true;
    }
    bool has(uint64_t h) const {
        if (!count) return false;
        for (uint32_t i = uint32_t(h) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            if (slots[i] == h) return true;
            if (!slots[i]) return false;
        }
    }
    void clear() {
        if (slots) memset(slots, 0, sizeof(uint64_t) * cap);
        count = 0;
    }
};

// A key's hash as the sets keep it (never 0).
uint64_t set_hash(const char* key) {
    uint64_t h = key_hash(key);
    return h ? h : 1;
}

// Paths kept in the store whatever its root (file_memory_keep), by their
// keys' hashes.
hash_set g_kept;

// Paths under the notes' root that the disk answered as regular files
// while noting was on and the store held no copy of (see file_disk_notes),
// by folder. A folder keeps its path as the first noted path in it wrote
// it (up to and with its last separator) and its status when last looked
// at; its files are asked one by one only when that status changed or was
// not settled. Each entry is its folder's number and the file's name,
// ended by a NUL. A set of the paths' keys' hashes keeps each path once.
// The paths the last take found lost wait in `taken` (whole paths, each
// ended by a NUL) for a put-back.
struct note_folder {
    char* path;
    folder_status status;
    uint64_t tree;  // its top folder's watch when last checked (0: none)
    bool ask;       // during a check: its files are asked
};
struct disk_notes {
    bool on;
    char root[KEY_MAX + 1];  // normalised, with one trailing "\"; empty = none
    note_folder* folders;
    uint32_t nfolders, folder_cap, last_folder;
    char* text;
    size_t len, cap;
    hash_set keys;  // hashes of the normalised keys
    char* taken;
    size_t taken_len, taken_cap;
};
disk_notes g_notes;

constexpr size_t NOTE_FOLDER_BYTES = sizeof(uint32_t);

// Appends `n` bytes to a heap text, growing it; false when no memory could
// be had.
bool text_append(char** text, size_t* len, size_t* cap, const void* bytes, size_t n) {
    if (*len + n > *cap) {
        size_t grown_cap = *cap ? *cap * 2 : 16384;
        while (grown_cap < *len + n) grown_cap *= 2;
        char* grown = (char*)realloc(*text, grown_cap);
        if (!grown) return false;
        *text = grown;
        *cap = grown_cap;
    }
    memcpy(*text + *len, bytes, n);
    *len += n;
    return true;
}

// Forgets every note (the root stays).
void notes_forget() {
    g_notes.len = 0;
    g_notes.keys.clear();
    for (uint32_t i = 0; i < g_notes.nfolders; i++) free(g_notes.folders[i].path);
    g_notes.nfolders = 0;
    g_notes.last_folder = 0;
    g_notes.taken_len = 0;
}

// The hash a noted path is kept under (never 0), or 0 for a path that is
// not under the notes' root.
uint64_t note_hash(const char* path) {
    char key[KEY_MAX + 1];
    size_t n = strlen(g_notes.root);
    if (!n || !normalise(path, key) || strncmp(key, g_notes.root, n) != 0) return 0;
    return set_hash(key);
}

// The number of the folder `path`'s first `n` characters name, made when
// it is new; UINT32_MAX when no memory could be had.
uint32_t note_folder_of(const char* path, size_t n) {
    auto is = [&](uint32_t i) { return strlen(g_notes.folders[i].path) == n && memcmp(g_notes.folders[i].path, path, n) == 0; };
    if (g_notes.last_folder < g_notes.nfolders && is(g_notes.last_folder)) return g_notes.last_folder;
    for (uint32_t i = 0; i < g_notes.nfolders; i++)
        if (is(i)) return g_notes.last_folder = i;
    if (g_notes.nfolders == g_notes.folder_cap) {
        uint32_t cap = g_notes.folder_cap ? g_notes.folder_cap * 2 : 64;
        note_folder* grown = (note_folder*)realloc(g_notes.folders, sizeof(note_folder) * cap);
        if (!grown) return UINT32_MAX;
        g_notes.folders = grown;
        g_notes.folder_cap = cap;
    }
    char* copy = (char*)malloc(n + 1);
    if (!copy) return UINT32_MAX;
    memcpy(copy, path, n);
    copy[n] = 0;
    // Its status is taken after the file opened: a change to the folder in
    // between leaves it recent, so not settled, and its files are asked at
    // the next check.
    g_notes.folders[g_notes.nfolders] = note_folder{copy, folder_status_of(copy), 0, false};
    return g_notes.last_folder = g_notes.nfolders++;
}

// The whole path of the entry at `at` (into `buf`, KEY_MAX + 1 bytes);
// `folder` gets its folder's number, `size` the entry's bytes.
const char* note_path(size_t at, char* buf, uint32_t* folder, size_t* size) {
    const char* e = g_notes.text + at;
    memcpy(folder, e, NOTE_FOLDER_BYTES);
    const char* name = e + NOTE_FOLDER_BYTES;
    size_t n = strlen(name);
    *size = NOTE_FOLDER_BYTES + n + 1;
    qzb_str_copy(buf, KEY_MAX + 1, g_notes.folders[*folder].path);
    size_t f = strlen(buf);
    qzb_str_copy(buf + f, KEY_MAX + 1 - f, name);
    return buf;
}

// Notes `path` (under the notes' root, hash `h`) once; the number of its
// folder, or UINT32_MAX when it was noted already or cannot be kept (no
// memory).
uint32_t note_add(const char* path, uint64_t h) {
    // Under the root, the path has a separator before its file's name.
    const char* slash = strrchr(path, '\\');
    const char* fwd = strrchr(path, '/');
    if (!slash || (fwd && fwd > slash)) slash = fwd;
    if (!slash) return UINT32_MAX;
    size_t dir = size_t(slash - path) + 1;
    uint32_t folder = note_folder_of(path, dir);
    if (folder == UINT32_MAX) return UINT32_MAX;
    size_t at = g_notes.len;
    if (!text_append(&g_notes.text, &g_notes.len, &g_notes.cap, &folder, NOTE_FOLDER_BYTES) ||
        !text_append(&g_notes.text, &g_notes.len, &g_notes.cap, path + dir, strlen(path + dir) + 1) ||
        !g_notes.keys.add(h)) {
        g_notes.len = at;
        return UINT32_MAX;
    }
    return folder;
}

// The watches of the top folders below the notes' root (the data folder's
// "textures", "sprites", ...) for one check, each asked of the file layer
// once (a check with more of them than kept here asks again, at the cost
// of a status query). 0 for a folder that is the root itself.
struct note_trees {
    static constexpr int KEPT = 16;
    char path[KEPT][KEY_MAX + 1];
    uint64_t watch[KEPT];
    int count = 0, next = 0;
    uint64_t watch_of(const char* folder) {
#ifdef _WIN32
        (void)folder;
        return 0;
#else
        // The root is a prefix of the folder's key, so of its path as
        // written, character for character.
        const size_t n = strlen(g_notes.root);
        if (strlen(folder) <= n) return 0;
        const size_t top = n + strcspn(folder + n, "\\/");
        if (!folder[top] || top > KEY_MAX) return 0;
        for (int i = 0; i < count; i++)
            if (strncmp(path[i], folder, top) == 0 && !path[i][top]) return watch[i];
        const int i = count < KEPT ? count++ : next++ % KEPT;
        memcpy(path[i], folder, top);
        path[i][top] = 0;
        bool absent = false;
        watch[i] = disk_tree_watch(path[i], false, &absent);
        return watch[i];
#endif
    }
};

// The disk holds `path` as a regular file (found, or written there): noted
// while noting is on, when it lies under the notes' root and the store has
// no copy.
void note_disk_answer(const char* path) {
    if (!g_notes.on) return;
    uint64_t h = note_hash(path);
    if (!h || g_notes.keys.has(h) || mem_find(path)) return;
    note_add(path, h);
}

}  // namespace

void file_scope_begin() {
    if (g_scope_depth++ == 0) {
#ifndef _WIN32
        g_scope_answered = false;
#endif
    }
}

void file_scope_end() {
    if (g_scope_depth > 0 && --g_scope_depth == 0) {
#ifndef _WIN32
        g_root_answer = root_answer{};  // the listing it held goes
#endif
    }
}

FILE* fopen_native(const char* path, const char* mode) {
    if (!path) return nullptr;
#ifdef _WIN32
    return win_fopen(path, mode);
#else
    return qzos_fopen(path, mode);
#endif
}

// The normalised form of a root folder, with one trailing "\" (at most
// 1022 characters of `path` are taken, leaving room for it); empty for an
// empty path or one of separators only.
static void root_key(const char* path, char key[KEY_MAX + 1]) {
    size_t n = 0;
    for (; path && path[n] && n < KEY_MAX - 1; n++) {
        char c = path[n];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        key[n] = c == '/' ? '\\' : c;
    }
    while (n && key[n - 1] == '\\') n--;
    if (n) key[n++] = '\\';
    key[n] = 0;
}

void file_memory_root(const char* path) {
    root_key(path, g_mem_root);
#ifndef _WIN32
    snapshot_root(g_mem_root[0] ? path : nullptr);
#endif
}

bool file_in_memory_root(const char* path) {
    if (!g_mem_root[0]) return false;
    char key[KEY_MAX + 1];
    return normalise(path, key) && root_prefix_of(key);
}

uint32_t file_memory_count(uint64_t* total) {
    if (total) *total = g_mem_bytes;
    return g_mem_n;
}

void file_memory_clear() {
    for (uint32_t i = 0; i < g_mem_cap; i++) {
        free(g_mem[i].key);
        free(g_mem[i].data);
        g_mem[i] = mem_file{};
    }
    g_mem_n = 0;
    g_mem_bytes = 0;
    g_mem_gen++;  // what reads give changed: tree stamps must too
    g_kept.clear();
    notes_forget();
}

bool file_memory_keep(const char* path) {
    char key[KEY_MAX + 1];
    return path && normalise(path, key) && g_kept.add(set_hash(key));
}

const mem_file* mem_find(const char* path) {
    if (g_mem_n == 0) return nullptr;
    char key[KEY_MAX + 1];
    if (!normalise(path, key)) return nullptr;
    mem_file* slot = probe(g_mem, g_mem_cap, key);
    return slot->key ? slot : nullptr;
}

static void log_over_limit(const char* path, uint64_t size, uint64_t max) {
    logf_("files: %s is %llu bytes, more than the %llu such a file may have; not read\n", path,
          (unsigned long long)size, (unsigned long long)max);
}

static void log_no_room(const char* path, uint64_t size) {
    logf_("files: %s is too large to read (%llu bytes)\n", path, (unsigned long long)size);
}

// Checks a file opened to read: only a regular file of at most `max`
// bytes is read (a folder or a device opens too, and gives no length to
// trust). Its size goes to `size`, what it is to `kind` when given; a file
// not to read gets a "files: " line, unless `path` is null.
static file_status check_open(FILE* f, const char* path, uint64_t max, uint64_t* size, path_kind* kind = nullptr) {
    *size = 0;
    bool regular = false, folder = false;
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) == 0) {
        regular = (st.st_mode & _S_IFMT) == _S_IFREG;
        folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
        *size = uint64_t(st.st_size);
    }
#else
    struct stat st;
    if (fstat(fileno(f), &st) == 0) {
        regular = S_ISREG(st.st_mode);
        folder = S_ISDIR(st.st_mode);
        *size = uint64_t(st.st_size);
    }
#endif
    if (kind) *kind = regular ? path_kind::file : folder ? path_kind::folder : path_kind::other;
    if (!regular) {
        if (path) logf_("files: %s is not a regular file%s; not read\n", path, folder ? " (a folder)" : "");
        return file_status::not_regular;
    }
    if (*size > max) {
        log_over_limit(path, *size, max);
        return file_status::over_limit;
    }
    return *size ? file_status::read : file_status::empty;
}

// Reads an open disk file whole into the arena and closes it. The disk copy
// wins even when it is empty or cannot be read whole.
static file_data read_disk(FILE* f, const char* path, uint64_t max, file_status* status) {
    file_data r;
    uint64_t size = 0;
    file_status found = check_open(f, path, max, &size);
    if (found == file_status::read) {
        found = file_status::unreadable;
        // A file that cannot fit the arena is refused, not fatal: one
        // oversized file in the data folder must not end the host.
        uint8_t* buf = (uint8_t*)arena_try_alloc(size + 1);
        if (!buf) {
            log_no_room(path, size);
        } else if (fread(buf, 1, size_t(size), f) == size_t(size)) {
            r.data = buf;
            r.len = size;
            found = file_status::read;
        }
    }
    fclose(f);
    if (status) *status = found;
    return r;
}

// After a failed open (with errno cleared before it): true when the path
// is there but would not open (a folder on the way that may not be
// searched, too many links); a path that does not exist leaves no other
// error.
static bool open_refused() { return errno != 0 && errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG; }

FILE* file_open_max(const char* path, uint64_t max, uint64_t* size, file_status* status) {
    *size = 0;
    errno = 0;
    FILE* f = open_disk(path, "rb");
    if (!f) {
        if (status) *status = open_refused() ? file_status::unreadable : file_status::missing;
        return nullptr;
    }
    file_status found = check_open(f, path, max, size);
    if (status) *status = found;
    if (found == file_status::read || found == file_status::empty) return f;
    fclose(f);
    *size = 0;
    return nullptr;
}

const char* file_status_text(file_status s) {
    switch (s) {
        case file_status::read: return "was read";
        case file_status::missing: return "is missing";
        case file_status::empty: return "is empty";
        case file_status::not_regular: return "is not a regular file";
        case file_status::over_limit: return "is larger than such a file may be";
        case file_status::unreadable: break;
    }
    return "cannot be read";
}

// True (the file closed) when the disk file opened to read at `path` is no
// file (a folder, FIFO or device) and the store holds a copy of the path:
// the copy is read in its place.
static bool passed_over(FILE* f, const char* path) {
    if (g_mem_n == 0) return false;
    uint64_t size = 0;
    path_kind kind = path_kind::file;
    check_open(f, nullptr, UINT64_MAX, &size, &kind);
    if (kind == path_kind::file || !mem_find(path)) return false;
    fclose(f);
    return true;
}

file_data file_read_max(const char* path, uint64_t max, file_status* status) {
    file_data r;
    file_status found = file_status::missing;
    if (status) *status = found;
    if (!path) return r;
    errno = 0;
    bool denied = false;
    if (FILE* f = open_disk_for_read(path)) {
        if (!passed_over(f, path)) {
            r = read_disk(f, path, max, &found);
            if (found != file_status::not_regular) note_disk_answer(path);
            if (status) *status = found;
            return r;
        }
    } else {
        denied = open_refused();
    }
    const mem_file* m = mem_find(path);
    if (!m) {
        found = denied ? file_status::unreadable : file_status::missing;
    } else if (m->len > max) {
        log_over_limit(path, m->len, max);
        found = file_status::over_limit;
    } else if (m->len == 0) {
        found = file_status::empty;
    } else if (uint8_t* buf = (uint8_t*)arena_try_alloc(m->len + 1)) {
        memcpy(buf, m->data, m->len);
        r.data = buf;
        r.len = m->len;
        found = file_status::read;
    } else {
        log_no_room(path, m->len);
        found = file_status::unreadable;
    }
    if (status) *status = found;
    return r;
}

file_data file_read(const char* path) { return file_read_max(path, UINT64_MAX); }

file_span file_view(const char* path) {
    file_span r;
    if (!path) return r;
    if (FILE* f = open_disk_for_read(path); f && !passed_over(f, path)) {
        file_status found = file_status::missing;
        file_data d = read_disk(f, path, UINT64_MAX, &found);
        if (found != file_status::not_regular) note_disk_answer(path);
        r.data = d.data;
        r.len = d.len;
        return r;
    }
    const mem_file* m = mem_find(path);
    if (m && m->len) {
        r.data = m->data;
        r.len = m->len;
    }
    return r;
}

// What stands at `path` on disk, as file_read's disk attempt finds it.
static path_kind entry_at(const char* path) {
    errno = 0;
    FILE* f = open_disk_for_read(path);
#ifdef _WIN32
    // A folder does not open as a file here: the system tells what stands
    // there; a file that does not open (another program holds it) is no
    // file a read could have.
    if (!f) {
        path_kind k = path_kind_of(path);
        return k == path_kind::file ? path_kind::other : k;
    }
#else
    if (!f) return open_refused() ? path_kind::other : path_kind::none;
#endif
    uint64_t size = 0;
    path_kind kind = path_kind::file;
    check_open(f, nullptr, UINT64_MAX, &size, &kind);
    fclose(f);
    return kind;
}

bool file_write(const char* path, const void* bytes, uint64_t len) {
    if (!path || (len && !bytes)) return false;
    char key[KEY_MAX + 1];
    if ((g_mem_root[0] || g_kept.count) && normalise(path, key) &&
        ((g_mem_root[0] && root_prefix_of(key)) || g_kept.has(set_hash(key))))
        return store_write(key, bytes, len);
    errno = 0;
#ifdef _WIN32
    FILE* f = open_disk(path, "wb");
#else
    // Only a regular file is written over: a device would swallow the
    // bytes, and a plain open of a FIFO would wait for a reader.
    char p[KEY_MAX + 1];
    FILE* f = disk_path(path, p, sizeof p) ? qzos_fopen_regular(p, "wb") : nullptr;
#endif
    if (!f) return false;
    bool ok = fwrite(bytes, 1, size_t(len), f) == size_t(len);
    if (fclose(f) != 0) ok = false;
    if (ok) note_disk_answer(path);
    return ok;
}

path_kind file_on_disk(const char* path) {
    if (!path) return path_kind::none;
    path_kind e = entry_at(path);
    if (e == path_kind::file) note_disk_answer(path);
    return e;
}

bool file_readable(const char* path) { return file_on_disk(path) == path_kind::file || mem_find(path) != nullptr; }

namespace {

// Stamps: a disk file's carry the top bit, a racy disk file's the top two
// and a count, the store's generations neither.
constexpr uint64_t STAMP_DISK = 1ull << 63, STAMP_RACY = 3ull << 62;
#ifndef _WIN32
// A watched tree's stamps carry the top bit, the store's (its write count)
// do not.
constexpr uint64_t STAMP_WATCHED = 1ull << 63;
#endif
int64_t g_stamp_settle_seconds = 2;
uint64_t g_racy_stamps = 0;

uint64_t stamp_mix(uint64_t h, uint64_t v) {
    for (int i = 0; i < 8; i++, v >>= 8) h = fnv64_byte(h, uint8_t(v));
    return h;
}

uint64_t disk_stamp(uint64_t h, bool racy) {
    if (racy) return STAMP_RACY | (++g_racy_stamps & ~STAMP_RACY);
    return STAMP_DISK | (h & ~STAMP_RACY);
}

}  // namespace

void file_stamp_settle(int seconds) { g_stamp_settle_seconds = seconds < 0 ? 0 : seconds; }

uint64_t file_stamp(const char* path) {
    if (!path) return 0;
#ifdef _WIN32
    // The disk as file_read asks it: opened as fopen opens it. A file that
    // does not open so (another program holds it without sharing it for
    // reading, or it is a folder) is read from the store, so its stamp
    // comes from there too, and the first stamp after it opens differs.
    win_file_info i;
    bool opened = false;
    if (win_file_info_of(path, false, &i, &opened)) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        uint64_t newest = i.written > i.created ? i.written : i.created;
        if (i.changed > newest) newest = i.changed;
        bool racy = g_stamp_settle_seconds > 0 &&
                    newest + uint64_t(g_stamp_settle_seconds) * 10000000ull >= filetime_ticks(now);
        uint64_t h = FNV64_BASIS;
        for (uint64_t v : {i.volume, i.index, i.size, i.attributes, i.written, i.created, i.changed})
            h = stamp_mix(h, v);
        return disk_stamp(h, racy);
    }
    // Open but not to be described: read from the disk, never trusted.
    if (opened) return disk_stamp(0, true);
#else
    // The disk as file_read asks it: the store's shortcut, the path as
    // written, then resolved without regard to case. Something other than
    // a regular file there is passed over for the store's copy, as a read
    // passes it over.
    struct stat st;
    if (!(g_mem_root[0] && disk_cannot_hold(path)) && disk_status(path, &st) &&
        (S_ISREG(st.st_mode) || !mem_find(path))) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        time_t newest = st.st_mtim.tv_sec > st.st_ctim.tv_sec ? st.st_mtim.tv_sec : st.st_ctim.tv_sec;
        bool racy = g_stamp_settle_seconds > 0 && newest >= now.tv_sec - g_stamp_settle_seconds;
        uint64_t h = FNV64_BASIS;
        for (uint64_t v : {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mode),
                           uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec),
                           uint64_t(st.st_ctim.tv_nsec)})
            h = stamp_mix(h, v);
        return disk_stamp(h, racy);
    }
#endif
    const mem_file* m = mem_find(path);
    return m ? m->gen : 0;
}

uint64_t file_tree_stamp(const char* folder) {
#ifdef _WIN32
    (void)folder;
    return 0;
#else
    if (!folder) return 0;
    size_t len = 0;
    const bool in_root = g_mem_root[0] && below_root(folder, &len);
    if (in_root && disk_cannot_hold(folder)) return g_mem_gen + 1;
    // Its top may be there while a folder further down is not, in any
    // case; else the disk's watch.
    bool absent = false;
    const uint64_t watched = disk_tree_watch(folder, !in_root, &absent);
    if (in_root && absent) return g_mem_gen + 1;
    if (!watched) return 0;
    return STAMP_WATCHED | (stamp_mix(stamp_mix(FNV64_BASIS, watched), g_mem_gen) & ~STAMP_WATCHED);
#endif
}

bool file_exists(const char* path) {
    if (!path) return false;
    if (FILE* f = open_disk_for_read(path)) {
        uint64_t size = 0;
        path_kind kind = path_kind::file;
        if (g_notes.on) check_open(f, nullptr, UINT64_MAX, &size, &kind);
        fclose(f);
        if (kind == path_kind::file) note_disk_answer(path);
        return true;
    }
    return mem_find(path) != nullptr;
}

void file_disk_notes(const char* root) {
    if (!root) {
        g_notes.on = false;
        return;
    }
    char key[KEY_MAX + 1];
    root_key(root, key);
    if (strcmp(key, g_notes.root) != 0) {
        notes_forget();
        memcpy(g_notes.root, key, strlen(key) + 1);
    }
    g_notes.on = key[0] != 0;
}

uint32_t file_disk_notes_take_lost() {
    g_notes.taken_len = 0;
    if (!g_notes.len) return 0;
    // A folder whose status is settled and unchanged lost nothing. In
    // another, each noted file is asked as file_read asks it: one that is
    // a regular file on disk stays noted; one the store holds now is
    // forgotten (its copy is there to fall back on); one in neither is
    // lost. The folder's new status is taken before its files are asked,
    // so a change after that shows at the next check.
    // A folder in a tree whose watch is as at its last check lost nothing
    // either, unasked: the watch of each top folder below the root is
    // taken once, before the folders of its tree are asked.
    note_trees trees;
    for (uint32_t i = 0; i < g_notes.nfolders; i++) {
        note_folder& f = g_notes.folders[i];
        const uint64_t tree = trees.watch_of(f.path);
        if (tree && tree == f.tree) {
            f.ask = false;
            continue;
        }
        folder_status now = folder_status_of(f.path);
        f.ask = !(f.status.settled && same_folder_status(now, f.status));
        if (f.ask) f.status = now;
        f.tree = tree;
    }
    // The root's top on disk is asked once for all the files (a build scope).
    file_scope scope;
    uint32_t lost = 0;
    size_t kept = 0;
    for (size_t at = 0, n = 0; at < g_notes.len; at += n) {
        char buf[KEY_MAX + 1];
        uint32_t folder = 0;
        const char* path = note_path(at, buf, &folder, &n);
        bool keep = !g_notes.folders[folder].ask || entry_at(path) == path_kind::file;
        if (!keep && !mem_find(path)) {
            lost++;
            // Kept aside for a put-back; one that cannot be is only told.
            text_append(&g_notes.taken, &g_notes.taken_len, &g_notes.taken_cap, path, strlen(path) + 1);
        }
        if (keep) {
            memmove(g_notes.text + kept, g_notes.text + at, n);
            kept += n;
        }
    }
    if (kept == g_notes.len) return 0;
    g_notes.len = kept;
    g_notes.keys.clear();
    for (size_t at = 0, n = 0; at < g_notes.len; at += n) {
        char buf[KEY_MAX + 1];
        uint32_t folder = 0;
        if (uint64_t h = note_hash(note_path(at, buf, &folder, &n))) g_notes.keys.add(h);
    }
    return lost;
}

void file_disk_notes_put_back() {
    for (size_t at = 0; at < g_notes.taken_len;) {
        const char* path = g_notes.taken + at;
        at += strlen(path) + 1;
        uint64_t h = note_hash(path);
        if (!h || g_notes.keys.has(h)) continue;
        uint32_t folder = note_add(path, h);
        // Its folder's files are asked at the next take, changed or not.
        if (folder != UINT32_MAX) {
            g_notes.folders[folder].status = folder_status{};
            g_notes.folders[folder].tree = 0;
        }
    }
    g_notes.taken_len = 0;
}

void make_dirs_for(const char* path) {
    if (!path || file_in_memory_root(path)) return;
#ifdef _WIN32
    // UTF-8: a path of MAX_PATH characters may take three bytes for each.
    char buf[3 * MAX_PATH];
    if (strlen(path) >= sizeof buf) return;
    strcpy(buf, path);
    for (size_t i = 1; buf[i]; i++) {
        if ((buf[i] == '\\' || buf[i] == '/') && buf[i - 1] != ':') {
            char c = buf[i];
            buf[i] = 0;
            dir_make(buf);
            buf[i] = c;
        }
    }
#else
    char buf[1024];
    // A path that does not fit is left alone rather than cut: cutting would
    // make folders that were never asked for.
    if (!disk_path(path, buf, sizeof buf)) return;
    for (size_t i = 1; buf[i]; i++) {
        if (buf[i] == '/') {
            buf[i] = 0;
            mkdir(buf, 0755);
            buf[i] = '/';
        }
    }
#endif
}

// ---- log -------------------------------------------------------------------

void logf_(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    fflush(stdout);
}

void fatal(const char* format, ...) {
    fputs("fatal: ", stdout);
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    fputc('\n', stdout);
    fflush(stdout);
    exit(1);
}

// ---- strings and paths ------------------------------------------------------

bool str_ieq(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
        if (!x) return true;
    }
}

void qzb_str_copy(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    size_t i = 0;
    for (; src && src[i] && i + 1 < size; i++) dst[i] = src[i];
    dst[i] = 0;
}

const char* root_dir() {
#ifdef _WIN32
    // UTF-8: up to three bytes for each of the 259 characters of the path.
    static char dir[3 * MAX_PATH];
    if (dir[0]) return dir;
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) fatal("cannot find the exe's folder");
    if (wchar_t* slash = wcsrchr(exe, L'\\')) *slash = 0;
    if (!win_utf8(exe, dir, sizeof dir)) fatal("cannot find the exe's folder");
    char probe_path[sizeof dir + 16];
    snprintf(probe_path, sizeof probe_path, "%s\\game\\DATA", dir);
    if (path_kind_of(probe_path) == path_kind::none) {
        char parent[sizeof dir];
        qzb_str_copy(parent, sizeof parent, dir);
        if (char* s = strrchr(parent, '\\')) {
            *s = 0;
            snprintf(probe_path, sizeof probe_path, "%s\\game\\DATA", parent);
            if (path_kind_of(probe_path) != path_kind::none) qzb_str_copy(dir, sizeof dir, parent);
        }
    }
    return dir;
#else
    static char dir[1024];
    if (dir[0]) return dir;
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || size_t(n) >= sizeof exe - 1) fatal("cannot find the program's folder");
    exe[n] = 0;
    char* slash = strrchr(exe, '/');
    if (slash) *slash = 0;
    qzb_str_copy(dir, sizeof dir, exe);
    return dir;
#endif
}

int path_join(char* buf, size_t size, const char* a, const char* b) {
#ifdef _WIN32
    return snprintf(buf, size, "%s\\%s", a, b);
#else
    return snprintf(buf, size, "%s/%s", a, b);
#endif
}

bool fmt_path(char* buf, size_t size, const char* format, ...) {
    if (size == 0) return false;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        return false;
    }
    path_native(buf);
    return true;
}

void path_native(char* path) {
#ifndef _WIN32
    // Paths are written with "\" as on Windows; here they are built, shown
    // in log lines and opened with the platform's own separator.
    for (char* c = path; *c; c++)
        if (*c == '\\') *c = '/';
#else
    (void)path;
#endif
}

// ---- the system's folders, listings and environment (Linux) ------------------
// The Windows bodies are in files_win.cpp.

#ifndef _WIN32
bool dir_make(const char* path) { return path && path[0] && qzos_mkdir(path); }

bool file_remove(const char* path) {
    char real[QZOS_PATH_MAX];
    return path && path[0] && qzos_path(path, real, sizeof real) && unlink(real) == 0;
}

path_kind path_kind_of(const char* path) {
    char real[QZOS_PATH_MAX];
    struct stat st;
    if (!path || !path[0] || !qzos_path(path, real, sizeof real) || stat(real, &st) != 0) return path_kind::none;
    if (S_ISREG(st.st_mode)) return path_kind::file;
    return S_ISDIR(st.st_mode) ? path_kind::folder : path_kind::other;
}

// A listing is the Linux file layer's own.
struct file_find {
    qzos_find* h;
};

namespace {
// qzos_find's name into the caller's buffer; false when it does not fit.
bool find_name_out(const char* found, char* name, size_t cap) {
    size_t n = strlen(found);
    if (n >= cap) return false;
    memcpy(name, found, n + 1);
    return true;
}
}  // namespace

file_find* file_find_first(const char* pattern, char* name, size_t cap, bool every_entry) {
    if (!name || cap == 0) return nullptr;
    name[0] = 0;
    char found[260];
    qzos_find* h = qzos_find_first(pattern, found, every_entry);
    if (!h) return nullptr;
    file_find* f = (file_find*)calloc(1, sizeof(file_find));
    if (!f) {
        qzos_find_close(h);
        return nullptr;
    }
    f->h = h;
    if (find_name_out(found, name, cap) || file_find_next(f, name, cap)) return f;
    file_find_close(f);
    return nullptr;
}

bool file_find_next(file_find* f, char* name, size_t cap) {
    if (!f || !name || cap == 0) return false;
    char found[260];
    while (qzos_find_next(f->h, found))
        if (find_name_out(found, name, cap)) return true;
    return false;
}

void file_find_close(file_find* f) {
    if (!f) return;
    qzos_find_close(f->h);
    free(f);
}

const char* env_get(const char* name) { return name ? getenv(name) : nullptr; }
#endif
