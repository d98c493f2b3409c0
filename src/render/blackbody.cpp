// blackbody: fire's colour and motion, shared by both renderer back-ends.
// render_blackbody turns a temperature into the colour of a blackbody light
// as an eye adapted to firelight (1800 K) sees it, luminance 1; a 201-entry
// table (1000..3000 K) serves the per-frame light work; render_flame turns
// one flame into four rising, cooling, flickering light puffs.
//
// Inputs are numbers from the light list and the settings of render_common.
// A temperature that is not finite or not positive, or a colour whose
// luminance is not positive, comes out white (1, 1, 1): nothing non-finite
// or negative leaves this module. A flame of no size gets no puffs.
// State: the adaptation matrices (filled once per process) and the table
// (refilled after the adaptation settings change). No allocation.
#include "blackbody.h"

#include <cmath>
#include <cstring>

#include "render_common.h"

// ---- spectrum -------------------------------------------------------------------------

constexpr int BB_NM_FIRST = 380, BB_NM_LAST = 780, BB_NM_STEP = 5;
// Planck's second radiation constant in metre-kelvins; with NM it turns the integer wavelength
// loop into metres.
constexpr double PLANCK_C2 = 0.0143877735;  // m K
constexpr double NM = 1e-9;

// One lobe of the piecewise-Gaussian fit to the CIE 1931 2-degree observer:
// the lower sigma below the centre, the upper above.
static float cmf_lobe(float wave, float mu, float sigma_lo, float sigma_hi) {
    // The side of the centre picks the width, so each lobe is asymmetric; the curve is continuous
    // at mu because t is 0 there on both sides.
    float t = (wave - mu) / (wave < mu ? sigma_lo : sigma_hi);
    return expf(-0.5f * t * t);
}

// Approximate X, Y and Z matching functions at one wavelength in nanometres, each a weighted sum
// of cmf_lobe terms; only X has a negative lobe.
static void cmf(float wave, float out[3]) {
    out[0] = 1.056f * cmf_lobe(wave, 599.8f, 37.9f, 31.0f) + 0.362f * cmf_lobe(wave, 442.0f, 16.0f, 26.7f) -
             0.065f * cmf_lobe(wave, 501.1f, 20.4f, 26.2f);
    out[1] = 0.821f * cmf_lobe(wave, 568.8f, 46.9f, 40.5f) + 0.286f * cmf_lobe(wave, 530.9f, 16.3f, 31.1f);
    out[2] = 1.217f * cmf_lobe(wave, 437.0f, 11.8f, 36.0f) + 0.681f * cmf_lobe(wave, 459.0f, 26.0f, 13.8f);
}

bool bb_xyz(double kelvin, double xyz[3]) {
    // Pre-filled so that any false return leaves (1, 1, 1) for the caller.
    xyz[0] = xyz[1] = xyz[2] = 1.0;
    if (!std::isfinite(kelvin) || !(kelvin > 0.0)) return false;
    // Planck's term 1 / (l^5 (exp(c2 / (l T)) - 1)), scaled by exp(x_min)
    // (x_min at the longest wavelength) so that cold temperatures do not
    // underflow every term to 0: only the ratios matter.
    const double x_min = PLANCK_C2 / (BB_NM_LAST * NM * kelvin);
    double sx = 0, sy = 0, sz = 0;
    for (int nm = BB_NM_FIRST; nm <= BB_NM_LAST; nm += BB_NM_STEP) {
        double l = nm * NM;
        double x = PLANCK_C2 / (l * kelvin);
        // expm1 keeps the denominator exact when x is small (hot temperatures), and the shift by
        // x_min is the same factor for every wavelength, so it cancels in sx / sy.
        double b = exp(-(x - x_min)) / (l * l * l * l * l * -expm1(-x));
        float c[3];
        cmf((float)nm, c);
        sx += c[0] * b;
        sy += c[1] * b;
        sz += c[2] * b;
    }
    // Dividing by sy fixes Y at 1; xyz[1] keeps its pre-filled 1.0.
    double X = sx / sy, Z = sz / sy;
    if (!(sy > 0.0) || !std::isfinite(X) || !std::isfinite(Z)) return false;
    xyz[0] = X;
    xyz[2] = Z;
    return true;
}

// ---- chromatic adaptation ------------------------------------------------------------

constexpr double SOURCE_WHITE_K = 1800.0;
// The automatic degree of adaptation as the colour maths uses it (the
// getter render_adaptation_auto rounds it to the float 0.7500066).
constexpr double ADAPT_AUTO_DEGREE = 0.7500065910728985;
constexpr double D65[3] = {0.95047, 1.0, 1.08883};

// Per cone space c: MS maps XYZ to cones, wsrc and wdst are the 1800 K and D65 whites in that
// space, MI is the inverse of MS.
struct blackbody_adapted {
    double MS[2][3][3];  // XYZ to cone responses: 0 CAT16, 1 Bradford
    double wsrc[2][3];
    double wdst[2][3];
    double MI[2][3][3];
    bool ready;
};

// Only MS is given here; the other fields are computed by adaptation_fill on first use.
static blackbody_adapted g_bba = {
    {{{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}},
     {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}},
    {},
    {},
    {},
    false};

static void mul33(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// Inverse by cofactors over the determinant; no check for a zero determinant, so it relies on MS
// being invertible.
static void inverse33(const double m[3][3], double inv[3][3]) {
    double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    double k = 1.0 / det;
    inv[0][0] = c00 * k;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
    inv[1][0] = c01 * k;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
    inv[2][0] = c02 * k;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
}

// Fills both cone spaces at once, so switching g_cat later needs no refill.
static void adaptation_fill(void) {
    double src[3];
    bb_xyz(SOURCE_WHITE_K, src);
    for (int c = 0; c < 2; ++c) {
        mul33(g_bba.MS[c], src, g_bba.wsrc[c]);
        mul33(g_bba.MS[c], D65, g_bba.wdst[c]);
        inverse33(g_bba.MS[c], g_bba.MI[c]);
    }
    g_bba.ready = true;
}

// ---- gamut mapping in OKLab ------------------------------------------------------------

static void srgb_to_oklab(const double rgb[3], double lab[3]) {
    // Linear sRGB to LMS, then a cube root, then to L, a, b.
    double l = 0.4122214708 * rgb[0] + 0.5363325363 * rgb[1] + 0.0514459929 * rgb[2];
    double m = 0.2119034982 * rgb[0] + 0.6806995451 * rgb[1] + 0.1073969566 * rgb[2];
    double s = 0.0883024619 * rgb[0] + 0.2817188376 * rgb[1] + 0.6299787005 * rgb[2];
    l = cbrt(l), m = cbrt(m), s = cbrt(s);
    lab[0] = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    lab[1] = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    lab[2] = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
}

// Exact inverse path of srgb_to_oklab: back to LMS, cube, then to linear sRGB.
static void oklab_to_srgb(double L, double a, double b, double rgb[3]) {
    double l = L + 0.3963377774 * a + 0.2158037573 * b;
    double m = L - 0.1055613458 * a - 0.0638541728 * b;
    double s = L - 0.0894841775 * a - 1.2914855480 * b;
    l = l * l * l, m = m * m * m, s = s * s * s;
    rgb[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    rgb[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    rgb[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

constexpr int GAMUT_STEPS = 30;

// Scales the chroma down until no component is negative; lightness and hue
// stay. Values above 1 are allowed.
static void gamut_map(double rgb[3]) {
    // Bisection on the chroma scale: lo is always a scale that gave no negative component (0,
    // plain grey of the same lightness, if none did), hi one that did or the untried upper end.
    double lab[3];
    srgb_to_oklab(rgb, lab);
    double lo = 0.0, hi = 1.0, t[3];
    // Thirty halvings narrow the scale to within 2^-30 of the boundary.
    for (int i = 0; i < GAMUT_STEPS; ++i) {
        double mid = 0.5 * (lo + hi);
        oklab_to_srgb(lab[0], mid * lab[1], mid * lab[2], t);
        if (t[0] >= 0.0 && t[1] >= 0.0 && t[2] >= 0.0)
            lo = mid;
        else
            hi = mid;
    }
    // The final clamp also replaces a NaN with 0, since !(x >= 0) holds for NaN.
    oklab_to_srgb(lab[0], lo * lab[1], lo * lab[2], rgb);
    for (int i = 0; i < 3; ++i)
        if (!(rgb[i] >= 0.0)) rgb[i] = 0.0;
}

constexpr double XYZ_TO_SRGB[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};
constexpr double LUMA[3] = {0.2126, 0.7152, 0.0722};

// Blackbody XYZ, partial adaptation from an 1800 K white towards D65, conversion to linear sRGB,
// gamut mapping, then scaling to luminance 1.
void render_blackbody(float kelvin, float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 1.0f;
    // A negative g_adapt selects the automatic degree; otherwise it is used as given.
    double D = g_adapt >= 0.0f ? (double)g_adapt : ADAPT_AUTO_DEGREE;
    if (!g_bba.ready) adaptation_fill();
    double xyz[3];
    if (!bb_xyz((double)kelvin, xyz)) return;
    int c = g_cat ? 1 : 0;
    double cone[3], xyz2[3], lin[3];
    mul33(g_bba.MS[c], xyz, cone);
    // Degree D scales each cone by (wdst / wsrc)^D: D = 0 leaves the colour as emitted, D = 1 maps
    // the 1800 K white exactly onto D65.
    for (int i = 0; i < 3; ++i) cone[i] *= pow(g_bba.wdst[c][i] / g_bba.wsrc[c][i], D);
    mul33(g_bba.MI[c], cone, xyz2);
    mul33(XYZ_TO_SRGB, xyz2, lin);
    // Gamut mapping runs only when a component is negative; components above 1 pass through.
    if (lin[0] < 0.0 || lin[1] < 0.0 || lin[2] < 0.0) gamut_map(lin);
    double Y = LUMA[0] * lin[0] + LUMA[1] * lin[1] + LUMA[2] * lin[2];
    // This check and the one below return before writing, so rgb keeps its white fill.
    if (!(Y > 0.0) || !std::isfinite(Y)) return;
    float out[3];
    for (int i = 0; i < 3; ++i) {
        // Dividing by Y makes the Rec. 709 luminance 1, so only the hue and saturation depend on
        // temperature.
        out[i] = (float)(lin[i] / Y);
        if (!std::isfinite(out[i])) return;
    }
    memcpy(rgb, out, sizeof out);
}

// ---- table ---------------------------------------------------------------------------------

constexpr int BB_TABLE_N = 201;
// Entries run from 1000 K in 10 K steps: entry 200 is 3000 K.
constexpr float BB_TABLE_K0 = 1000.0f, BB_TABLE_STEP = 10.0f;
// Keeps i at most 199 so g_bb_table[i + 1] stays inside the 201 entries.
constexpr float BB_TABLE_U_MAX = 199.999f;

static float g_bb_table[BB_TABLE_N][3];
static bool g_bb_ready = false;

// Only clears the flag; the next bb_table_colour call refills all entries.
void bb_table_invalidate(void) { g_bb_ready = false; }

void bb_table_colour(float kelvin, float rgb[3]) {
    if (!g_bb_ready) {
        for (int k = 0; k < BB_TABLE_N; ++k) render_blackbody(BB_TABLE_K0 + BB_TABLE_STEP * (float)k, g_bb_table[k]);
        g_bb_ready = true;
    }
    // Worked example: 1855 K gives u = 85.5, i = 85, f = 0.5, halfway between the 1850 K and 1860
    // K entries.
    float u = (kelvin - BB_TABLE_K0) / BB_TABLE_STEP;
    // Below 1000 K or NaN both clamp to the first entry; above 3000 K the colour is that of about
    // 2999.99 K.
    if (!(u >= 0.0f)) u = 0.0f;
    if (u > BB_TABLE_U_MAX) u = BB_TABLE_U_MAX;
    int i = (int)u;
    float f = u - (float)i;
    for (int c = 0; c < 3; ++c) rgb[c] = g_bb_table[i][c] * (1.0f - f) + g_bb_table[i + 1][c] * f;
}

// ---- flame ---------------------------------------------------------------------------------

constexpr float TWO_PI = 6.2832f;
constexpr float PI_F = 3.1415927f;
constexpr int FLAME_PUFFS = 4;
constexpr float WIND_SCALE = 1.2f;
constexpr float GRAVITY = 9.81f;
constexpr float MAX_TILT = 1.5f;
constexpr float PUFF_COOLING_K = 400.0f;
constexpr float SMALL_FLAME = 0.03f, CAMPFIRE = 0.4f;
constexpr uint32_t HASH_SEED_MUL = 40503u;
constexpr uint32_t HASH_GOLDEN = 0x9E3779B1u;
constexpr uint32_t HASH_P2 = 0x85EBCA77u, HASH_P3 = 0xC2B2AE3Du;
constexpr int NORMALISER_STEPS = 64;

// A float's integer part as 32-bit unsigned (two's complement wrap for
// negative values); 0 for values no integer holds.
static uint32_t int_bits(float v) {
    // The cast to int64_t is only defined for values it can hold, hence the range test.
    if (!std::isfinite(v) || fabsf(v) >= 9.0e18f) return 0;
    return (uint32_t)(int64_t)v;
}

// Mixes all bits of h so neighbouring inputs give unrelated hashes.
static uint32_t avalanche(uint32_t h) {
    h ^= h >> 15;
    h *= HASH_P2;
    h ^= h >> 13;
    h *= HASH_P3;
    h ^= h >> 16;
    return h;
}

// Slow random swells and dips, in -1..0.6.
static float gusts(float t, float phase, uint32_t u) {
    // r counts gust cells of nine time units each; phase shifts each flame onto its own sequence.
    float r = t / 9.0f + 17.0f * phase;
    float q = floorf(r);
    float G = 0.0f;
    // A gust starting in the previous cell can still be running, so both cell q - 1 and cell q are
    // checked.
    for (int k = -1; k <= 0; ++k) {
        float n = q + (float)k;
        uint32_t h = avalanche((u * HASH_SEED_MUL) ^ (int_bits(n) * HASH_GOLDEN));
        // Bit 7 of the hash leaves about half of the cells without a gust.
        if ((h >> 7) & 1u) continue;
        float start = n + (float)((h >> 8) & 255u) / 255.0f;
        // Duration is 3 to 6 time units, stored in cells: 1/3 to 2/3.
        float d = ((float)((h >> 16) & 255u) * 3.0f / 255.0f + 3.0f) / 9.0f;
        float A = (r - start) / d;
        if (A > 0.0f && A < 1.0f) {
            // About one gust in three swells (0.6), the others dip (-1); sin squared makes each
            // rise and fall smoothly.
            float amp = ((h >> 24) % 3u) == 0 ? 0.6f : -1.0f;
            float sn = sinf(PI_F * A);
            G += amp * sn * sn;
        }
    }
    // Two overlapping gusts could exceed one gust's range, hence the clamp.
    if (G > 0.6f) G = 0.6f;
    if (G < -1.0f) G = -1.0f;
    return G;
}

// Negative sine gives 0 rather than a NaN from powf.
static float pow15_of_sine(float x) {
    float s = sinf(x);
    return s > 0.0f ? powf(s, 1.5f) : 0.0f;
}

void render_flame(GLight* out, const float* pos, float size, float heat, float kelvin, float phase,
                  const float* wind, float t, float intensity) {
    if (!out || !pos) return;
    // info[0] = 0 tells the caller the light has no puffs.
    if (!(size > 0.0f) || !std::isfinite(size)) {
        out->info[0] = 0.0f;
        out->info[1] = 0.0f;
        return;
    }
    const float wx = wind ? wind[0] : 0.0f, wz = wind ? wind[1] : 0.0f;
    const float px = pos[0], py = pos[1], pz = pos[2];

    float s = sqrtf(size);
    float l = size < SMALL_FLAME ? 0.25f : 1.0f;
    float k = size >= CAMPFIRE ? 1.5f : l;
    // Height from heat, with a floor of twice the size in H0.
    float h_corr = 0.235f * powf(heat > 0.0f ? heat : 0.0f, 0.4f) - 1.02f * size;
    float H0 = fmaxf(2.0f * size, h_corr);

    // The phase seeds the gust hash, so flames of different phase gust differently.
    uint32_t u = int_bits(1000000.0f * phase);
    float g = g_breath_depth * k * gusts(t, phase, u);
    float Tp = kelvin + 150.0f * g;
    float H = H0 * (1.0f + 0.5f * g);
    float Ip = intensity * (1.0f + g);
    // Also stops a gust that drove the temperature to 0 or below.
    if (!(Tp > 0.0f) || !std::isfinite(Tp) || !std::isfinite(t)) {
        out->info[0] = 0.0f;
        out->info[1] = 0.0f;
        return;
    }

    float S = 0.0f;
    // Samples, over one rise, the weight a puff gets from fade and cooling below, to bring the
    // summed puff power to a level independent of the temperature.
    for (int i = 0; i < NORMALISER_STEPS; ++i) {
        float v = pow15_of_sine(PI_F * (float)i / (float)NORMALISER_STEPS);
        if (v <= 0.0f) continue;
        float ratio = (Tp - PUFF_COOLING_K * powf((float)i / (float)NORMALISER_STEPS, 1.3f)) / Tp;
        float r2 = ratio * ratio;
        S += v * r2 * r2;
    }
    float R = S / 16.0f;
    // A vanishing or NaN sum falls back to 1 so the division by R stays finite.
    if (!(R >= 0.000001f)) R = 1.0f;

    float wl = sqrtf(wx * wx + wz * wz);
    float U = WIND_SCALE * wl;
    // Tilt grows with the square root of U squared over g times H and is capped at 1.5.
    float tilt = H > 0.0f ? fminf(MAX_TILT, 0.7f * sqrtf(U * U / (GRAVITY * H))) : 0.0f;
    float ex = 0.0f, ez = 0.0f;
    // Below this wind the lean direction stays zero, avoiding a division by a near-zero length.
    if (U > 0.001f) {
        ex = -wx / wl;
        ez = -wz / wl;
    }

    // Larger flames cycle more slowly: time is divided by the square root of size.
    float tau = 1.5f * t / s;
    float p = l * (size >= CAMPFIRE ? g_camp_depth : g_puff_depth);
    float swell = 1.0f + p * (sinf(TWO_PI * (tau + phase)) + 0.4f * sinf(TWO_PI * (2.7f * tau + 1.7f * phase)));

    float col[3] = {0, 0, 0}, wsum = 0.0f;
    for (int j = 0; j < FLAME_PUFFS; ++j) {
        // The 0.25 offsets place the four puffs a quarter cycle apart, so one is always rising; f
        // is each puff's age in its rise.
        float c = 0.25f * (float)j + tau + phase;
        float cf = floorf(c);
        float f = c - cf;
        // Worked example: at f = 1 a puff is 400 K below Tp, at f = 0 it is at Tp.
        float Tj = Tp - PUFF_COOLING_K * powf(f, 1.3f);
        float Pj = sinf(TWO_PI * (0.37f * (float)j + 2.3f * tau + phase));
        // The hash changes only when cf steps, so each puff keeps one jitter per rise.
        uint32_t h = ((uint32_t)j * HASH_SEED_MUL) ^ u ^ (int_bits(cf) * HASH_GOLDEN);
        h ^= h >> 15;
        h *= HASH_P2;
        h ^= h >> 13;
        // The low 16 bits give jitter in -0.5..0.5.
        float jit = (float)(h & 0xFFFFu) / 65535.0f - 0.5f;
        float V = pow15_of_sine(PI_F * f);
        float tr = Tj / Tp, tr2 = tr * tr;
        float w = swell * V * tr2 * tr2 * (1.0f + 0.25f * l * Pj) * (1.0f + 0.9f * l * jit);

        float y = H * f;
        float rho = l * (0.06f * H * f + 0.18f * size);
        float dx = y * ex * tilt + rho * sinf(TWO_PI * (0.9f * f + 0.31f * tau + 7.1f * phase));
        float dz = y * ez * tilt + rho * sinf(TWO_PI * (1.3f * f + 0.27f * tau + 3.7f * phase) + 1.1f);

        // Every puff is scaled by the same Ip / R.
        float pw = Ip * w / R;
        out->puff[j][0] = px + dx / WIND_SCALE;
        out->puff[j][1] = py + y / WIND_SCALE;
        out->puff[j][2] = pz + dz / WIND_SCALE;
        out->puff[j][3] = pw;
        bb_table_colour(Tj, out->pcol[j]);
        // The fourth colour slot carries the puff's temperature.
        out->pcol[j][3] = Tj;
        for (int i = 0; i < 3; ++i) col[i] += out->pcol[j][i] * pw;
        wsum += pw;
    }
    out->col[0] = col[0], out->col[1] = col[1], out->col[2] = col[2];
    // info[1] holds the total puff power that col is weighted by.
    out->info[0] = (float)FLAME_PUFFS;
    out->info[1] = wsum;
}

// ---- the frame's flame lights ------------------------------------------------------------

constexpr float FLICKER_MIN_SIZE = 0.005f, FLICKER_DEFAULT_SIZE = 0.05f;
constexpr float PUFF_MIN_SIZE = 0.011f;
constexpr float GOLDEN_ANGLE = 2.39996f, GOLDEN_PHASE = 0.6180339f;
constexpr float FLAME_KELVIN_BOOST = 150.0f, FLICKER_KELVIN = 900.0f;
constexpr float TORCH_SIZE = 0.05f, TORCH_HEAT = 1.5f, TORCH_KELVIN = 1750.0f, TORCH_PHASE = 0.37f;
constexpr float TORCH_FLAME_STRENGTH = 1.5f;

void render_flame_light(GLight* slot, int j, const float rgb[3], float intensity, float flame_size, float flame_temp,
                        float t) {
    if (!slot) return;
    // Sizes at or below 0.005 flicker as a 0.05 flame would.
    float v = flame_size > FLICKER_MIN_SIZE ? flame_size : FLICKER_DEFAULT_SIZE;
    // Worked example: v = 0.05 gives a = 0.25 * 0.2236 + 0.05, about 0.106, and K about 42.
    float a = 0.25f * sqrtf(v) + 0.05f;
    float K = TWO_PI * 1.5f / sqrtf(v);
    float L = K * t;
    float w = GOLDEN_ANGLE * (float)j;
    // The four sine weights add to 1, so F stays within 1 - a to 1 + a; the golden angle times j
    // sets each light apart.
    float F = 1.0f + a * (0.55f * sinf(w + L) + 0.25f * sinf(3.1f * w + 1.73f * L) + 0.12f * sinf(1.7f * w + 3.17f * L) +
                          0.08f * sinf(5.3f * w + 5.9f * L));
    // Hot flames above 0.011 get full puffs with no wind; heat is 1.5 at size 0.05 and grows with
    // the 1.4 power of size.
    if (flame_temp > 0.0f && flame_size > PUFF_MIN_SIZE) {
        static const float still[2] = {0.0f, 0.0f};
        float heat = 1.5f * powf(flame_size / 0.05f, 1.4f);
        render_flame(slot, slot->pr, flame_size, heat, flame_temp + FLAME_KELVIN_BOOST, GOLDEN_PHASE * (float)j, still,
                     t, intensity);
        return;
    }
    // With neither a temperature nor rgb the light stays black.
    float c[3] = {0, 0, 0};
    if (flame_temp > 0.0f)
        bb_table_colour(flame_temp + FLICKER_KELVIN * (F - 1.0f), c);
    else if (rgb)
        memcpy(c, rgb, sizeof c);
    for (int i = 0; i < 3; ++i) slot->col[i] = c[i] * intensity * F;
    // Marks the slot as a single light without puffs.
    slot->info[0] = 0.0f;
}

void render_torch_flame(GLight* slot0, float t) {
    if (!slot0) return;
    // col[3] is the torch's strength and is not written by render_flame.
    if (slot0->col[3] > TORCH_FLAME_STRENGTH && !g_fullbright && !g_torch_steady) {
        float keep[3];
        // render_flame overwrites col with the puffs' sum; the torch's own colour is restored
        // after it.
        memcpy(keep, slot0->col, sizeof keep);
        render_flame(slot0, slot0->pr, TORCH_SIZE, TORCH_HEAT, TORCH_KELVIN, TORCH_PHASE, g_torch_vel, t, 1.0f);
        memcpy(slot0->col, keep, sizeof keep);
    } else {
        slot0->info[0] = 0.0f;
    }
}
