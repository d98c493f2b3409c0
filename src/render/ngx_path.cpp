// ngx_path: see ngx_path.h.
#include "ngx_path.h"

#include <cwchar>

// Writes head (head_len characters), an optional "\" and tail into out.
static bool put_path(wchar_t* out, size_t cap, const wchar_t* head, size_t head_len, bool separator,
                     const wchar_t* tail) {
    if (!out || cap == 0) return false;
    out[0] = L'\0';
    if (!head || !tail) return false;
    const size_t tail_len = wcslen(tail);
    const size_t need = head_len + (separator ? 1 : 0) + tail_len + 1;
    if (need > cap || need < head_len) return false;
    wmemcpy(out, head, head_len);
    size_t at = head_len;
    if (separator) out[at++] = L'\\';
    wmemcpy(out + at, tail, tail_len);
    out[at + tail_len] = L'\0';
    return true;
}

bool ngx_path_join(wchar_t* out, size_t cap, const wchar_t* folder, const wchar_t* file) {
    // An empty folder would make "\file", a file at the root of the current drive.
    const size_t folder_len = folder ? wcslen(folder) : 0;
    return put_path(out, cap, folder_len > 0 ? folder : nullptr, folder_len, true, file);
}

bool ngx_path_beside(wchar_t* out, size_t cap, const wchar_t* program_path, const wchar_t* file) {
    const wchar_t* last = program_path ? wcsrchr(program_path, L'\\') : nullptr;
    if (!last) {
        if (out && cap > 0) out[0] = L'\0';
        return false;
    }
    return put_path(out, cap, program_path, size_t(last - program_path) + 1, false, file);
}
