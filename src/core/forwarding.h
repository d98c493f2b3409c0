// forwarding: what the viewer core's thin exports share inside the core:
// the inventory panel's routines, which interface drawing hands over, and
// the acoustic records, which the level build's dump writes too. The
// exports themselves are declared in include/qzview.h.
#pragma once

#include <cstdint>

#include "qzv_snap.h"
#include "qzview.h"
#include "qzview_internal.h"

// ---- the inventory panel (forwarding.cpp) ------------------------------------------

// The inventory panel's routines. `panel` lays the panel out for the
// pointer (frame pixels), draws it into the overlay when `draw` is set and
// returns the hit code (fx, fy may be null); `wheel` scrolls its container
// rows; `click` serves the scroll bar. The interface's panel (qzinv_draw)
// is attached from the start; tests attach a stand-in. With no table the
// inventory exports answer "nothing to draw" (-1, and 0 for wheel and
// click).
struct inventory_panel {
    int (*panel)(const qzv_snap* snap, int mx, int my, int stats, int draw, float* fx, float* fy);
    int (*wheel)(int steps);
    int (*click)(int mx, int my, int down);
};
// Keeps the pointer (the table must outlive its use); null detaches. A table
// with a null routine answers "nothing" for that routine.
void inventory_attach_panel(const inventory_panel* panel);
// The interface's own panel, attached from the start.
const inventory_panel* inventory_interface_panel();

// ---- acoustic records (acoustic.cpp) --------------------------------------------------

// Tile t (0..4095) of the built level as the acoustic grid gives it.
qzv_acoustic_tile acoustic_tile(int t);
// The ceiling's texture number (the tenth floor texture, at most 51).
int32_t acoustic_ceiling();
// A door of the door list as the acoustic export gives it.
qzv_acoustic_door acoustic_door(const door_rec& d);
