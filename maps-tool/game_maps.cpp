// game_maps: the game-data mode and the texture pipeline. See game_maps.h.
#include "game_maps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <exception>
#include <numbers>
#include <string>
#include <thread>

#include "picture.h"
#include "processor.h"
#include "relief_tool.h"
#include "settings.h"
#include "tool_paths.h"
#include "base.h"
#include "extract.h"

namespace fs = std::filesystem;

// Each row names a folder below both the data root and the output root, a preset file in the
// presets folder, and whether qzr_run adds --occlusion-thresh-median when it hands that folder to
// relyst_main. Only the creature and object rows set that flag.
const MapStep MAP_STEPS[6] = {
    {"sprites/doors", "sprite_op.preset", 0},   {"sprites/flat_objects", "sprite_op.preset", 0},
    {"sprites/wall_objects", "sprite_op.preset", 0}, {"sprites/creatures", "creature.preset", 1},
    {"sprites/objects", "item.preset", 1},      {"ui/animo", "sprite_op.preset", 0},
};

namespace {

// Maps are made at four times the texture's width and height, so a 64 x 64 texture gives 256 x 256
// maps.
constexpr int SCALE = 4;                 // texture maps are 4x the texture
// qzr_taps works on the source padded by 8 samples at each end. Each padded sample wraps to the
// opposite side, so the cubic weights never reach outside the source.
constexpr int TAP_PAD = 8;               // samples of wrap-around at each end
constexpr int TAPS_MAX = 5;
constexpr double GREY_BLUR = 2.8;        // sigmas in enlarged pixels
constexpr double CAVITY_BLUR = 4.8;
constexpr double CAVITY_WIDE_BLUR = 6.4;
constexpr double OCCLUSION_BLUR = 1.4;
// The height curve is 0.62 where grey equals the median. It tends to 0.62 - 0.36 = 0.26 for dark
// texels and to 0.62 + 0.126 = 0.746 for bright ones, so hollows sink further than raised parts
// rise.
constexpr double HEIGHT_BASE = 0.62;
constexpr double HEIGHT_DOWN = 0.36;
constexpr double HEIGHT_UP = 0.36 * 0.35;
// spread is 0.6 times the median grey, but at least 0.14. A median of 0.5 gives 0.3; a median of
// 0.1 gives 0.14.
constexpr double SPREAD_PER_MEDIAN = 0.6;
constexpr double SPREAD_MIN = 0.14;
constexpr double CAVITY_WEIGHT = 3.6;
constexpr double CAVITY_WIDE_WEIGHT = 2.6;
constexpr double OCCLUSION_FLOOR = 0.45;
// The byte for an occlusion held at the 0.45 floor: 0.45 x 255 = 114.75, rounded to 115.
constexpr uint8_t OCCLUSION_FLOOR_BYTE = 115;
constexpr double KERNEL_CUT = 1e-15;  // kernel entries below this share of the centre are left out
constexpr int MIN_SIDE = 3;
// Texture maps are 16 times the texture's area in several double images:
// larger textures than this are refused (the game's are 64 x 64).
constexpr int64_t MAX_TEXTURE_PIXELS = int64_t(1024) * 1024;
constexpr size_t PROGRESS_PARTS = 10;
constexpr int TEXTURE_NUMBER_DIGITS = 3;
const char* const MADE_TEXT = "made by relyst-cli from the game's own textures and sprites\n";

// Folds ASCII capitals only, which is enough to match ".PNG" as ".png".
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A path from the command line (UTF-8) made absolute.
fs::path absolute_of(const char* text) {
    const fs::path path = path_of(text);
    std::error_code ec;
    // When the path cannot be made absolute, it is returned as given.
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p;
}

// The stem's number when it is exactly three digits, else -1.
int texture_number(const fs::path& p) {
    std::string stem = text_of(p.stem());
    // "007" gives 7; "07", "0007" and "7a1" give -1.
    if (stem.size() != size_t(TEXTURE_NUMBER_DIGITS)) return -1;
    int n = 0;
    for (char c : stem) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Enlarges one channel (w x h floats) four times with wrap-around.
std::vector<float> enlarge(const std::vector<float>& src, int w, int h, const std::vector<ResampleTap>& tx,
                           const std::vector<ResampleTap>& ty) {
    // Two passes share the qzr_taps weights. Each source row is first widened to 4w columns in
    // rows, then each output row mixes up to five widened rows. The tap indices are already
    // wrapped, so edges blend with the opposite side.
    const int W = w * SCALE, H = h * SCALE;
    std::vector<float> rows(size_t(W) * h), out(size_t(W) * H);
    for (int y = 0; y < h; ++y) {
        const float* s = src.data() + size_t(y) * w;
        float* d = rows.data() + size_t(y) * W;
        for (int x = 0; x < W; ++x) {
            const ResampleTap& t = tx[x];
            double sum = 0;
            for (int j = 0; j < t.count; ++j) sum += s[t.index[j]] * t.weight[j];
            d[x] = float(sum);
        }
    }
    for (int y = 0; y < H; ++y) {
        const ResampleTap& t = ty[y];
        float* d = out.data() + size_t(y) * W;
        for (int x = 0; x < W; ++x) {
            double sum = 0;
            for (int j = 0; j < t.count; ++j) sum += rows[size_t(t.index[j]) * W + x] * t.weight[j];
            d[x] = float(sum);
        }
    }
    return out;
}

// Takes its vector by value, so sorting leaves the caller's copy alone. An even count averages the
// two middle values, and an empty vector gives 0.
double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Shared by all worker threads for one texture folder. finished and failed are atomic counters,
// and print_lock keeps output lines from mixing. The other fields are set before parallel_for and
// only read during it.
struct TextureJob {
    std::atomic<uint64_t> finished{0};
    std::atomic<uint64_t> failed{0};
    std::mutex print_lock;
    std::vector<fs::path> textures;
    uint64_t step = 1;
    const char* name = "";
    Settings settings;
    fs::path destination;
};

// Counts a texture when its job ends, whatever happened, and prints the
// progress line every `step` textures.
struct Count {
    TextureJob* job;
    ~Count() {
        uint64_t done = job->finished.fetch_add(1) + 1;
        uint64_t total = job->textures.size();
        // With 25 textures step is 2, so progress lines appear after 2, 4, ... 24. The last count
        // is left to qzr_tiles' summary line.
        if (done % job->step == 0 && done < total) {
            std::lock_guard<std::mutex> hold(job->print_lock);
            printf("qzr maps: %s: %zu of %zu textures\n", job->name, size_t(done), size_t(total));
            fflush(stdout);
        }
    }
};

void report(TextureJob& job, const char* format, const char* path) {
    std::lock_guard<std::mutex> hold(job.print_lock);
    fprintf(stderr, format, path);
    fflush(stderr);
}

// Writes <stem>_n.png (RGB normal), <stem>_o.png (grey occlusion) and <stem>_p.png (grey height)
// into the destination folder, named after the source file's stem.
void texture_job(TextureJob& job, size_t i) {
    Count count{&job};
    const fs::path& file = job.textures[i];
    const std::string stem = text_of(job.destination / file.stem()), name = text_of(file);
    const fs::path paths[3] = {path_of(stem + "_n.png"), path_of(stem + "_o.png"), path_of(stem + "_p.png")};
    Picture picture;
    std::vector<uint8_t> straight;
    if (!load_picture(file, picture, &straight)) {
        // Its maps would be missing: a failure, so no made.txt.
        report(job, "cannot read %s\n", name.c_str());
        job.failed.fetch_add(1);
        return;
    }
    // Too small to map. It is reported but not counted as a failure, so it does not block
    // made.txt.
    if (picture.width < MIN_SIDE || picture.height < MIN_SIDE) {
        report(job, "skipped (under 3 pixels across): %s\n", name.c_str());
        return;
    }
    // The product is taken in 64 bits, so a huge width times height cannot wrap around before the
    // check.
    if (int64_t(picture.width) * picture.height > MAX_TEXTURE_PIXELS) {
        report(job, "texture too large (over 1024 x 1024 pixels): %s\n", name.c_str());
        job.failed.fetch_add(1);
        return;
    }
    TextureMaps maps;
    if (!texture_maps(picture, straight, job.settings, maps)) {
        report(job, "normal map of the wrong size: %s\n", name.c_str());
        job.failed.fetch_add(1);
        return;
    }
    // The saves short-circuit: once one fails, the later maps are not written.
    bool ok = png_save(paths[0], maps.normal.data(), maps.width, maps.height, 3) &&
              png_save(paths[1], maps.occlusion.data(), maps.width, maps.height, 1) &&
              png_save(paths[2], maps.height_map.data(), maps.width, maps.height, 1);
    if (!ok) {
        report(job, "cannot write the maps of %s\n", name.c_str());
        job.failed.fetch_add(1);
    }
}

// The scratch folder of the running "--qzr-game". It goes when the run
// returns, and also when the process ends without returning: through exit()
// (a fatal stop, such as a full arena) or an unhandled exception.
std::mutex g_scratch_lock;
// Read by remove_scratch from the destructor, the atexit hook and the terminate handler. Empty
// when there is no folder to remove.
fs::path g_scratch;
std::terminate_handler g_next_terminate;

void remove_scratch() {
    // try_lock: a stop that comes while the folder is being named or removed
    // must not wait for itself.
    std::unique_lock<std::mutex> hold(g_scratch_lock, std::try_to_lock);
    if (!hold.owns_lock() || g_scratch.empty()) return;
    std::error_code ec;
    fs::remove_all(g_scratch, ec);
    // Clearing the path makes a later call, such as the atexit hook after the destructor, do
    // nothing.
    g_scratch.clear();
}

// Installed as the terminate handler. It removes the folder and then passes control to the handler
// it replaced; abort ends the process when there was none or when it returns.
void remove_scratch_and_stop() {
    remove_scratch();
    if (g_next_terminate) g_next_terminate();
    std::abort();
}

// call_once installs the atexit hook and the terminate handler only once per process. Each
// construction then records its folder, replacing any earlier one, and destruction removes it.
struct ScratchFolder {
    explicit ScratchFolder(const fs::path& folder) {
        static std::once_flag once;
        std::call_once(once, [] {
            atexit(remove_scratch);
            g_next_terminate = std::set_terminate(remove_scratch_and_stop);
        });
        std::lock_guard<std::mutex> hold(g_scratch_lock);
        g_scratch = folder;
    }
    ~ScratchFolder() { remove_scratch(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace

// Each thread takes the next index from a shared atomic counter until all n are handed out. Every
// index therefore runs exactly once, and one slow texture does not hold back the rest. Returns
// only after all threads join.
void parallel_for(size_t n, int threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    if (threads < 1) threads = 1;
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < n;) job(i);
        });
    for (std::thread& t : pool) t.join();
}

// Cubic weights (Keys, a = -0.5) for enlarging n samples to 4n. ratio = (n + 16) / (4n + 32),
// exactly 1/4, and b is output sample i's centre in padded source coordinates. For i = 0, b =
// 8.125, the taps are padded samples 6 to 9, and s - 8 wraps them to source samples n - 2, n - 1,
// 0 and 1.
std::vector<ResampleTap> qzr_taps(int n) {
    std::vector<ResampleTap> taps;
    if (n <= 0) return taps;
    taps.resize(size_t(n) * SCALE);
    const double ratio = double(n + 2 * TAP_PAD) / double(SCALE * n + SCALE * 2 * TAP_PAD);
    for (int i = 0; i < SCALE * n; ++i) {
        ResampleTap& t = taps[size_t(i)];
        const double b = ratio * (i + SCALE * TAP_PAD + 0.5);
        int first = int(b - 2 + 0.5);
        if (first <= 0) first = 0;
        int last = std::min(int(b + 2 + 0.5), n + 2 * TAP_PAD);
        int count = std::min(last - first, TAPS_MAX);
        if (count <= 0) continue;
        t.count = count;
        double total = 0;
        for (int j = 0; j < count; ++j) {
            const int s = first + j;
            const double x = std::fabs(s - b + 0.5);
            double wgt = 0;
            if (x < 1)
                wgt = 1.5 * x * x * x - 2.5 * x * x + 1;
            else if (x < 2)
                wgt = -0.5 * (x * x * x - 5 * x * x + 8 * x - 4);
            t.weight[j] = wgt;
            t.index[j] = (n + (s - TAP_PAD) % n) % n;
            total += wgt;
        }
        // Weights are divided by their sum, so a flat texture stays flat after enlarging.
        if (total != 0)
            for (int j = 0; j < count; ++j) t.weight[j] /= total;
    }
    return taps;
}

// The Gaussian blur kernel for a ring of n samples. spectrum holds exp(-2 pi^2 sigma^2 f^2 / n^2)
// for each signed frequency f, and k[i], the weight for a shift of i, is its inverse cosine
// transform. Because spectrum[0] is 1, the weights sum to 1. The cost is n^2 multiplications.
std::vector<double> qzr_kernel(int n, double sigma) {
    std::vector<double> k;
    if (n <= 0) return k;
    k.assign(size_t(n), 0.0);
    std::vector<double> spectrum(static_cast<size_t>(n), 0.0);
    for (int f = 0; f < n; ++f) {
        // Frequencies in the upper half count as negative. The resulting kernel is symmetric: k[i]
        // equals k[n - i].
        const int fp = f < (n + 1) / 2 ? f : f - n;
        const double a = std::numbers::pi * sigma * fp / n;
        spectrum[size_t(f)] = std::exp(-2 * a * a);
    }
    // cos(2 pi j / n) for every j the sum below can ask for.
    std::vector<double> cosine(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) cosine[size_t(j)] = std::cos(2 * std::numbers::pi * double(j) / n);
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        // (f x i) mod n indexes the table because the cosine repeats every n; the 64-bit product
        // keeps that index exact.
        for (int f = 0; f < n; ++f) sum += spectrum[size_t(f)] * cosine[size_t((int64_t(f) * i) % n)];
        k[size_t(i)] = sum / n;
    }
    return k;
}

// Blurs a w x h image in place, wrapping around at all four edges. Does nothing when a side is not
// positive or the image holds fewer than w x h values.
void qzr_blur(std::vector<double>& image, int w, int h, double sigma) {
    if (w <= 0 || h <= 0 || image.size() < size_t(w) * size_t(h)) return;
    const std::vector<double> kx = qzr_kernel(w, sigma), ky = qzr_kernel(h, sigma);
    auto usable = [](const std::vector<double>& k) {
        std::vector<int> taps;
        // Keeps only shifts whose weight exceeds 1e-15 of the centre weight. A small sigma on a
        // wide image then loops over a handful of shifts rather than all w.
        const double cut = std::fabs(k[0]) * KERNEL_CUT;
        for (size_t t = 0; t < k.size(); ++t)
            if (std::fabs(k[t]) > cut) taps.push_back(int(t));
        return taps;
    };
    const std::vector<int> tx = usable(kx), ty = usable(ky);
    // Both passes add whole shifted rows, so the inner loops run over
    // contiguous memory: tmp(x, y) = sum_t kx(t) image((x - t) mod w, y),
    // then image(x, y) = sum_t ky(t) tmp(x, (y - t) mod h).
    std::vector<double> tmp(size_t(w) * h, 0.0);
    for (int y = 0; y < h; ++y) {
        const double* row = image.data() + size_t(y) * w;
        double* d = tmp.data() + size_t(y) * w;
        for (int t : tx) {
            const double k = kx[size_t(t)];
            // x >= t reads row[x - t]; x < t wraps to row[x - t + w].
            for (int x = 0; x < t; ++x) d[x] += k * row[x - t + w];
            for (int x = t; x < w; ++x) d[x] += k * row[x - t];
        }
    }
    // The image is cleared only after the horizontal pass has read it, because the vertical pass
    // adds into it.
    std::fill(image.begin(), image.begin() + ptrdiff_t(size_t(w) * h), 0.0);
    for (int y = 0; y < h; ++y) {
        double* d = image.data() + size_t(y) * w;
        for (int t : ty) {
            const double k = ky[size_t(t)];
            // Row (y - t) modulo h; adding h before the modulo keeps the row non-negative.
            const double* src = tmp.data() + size_t((y - t % h + h) % h) * w;
            for (int x = 0; x < w; ++x) d[x] += k * src[x];
        }
    }
}

// Fails without touching maps when the processor's normal map is not w x h with at least three
// channels, or when straight holds fewer than w x h x 4 bytes.
bool texture_maps(const Picture& premultiplied, const std::vector<uint8_t>& straight, const Settings& settings,
                  TextureMaps& maps) {
    const int w = premultiplied.width, h = premultiplied.height;
    Processor processor;
    processor.settings = settings;
    processor.make_normal = 1;
    processor.load(premultiplied);
    const CImg<uint8_t>& nm = processor.normal_map;
    if (nm.width() != w || nm.height() != h || nm.spectrum() < 3) return false;
    if (straight.size() < size_t(w) * h * 4) return false;

    const int W = w * SCALE, H = h * SCALE;
    const size_t big = size_t(W) * H;
    maps.width = W;
    maps.height = H;

    // Normal: enlarge each channel, then renormalise.
    const std::vector<ResampleTap> tx = qzr_taps(w), ty = qzr_taps(h);
    std::vector<float> channel[3];
    for (int c = 0; c < 3; ++c) {
        std::vector<float> plane(size_t(w) * h);
        // The normal map stores its channels as separate planes, channel c starting w x h values
        // after channel c - 1. The output is interleaved RGB.
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = nm.data()[i + size_t(c) * w * h];
        channel[c] = enlarge(plane, w, h, tx, ty);
    }
    maps.normal.resize(big * 3);
    for (size_t i = 0; i < big; ++i) {
        float n[3];
        // Bytes go to -1..1 and back after dividing by the length, because interpolation shortens
        // the vectors. The 0.000001 floor avoids dividing by zero. A component of 0 comes out as
        // 128.
        for (int c = 0; c < 3; ++c) n[c] = channel[c][i] / 127.5f - 1.0f;
        float len = std::max(0.000001f, std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
        for (int c = 0; c < 3; ++c) {
            float v = (n[c] / len + 1.0f) * 127.5f + 0.5f;
            int b = v > 0 ? int(std::min(v, 255.0f)) : 0;
            maps.normal[i * 3 + c] = uint8_t(b);
        }
    }

    // Grey and its median.
    std::vector<double> g(size_t(w) * h);
    for (size_t i = 0; i < g.size(); ++i) {
        const uint8_t* p = straight.data() + i * 4;
        // Grey in 0..1 from straight (not premultiplied) RGB, weighted 11, 16 and 5
        // thirty-seconds. White gives (11 + 16 + 5) x 255 / 32 / 255 = 1.
        g[i] = (11.0 * p[0] + 16.0 * p[1] + 5.0 * p[2]) * 0.03125 / 255.0;
    }
    const double m = median_of(g);

    std::vector<double> height(big);
    // Each texel fills a 4 x 4 block, and the 2.8 blur then smooths the steps.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) height[size_t(y) * W + x] = g[size_t(y / SCALE) * w + x / SCALE];
    qzr_blur(height, W, H, GREY_BLUR);
    const double spread = std::max(SPREAD_PER_MEDIAN * m, SPREAD_MIN);
    for (double& v : height) {
        // t measures grey against the median in units of spread. One spread darker gives 0.62 -
        // 0.36 x tanh(1) = 0.35; one spread brighter gives 0.62 + 0.126 x tanh(1) = 0.72.
        const double t = (v - m) / spread;
        v = t < 0 ? HEIGHT_BASE + HEIGHT_DOWN * std::tanh(t) : HEIGHT_BASE + HEIGHT_UP * std::tanh(t);
    }
    std::vector<double> cavity(height);
    qzr_blur(cavity, W, H, CAVITY_BLUR);
    // cavity is how far the blurred surroundings stand above each point, and zero where the point
    // is level or higher. wide spreads it further, and both darken the occlusion.
    for (size_t i = 0; i < big; ++i) cavity[i] = std::max(0.0, cavity[i] - height[i]);
    std::vector<double> wide(cavity);
    qzr_blur(wide, W, H, CAVITY_WIDE_BLUR);
    std::vector<double> occlusion(big);
    for (size_t i = 0; i < big; ++i) occlusion[i] = 1 - CAVITY_WEIGHT * cavity[i] - CAVITY_WIDE_WEIGHT * wide[i];
    qzr_blur(occlusion, W, H, OCCLUSION_BLUR);

    maps.occlusion.resize(big);
    maps.height_map.resize(big);
    for (size_t i = 0; i < big; ++i) {
        const double o = occlusion[i];
        // Occlusion under 0.45 is held at 115 and over 1 at 255. Height under 0 gives 0 and over 1
        // gives 255.
        maps.occlusion[i] = o < OCCLUSION_FLOOR ? OCCLUSION_FLOOR_BYTE : o > 1 ? 255 : uint8_t(o * 255 + 0.5);
        const double hv = height[i];
        maps.height_map[i] = hv < 0 ? 0 : uint8_t(std::min(1.0, hv) * 255 + 0.5);
    }
    return true;
}

// Returns a failure count: 1 when the preset cannot be read or the folder holds no PNG files,
// otherwise the textures that failed plus the missing numbers.
size_t qzr_tiles(fs::path data, fs::path out, const char* name, fs::path preset, int jobs) {
    TextureJob job;
    if (!apply_preset_file(text_of(preset), job.settings)) {
        fprintf(stderr, "preset %s: cannot open\n", text_of(preset).c_str());
        fflush(stderr);
        return 1;
    }
    // Tile is forced on after the preset is read, whatever the preset says.
    job.settings.Tile = 1;
    job.name = name;

    const fs::path folder = data / "textures" / name;
    // A folder that cannot be listed gives an empty list.
    std::error_code ec;
    if (folder_listable(folder))
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_regular_file(e2) && lower(text_of(it->path().extension())) == ".png")
                job.textures.push_back(it->path());
        }
    // Sorted so that job indices follow path order rather than the order the directory gives.
    std::sort(job.textures.begin(), job.textures.end());
    if (job.textures.empty()) {
        fprintf(stderr, "no textures in %s\n", text_of(folder).c_str());
        fflush(stderr);
        return 1;
    }

    // The textures are numbered 000, 001, ...: a number missing below the
    // highest one is a texture that was never unpacked.
    size_t missing = 0;
    std::vector<bool> present;
    for (const fs::path& p : job.textures)
        if (int n = texture_number(p); n >= 0) {
            if (present.size() <= size_t(n)) present.resize(size_t(n) + 1, false);
            present[size_t(n)] = true;
        }
    for (size_t n = 0; n < present.size(); ++n)
        if (!present[n]) {
            char name[32];
            snprintf(name, sizeof name, "%03zu.png", n);
            fprintf(stderr, "missing texture %s\n", text_of(folder / name).c_str());
            ++missing;
        }
    fflush(stderr);

    job.destination = out / "relyst" / name;
    const size_t total = job.textures.size();
    // About ten progress lines: 25 textures give a step of 2, and fewer than 10 give a step of 1.
    job.step = total < PROGRESS_PARTS ? 1 : total / PROGRESS_PARTS;
    printf("qzr maps: %s: normal, occlusion and height maps for %zu textures\n", name, total);
    fflush(stdout);
    parallel_for(total, jobs, [&](size_t i) { texture_job(job, i); });
    const size_t failed = size_t(job.failed.load()) + missing;
    printf("qzr maps: %s: %zu textures' maps made, %zu failed\n", name, total, failed);
    fflush(stdout);
    return failed;
}

// Returns 1 when any step failed, otherwise 0 after writing made.txt. Failures are summed over
// both texture folders, plus one for each sprite step whose folder or preset is missing or whose
// relyst_main call returns non-zero.
int qzr_run(const char* self, fs::path data, fs::path out, fs::path presets, int jobs) {
    const auto start = std::chrono::steady_clock::now();
    tool_init();
    const fs::path relyst = out / "relyst";
    const fs::path made = relyst / "made.txt";
    // Every map is made again at every run: a map already there may be of
    // another game, or cut short, whatever its date says. made.txt goes
    // first, so a run that does not finish leaves none.
    std::error_code ec;
    fs::remove(made, ec);

    const fs::path texture_preset = presets / "texture.preset";
    size_t failures = qzr_tiles(data, out, "walls", texture_preset, jobs) +
                      qzr_tiles(data, out, "floors", texture_preset, jobs);

    for (const MapStep& row : MAP_STEPS) {
        const fs::path source = (data / row.folder).make_preferred(),
                       destination = (relyst / row.folder).make_preferred(), preset = presets / row.preset;
        std::error_code e1, e2;
        if (!fs::is_directory(source, e1) || !fs::is_regular_file(preset, e2)) {
            fprintf(stderr, "missing: %s or %s\n", text_of(source).c_str(), text_of(preset).c_str());
            fflush(stderr);
            ++failures;
            continue;
        }
        // The relief tool goes on with its defaults when its preset cannot
        // be read; here that would make maps the preset does not describe
        // and count them made.
        if (Settings probe; !apply_preset_file(text_of(preset), probe)) {
            fprintf(stderr, "preset %s: cannot open\n", text_of(preset).c_str());
            fflush(stderr);
            ++failures;
            continue;
        }
        std::string jobs_text = std::to_string(jobs);
        // relyst_main gets its own argument list, starting with the running program's name, or
        // relyst-cli when self is null.
        std::vector<std::string> args = {self ? self : "relyst-cli", "-q", "-n", "-o", "-p", "-r", text_of(preset),
                                         "-d", text_of(source), "-l", text_of(destination), "-j", jobs_text};
        if (row.median) args.push_back("--occlusion-thresh-median");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        printf("qzr maps: %s: normal, occlusion and height maps\n", row.folder);
        fflush(stdout);
        // qzr_progress names the folder only while relyst_main runs for it.
        qzr_progress.store(row.folder);
        int rc = relyst_main(int(args.size()), argv.data());
        qzr_progress.store(nullptr);
        if (rc != 0) ++failures;
        fflush(stdout);
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int result;
    if (failures) {
        printf("qzr maps: %zu steps FAILED, %.1f s\n", failures, seconds);
        result = 1;
    } else {
        // Text mode: the line ends as the system's text files do.
        const std::string made_text = text_of(made);
        make_dirs_for(made_text.c_str());
        // When made.txt cannot be opened, the run still reports success, without the file.
        if (FILE* f = fopen_native(made_text.c_str(), "w")) {
            fputs(MADE_TEXT, f);
            fclose(f);
        }
        printf("qzr maps: all made in %s, %.1f s\n", text_of(relyst).c_str(), seconds);
        result = 0;
    }
    fflush(stdout);
    return result;
}

// Unpacks the game's pictures into OUT/relyst/unpack-tmp and makes the maps from there. That
// folder is removed before the unpacking and again however the run ends.
int qzr_game(const char* self, const fs::path& game, const fs::path& out, const fs::path& presets, int jobs) {
    const fs::path scratch = out / "relyst" / "unpack-tmp";
    // Every folder below the scratch folder is made through the file layer,
    // whose paths the system lists; the scratch folder itself must be too,
    // or removing it could walk another folder's names.
    if (!folder_listable(scratch)) {
        fprintf(stderr, "relyst-cli: cannot make the folder %s: its path is longer than %d characters\n",
                text_of(scratch).c_str(), LISTABLE_PATH_MAX);
        fflush(stderr);
        return 1;
    }
    std::error_code ec;
    // Clears whatever an earlier run left there before the folder is registered.
    fs::remove_all(scratch, ec);
    // From here on, however the run ends, the scratch folder goes with it.
    ScratchFolder scratch_folder(scratch);
    fs::create_directories(scratch, ec);
    tool_init();
    printf("qzr maps: reading the game's own pictures from %s\n", text_of(game).c_str());
    fflush(stdout);
    int result;
    if (std::error_code e; !fs::is_directory(scratch, e)) {
        // Nothing can be written under OUT: said so, rather than as an
        // unpacking that fails on its first file.
        fprintf(stderr, "relyst-cli: cannot make the folder %s\n", text_of(scratch).c_str());
        fflush(stderr);
        result = 1;
    } else if (extract_missing(text_of(scratch).c_str(), text_of(game).c_str()) < 0) {
        fprintf(stderr, "relyst-cli: cannot read the game's files in %s\n", text_of(game).c_str());
        fflush(stderr);
        result = 1;
    } else {
        result = qzr_run(self, scratch, out, presets, jobs);
    }
    return result;
}

int relyst_cli_main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Any first argument other than --qzr or --qzr-game goes to relyst_main unchanged. A missing
    // required argument gives exit code 2.
    if (mode != "--qzr" && mode != "--qzr-game") return relyst_main(argc, argv);
    const bool game = mode == "--qzr-game";
    const int needed = game ? 2 : 1;
    if (argc - 2 < needed) {
        fputs(game ? "relyst-cli --qzr-game GAME OUT [PRESETS] [-j N]\n" : "relyst-cli --qzr DATA [PRESETS] [-j N]\n",
              stderr);
        return 2;
    }
    const fs::path first = absolute_of(argv[2]);
    // --qzr writes the maps under DATA itself, so its one folder is both source and output.
    const fs::path second = game ? absolute_of(argv[3]) : first;
    int jobs = default_jobs();
    fs::path presets;
    // After the required folders, "-j N" sets the job count. Any other argument is taken as the
    // presets folder, and the last one wins.
    for (int i = 2 + needed; i < argc; ++i) {
        if (std::string(argv[i]) == "-j" && i + 1 < argc) {
            jobs = jobs_from_text(argv[++i]);
        } else {
            presets = absolute_of(argv[i]);
        }
    }
    // Without a presets argument, the presets folder comes from qzr_self_dir of the program's
    // name.
    if (presets.empty()) presets = qzr_self_dir(argv[0]);
    if (game) {
        tool_init();
        return qzr_game(argv[0], first, second, presets, jobs);
    }
    return qzr_run(argv[0], first, first, presets, jobs);
}
