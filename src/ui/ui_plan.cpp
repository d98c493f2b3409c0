// ui_plan: kept panel pictures (see ui_plan.h): recording what a panel's
// compositions do to each frame pixel, part by part, and laying that on a
// frame again in one pass of each part's rows.
//
// Recording classifies each frame pixel that an operation after the first
// composition touches: once its result no longer depends on the frame it
// is kept as a value (and later operations work on that value), else the
// operation is kept. A frame-size scratch (value and class per pixel, the
// touched columns per row) serves every plan; between recordings its
// classes are all "untouched" and its rows empty, which finishing restores
// by clearing only what was touched.
//
// A plan in parts first only notes what its drawing does (the first
// composition's box, the text layer's pixels, the smooth texts, single
// operations); finishing builds each part's key from the notes that reach
// it, then does the notes again, keeping only the operations on the parts
// whose key changed.
#include "ui_plan.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "smoothtext.h"

namespace {

constexpr int UNIFORM_MIN = 8;  // overlay pixels of one colour that make a run of their own

struct plan_scratch {
    uint32_t* val = nullptr;
    uint8_t* cls = nullptr;
    size_t pixels = 0;
    std::vector<int32_t> row_x0, row_x1;  // touched columns [x0, x1] of each row (x0 > x1: none)
};
plan_scratch g_scratch;
std::vector<ui_plan_op> g_ops;  // the operations of the recording

// What a plan in parts noted while it drew, in order.
enum note_kind : uint8_t { NOTE_COARSE = 1, NOTE_TEXT, NOTE_GLYPHS, NOTE_OPS };
struct note {
    note_kind kind;
    uint32_t from = 0, to = 0;  // its pixels (NOTE_TEXT: pairs), characters or operations
    int32_t x = 0, y = 0, style = 0, px = 0;
    uint32_t rgb = 0;
    int32_t bx0 = 0, by0 = 0, bx1 = -1, by1 = -1;  // the inked box (NOTE_GLYPHS)
};
std::vector<note> g_notes;
std::vector<uint32_t> g_note_px;  // NOTE_TEXT: pixel index, faded value, ...
std::vector<char> g_note_chars;    // NOTE_GLYPHS: the texts, each with its NUL
std::vector<ui_plan_op> g_note_ops;

// The plan whose first composition reads the overlay, and the copy of the
// composed rows made when the overlay was about to change.
ui_plan* g_pinned;
std::vector<uint32_t> g_coarse_copy;

// A frame row of the first composition's colours, spread to frame pixels;
// an overlay row's faded pixels.
std::vector<uint32_t> g_span, g_row;
// The overlay rows a recording's drawing lands in (ui_plan_clip).
std::vector<uint8_t> g_clip_rows;
bool g_reuse = true;
uint64_t g_recordings, g_parts_recorded;

[[gnu::always_inline]] inline uint32_t op_apply(const ui_plan_op& op, uint32_t d) {
    switch (op.kind) {
        case UI_OP_OVER: return px_over(op.value, d, false);
        case UI_OP_OVER_KEEP: return px_over(op.value, d, true);
        case UI_OP_TEXT: return px_text(op.value, d);
        case UI_OP_GLYPH: return px_glyph(op.coverage, op.value, d);
        case UI_OP_LAYER: return px_layer(op.value, d);
    }
    return d;
}

// Whether the operation's result is the same whatever the pixel held.
bool op_covers(const ui_plan_op& op) {
    return op.kind == UI_OP_GLYPH ? op.coverage == 255 : (op.value >> 24) == 255;
}

// Sorts the operations by pixel, each pixel's in their order: they come in
// runs already sorted (one per pass over the pixels), merged in place.
void sort_ops(std::vector<ui_plan_op>& ops) {
    auto by_pixel = [](const ui_plan_op& a, const ui_plan_op& b) { return a.pixel < b.pixel; };
    std::vector<size_t> cuts{0};
    for (size_t i = 1; i < ops.size(); i++)
        if (ops[i].pixel < ops[i - 1].pixel) cuts.push_back(i);
    cuts.push_back(ops.size());
    while (cuts.size() > 2) {
        std::vector<size_t> next{0};
        for (size_t k = 0; k + 2 < cuts.size(); k += 2) {
            std::inplace_merge(ops.begin() + long(cuts[k]), ops.begin() + long(cuts[k + 1]), ops.begin() + long(cuts[k + 2]),
                               by_pixel);
            next.push_back(cuts[k + 2]);
        }
        if (cuts.size() % 2 == 0) next.push_back(cuts.back());
        cuts.swap(next);
    }
}

void part_forget(ui_plan_part& p) {
    p.has_coarse = false;
    p.keep = false;
    p.s = 1;
    p.oy0 = p.oy1 = 0;
    p.coarse_runs.clear();
    p.coarse_row_first.clear();
    p.coarse.clear();
    p.runs.clear();
    p.values.clear();
    p.ops.clear();
    p.row_lo = p.row_hi = 0;
}

void forget(ui_plan& p) {
    p.ready = false;
    p.missed = false;
    p.missed_ms = 0;
    p.parts.clear();
    p.logging = false;
    p.has_coarse = p.coarse_closed = false;
    p.coarse_src = nullptr;
    p.val = nullptr;
    p.cls = nullptr;
    p.ops = nullptr;
}

// The part's edges along one side: 0, the cuts inside (0, n), n.
std::vector<int32_t> edges(const std::vector<int32_t>& cuts, int n) {
    std::vector<int32_t> e{0};
    for (int32_t c : cuts)
        if (c > e.back() && c < n) e.push_back(c);
    e.push_back(n);
    return e;
}

// Lays the parts out for a frame of fw x fh (parts that keep their place
// keep their picture) and the lookups from frame pixels to parts.
void lay_out_parts(ui_plan& plan, int fw, int fh) {
    const std::vector<int32_t> xs = edges(plan.xcuts, fw), ys = edges(plan.ycuts, fh);
    const size_t nx = xs.size() - 1, ny = ys.size() - 1;
    bool same = plan.fw == fw && plan.fh == fh && plan.parts.size() == nx * ny;
    for (size_t b = 0; same && b < ny; b++)
        for (size_t c = 0; same && c < nx; c++) {
            const ui_plan_part& p = plan.parts[b * nx + c];
            same = p.x0 == xs[c] && p.x1 == xs[c + 1] && p.y0 == ys[b] && p.y1 == ys[b + 1];
        }
    if (!same) {
        plan.parts.assign(nx * ny, ui_plan_part{});
        for (size_t b = 0; b < ny; b++)
            for (size_t c = 0; c < nx; c++) {
                ui_plan_part& p = plan.parts[b * nx + c];
                p.x0 = xs[c];
                p.x1 = xs[c + 1];
                p.y0 = ys[b];
                p.y1 = ys[b + 1];
            }
    }
    plan.part_row.resize(size_t(fh));
    plan.part_col.resize(size_t(fw));
    for (size_t b = 0; b < ny; b++)
        for (int32_t y = ys[b]; y < ys[b + 1]; y++) plan.part_row[size_t(y)] = int32_t(b * nx);
    for (size_t c = 0; c < nx; c++)
        for (int32_t x = xs[c]; x < xs[c + 1]; x++) plan.part_col[size_t(x)] = int32_t(c);
    plan.stale.assign(plan.parts.size(), 1);
    plan.row_on.assign(size_t(fh), 1);
    plan.on_x0 = 0;
    plan.on_x1 = fw;
}

// The row of pixel indices of a frame fw wide, found quickly for indices
// that ascend (as the text layer lays them).
struct pixel_rows {
    size_t fw, y = 0, first = 0;  // the row found and its first index
    explicit pixel_rows(int w) : fw(size_t(w)) {}
    void find(size_t pixel) {
        if (pixel < first || pixel >= first + 4 * fw) {
            y = pixel / fw;
            first = y * fw;
        }
        while (pixel >= first + fw) {
            y++;
            first += fw;
        }
    }
};

size_t part_at(const ui_plan& plan, size_t pixel) {
    const size_t y = pixel / size_t(plan.fw);
    return size_t(plan.part_row[y] + plan.part_col[pixel - y * size_t(plan.fw)]);
}

// Called just before the overlay changes while a first composition reads
// it: that composition's rows are copied and read from there.
void overlay_changing() {
    ui_plan* plan = g_pinned;
    g_pinned = nullptr;
    if (!plan || !plan->coarse_src) return;
    const size_t n = size_t(plan->oy1 - plan->oy0) * plan->coarse_stride;
    g_coarse_copy.assign(plan->coarse_src, plan->coarse_src + n);
    plan->coarse_src = g_coarse_copy.data();
}

void unpin(ui_plan& plan) {
    if (g_pinned == &plan) {
        g_pinned = nullptr;
        ui_overlay_watch(nullptr);
    }
    plan.coarse_src = nullptr;
}

// ---- keying the parts of a plan in parts ----------------------------------------------

// A part's key compared with the kept one as it is built: the kept bytes
// stay while they match and are replaced from the first that does not.
struct key_cursor {
    std::vector<uint8_t>* kept = nullptr;
    size_t at = 0;
    bool same = true;
    void add(const void* p, size_t n) {
        if (same) {
            if (at + n <= kept->size() && memcmp(kept->data() + at, p, n) == 0) {
                at += n;
                return;
            }
            same = false;
            kept->resize(at);
        }
        const uint8_t* b = static_cast<const uint8_t*>(p);
        kept->insert(kept->end(), b, b + n);
    }
    template <class T>
    void add(T v) {
        static_assert(std::is_arithmetic_v<T>);
        add(&v, sizeof v);
    }
    // A note's items end with their count and the note's kind, so that
    // keys read from their end are never those of other notes.
    void close(uint32_t count, note_kind kind) {
        add(count);
        add(uint8_t(kind));
    }
    bool end() {
        if (same && at != kept->size()) {
            same = false;
            kept->resize(at);
        }
        return same;
    }
};

// The overlay rows [ra, rb) and columns [ca, cb) of the first composition
// whose frame pixels meet the part; false when none do.
bool coarse_box(const ui_plan& plan, const ui_plan_part& p, int& ra, int& rb, int& ca, int& cb) {
    const int64_t s = plan.s;
    const int64_t xa = std::max<int64_t>(p.x0, int64_t(plan.ox0) * s), xb = std::min<int64_t>(p.x1, plan.fx_end);
    const int64_t ya = std::max<int64_t>(p.y0, int64_t(plan.oy0) * s);
    const int64_t yb = std::min<int64_t>(std::min<int64_t>(p.y1, int64_t(plan.oy1) * s), plan.fh);
    if (xa >= xb || ya >= yb) return false;
    ca = int(xa / s);
    cb = int((xb - 1) / s + 1);
    ra = int(ya / s);
    rb = int((yb - 1) / s + 1);
    return true;
}

// Builds each part's key from the notes and marks the parts whose key
// changed (all of them with reuse off).
void key_parts(ui_plan& plan) {
    const size_t n = plan.parts.size();
    std::vector<key_cursor> keys(n);
    std::vector<uint32_t> count(n);
    const int32_t glyphs = int32_t(st_generation());
    for (size_t i = 0; i < n; i++) {
        ui_plan_part& p = plan.parts[i];
        keys[i].kept = &p.key;
        for (int32_t v : {p.x0, p.y0, p.x1, p.y1, plan.fw, plan.fh, glyphs}) keys[i].add(v);
    }
    auto close_all = [&](note_kind kind) {
        for (size_t i = 0; i < n; i++)
            if (count[i]) {
                keys[i].close(count[i], kind);
                count[i] = 0;
            }
    };
    for (const note& t : g_notes) {
        switch (t.kind) {
            case NOTE_COARSE:
                for (size_t i = 0; i < n; i++) {
                    int ra, rb, ca, cb;
                    if (!coarse_box(plan, plan.parts[i], ra, rb, ca, cb)) continue;
                    key_cursor& k = keys[i];
                    for (int32_t v : {plan.s, plan.ox0, plan.oy0, plan.ox1, plan.oy1, plan.fx_end, int32_t(plan.fade),
                                      int32_t(plan.keep)})
                        k.add(v);
                    for (int oy = ra; oy < rb; oy++)
                        k.add(plan.coarse_src + size_t(oy - plan.oy0) * plan.coarse_stride + size_t(ca),
                              size_t(cb - ca) * sizeof(uint32_t));
                    k.close(uint32_t(rb - ra), NOTE_COARSE);
                }
                break;
            case NOTE_TEXT: {
                pixel_rows at(plan.fw);
                for (uint32_t j = t.from; j < t.to; j += 2) {
                    const size_t pixel = g_note_px[j];
                    at.find(pixel);
                    const size_t i = size_t(plan.part_row[at.y] + plan.part_col[pixel - at.first]);
                    keys[i].add(&g_note_px[j], 2 * sizeof(uint32_t));
                    count[i]++;
                }
                close_all(NOTE_TEXT);
                break;
            }
            case NOTE_GLYPHS:
                if (t.bx1 < t.bx0 || t.by1 < t.by0) break;
                for (size_t i = 0; i < n; i++) {
                    const ui_plan_part& p = plan.parts[i];
                    if (t.bx1 < p.x0 || t.bx0 >= p.x1 || t.by1 < p.y0 || t.by0 >= p.y1) continue;
                    key_cursor& k = keys[i];
                    for (int32_t v : {t.x, t.y, t.style, t.px, int32_t(t.rgb)}) k.add(v);
                    k.add(g_note_chars.data() + t.from, t.to - t.from);
                    k.close(t.to - t.from, NOTE_GLYPHS);
                }
                break;
            case NOTE_OPS:
                for (uint32_t j = t.from; j < t.to; j++) {
                    const ui_plan_op& op = g_note_ops[j];
                    const size_t i = part_at(plan, op.pixel);
                    keys[i].add(op.pixel);
                    keys[i].add(uint8_t(op.kind));
                    keys[i].add(op.value);
                    keys[i].add(op.coverage);
                    count[i]++;
                }
                close_all(NOTE_OPS);
                break;
        }
    }
    for (size_t i = 0; i < n; i++) {
        const bool same = keys[i].end();
        plan.stale[i] = !(same && plan.parts[i].ready && g_reuse);
    }
}

// Which rows hold parts being recorded.
void mark_rows(ui_plan& plan) {
    const size_t n = plan.parts.size();
    std::fill(plan.row_on.begin(), plan.row_on.end(), uint8_t(0));
    for (size_t i = 0; i < n; i++) {
        const ui_plan_part& p = plan.parts[i];
        if (!plan.stale[i]) continue;
        // Another part of the band kept: some columns only.
        bool whole = true;
        for (size_t j = size_t(plan.part_row[size_t(p.y0)]); j < n && plan.parts[j].y0 == p.y0; j++)
            whole = whole && plan.stale[j];
        for (int32_t y = p.y0; y < p.y1; y++) plan.row_on[size_t(y)] = whole ? 1 : 2;
    }
}

// Whether any frame row of [y0, y1] holds a part being recorded.
bool rows_on(const ui_plan& plan, int y0, int y1) {
    const int lo = std::max(y0, 0), hi = std::min(y1, plan.fh - 1);
    for (int y = lo; y <= hi; y++)
        if (plan.row_on[size_t(y)]) return true;
    return false;
}

// Does the notes again, keeping the operations on the parts recorded.
void replay(ui_plan& plan) {
    const size_t fw = size_t(plan.fw);
    for (const note& t : g_notes) {
        switch (t.kind) {
            case NOTE_COARSE: break;  // read from the overlay as it was composed
            case NOTE_TEXT: {
                pixel_rows at(plan.fw);
                for (uint32_t j = t.from; j < t.to; j += 2) {
                    const size_t i = g_note_px[j];
                    at.find(i);
                    const size_t y = at.y;
                    const unsigned on = plan.row_on[y];
                    if (!on) continue;
                    const int x = int(i - at.first);
                    if (on == 2 && !ui_plan_on(plan, x, int(y))) continue;
                    const uint32_t v = g_note_px[j + 1];
                    if (plan.cls[i] == UI_PLAN_KEPT) plan.val[i] = px_text(v, plan.val[i]);
                    else ui_plan_text(plan, x, int(y), v);
                }
                break;
            }
            case NOTE_GLYPHS:
                if (!rows_on(plan, t.by0, t.by1)) break;
                st_draw_to(ui_target{nullptr, plan.fw, plan.fh, &plan}, t.x, t.y, t.style, t.px, g_note_chars.data() + t.from,
                           t.rgb);
                break;
            case NOTE_OPS:
                for (uint32_t j = t.from; j < t.to; j++) {
                    const ui_plan_op& op = g_note_ops[j];
                    const size_t y = op.pixel / fw;
                    const int x = int(op.pixel - y * fw);
                    if (!plan.row_on[y] || !ui_plan_on(plan, x, int(y))) continue;
                    ui_plan_do_at(plan, op.pixel, x, int(y), op.kind, op.value, op.coverage, op_covers(op),
                                  [&](uint32_t d) { return op_apply(op, d); });
                }
                break;
        }
    }
}

// ---- gathering a part's picture ---------------------------------------------------------

void grow_rows(ui_plan_part& p, int32_t lo, int32_t hi) {
    if (lo >= hi) return;
    if (p.row_lo >= p.row_hi) {
        p.row_lo = lo;
        p.row_hi = hi;
        return;
    }
    p.row_lo = std::min(p.row_lo, lo);
    p.row_hi = std::max(p.row_hi, hi);
}

// The first composition's runs over the part.
void gather_coarse(const ui_plan& plan, ui_plan_part& p) {
    int ra, rb, ca, cb;
    if (!coarse_box(plan, p, ra, rb, ca, cb)) return;
    const int64_t s = plan.s;
    const int64_t xa = std::max<int64_t>(p.x0, int64_t(plan.ox0) * s), xb = std::min<int64_t>(p.x1, plan.fx_end);
    p.has_coarse = true;
    p.keep = plan.keep;
    p.s = plan.s;
    p.oy0 = ra;
    p.oy1 = rb;
    const size_t w = size_t(cb - ca);
    const unsigned fade = plan.fade;
    if (fade < 256 && g_row.size() < w) g_row.resize(w);
    for (int oy = ra; oy < rb; oy++) {
        // The row's overlay pixels over the part, faded.
        const uint32_t* row = plan.coarse_src + size_t(oy - plan.oy0) * plan.coarse_stride + size_t(ca);
        if (fade < 256) {
            uint32_t* f = g_row.data();
            for (size_t i = 0; i < w; i++) f[i] = px_overlay_faded(row[i], fade);
            row = f;
        }
        // Runs of pixels that are not transparent: a long stretch of one
        // colour on its own, the pixels between in runs of several.
        auto same_from = [&](size_t i) {
            size_t j = i + 1;
            while (j < w && row[j] == row[i]) j++;
            return j;
        };
        auto push = [&](size_t a, size_t b, bool uniform) {
            bool opaque = true;
            for (size_t i = a; i < b && opaque; i++) opaque = (row[i] >> 24) == 255;
            ui_plan_coarse_run r{int32_t(std::max<int64_t>(xa, (ca + int64_t(a)) * s)),
                                 int32_t(std::min<int64_t>(xb, (ca + int64_t(b)) * s)), uniform, opaque, row[a],
                                 uint32_t(p.coarse.size())};
            if (!uniform) p.coarse.insert(p.coarse.end(), row + a, row + b);
            p.coarse_runs.push_back(r);
        };
        p.coarse_row_first.push_back(uint32_t(p.coarse_runs.size()));
        for (size_t i = 0; i < w;) {
            if ((row[i] >> 24) == 0) {
                i = same_from(i);
                continue;
            }
            size_t j = same_from(i);
            if (j - i >= size_t(UNIFORM_MIN)) {
                push(i, j, true);
                i = j;
                continue;
            }
            const size_t start = i;
            i = j;
            while (i < w && (row[i] >> 24) != 0) {
                j = same_from(i);
                if (j - i >= size_t(UNIFORM_MIN)) break;
                i = j;
            }
            push(start, i, false);
        }
    }
    p.coarse_row_first.push_back(uint32_t(p.coarse_runs.size()));
    grow_rows(p, int32_t(std::max<int64_t>(p.y0, int64_t(ra) * s)),
              int32_t(std::min<int64_t>(std::min<int64_t>(p.y1, int64_t(rb) * s), plan.fh)));
}

// Gathers the recorded parts' pictures from the scratch and cleans it.
void gather(ui_plan& plan) {
    std::vector<ui_plan_op>& ops = *plan.ops;
    // Operations on pixels that later became kept are done already.
    ops.erase(std::remove_if(ops.begin(), ops.end(),
                             [&](const ui_plan_op& op) { return plan.cls[op.pixel] == UI_PLAN_KEPT; }),
              ops.end());
    sort_ops(ops);
    const size_t n = plan.parts.size(), fw = size_t(plan.fw);
    for (size_t i = 0; i < n; i++) {
        if (!plan.stale[i]) continue;
        ui_plan_part& p = plan.parts[i];
        part_forget(p);
        if (plan.has_coarse) gather_coarse(plan, p);
        p.ready = true;
        g_parts_recorded++;
    }
    for (int y = plan.ext_lo; y <= plan.ext_hi; y++) {
        const int32_t x0 = plan.ext_x0[y], x1 = plan.ext_x1[y];
        if (x0 > x1) continue;
        uint8_t* cls = plan.cls + size_t(y) * fw;
        const uint32_t* val = plan.val + size_t(y) * fw;
        const int32_t band = plan.part_row[size_t(y)];
        for (int x = x0; x <= x1;) {
            const void* kept = memchr(cls + x, UI_PLAN_KEPT, size_t(x1 + 1 - x));
            if (!kept) break;
            x = int(static_cast<const uint8_t*>(kept) - cls);
            int a = x;
            while (x <= x1 && cls[x] == UI_PLAN_KEPT) x++;
            // The run, cut where parts meet; parts kept as they were take none.
            while (a < x) {
                const size_t k = size_t(band + plan.part_col[size_t(a)]);
                ui_plan_part& p = plan.parts[k];
                const int b = std::min(x, int(p.x1));
                if (plan.stale[k]) {
                    p.runs.push_back({y, a, b, uint32_t(p.values.size())});
                    p.values.insert(p.values.end(), val + a, val + b);
                    grow_rows(p, y, y + 1);
                }
                a = b;
            }
        }
        memset(cls + x0, UI_PLAN_UNTOUCHED, size_t(x1 - x0 + 1));
        plan.ext_x0[y] = INT32_MAX;
        plan.ext_x1[y] = -1;
    }
    if (n == 1 && plan.stale[0] && !ops.empty()) {
        // One part: the operations are its own, as they are.
        ui_plan_part& p = plan.parts[0];
        grow_rows(p, int32_t(ops.front().pixel / fw), int32_t(ops.back().pixel / fw) + 1);
        p.ops.swap(ops);
    } else {
        pixel_rows at(plan.fw);
        for (const ui_plan_op& op : ops) {
            at.find(op.pixel);
            const size_t k = size_t(plan.part_row[at.y] + plan.part_col[op.pixel - at.first]);
            if (!plan.stale[k]) continue;
            ui_plan_part& p = plan.parts[k];
            p.ops.push_back(op);
            grow_rows(p, int32_t(at.y), int32_t(at.y) + 1);
        }
    }
    ops.clear();
}

void apply_part(const ui_plan_part& p, uint32_t* frame, int fw) {
    const int s = p.s;
    int spread_row = -1;  // the overlay row g_span holds
    size_t run = 0, op = 0;
    for (int y = p.row_lo; y < p.row_hi; y++) {
        uint32_t* frow = frame + size_t(y) * size_t(fw);
        const int oy = y / s;
        if (p.has_coarse && oy >= p.oy0 && oy < p.oy1) {
            const uint32_t r0 = p.coarse_row_first[size_t(oy - p.oy0)], r1 = p.coarse_row_first[size_t(oy - p.oy0) + 1];
            if (spread_row != oy) {
                // Spread the row's runs of several colours to frame pixels.
                for (uint32_t r = r0; r < r1; r++) {
                    const ui_plan_coarse_run& c = p.coarse_runs[r];
                    if (c.uniform) continue;
                    const uint32_t* v = p.coarse.data() + c.first;
                    uint32_t* span = g_span.data();
                    // The run may start inside an overlay pixel's block.
                    int fx = c.x0, end = std::min(c.x1, (c.x0 / s + 1) * s);
                    for (;;) {
                        for (; fx < end; fx++) span[fx] = *v;
                        if (fx >= c.x1) break;
                        v++;
                        end = std::min(c.x1, fx + s);
                    }
                }
                spread_row = oy;
            }
            for (uint32_t r = r0; r < r1; r++) {
                const ui_plan_coarse_run& c = p.coarse_runs[r];
                const size_t n = size_t(c.x1 - c.x0);
                // Opaque colours take the frame's place as they are.
                if (c.uniform) px_over_fill(frow + c.x0, c.colour, n, p.keep);
                else if (c.opaque) memcpy(frow + c.x0, g_span.data() + c.x0, n * sizeof(uint32_t));
                else px_over_span(frow + c.x0, g_span.data() + c.x0, n, p.keep);
            }
        }
        for (; run < p.runs.size() && p.runs[run].y == y; run++) {
            const ui_plan_row_run& k = p.runs[run];
            memcpy(frow + k.x0, p.values.data() + k.first, size_t(k.x1 - k.x0) * sizeof(uint32_t));
        }
        const uint32_t row_end = uint32_t(y + 1) * uint32_t(fw);
        for (; op < p.ops.size() && p.ops[op].pixel < row_end; op++) {
            const ui_plan_op& o = p.ops[op];
            frame[o.pixel] = op_apply(o, frame[o.pixel]);
        }
    }
}

}  // namespace

void ui_plan_cuts(ui_plan& plan, const int32_t* xcuts, int nx, const int32_t* ycuts, int ny) {
    auto take = [](std::vector<int32_t>& to, const int32_t* cuts, int n) {
        to.assign(cuts, cuts + (cuts && n > 0 ? n : 0));
        std::sort(to.begin(), to.end());
        to.erase(std::unique(to.begin(), to.end()), to.end());
    };
    take(plan.xcuts, xcuts, nx);
    take(plan.ycuts, ycuts, ny);
}

bool ui_plan_record(ui_plan& plan, int fw, int fh) {
    g_recordings++;
    plan.ready = false;
    plan.missed = false;
    plan.missed_ms = 0;
    plan.key.clear();
    if (fw <= 0 || fh <= 0) {
        forget(plan);
        plan.fw = plan.fh = 0;
        return false;
    }
    const size_t n = size_t(fw) * size_t(fh);
    plan_scratch& S = g_scratch;
    if (n > S.pixels) {
        free(S.val);
        free(S.cls);
        S.val = (uint32_t*)malloc(n * sizeof(uint32_t));
        S.cls = (uint8_t*)calloc(n, 1);
        S.pixels = S.val && S.cls ? n : 0;
        if (!S.pixels) {
            free(S.val);
            free(S.cls);
            S.val = nullptr;
            S.cls = nullptr;
            forget(plan);
            plan.fw = plan.fh = 0;
            return false;
        }
    }
    if (S.row_x0.size() < size_t(fh)) {
        S.row_x0.resize(size_t(fh), INT32_MAX);
        S.row_x1.resize(size_t(fh), -1);
    }
    lay_out_parts(plan, fw, fh);
    plan.fw = fw;
    plan.fh = fh;
    plan.logging = plan.parts.size() > 1;
    plan.has_coarse = plan.coarse_closed = false;
    plan.coarse_src = nullptr;
    plan.val = S.val;
    plan.cls = S.cls;
    plan.ext_x0 = S.row_x0.data();
    plan.ext_x1 = S.row_x1.data();
    plan.ext_lo = INT32_MAX;
    plan.ext_hi = -1;
    g_ops.clear();
    plan.ops = &g_ops;
    g_notes.clear();
    g_note_px.clear();
    g_note_chars.clear();
    g_note_ops.clear();
    ui_pic_watch_misses();
    return true;
}

void ui_plan_coarse(ui_plan& plan, const uint32_t* overlay, int ow, int s, int x0, int y0, int x1, int y1, int fx_end,
                    bool keep, unsigned fade) {
    plan.has_coarse = plan.coarse_closed = true;
    plan.keep = keep;
    plan.s = s;
    plan.ox0 = x0;
    plan.oy0 = y0;
    plan.ox1 = x1;
    plan.oy1 = y1;
    plan.fx_end = fx_end;
    plan.fade = fade > 256 ? 256 : fade;
    plan.coarse_src = overlay + size_t(y0) * size_t(ow);
    plan.coarse_stride = size_t(ow);
    // Where each frame column and row finds its overlay pixel.
    plan.coarse_col.assign(size_t(plan.fw), -1);
    plan.coarse_row.assign(size_t(plan.fh), -1);
    for (int fx = x0 * s; fx < fx_end; fx++) plan.coarse_col[size_t(fx)] = fx / s;
    for (int64_t fy = int64_t(y0) * s; fy < int64_t(y1) * s && fy < plan.fh; fy++)
        plan.coarse_row[size_t(fy)] = int32_t(size_t(fy / s - y0) * size_t(ow));
    g_pinned = &plan;
    ui_overlay_watch(overlay_changing);
    if (plan.logging) g_notes.push_back({NOTE_COARSE});
}

void ui_plan_note_op(ui_plan&, size_t i, ui_plan_op_kind kind, uint32_t value, unsigned coverage) {
    if (g_notes.empty() || g_notes.back().kind != NOTE_OPS) {
        g_notes.push_back({NOTE_OPS});
        g_notes.back().from = g_notes.back().to = uint32_t(g_note_ops.size());
    }
    g_note_ops.push_back({uint32_t(i), kind, value, uint8_t(coverage)});
    g_notes.back().to = uint32_t(g_note_ops.size());
}

std::vector<uint32_t>& ui_plan_text_begin(ui_plan&) {
    g_notes.push_back({NOTE_TEXT});
    g_notes.back().from = uint32_t(g_note_px.size());
    return g_note_px;
}

void ui_plan_text_end(ui_plan& plan) {
    note& t = g_notes.back();
    t.to = uint32_t(g_note_px.size());
    if (t.to == t.from) g_notes.pop_back();
    else plan.coarse_closed = true;
}

void ui_plan_note_glyphs(ui_plan& plan, int x, int y, int style, int px, const char* text, uint32_t rgb, int x0, int y0,
                         int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;  // nothing inked
    plan.coarse_closed = true;
    const uint32_t from = uint32_t(g_note_chars.size());
    g_note_chars.insert(g_note_chars.end(), text, text + strlen(text) + 1);
    g_notes.push_back({NOTE_GLYPHS, from, uint32_t(g_note_chars.size()), x, y, style, px, rgb, x0, y0, x1, y1});
}

void ui_plan_redo(ui_plan& plan, const ui_plan_box* boxes, int n) {
    if (!plan.cls || !g_notes.empty()) return;  // not recording, or past the first composition
    if (!boxes) n = 0;
    plan.logging = false;
    plan.on_x0 = plan.fw;
    plan.on_x1 = 0;
    for (size_t i = 0; i < plan.parts.size(); i++) {
        ui_plan_part& p = plan.parts[i];
        bool meets = false;
        for (int k = 0; k < n && !meets; k++) {
            const ui_plan_box& b = boxes[k];
            meets = p.x0 < b.x1 && b.x0 < p.x1 && p.y0 < b.y1 && b.y0 < p.y1;
        }
        plan.stale[i] = meets || !p.ready || !g_reuse;
        if (!plan.stale[i]) continue;
        p.key.clear();  // its new picture is not the one its key named
        plan.on_x0 = std::min(plan.on_x0, p.x0);
        plan.on_x1 = std::max(plan.on_x1, p.x1);
    }
    mark_rows(plan);
}

void ui_plan_clip(const ui_plan& plan) {
    if (!plan.cls || plan.logging) return;  // not recording, or keying every part
    const ui_surface* o = ui_overlay();
    const int s = o->scale < 1 ? 1 : o->scale;
    g_clip_rows.assign(size_t(o->h > 0 ? o->h : 0), 0);
    for (int y = 0; y < plan.fh; y++)
        if (plan.row_on[size_t(y)] && y / s < o->h) g_clip_rows[size_t(y / s)] = 1;
    ui_overlay_rows(g_clip_rows.data(), int(g_clip_rows.size()));
}

void ui_plan_finish(ui_plan& plan) {
    ui_overlay_rows(nullptr, 0);
    if (!plan.cls) return;
    if (plan.logging) {
        plan.logging = false;
        key_parts(plan);
        mark_rows(plan);
        replay(plan);
    }
    gather(plan);
    unpin(plan);
    plan.val = nullptr;
    plan.cls = nullptr;
    plan.ext_x0 = plan.ext_x1 = nullptr;
    plan.ops = nullptr;
    plan.has_coarse = false;
    g_notes.clear();
    g_note_px.clear();
    g_note_chars.clear();
    g_note_ops.clear();
    plan.missed = ui_pic_missed(&plan.missed_ms);
}

void ui_plan_reuse(bool on) { g_reuse = on; }
uint64_t ui_plan_recordings(void) { return g_recordings; }
uint64_t ui_plan_parts_recorded(void) { return g_parts_recorded; }

bool ui_plan_holds(const ui_plan& plan, const ui_key& key) {
    return g_reuse && plan.ready && plan.key == key && !(plan.missed && ui_pic_retry_due(plan.missed_ms));
}

void ui_plan_keep(ui_plan& plan, ui_key& key) {
    if (plan.fw <= 0) return;  // the recording failed: nothing kept
    plan.key.bytes.swap(key.bytes);
    plan.ready = true;
}

void ui_plan_apply(const ui_plan& plan, uint32_t* frame, int fw, int fh) {
    if (!frame || fw != plan.fw || fh != plan.fh || fw <= 0) return;
    if (g_span.size() < size_t(fw)) g_span.resize(size_t(fw));
    for (const ui_plan_part& p : plan.parts)
        if (p.ready) apply_part(p, frame, fw);
}

void ui_plan_clear(ui_plan& plan) {
    if (g_pinned == &plan) unpin(plan);
    plan = ui_plan{};
}

void ui_plan_scratch_free(void) {
    free(g_scratch.val);
    free(g_scratch.cls);
    g_scratch = plan_scratch{};
    g_ops = std::vector<ui_plan_op>();
    g_notes = std::vector<note>();
    g_note_px = std::vector<uint32_t>();
    g_note_chars = std::vector<char>();
    g_note_ops = std::vector<ui_plan_op>();
    g_coarse_copy = std::vector<uint32_t>();
    g_span = std::vector<uint32_t>();
    g_row = std::vector<uint32_t>();
    ui_overlay_rows(nullptr, 0);
    g_clip_rows = std::vector<uint8_t>();
}

void ui_key_common(ui_key& key) {
    key.add(int32_t(ui_frame_w()));
    key.add(int32_t(ui_frame_h()));
    key.add(ui_generation());
    key.add(st_generation());
    key.add(int32_t(ui_font()));
    key.add(uint8_t(st_usable() ? 1 : 0));
    key.add(uint8_t(ui_text_layer() ? 1 : 0));
    int justify = 0, clip0 = 0, clip1 = 0;
    ui_text_mode(&justify, &clip0, &clip1);
    key.add(int32_t(justify));
    key.add(int32_t(clip0));
    key.add(int32_t(clip1));
}
