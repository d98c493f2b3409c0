// smoothtext: interface text in a TrueType face at the frame's full
// resolution. The text is single-byte Windows-1252; each face, style and
// pixel size is rasterised once into a glyph set of 224 coverage cells
// (codes 32..255) with their advances, and drawing blends cells into any
// 32-bit RGBA8 buffer (R in the low byte).
//
// The operations, the size percentage, the game em and the cache of 12
// glyph sets are shared; the face list and the rasteriser come from a back
// end (font files and stb_truetype on Linux). Glyph sets are heap blocks
// that live until evicted (least recently used) or until the face changes.
//
// Bad input: font files are checked before they are parsed; a file that
// fails is refused with one log line and remembered. With no usable face
// every set is null: widths are 0 and nothing is drawn (st_usable says so,
// so that callers can fall back to the bitmap fonts).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ST_FIRST_CODE = 32;
constexpr int ST_CELLS = 224;  // codes 32..255
constexpr int ST_SETS = 12;
constexpr int ST_PX_MIN = 6;
constexpr int ST_PX_MAX = 96;
constexpr int ST_MAX_FACES = 64;
constexpr int ST_FACE_NAME = 32;  // bytes of a family name
constexpr uint32_t ST_FONT_FILE_MAX = 0x1FFFFFF;

// A whole font file (1..ST_FONT_FILE_MAX bytes) in a heap block the caller
// frees, or null; on Linux through the file layer.
uint8_t* read_all(const char* path, size_t* len);

struct st_glyph_set {
    int32_t style = 0;  // 0 regular, 1 semibold
    int32_t px = 0;     // 6..96
    int32_t cell_w = 0;
    int32_t cell_h = 0;
    int32_t x_off = 0;   // pen column in the cell
    int32_t line_h = 0;  // at most cell_h
    uint8_t* cells = nullptr;  // ST_CELLS x cell_w x cell_h coverage; null = free
    int16_t adv[ST_CELLS] = {};
    // Each cell's inked box, [x0, x1) x [y0, y1) (empty for a blank cell):
    // drawing visits only these pixels.
    int16_t ink_x0[ST_CELLS] = {}, ink_x1[ST_CELLS] = {}, ink_y0[ST_CELLS] = {}, ink_y1[ST_CELLS] = {};
    uint32_t last_use = 0;
};

// ---- shared operations ---------------------------------------------------------

const char* st_font_name(void);
void faces_init(void);
void st_load_font_dir(const char* dir);
int st_face_count(void);
const char* st_face_label(int i);
int st_face_find(const char* name);
void st_set_face(int i);
void st_set_size_pct(int pct);
int st_size_pct(void);
int st_game_em(int frame_h);
st_glyph_set* set_get(int style, int px);
int st_height(int style, int px);
int st_width(int style, int px, const char* text);
int st_draw(uint32_t* buf, int w, int h, int x, int y, int style, int px, const char* text, uint32_t rgb);
// st_draw onto a caller's frame or the plan being recorded (ui.h); when
// ink is not null it grows to cover every pixel drawn (inclusive; x1 < x0
// while nothing is).
struct ui_target;
struct st_box {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
};
int st_draw_to(const ui_target& to, int x, int y, int style, int px, const char* text, uint32_t rgb, st_box* ink = nullptr);
// Counts every change of the glyphs drawing uses: a set made or freed, the
// size percentage changed.
uint32_t st_generation(void);
// True when the current face gives glyph sets (a face exists and its font
// file reads); callers fall back to the bitmap fonts otherwise.
bool st_usable(void);
// Frees the glyph sets, the font files and the face list (built again on
// next use); the size percentage and current name are reset.
void st_shutdown(void);
// Rasterises one character for the conversation scroll ("Tahoma" when the
// list holds it, else the current face); 1, or 0 without a usable face.
int st_conv_glyph(int px, int code, uint8_t* cell, int cell_w, int cell_h, int x_off, int* advance, int* ascent);

// The `freefonts` folder found (beside the library or up to four folders
// above it), or "". st_freefonts_start names another folder to search from
// (null: the library's own); it applies when the face list is next built.
const char* st_freefonts_dir(void);
void st_freefonts_start(const char* dir);

// The family name (name id 1) of the first font of a font file held in
// memory, ranked as the font folders need; characters outside 32..126
// become "?", at most 63. Returns 1 when found. Every offset is checked
// against `len`.
int st_family_name(const uint8_t* data, size_t len, char* out, size_t out_size);

// ---- back end (one per platform) ------------------------------------------------

// The current face name (64 bytes), shared with the back end.
extern char st_cur_name[64];
// Builds the cells, advances and line height of a set whose style, px and
// cell geometry are filled; 1 on success (cells allocated), else 0.
int st_build_cells(st_glyph_set* set);
// Frees every glyph set (the face changed).
void st_free_sets(void);
// The back end's own shutdown (face list and file cache).
void st_backend_shutdown(void);
// True when the current face's font file reads.
bool st_backend_usable(void);
