// PNG reading and writing against libpng on the same 1024 x 1024 RGBA
// picture, and the inflater and the writer on their own against libdeflate
// (when it was found at configure time) and zlib, on that picture and on
// every PNG of a full data tree.
//
// Ends with two lines of ratios of CPU times (CPU time stays steadier than
// wall time on a busy machine): libpng's or zlib's time divided by ours
// (above 1: ours is faster), then ours divided by libdeflate's (below 1:
// ours is faster). The writer's reference ("floor") is libdeflate's stored
// blocks (compression level 0) plus the CRC-32 of what they make.
//
// The data tree is the one in $QZ_BENCH_DATA_TREE, or else one unpacked
// from the full synthetic game into a temporary folder at the start.
//
// The inflater and the file builder are internal to png.cpp, so this file
// compiles png.cpp in to time them on their own; the rest comes from qzdata.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>
#ifdef QZ_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../src/gamedata/png.cpp"
#include "base.h"
#include "extract.h"
#include "gamegen.h"
#include "libpng_io.h"

namespace fs = std::filesystem;

namespace {

constexpr int SIDE = 1024;
constexpr int RGBA = 4;
const char* STORE_ROOT = "/qz-bench-store";  // a root that is not on disk
const char* STORE_PICTURE = "/qz-bench-store/pictures/wall.png";

// A picture like the data tree's: bricks with mortar lines, smooth light
// falloff, a few round shapes with soft alpha, and a little grain.
std::vector<uint8_t> make_picture() {
    std::vector<uint8_t> px(size_t(SIDE) * SIDE * RGBA);
    uint32_t r = 12345;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            r = r * 1103515245u + 12345u;
            int grain = int((r >> 16) & 7) - 4;
            int row = y / 32, bx = (x + (row & 1) * 32) / 64;
            bool mortar = y % 32 < 3 || (x + (row & 1) * 32) % 64 < 3;
            double light = 0.6 + 0.4 * std::cos((x - 512) / 700.0) * std::cos((y - 400) / 650.0);
            int base_r = mortar ? 90 : 140 + (bx * 37 + row * 11) % 50;
            int base_g = mortar ? 85 : 70 + (bx * 23 + row * 7) % 30;
            int base_b = mortar ? 80 : 50 + (bx * 13 + row * 5) % 20;
            double dx = (x % 256) - 128.0, dy = (y % 256) - 128.0;
            double d = std::sqrt(dx * dx + dy * dy);
            int alpha = d < 40 ? 128 + int(d * 3) : 255;
            uint8_t* p = &px[(size_t(y) * SIDE + x) * RGBA];
            auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(base_r * light + grain);
            p[1] = clamp(base_g * light + grain);
            p[2] = clamp(base_b * light + grain);
            p[3] = uint8_t(alpha);
        }
    return px;
}

const std::vector<uint8_t>& picture() {
    static std::vector<uint8_t> px = make_picture();
    return px;
}

// The picture as another writer makes it: libpng's default filters and
// zlib's default compression, in 8 KB IDATs.
const std::vector<uint8_t>& foreign_file() {
    static std::vector<uint8_t> file;
    if (file.empty()) libpng_write(picture().data(), SIDE, SIDE, -1, -1, file);
    return file;
}

// The joined IDAT data (the zlib stream) of a PNG file.
std::vector<uint8_t> zlib_stream_of(const std::vector<uint8_t>& f) {
    std::vector<uint8_t> z;
    for (size_t pos = 8; pos + 12 <= f.size();) {
        uint32_t len = load_be32(&f[pos]);
        if (len > f.size() - pos - 12) break;
        if (memcmp(&f[pos + 4], "IDAT", 4) == 0) z.insert(z.end(), &f[pos + 8], &f[pos + 8 + len]);
        pos += 12 + size_t(len);
    }
    return z;
}

const std::vector<uint8_t>& foreign_zlib() {
    static std::vector<uint8_t> z = zlib_stream_of(foreign_file());
    return z;
}

constexpr uint64_t RAW_LEN = uint64_t(SIDE * RGBA + 1) * SIDE;

void set_bytes(benchmark::State& state, uint64_t per_iteration) {
    state.SetBytesProcessed(int64_t(state.iterations() * per_iteration));
}

// ---- the data tree ------------------------------------------------------------------

// One PNG of the data tree: its zlib stream, and its pixels as the writer
// takes them (rows without filter bytes).
struct tree_picture {
    std::vector<uint8_t> zlib;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // 768 bytes, or empty
    int width = 0, height = 0, bytes_per_pixel = 0, colour_type = 0;
    uint64_t raw_len = 0;
};

std::vector<uint8_t> read_whole(const fs::path& p) {
    std::vector<uint8_t> v;
    FILE* f = fopen(p.string().c_str(), "rb");
    if (!f) return v;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    v.resize(size_t(n > 0 ? n : 0));
    if (fread(v.data(), 1, v.size(), f) != v.size()) v.clear();
    fclose(f);
    return v;
}

// Every PNG under `dir` that our reader takes, in path order.
std::vector<tree_picture> load_tree(const std::string& dir) {
    std::vector<fs::path> paths;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".png") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<tree_picture> out;
    for (const fs::path& p : paths) {
        std::vector<uint8_t> f = read_whole(p);
        if (f.size() < 33 || memcmp(&f[12], "IHDR", 4) != 0) continue;
        tree_picture t;
        t.width = int(load_be32(&f[16]));
        t.height = int(load_be32(&f[20]));
        t.colour_type = f[25];
        t.bytes_per_pixel = channels_of(t.colour_type);
        if (f[24] != 8 || t.bytes_per_pixel == 0 || f[28] != 0) continue;
        for (size_t pos = 8; pos + 12 <= f.size();) {
            uint32_t len = load_be32(&f[pos]);
            if (len > f.size() - pos - 12) break;
            if (memcmp(&f[pos + 4], "PLTE", 4) == 0 && len == PALETTE_BYTES)
                t.palette.assign(&f[pos + 8], &f[pos + 8 + len]);
            pos += 12 + size_t(len);
        }
        t.zlib = zlib_stream_of(f);
        const uint64_t row = uint64_t(t.width) * t.bytes_per_pixel;
        t.raw_len = (row + 1) * uint64_t(t.height);
        std::vector<uint8_t> raw(t.raw_len);
        uLongf n = uLongf(raw.size());
        if (uncompress(raw.data(), &n, t.zlib.data(), uLong(t.zlib.size())) != Z_OK || n != t.raw_len) continue;
        t.pixels.resize(row * uint64_t(t.height));
        for (int y = 0; y < t.height; y++) memcpy(&t.pixels[y * row], &raw[y * (row + 1) + 1], row);
        out.push_back(std::move(t));
    }
    return out;
}

const std::vector<tree_picture>& tree() {
    static std::vector<tree_picture> pictures = [] {
        if (const char* given = getenv("QZ_BENCH_DATA_TREE")) {
            std::vector<tree_picture> p = load_tree(given);
            if (p.empty()) fprintf(stderr, "bench_png: %s holds no PNG\n", given);
            return p;
        }
        const fs::path tmp = fs::temp_directory_path() / ("qz-bench-png-" + std::to_string(getpid()));
        fs::remove_all(tmp);
        gg_options o;
        o.full = true;
        gg_write_folder((tmp / "game").string(), o);
        arena_ensure();
        uint64_t mark = arena_mark();
        extract_missing((tmp / "data").string().c_str(), (tmp / "game").string().c_str());
        arena_reset(mark);
        std::vector<tree_picture> p = load_tree((tmp / "data").string());
        fs::remove_all(tmp);
        if (p.empty()) fprintf(stderr, "bench_png: the data tree holds no PNG\n");
        return p;
    }();
    return pictures;
}

// ---- the inflater's cases ------------------------------------------------------------

// Raw deflate streams (the zlib header and trailer left off) and the exact
// sizes they inflate to.
struct inflate_case {
    std::vector<std::vector<uint8_t>> streams;
    std::vector<uint64_t> raw_lens;
    uint64_t total = 0, largest = 0;
    void add(const uint8_t* zlib, size_t len, uint64_t raw_len) {
        streams.emplace_back(zlib + ZLIB_HEADER_LEN, zlib + len);
        raw_lens.push_back(raw_len);
        total += raw_len;
        largest = std::max(largest, raw_len);
    }
};

enum case_id { WALL_LIBPNG, WALL_FAST, TREE_STORED, TREE_ZLIB };

inflate_case make_case(case_id id) {
    inflate_case c;
    switch (id) {
    case WALL_LIBPNG: c.add(foreign_zlib().data(), foreign_zlib().size(), RAW_LEN); break;
    case WALL_FAST: {
        // zlib's fastest level: more literals and shorter matches.
        std::vector<uint8_t> f;
        libpng_write(picture().data(), SIDE, SIDE, 1, -1, f);
        std::vector<uint8_t> z = zlib_stream_of(f);
        c.add(z.data(), z.size(), RAW_LEN);
        break;
    }
    case TREE_STORED:
        for (const tree_picture& t : tree()) c.add(t.zlib.data(), t.zlib.size(), t.raw_len);
        break;
    case TREE_ZLIB:
        // The same raw data as another writer would compress it.
        for (const tree_picture& t : tree()) {
            std::vector<uint8_t> raw(t.raw_len);
            uLongf n = uLongf(raw.size());
            uncompress(raw.data(), &n, t.zlib.data(), uLong(t.zlib.size()));
            std::vector<uint8_t> z(compressBound(uLong(raw.size())));
            uLongf zn = uLongf(z.size());
            compress2(z.data(), &zn, raw.data(), uLong(raw.size()), 6);
            c.add(z.data(), zn, t.raw_len);
        }
        break;
    }
    return c;
}

const inflate_case& cases(case_id id) {
    static std::map<case_id, inflate_case> made;
    auto it = made.find(id);
    if (it == made.end()) it = made.emplace(id, make_case(id)).first;
    return it->second;
}

void BM_Inflate_Ours(benchmark::State& state, case_id id) {
    const inflate_case& c = cases(id);
    std::vector<uint8_t> out(c.largest);
    for (auto _ : state)
        for (size_t i = 0; i < c.streams.size(); i++) {
            const std::vector<uint8_t>& s = c.streams[i];
            if (inflate_raw(s.data(), s.size(), out.data(), c.raw_lens[i]) != int64_t(c.raw_lens[i]))
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    set_bytes(state, c.total);
}

#ifdef QZ_HAVE_LIBDEFLATE
void BM_Inflate_Libdeflate(benchmark::State& state, case_id id) {
    const inflate_case& c = cases(id);
    std::vector<uint8_t> out(c.largest), ours(c.largest);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state)
        for (size_t i = 0; i < c.streams.size(); i++) {
            const std::vector<uint8_t>& s = c.streams[i];
            size_t n = 0;
            if (libdeflate_deflate_decompress(d, s.data(), s.size(), out.data(), c.raw_lens[i], &n) != LIBDEFLATE_SUCCESS ||
                n != c.raw_lens[i])
                state.SkipWithError("libdeflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    // Both inflaters give the same bytes.
    for (size_t i = 0; i < c.streams.size(); i++) {
        const std::vector<uint8_t>& s = c.streams[i];
        libdeflate_deflate_decompress(d, s.data(), s.size(), out.data(), c.raw_lens[i], nullptr);
        inflate_raw(s.data(), s.size(), ours.data(), c.raw_lens[i]);
        if (memcmp(out.data(), ours.data(), c.raw_lens[i]) != 0) state.SkipWithError("the inflaters disagree");
    }
    libdeflate_free_decompressor(d);
    set_bytes(state, c.total);
}
#endif

void BM_Inflate_Zlib(benchmark::State& state, case_id id) {
    const inflate_case& c = cases(id);
    std::vector<uint8_t> out(c.largest);
    z_stream z{};
    inflateInit2(&z, -15);  // raw deflate, as ours
    for (auto _ : state)
        for (size_t i = 0; i < c.streams.size(); i++) {
            const std::vector<uint8_t>& s = c.streams[i];
            inflateReset(&z);
            z.next_in = (Bytef*)s.data();
            z.avail_in = uInt(s.size());
            z.next_out = out.data();
            z.avail_out = uInt(c.raw_lens[i]);
            if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != c.raw_lens[i]) state.SkipWithError("zlib failed");
            benchmark::DoNotOptimize(out.data());
        }
    inflateEnd(&z);
    set_bytes(state, c.total);
}

// ---- reading -----------------------------------------------------------------

void BM_Read_Ours(benchmark::State& state) {
    arena_ensure();
    file_memory_root(STORE_ROOT);
    const std::vector<uint8_t>& f = foreign_file();
    file_write(STORE_PICTURE, f.data(), f.size());
    for (auto _ : state) {
        uint64_t mark = arena_mark();
        png_image im;
        if (!png_read(STORE_PICTURE, &im)) state.SkipWithError("png_read failed");
        benchmark::DoNotOptimize(im.rgba);
        arena_reset(mark);
    }
    set_bytes(state, RAW_LEN);
}

void BM_Decode_Ours(benchmark::State& state) {
    arena_ensure();
    const std::vector<uint8_t>& f = foreign_file();
    for (auto _ : state) {
        uint64_t mark = arena_mark();
        png_image im;
        if (!png_decode(f.data(), f.size(), &im)) state.SkipWithError("png_decode failed");
        benchmark::DoNotOptimize(im.rgba);
        arena_reset(mark);
    }
    set_bytes(state, RAW_LEN);
}

void BM_Read_Libpng(benchmark::State& state) {
    const std::vector<uint8_t>& f = foreign_file();
    std::vector<uint8_t> rgba;
    for (auto _ : state) {
        if (!libpng_read(f, rgba)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    // Both readers give the same pixels.
    arena_ensure();
    uint64_t mark = arena_mark();
    png_image im;
    if (!png_decode(f.data(), f.size(), &im) || memcmp(im.rgba, rgba.data(), rgba.size()) != 0)
        state.SkipWithError("the readers disagree");
    arena_reset(mark);
    set_bytes(state, RAW_LEN);
}

// ---- writing -----------------------------------------------------------------

// The pictures a writer case writes, each in a block of its own made for
// the case in one go (as the floor's raw data is), so that both read
// their input from the same kind of memory.
struct write_picture {
    std::vector<uint8_t> pixels;
    int width, height, bytes_per_pixel, colour_type;
    const uint8_t* palette;
};

std::vector<write_picture> make_write_case(bool whole_tree) {
    std::vector<write_picture> v;
    if (!whole_tree) {
        v.push_back({picture(), SIDE, SIDE, RGBA, COLOUR_RGBA, nullptr});
        return v;
    }
    for (const tree_picture& t : tree())
        v.push_back({t.pixels, t.width, t.height, t.bytes_per_pixel, t.colour_type,
                     t.palette.empty() ? nullptr : t.palette.data()});
    return v;
}

// Made once, kept for every run (memory laid out the same each time).
const std::vector<write_picture>& write_case(bool whole_tree) {
    static std::map<bool, std::vector<write_picture>> made;
    auto it = made.find(whole_tree);
    if (it == made.end()) it = made.emplace(whole_tree, make_write_case(whole_tree)).first;
    return it->second;
}

uint64_t raw_total(const std::vector<write_picture>& pics) {
    uint64_t n = 0;
    for (const write_picture& p : pics) n += (uint64_t(p.width) * p.bytes_per_pixel + 1) * p.height;
    return n;
}

// The whole file built into a buffer kept from one run to the next: the
// writer's own work, without the allocation and the store.
void BM_Encode_Ours(benchmark::State& state, bool whole_tree) {
    const std::vector<write_picture>& pics = write_case(whole_tree);
    std::vector<encode_plan> plans(pics.size());
    uint64_t largest = 0;
    for (size_t i = 0; i < pics.size(); i++) {
        const write_picture& p = pics[i];
        if (!plan_encode("bench", p.pixels.data(), p.width, p.height, p.bytes_per_pixel, p.colour_type, p.palette,
                         &plans[i]))
            state.SkipWithError("plan failed");
        largest = std::max(largest, plans[i].total);
    }
    std::vector<uint8_t> out(largest);
    for (auto _ : state)
        for (size_t i = 0; i < pics.size(); i++) {
            const write_picture& p = pics[i];
            benchmark::DoNotOptimize(
                build_png(out.data(), plans[i], p.pixels.data(), p.width, p.height, p.colour_type, p.palette));
        }
    set_bytes(state, raw_total(pics));
}

#ifdef QZ_HAVE_LIBDEFLATE
// The raw data of a writer case, filter bytes in place, made once.
const std::vector<std::vector<uint8_t>>& floor_raws(bool whole_tree) {
    static std::map<bool, std::vector<std::vector<uint8_t>>> made;
    auto it = made.find(whole_tree);
    if (it != made.end()) return it->second;
    std::vector<std::vector<uint8_t>> raws;
    for (const write_picture& p : write_case(whole_tree)) {
        const size_t row = size_t(p.width) * p.bytes_per_pixel;
        std::vector<uint8_t> raw((row + 1) * p.height);
        for (int y = 0; y < p.height; y++) {
            raw[y * (row + 1)] = 0;
            memcpy(&raw[y * (row + 1) + 1], p.pixels.data() + y * row, row);
        }
        raws.push_back(std::move(raw));
    }
    return made.emplace(whole_tree, std::move(raws)).first->second;
}

// The floor: libdeflate's stored blocks of the same raw data (filter bytes
// in place beforehand) and the CRC-32 of the zlib stream they make.
void BM_Encode_Floor(benchmark::State& state, bool whole_tree) {
    const std::vector<write_picture>& pics = write_case(whole_tree);
    const std::vector<std::vector<uint8_t>>& raws = floor_raws(whole_tree);
    libdeflate_compressor* c = libdeflate_alloc_compressor(0);
    size_t largest = 0;
    for (const std::vector<uint8_t>& raw : raws) largest = std::max(largest, libdeflate_zlib_compress_bound(c, raw.size()));
    std::vector<uint8_t> out(largest);
    for (auto _ : state)
        for (const std::vector<uint8_t>& raw : raws) {
            size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
            if (!n) state.SkipWithError("libdeflate failed");
            benchmark::DoNotOptimize(libdeflate_crc32(0, out.data(), n));
        }
    libdeflate_free_compressor(c);
    set_bytes(state, raw_total(pics));
}
#endif

void BM_Write_Ours(benchmark::State& state) {
    arena_ensure();
    file_memory_root(STORE_ROOT);
    const uint8_t* px = picture().data();
    for (auto _ : state)
        if (!png_write(STORE_PICTURE, px, SIDE, SIDE, RGBA)) state.SkipWithError("png_write failed");
    set_bytes(state, RAW_LEN);
}

void BM_Write_Libpng(benchmark::State& state, int level, int filters) {
    const uint8_t* px = picture().data();
    std::vector<uint8_t> out;
    out.reserve(RAW_LEN + RAW_LEN / 8);
    for (auto _ : state) {
        if (!libpng_write(px, SIDE, SIDE, level, filters, out)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = double(out.size());
    set_bytes(state, RAW_LEN);
}

BENCHMARK(BM_Read_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Libpng)->Unit(benchmark::kMillisecond);

#define INFLATE_CASES(bm)                                                                                  \
    BENCHMARK_CAPTURE(bm, wall_libpng, WALL_LIBPNG)->Unit(benchmark::kMillisecond);                        \
    BENCHMARK_CAPTURE(bm, wall_fast, WALL_FAST)->Unit(benchmark::kMillisecond);                            \
    BENCHMARK_CAPTURE(bm, tree_stored, TREE_STORED)->Unit(benchmark::kMillisecond);                        \
    BENCHMARK_CAPTURE(bm, tree_zlib, TREE_ZLIB)->Unit(benchmark::kMillisecond);
INFLATE_CASES(BM_Inflate_Ours)
#ifdef QZ_HAVE_LIBDEFLATE
INFLATE_CASES(BM_Inflate_Libdeflate)
#endif
INFLATE_CASES(BM_Inflate_Zlib)

BENCHMARK_CAPTURE(BM_Encode_Ours, wall, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode_Ours, tree, true)->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_LIBDEFLATE
BENCHMARK_CAPTURE(BM_Encode_Floor, wall, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode_Floor, tree, true)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Libpng, default, -1, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Libpng, level0, 0, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Libpng, level0_nofilter, 0, LIBPNG_FILTER_NONE)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time so main can print the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // A single run's time, or the median when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                ms[r.run_name.str()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* label, const std::string& num, const std::string& den) {
        auto n = reporter.ms.find(num), d = reporter.ms.find(den);
        if (n != reporter.ms.end() && d != reporter.ms.end() && d->second > 0)
            printf(" %s %.2f", label, n->second / d->second);
    };
    printf("ratios (their CPU time / ours):");
    ratio("read", "BM_Read_Libpng", "BM_Read_Ours");
    ratio("decode", "BM_Read_Libpng", "BM_Decode_Ours");
    for (const char* c : {"wall_libpng", "wall_fast", "tree_stored", "tree_zlib"})
        ratio((std::string("inflate-zlib-") + c).c_str(), std::string("BM_Inflate_Zlib/") + c,
              std::string("BM_Inflate_Ours/") + c);
    ratio("write-default", "BM_Write_Libpng/default", "BM_Write_Ours");
    ratio("write-level0", "BM_Write_Libpng/level0", "BM_Write_Ours");
    ratio("write-level0-nofilter", "BM_Write_Libpng/level0_nofilter", "BM_Write_Ours");
    printf("\n");
#ifdef QZ_HAVE_LIBDEFLATE
    printf("ours against libdeflate (our CPU time / theirs):");
    for (const char* c : {"wall_libpng", "wall_fast", "tree_stored", "tree_zlib"})
        ratio((std::string("inflate-") + c).c_str(), std::string("BM_Inflate_Ours/") + c,
              std::string("BM_Inflate_Libdeflate/") + c);
    for (const char* c : {"wall", "tree"})
        ratio((std::string("write-") + c + "-vs-floor").c_str(), std::string("BM_Encode_Ours/") + c,
              std::string("BM_Encode_Floor/") + c);
    printf("\n");
#else
    printf("libdeflate was not found when this was built: no comparison with it\n");
#endif
    benchmark::Shutdown();
    return 0;
}
