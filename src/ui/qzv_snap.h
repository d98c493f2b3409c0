// qzv_snap: the host's game-state snapshot that the inventory panel and the
// character sheet show. Its layout (26276 bytes) is part of the interface
// hosts build against, include/qzview_snap.h; here are the interface
// drawing's short names for its counts and the helpers that read it.
//
// Nothing in it is trusted: counts are clamped by snap_object_count and
// snap_open_count, texts are read only within their field (snap_text; a
// field without a NUL is cut at its size), and every index taken from it is
// checked by the reader. The struct is only ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qzview_snap.h"  // the layout, in the interface hosts build against

constexpr int SNAP_OBJECTS = QZV_SNAP_OBJECTS;
constexpr int SNAP_HANDLES = QZV_SNAP_HANDLES;
constexpr int SNAP_FIGURE_SLOTS = QZV_SNAP_FIGURE_SLOTS;
constexpr int SNAP_PANEL_SLOTS = QZV_SNAP_PANEL_SLOTS;
constexpr int SNAP_STILL_RECTS = QZV_SNAP_STILL_RECTS;
constexpr int SNAP_WORN = QZV_SNAP_WORN;
constexpr int SNAP_SKILLS = QZV_SNAP_SKILLS;
constexpr int SNAP_SHELF = QZV_SNAP_SHELF;
constexpr int SNAP_RUNES = QZV_SNAP_RUNES;

// A text field of the snapshot as a C string: at most the field's N bytes,
// cut there when the host left no NUL in it.
template <size_t N>
struct snap_str {
    char s[N + 1];
    const char* c_str() const { return s; }
};
template <size_t N>
snap_str<N> snap_text(const char (&field)[N]) {
    snap_str<N> t;
    memcpy(t.s, field, N);
    t.s[N] = 0;
    return t;
}

// The object count and the number of open handles, clamped to the records
// that exist.
inline int snap_object_count(const qzv_snap* s) {
    return s->n_objects < 0 ? 0 : s->n_objects > SNAP_OBJECTS ? SNAP_OBJECTS : s->n_objects;
}
inline int snap_open_count(const qzv_snap* s) {
    return s->n_open < 0 ? 0 : s->n_open > SNAP_HANDLES ? SNAP_HANDLES : s->n_open;
}
