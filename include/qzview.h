/* qzview: the viewer library's interface for host programs.

   The host loads the library (libqzview.so on Linux), hands it the game's
   folder and a window, and calls it every frame. All functions are plain C
   with fixed-width types and are called from the host's one thread.
   Buffers the library returns are owned by the library; each function says
   how long its pointer stays valid. */
#ifndef QZVIEW_H
#define QZVIEW_H

#include <stdint.h>

#if defined(_WIN32)
#define QZV_API __declspec(dllexport)
#else
#define QZV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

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
/* The player's five vital values; kept, not drawn. */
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

#ifdef __cplusplus
}
#endif

#endif
