// smoothtext_gdi: the Windows back end of smooth text. Faces are the
// installed families among a fixed list of Windows fonts, plus the
// families of the install root's fonts folder (registered as private
// fonts of the process); glyph cells are drawn by GDI, white on black, and
// the red channel becomes the coverage.
//
// Font files of the fonts folder are listed and read whole (1 byte to
// 32 MB) through the file layer, whose paths are UTF-8 (the system gets
// their wide form, here too for the private font's registration), and
// their family name is read with the checked reader of smoothtext.cpp;
// files that are too large, unreadable, nameless or refused by the system
// are skipped without a message. Face names are the single-byte text of
// the interface. Windows builds only.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base.h"
#include "files_win.h"
#include "smoothtext.h"

namespace {

constexpr size_t FONT_PATH = 3 * MAX_PATH;  // UTF-8: up to three bytes for each character of a path
constexpr int SEMIBOLD_WEIGHT = 600;
constexpr int REGULAR_WEIGHT = 400;
constexpr int CONV_CELL_MAX = 64 * 64;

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

// A cell_w x cell_h top-down 32-bit bitmap with a font selected, for
// drawing one character at a time white on opaque black.
struct glyph_canvas {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HFONT font = nullptr;
    HGDIOBJ old_bmp = nullptr, old_font = nullptr;
    const uint8_t* px = nullptr;  // BGRA, rows of w pixels
    int w = 0, h = 0;

    bool open(int cell_w, int cell_h, int char_height, int weight, const char* face) {
        w = cell_w;
        h = cell_h;
        dc = CreateCompatibleDC(nullptr);
        if (!dc) return false;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        font = CreateFontA(-char_height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, FF_SWISS, face);
        if (!bmp || !font || !bits) return false;
        px = (const uint8_t*)bits;
        old_bmp = SelectObject(dc, bmp);
        old_font = SelectObject(dc, font);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, OPAQUE);
        return true;
    }
    // Clears the bitmap and draws character c with its pen at (x, 0).
    void draw(int c, int x) {
        memset((void*)px, 0, size_t(w) * size_t(h) * 4);
        char one = char(c);
        TextOutA(dc, x, 0, &one, 1);
        GdiFlush();
    }
    ~glyph_canvas() {
        if (old_font) SelectObject(dc, old_font);
        if (old_bmp) SelectObject(dc, old_bmp);
        if (font) DeleteObject(font);
        if (bmp) DeleteObject(bmp);
        if (dc) DeleteDC(dc);
    }
};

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
        char pattern[FONT_PATH];
        if (!fmt_path(pattern, sizeof pattern, "%s\\*.%s", dir, ext)) continue;
        char name[FIND_NAME_MAX];
        file_find* h = file_find_first(pattern, name, sizeof name);
        for (bool more = h != nullptr; more; more = file_find_next(h, name, sizeof name)) {
            char path[FONT_PATH];
            wchar_t wide[MAX_PATH];
            if (!fmt_path(path, sizeof path, "%s\\%s", dir, name) || !win_wide(path, wide, MAX_PATH)) continue;
            size_t len = 0;
            uint8_t* bytes = read_all(path, &len);
            if (!bytes) continue;
            char family[64];
            int found = st_family_name(bytes, len, family, sizeof family);
            free(bytes);
            if (found && AddFontResourceExW(wide, FR_PRIVATE, nullptr) > 0) {
                family[ST_FACE_NAME - 1] = 0;
                face_add(family);
            }
        }
        file_find_close(h);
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
    const int cw = set->cell_w, ch = set->cell_h;
    glyph_canvas canvas;
    if (!canvas.open(cw, ch, set->px, set->style == 1 ? SEMIBOLD_WEIGHT : REGULAR_WEIGHT, st_font_name())) return 0;
    size_t cell_bytes = size_t(cw) * size_t(ch);
    uint8_t* cells = (uint8_t*)calloc(ST_CELLS, cell_bytes);
    if (!cells) return 0;
    TEXTMETRICA tm{};
    GetTextMetricsA(canvas.dc, &tm);
    set->line_h = tm.tmHeight < ch ? int32_t(tm.tmHeight) : ch;
    for (int c = ST_FIRST_CODE; c < ST_FIRST_CODE + ST_CELLS; c++) {
        canvas.draw(c, set->x_off);
        uint8_t* cell = cells + size_t(c - ST_FIRST_CODE) * cell_bytes;
        for (size_t i = 0; i < cell_bytes; i++) cell[i] = canvas.px[i * 4 + 2];  // red of BGRA
        INT w = 0;
        set->adv[c - ST_FIRST_CODE] = int16_t(GetCharWidth32A(canvas.dc, UINT(c), UINT(c), &w) ? w : set->px / 2);
    }
    set->cells = cells;
    return 1;
}

bool st_backend_usable(void) { return true; }

void st_backend_shutdown(void) { nfaces = -1; }

// The conversation scroll's glyphs: "Tahoma" at a character height of px,
// regular weight; the coverage is each pixel's green byte, the advance the
// character's text extent, the ascent the face's.
int st_conv_glyph(int px, int code, uint8_t* cell, int cell_w, int cell_h, int x_off, int* advance, int* ascent) {
    if (!cell || cell_w <= 0 || cell_h <= 0 || int64_t(cell_w) * cell_h > CONV_CELL_MAX || px <= 0 || px > ST_PX_MAX)
        return 0;
    glyph_canvas canvas;
    if (!canvas.open(cell_w, cell_h, px, REGULAR_WEIGHT, "Tahoma")) return 0;
    canvas.draw(code & 0xFF, x_off);
    for (size_t i = 0; i < size_t(cell_w) * size_t(cell_h); i++) cell[i] = canvas.px[i * 4 + 1];  // green of BGRA
    char one = char(code);
    SIZE extent{};
    TEXTMETRICA tm{};
    GetTextExtentPoint32A(canvas.dc, &one, 1, &extent);
    GetTextMetricsA(canvas.dc, &tm);
    if (advance) *advance = int(extent.cx);
    if (ascent) *ascent = int(tm.tmAscent);
    return 1;
}

#endif  // _WIN32
