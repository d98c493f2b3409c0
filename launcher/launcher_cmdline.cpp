// launcher_cmdline: see launcher_cmdline.h. Plain loops over wide strings;
// no allocation, no system calls.
#include "launcher_cmdline.h"

#include <cstdarg>

namespace {

constexpr wchar_t QUOTE = L'"';
constexpr wchar_t BLANK = L' ';
constexpr wchar_t TAB = L'\t';
constexpr wchar_t FIRST_PRINTABLE = L' ';  // below it: control characters
constexpr wchar_t FOLDER_SEPARATOR = L'\\';

bool ends_program_name(wchar_t c) { return c <= FIRST_PRINTABLE; }
bool is_blank(wchar_t c) { return c == BLANK || c == TAB; }

// Appends `text` at out[*len]; false when it would not leave room for
// the NUL.
bool append(wchar_t* out, size_t cap, size_t* len, const wchar_t* text, size_t n) {
    // Requires *len < cap. With cap 5 and *len 3, two characters are refused and one fits, so
    // out[*len] always stays free for the NUL.
    if (n >= cap - *len) return false;
    for (size_t i = 0; i < n; i++) out[*len + i] = text[i];
    *len += n;
    return true;
}

size_t wide_len(const wchar_t* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

// Copies each literal character, "%%" as one "%" and each "%ls" argument in turn. A "%" followed
// by anything else, including a "%" that ends the format, fails at once and leaves `out`
// unterminated; launcher_format then clears it.
bool vformat(wchar_t* out, size_t cap, const wchar_t* format, va_list ap) {
    size_t len = 0;
    for (const wchar_t* f = format; *f; f++) {
        if (*f != L'%') {
            if (!append(out, cap, &len, f, 1)) return false;
            continue;
        }
        if (f[1] == L'%') {
            if (!append(out, cap, &len, f, 1)) return false;
            f++;
        } else if (f[1] == L'l' && f[2] == L's') {
            const wchar_t* s = va_arg(ap, const wchar_t*);
            if (!s) s = L"";
            if (!append(out, cap, &len, s, wide_len(s))) return false;
            f += 2;
        } else {
            return false;
        }
    }
    out[len] = 0;
    return true;
}

}  // namespace

const wchar_t* launcher_skip_program_name(const wchar_t* cmdline) {
    if (!cmdline) return L"";
    const wchar_t* p = cmdline;
    bool quoted = false;
    // For the line "C:\a b\x.exe" -v, with the path in double quotes, the blank inside the quotes
    // is passed over. The loop stops at the blank after the closing quote, and the blank skip
    // leaves p at -v.
    for (; *p; p++) {
        if (*p == QUOTE)
            quoted = !quoted;
        else if (!quoted && ends_program_name(*p))
            break;
    }
    while (is_blank(*p)) p++;
    return p;
}

bool launcher_format(wchar_t* out, size_t cap, const wchar_t* format, ...) {
    if (!out || cap == 0) return false;
    out[0] = 0;
    if (!format) return false;
    va_list ap;
    va_start(ap, format);
    bool ok = vformat(out, cap, format, ap);
    va_end(ap);
    if (!ok) out[0] = 0;
    return ok;
}

bool launcher_folder_of(const wchar_t* path, wchar_t* out, size_t cap) {
    if (!out || cap == 0) return false;
    out[0] = 0;
    if (!path) return false;
    size_t cut = 0;
    bool found = false;
    // Keeps the position of the last "\". For C:\games\a.exe the folder is C:\games; for C:\a.exe
    // it is C:, which launcher_start_folder then completes.
    for (size_t i = 0; path[i]; i++)
        if (path[i] == FOLDER_SEPARATOR) {
            cut = i;
            found = true;
        }
    if (!found) return false;
    size_t len = 0;
    if (!append(out, cap, &len, path, cut)) {
        out[0] = 0;
        return false;
    }
    out[len] = 0;
    return true;
}

bool launcher_start_folder(const wchar_t* folder, wchar_t* out, size_t cap) {
    // Only a two-character folder with ":" second, such as "C:", gets the "\". A null folder
    // prints as empty through "%ls".
    bool drive_root = folder && folder[0] && folder[1] == L':' && folder[2] == 0;
    return launcher_format(out, cap, drive_root ? L"%ls\\" : L"%ls", folder);
}

bool launcher_host_path(const wchar_t* folder, wchar_t* out, size_t cap) {
    return launcher_format(out, cap, L"%ls\\qzr.exe", folder);
}

bool launcher_host_cmdline(const wchar_t* host_path, const wchar_t* args, wchar_t* out, size_t cap) {
    return launcher_format(out, cap, L"\"%ls\" %ls", host_path, args);
}
