// os_posix: the Linux file layer (see os_posix.h).
#include "os_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t COMPONENT_MAX = 256;
constexpr size_t NAME_MAX_OUT = 260;
constexpr size_t SUFFIX_MAX = 32;

bool exists(const char* p) {
    struct stat st;
    return stat(p, &st) == 0;
}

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

bool qzos_path(const char* path, char* out, size_t size) {
    if (size) out[0] = 0;
    if (!path) path = "";
    size_t plen = strlen(path);
    if (plen >= QZOS_PATH_MAX) return false;
    char in[QZOS_PATH_MAX];
    for (size_t i = 0; i <= plen; i++) in[i] = path[i] == '\\' ? '/' : path[i];

    char res[QZOS_PATH_MAX];
    size_t len = 0;
    res[0] = 0;
    if (in[0] == '/') append(res, len, "/");

    const char* p = in;
    // Once a component exists in no case, nothing below it can: the rest is
    // kept as written without looking.
    bool missing = false;
    while (*p) {
        while (*p == '/') p++;
        if (!*p) break;
        const char* end = strchr(p, '/');
        size_t clen = end ? size_t(end - p) : strlen(p);
        if (clen >= COMPONENT_MAX) return false;
        char comp[COMPONENT_MAX];
        memcpy(comp, p, clen);
        comp[clen] = 0;
        p += clen;

        if (!missing && strcmp(comp, ".") != 0 && strcmp(comp, "..") != 0) {
            // The folder so far: "." when empty, without a trailing "/"
            // unless it is the root itself.
            char folder[QZOS_PATH_MAX];
            if (len == 0) {
                strcpy(folder, ".");
            } else {
                memcpy(folder, res, len + 1);
                if (len > 1 && folder[len - 1] == '/') folder[len - 1] = 0;
            }
            char cand[QZOS_PATH_MAX + COMPONENT_MAX + 1];
            snprintf(cand, sizeof cand, "%s/%s", folder, comp);
            if (!exists(cand)) {
                missing = true;
                if (DIR* d = opendir(folder)) {
                    while (struct dirent* e = readdir(d)) {
                        if (ascii_ieq(e->d_name, comp)) {
                            memcpy(comp, e->d_name, clen + 1);
                            missing = false;
                            break;
                        }
                    }
                    closedir(d);
                }
            }
        }
        if (len && res[len - 1] != '/' && !append(res, len, "/")) return false;
        if (!append(res, len, comp)) return false;
    }
    if (len >= size) return false;
    memcpy(out, res, len + 1);
    return true;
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
