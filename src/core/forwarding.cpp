// forwarding: the options-menu and inventory exports, which hand the host's
// input to interface drawing with the interface frame: the menu to the menu
// drawing's md_ functions, the inventory to the panel's routines (the
// interface's inventory panel unless a test attached another).
//
// Inputs: the host's texts, tables and pointer, passed through; the menu
// drawing reads at most 160 rows, 12 tab names and fixed text lengths, and
// answers -1 for indexes past its tables. The snapshot is never read here.
// Exports that draw need the renderer, the interface frame and the
// interface, and answer -1 (0 for the clicks) without them.
#include "forwarding.h"

#include "menu_draw.h"
#include "qzinv_draw.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "settings.h"
#include "ui.h"

namespace {

const inventory_panel INTERFACE_PANEL = {qzi_panel, qzi_inv_wheel, qzi_inv_click};
const inventory_panel* g_inventory_panel = &INTERFACE_PANEL;

// The interface frame when the renderer runs and the frame exists, with
// the interface started; else null.
uint32_t* ready_frame(int32_t* w, int32_t* h) {
    if (!core_started()) return nullptr;
    uint32_t* frame = hud_frame(w, h);
    if (!frame || *w <= 0 || *h <= 0) return nullptr;
    return qzv_ui_ready() ? frame : nullptr;
}

}  // namespace

void inventory_attach_panel(const inventory_panel* panel) { g_inventory_panel = panel; }
const inventory_panel* inventory_interface_panel() { return &INTERFACE_PANEL; }

extern "C" {

// ---- options menu ------------------------------------------------------------------

QZV_API int32_t qzv_menu_rows(const char* title, const char* const* labels, const char* const* values, int32_t count,
                              int32_t sel, int32_t mx, int32_t my) {
    return qzv_menu_rows2(title, labels, values, nullptr, count, sel, mx, my);
}

QZV_API int32_t qzv_menu_rows2(const char* title, const char* const* labels, const char* const* values,
                               const char* const* helps, int32_t count, int32_t sel, int32_t mx, int32_t my) {
    int32_t w = 0, h = 0;
    uint32_t* frame = ready_frame(&w, &h);
    if (!frame) return -1;
    const int smooth = g_option_set.menu_font_original ? 0 : 1;
    return md_rows(frame, w, h, smooth, title, labels, values, helps, count, sel, mx, my);
}

QZV_API void qzv_menu_wheel(int32_t steps) { md_wheel(steps); }

QZV_API int32_t qzv_menu_click(int32_t mx, int32_t my, int32_t down) {
    // Whether the interface has started, as the hit test needs it (no start).
    return md_click(ui_frame_w() > 0 ? 1 : 0, mx, my, down);
}

QZV_API void qzv_menu_sliders(const float* frac, int32_t n) { md_sliders(frac, n); }

QZV_API int32_t qzv_menu_slider(int32_t mx, int32_t my, int32_t row, float* frac) {
    return md_slider(mx, my, row, frac);
}

QZV_API int32_t qzv_menu_tabs(const char* const* names, int32_t n, int32_t current) {
    return md_tabs(names, n, current);
}

QZV_API int32_t qzv_menu_tab_at(int32_t mx, int32_t my) { return md_tab_at(mx, my); }

// ---- inventory and character sheet --------------------------------------------------

QZV_API int32_t qzv_snap_size(void) { return QZV_SNAP_SIZE; }

QZV_API int32_t qzv_inventory(const void* snap, int32_t mx, int32_t my, int32_t stats) {
    if (!snap || !g_inventory_panel || !g_inventory_panel->panel) return -1;
    int32_t w = 0, h = 0;
    uint32_t* frame = ready_frame(&w, &h);
    if (!frame) return -1;
    int hit;
    if (g_inventory_panel == &INTERFACE_PANEL) {
        hit = qzi_draw(frame, w, h, (const qzv_snap*)snap, mx, my, stats);
    } else {
        ui_set_scale(0);  // the automatic scale, the overlay cleared
        ui_clear();       // and the text layer's last words
        hit = g_inventory_panel->panel((const qzv_snap*)snap, mx, my, stats, 1, nullptr, nullptr);
        const ui_surface* o = ui_overlay();
        ui_compose(frame, w, h, UI_COMPOSE_PLAIN, 0, 0, o->w, o->h);
        ui_text_apply(frame, w, h);
    }
    hud_note_inventory();
    return hit;
}

QZV_API int32_t qzv_inv_hit(const void* snap, int32_t mx, int32_t my, int32_t stats, float* fx, float* fy) {
    if (!snap || !g_inventory_panel || !g_inventory_panel->panel) return -1;
    int32_t w = 0, h = 0;
    if (!ready_frame(&w, &h)) return -1;
    return g_inventory_panel->panel((const qzv_snap*)snap, mx, my, stats, 0, fx, fy);
}

QZV_API int32_t qzv_inv_wheel(int32_t steps) {
    return g_inventory_panel && g_inventory_panel->wheel ? g_inventory_panel->wheel(steps) : 0;
}

QZV_API int32_t qzv_inv_click(int32_t mx, int32_t my, int32_t down) {
    if (!g_inventory_panel || !g_inventory_panel->click) return 0;
    int32_t w = 0, h = 0;
    if (!ready_frame(&w, &h)) return 0;
    return g_inventory_panel->click(mx, my, down);
}

}  // extern "C"
