// ui_plan: a panel's picture kept between calls, so that a panel showing
// the same state is not drawn again and a panel whose state changed is
// recorded again only where its picture changed: what it did to the
// host's frame is laid onto the next frame in one pass of its rows.
//
// How a panel uses it: it builds the key of everything its picture depends
// on (ui_key); when the key equals the plan's, ui_plan_apply lays the kept
// picture on the frame. Otherwise it draws as always (overlay, text layer,
// smooth text) between ui_plan_record and ui_plan_finish, aiming its
// compositions at a ui_target that names the plan (ui_compose_to,
// ui_text_apply_to, st_draw_to, ...), then applies the plan. ui_plan_lay
// does all of this.
//
// Parts: a panel may cut its picture into parts (ui_plan_cuts: frame rows
// and columns; the options menu cuts a band per row). A plan in parts
// keys each part by what its drawing laid there: the overlay pixels of the
// first composition over the part, the text-layer pixels, the smooth text
// that reaches it, every other operation on its pixels. While recording,
// those are only noted; finishing compares each part's key with its kept
// one and records the parts whose key changed, the others stay as they
// were. So a part's key is complete by construction, whatever the panel
// draws and wherever its drawing spills. A panel's cuts only decide how
// much is redone: one part (no cuts) is recorded whole as soon as the
// panel's key changes. A panel that knows where its picture changed names
// those boxes instead (ui_plan_redo; the inventory: where its tooltips and
// pointer were and are, when the rest of its key is the same; the options
// menu: the bands of the rows lit and unlit and the footer's): nothing is
// noted or keyed, the parts that meet a box are recorded, and the drawing
// may land only there (ui_plan_clip).
// Between a plan's first composition and the end of its recording the
// overlay must stay as composed: a change in between makes a copy of the
// composed rows first (ui_overlay_watch), so it is better left until the
// recording ended.
//
// What a part holds, for each frame pixel, is what the recorded operations
// make of it:
//  - the first overlay composition, as the overlay's own pixels (one for
//    scale x scale frame pixels), with its mode and fade applied;
//  - where later operations (the text layer, smooth text, a second
//    composition such as a pointer) land on a pixel whose result no longer
//    depends on the frame (an opaque panel, an opaque glyph), that result;
//  - elsewhere those operations themselves, in order.
// Applying does them with the arithmetic of ui_pixel.h, part by part, so
// the picture laid from a plan is the picture the direct routines draw,
// bit for bit.
//
// Memory: a plan's vectors grow to the size of its picture and are kept
// until ui_plan_clear. While recording, a frame-size scratch (5 bytes a
// pixel) and the notes of a plan in parts, shared by all plans, are used;
// they live until ui_shutdown. Host thread only, one recording at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ui.h"
#include "ui_pixel.h"

// The bytes of everything a picture depends on: equal keys, equal pictures.
struct ui_key {
    std::vector<uint8_t> bytes;
    void clear() { bytes.clear(); }
    void add(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        if (n) bytes.insert(bytes.end(), b, b + n);
    }
    // A number's bytes (give it a fixed width: int32_t, uint8_t, ...).
    template <class T>
    void add(T v) {
        static_assert(std::is_arithmetic_v<T>);
        add(&v, sizeof v);
    }
    // A text of at most max bytes (up to its NUL), with its length first so
    // that two texts never read as another two; null counts as "".
    void text(const char* s, size_t max) {
        size_t n = 0;
        if (s)
            while (n < max && s[n]) n++;
        add(uint64_t(n));
        add(s, n);
    }
    bool operator==(const ui_key& o) const {
        return bytes.size() == o.bytes.size() && memcmp(bytes.data(), o.bytes.data(), bytes.size()) == 0;
    }
};

// Adds what every interface picture depends on besides its own inputs:
// the interface's frame size, its fonts, faces, glyph sets and pictures
// (through their generations), the interface font and the text layout
// settings in force.
void ui_key_common(ui_key& key);

enum ui_plan_op_kind : uint8_t { UI_OP_OVER, UI_OP_OVER_KEEP, UI_OP_TEXT, UI_OP_GLYPH, UI_OP_LAYER };

// One operation on one frame pixel, kept where its result depends on the frame.
struct ui_plan_op {
    uint32_t pixel;  // y * frame width + x
    ui_plan_op_kind kind;
    uint32_t value;  // the overlay colour, the faded text or layer pixel, or the glyph's colour
    uint8_t coverage;  // a glyph's
};

// Pixels [x0, x1) of frame row y that take kept values (from `first` on).
struct ui_plan_row_run {
    int32_t y, x0, x1;
    uint32_t first;
};

// Frame columns [x0, x1) of one overlay row of the first composition: all
// of one colour, or the overlay pixels from `first` on (one for each
// overlay column from x0 / scale on), opaque when all of them are.
struct ui_plan_coarse_run {
    int32_t x0, x1;
    bool uniform;
    bool opaque;
    uint32_t colour;
    uint32_t first;
};

// A part of a picture: frame pixels [x0, x1) x [y0, y1) and what the
// recorded operations make of them.
struct ui_plan_part {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<uint8_t> key;  // what landed in it (a plan in parts)
    bool ready = false;        // the key and the picture belong together

    // The first composition: overlay rows [oy0, oy1) at scale s.
    bool has_coarse = false;
    bool keep = false;
    int32_t s = 1, oy0 = 0, oy1 = 0;
    std::vector<ui_plan_coarse_run> coarse_runs;
    std::vector<uint32_t> coarse_row_first;  // per overlay row: its first run (one more at the end)
    std::vector<uint32_t> coarse;            // the overlay pixels of the runs of several colours, faded

    std::vector<ui_plan_row_run> runs;  // by row, then column
    std::vector<uint32_t> values;
    std::vector<ui_plan_op> ops;  // by pixel, each pixel's in order
    int32_t row_lo = 0, row_hi = 0;  // frame rows [row_lo, row_hi) that applying visits
};

struct ui_plan {
    ui_key key;
    bool ready = false;       // the key and the picture belong together
    bool missed = false;      // drawn with a picture missing, which failed to load at missed_ms
    uint64_t missed_ms = 0;
    int32_t fw = 0, fh = 0;   // the frame it was made for
    std::vector<int32_t> xcuts, ycuts;  // the parts' edges inside the frame, ascending
    std::vector<ui_plan_part> parts;    // row band after row band, each from the left

    // While recording: whether operations are only noted (a plan in parts,
    // recorded when it finishes), the parts recorded, and where operations
    // are kept (ui_plan_row_on, ui_plan_on).
    bool logging = false;
    std::vector<uint8_t> stale;   // per part
    std::vector<int32_t> part_row;  // per frame row: its band's first part
    std::vector<int32_t> part_col;  // per frame column: its part within a band
    std::vector<uint8_t> row_on;    // per frame row: 0 nothing kept, 1 all, 2 some columns
    int32_t on_x0 = 0, on_x1 = 0;   // the frame columns of the parts recorded

    // The first composition: overlay box [ox0, ox1) x [oy0, oy1) at scale s,
    // frame columns below fx_end, faded by fade; its rows read from
    // coarse_src (overlay row oy0 first, coarse_stride pixels a row: the
    // overlay itself or a copy of those rows).
    bool has_coarse = false;
    bool keep = false;
    bool coarse_closed = false;  // later compositions are recorded pixel by pixel
    int32_t s = 1, ox0 = 0, oy0 = 0, ox1 = 0, oy1 = 0, fx_end = 0;
    unsigned fade = 256;
    const uint32_t* coarse_src = nullptr;
    size_t coarse_stride = 0;
    std::vector<int32_t> coarse_col, coarse_row;  // per frame column and row: its place in coarse_src, -1 outside

    // The shared scratch (frame size), the columns touched in each row
    // ([ext_x0, ext_x1], x0 > x1: none) of rows [ext_lo, ext_hi], and the
    // operations kept so far.
    uint32_t* val = nullptr;
    uint8_t* cls = nullptr;
    int32_t* ext_x0 = nullptr;
    int32_t* ext_x1 = nullptr;
    int32_t ext_lo = 0, ext_hi = -1;
    std::vector<ui_plan_op>* ops = nullptr;
};

// Cuts the plan's picture into parts at frame columns xcuts and frame rows
// ycuts (any order; those outside the frame's inside are left out) from
// its next recording on; no cuts: one part. Parts that the new cuts change
// are recorded anew.
void ui_plan_cuts(ui_plan& plan, const int32_t* xcuts, int nx, const int32_t* ycuts, int ny);
// Starts recording a picture for a frame of fw x fh pixels (the plan's
// readiness is dropped); false when the scratch cannot be had (the plan
// then holds nothing and applying it does nothing).
bool ui_plan_record(ui_plan& plan, int fw, int fh);
// Frame pixels [x0, x1) x [y0, y1).
struct ui_plan_box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// For a panel that knows what changed since its last recording, called
// after ui_plan_record and before the first composition: only the parts
// that meet one of the n boxes (and those that hold no picture yet) are
// recorded, the others keep theirs; nothing is noted or keyed, and the
// parts recorded drop their keys (a later keyed recording records them
// again). The caller vouches that the picture is the same outside the
// boxes.
// With reuse off every part is recorded.
void ui_plan_redo(ui_plan& plan, const ui_plan_box* boxes, int n);
// After ui_plan_redo, for a panel that draws its overlay only to record
// it: overlay writes land only in the overlay rows over the parts being
// recorded (ui_overlay_rows), until the recording finishes; the rest of
// the overlay is not read. Called before drawing, it spares drawing what
// is kept.
void ui_plan_clip(const ui_plan& plan);
// Ends the recording: a plan in parts keys its parts and records those
// whose key changed; the kept values and operations are gathered, the
// scratch is cleaned for the next recording.
void ui_plan_finish(ui_plan& plan);
// Whether the plan holds the picture of this key (and no picture missing
// from it is due to be tried again).
bool ui_plan_holds(const ui_plan& plan, const ui_key& key);
// Keeps the key with the recorded picture (ui_plan_holds answers for it).
void ui_plan_keep(ui_plan& plan, ui_key& key);
// Lays the plan's picture on a frame of fw x fh pixels (the frame it was
// made for; nothing for another size).
void ui_plan_apply(const ui_plan& plan, uint32_t* frame, int fw, int fh);
// Records the first composition (ui_compose_to calls it): the overlay box
// [x0, x1) x [y0, y1) of an overlay ow pixels wide at scale s, frame
// columns below fx_end, faded by fade (256: as it is). The overlay must
// stay as it is until the recording ends (ui_overlay_watch copies it
// before it changes).
void ui_plan_coarse(ui_plan& plan, const uint32_t* overlay, int ow, int s, int x0, int y0, int x1, int y1, int fx_end,
                    bool keep, unsigned fade);
// Lays the plan's picture on the frame when it holds the key's; else
// records draw(target) into the plan (the key kept with it) and lays that,
// or draws straight into the frame when the plan cannot record. True when
// the kept picture was laid without drawing.
template <class Draw>
bool ui_plan_lay(ui_plan& plan, ui_key& key, uint32_t* frame, int fw, int fh, Draw draw) {
    if (ui_plan_holds(plan, key)) {
        ui_plan_apply(plan, frame, fw, fh);
        return true;
    }
    if (!ui_plan_record(plan, fw, fh)) {
        draw(ui_target{frame, fw, fh});
        return false;
    }
    draw(ui_target{nullptr, fw, fh, &plan});
    ui_plan_finish(plan);
    ui_plan_keep(plan, key);
    ui_plan_apply(plan, frame, fw, fh);
    return false;
}
// Forgets the picture and frees the plan's memory.
void ui_plan_clear(ui_plan& plan);
// Frees the recording scratch (ui_shutdown calls it).
void ui_plan_scratch_free(void);
// For tests: with reuse off no plan holds any key and every part is
// recorded anew, so every picture is drawn anew; the count of recordings
// so far, and of the parts recorded in them.
void ui_plan_reuse(bool on);
uint64_t ui_plan_recordings(void);
uint64_t ui_plan_parts_recorded(void);

// ---- recording single operations (frame pixel (x, y), inside the frame) -----------

enum : uint8_t { UI_PLAN_UNTOUCHED = 0, UI_PLAN_KEPT = 1, UI_PLAN_VARIES = 2 };

// Whether the recording keeps operations on frame row y: 0 none, 1 all,
// 2 only where ui_plan_on says so.
inline unsigned ui_plan_row_on(const ui_plan& plan, int y) { return plan.row_on[size_t(y)]; }
inline bool ui_plan_on(const ui_plan& plan, int x, int y) {
    return plan.stale[size_t(plan.part_row[size_t(y)] + plan.part_col[size_t(x)])] != 0;
}

// Notes one operation of a plan in parts (recorded when it finishes).
void ui_plan_note_op(ui_plan& plan, size_t i, ui_plan_op_kind kind, uint32_t value, unsigned coverage);

// The first composition's colour at frame pixel (x, y), 0 outside it.
inline uint32_t ui_plan_coarse_at(const ui_plan& plan, int x, int y) {
    const int32_t c = plan.coarse_col[size_t(x)], r = plan.coarse_row[size_t(y)];
    if (c < 0 || r < 0) return 0;
    return px_overlay_faded(plan.coarse_src[size_t(r) + size_t(c)], plan.fade);
}

// A pixel's first operation after the first composition: whether it is
// kept (the composition left an opaque colour, now its value) or varies.
inline uint8_t ui_plan_touch(ui_plan& plan, size_t i, int x, int y) {
    plan.coarse_closed = true;
    if (x < plan.ext_x0[y]) plan.ext_x0[y] = x;
    if (x > plan.ext_x1[y]) plan.ext_x1[y] = x;
    if (y < plan.ext_lo) plan.ext_lo = y;
    if (y > plan.ext_hi) plan.ext_hi = y;
    // An opaque overlay colour leaves nothing of the frame.
    if (plan.has_coarse) {
        const uint32_t base = ui_plan_coarse_at(plan, x, y);
        if ((base >> 24) == 255) {
            plan.val[i] = base;
            return plan.cls[i] = UI_PLAN_KEPT;
        }
    }
    return plan.cls[i] = UI_PLAN_VARIES;
}

// One operation on pixel (x, y) (index i = y * frame width + x): done on
// the kept value, or making the value when `covers` (its result is the
// same whatever the pixel held), else kept as an operation. A plan in
// parts only notes it until it finishes.
template <class Apply>
inline void ui_plan_do_at(ui_plan& plan, size_t i, int x, int y, ui_plan_op_kind kind, uint32_t value, unsigned coverage,
                          bool covers, Apply apply) {
    if (plan.logging) {
        plan.coarse_closed = true;
        ui_plan_note_op(plan, i, kind, value, coverage);
        return;
    }
    uint8_t c = plan.cls[i];
    if (c == UI_PLAN_UNTOUCHED) c = ui_plan_touch(plan, i, x, y);
    if (c == UI_PLAN_KEPT) {
        plan.val[i] = apply(plan.val[i]);
    } else if (covers) {
        plan.val[i] = apply(0u);
        plan.cls[i] = UI_PLAN_KEPT;
    } else {
        plan.ops->push_back({uint32_t(i), kind, value, uint8_t(coverage)});
    }
}

template <class Apply>
inline void ui_plan_do(ui_plan& plan, int x, int y, ui_plan_op_kind kind, uint32_t value, unsigned coverage, bool covers,
                       Apply apply) {
    ui_plan_do_at(plan, size_t(y) * size_t(plan.fw) + size_t(x), x, y, kind, value, coverage, covers, apply);
}

// The overlay colour o (alpha above 0) composed over the pixel.
inline void ui_plan_over(ui_plan& plan, int x, int y, uint32_t o, bool keep) {
    ui_plan_do(plan, x, y, keep ? UI_OP_OVER_KEEP : UI_OP_OVER, o, 0, (o >> 24) == 255,
               [&](uint32_t d) { return px_over(o, d, keep); });
}
// The faded text-layer pixel t (alpha above 0).
inline void ui_plan_text(ui_plan& plan, int x, int y, uint32_t t) {
    ui_plan_do(plan, x, y, UI_OP_TEXT, t, 0, (t >> 24) == 255, [&](uint32_t d) { return px_text(t, d); });
}
// A smooth glyph's coverage t (1..255) in colour rgb (i as above).
inline void ui_plan_glyph(ui_plan& plan, size_t i, int x, int y, unsigned t, uint32_t rgb) {
    ui_plan_do_at(plan, i, x, y, UI_OP_GLYPH, rgb, t, t == 255, [&](uint32_t d) { return px_glyph(t, rgb, d); });
}
// The faded layer pixel l (alpha above 0).
inline void ui_plan_layer(ui_plan& plan, int x, int y, uint32_t l) {
    ui_plan_do(plan, x, y, UI_OP_LAYER, l, 0, (l >> 24) == 255, [&](uint32_t d) { return px_layer(l, d); });
}

// ---- noting what a plan in parts draws, for keying and recording its parts ----------

// The text layer laid by one composition: ui_plan_text_begin gives the
// list its faded pixels go to, as pairs (index, faded value) in the order
// they are laid; ui_plan_text_end closes it. The plan lays them again where
// it records.
std::vector<uint32_t>& ui_plan_text_begin(ui_plan& plan);
void ui_plan_text_end(ui_plan& plan);
// Smooth text drawn at (x, y) in a style and pixel size, with its inked
// box [x0, x1] x [y0, y1] (x1 < x0: nothing inked). The plan draws it
// again (st_draw_to) where it records.
void ui_plan_note_glyphs(ui_plan& plan, int x, int y, int style, int px, const char* text, uint32_t rgb, int x0, int y0,
                         int x1, int y1);
