// panels: the interface's box styles drawn into the overlay (a parchment
// panel, a leather panel cut from an option picture, a button stretched from
// another, a sunken inset box), the tooltip box that places itself beside
// the pointer, and the mouse cursor pictures with their hot spots.
//
// Inputs: positions and sizes in overlay pixels; the pictures "ui\options"
// 3 (leather patch), 24 and 25 (button normal and lit) and "ui\cursors" n.
// A missing or too small picture falls back to a plain style (parchment for
// leather, an inset for a button) or draws nothing (a cursor). With the text
// layer the panels' bevelled frames are drawn at the frame's resolution,
// half an overlay pixel thick; without it as one-pixel overlay lines.
//
// Bad input: any position or size is accepted; every drawing call clips to
// the overlay and the text layer with 64-bit arithmetic, so huge or negative
// values draw only what lies inside. Host thread only.
#pragma once

#include <cstdint>

struct ui_rgb {
    uint8_t r, g, b;
};

// Parchment: fill (142, 105, 85) with alpha 250, then the bevelled frame.
void ui_parchment(int x, int y, int w, int h);
// Leather patch of "ui\options" picture 3; parchment when the picture is
// missing, lower than 104 rows or narrower than 30 columns.
void ui_leather(int x, int y, int w, int h);
// A button w pixels wide, as high as "ui\options" picture 24 + state (state
// 0 normal, anything else lit); an inset 14 high when the picture is missing,
// at most 30 columns wide or lower than 14 rows.
void ui_button(int x, int y, int w, int state);
// Sunken box: the fill (pressed or not), dark top and left, light bottom
// and right.
void ui_inset(int x, int y, int w, int h, int pressed);
// The full-resolution bevelled frame of the overlay box (x, y, w, h): ink
// half an overlay pixel thick, then lit (top, left) and dark (bottom,
// right) bands inside it. Nothing without the text layer.
void frame_half(int x, int y, int w, int h, ui_rgb ink, ui_rgb lit, ui_rgb dark);
// Makes a bright text colour legible on parchment (no caller uses it yet).
void ui_ink(uint8_t* r, uint8_t* g, uint8_t* b);
// Cursor picture n with its hot spot at overlay (x, y): (7, 7) for cursor
// 0, (5, 5) for cursor 10, the picture's middle for the others.
void ui_cursor(int n, int x, int y);
// A tooltip for a pointer at overlay (x, y): an optional title (null or ""
// for none) over a rule, and the justified body (line feeds allowed, null
// counts as ""), at most max_w pixels wide, beside the pointer and inside
// the overlay where it fits.
void ui_tip(int x, int y, const char* title, const char* body, int max_w);
