// ui: the interface overlay, the full-resolution text layer, the interface
// pictures and the game's bitmap fonts with their text layout.
//
// Two layers make every interface picture: the overlay (RGBA8, straight
// colour, one overlay pixel covers scale x scale frame pixels) for panels,
// pictures and bitmap text, and the text layer (frame size, premultiplied
// RGBA8, R in the low byte) for smooth text. Only the overlay pixels
// written since the last clear are cleared, and only the text layer's
// tiles written since then, within its dirty rectangle, are cleared or
// composited. Compositions aim at a ui_target: a caller's frame, or the
// kept picture of a panel being recorded (ui_plan.h).
//
// Memory: the layers, the font copies and the cached pictures are heap
// blocks owned here; they live until ui_start runs again with another size
// or data folder (or ui_shutdown). Reading files uses the arena as scratch
// between a mark and a reset.
//
// Bad input: every drawing call clips to its buffer; missing or broken
// pictures and fonts give null or draw nothing. Host thread only.
#pragma once

#include <cstdint>

struct ui_surface {
    int32_t w = 0;
    int32_t h = 0;
    int32_t scale = 1;
    uint8_t* pixels = nullptr;  // RGBA8, w x h in use, room for the frame at scale 1
};

// Where drawing meant for a caller's frame lands: the frame's w x h pixels
// or, when plan is not null, the plan being recorded (ui_plan.h).
struct ui_plan;
struct ui_target {
    uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    ui_plan* plan = nullptr;
};

struct ui_picture {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* rgba = nullptr;  // width x height RGBA8
};

// Font indices every caller names.
constexpr int UI_FONT_SMALL = 0;
constexpr int UI_FONT_NORMAL = 1;
constexpr int UI_FONT_BIG = 2;
constexpr int UI_FONT_COUNT = 3;

// ---- overlay and text layer --------------------------------------------------

// Starts (or starts again) the interface for a data folder and a frame of
// width x height pixels; returns 1, or 0 when the layers cannot be had.
// Starting again with another size makes new layers; with another data
// folder the picture caches are emptied too. Pointers into the old layers
// and pictures become invalid.
int ui_start(const char* data_dir, int width, int height);
// Frees the layers, fonts and caches; the interface counts as not started.
void ui_shutdown();
// The game's folder, used only to find the game's own font files.
void ui_game_dir(const char* dir);
const char* ui_game_folder();
// The data folder and frame size of the last start ("" and 0 before it).
const char* ui_data_dir();
int ui_frame_w();
int ui_frame_h();
// Overlay scale: 0 or less means the automatic one. Clears the overlay.
void ui_set_scale(int scale);
// The automatic scale (at least 1).
int ui_scale_auto(void);
ui_surface* ui_overlay();
// Clears the overlay and the text layer's dirty rectangle.
void ui_clear(void);
// Calls before_change once, just before the overlay's pixels next change
// (a write, a clear, new layers); null calls nothing.
void ui_overlay_watch(void (*before_change)(void));
// Watches what the drawing from now on changes: ui_writes_box then gives
// the frame box (inclusive) of every overlay write (its pixels' blocks,
// with the text they hide) and text-layer write since, and stops; false
// when nothing was written.
void ui_writes_watch(void);
bool ui_writes_box(int* x0, int* y0, int* x1, int* y1);
// Overlay writes from now on land only in the overlay rows y < n with
// wanted[y] set (the array must outlive its use); null: in every row. The
// rows left out keep what they hold. Watches (ui_writes_watch) still see
// every write whole. For a drawing that is recorded only in some rows
// (ui_plan_clip).
void ui_overlay_rows(const uint8_t* wanted, int n);
// Writes one overlay pixel; alpha 200 or more also hides the text beneath.
void blend(int x, int y, const uint8_t rgb[3], unsigned alpha);
void ui_fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);
// The picture enlarged zoom times, blended with its own alpha.
void ui_draw(const ui_picture* pic, int x, int y, int zoom);
// Copies a rectangle of a picture; pixels of alpha 128 or more land opaque.
void ui_blit(const ui_picture* pic, int sx, int sy, int w, int h, int dx, int dy);
// Writes n RGBA8 pixels to overlay row y from column x (clipped): each
// whose alpha is min_alpha or more lands opaque, as blend with alpha 255.
void ui_row(int x, int y, const uint8_t* rgba, int n, unsigned min_alpha);
// Picture n of a data-tree folder ("%s\%s\%03d.png"), loaded once; null when
// missing. A failed load is tried again after a few seconds.
const ui_picture* ui_pic(const char* folder, int n);
// A picture by its path under the data folder, loaded once; null as above.
const ui_picture* ui_pic_file(const char* rel_path);
// How long a failed picture load is remembered before it is tried again.
void ui_pic_retry_ms(uint32_t ms);
// Watches the picture lookups that give null from now on; ui_pic_missed
// tells whether one did and when the oldest of those pictures failed to
// load, ui_pic_retry_due whether a picture that failed then is tried again
// now. (A kept picture drawn with one missing is drawn again from then.)
void ui_pic_watch_misses(void);
bool ui_pic_missed(uint64_t* failed_ms);
bool ui_pic_retry_due(uint64_t failed_ms);
// Counts every change of what the interface draws with besides each
// picture's own inputs: a start or shutdown, fonts, the interface font, the
// game folder, the core's routines, a picture loaded.
uint32_t ui_generation(void);
void ui_generation_bump(void);
// Composites the text layer's dirty rectangle onto a frame of fw x fh RGBA8
// pixels; alpha 256 (ui_text_apply) uses the text as stored.
void ui_text_apply_a(uint32_t* frame, int fw, int fh, unsigned alpha);
void ui_text_apply(uint32_t* frame, int fw, int fh);
void ui_text_apply_to(const ui_target& frame, unsigned alpha);
// Lays the overlay box (ox, oy, ow, oh) in overlay pixels onto a frame of
// fw x fh RGBA8 pixels, each overlay pixel covering scale x scale frame
// pixels; both are clipped. An overlay pixel of alpha 0 leaves the frame
// alone. Plain: colour = (overlay a + frame (255 - a)) / 255, alpha 255.
// Keeping transparency: over a frame pixel of alpha 0 the overlay pixel is
// copied as it is (alpha included), elsewhere as plain.
enum ui_compose_mode { UI_COMPOSE_PLAIN = 0, UI_COMPOSE_KEEP_TRANSPARENT = 1 };
void ui_compose(uint32_t* frame, int fw, int fh, ui_compose_mode mode, int ox, int oy, int ow, int oh);
// ui_compose with the overlay faded: each overlay alpha a counts as
// fade a / 256 (fade 256 or more: as it is).
void ui_compose_a(uint32_t* frame, int fw, int fh, ui_compose_mode mode, int ox, int oy, int ow, int oh, unsigned fade);
void ui_compose_to(const ui_target& frame, ui_compose_mode mode, int ox, int oy, int ow, int oh, unsigned fade);
// The text layer (frame size, null before start) and its dirty rectangle.
uint32_t* ui_text_layer();
// Grows the dirty rectangle by an inclusive box (clipped to the layer);
// every writer of the text layer names what it wrote this way. written
// false: what was written in the box was noted already (ui_text_written).
void ui_text_dirty(int x0, int y0, int x1, int y1, bool written = true);
// Notes text-layer pixels written (an inclusive box) without growing the
// dirty rectangle, so that clearing still reaches them.
void ui_text_written(int x0, int y0, int x1, int y1);
bool ui_text_dirty_rect(int* x0, int* y0, int* x1, int* y1);

// ---- the viewer core's routines -----------------------------------------------
//
// Interface drawing uses a few routines of the viewer core, which depends on
// interface drawing, not the other way round: the core hands their table
// over (ui_set_core_hooks) and the interface calls them through the
// functions below. Before that, or with a null table, they answer "not
// ready", null, 0 and the settings' defaults.

struct ui_core_hooks {
    // Starts the interface (ui_start) with the data folder and the output
    // size on first use; 1 when it is ready.
    int (*ready)(void);
    // The game's 320 x 200 screen last given to the HUD, or null.
    const uint32_t* (*screen)(void);
    // Reads at most len bytes of a file of the game's folder; the count.
    int (*game_file)(const char* name, uint8_t* buf, int len);
    // The conversation-font setting: 1 = the game's bitmap font, 0 = smooth.
    int (*conv_font_original)(void);
    // The character-sheet setting: 1 = the full sheet, 0 = the game's own.
    int (*sheet_full)(void);
};
// Keeps the pointer (the table must outlive its use); null forgets it.
void ui_set_core_hooks(const ui_core_hooks* hooks);
int ui_core_ready(void);
const uint32_t* ui_core_screen(void);
int ui_core_game_file(const char* name, uint8_t* buf, int len);
int ui_core_conv_font_original(void);
// 1 (the full sheet) when the core gave no routine.
int ui_core_sheet_full(void);

// ---- bitmap fonts and text layout --------------------------------------------

// Loads the three bitmap fonts (the last step of ui_start).
void ui_fonts_load();
void ui_fonts_free();
// 0 = the game's bitmap fonts, n > 0 = smooth face n - 1.
void ui_set_font(int font);
int ui_font(void);
// The smooth pixel size of a font index at the current frame height.
int ui_smooth_px(int font);
int ui_font_height(int font);
int ui_text_width(int font, const char* text);
const uint8_t* ui_glyph(int font, int c, int* width, int* height, int* row_bytes);
int ui_text(int font, const char* text, int x, int y, uint8_t r, uint8_t g, uint8_t b);
int t_draw(int font, const char* text, int x_frame, int y, uint8_t r, uint8_t g, uint8_t b);
int ui_text_wrap(int font, const char* text, int x, int y, int width, uint8_t r, uint8_t g, uint8_t b, int draw);
void ui_clip(int top, int bottom);
// Justified wrapping, switched on around a tooltip's body.
void ui_set_justify(int on);
// The justification and clip in force (what the two calls above set).
void ui_text_mode(int* justify, int* clip_top, int* clip_bottom);

// Reads a .sys bitmap font held in memory: fills the header fields and
// returns 1 when every glyph record fits the file, else 0. Used by the font
// loader and the fuzz target.
struct ui_sys_font {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    int32_t bpc = 0;         // bytes of one character's bitmap
    int32_t space_w = 0;     // width of a space
    int32_t height = 0;      // rows of each bitmap
    int32_t row_bytes = 0;   // bytes of one bitmap row
    int32_t count = 0;       // characters in the file
};
int ui_sys_font_parse(const uint8_t* data, uint64_t size, ui_sys_font* font);
