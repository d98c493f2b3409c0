// smoothtext_gdi: the Windows back end of smooth text. Faces are the
// installed families among a fixed list of Windows fonts, plus the
// families of the install root's fonts folder (registered as private
// fonts of the process); glyph cells are drawn by GDI, white on black, and
// the red channel becomes the coverage.
//
// Font files of the fonts folder are read whole (1 byte to 32 MB) and
// their family name is read with the checked reader of smoothtext.cpp;
// files that are too large, unreadable, nameless or refused by the system
// are skipped without a message. Windows builds only.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base.h"
#include "smoothtext.h"

namespace {

constexpr int WIN_PATH = 260;
constexpr int SEMIBOLD_WEIGHT = 600;
constexpr int REGULAR_WEIGHT = 400;

const char* const WIN_FACES[] = {"Segoe UI",     "Verdana",     "Georgia",  "Tahoma",     "Palatino Linotype",
                                 "Calibri",      "Cambria",     "Candara",  "Constantia", "Corbel",
                                 "Trebuchet MS", "Book Antiqua", "Garamond", "Consolas"};

char faces[ST_MAX_FACES][ST_FACE_NAME];
int nfaces = -1;

void face_add(const char* name) {
    if (!name || !name[0] || nfaces < 0 || nfaces >= ST_MAX_FACES) return;
    for (int i = 0; i < nfaces; i++)
        if (str_ieq(faces[i], name)) return;
    qzb_str_copy(faces[nfaces++], ST_FACE_NAME, name);
}

int CALLBACK font_seen(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM seen) {
    *(bool*)seen = true;
    return 0;  // one is enough
}

bool installed(const char* family) {
    HDC dc = GetDC(nullptr);
    if (!dc) return false;
    LOGFONTA lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    qzb_str_copy(lf.lfFaceName, sizeof lf.lfFaceName, family);
    bool seen = false;
    EnumFontFamiliesExA(dc, &lf, (FONTENUMPROCA)font_seen, (LPARAM)&seen, 0);
    ReleaseDC(nullptr, dc);
    return seen;
}


}  // namespace

void faces_init(void) {
    if (nfaces >= 0) return;
    nfaces = 0;
    for (const char* name : WIN_FACES)
        if (installed(name)) face_add(name);
    if (nfaces == 0) face_add("Tahoma");
}

void st_load_font_dir(const char* dir) {
    faces_init();
    if (!dir || !dir[0]) return;
    for (const char* ext : {"ttf", "otf"}) {
        char pattern[WIN_PATH];
        if (!fmt_path(pattern, sizeof pattern, "%s\\*.%s", dir, ext)) continue;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(pattern, &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            char path[WIN_PATH];
            if (!fmt_path(path, sizeof path, "%s\\%s", dir, fd.cFileName)) continue;
            size_t len = 0;
            uint8_t* bytes = read_all(path, &len);
            if (!bytes) continue;
            char family[64];
            int found = st_family_name(bytes, len, family, sizeof family);
            free(bytes);
            if (found && AddFontResourceExA(path, FR_PRIVATE, nullptr) > 0) {
                family[ST_FACE_NAME - 1] = 0;
                face_add(family);
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
}

int st_face_count(void) {
    faces_init();
    return nfaces > 1 ? nfaces : 1;
}

const char* st_face_label(int i) {
    faces_init();
    if (nfaces <= 0) return "Tahoma";
    if (unsigned(i) >= unsigned(nfaces)) i = 0;
    return faces[i];
}

const char* st_font_name(void) {
    faces_init();
    if (!st_cur_name[0]) qzb_str_copy(st_cur_name, sizeof st_cur_name, installed("Segoe UI") ? "Segoe UI" : "Tahoma");
    return st_cur_name;
}

int st_build_cells(st_glyph_set* set) {
    const char* face = st_font_name();
    const int cw = set->cell_w, ch = set->cell_h;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return 0;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cw;
    bi.bmiHeader.biHeight = -ch;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HFONT font = CreateFontA(-set->px, 0, 0, 0, set->style == 1 ? SEMIBOLD_WEIGHT : REGULAR_WEIGHT, 0, 0, 0, ANSI_CHARSET,
                             OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FF_SWISS, face);
    size_t cell_bytes = size_t(cw) * size_t(ch);
    uint8_t* cells = (bmp && font && bits) ? (uint8_t*)calloc(ST_CELLS, cell_bytes) : nullptr;
    if (!cells) {
        if (font) DeleteObject(font);
        if (bmp) DeleteObject(bmp);
        DeleteDC(dc);
        return 0;
    }
    HGDIOBJ old_bmp = SelectObject(dc, bmp);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, OPAQUE);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    set->line_h = tm.tmHeight < ch ? int32_t(tm.tmHeight) : ch;
    const uint8_t* px = (const uint8_t*)bits;
    for (int c = ST_FIRST_CODE; c < ST_FIRST_CODE + ST_CELLS; c++) {
        memset(bits, 0, cell_bytes * 4);
        char one = char(c);
        TextOutA(dc, set->x_off, 0, &one, 1);
        GdiFlush();
        uint8_t* cell = cells + size_t(c - ST_FIRST_CODE) * cell_bytes;
        for (size_t i = 0; i < cell_bytes; i++) cell[i] = px[i * 4 + 2];  // red of BGRA
        INT w = 0;
        set->adv[c - ST_FIRST_CODE] = int16_t(GetCharWidth32A(dc, UINT(c), UINT(c), &w) ? w : set->px / 2);
    }
    SelectObject(dc, old_font);
    SelectObject(dc, old_bmp);
    DeleteObject(font);
    DeleteObject(bmp);
    DeleteDC(dc);
    set->cells = cells;
    return 1;
}

bool st_backend_usable(void) { return true; }

void st_backend_shutdown(void) { nfaces = -1; }

int st_conv_glyph(int, int, uint8_t*, int, int, int, int*, int*) { return 0; }

#endif  // _WIN32
