// processor: the relief processor. See processor.h.
//
// Images are CImg images (planar: channel after channel, row by row). With
// Tile on every step works on the 3 x 3 tiled copy and the maps are cut from
// its centre, so they tile without a seam.
#include "processor.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr float FULL = 255.0f;
constexpr double MASK_MIN = 0.1;           // alpha / distance at or above this counts as inside
constexpr int FLAT_DEPTH = 5000;           // depth of the flat normal term
constexpr double SOFT_TO_SIGMA = 3.0;      // normal blur: sigma = soft / 3
constexpr float SUM_WEIGHT = 1.5f;         // weight of the bump and grey terms
constexpr float ENHANCE_SCALE = 10.0f;     // grey heights are scaled by this
constexpr double DEPTH_SCALE = 100.0;      // a depth of 100 gives slopes of 1

// The effective sigma: a negative value is a percentage of the largest side.
float effective_sigma(float sigma, const CImg<float>& img) {
    if (sigma >= 0) return sigma;
    int largest = std::max(img.width(), std::max(img.height(), img.depth()));
    return sigma * float(largest) / -100.0f;
}

void blur_deriche(CImg<float>& img, float sigma) {
    if (img.is_empty()) return;
    sigma = effective_sigma(sigma, img);
    if (!std::isfinite(sigma)) return;
    if (img.width() > 1) img.deriche(sigma, 0, 'x', true);
    if (img.height() > 1) img.deriche(sigma, 0, 'y', true);
    if (img.depth() > 1) img.deriche(sigma, 0, 'z', true);
}

void blur_vanvliet(CImg<float>& img, float sigma) {
    if (img.is_empty()) return;
    sigma = effective_sigma(sigma, img);
    if (!std::isfinite(sigma)) return;
    if (img.width() > 1) img.vanvliet(sigma, 0, 'x', true);
    if (img.height() > 1) img.vanvliet(sigma, 0, 'y', true);
    if (img.depth() > 1) img.vanvliet(sigma, 0, 'z', true);
}

// A double as a float, kept inside the float range.
inline float narrow(double v) {
    constexpr double LIMIT = 1e30;
    return float(v > LIMIT ? LIMIT : (v < -LIMIT ? -LIMIT : v));
}

// Clamps to 0..255; values at or below 0, and NaN, become 0.
inline float held(float v) { return v > 0 ? (v < FULL ? v : FULL) : 0.0f; }

void hold(CImg<float>& img) {
    for (float& v : img) v = held(v);
}

void invert(CImg<float>& img) {
    for (float& v : img) v = FULL - v;
}

void contrast(CImg<float>& img, double k, double pivot) {
    for (float& v : img) v = narrow(double(v) * k + (1.0 - k) * pivot);
}

void brighten(CImg<float>& img, double amount) {
    for (float& v : img) v = narrow(double(v) + amount);
}

// 255 x sqrt(1 - (v / 255 - 1)^2): a quarter circle rising from 0 to 255.
void quarter_circle(CImg<float>& img) {
    for (float& v : img) {
        double t = double(v) / FULL - 1.0;
        double r = 1.0 - t * t;
        v = float(FULL * std::sqrt(r > 0 ? r : 0.0));
    }
}

CImg<float> as_float(const CImg<uint8_t>& img) { return CImg<float>(img); }

// Turns float values into bytes, each cut to an integer (already held).
CImg<uint8_t> to_bytes(const CImg<float>& img) {
    CImg<uint8_t> out(img.width(), img.height(), img.depth(), img.spectrum());
    const float* s = img.data();
    uint8_t* d = out.data();
    for (size_t i = 0, n = img.size(); i < n; ++i) d[i] = uint8_t(held(s[i]));
    return out;
}

// A product of two settings, clamped to the 32-bit range.
int clamped_product(int32_t a, int32_t b) {
    int64_t p = int64_t(a) * int64_t(b);
    return int(std::clamp<int64_t>(p, INT_MIN, INT_MAX));
}

// The square size of a morphology step: wider than the image changes
// nothing more, so it is bounded by it.
unsigned morphology_size(int32_t n, const CImg<float>& img) {
    int64_t limit = 2 * int64_t(std::max(img.width(), img.height())) + 1;
    int64_t m = std::llabs(int64_t(n));
    return unsigned(std::min(m, limit));
}

Picture tile_3x3(const Picture& p) {
    Picture t;
    t.width = p.width * 3;
    t.height = p.height * 3;
    t.pixels.resize(size_t(t.width) * size_t(t.height) * 4);
    for (int y = 0; y < t.height; ++y) {
        const uint8_t* row = p.pixels.data() + size_t(y % p.height) * p.width * 4;
        uint8_t* dst = t.pixels.data() + size_t(y) * t.width * 4;
        for (int k = 0; k < 3; ++k) std::copy(row, row + size_t(p.width) * 4, dst + size_t(k) * p.width * 4);
    }
    return t;
}

}  // namespace

void Processor::load(const Picture& picture) {
    source = picture;
    // Only tiled runs read the 3 x 3 copy; a large untiled picture is spared
    // nine times its size in bytes.
    tiled = settings.Tile ? tile_3x3(picture) : Picture();
    set_current_heightmap();
    if (make_normal || make_parallax) {
        calculate_distance();
        if (make_normal) generate_normal_map();
    }
    if (make_parallax) calculate_parallax();
    if (make_specular) calculate_specular();
    if (make_occlusion) calculate_occlusion();
}

void Processor::set_current_heightmap() {
    current = settings.Tile ? tiled : source;
    rgba = rgba_cimg(current);
    grey = as_float(gray_cimg(current));
}

void Processor::calculate_distance() {
    CImg<float> all = rgba_cimg(current);
    const int w = all.width(), h = all.height();
    CImg<float> mask(w, h, 1, 1, 0.0f);
    const float* alpha = all.data(0, 0, 0, 3);
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) mask[i] = alpha[i] >= MASK_MIN ? 1.0f : 0.0f;
    // An untiled picture rises from its edges. A tiled one has no edges:
    // clearing the border of the 3 x 3 copy would tilt every map of a
    // picture smaller than the bevel and break the seam it is tiled for.
    if (!settings.Tile) {
        for (int x = 0; x < w; ++x) mask(x, 0) = mask(x, h - 1) = 0;
        for (int y = 0; y < h; ++y) mask(0, y) = mask(w - 1, y) = 0;
    }
    distance_map = mask.distance(0.0f, 2);
}

CImg<float> Processor::modify_distance() {
    CImg<float> v(distance_map);
    if (settings.BumpDistance != 0) {
        const double scale = FULL / double(settings.BumpDistance);
        for (float& d : v) d = narrow(double(d) * scale);
    } else {
        for (float& d : v) d = d >= MASK_MIN ? 1.0f : 0.0f;
    }
    hold(v);
    if (settings.BumpCut) quarter_circle(v);
    return v;
}

CImg<float> Processor::calculate_normal(CImg<float> height, int depth, double soft) {
    const float sigma = float(soft / SOFT_TO_SIGMA);
    if (!height.is_empty()) {
        if (height.width() == 3 * source.width)
            blur_vanvliet(height, sigma);
        else
            blur_deriche(height, sigma);
    }
    height /= FULL;
    const double B = depth / DEPTH_SCALE;
    const int W = height.width(), H = height.height();
    CImg<float> normals(W, H, 1, 3, 0.0f);
    auto diff = [](const CImg<float>& f, int x, int y, int n, bool along_x) -> double {
        auto at = [&](int i) -> double { return along_x ? f(i, y) : f(x, i); };
        int i = along_x ? x : y;
        if (n < 3) return 0.0;
        if (i == 0) return 4 * at(1) - 3 * at(0) - at(2);
        if (i == n - 1) return 3 * at(n - 1) - 4 * at(n - 2) + at(n - 3);
        return at(i + 1) - at(i - 1);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool clear = x < rgba.width() && y < rgba.height() && rgba(x, y, 0, 3) == 0;
            if (clear) {
                normals(x, y, 0, 2) = 1.0f;
                continue;
            }
            double dx = diff(height, x, y, W, true), dy = diff(height, x, y, H, false);
            normals(x, y, 0, 0) = narrow(-settings.InvertX * dx * B);
            normals(x, y, 0, 1) = narrow(settings.InvertY * dy * B);
            normals(x, y, 0, 2) = 1.0f;
        }
    if (!settings.Tile) return normals;
    const int w = source.width, h = source.height;
    CImg<float> out(w, h, 1, 3, 0.0f);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sx = x + w, sy = y + h;
                if (sx < W && sy < H) out(x, y, 0, c) = normals(sx, sy, 0, c);
            }
    return out;
}

void Processor::generate_normal_map() {
    const int w = source.width, h = source.height;
    flat_normals = calculate_normal(CImg<float>(w, h, 1, 1, 0.0f), FLAT_DEPTH, 0.0);
    enhance_normals = calculate_normal(grey * ENHANCE_SCALE, settings.EnhanceHeight, settings.EnhanceSoft);
    bevel = modify_distance();
    bump_normals =
        calculate_normal(bevel, clamped_product(settings.BumpHeight, settings.BumpDistance), settings.BumpSoft);
    summed_normals.assign(w, h, 1, 3, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s[3];
            for (int c = 0; c < 3; ++c)
                s[c] = flat_normals(x, y, 0, c) + SUM_WEIGHT * bump_normals(x, y, 0, c) +
                       SUM_WEIGHT * enhance_normals(x, y, 0, c);
            if (settings.FlatZeroX && s[0] == 0.0f) {
                summed_normals(x, y, 0, 0) = 127.5f;
                summed_normals(x, y, 0, 1) = 127.5f;
                summed_normals(x, y, 0, 2) = FULL;
                continue;
            }
            float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            for (int c = 0; c < 3; ++c) summed_normals(x, y, 0, c) = (s[c] / len * 0.5f + 0.5f) * FULL;
        }
    normal_map = to_bytes(summed_normals);
}

void Processor::finish_map(CImg<float>& values, CImg<uint8_t>& map) {
    if (settings.Tile) {
        const int w = source.width, h = source.height;
        values.crop(w, h, 0, 0, 2 * w - 1, 2 * h - 1, values.depth() - 1, values.spectrum() - 1);
    }
    hold(values);
    map = to_bytes(values);
}

void Processor::calculate_parallax() {
    parallax_values = modify_parallax();
    finish_map(parallax_values, parallax_map);
}

void Processor::calculate_specular() {
    specular_values = modify_specular();
    finish_map(specular_values, specular_map);
}

void Processor::calculate_occlusion() {
    occlusion_values = modify_occlusion();
    finish_map(occlusion_values, occlusion_map);
}

CImg<float> Processor::modify_parallax() {
    set_current_heightmap();
    CImg<float> v = as_float(gray_cimg(current));
    CImg<float> b = modify_distance();
    const Settings& s = settings;
    if (s.ParallaxType == 0) {
        blur_deriche(v, float(s.BinaryFocus));
        for (float& p : v) p = p >= float(s.BinaryThreshold) ? 1.0f : 0.0f;
        v.normalize(0.0f, FULL);
        brighten(v, -double(s.BinaryMinHeight));
        if (!s.InvertParallax) invert(v);
        unsigned n = morphology_size(s.BinaryErodeDilate, v);
        if (s.BinaryErodeDilate < 1)
            v.erode(n, n, 1);
        else
            v.dilate(n, n, 1);
        blur_deriche(v, float(s.ParallaxSoft));
    } else if (s.ParallaxType == 1) {
        for (size_t i = 0, n = v.size(); i < n; ++i)
            v[i] = float((double(v[i]) + double(b.size() == n ? b[i] : 0.0f) - 1.0) / 2.0 + 0.5);
        contrast(v, s.HeightMapContrast, s.BinaryThreshold);
        brighten(v, s.HeightMapBrightness);
        blur_deriche(v, float(s.ParallaxSoft));
        if (s.InvertParallax) invert(v);
    }
    hold(v);
    return v;
}

CImg<float> Processor::modify_specular() {
    const Settings& s = settings;
    CImg<float> v = as_float(gray_cimg(s.Tile ? tiled : source));
    contrast(v, s.SpecularContrast, s.SpecularThresh);
    brighten(v, s.SpecularBright);
    hold(v);
    blur_deriche(v, float(s.SpecularBlur));
    if (s.SpecularInvert) invert(v);
    return v;
}

CImg<float> Processor::modify_occlusion() {
    const Settings& s = settings;
    set_current_heightmap();
    CImg<float> v = as_float(gray_cimg(current));
    if (s.OcclusionInvert) invert(v);
    if (s.OcclusionDistanceMode) {
        float threshold = float(s.OcclusionThresh);
        if (s.OcclusionThreshMedian) threshold = float(int(gray_cimg(source).median()) / 2 + 1);
        for (float& p : v) p = p >= threshold ? 1.0f : 0.0f;
        if (s.OcclusionDistance != 0) {
            v.distance(0.0f, 2);
            const double scale = FULL / double(s.OcclusionDistance);
            for (float& p : v) p = narrow(double(p) * scale);
        }
        hold(v);
        quarter_circle(v);
    }
    contrast(v, s.OcclusionContrast, s.OcclusionThresh);
    brighten(v, s.OcclusionBright);
    hold(v);
    blur_deriche(v, float(s.OcclusionBlur));
    return v;
}
