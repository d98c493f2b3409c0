// ui_plan: kept panel pictures (see ui_plan.h): recording what a panel's
// compositions do to each frame pixel, and laying that on a frame again in
// one pass of its rows.
//
// Recording classifies each frame pixel that an operation after the first
// composition touches: once its result no longer depends on the frame it
// is kept as a value (and later operations work on that value), else the
// operation is kept. A frame-size scratch (value and class per pixel, the
// touched columns per row) serves every plan; between recordings its
// classes are all "untouched" and its rows empty, which finishing restores
// by clearing only what was touched.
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

// A frame row of the first composition's colours, spread to frame pixels.
std::vector<uint32_t> g_span;
bool g_reuse = true;
uint64_t g_recordings;

uint32_t op_apply(const ui_plan_op& op, uint32_t d) {
    switch (op.kind) {
        case UI_OP_OVER: return px_over(op.value, d, false);
        case UI_OP_OVER_KEEP: return px_over(op.value, d, true);
        case UI_OP_TEXT: return px_text(op.value, d);
        case UI_OP_GLYPH: return px_glyph(op.coverage, op.value, d);
        case UI_OP_LAYER: return px_layer(op.value, d);
    }
    return d;
}

// The index of the first byte of n at p equal to v, or n.
size_t find_byte(const uint8_t* p, size_t n, uint8_t v) {
    const uint64_t ones = 0x0101010101010101ull, want = ones * v;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        w ^= want;
        if ((w - ones) & ~w & (ones << 7)) break;  // a zero byte: one equal to v
    }
    while (i < n && p[i] != v) i++;
    return i;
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

void forget(ui_plan& p) {
    p.ready = false;
    p.missed = false;
    p.missed_ms = 0;
    p.has_coarse = p.coarse_closed = false;
    p.keep = false;
    p.s = 1;
    p.ox0 = p.oy0 = p.ox1 = p.oy1 = p.fx_end = 0;
    p.coarse_runs.clear();
    p.coarse_row_first.clear();
    p.coarse_col.clear();
    p.coarse_row.clear();
    p.runs.clear();
    p.values.clear();
    p.ops.clear();
    p.row_lo = p.row_hi = 0;
    p.val = nullptr;
    p.cls = nullptr;
}

}  // namespace

bool ui_plan_record(ui_plan& plan, int fw, int fh) {
    g_recordings++;
    forget(plan);
    plan.key.clear();
    plan.fw = plan.fh = 0;
    if (fw <= 0 || fh <= 0) return false;
    const size_t n = size_t(fw) * size_t(fh);
    plan_scratch& S = g_scratch;
    if (n > S.pixels) {
        ui_plan_scratch_free();
        S.val = (uint32_t*)malloc(n * sizeof(uint32_t));
        S.cls = (uint8_t*)calloc(n, 1);
        if (!S.val || !S.cls) {
            ui_plan_scratch_free();
            return false;
        }
        S.pixels = n;
    }
    if (S.row_x0.size() < size_t(fh)) {
        S.row_x0.resize(size_t(fh), INT32_MAX);
        S.row_x1.resize(size_t(fh), -1);
    }
    plan.fw = fw;
    plan.fh = fh;
    plan.val = S.val;
    plan.cls = S.cls;
    plan.ext_x0 = S.row_x0.data();
    plan.ext_x1 = S.row_x1.data();
    plan.ext_lo = INT32_MAX;
    plan.ext_hi = -1;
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
    const size_t bw = size_t(x1 - x0);
    plan.coarse.resize(bw * size_t(y1 - y0));
    plan.coarse_runs.clear();
    plan.coarse_row_first.clear();
    for (int y = y0; y < y1; y++) {
        uint32_t* row = plan.coarse.data() + size_t(y - y0) * bw;
        const uint32_t* src = overlay + size_t(y) * size_t(ow) + size_t(x0);
        if (fade >= 256) {
            memcpy(row, src, bw * sizeof(uint32_t));
        } else {
            for (size_t i = 0; i < bw; i++) {
                const uint32_t a = fade * (src[i] >> 24) / 256;
                row[i] = a ? (src[i] & 0x00FFFFFFu) | (a << 24) : 0;
            }
        }
        // Runs of pixels that are not transparent: a long stretch of one
        // colour on its own, the pixels between in runs of several.
        auto same_from = [&](size_t i) {
            size_t j = i + 1;
            while (j < bw && row[j] == row[i]) j++;
            return j;
        };
        plan.coarse_row_first.push_back(uint32_t(plan.coarse_runs.size()));
        for (size_t i = 0; i < bw;) {
            if ((row[i] >> 24) == 0) {
                i = same_from(i);
                continue;
            }
            size_t j = same_from(i);
            if (j - i >= size_t(UNIFORM_MIN)) {
                plan.coarse_runs.push_back({int32_t(x0 + i), int32_t(x0 + j), true, row[i]});
                i = j;
                continue;
            }
            const size_t start = i;
            i = j;
            while (i < bw && (row[i] >> 24) != 0) {
                j = same_from(i);
                if (j - i >= size_t(UNIFORM_MIN)) break;
                i = j;
            }
            plan.coarse_runs.push_back({int32_t(x0 + start), int32_t(x0 + i), false, 0});
        }
    }
    plan.coarse_row_first.push_back(uint32_t(plan.coarse_runs.size()));
    // Where each frame column and row finds its overlay pixel.
    plan.coarse_col.assign(size_t(plan.fw), -1);
    plan.coarse_row.assign(size_t(plan.fh), -1);
    for (int fx = x0 * s; fx < fx_end; fx++) plan.coarse_col[size_t(fx)] = fx / s - x0;
    for (int64_t fy = int64_t(y0) * s; fy < int64_t(y1) * s && fy < plan.fh; fy++)
        plan.coarse_row[size_t(fy)] = int32_t(size_t(fy / s - y0) * bw);
}

void ui_plan_finish(ui_plan& plan) {
    if (!plan.cls) return;
    // Operations on pixels that later became kept are done already.
    plan.ops.erase(std::remove_if(plan.ops.begin(), plan.ops.end(),
                                  [&](const ui_plan_op& op) { return plan.cls[op.pixel] == UI_PLAN_KEPT; }),
                   plan.ops.end());
    sort_ops(plan.ops);
    for (int y = plan.ext_lo; y <= plan.ext_hi; y++) {
        const int32_t x0 = plan.ext_x0[y], x1 = plan.ext_x1[y];
        if (x0 > x1) continue;
        uint8_t* cls = plan.cls + size_t(y) * size_t(plan.fw);
        const uint32_t* val = plan.val + size_t(y) * size_t(plan.fw);
        for (int x = x0; x <= x1;) {
            x += int(find_byte(cls + x, size_t(x1 + 1 - x), UI_PLAN_KEPT));
            if (x > x1) break;
            const int a = x;
            while (x <= x1 && cls[x] == UI_PLAN_KEPT) x++;
            plan.runs.push_back({y, a, x, uint32_t(plan.values.size())});
            plan.values.insert(plan.values.end(), val + a, val + x);
        }
        memset(cls + x0, UI_PLAN_UNTOUCHED, size_t(x1 - x0 + 1));
        plan.ext_x0[y] = INT32_MAX;
        plan.ext_x1[y] = -1;
    }
    // The rows applying visits.
    int lo = INT32_MAX, hi = INT32_MIN;
    if (plan.has_coarse && plan.ox1 > plan.ox0 && plan.oy1 > plan.oy0) {
        lo = plan.oy0 * plan.s;
        hi = std::min<int64_t>(int64_t(plan.oy1) * plan.s, plan.fh);
    }
    if (plan.ext_lo <= plan.ext_hi) {
        lo = std::min(lo, plan.ext_lo);
        hi = std::max(hi, plan.ext_hi + 1);
    }
    plan.row_lo = lo <= hi ? lo : 0;
    plan.row_hi = lo <= hi ? hi : 0;
    plan.val = nullptr;
    plan.cls = nullptr;
    plan.ext_x0 = plan.ext_x1 = nullptr;
    plan.missed = ui_pic_missed(&plan.missed_ms);
}

void ui_plan_reuse(bool on) { g_reuse = on; }
uint64_t ui_plan_recordings(void) { return g_recordings; }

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
    const int s = plan.s;
    if (plan.has_coarse && g_span.size() < size_t(fw)) g_span.resize(size_t(fw));
    const size_t box_w = size_t(plan.ox1 - plan.ox0);
    int spread_row = -1;  // the overlay row g_span holds
    size_t run = 0, op = 0;
    while (run < plan.runs.size() && plan.runs[run].y < plan.row_lo) run++;
    for (int y = plan.row_lo; y < plan.row_hi; y++) {
        uint32_t* frow = frame + size_t(y) * size_t(fw);
        const int oy = y / s;
        if (plan.has_coarse && oy >= plan.oy0 && oy < plan.oy1) {
            const uint32_t r0 = plan.coarse_row_first[size_t(oy - plan.oy0)], r1 = plan.coarse_row_first[size_t(oy - plan.oy0) + 1];
            if (spread_row != oy) {
                // Spread the row's runs of several colours to frame pixels.
                const uint32_t* orow = plan.coarse.data() + size_t(oy - plan.oy0) * box_w - size_t(plan.ox0);
                for (uint32_t r = r0; r < r1; r++) {
                    const ui_plan_coarse_run& c = plan.coarse_runs[r];
                    if (c.uniform) continue;
                    for (int x = c.x0; x < c.x1; x++)
                        for (int64_t fx = int64_t(x) * s, e = std::min<int64_t>(fx + s, plan.fx_end); fx < e; fx++)
                            g_span[size_t(fx)] = orow[x];
                }
                spread_row = oy;
            }
            for (uint32_t r = r0; r < r1; r++) {
                const ui_plan_coarse_run& c = plan.coarse_runs[r];
                const int64_t fx0 = int64_t(c.x0) * s, fx1 = std::min<int64_t>(int64_t(c.x1) * s, plan.fx_end);
                if (fx1 <= fx0) continue;
                if (c.uniform) px_over_fill(frow + fx0, c.colour, size_t(fx1 - fx0), plan.keep);
                else px_over_span(frow + fx0, g_span.data() + fx0, size_t(fx1 - fx0), plan.keep);
            }
        }
        for (; run < plan.runs.size() && plan.runs[run].y == y; run++) {
            const ui_plan_row_run& k = plan.runs[run];
            memcpy(frow + k.x0, plan.values.data() + k.first, size_t(k.x1 - k.x0) * sizeof(uint32_t));
        }
        const uint32_t row_end = uint32_t(y + 1) * uint32_t(fw);
        for (; op < plan.ops.size() && plan.ops[op].pixel < row_end; op++) {
            const ui_plan_op& o = plan.ops[op];
            frame[o.pixel] = op_apply(o, frame[o.pixel]);
        }
    }
}

void ui_plan_clear(ui_plan& plan) { plan = ui_plan{}; }

void ui_plan_scratch_free(void) {
    free(g_scratch.val);
    free(g_scratch.cls);
    g_scratch = plan_scratch{};
    g_span = std::vector<uint32_t>();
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
