// menu_draw: the options menu. The host owns the texts and the row values;
// this module lays the menu out on the interface frame (a title, up to 12
// tabs, rows of a label and a value, some with a slider, some section
// headings, a scroll bar, a footer with the pointed-at row's full text and
// help), draws it in the game's bitmap font or in smooth text, and answers
// the hit tests of pointer, wheel, scroll bar, sliders and tabs between
// drawings from the boxes of the last drawing. It keeps the scroll position
// and that layout between calls.
//
// The menu is drawn at overlay scale 3 whatever the automatic scale is (and
// gives the automatic scale back at the end); every hit test divides the
// pointer's frame coordinates by 3. The interface must have started
// (ui_start); md_rows answers -1 and draws nothing before.
//
// Limits on the host's input: at most 160 rows take part (rows from 160 on
// are never read nor drawn, and their index is never answered), 12 tabs of
// 31 characters, labels and values of 223 characters and titles of 63 (longer
// texts are cut). Indexes past these tables answer nothing (-1). Drawing is
// clipped to the overlay and the host's frame.
//
// The menu's picture and the pointer's are kept (ui_plan.h) and laid again
// while everything each depends on stays the same: a pointer that lights
// nothing new costs the pointer's picture only.
//
// QZVIEW_MENU_DUMP, when it names a file, receives the layout (tab-separated
// lines, positions in frame pixels) each time it changes; the file named is
// the only one written, never a folder made. Host thread only.
#pragma once

#include <cstdint>

constexpr int MENU_SCALE = 3;
constexpr int MENU_ROWS_MAX = 160;
constexpr int MENU_TABS_MAX = 12;
constexpr int MENU_TAB_NAME = 32;  // bytes of a kept tab name
constexpr int MENU_TEXT = 224;     // bytes of a fitted text

// Draws the menu into the host's interface frame (fw x fh RGBA8, R in the
// low byte) and returns the row under the pointer (mx, my in frame pixels)
// or -1; -1 at once for a null frame or before the interface started.
// `values` and `helps` may be null and any entry null (empty). A label that
// begins with "#" is a section heading (the "#" is not shown). `sel` is the
// host's selected row (-1 none). The pointer is drawn when mx and my are
// both 0 or more. Smooth text is used when `smooth` is set and a smooth face
// gives glyphs, else the bitmap font.
int md_rows(uint32_t* frame, int fw, int fh, int smooth, const char* title, const char* const* labels,
            const char* const* values, const char* const* helps, int count, int sel, int mx, int my);
// Scrolls 3 rows a step (positive toward the first row), within the last
// drawing's rows; returns the new first row before the bound at 0.
int md_wheel(int steps);
// A press (down != 0) on the scroll bar's track pages the view or starts a
// drag of its thumb and returns 1 (0 elsewhere, without a bar, or when the
// interface is not ready); a release ends a drag and returns 1 when one was
// going on.
int md_click(int ready, int mx, int my, int down);
// The host's slider fraction per row (negative = no slider); at most 160,
// none for a null array.
void md_sliders(const float* frac, int n);
// With row < 0, the first slider under the pointer; else `row` itself when
// its slider was drawn. Writes the pointer's fraction along it (0..1) to
// `frac` (when not null) and returns the row, or -1.
int md_slider(int mx, int my, int row, float* frac);
// Keeps up to 12 tab names (null array: none) and the open tab; a change of
// count or open tab sends the next drawing back to the top. Returns the
// count kept.
int md_tabs(const char* const* names, int n, int current);
// The tab drawn under the pointer, or -1.
int md_tab_at(int mx, int my);
// The background: a solid dark box (1, the start) or a leather panel (0).
void md_set_solid(int solid);
// Back to the state of a fresh process (scroll, drag, sliders, tabs,
// background, the last dump).
void md_reset(void);

// ---- text fitting (the bitmap font's font 0 or smooth style 0) ------------

// Upper-cases the text (at most 223 characters) into `out` (224 bytes); when
// it is wider than `width` overlay pixels in font 0, cuts its middle to ".."
// until it fits (or down to 5 kept characters).
void menu_fit_orig(const char* text, int width, char* out);
// The text into `out` (224 bytes) at `size` pixels; when wider than `width`
// frame pixels the size drops to 3/4, then the middle is cut to "..." until
// it fits (or down to 5 kept characters). The size used goes to
// `chosen_size` (when not null).
void menu_fit(const char* text, int size, int width, char* out, int* chosen_size);
// Wraps the text (at most 223 characters; upper-cased unless smooth) into at
// most three lines of whole words that fit `width` (frame pixels at `size`
// when smooth, else overlay pixels in font 0); the third line takes the rest,
// cut with "..." to fit. Returns the number of lines (0 for an empty text).
int menu_wrap(const char* text, int smooth, int size, int width, char out[3][MENU_TEXT]);
