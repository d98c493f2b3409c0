/* qzview: the viewer library's interface for host programs.

   The host loads the library (libqzview.so on Linux, qzview_vk.dll on
   Windows), hands it the game's folder and a window, and calls it every
   frame. All functions are plain C with fixed-width types and are called
   from the host's one thread.
   Buffers the library returns are owned by the library; each function says
   how long its pointer stays valid. */
#ifndef QZVIEW_H
#define QZVIEW_H

#include <stdint.h>

#include "qzview_snap.h" /* the game-state snapshot qzv_snap the host fills */

#if defined(_WIN32)
#define QZV_API __declspec(dllexport)
#else
#define QZV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start-up and shutdown ----------------------------------------------- */

/* Any time: the game's folder (its QZ.EXE, DATA, CRIT and SOUND). Read by
   the next qzv_init and the first level build. The text is copied.
   Paths are UTF-8 text: every path the library is given or keeps (the
   game folder here, QZVIEW_DATA and the other variables that name files,
   the install root) is UTF-8 on both systems. On Windows a host that
   passes bytes that are not valid UTF-8 keeps working: such a text is read
   in the ANSI code page (as the system's narrow calls read it) and turned
   into UTF-8 here, once. */
QZV_API void qzv_game_dir(const char* dir);
/* Starts (or restarts) the viewer for a window of width x height pixels:
   an SDL3 window on Linux, a window handle (HWND) on Windows, or NULL to
   draw off screen with every frame read back. Finds the install root and data folder, reads settings.txt, starts
   the maps tool on the first run and the renderer. 1 when the renderer
   runs, else 0. */
QZV_API int32_t qzv_init(void* window, int32_t width, int32_t height);
/* Stops a recording and the renderer. qzv_init starts everything again. */
QZV_API void qzv_shutdown(void);
/* The renderer's status line, or "not started". Library-owned text, valid
   until the next qzv_init or qzv_shutdown. */
QZV_API const char* qzv_status(void);
/* The interface layer's size (the output size); 0 x 0 before the start. */
QZV_API void qzv_ui_size(int32_t* w, int32_t* h);

/* ---- the level --------------------------------------------------------------

   The host's level block is the game's live level layout: 4096 tiles of two
   16-bit little-endian words (x + 64 z), then 256 objects of 27 bytes and
   768 of 8 bytes: 29440 bytes in all. The library keeps the pointer and
   reads the block again every frame, so the host keeps it valid (and
   current) while the level is shown, and passes it again when it moves it. */

/* Builds level n (1..9) from the block; builds again only when n changes
   (or the block's shape changes, which qzv_frame notices). 1 when the level
   is built (or already was), 0 for a bad argument, before qzv_init, or when
   the build failed. The first build unpacks the game's files. */
QZV_API int32_t qzv_level(const void* block, int32_t n);

/* ---- camera, palette and view -------------------------------------------- */

/* The eye in tiles (x, z horizontal, y up) and the view angles in radians;
   eased over 31.25 ms between game steps unless smooth_motion is off. */
QZV_API void qzv_camera(float x, float y, float z, float yaw, float pitch);
/* The player's light level 0..7 (other values count as 0). */
QZV_API void qzv_light(int32_t level);
/* The game's current palette: 256 colours of three 6-bit values. Drives the
   colour tint and the cycling colours of the textures. Read during the call. */
QZV_API void qzv_palette(const uint8_t pal[768]);
QZV_API void qzv_roll(float angle);
/* Projection scales 1/tx and 1/ty (used when both are above 0). */
QZV_API void qzv_lens(float tx, float ty);
QZV_API void qzv_shade_scale(float s);
/* The 3D view's rectangle in a frame of fw x fh pixels. */
QZV_API void qzv_view_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t fw, int32_t fh);
/* The fov setting in radians. */
QZV_API float qzv_fov(void);
/* Mouse sensitivity and inversion from the settings; returns the inversion. */
QZV_API int32_t qzv_mouse(float* sensitivity, int32_t* invert);

/* ---- the frame ----------------------------------------------------------------- */

/* Last in each host frame: draws the 3D view with the interface picture
   `ui` (RGBA8 at qzv_ui_size, rows packed; normally the frame qzv_hud
   returned) over it and presents it. 1 when a frame was drawn, 0 before the
   start or when the renderer failed. `ui` is copied during the call. */
QZV_API int32_t qzv_frame(const uint32_t* ui);
/* A sound the game made at (x, y, z) (y unused), when the player heard it
   (heard exactly 1): sound 4 leaves a blood stain on the floor (coloured by
   the creature nearest to it), sound 0 a splash of drops and a ripple.
   Nothing before a level is built or for x < 0. */
QZV_API void qzv_fx_event(uint8_t heard, float x, float y, float z, int32_t sound);

/* ---- fog and smoke ------------------------------------------------------------

   The options rows of the fog-and-smoke volume (Vulkan renderer only): 76
   rows numbered 0..75 (a row outside them, compared unsigned, answers 0 or
   NULL) and five presets. Any time, also before qzv_init. A changed value is
   saved in settings.txt under its key; the file is written at most four
   times a second (changes in between go out together a moment later, and
   at qzv_shutdown), and never before qzv_init has found the data folder
   (changes made earlier are written then). Texts the library returns are
   static and stay valid for the process. */

/* The name of preset i (0..4), or NULL. */
QZV_API const char* qzv_vol_preset_name(int32_t i);
/* Applies preset i when it is 0..4 (other values change nothing; the
   fog-and-smoke switch itself is never touched), then returns the first
   preset the current values match, or -1. */
QZV_API int32_t qzv_vol_preset(int32_t i);
/* The number of rows: 76. */
QZV_API int32_t qzv_vol_rows(void);
/* Row i's label (a head row's begins with "#"), help text, kind (0 head,
   1 switch, 2 number, 3 choice) and, for a number row, where its value
   lies in its range (0..1; -1 for other rows). Each output may be NULL.
   1, or 0 for a row out of range. */
QZV_API int32_t qzv_vol_row(int32_t i, const char** label, const char** help, int32_t* type, float* frac);
/* Steps row i first when step is not 0 (a switch flips, a number moves one
   step up or down, a choice moves to its next or previous item, wrapping),
   then writes its value as text into buf: at most size bytes including the
   terminating NUL (a longer text is cut). 1, or 0 when buf is NULL, size is
   below 1 or the row is out of range. */
QZV_API int32_t qzv_vol_value(int32_t i, int32_t step, char* buf, int32_t size);
/* Sets number row i from the decimal number at the start of text (after
   blanks), snapped to the row's step and clamped to its range. 1, or 0 for
   another kind of row, a NULL text or one that holds no finite number. The
   text is read during the call only. */
QZV_API int32_t qzv_vol_set(int32_t i, const char* text);
/* Sets number row i to the point f (clamped to 0..1) of its range, snapped
   to its step: what a slider gives. 1, or 0 for another kind of row or a
   NaN f. */
QZV_API int32_t qzv_vol_set_frac(int32_t i, float f);

/* ---- picking ------------------------------------------------------------------- */

/* The level's items, creatures and doors under the point (sx, sy) of the 3D
   view (fractions 0..1 of the view, x to the right, y downward), nearest
   first, what the walls and floors hide left out. Writes at most `max`
   hit codes into `out` (the caller's buffer of at most `max` int32_t; at
   most 64 hits are found) and returns how many. 0 when max <= 0, before
   the start, or with no level built.
   A hit code: bit 31 set for a door; bits 22..30 the distance along the
   ray in eighths of a tile (at most 511); bits 16..21 tile z and bits
   10..15 tile x (for an object, the tile whose chain holds it); bits 0..9
   the object's index in the level block (for a door, its door object). */
QZV_API int32_t qzv_pick(float sx, float sy, int32_t* out, int32_t max);

/* ---- capture ---------------------------------------------------------------------- */

/* The next frame is read back (qzv_readback then returns it). */
QZV_API void qzv_want_shot(void);
/* Copies the last read-back frame into dst: RGBA8 rows packed from the top,
   exactly width x height x 4 bytes for the width and height given to the
   last successful qzv_init (the size qzv_ui_size reports), so dst must hold
   that many. 1 when copied; 0, with nothing written, before the start or
   for a NULL dst. */
QZV_API int32_t qzv_readback(uint8_t* dst);
/* Starts a video recording of `seconds` (Windows only; 0 on Linux). */
QZV_API int32_t qzv_record(int32_t seconds);
/* Seconds left of a running recording, 0 when none. */
QZV_API int32_t qzv_recording(void);
/* The next rendered frame goes to the clipboard as a PNG picture. */
QZV_API void qzv_clipboard_shot(void);

/* ---- HUD and interface frame -------------------------------------------

   The interface frame is one library-owned picture of the output size
   (32-bit pixels, bytes R, G, B, A; alpha 0 lets the 3D view show through)
   that the host hands back to qzv_frame. qzv_hud and qzv_compose repaint
   it completely; its pointer stays valid until the next qzv_hud or
   qzv_compose call that finds the output size changed. */

/* Once a frame in the full-screen view, after the HUD setters: copies the
   compass, flasks, top piece, fight gem, message lines and weapon view of
   the game's 320 x 200 screen (0x00RRGGBB values) into the frame, scaled
   and without their backgrounds, and draws runes, spells, the held object
   or the cursor and the readout. NULL unless w is 320, h is 200 and the
   renderer runs, or when the frame cannot be allocated. */
QZV_API uint32_t* qzv_hud(const uint32_t* screen, int32_t w, int32_t h);
/* Scales the host's own w x h picture (0x00RRGGBB) into the rectangle
   [x0, x1) x [y0, y1) of the frame, nearest pixel, and fills the rest with
   opaque black; where mask (w x h bytes, may be NULL) is not 0 the pixel
   gets alpha 0. A NULL picture, a size of 0 or an empty rectangle gives
   an all-black frame. NULL before the renderer runs or when an allocation
   fails. */
QZV_API uint32_t* qzv_compose(const uint32_t* src, int32_t w, int32_t h, const uint8_t* mask, int32_t x0, int32_t y0,
                              int32_t x1, int32_t y1);
/* HUD values; any time, kept until changed. Runes 0..23 (24 = none) and
   spell pictures 0..20 (above 20 = none); three of each. */
QZV_API void qzv_hud_magic(const uint8_t runes[3], const uint8_t spells[3]);
/* The player's five vital values; accepted and not drawn. */
QZV_API void qzv_hud_vitals(const int32_t v[5]);
/* Combat values; accepted and not drawn. */
QZV_API void qzv_hud_combat(int32_t a, int32_t b);
/* The object on the cursor (negative = none), drawn at the frame centre. */
QZV_API void qzv_held(int32_t object);
/* 1 while the player fights: the fight gem and the weapon view show. */
QZV_API void qzv_fight(int32_t on);
/* The readout text (at most 95 characters; NULL = none); clears the hint
   and chooses cursor 0. The text is copied. */
QZV_API void qzv_readout(const char* text);
/* Readout, hint (each at most 95 characters, NULL = none) and the cursor
   picture number (negative = no cursor). The texts are copied. */
QZV_API void qzv_readout2(const char* text, const char* hint, int32_t cursor);

/* ---- message scroll and options box ---------------------------------------

   Both draw into the interface frame (see qzv_hud) on top of what it
   holds; before the renderer runs, before the first qzv_hud or qzv_compose
   made the frame, or when the interface cannot start, they draw nothing. */

/* The message scroll, a parchment strip at the bottom centre showing the
   last 9 of the lines that hold more than blanks and tabs, oldest first.
   `lines` holds `count` lines of `stride` bytes each, the newest last; a
   line ends at its NUL or after stride bytes. At most count x stride bytes
   are read, during the call only (none for count < 1 or stride < 1).
   alpha fades the whole scroll: 0.003 or less (or NaN) draws nothing, above
   1 counts as 1. more != 0 adds a "^" marker: older messages exist. From
   the first call on the HUD no longer copies the game's message lines. */
QZV_API void qzv_log(const char* lines, int32_t count, int32_t stride, float alpha, int32_t more);
/* The small options box: the display-mode row (mode 0..3; other values
   are clamped into that range) and "Return to the game"; sel (0 or 1)
   highlights a row, (mx, my) is the pointer in frame pixels. Returns the
   row under the pointer (0 or 1) or -1, which is also the answer when
   nothing could be drawn. */
QZV_API int32_t qzv_menu(int32_t mode, int32_t sel, int32_t mx, int32_t my);

/* ---- options rows and hot keys ---------------------------------------------

   The host builds its options menu from numbered rows (0..84) and labels of
   its own; the library owns each row's value, steps, limits and text. */

/* Reads or steps option row `row`: step > 0 moves it one notch forward,
   step < 0 one notch back (the size does not matter), 0 only reads. A
   change is applied at once and saved in the settings file. The row's
   value text goes into buf: at most `size` bytes with the terminating NUL,
   cut to fit. Returns 1 for a row the library offers; 0 (buf then holds
   "") before the renderer runs, for rows outside 0..84, rows without a
   setting and rows whose feature is missing here; 0 and nothing written
   (and nothing stepped) for a NULL buf or size < 1. */
QZV_API int32_t qzv_option(int32_t row, int32_t step, char* buf, int32_t size);
/* The host's hot keys, after the start: 0 DLSS 5 (or DLSS) on/off, 1 the
   ray-tracing cycle (high, on, off), 2 the next DLSS 5 style, 3 normal maps
   on/off, 4 full bright on/off, 5 object shadows on/off (the only one that
   is saved). Other values change nothing. Each call logs the DLSS state. */
QZV_API void qzv_toggle(int32_t which);

/* ---- options menu -------------------------------------------------------------

   The host's scrolling options menu, drawn into the interface frame at
   three frame pixels an overlay pixel; pointers are in frame pixels. The
   library keeps the scroll position and the boxes of the last drawing, on
   which the hit tests answer. Texts are read during the call only, each up
   to its NUL or 223 characters (titles 63, tab names 31). */

/* As qzv_menu_rows2 without help texts. */
QZV_API int32_t qzv_menu_rows(const char* title, const char* const* labels, const char* const* values, int32_t count,
                              int32_t sel, int32_t mx, int32_t my);
/* Draws the menu: a title, `count` rows of labels[i] and values[i] (a
   label beginning with "#" is a section heading), the footer with the
   pointed-at row's text and helps[i]. labels must hold `count` pointers,
   and values and helps too unless NULL; any entry may be NULL (empty). Only
   the first 160 entries are read (rows from 160 on are never drawn). sel is
   the host's selected row (-1 none); the pointer is drawn when mx and my
   are both 0 or more. Returns the row under the pointer or -1; -1 and
   nothing drawn before the renderer runs, without the interface frame or
   when the interface cannot start. */
QZV_API int32_t qzv_menu_rows2(const char* title, const char* const* labels, const char* const* values,
                               const char* const* helps, int32_t count, int32_t sel, int32_t mx, int32_t my);
/* Scrolls the menu 3 rows a step (positive toward the first row). */
QZV_API void qzv_menu_wheel(int32_t steps);
/* A press (down != 0) on the scroll bar pages the view or starts dragging
   its thumb: 1, else 0. A release ends a drag: 1 when one was going on. */
QZV_API int32_t qzv_menu_click(int32_t mx, int32_t my, int32_t down);
/* The slider fraction of each row (negative: no slider): reads the first
   min(n, 160) floats of frac (none for a NULL frac or n < 1). */
QZV_API void qzv_menu_sliders(const float* frac, int32_t n);
/* The slider under the pointer (row < 0) or of `row` (which must have had a
   slider in the last drawing; rows past the table answer -1): writes the
   pointer's place along it, 0..1, into *frac (one float, when frac is not
   NULL) and returns the row, or -1 without writing. */
QZV_API int32_t qzv_menu_slider(int32_t mx, int32_t my, int32_t row, float* frac);
/* The menu's tabs: reads min(n, 12) names (none for a NULL names; a NULL
   name is empty) and the open tab. Returns the number kept. */
QZV_API int32_t qzv_menu_tabs(const char* const* names, int32_t n, int32_t current);
/* The tab under the pointer in the last drawing, or -1. */
QZV_API int32_t qzv_menu_tab_at(int32_t mx, int32_t my);

/* ---- inventory and character sheet -----------------------------------------

   The inventory panel at the right edge of the interface frame (and the
   character sheet beside it), drawn from the host's game-state snapshot:
   a qzv_snap (qzview_snap.h gives its layout), qzv_snap_size() bytes,
   little-endian, which every call that takes `snap` reads (during the call
   only). */

/* 26276: the size in bytes of the snapshot the host passes. */
QZV_API int32_t qzv_snap_size(void);
/* Draws the panel (and, with stats != 0, the character sheet) with the
   pointer at (mx, my) frame pixels into the interface frame. Returns the
   hit code under the pointer: -1 off the panel, 0 on it but on nothing,
   1..11 a slot of the figure, 100 + k object k, 500 + l an empty cell of
   container l, 700 + j empty panel slot j, 900 + i rune i, 930 and 931 the
   rune bag, 940 the scroll bar, -2 the character-sheet switch. -1 and
   nothing drawn before the renderer runs, without the interface frame, for
   a NULL snapshot or when the interface or its panel cannot draw. */
QZV_API int32_t qzv_inventory(const void* snap, int32_t mx, int32_t my, int32_t stats);
/* The hit code as qzv_inventory gives it, nothing drawn. For a slot, an
   object or an empty cell, *fx and *fy (one float each, when not NULL)
   receive the pointer's place in its box as fractions. */
QZV_API int32_t qzv_inv_hit(const void* snap, int32_t mx, int32_t my, int32_t stats, float* fx, float* fy);
/* Scrolls the container rows (positive toward the first); the first row
   shown. 0 while nothing can scroll. */
QZV_API int32_t qzv_inv_wheel(int32_t steps);
/* A press on the panel's scroll bar pages it or starts a drag (1), a
   release ends a drag (1 when one was going on); 0 otherwise, before the
   renderer runs or without the interface frame. */
QZV_API int32_t qzv_inv_click(int32_t mx, int32_t my, int32_t down);

/* ---- acoustics ----------------------------------------------------------------

   The built level's geometry for the host's sound engine, in records the
   host allocates. Positions are tiles (x + 64 z); the data changes when
   qzv_acoustic_epoch does (each level build). */

/* One tile: 6 bytes. */
typedef struct qzv_acoustic_tile {
    uint8_t type;          /* 0 solid, 1 open, 2..5 diagonal, 6..9 slopes */
    uint8_t step;          /* floor step 0..15 */
    uint16_t wall_tex;     /* wall texture number, at most 209 */
    uint16_t floor_tex;    /* floor texture number, at most 51 */
} qzv_acoustic_tile;

/* One door: 7 int32, 28 bytes. */
typedef struct qzv_acoustic_door {
    int32_t object;    /* the door object's index in the level */
    int32_t x, z;      /* its tile */
    int32_t heading;   /* heading & 6: 0 or 4 spans along x, 2 or 6 along z */
    int32_t item;      /* 320..335 */
    int32_t material;  /* door texture number; 12 a portcullis, -1 none */
    int32_t closed;    /* 1 while less than half open; a portcullis never */
} qzv_acoustic_door;

/* One thing drawn as a 3D model: 28 bytes. */
typedef struct qzv_acoustic_thing {
    int32_t item;  /* 336..364 */
    float lo[3];   /* box corners in tiles: x, y (up), z */
    float hi[3];
} qzv_acoustic_thing;

/* Fills out[4096] (exactly 4096 records, 24576 bytes) in tile order and,
   when ceiling is not NULL, *ceiling with the ceiling's texture number (at
   most 51). 1; 0 with nothing written for a NULL out or without a level. */
QZV_API int32_t qzv_acoustic_grid(qzv_acoustic_tile* out, int32_t* ceiling);
/* Writes the level's doors, at most max records (28 bytes each), in the
   level's door order; the number written. 0 for a NULL out, max < 1, no
   level or no doors. */
QZV_API int32_t qzv_acoustic_doors(qzv_acoustic_door* out, int32_t max);
/* Counts level builds: read the acoustic data again when it changes. */
QZV_API uint32_t qzv_acoustic_epoch(void);
/* Writes the boxes of the things drawn as 3D models, at most min(max, 256)
   records (28 bytes each); the number written. 0 for a NULL out, max < 1,
   no level, or when the game's models are not loaded. */
QZV_API int32_t qzv_acoustic_things(qzv_acoustic_thing* out, int32_t max);

/* ---- conversation, cutscene and map images ------------------------------

   During a conversation, a cutscene or on a map page the host shows one
   library-owned image instead of the normal view: ow x oh 32-bit pixels
   (the sizes of the last qzv_conv or qzv_cutscene), rows packed from the
   top, bytes R, G, B, A in memory. qzv_conv and qzv_cutscene make it
   (anew only when the size changes), clear it and return it; qzv_conv_text
   and qzv_map draw into it. The host may write into it too: each qzv_conv
   and qzv_cutscene fills the whole image again. The pointer stays valid
   until a qzv_conv or qzv_cutscene call with another size; a refused call
   leaves the image as it was. Sizes over 16384 a side or 67108864 pixels
   are refused (NULL and one log line). None of these needs the renderer.

   The game screen they take is sw x sh values 0x00RRGGBB, rows packed
   (read during the call only); the value 4 in the low 24 bits is the
   game's transparent colour. Every read of it stays inside sw x sh and
   every write inside the image, whatever the positions and sizes. */

/* One piece of the screen: source x, y, width, height (screen pixels) and
   destination x, y (image pixels); drawn k x width by k x height. */
typedef struct qzv_conv_rect {
    int32_t sx, sy, w, h, dx, dy;
} qzv_conv_rect;

/* A map note's text: up to the first NUL or the 50th byte. */
typedef struct qzv_map_note {
    char text[50];
} qzv_map_note;

/* Fills the image with (0, 0, 0, bg_alpha) (alpha above 255 counts as
   255), draws a dark frame around each of the n rectangles, then copies
   each enlarged k times, leaving the screen's transparent pixels out.
   Returns the image; NULL when k, ow or oh is 0 or less, the screen is
   NULL, the size is refused or the image cannot be allocated (then there
   is no image until the next call that makes one). */
QZV_API uint32_t* qzv_conv(const uint32_t* screen, int32_t sw, int32_t sh, int32_t ow, int32_t oh,
                           const qzv_conv_rect* rects, int32_t n, int32_t k, uint32_t bg_alpha);
/* Like qzv_conv with one rectangle and no frame, showing only the screen
   pixels that are neither 0 nor 4 and differ from the game's main screen
   (the unpacked still picture, when the interface has it). */
QZV_API uint32_t* qzv_cutscene(const uint32_t* screen, int32_t sw, int32_t sh, int32_t ow, int32_t oh, int32_t sx,
                               int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t k, uint32_t bg_alpha);
/* Redraws the conversation scroll, the screen area [x0, x0 + w) x
   [y0, y0 + h), at image position (dx, dy) enlarged k times: the game's
   text (pixels of one of the n_text_colours text_colours, at most 256
   used) is painted over with the colour left of it, then `text` (bytes
   1..7 choose colours[0..6], 0x00RRGGBB; line feeds end lines) is wrapped
   to the area and drawn from its bottom, `scroll` lines back from the
   newest, in lines of k x line_h image pixels (smooth face, or the game's
   font with the conversation-font setting "original"). With paper not -1
   the area's pixels that are neither paper, 4 nor text are drawn again
   over the text. line_starts (at most the first 4096 of n_line_starts
   entries) gets the start byte of each line shown, top first, -1 for the
   rest. Returns the number of text lines (at most 4096); 0 when k <= 0,
   the screen is NULL or there is no image. */
QZV_API int32_t qzv_conv_text(const uint32_t* screen, int32_t sw, int32_t sh, int32_t x0, int32_t y0, int32_t w,
                              int32_t h, int32_t dx, int32_t dy, int32_t k, const uint32_t* text_colours,
                              int32_t n_text_colours, const char* text, const uint32_t* colours, int32_t text_x,
                              int32_t line_h, int32_t scroll, int32_t paper, int32_t* line_starts,
                              int32_t n_line_starts);
/* Draws a map page into the image: the game's blank map (DATA\BLNKMAP.BYT,
   exactly 64000 bytes, read once; a failed read is tried again when the
   game folder changes) inked with the automap's 64 x 64 tile bytes, at
   screen position (8, 2) scaled k times with the screen's (0, 0) at image
   (ox, oy); then the map button, the n_notes notes (note_x[i] < 0: empty)
   and the caption in palette[45], and the cursor (picture cursor_id, or
   the cursor_w x cursor_h patch of the screen under it). Positions are
   game-screen positions with y counted up from the bottom row (199).
   palette holds 0x00RRGGBB values. 1 when drawn; 0 without an image,
   screen, tiles or palette, with a screen that is not 320 x 200, k outside
   1..24, no blank map or no interface. */
QZV_API int32_t qzv_map(const uint32_t* screen, int32_t sw, int32_t sh, int32_t ox, int32_t oy, int32_t k,
                        const uint8_t tiles[4096], const int32_t palette[256], const qzv_map_note* notes,
                        const int16_t* note_x, const int16_t* note_y, int32_t n_notes, const char* caption,
                        int32_t caption_x, int32_t caption_y, int32_t button_x, int32_t button_y,
                        int32_t show_cursor, int32_t cursor_x, int32_t cursor_y, int32_t cursor_w, int32_t cursor_h,
                        int32_t cursor_id);

#ifdef __cplusplus
}
#endif

#endif
