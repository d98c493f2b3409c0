// files_win: UTF-8 paths meet the system's wide ones (see files_win.h), and
// the Windows bodies of the file layer's calls on folders, listings, the
// environment and the command line (base.h).
#include "files_win.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base.h"

namespace {

// `text` read in code page `cp` into `out`; false when it does not convert
// whole. `strict` refuses bytes that are not valid in that code page.
bool to_wide(UINT cp, bool strict, const char* text, wchar_t* out, size_t cap) {
    if (cap == 0) return false;
    if (!text[0]) {
        out[0] = 0;
        return true;
    }
    int n = MultiByteToWideChar(cp, strict ? MB_ERR_INVALID_CHARS : 0, text, -1, out, int(cap > INT_MAX ? INT_MAX : cap));
    if (n > 0) return true;
    out[0] = 0;
    return false;
}

bool valid_utf8(const char* text) {
    return !text[0] || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0;
}

}  // namespace

bool win_wide(const char* text, wchar_t* out, size_t cap) {
    if (!text) text = "";
    if (valid_utf8(text)) return to_wide(CP_UTF8, true, text, out, cap);
    return to_wide(CP_ACP, false, text, out, cap);
}

bool win_utf8(const wchar_t* text, char* out, size_t cap) {
    if (cap == 0) return false;
    if (!text || !text[0]) {
        out[0] = 0;
        return true;
    }
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out, int(cap > INT_MAX ? INT_MAX : cap),
                                nullptr, nullptr);
    if (n > 0) return true;
    out[0] = 0;
    return false;
}

bool win_text_utf8(const char* text, char* out, size_t cap) {
    if (cap == 0) return false;
    if (!text) text = "";
    if (valid_utf8(text)) {
        size_t n = strlen(text);
        if (n >= cap) {
            out[0] = 0;
            return false;
        }
        memcpy(out, text, n + 1);
        return true;
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[WIN_WIDE_MAX]);
    return wide && to_wide(CP_ACP, false, text, wide.get(), WIN_WIDE_MAX) && win_utf8(wide.get(), out, cap);
}

FILE* win_fopen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    wchar_t wmode[16];
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[WIN_WIDE_MAX]);
    if (!wide || !win_wide(path, wide.get(), WIN_WIDE_MAX) || !wide[0] || !to_wide(CP_UTF8, true, mode, wmode, 16))
        return nullptr;
    return _wfopen(wide.get(), wmode);
}

// ---- the file layer's Windows bodies (base.h) --------------------------------

bool dir_make(const char* path) {
    wchar_t wide[MAX_PATH];
    if (!win_wide(path, wide, MAX_PATH) || !wide[0]) return false;
    return CreateDirectoryW(wide, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool file_remove(const char* path) {
    wchar_t wide[MAX_PATH];
    return win_wide(path, wide, MAX_PATH) && wide[0] && DeleteFileW(wide);
}

path_kind path_kind_of(const char* path) {
    wchar_t wide[MAX_PATH];
    if (!win_wide(path, wide, MAX_PATH) || !wide[0]) return path_kind::none;
    DWORD a = GetFileAttributesW(wide);
    if (a == INVALID_FILE_ATTRIBUTES) return path_kind::none;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return path_kind::folder;
    return (a & FILE_ATTRIBUTE_DEVICE) ? path_kind::other : path_kind::file;
}

struct file_find {
    HANDLE h;
    WIN32_FIND_DATAW fd;
    bool have;  // fd holds an entry not yet looked at
    bool every_entry;
    char suffix[FIND_SUFFIX_MAX];
};

namespace {

bool ascii_ieq_tail(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    if (n < s) return false;
    for (size_t i = 0; i < s; i++) {
        char a = name[n - s + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

file_find* file_find_first(const char* pattern, char* name, size_t cap, bool every_entry) {
    if (!pattern || !name || cap == 0) return nullptr;
    name[0] = 0;
    const char* back = strrchr(pattern, '\\');
    const char* fwd = strrchr(pattern, '/');
    const char* last = back > fwd ? back + 1 : fwd ? fwd + 1 : pattern;
    if (last[0] != '*') return nullptr;
    const char* suffix = last[1] == '.' ? last + 1 : "";
    if (strlen(suffix) >= FIND_SUFFIX_MAX) return nullptr;
    // The system is asked for every entry of the folder; the suffix is
    // matched here, so "*.voc" never lists "x.vocx" (the system's own
    // matching also tries the short 8.3 names).
    std::string folder(pattern, size_t(last - pattern));
    folder += "*";
    wchar_t wide[MAX_PATH];
    if (!win_wide(folder.c_str(), wide, MAX_PATH)) return nullptr;
    file_find* f = (file_find*)calloc(1, sizeof(file_find));
    if (!f) return nullptr;
    strcpy(f->suffix, suffix);
    f->every_entry = every_entry;
    f->h = FindFirstFileExW(wide, FindExInfoBasic, &f->fd, FindExSearchNameMatch, nullptr, 0);
    if (f->h == INVALID_HANDLE_VALUE) {
        free(f);
        return nullptr;
    }
    f->have = true;
    if (!file_find_next(f, name, cap)) {
        file_find_close(f);
        return nullptr;
    }
    return f;
}

bool file_find_next(file_find* f, char* name, size_t cap) {
    if (!f || !name || cap == 0) return false;
    for (;;) {
        if (!f->have && !FindNextFileW(f->h, &f->fd)) return false;
        f->have = false;
        const WIN32_FIND_DATAW& d = f->fd;
        // Regular files only, unless every entry is asked for: no folder
        // (links to folders carry the folder attribute too) and no device.
        if (!f->every_entry && (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) continue;
        if (d.cFileName[0] == L'.') continue;
        // A name with no UTF-8 form (a lone surrogate) could not be opened
        // again by the name given: it is left out.
        if (!win_utf8(d.cFileName, name, cap)) continue;
        if (f->suffix[0] && !ascii_ieq_tail(name, f->suffix)) continue;
        return true;
    }
}

void file_find_close(file_find* f) {
    if (!f) return;
    if (f->h != INVALID_HANDLE_VALUE) FindClose(f->h);
    free(f);
}

namespace {

// The environment's values as UTF-8, one record per name; a value that
// changed is kept beside the new one, so a text once handed out stays
// valid for the process.
struct env_copy {
    std::string name;
    std::vector<std::unique_ptr<std::string>> values;  // the last is current
};
std::mutex g_env_lock;
std::vector<env_copy> g_env;

}  // namespace

const char* env_get(const char* name) {
    if (!name || !name[0]) return nullptr;
    wchar_t wname[256];
    if (!win_wide(name, wname, 256)) return nullptr;
    const wchar_t* w = _wgetenv(wname);
    if (!w) return nullptr;
    size_t need = wcslen(w) * 3 + 1;
    std::unique_ptr<char[]> text(new (std::nothrow) char[need]);
    if (!text || !win_utf8(w, text.get(), need)) return nullptr;
    std::lock_guard<std::mutex> hold(g_env_lock);
    env_copy* e = nullptr;
    for (env_copy& c : g_env)
        if (c.name == name) e = &c;
    if (!e) {
        g_env.push_back(env_copy{name, {}});
        e = &g_env.back();
    }
    if (e->values.empty() || *e->values.back() != text.get())
        e->values.push_back(std::make_unique<std::string>(text.get()));
    return e->values.back()->c_str();
}

char** args_utf8(int argc, wchar_t** argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> list;
    texts.clear();
    for (int i = 0; i < argc && argv && argv[i]; i++) {
        size_t cap = wcslen(argv[i]) * 3 + 1;
        std::unique_ptr<char[]> t(new char[cap]);
        // A lone surrogate has no UTF-8 form: such an argument names
        // nothing the program could open, and is given as "?".
        texts.emplace_back(win_utf8(argv[i], t.get(), cap) ? t.get() : "?");
    }
    list.clear();
    for (std::string& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list.data();
}
