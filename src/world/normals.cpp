// normals: the normal-map and relief-mesh maker. See normals.h.
//
// The maker finds the mortar of a tiling texture (dark lines against their
// surroundings), raises everything else with a bevelled edge, adds the
// texture's fine detail and takes the normals of that relief at four times
// the texture's size. The mesh is the relief's height field on a grid,
// simplified by edge collapses under quadric error costs; its borders are
// simplified alike on opposite sides so that neighbouring cells meet.
#include "normals.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "layout.h"
#include "png.h"
#include "textscan.h"

namespace {

// Gives the arena back to where it was when the scope began.
struct arena_scope {
    uint64_t mark = arena_mark();
    ~arena_scope() { arena_reset(mark); }
};

template <typename T>
T* scratch(uint64_t count) {
    return (T*)arena_try_alloc(count * sizeof(T));
}

inline int wrap(int i, int n) {
    int r = i % n;
    return r < 0 ? r + n : r;
}

// Bilinear sample of a w x h field at (x, y), wrapping round its edges. A
// constant field gives its value exactly.
double sample_wrapped(const double* f, int w, int h, double x, double y) {
    double fx0 = floor(x), fy0 = floor(y);
    double fx = x - fx0, fy = y - fy0;
    int x0 = wrap(int(fx0), w), y0 = wrap(int(fy0), h);
    int x1 = wrap(x0 + 1, w), y1 = wrap(y0 + 1, h);
    double a = f[y0 * w + x0], b = f[y0 * w + x1], c = f[y1 * w + x0], d = f[y1 * w + x1];
    double top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

uint8_t to_byte(double v) {
    double r = floor(v + 0.5);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

uint32_t fnv1a(const uint8_t* p, uint64_t n) {
    if (!n) return 0;
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace

// ---- normal maps -----------------------------------------------------------------

constexpr double MORTAR_MIN_MEAN = 0.06;    // darker textures have no mortar
constexpr double MORTAR_VS_BLUR = 0.62;
constexpr double MORTAR_MAX_LUMA = 0.45;
constexpr int MORTAR_MIN_REGION = 6;        // texels, below 900 texels
constexpr int MORTAR_REGION_DIVISOR = 150;  // of the texel count, from 900 texels
constexpr int BLUR_RADIUS = 4;              // the 9 x 9 mean
constexpr double HEIGHT_NO_MORTAR = 0.6;
constexpr double DETAIL = 0.25;
constexpr double DETAIL_ON_MORTAR = 0.3;
constexpr double NORMAL_SLOPE = 0.035;
constexpr float BEVEL_MIN = 1.5f;

// Removes 8-connected mortar regions (wrapping) smaller than the limit.
static bool drop_small_regions(uint8_t* mask, int w, int h) {
    int n = w * h;
    int64_t limit_num = n >= 900 ? n : MORTAR_MIN_REGION, limit_den = n >= 900 ? MORTAR_REGION_DIVISOR : 1;
    int32_t* stack = scratch<int32_t>(uint64_t(n));
    int32_t* region = scratch<int32_t>(uint64_t(n));
    uint8_t* seen = scratch<uint8_t>(uint64_t(n));
    if (!stack || !region || !seen) return false;
    for (int start = 0; start < n; start++) {
        if (!mask[start] || seen[start]) continue;
        int top = 0, size = 0;
        stack[top++] = start;
        seen[start] = 1;
        while (top) {
            int i = stack[--top];
            region[size++] = i;
            int x = i % w, y = i / w;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int j = wrap(y + dy, h) * w + wrap(x + dx, w);
                    if (mask[j] && !seen[j]) {
                        seen[j] = 1;
                        stack[top++] = j;
                    }
                }
        }
        if (int64_t(size) * limit_den < limit_num)
            for (int k = 0; k < size; k++) mask[region[k]] = 0;
    }
    return true;
}

// Squared distance (wrapping) from every texel to the nearest mask texel;
// false when the mask is empty.
static bool mortar_distance(const uint8_t* mask, int w, int h, double* dist2) {
    const double FAR = 1e30;
    double* col = scratch<double>(uint64_t(w) * h);
    if (!col) return false;
    bool any = false;
    // Down each column: the nearest mortar row, round the edge both ways.
    for (int x = 0; x < w; x++) {
        int first = -1;
        for (int y = 0; y < h && first < 0; y++)
            if (mask[y * w + x]) first = y;
        if (first < 0) {
            for (int y = 0; y < h; y++) col[y * w + x] = FAR;
            continue;
        }
        any = true;
        int d = 0;
        for (int k = 0; k < h; k++) {
            int y = (first + k) % h;
            d = mask[y * w + x] ? 0 : d + 1;
            col[y * w + x] = d;
        }
        for (int k = 0; k < h; k++) {
            int y = wrap(first - k, h);
            d = mask[y * w + x] ? 0 : d + 1;
            if (d < col[y * w + x]) col[y * w + x] = d;
        }
    }
    if (!any) return false;
    // Along each row: the nearest column's distance, round the edge.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double best = FAR;
            for (int x2 = 0; x2 < w; x2++) {
                double g = col[y * w + x2];
                if (g >= FAR) continue;
                int dx = x > x2 ? x - x2 : x2 - x;
                if (w - dx < dx) dx = w - dx;
                double d2 = double(dx) * dx + g * g;
                if (d2 < best) best = d2;
            }
            dist2[y * w + x] = best;
        }
    return true;
}

bool normals_make(const uint8_t* rgba, int w, int h, float strength, float bevel, uint8_t* normal_map_out,
                  float* height_out) {
    if (!rgba || w < 1 || h < 1 || w > NORMALS_MAX_SIDE || h > NORMALS_MAX_SIDE) return false;
    if (!std::isfinite(strength)) strength = 0;
    if (!std::isfinite(bevel) || !(bevel > 0)) bevel = BEVEL_MIN;
    arena_scope scope;
    const int n = w * h;
    double* L = scratch<double>(uint64_t(n));
    double* row = scratch<double>(uint64_t(n));
    double* B = scratch<double>(uint64_t(n));
    double* P = scratch<double>(uint64_t(n));
    double* H = scratch<double>(uint64_t(n));
    double* dist2 = scratch<double>(uint64_t(n));
    uint8_t* mask = scratch<uint8_t>(uint64_t(n));
    const int W = 4 * w, HH = 4 * h;
    double* H4 = scratch<double>(uint64_t(W) * HH);
    if (!L || !row || !B || !P || !H || !dist2 || !mask || !H4) return false;

    // 1-2. Luminance, its mean and its 9 x 9 mean (sums are exact, so a
    // uniform texture blurs to itself).
    double mean = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t* p = rgba + 4 * size_t(i);
        L[i] = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
        mean += L[i];
    }
    mean /= n;
    const int span = 2 * BLUR_RADIUS + 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; d++) s += L[y * w + wrap(x + d, w)];
            row[y * w + x] = s / span;
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int d = -BLUR_RADIUS; d <= BLUR_RADIUS; d++) s += row[wrap(y + d, h) * w + x];
            B[y * w + x] = s / span;
        }

    // 3-4. Mortar: dark against its surroundings, in regions of some size.
    for (int i = 0; i < n; i++)
        mask[i] = mean > MORTAR_MIN_MEAN && L[i] < MORTAR_VS_BLUR * B[i] && L[i] < MORTAR_MAX_LUMA;
    if (!drop_small_regions(mask, w, h)) return false;

    // 5. Height: 0 on mortar, rising over the bevel to 1.
    if (mortar_distance(mask, w, h, dist2)) {
        for (int i = 0; i < n; i++) {
            if (mask[i]) {
                P[i] = 0;
                continue;
            }
            double g = (sqrt(dist2[i]) - 0.5) / bevel;
            double t = 1 - (g < 1 ? g : 1);
            P[i] = 1 - t * t * t;
        }
    } else {
        for (int i = 0; i < n; i++) P[i] = HEIGHT_NO_MORTAR;
    }

    // 6. Smoothed height, and the relief with the texture's detail.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 4 * P[y * w + x];
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (dx || dy) s += P[wrap(y + dy, h) * w + wrap(x + dx, w)];
            s /= 12;
            int i = y * w + x;
            if (height_out) height_out[i] = float(s < 0 ? 0 : s > 1 ? 1 : s);
            H[i] = s + (L[i] - B[i]) * DETAIL * (mask[i] ? DETAIL_ON_MORTAR : 1.0);
        }

    // 7. The relief at four times the size, and its normals.
    if (!normal_map_out) return true;
    for (int j = 0; j < HH; j++)
        for (int i = 0; i < W; i++) H4[j * W + i] = sample_wrapped(H, w, h, (i + 0.5) / 4 - 0.5, (j + 0.5) / 4 - 0.5);
    const double sx = -NORMAL_SLOPE * strength, sy = NORMAL_SLOPE * strength;
    for (int j = 0; j < HH; j++)
        for (int i = 0; i < W; i++) {
            double right = H4[j * W + wrap(i + 1, W)], left = H4[j * W + wrap(i - 1, W)];
            double below = H4[wrap(j + 1, HH) * W + i], above = H4[wrap(j - 1, HH) * W + i];
            double dx = 2 * (right - left) * sx, dy = 2 * (below - above) * sy;
            double len = sqrt(dx * dx + dy * dy + 1);
            double hv = H4[j * W + i];
            uint8_t* o = normal_map_out + 4 * (size_t(j) * W + i);
            o[0] = to_byte((dx / len * 0.5 + 0.5) * 255);
            o[1] = to_byte((dy / len * 0.5 + 0.5) * 255);
            o[2] = to_byte((1 / len * 0.5 + 0.5) * 255);
            o[3] = to_byte((hv < 0 ? 0 : hv > 1 ? 1 : hv) * 255);
        }
    return true;
}

// ---- relief meshes ------------------------------------------------------------------

constexpr int VERTEX_TRIS = 48;            // a vertex's triangle list
constexpr double RELIEF_DEPTH = 0.035;     // heights are scaled by this x m while working
constexpr double BORDER_TOLERANCE = 0.8;
constexpr int BORDER_SEGMENTS = 255;
constexpr int SMALL_MESH = 30;             // below: a fixed target
constexpr int SMALL_TARGET = 64;
constexpr int TARGET_DIVISOR = 14;         // m^2 / 14 triangles from SMALL_MESH up
constexpr double SHRINK_PART = 0.0001, SHRINK_MIN = 0.000001;
constexpr double NORMAL_MIN = 1e-12;
constexpr float CELL_MAX = 4096;
constexpr int MESH_LINE_MAX = 256;         // room for one "v" or "f" line

namespace {

struct rvertex {
    double pos[3];
    double q[10];
    uint32_t stamp;
    int32_t tri[VERTEX_TRIS];
    uint8_t ntri;
    uint8_t gone, locked;
    uint8_t full;  // its list missed a triangle: it is found by a scan, and never collapsed inside
};

struct rtriangle {
    int32_t v[3];
    uint8_t alive;
};

struct heap_entry {
    float cost;
    int32_t from, to;
    uint32_t from_stamp, to_stamp;
};

struct simplifier {
    rvertex* vx;
    rtriangle* tris;
    int nv, nt, alive;
    heap_entry* heap;
    int64_t heap_n, heap_cap;
    int32_t* found;  // scratch: the triangles of a vertex whose list is full
};

bool contains(const rtriangle& t, int v) { return t.v[0] == v || t.v[1] == v || t.v[2] == v; }

double signed_area(const rvertex* vx, int a, int b, int c) {
    const double* p = vx[a].pos;
    const double* q = vx[b].pos;
    const double* r = vx[c].pos;
    return 0.5 * ((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]));
}

// The live triangles of v: its list, or every triangle holding it when the
// list is full.
int triangles_of(simplifier* s, int v, const int32_t** out) {
    rvertex& x = s->vx[v];
    int n = 0;
    if (x.full) {
        for (int t = 0; t < s->nt; t++)
            if (s->tris[t].alive && contains(s->tris[t], v)) s->found[n++] = t;
        *out = s->found;
        return n;
    }
    // Drop dead entries in place.
    for (int k = 0; k < x.ntri; k++)
        if (s->tris[x.tri[k]].alive) x.tri[n++] = x.tri[k];
    x.ntri = uint8_t(n);
    *out = x.tri;
    return n;
}

// Whether moving `from` onto `to` keeps every triangle of `from` that does
// not hold `to` turned the same way and not much smaller.
bool keeps_orientation(simplifier* s, int from, int to) {
    const int32_t* list;
    int n = triangles_of(s, from, &list);
    for (int k = 0; k < n; k++) {
        const rtriangle& t = s->tris[list[k]];
        if (contains(t, to)) continue;
        int v[3] = {t.v[0], t.v[1], t.v[2]};
        double before = signed_area(s->vx, v[0], v[1], v[2]);
        for (int& c : v)
            if (c == from) c = to;
        double after = signed_area(s->vx, v[0], v[1], v[2]);
        if (after < SHRINK_PART * before + SHRINK_MIN) return false;
    }
    return true;
}

double quadric_at(const double* q, const double* p) {
    double x = p[0], y = p[1], z = p[2];
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
}

// The cost of collapsing `from` into `to`, or -1 when it is not allowed.
double collapse_cost(simplifier* s, int from, int to) {
    rvertex &f = s->vx[from], &t = s->vx[to];
    if (f.locked || f.gone || t.gone || f.full || t.full) return -1;
    const int32_t* list;
    int count = triangles_of(s, from, &list) + triangles_of(s, to, &list);
    if (count > VERTEX_TRIS) return -1;
    if (!keeps_orientation(s, from, to)) return -1;
    double q[10];
    for (int i = 0; i < 10; i++) q[i] = f.q[i] + t.q[i];
    double c = quadric_at(q, t.pos);
    return c > 0 ? c : 0;
}

void merge(simplifier* s, int from, int to) {
    rvertex &f = s->vx[from], &t = s->vx[to];
    const int32_t* list;
    triangles_of(s, to, &list);  // drops to's dead entries first
    int n = triangles_of(s, from, &list);
    for (int k = 0; k < n; k++) {
        int ti = list[k];
        rtriangle& tr = s->tris[ti];
        if (contains(tr, to)) {
            tr.alive = 0;
            s->alive--;
            continue;
        }
        for (int32_t& c : tr.v)
            if (c == from) c = to;
        if (t.full) continue;
        if (t.ntri < VERTEX_TRIS) t.tri[t.ntri++] = ti;
        else t.full = 1;
    }
    for (int i = 0; i < 10; i++) t.q[i] += f.q[i];
    f.gone = 1;
    f.ntri = 0;
    // New stamps for `to` and every vertex of its triangles.
    n = triangles_of(s, to, &list);
    t.stamp++;
    for (int k = 0; k < n; k++)
        for (int c : s->tris[list[k]].v)
            if (c != to) s->vx[c].stamp++;
}

void heap_push(simplifier* s, const heap_entry& e) {
    if (s->heap_n >= s->heap_cap) return;
    int64_t i = s->heap_n++;
    while (i > 0) {
        int64_t parent = (i - 1) / 2;
        if (s->heap[parent].cost <= e.cost) break;
        s->heap[i] = s->heap[parent];
        i = parent;
    }
    s->heap[i] = e;
}

heap_entry heap_pop(simplifier* s) {
    heap_entry top = s->heap[0];
    heap_entry last = s->heap[--s->heap_n];
    int64_t i = 0;
    for (;;) {
        int64_t c = 2 * i + 1;
        if (c >= s->heap_n) break;
        if (c + 1 < s->heap_n && s->heap[c + 1].cost < s->heap[c].cost) c++;
        if (last.cost <= s->heap[c].cost) break;
        s->heap[i] = s->heap[c];
        i = c;
    }
    if (s->heap_n > 0) s->heap[i] = last;
    return top;
}

// Queues the allowed collapses of v into each of its neighbours.
void queue_edges(simplifier* s, int v) {
    rvertex& x = s->vx[v];
    if (x.gone || x.locked || x.full) return;
    int32_t neighbours[3 * VERTEX_TRIS];
    int nn = 0;
    const int32_t* list;
    int n = triangles_of(s, v, &list);
    for (int k = 0; k < n; k++)
        for (int c : s->tris[list[k]].v) {
            if (c == v) continue;
            bool seen = false;
            for (int i = 0; i < nn && !seen; i++) seen = neighbours[i] == c;
            if (!seen) neighbours[nn++] = c;
        }
    for (int i = 0; i < nn; i++) {
        int to = neighbours[i];
        double c = collapse_cost(s, v, to);
        if (c < 0) continue;
        heap_push(s, {float(c), v, to, x.stamp, s->vx[to].stamp});
    }
}

// Which points of a border profile (heights z[0..m]) stay: the ends, and
// the points that deviate more than the tolerance from the line between the
// ends of their segment, split there (at most BORDER_SEGMENTS segments).
void border_profile(const double* z, int m, uint8_t* keep) {
    memset(keep, 0, size_t(m) + 1);
    keep[0] = keep[m] = 1;
    int stack[2 * (RELIEF_MAX_SIDE + 1)][2];
    int top = 0, segments = 1;
    stack[top][0] = 0;
    stack[top][1] = m;
    top++;
    while (top && segments < BORDER_SEGMENTS) {
        top--;
        int a = stack[top][0], b = stack[top][1];
        double dx = b - a, dz = z[b] - z[a];
        double len = sqrt(dx * dx + dz * dz);
        int worst = -1;
        double worst_d = BORDER_TOLERANCE;
        for (int j = a + 1; j < b; j++) {
            double d = fabs(dx * (z[a] - z[j]) - (a - j) * dz) / len;
            if (d > worst_d) worst_d = d, worst = j;
        }
        if (worst < 0) continue;
        keep[worst] = 1;
        segments++;
        stack[top][0] = a, stack[top][1] = worst, top++;
        stack[top][0] = worst, stack[top][1] = b, top++;
    }
}

}  // namespace

uint8_t relief_mesh_write(const char* path, const float* height, int w, int h, float cell) {
    if (!path || !height) return 0;
    if (w != h || w < 4) return 1;
    if (w > RELIEF_MAX_SIDE) {
        logf_("normals: %s: a relief mesh of %d x %d is larger than %d x %d; not written\n", path, w, h,
              RELIEF_MAX_SIDE, RELIEF_MAX_SIDE);
        return 0;
    }
    if (!(cell > 0) || !(cell <= CELL_MAX)) {
        logf_("normals: %s: cell size %g is not usable; not written\n", path, double(cell));
        return 0;
    }
    arena_scope scope;
    const int m = w, side = m + 1;
    const double k = RELIEF_DEPTH * m;
    simplifier s = {};
    s.nv = side * side;
    s.nt = 2 * m * m;
    s.alive = s.nt;
    s.heap_cap = int64_t(s.nt) * RELIEF_HEAP_PER_TRIANGLE;
    if (s.heap_cap > RELIEF_HEAP_MAX) s.heap_cap = RELIEF_HEAP_MAX;
    double* field = scratch<double>(uint64_t(m) * m);
    s.vx = scratch<rvertex>(uint64_t(s.nv));
    s.tris = scratch<rtriangle>(uint64_t(s.nt));
    s.found = scratch<int32_t>(uint64_t(s.nt));
    uint64_t heap_bytes = uint64_t(s.heap_cap) * sizeof(heap_entry);
    s.heap = arena_free() >= heap_bytes ? (heap_entry*)arena_alloc_raw(heap_bytes) : nullptr;
    if (!field || !s.vx || !s.tris || !s.found || !s.heap) {
        logf_("normals: no room to make the relief mesh %s\n", path);
        return 0;
    }

    // 1. The grid: heights sampled between texel centres, the outer rows
    // and columns locked; each cell split along its flatter diagonal.
    for (int i = 0; i < m * m; i++) field[i] = std::isfinite(height[i]) ? double(height[i]) : 0.0;
    for (int i = 0; i <= m; i++)
        for (int j = 0; j <= m; j++) {
            rvertex& v = s.vx[i * side + j];
            v.pos[0] = j;
            v.pos[1] = i;
            v.pos[2] = sample_wrapped(field, m, m, j - 0.5, i - 0.5) * k;
            v.locked = i == 0 || i == m || j == 0 || j == m;
        }
    int nt = 0;
    auto add_triangle = [&](int a, int b, int c) {
        rtriangle& t = s.tris[nt];
        t.v[0] = a, t.v[1] = b, t.v[2] = c;
        t.alive = 1;
        for (int v : t.v) s.vx[v].tri[s.vx[v].ntri++] = nt;
        nt++;
    };
    for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++) {
            int a = i * side + j, b = a + 1, c = a + side + 1, d = a + side;
            double ac = fabs(s.vx[a].pos[2] - s.vx[c].pos[2]), bd = fabs(s.vx[b].pos[2] - s.vx[d].pos[2]);
            if (ac < bd) add_triangle(a, b, c), add_triangle(a, c, d);
            else add_triangle(a, b, d), add_triangle(b, c, d);
        }

    // 2. Quadrics: each triangle's plane, weighted by its area.
    for (int t = 0; t < s.nt; t++) {
        const double* p = s.vx[s.tris[t].v[0]].pos;
        const double* q = s.vx[s.tris[t].v[1]].pos;
        const double* r = s.vx[s.tris[t].v[2]].pos;
        double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        double len = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len < NORMAL_MIN) continue;
        double area = len / 2, a = n[0] / len, b = n[1] / len, c = n[2] / len;
        double d = -(a * p[0] + b * p[1] + c * p[2]);
        double form[10] = {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
        for (int v2 : s.tris[t].v)
            for (int i = 0; i < 10; i++) s.vx[v2].q[i] += area * form[i];
    }

    // 3. Borders: row 0 and row m share one profile (the texture tiles), so
    // do column 0 and column m. A point the profile does not keep goes into
    // its next neighbour on both borders at once, unless that would turn a
    // triangle over on either: then it stays on both, and they still match.
    uint8_t keep[RELIEF_MAX_SIDE + 1];
    double profile[RELIEF_MAX_SIDE + 1];
    for (int axis = 0; axis < 2; axis++) {
        // Vertex at position p along border b (0 or m) of this axis.
        auto at = [&](int b, int p) { return axis == 0 ? b * side + p : p * side + b; };
        for (int p = 0; p <= m; p++) profile[p] = s.vx[at(0, p)].pos[2];
        border_profile(profile, m, keep);
        for (int p = 1; p < m; p++) {
            if (keep[p]) continue;
            int f0 = at(0, p), t0 = at(0, p + 1), f1 = at(m, p), t1 = at(m, p + 1);
            if (!keeps_orientation(&s, f0, t0) || !keeps_orientation(&s, f1, t1)) continue;
            merge(&s, f0, t0);
            merge(&s, f1, t1);
        }
    }

    // 4. Interior: the cheapest allowed collapse first, down to the target.
    const int target = m < SMALL_MESH ? SMALL_TARGET : m * m / TARGET_DIVISOR;
    for (int v = 0; v < s.nv; v++) queue_edges(&s, v);
    while (s.heap_n > 0 && s.alive > target && s.heap_cap - s.heap_n >= RELIEF_HEAP_SPARE) {
        heap_entry e = heap_pop(&s);
        rvertex &f = s.vx[e.from], &t = s.vx[e.to];
        if (f.gone || t.gone || f.stamp != e.from_stamp || t.stamp != e.to_stamp) continue;
        if (collapse_cost(&s, e.from, e.to) < 0) continue;
        merge(&s, e.from, e.to);
        queue_edges(&s, e.to);
        const int32_t* list;
        int n = triangles_of(&s, e.to, &list);
        int32_t around[3 * VERTEX_TRIS];
        int na = 0;
        for (int i = 0; i < n; i++)
            for (int c : s.tris[list[i]].v) {
                bool seen = c == e.to;
                for (int k = 0; k < na && !seen; k++) seen = around[k] == c;
                if (!seen) around[na++] = c;
            }
        for (int i = 0; i < na; i++) queue_edges(&s, around[i]);
    }

    // 5. Writing: live vertices in grid order, then live triangles.
    int32_t* number = scratch<int32_t>(uint64_t(s.nv));
    int live_v = 0;
    if (!number) {
        logf_("normals: no room to make the relief mesh %s\n", path);
        return 0;
    }
    for (int v = 0; v < s.nv; v++) number[v] = s.vx[v].gone ? 0 : ++live_v;
    uint64_t cap = strlen(RELIEF_MESH_HEAD) + 256 + (uint64_t(live_v) + uint64_t(s.alive)) * MESH_LINE_MAX;
    char* text = scratch<char>(cap);
    if (!text) {
        logf_("normals: no room to make the relief mesh %s\n", path);
        return 0;
    }
    uint64_t len = uint64_t(snprintf(text, cap, "%s: a texture's relief as geometry: v u v h (u, v in the texture's "
                                                "units, h 0 mortar .. 1 a stone's face); delete to have it made again\n",
                                     RELIEF_MESH_HEAD));
    for (int v = 0; v < s.nv; v++) {
        if (s.vx[v].gone) continue;
        const double* p = s.vx[v].pos;
        int n = snprintf(text + len, MESH_LINE_MAX, "v %.3f %.3f %.4f\n", p[0] * cell / m, p[1] * cell / m, p[2] / k);
        len += uint64_t(n < MESH_LINE_MAX ? n : MESH_LINE_MAX - 1);
    }
    for (int t = 0; t < s.nt; t++) {
        const rtriangle& tr = s.tris[t];
        if (!tr.alive || tr.v[0] == tr.v[1] || tr.v[1] == tr.v[2] || tr.v[0] == tr.v[2]) continue;
        int n = snprintf(text + len, MESH_LINE_MAX, "f %d %d %d\n", number[tr.v[0]], number[tr.v[1]], number[tr.v[2]]);
        len += uint64_t(n < MESH_LINE_MAX ? n : MESH_LINE_MAX - 1);
    }
    make_dirs_for(path);
    return file_write(path, text, len) ? 1 : 0;
}

// ---- the data tree ------------------------------------------------------------------

constexpr int LIST_MAX = TEXTURE_COUNT;  // 262 lines are taken
constexpr int LIST_NAME_MAX = 31;
constexpr int PATH_MAX_LEN = 1024;
constexpr const char* OLD_MESH_HEAD = "# relief of a texture as geometry, made by tarnel";
constexpr const char* MESH_HEAD_ANY_VERSION = "# tarnel relief v";

namespace {

struct list_line {
    char name[LIST_NAME_MAX + 1];
    uint32_t hash;
};

struct map_list {
    int version;
    bool exists;
    list_line lines[LIST_MAX];
    int n;
};

void read_list(const char* path, map_list* list) {
    memset(list, 0, sizeof *list);
    list->exists = file_exists(path);
    file_data f = file_read(path);
    text_span all = {(const char*)f.data, (const char*)f.data + f.len}, line;
    while (text_next_line(&all, &line)) {
        text_skip_blanks(&line);
        if (line.p >= line.end || *line.p == '#') continue;
        if (text_word(&line, "version ")) {
            long long v;
            if (text_long(&line, &v)) list->version = int(v < 0 ? 0 : v > 1000 ? 1000 : v);
            continue;
        }
        const char* name = line.p;
        while (line.p < line.end && !text_is_blank(*line.p)) line.p++;
        size_t name_len = size_t(line.p - name);
        text_skip_blanks(&line);
        uint32_t hash = 0;
        int digits = 0;
        for (; line.p < line.end && digits < 8; line.p++, digits++) {
            int d = text_hex_digit(*line.p);
            if (d < 0) break;
            hash = hash << 4 | uint32_t(d);
        }
        if (!name_len || name_len > LIST_NAME_MAX || !digits || list->n >= LIST_MAX) continue;
        list_line& l = list->lines[list->n++];
        memcpy(l.name, name, name_len);
        l.name[name_len] = 0;
        l.hash = hash;
    }
}

const list_line* find_line(const map_list* list, const char* name) {
    for (int i = 0; i < list->n; i++)
        if (!strcmp(list->lines[i].name, name)) return &list->lines[i];
    return nullptr;
}

// The hash of a file's bytes (0 for an empty or missing file).
uint32_t file_hash(const char* path) {
    uint64_t mark = arena_mark();
    file_span f = file_view(path);
    uint32_t h = fnv1a(f.data, f.len);
    arena_reset(mark);
    return h;
}

bool starts_with(const file_span& f, const char* head) {
    size_t n = strlen(head);
    return f.len >= n && !memcmp(f.data, head, n);
}

// True when the mesh file is to be made: missing, or the maker's own of
// another version. The current version and any file of the user's stay.
bool mesh_to_make(const char* path) {
    uint64_t mark = arena_mark();
    file_span f = file_view(path);
    bool make = !f.data ? !file_exists(path)
                        : !starts_with(f, RELIEF_MESH_HEAD) &&
                              (starts_with(f, MESH_HEAD_ANY_VERSION) || starts_with(f, OLD_MESH_HEAD));
    arena_reset(mark);
    return make;
}

bool write_list(const char* path, const list_line* lines, int n) {
    static const char* const HEADER[3] = {
        "# Normal maps made by tarnel. A map whose bytes still match its line is the engine's own and is made",
        "# again when the way they are made improves. Change or replace a map and it is kept as yours.",
        "# Delete a map to have it made again from its texture.",
    };
    uint64_t mark = arena_mark();
    uint64_t cap = 1024 + uint64_t(n) * (LIST_NAME_MAX + 16);
    char* text = (char*)arena_try_alloc(cap);
    bool ok = text != nullptr;
    if (ok) {
        uint64_t len = 0;
        for (const char* h : HEADER) len += uint64_t(snprintf(text + len, cap - len, "%s\r\n", h));
        len += uint64_t(snprintf(text + len, cap - len, "version %d\r\n", NORMALS_LIST_VERSION));
        for (int i = 0; i < n; i++)
            len += uint64_t(snprintf(text + len, cap - len, "%s %08x\r\n", lines[i].name, unsigned(lines[i].hash)));
        make_dirs_for(path);
        ok = file_write(path, text, len);
    }
    arena_reset(mark);
    return ok;
}

}  // namespace

int normals_missing(const char* data_dir) {
    if (!data_dir) return -1;
    arena_scope scope;
    char list_path[PATH_MAX_LEN];
    if (!fmt_path(list_path, sizeof list_path, "%s\\textures\\normal_maps.txt", data_dir)) {
        logf_("normals: the data folder's path is too long\n");
        return -1;
    }
    map_list* list = scratch<map_list>(1);
    list_line* out = scratch<list_line>(LIST_MAX);
    if (!list || !out) return -1;
    read_list(list_path, list);
    const bool old_list = list->version < NORMALS_LIST_VERSION;
    int nout = 0, made = 0;

    for (int t = 0; t < TEXTURE_COUNT; t++) {
        arena_scope per_texture;
        const bool wall = t < FLOOR_TEX_BASE;
        const char* kind = wall ? "walls" : "floors";
        const int number = wall ? t : t - FLOOR_TEX_BASE;
        const float cell = wall ? float(WALL_CELL) : float(FLOOR_CELL);
        char name[LIST_NAME_MAX + 1], map_path[PATH_MAX_LEN], mesh_path[PATH_MAX_LEN], tex_path[PATH_MAX_LEN];
        snprintf(name, sizeof name, "%s_normal\\%03d.png", kind, number);
        if (!fmt_path(map_path, sizeof map_path, "%s\\textures\\%s", data_dir, name) ||
            !fmt_path(mesh_path, sizeof mesh_path, "%s\\textures\\%s_mesh\\%03d.obj", data_dir, kind, number) ||
            !fmt_path(tex_path, sizeof tex_path, "%s\\textures\\%s\\%03d.png", data_dir, kind, number)) {
            logf_("normals: the data folder's path is too long\n");
            return -1;
        }
        const list_line* line = find_line(list, name);
        const bool map_exists = file_exists(map_path);
        const uint32_t hash = map_exists ? file_hash(map_path) : 0;
        const bool make_map = !map_exists || (old_list && (!list->exists || (line && line->hash == hash)));
        const bool make_mesh = mesh_to_make(mesh_path);
        if (!make_map && !make_mesh) {
            if (line && line->hash == hash) out[nout++] = *line;
            continue;
        }

        png_image tex;
        if (!png_read(tex_path, &tex)) {
            logf_("normals: cannot read %s\n", tex_path);
            return -1;
        }
        if (tex.width > NORMALS_MAX_SIDE || tex.height > NORMALS_MAX_SIDE) {
            logf_("normals: %s is larger than %d x %d\n", tex_path, NORMALS_MAX_SIDE, NORMALS_MAX_SIDE);
            return -1;
        }
        const int w = tex.width, h = tex.height;
        uint8_t* map = scratch<uint8_t>(uint64_t(16) * w * h * 4);
        float* heights = scratch<float>(uint64_t(w) * h);
        const float bevel = fmaxf(BEVEL_MIN, float(w) * 4.5f / 64.0f);
        if (!map || !heights || !normals_make(tex.rgba, w, h, float(w), bevel, map, heights)) {
            logf_("normals: no room to make the maps of %s\n", tex_path);
            return -1;
        }
        if ((make_map && !png_write(map_path, map, 4 * w, 4 * h, 4)) ||
            (make_mesh && !relief_mesh_write(mesh_path, heights, w, h, cell))) {
            logf_("normals: cannot write %s or %s\n", map_path, mesh_path);
            return -1;
        }
        if (make_map) {
            list_line& l = out[nout++];
            memcpy(l.name, name, sizeof l.name);
            l.hash = file_hash(map_path);
            made++;
        } else if (line && line->hash == hash) {
            out[nout++] = *line;
        }
    }
    if (made > 0 || list->version != NORMALS_LIST_VERSION) write_list(list_path, out, nout);
    return made;
}
