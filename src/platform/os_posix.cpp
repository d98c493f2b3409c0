// os_posix: the Linux file layer (see os_posix.h).
#include "os_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fnv.h"

// One reading of a folder (see os_posix.h): the status it had just before,
// its names (each ended by a NUL) and, sorted by the hash of the folded
// name, where each starts; names of one hash stay in the order the system
// gave them.
struct qzos_listing {
    dev_t dev;
    ino_t ino;
    timespec mtime, ctime;
    bool settled;
    std::vector<std::pair<uint64_t, uint32_t>> names;
    std::vector<char> text;
    size_t bytes() const { return names.size() * sizeof names[0] + text.size(); }
};

namespace {

constexpr size_t COMPONENT_MAX = 256;
constexpr size_t NAME_MAX_OUT = 260;
constexpr size_t SUFFIX_MAX = 32;

bool is_regular(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

// Appends `text` to the result of `len` characters; false when it overflows.
bool append(char* out, size_t& len, const char* text) {
    size_t n = strlen(text);
    if (len + n >= QZOS_PATH_MAX) return false;
    memcpy(out + len, text, n + 1);
    len += n;
    return true;
}

// Letters compared without regard to ASCII case, and only ASCII's: the
// process locale plays no part (under a Turkish one "I" and "i" are not
// the same letter to strcasecmp).
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ascii_ieq(const char* a, const char* b) {
    for (;; a++, b++) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
        if (!*a) return true;
    }
}

bool ends_with_ci(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && ascii_ieq(name + n - s, suffix);
}

// ---- kept folder listings ----------------------------------------------------

// The hash a name is kept under: its bytes with ASCII letters folded, so
// two names that ascii_ieq finds equal have the same one.
uint64_t folded_hash(const char* name, size_t len) {
    uint64_t h = FNV64_BASIS;
    for (size_t i = 0; i < len; i++) h = fnv64_byte(h, uint8_t(ascii_lower(name[i])));
    return h;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// True when a listing answers for a folder whose status is now `st`.
bool listing_stands(const qzos_listing& l, const struct stat& st) {
    return l.settled && l.dev == st.st_dev && l.ino == st.st_ino && same_time(l.mtime, st.st_mtim) &&
           same_time(l.ctime, st.st_ctim);
}

// The first name of the listing (in the order the system gave them) that
// is `name` (`len` bytes) in some ASCII case; null when there is none.
const char* listing_find(const qzos_listing& l, const char* name, size_t len) {
    const uint64_t h = folded_hash(name, len);
    auto it = std::lower_bound(l.names.begin(), l.names.end(), std::make_pair(h, uint32_t(0)));
    for (; it != l.names.end() && it->first == h; ++it) {
        const char* entry = l.text.data() + it->second;
        if (strlen(entry) != len) continue;
        size_t i = 0;
        while (i < len && ascii_lower(entry[i]) == ascii_lower(name[i])) i++;
        if (i == len) return entry;
    }
    return nullptr;
}

struct kept_listing {
    std::string folder;
    qzos_listing_ref listing;
    uint64_t used;  // the keeper's clock at its last use
};

// Every kept listing, under one lock (see os_posix.h for the bounds).
struct listing_keeper {
    std::mutex lock;
    std::vector<kept_listing> kept;
    size_t bytes = 0;
    uint64_t clock = 0;
};

listing_keeper& keeper() {
    static listing_keeper k;
    return k;
}

void drop_kept(listing_keeper& k, size_t i) {
    k.bytes -= k.kept[i].listing->bytes();
    k.kept[i] = std::move(k.kept.back());
    k.kept.pop_back();
}

// The kept listing of `folder` while it stands for the status `st`; a kept
// one that no longer stands is dropped.
qzos_listing_ref kept_listing_of(const char* folder, const struct stat& st) {
    listing_keeper& k = keeper();
    std::lock_guard<std::mutex> hold(k.lock);
    for (size_t i = 0; i < k.kept.size(); i++) {
        if (k.kept[i].folder != folder) continue;
        if (listing_stands(*k.kept[i].listing, st)) {
            k.kept[i].used = ++k.clock;
            return k.kept[i].listing;
        }
        drop_kept(k, i);
        break;
    }
    return nullptr;
}

// Keeps a settled listing of `folder`, the least recently used going first
// while the bounds would be passed. Nothing is kept when memory is short.
void keep_listing(const char* folder, const qzos_listing_ref& listing) {
    if (!listing->settled) return;
    listing_keeper& k = keeper();
    std::lock_guard<std::mutex> hold(k.lock);
    try {
        for (size_t i = 0; i < k.kept.size(); i++)
            if (k.kept[i].folder == folder) {
                drop_kept(k, i);
                break;
            }
        while (!k.kept.empty() && (k.kept.size() >= size_t(QZOS_LISTINGS_KEPT) ||
                                   k.bytes + listing->bytes() > QZOS_KEPT_BYTES)) {
            size_t oldest = 0;
            for (size_t i = 1; i < k.kept.size(); i++)
                if (k.kept[i].used < k.kept[oldest].used) oldest = i;
            drop_kept(k, oldest);
        }
        k.kept.push_back(kept_listing{folder, listing, ++k.clock});
        k.bytes += listing->bytes();
    } catch (const std::bad_alloc&) {
    }
}

// Reads the folder `folder`, whose status `st` was taken just before. With
// `want`, the first entry (in the order the system gives) whose name is
// `want` in some ASCII case replaces it and `matched` is set. With `list`,
// returns the folder's listing: null when the folder cannot be read, its
// listing would pass QZOS_LISTING_BYTES or memory is short (the match is
// still looked for while the folder can be read).
qzos_listing_ref read_folder(const char* folder, const struct stat& st, char* want, bool* matched, bool list) {
    if (matched) *matched = false;
    DIR* d = opendir(folder);
    if (!d) return nullptr;
    std::shared_ptr<qzos_listing> l;
    try {
        if (list) l = std::make_shared<qzos_listing>();
    } catch (const std::bad_alloc&) {
    }
    while (struct dirent* e = readdir(d)) {
        const size_t len = strlen(e->d_name);
        if (want && !*matched && ascii_ieq(e->d_name, want)) {
            memcpy(want, e->d_name, len + 1);
            *matched = true;
        }
        if (!l) {
            if (!want || *matched) break;  // nothing more to look for
            continue;
        }
        if (l->bytes() + sizeof l->names[0] + len + 1 > QZOS_LISTING_BYTES) {
            l.reset();
            continue;
        }
        try {
            l->names.emplace_back(folded_hash(e->d_name, len), uint32_t(l->text.size()));
            l->text.insert(l->text.end(), e->d_name, e->d_name + len + 1);
        } catch (const std::bad_alloc&) {
            l.reset();
        }
    }
    closedir(d);
    if (!l) return nullptr;
    // By hash, and for one hash in the system's order (the offsets grow).
    std::sort(l->names.begin(), l->names.end());
    l->names.shrink_to_fit();
    l->text.shrink_to_fit();
    l->dev = st.st_dev;
    l->ino = st.st_ino;
    l->mtime = st.st_mtim;
    l->ctime = st.st_ctim;
    l->settled = qzos_settled(st);
    return l;
}

// Looks for the component `comp` (not there as written) in the folder
// `folder` whose status is `st`: true when an entry of the folder is `comp`
// in some ASCII case (the first the system gives), its name then in `comp`.
// A kept listing that stands answers without reading the folder.
bool find_in_folder(const char* folder, const struct stat& st, char* comp) {
    if (qzos_listing_ref kept = kept_listing_of(folder, st)) {
        const size_t len = strlen(comp);
        const char* name = listing_find(*kept, comp, len);
        if (name) memcpy(comp, name, len + 1);
        return name != nullptr;
    }
    // A folder changed just now is only looked through: its listing would
    // not be kept (a folder being filled is read at each new name).
    bool matched = false;
    if (qzos_listing_ref listing = read_folder(folder, st, comp, &matched, qzos_settled(st)))
        keep_listing(folder, listing);
    return matched;
}

// Opens a path as fopen does, but a read-only open does not wait for the
// other end: a FIFO at the path would hold a plain open until a writer
// came. The flag is taken off again once open, so reads behave as usual;
// readers that want a regular file check what they opened.
FILE* open_path(const char* p, const char* mode) {
    if (strcmp(mode, "r") != 0 && strcmp(mode, "rb") != 0) return fopen(p, mode);
    int fd = open(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

}  // namespace

bool qzos_self_dir(const void* address, char* buf, size_t size) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0]) return false;
    const char* name = info.dli_fname;
    const char* slash = strrchr(name, '/');
    size_t n = slash ? size_t(slash - name) : 0;
    if (slash == name) n = 1;  // a file in the root folder
    // A library loaded by a relative name: the name is relative to the
    // folder the process is in now.
    char cwd[QZOS_PATH_MAX] = "";
    if (name[0] != '/' && !getcwd(cwd, sizeof cwd)) return false;
    size_t c = strlen(cwd);
    size_t total = name[0] == '/' ? n : n ? c + 1 + n : c;
    if (size == 0 || total >= size) return false;
    if (name[0] == '/') {
        memcpy(buf, name, n);
    } else {
        memcpy(buf, cwd, c);
        if (n) {
            buf[c] = '/';
            memcpy(buf + c + 1, name, n);
        }
    }
    buf[total] = 0;
    return true;
}

bool qzos_install_root(const char* dir, char* root, size_t size) {
    if (size == 0) return false;
    root[0] = 0;
    char at[QZOS_PATH_MAX];
    size_t n = strlen(dir);
    if (n >= sizeof at) return false;
    memcpy(at, dir, n + 1);
    for (int i = 0; i < QZOS_ROOT_SEARCH && at[0]; i++) {
        char probe[QZOS_PATH_MAX];
        int len = snprintf(probe, sizeof probe, "%s/dlss", strcmp(at, "/") == 0 ? "" : at);
        struct stat st;
        if (len > 0 && size_t(len) < sizeof probe && stat(probe, &st) == 0 && S_ISDIR(st.st_mode)) {
            size_t m = strlen(at);
            if (m >= size) return false;
            memcpy(root, at, m + 1);
            return true;
        }
        // One folder up: cut at the last "/", keeping "/" itself.
        char* slash = strrchr(at, '/');
        if (!slash || (slash == at && !at[1])) break;
        if (slash == at)
            at[1] = 0;
        else
            *slash = 0;
    }
    return false;
}

bool qzos_path(const char* path, char* out, size_t size, bool* found) {
    return qzos_path_there(path, out, size, found, nullptr, nullptr);
}

bool qzos_path_there(const char* path, char* out, size_t size, bool* found, size_t* there_len, struct stat* there_st) {
    if (size) out[0] = 0;
    if (found) *found = false;
    if (there_len) *there_len = QZOS_THERE_UNKNOWN;
    if (!path) path = "";
    size_t plen = strlen(path);
    if (plen >= QZOS_PATH_MAX) return false;

    // The path as written: its components with one "/" between them (a
    // leading "/" kept), and where each ends.
    char res[QZOS_PATH_MAX];
    size_t len = 0;
    res[0] = 0;
    if (path[0] == '/' || path[0] == '\\') append(res, len, "/");
    uint16_t ends[QZOS_PATH_MAX / 2 + 1];
    int n = 0;
    for (const char* p = path; *p;) {
        while (*p == '/' || *p == '\\') p++;
        if (!*p) break;
        size_t clen = strcspn(p, "/\\");
        if (clen >= COMPONENT_MAX) return false;
        if (len && res[len - 1] != '/' && !append(res, len, "/")) return false;
        if (len + clen >= QZOS_PATH_MAX) return false;
        memcpy(res + len, p, clen);
        len += clen;
        res[len] = 0;
        ends[n++] = uint16_t(len);
        p += clen;
    }
    auto start_of = [&](int i) { return i == 0 ? size_t(res[0] == '/' ? 1 : 0) : size_t(ends[i - 1]) + 1; };

    // The longest part there as written: a part that is there has every
    // part above it there too, so the parts are asked from the whole path
    // up, and each component above it is kept as written.
    struct stat st;
    bool known = false;                 // `st` is the status of the folder so far
    size_t st_len = QZOS_THERE_UNKNOWN;  // the length of the part `st` describes
    int first = n;                      // the first component not there as written
    for (; first > 0; first--) {
        char c = res[ends[first - 1]];
        res[ends[first - 1]] = 0;
        known = stat(res, &st) == 0;
        res[ends[first - 1]] = c;
        if (known) {
            st_len = ends[first - 1];
            break;
        }
    }
    // From there each component is looked for in its folder without regard
    // to case; once one exists in no case, nothing below it can: the rest
    // is kept as written without looking.
    bool missing = false;
    for (int i = first; i < n && !missing; i++) {
        const size_t at = start_of(i), clen = ends[i] - at;
        char comp[COMPONENT_MAX];
        memcpy(comp, res + at, clen);
        comp[clen] = 0;
        if (strcmp(comp, ".") == 0 || strcmp(comp, "..") == 0) {
            known = false;
            st_len = QZOS_THERE_UNKNOWN;
            continue;
        }
        // The folder so far: "." when empty, without its trailing "/"
        // unless it is the root itself.
        char folder[QZOS_PATH_MAX];
        if (at == 0) {
            strcpy(folder, ".");
        } else {
            const size_t flen = at > 1 ? at - 1 : 1;
            memcpy(folder, res, flen);
            folder[flen] = 0;
        }
        // The first of them is known not to be there as written (and `st`
        // is its folder's status when that was there).
        if (i > first) {
            char c = res[ends[i]];
            res[ends[i]] = 0;
            const bool there = stat(res, &st) == 0;
            res[ends[i]] = c;
            if (there) {
                known = true;
                st_len = ends[i];
                continue;
            }
        }
        if (!known) {
            known = stat(folder, &st) == 0;
            st_len = known ? (at == 0 ? 0 : strlen(folder)) : QZOS_THERE_UNKNOWN;
        }
        missing = !known || !find_in_folder(folder, st, comp);
        if (!missing) memcpy(res + at, comp, clen);  // the same length in another case
        // The next folder, if any, is an entry not asked yet.
        known = false;
    }
    if (len >= size) return false;
    memcpy(out, res, len + 1);
    if (found) *found = !missing;
    if (there_len) {
        // Found whole: the status of the whole, asked once more when the
        // last component was found in its folder's listing. Else the
        // folder the first missing component was looked for in, when its
        // status was taken.
        if (!missing && st_len != len) st_len = stat(res, &st) == 0 ? len : QZOS_THERE_UNKNOWN;
        if (st_len != QZOS_THERE_UNKNOWN && there_st) *there_st = st;
        *there_len = st_len;
    }
    return true;
}

bool qzos_settled(const struct stat& st) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return st.st_mtim.tv_sec < now.tv_sec - QZOS_SETTLE_SECONDS;
}

qzos_listing_ref qzos_listing_of(const char* folder, const struct stat& st) {
    if (!folder || !S_ISDIR(st.st_mode)) return nullptr;
    if (qzos_listing_ref kept = kept_listing_of(folder, st)) return kept;
    qzos_listing_ref listing = read_folder(folder, st, nullptr, nullptr, true);
    if (listing) keep_listing(folder, listing);
    return listing;
}

bool qzos_listing_holds(const qzos_listing& listing, const char* name, size_t len) {
    return listing_find(listing, name, len) != nullptr;
}

void qzos_listings_forget() {
    listing_keeper& k = keeper();
    std::lock_guard<std::mutex> hold(k.lock);
    k.kept.clear();
    k.bytes = 0;
}

FILE* qzos_fopen(const char* path, const char* mode) {
    // A mode that makes nothing ("r", "rb", "r+") opens the path as written
    // when it exists so: the resolution would keep every component of such
    // a path as written, so this saves its status query per component.
    if (path && mode && mode[0] == 'r') {
        size_t plen = strlen(path);
        if (plen < QZOS_PATH_MAX) {
            char as_written[QZOS_PATH_MAX];
            for (size_t i = 0; i <= plen; i++) as_written[i] = path[i] == '\\' ? '/' : path[i];
            if (as_written[0])
                if (FILE* f = open_path(as_written, mode)) return f;
        }
    }
    char real[QZOS_PATH_MAX];
    if (!qzos_path(path, real, sizeof real)) return nullptr;
    return open_path(real, mode);
}

FILE* qzos_fopen_regular(const char* path, const char* mode) {
    char real[QZOS_PATH_MAX];
    if (!mode || (strcmp(mode, "w") != 0 && strcmp(mode, "wb") != 0) || !qzos_path(path, real, sizeof real))
        return nullptr;
    // Opened without truncating and without waiting; emptied only once it
    // is known to be a regular file.
    int fd = open(real, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) st.st_mode = 0;
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if ((st.st_size != 0 && ftruncate(fd, 0) != 0) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

bool qzos_mkdir(const char* path) {
    char real[QZOS_PATH_MAX];
    if (!qzos_path(path, real, sizeof real)) return false;
    return mkdir(real, 0755) == 0 || errno == EEXIST;
}

struct qzos_find {
    DIR* dir;
    char folder[QZOS_PATH_MAX];
    char suffix[SUFFIX_MAX];
    bool every_entry;
};

qzos_find* qzos_find_first(const char* pattern, char* name, bool every_entry) {
    if (!pattern) return nullptr;
    size_t plen = strlen(pattern);
    if (plen >= QZOS_PATH_MAX) return nullptr;
    char pat[QZOS_PATH_MAX];
    for (size_t i = 0; i <= plen; i++) pat[i] = pattern[i] == '\\' ? '/' : pattern[i];

    char* slash = strrchr(pat, '/');
    const char* last = slash ? slash + 1 : pat;
    if (last[0] != '*') return nullptr;
    const char* suffix = last[1] == '.' ? last + 1 : "";
    if (strlen(suffix) >= SUFFIX_MAX) return nullptr;

    qzos_find* h = (qzos_find*)calloc(1, sizeof(qzos_find));
    if (!h) return nullptr;
    strcpy(h->suffix, suffix);
    h->every_entry = every_entry;
    if (slash) {
        *slash = 0;
        // "/x" lists the root folder.
        if (!qzos_path(pat[0] ? pat : "/", h->folder, sizeof h->folder)) {
            free(h);
            return nullptr;
        }
    } else {
        strcpy(h->folder, ".");
    }
    h->dir = opendir(h->folder);
    if (!h->dir || !qzos_find_next(h, name)) {
        qzos_find_close(h);
        return nullptr;
    }
    return h;
}

bool qzos_find_next(qzos_find* h, char* name) {
    if (!h || !h->dir) return false;
    while (struct dirent* e = readdir(h->dir)) {
        if (e->d_name[0] == '.') continue;
        if (h->suffix[0] && !ends_with_ci(e->d_name, h->suffix)) continue;
        if (strlen(e->d_name) >= NAME_MAX_OUT) continue;
        char full[QZOS_PATH_MAX + COMPONENT_MAX + 1];
        snprintf(full, sizeof full, "%s/%s", h->folder, e->d_name);
        if (!h->every_entry && !is_regular(full)) continue;
        strcpy(name, e->d_name);
        return true;
    }
    return false;
}

void qzos_find_close(qzos_find* h) {
    if (!h) return;
    if (h->dir) closedir(h->dir);
    free(h);
}

// ---- watched folder trees ------------------------------------------------------

namespace {

// What changes a read of a file under a watched folder (os_posix.h).
constexpr uint32_t TREE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The file systems whose every change goes through this system's own
// calls, so a watch sees it (fstatfs's f_type of an open folder).
bool local_kind(int folder) {
    struct statfs fs;
    if (fstatfs(folder, &fs) != 0) return false;
    switch (uint32_t(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
    }
}

// walk: to be walked at the next call; watching: its value stands while
// no event comes; blind: walked, but holding what the watch cannot see
// (its watches stay to tell when that may have gone); given_up: no watch
// (the system refused them, or the folder's file system is not local).
enum class tree_state : uint8_t { walk, watching, blind, given_up };

struct watched_tree {
    std::string top;  // as the caller gave it
    bool whole;       // every folder of the tree, or the folder alone
    dev_t dev;        // the folder's identity when it was walked
    ino_t ino;
    int fd;  // its inotify instance, -1 for none
    tree_state state;
    uint64_t value;  // while watching
    uint64_t used;   // the watcher's clock at its last call
};

struct tree_watcher {
    std::mutex lock;
    std::vector<watched_tree> trees;
    uint64_t clock = 0;
    uint64_t values = 0;  // values given so far
    int mounts = -1;      // the mount table, polled for a change
    bool no_mounts = false;
    pid_t pid = 0;  // the process the instances were made in
};

tree_watcher& watcher() {
    static tree_watcher w;
    return w;
}

void close_tree(watched_tree& t) {
    if (t.fd >= 0) close(t.fd);
    t.fd = -1;
}

// Forgets every tree, closing its instance, and the mount table's poll.
// In a process made by fork they are its parent's: only closed, never
// read or polled here (that would take the parent's news).
void forget_trees(tree_watcher& w) {
    for (watched_tree& t : w.trees) close_tree(t);
    w.trees.clear();
    if (w.mounts >= 0) close(w.mounts);
    w.mounts = -1;
    w.no_mounts = false;
    w.pid = getpid();
}

// True when the mount table can be asked; a mount or unmount since the
// last poll sends every tree to be walked again.
bool mounts_polled(tree_watcher& w) {
    if (w.mounts < 0 && !w.no_mounts) {
        w.mounts = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
        w.no_mounts = w.mounts < 0;
    }
    if (w.mounts < 0) return false;
    pollfd p{w.mounts, POLLPRI, 0};
    const int r = poll(&p, 1, 0);
    if (r != 0)  // a change (POLLPRI), or a poll that failed: nothing is trusted
        for (watched_tree& t : w.trees) t.state = tree_state::walk;
    return true;
}

// True when the instance holds an event (or cannot be read).
bool tree_event(int fd) {
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

// Adds a watch on the open folder `folder` itself (through its entry in
// /proc/self/fd, so the watch is on what was opened, whatever its path
// leads to by now). False, errno telling why, when it cannot be added.
bool watch_open_folder(int instance, int folder) {
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", folder);
    return inotify_add_watch(instance, path, TREE_EVENTS | IN_ONLYDIR) >= 0;
}

// Lists the watched open folder `folder` (whose device is `dev`; the call
// takes it over), checking its entries and watching, then listing, each
// folder in it, `depth` folders below the top. `folders` and `names`
// count what the walk met so far.
struct tree_walk {
    int instance;
    int folders = 1;
    size_t names = 0;
};
tree_state walk_folder(tree_walk& w, int folder, dev_t dev, int depth) {
    DIR* d = fdopendir(folder);
    if (!d) {
        close(folder);
        return tree_state::blind;
    }
    tree_state found = tree_state::watching;
    while (found == tree_state::watching) {
        struct dirent* e = readdir(d);
        if (!e) break;
        const char* name = e->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
        if (++w.names > QZOS_TREE_NAMES || e->d_type == DT_LNK) {
            found = tree_state::blind;
            break;
        }
        if (e->d_type != DT_DIR && e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;  // a FIFO, a device
        struct stat st;
        if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode) ||
            (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
            found = tree_state::blind;  // gone meanwhile (an event tells), a link, a file of two names
            break;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        if (++w.folders > QZOS_TREE_FOLDERS || depth >= QZOS_TREE_DEPTH) {
            found = tree_state::blind;
            break;
        }
        // Watched before it is read, so an entry made after the reading is
        // an event; opened without following a link put there meanwhile.
        const int sub = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (sub < 0 || fstat(sub, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
            (st.st_dev != dev && !local_kind(sub))) {
            if (sub >= 0) close(sub);
            found = tree_state::blind;
            break;
        }
        if (!watch_open_folder(w.instance, sub)) {
            found = errno == ENOSPC || errno == ENOMEM ? tree_state::given_up : tree_state::blind;
            close(sub);
            break;
        }
        found = walk_folder(w, sub, st.st_dev, depth + 1);
    }
    closedir(d);
    return found;
}

// Watches the tree afresh, in a new instance: its state after the walk
// (`walk` when its folder was not the one the caller's status described:
// it is walked again at the next call).
tree_state walk_tree(watched_tree& t) {
    close_tree(t);
    const int top = open(t.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return tree_state::given_up;
    struct stat st;
    if (fstat(top, &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino) {
        close(top);
        return tree_state::walk;
    }
    if (!local_kind(top) || (t.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) < 0 || !watch_open_folder(t.fd, top)) {
        close(top);
        close_tree(t);
        return tree_state::given_up;
    }
    if (!t.whole) {
        close(top);
        return tree_state::watching;
    }
    tree_walk w;
    w.instance = t.fd;
    const tree_state found = walk_folder(w, top, st.st_dev, 0);
    if (found == tree_state::given_up) close_tree(t);
    return found;
}

}  // namespace

uint64_t qzos_tree_watch(const char* folder, const struct stat& st, bool whole) {
    if (!folder || !folder[0] || !S_ISDIR(st.st_mode)) return 0;
    tree_watcher& w = watcher();
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.pid != getpid()) forget_trees(w);
    if (!mounts_polled(w)) return 0;
    watched_tree* t = nullptr;
    for (watched_tree& k : w.trees)
        if (k.whole == whole && k.top == folder) t = &k;
    try {
        if (!t) {
            if (w.trees.size() >= size_t(QZOS_TREES_WATCHED)) {
                size_t oldest = 0;
                for (size_t i = 1; i < w.trees.size(); i++)
                    if (w.trees[i].used < w.trees[oldest].used) oldest = i;
                close_tree(w.trees[oldest]);
                w.trees[oldest] = std::move(w.trees.back());
                w.trees.pop_back();
            }
            w.trees.push_back(watched_tree{folder, whole, st.st_dev, st.st_ino, -1, tree_state::walk, 0, 0});
            t = &w.trees.back();
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    t->used = ++w.clock;
    if (t->dev != st.st_dev || t->ino != st.st_ino) {
        t->dev = st.st_dev;
        t->ino = st.st_ino;
        t->state = tree_state::walk;
    }
    if ((t->state == tree_state::watching || t->state == tree_state::blind) && tree_event(t->fd))
        t->state = tree_state::walk;
    if (t->state == tree_state::walk) {
        t->state = walk_tree(*t);
        if (t->state == tree_state::watching) t->value = ++w.values;
        return 0;
    }
    return t->state == tree_state::watching ? t->value : 0;
}

void qzos_tree_watches_forget() {
    tree_watcher& w = watcher();
    std::lock_guard<std::mutex> hold(w.lock);
    forget_trees(w);
}
