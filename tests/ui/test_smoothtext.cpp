// Smooth text: sizes, the glyph-set cache, the Linux face list, fonts
// folders, Windows-1252 glyphs, drawing, and the checks on font files.
#include <functional>

#include "ui_fixtures.h"

using namespace uitest;

namespace {

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string dejavu() { return qztest::read_file(DEJAVU); }

// Reads a big-endian 32-bit value, which is how TrueType stores its numbers. Each byte goes
// through uint8_t first so that a byte of 0x80 or more does not sign-extend into the higher bits.
uint32_t be32(const std::string& f, size_t at) {
    return (uint32_t(uint8_t(f[at])) << 24) | (uint32_t(uint8_t(f[at + 1])) << 16) | (uint32_t(uint8_t(f[at + 2])) << 8) |
           uint8_t(f[at + 3]);
}
// Writes the low 16 bits of v big-endian at position at. Any higher bits are dropped, so callers
// pass values that fit in 16 bits.
void put16(std::string& f, size_t at, unsigned v) {
    f[at] = char(v >> 8);
    f[at + 1] = char(v);
}
// High half first: 0x7FFFFFF0 becomes the bytes 7F FF, then FF F0.
void put32(std::string& f, size_t at, uint32_t v) {
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}
// Offset of a table's directory record.
size_t table_record(const std::string& f, const char* tag) {
    // The table count is at offset 4 of the font header. Records start at offset 12 and are 16
    // bytes each: tag, checksum, offset, length. If no tag matches, the function returns 0.
    size_t n = (uint8_t(f[4]) << 8) | uint8_t(f[5]);
    for (size_t i = 0; i < n; i++)
        if (f.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
    return 0;
}
// The table's offset lies 8 bytes into its record; the damage cases below read the length at +12.
size_t table(const std::string& f, const char* tag) { return be32(f, table_record(f, tag) + 8); }

class Smooth : public Fresh {
protected:
    qztest::TempDir dir;
    void SetUp() override {
        Fresh::SetUp();
        // The skip comes after Fresh::SetUp, so shared state is reset even for skipped tests.
        if (!std::filesystem::exists(DEJAVU)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    // A fonts folder holding one file; its face becomes the current one.
    void use_font_file(const std::string& name, const std::string& bytes) {
        qztest::write_file(dir / ("fonts/" + name), bytes);
        st_load_font_dir((dir / "fonts").c_str());
        int i = st_face_find("DejaVu Sans");
        // An ASSERT in a void helper returns only from the helper, so the calling test goes on and
        // fails its own later checks.
        ASSERT_GE(i, 0);
        st_set_face(i);
    }
    static const uint8_t* cell(st_glyph_set* s, int code) {
        // Cells are stored in code order from ST_FIRST_CODE, and each one is cell_w * cell_h
        // coverage bytes.
        return s->cells + size_t(code - ST_FIRST_CODE) * size_t(s->cell_w) * size_t(s->cell_h);
    }
    static int ink(st_glyph_set* s, int code) {
        int sum = 0;
        const uint8_t* c = cell(s, code);
        // Counts covered pixels, not the sum of their coverage.
        for (int i = 0; i < s->cell_w * s->cell_h; i++) sum += c[i] != 0;
        return sum;
    }
    static bool same(st_glyph_set* s, int a, int b) {
        return memcmp(cell(s, a), cell(s, b), size_t(s->cell_w) * size_t(s->cell_h)) == 0;
    }
};

TEST(SmoothSize, PercentAndGameEm) {
    // The percentage is clamped to 20..300: 10 reads back as 20 and 500 as 300. It is set back to
    // 100 for the em checks that follow.
    st_set_size_pct(10);
    EXPECT_EQ(st_size_pct(), 20);
    st_set_size_pct(500);
    EXPECT_EQ(st_size_pct(), 300);
    st_set_size_pct(100);
    EXPECT_EQ(st_game_em(1080), 19);
    EXPECT_EQ(st_game_em(720), 13);
    EXPECT_EQ(st_game_em(2160), 38);
    EXPECT_EQ(st_game_em(300), 6);
    // A huge screen height stops at 60, while 300 gives 6.
    EXPECT_EQ(st_game_em(100000), 60);
}

TEST_F(Smooth, SystemFontsGiveTheBuiltInFaces) {
    EXPECT_GE(st_face_find("Verdana"), 0);
    EXPECT_GE(st_face_find("tahoma"), 0);
    // Without a freefonts folder there is no Segoe UI, and Tahoma is the default.
    EXPECT_EQ(st_face_find("Segoe UI"), -1);
    EXPECT_STREQ(st_font_name(), "Tahoma");
    // An index out of range gives the label of face 0.
    EXPECT_STREQ(st_face_label(9999), st_face_label(0));
    EXPECT_TRUE(st_usable());
}

// A freefonts folder beside the library (or up to four folders above it)
// supplies the Windows faces; "Segoe UI" then becomes the default.
TEST_F(Smooth, FreefontsFolderAboveTheLibrary) {
    std::string lib = dir / "a/b/c/d/e/lib";
    std::filesystem::create_directories(lib);
    struct row {
        const char* where;
        bool found;
    };
    // lib sits five levels below dir. The rows put freefonts in lib itself, then two, four and
    // five folders above it, and only the last is out of reach.
    for (row r : {row{"a/b/c/d/e/lib", true}, row{"a/b/c/d", true}, row{"a/b", true}, row{"a", false}}) {
        SCOPED_TRACE(r.where);
        // Removes every folder an earlier row wrote, so only the current row's copy exists.
        std::filesystem::remove_all(dir / "x");
        std::filesystem::remove_all(dir / "a/freefonts");
        std::filesystem::remove_all(dir / "a/b/freefonts");
        std::filesystem::remove_all(dir / "a/b/c/d/freefonts");
        std::filesystem::remove_all(lib + "/freefonts");
        // The file holds DejaVu bytes under the name selawk.ttf, yet a found row expects a Segoe
        // UI face.
        qztest::write_file(dir / (std::string(r.where) + "/freefonts/selawk.ttf"), dejavu());
        // Shutting down first makes the restart build the face list again.
        st_shutdown();
        st_freefonts_start(lib.c_str());
        EXPECT_EQ(std::string(st_freefonts_dir()).empty(), !r.found) << st_freefonts_dir();
        EXPECT_EQ(st_face_find("Segoe UI") >= 0, r.found);
        EXPECT_STREQ(st_font_name(), r.found ? "Segoe UI" : "Tahoma");
    }
    st_freefonts_start(nullptr);
}

TEST_F(Smooth, FontsFolderAddsFacesByFamilyName) {
    // This four-character name, the .txt file and the empty .ttf must each leave the face count
    // unchanged.
    qztest::write_file(dir / "fonts/.ttf", dejavu());     // name of 4 characters: not read
    qztest::write_file(dir / "fonts/notes.txt", dejavu());
    qztest::write_file(dir / "fonts/empty.ttf", "");
    int before = st_face_count();
    st_load_font_dir((dir / "fonts").c_str());
    EXPECT_EQ(st_face_count(), before);
    // The upper-case extension is accepted, and the face takes the font's family name, not the
    // file name.
    use_font_file("DEJAVU.TTF", dejavu());
    EXPECT_EQ(st_face_count(), before + 1);
    EXPECT_STREQ(st_font_name(), "DejaVu Sans");
}

// Windows-1252 bytes draw their own glyphs.
TEST_F(Smooth, Windows1252BytesDrawTheirGlyphs) {
    use_font_file("DejaVuSans.ttf", dejavu());
    st_glyph_set* s = set_get(0, 19);
    ASSERT_NE(s, nullptr);
    // cell_w is (px + px/3 + 2) * 2, so 19 + 6 + 2 = 27, doubled to 54; cell_h is 2 * px = 38.
    EXPECT_EQ(s->cell_w, (19 + 6 + 2) * 2);
    EXPECT_EQ(s->cell_h, 38);
    EXPECT_GT(ink(s, 128), 0) << "euro sign";
    EXPECT_FALSE(same(s, 128, '?'));
    // Byte 0x81 has no Windows-1252 character, so its cell equals the one for '?'.
    EXPECT_TRUE(same(s, 129, '?')) << "unassigned byte draws a question mark";
    EXPECT_GT(ink(s, 233), 0);
    EXPECT_FALSE(same(s, 233, 'e')) << "e with acute accent";
    EXPECT_GT(ink(s, 233), ink(s, 'e'));
    EXPECT_EQ(ink(s, ' '), 0);
    EXPECT_GT(st_width(0, 19, "\x80"), 0);
    EXPECT_EQ(st_width(0, 19, "\x01\x02"), 0);
    EXPECT_GT(st_height(0, 19), 19);
    EXPECT_LE(st_height(0, 19), 38);
}

TEST_F(Smooth, SetCacheEvictsTheLeastRecentlyUsed) {
    std::vector<st_glyph_set*> got;
    // Fills the cache with ST_SETS distinct sizes from 6 upward, which leaves px 6 as the oldest.
    for (int px = 6; px < 6 + ST_SETS; px++) got.push_back(set_get(0, px));
    for (auto* s : got) ASSERT_NE(s, nullptr);
    st_glyph_set* recent = got.back();
    uint8_t* cells = recent->cells;
    EXPECT_EQ(set_get(0, 6 + ST_SETS - 1), recent);
    // The same cells pointer shows the hit neither rebuilt nor reallocated the set.
    EXPECT_EQ(recent->cells, cells) << "a hit builds nothing";
    // A new size takes over the slot of the least recently used set, so the pointer equals got[0]
    // and its px becomes 30.
    st_glyph_set* thirteenth = set_get(0, 30);
    EXPECT_EQ(thirteenth, got[0]) << "the set of px 6 was the least recently used";
    EXPECT_EQ(thirteenth->px, 30);
    // Sizes are clamped to 6..96: 4 gives 6 (just evicted, so it is built again) and 200 gives 96.
    EXPECT_EQ(set_get(0, 4)->px, 6);
    EXPECT_EQ(set_get(0, 200)->px, 96);
    // Choosing the current face again keeps the sets.
    st_glyph_set* s = set_get(0, 19);
    cells = s->cells;
    // Choosing the face index that is already current must not empty the cache.
    st_set_face(st_face_find(st_font_name()));
    EXPECT_EQ(set_get(0, 19)->cells, cells);
}

TEST_F(Smooth, DrawBlendsCoverageAndClips) {
    use_font_file("DejaVuSans.ttf", dejavu());
    std::vector<uint32_t> buf(64 * 32, 0);
    // The pen starts at x 2 and returns 2 plus the text's width.
    int pen = st_draw(buf.data(), 64, 32, 2, 2, 0, 19, "H", 0xFF0000);
    EXPECT_EQ(pen, 2 + st_width(0, 19, "H"));
    bool red = false;
    for (uint32_t p : buf)
        if ((p >> 24) == 255 && (p & 0xFF) == 255 && ((p >> 8) & 0xFF) == 0) red = true;
    EXPECT_TRUE(red) << "full coverage leaves the colour, R in the low byte";
    // Odd buffers and far positions: nothing outside is touched.
    uint32_t one = 0;
    // A single-pixel buffer with glyphs mostly outside it: only that one pixel may be written.
    st_draw(&one, 1, 1, 0, -5, 0, 40, "W\xE9", 0xFFFFFF);
    // Pen positions near the ends of the int range, once negative and once positive.
    st_draw(&one, 1, 1, -0x7FFFFFF0, -0x7FFFFFF0, 0, 40, "W", 0xFFFFFF);
    st_draw(&one, 1, 1, 0x7FFFFFF0, 0x7FFFFFF0, 0, 40, "W", 0xFFFFFF);
    std::vector<uint32_t> odd(200 * 150, 0);
    st_draw(odd.data(), 200, 150, 190, 140, 0, 96, "WWWW", 0xFFFFFF);
    // With no buffer nothing is drawn, and the pen comes back unchanged at 7.
    EXPECT_EQ(st_draw(nullptr, 1, 1, 7, 0, 0, 19, "x", 0), 7);
}

// Damaged copies of a good font: each is refused with one log line and
// smooth text falls back (no sets, bitmap text).
TEST_F(Smooth, DamagedFontFilesAreRefusedOnce) {
    const std::string good = dejavu();
    struct damage {
        const char* what;
        std::function<void(std::string&)> apply;
        // The default message; only the compact-font case gives its own.
        const char* message = "is not a font stb_truetype reads";
    };
    const damage cases[] = {
        {"units per em zero", [](std::string& f) { put16(f, table(f, "head") + 18, 0); }},
        {"table beyond the file", [](std::string& f) { put32(f, table_record(f, "glyf") + 12, 0x7FFFFFF0); }},
        {"glyph location beyond its table",
         [](std::string& f) {
             size_t loca = table(f, "loca");
             // The word at head + 50 picks the loca format: 1 means 32-bit offsets, otherwise
             // 16-bit halves. Either way, entry 36 is pushed past the glyf table.
             bool wide = ((uint8_t(f[table(f, "head") + 50]) << 8) | uint8_t(f[table(f, "head") + 51])) == 1;
             if (wide) put32(f, loca + 4 * 36, 0x7FFFFFF0);
             else put16(f, loca + 2 * 36, 0xFFF0);
         }},
        {"metrics longer than their table", [](std::string& f) { put16(f, table(f, "hhea") + 34, 0xFFFF); }},
        {"cut after the name table",
         [](std::string& f) { f.resize(table(f, "name") + be32(f, table_record(f, "name") + 12)); }},
        // Compact-font outlines are not read at all: their structures are
        // walked without bounds, so no check of ours stands in front.
        {"compact-font outlines", [](std::string& f) { f.replace(table_record(f, "glyf"), 4, "CFF "); },
         "has compact-font (CFF) outlines, which are not read"},
        {"neither outline table", [](std::string& f) { f.replace(table_record(f, "glyf"), 4, "glyF"); }},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Each case starts from a shutdown state and an empty fonts folder, so the previous broken
        // file is not loaded again.
        st_shutdown();
        std::string bad = good;
        d.apply(bad);
        std::filesystem::remove_all(dir / "fonts");
        testing::internal::CaptureStderr();
        use_font_file("Broken.ttf", bad);
        EXPECT_EQ(set_get(0, 19), nullptr);
        EXPECT_EQ(set_get(0, 20), nullptr);
        EXPECT_FALSE(st_usable());
        EXPECT_EQ(st_width(0, 19, "abc"), 0);
        // With no usable face, the height falls back to the pixel size, 19.
        EXPECT_EQ(st_height(0, 19), 19);
        std::string err = testing::internal::GetCapturedStderr();
        size_t lines = std::count(err.begin(), err.end(), '\n');
        // A single line across the load and every query shows the font is refused once, not at
        // each call.
        EXPECT_EQ(lines, 1u) << err;
        EXPECT_NE(err.find("smoothtext: "), std::string::npos);
        EXPECT_NE(err.find(d.message), std::string::npos) << err;
    }
}

// Outlines that claim more than their bytes, and compound glyphs that name
// themselves, draw nothing; the rest of the set is built.
TEST_F(Smooth, DamagedOutlinesDrawNothing) {
    std::string f = dejavu();
    size_t head = table(f, "head"), loca = table(f, "loca"), glyf = table(f, "glyf");
    bool wide = ((uint8_t(f[head + 50]) << 8) | uint8_t(f[head + 51])) == 1;
    // maxp + 4 holds the number of glyphs.
    size_t glyphs = ((uint8_t(f[table(f, "maxp") + 4]) << 8) | uint8_t(f[table(f, "maxp") + 5]));
    auto at = [&](size_t g) -> size_t {
        // The short format stores half the offset, hence the doubling. at(g + 1) reads the entry
        // after each glyph, which loca always has.
        return wide ? be32(f, loca + 4 * g) : 2 * size_t((uint8_t(f[loca + 2 * g]) << 8) | uint8_t(f[loca + 2 * g + 1]));
    };
    int simple = 0, compound = 0;
    for (size_t g = 0; g < glyphs; g++) {
        size_t off = glyf + at(g);
        // Equal locations mean an empty glyph with no header to damage.
        if (at(g + 1) == at(g)) continue;
        // The signed contour count separates simple glyphs (positive) from compound ones
        // (negative).
        int16_t contours = int16_t((uint8_t(f[off]) << 8) | uint8_t(f[off + 1]));
        if (contours > 0) {
            // The contour end points start at offset 10. A last end point of 0xFFFE claims 65535
            // points, far more than the glyph's bytes hold.
            put16(f, off + 10 + 2 * size_t(contours - 1), 0xFFFE);  // last end point: 65535 points
            simple++;
        } else if (contours < 0) {
            // In a compound glyph, the first component's flags are at offset 10 and its glyph
            // index at 12.
            put16(f, off + 12, unsigned(g));  // the first component is the glyph itself
            compound++;
        }
    }
    ASSERT_GT(simple, 100);
    ASSERT_GT(compound, 10);
    use_font_file("Damaged.ttf", f);
    st_glyph_set* s = set_get(0, 24);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ink(s, 'A'), 0);
    EXPECT_EQ(ink(s, 233), 0);
    // The outlines are broken but the advances come from the metrics, so the width stays positive.
    EXPECT_GT(st_width(0, 24, "A"), 0) << "advances still come from the metrics";
}

// With a smooth face chosen but unusable, interface text stays visible in
// the bitmap font.
TEST_F(Smooth, UnusableFaceFallsBackToTheBitmapFont) {
    std::string bad = dejavu();
    // The same units-per-em damage as the first refused case.
    put16(bad, table(bad, "head") + 18, 0);
    testing::internal::CaptureStderr();
    use_font_file("Broken.ttf", bad);
    write_fonts(dir, sys_font());
    ASSERT_EQ(ui_start(dir.str().c_str(), 640, 400), 1);
    // ui_set_font takes the face index plus one.
    ui_set_font(st_face_find("DejaVu Sans") + 1);
    // 5 is the width of "A" in the bitmap font, so this proves the fallback is in use.
    EXPECT_EQ(ui_text_width(UI_FONT_NORMAL, "A"), 5);
    ui_text(UI_FONT_NORMAL, "A", 3, 3, 255, 255, 255);
    EXPECT_EQ(overlay_px(3, 3)[3], 255);
    // The stderr capture is dropped; it only keeps the refusal line out of the test output.
    testing::internal::GetCapturedStderr();
}

TEST_F(Smooth, SmoothInterfaceTextGoesToTheTextLayer) {
    ASSERT_EQ(ui_start("", 1920, 1080), 1);
    ui_set_font(st_face_find("Tahoma") + 1);
    int w = ui_text(UI_FONT_NORMAL, "Hello", 10, 10, 255, 255, 255);
    // At 1920x1080 the interface works in units of 4 layer pixels. The layer width is divided by 4
    // and rounded up, so 41 pixels gives 11.
    EXPECT_EQ(w, (st_width(0, 19, "Hello") + 3) / 4);
    EXPECT_EQ(overlay_px(10, 10)[3], 0) << "nothing in the overlay";
    int x0, y0, x1, y1;
    ASSERT_TRUE(ui_text_dirty_rect(&x0, &y0, &x1, &y1));
    // Interface x 10 becomes layer x 40.
    EXPECT_LE(x0, 40);
    EXPECT_GE(x1, 40 + st_width(0, 19, "Hello"));
    int lit = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) lit += ui_text_layer()[size_t(y) * 1920 + x] != 0;
    EXPECT_GT(lit, 50);
    EXPECT_EQ(ui_font_height(UI_FONT_NORMAL), (st_height(0, 19) + 3) / 4);
}

TEST_F(Smooth, ConversationGlyphs) {
    uint8_t cellbuf[64 * 64] = {};
    int adv = 0, asc = 0;
    // With a buffer, the call returns 1 and fills in the advance and ascent.
    ASSERT_EQ(st_conv_glyph(20, 'M', cellbuf, 40, 40, 4, &adv, &asc), 1);
    EXPECT_GT(adv, 10);
    EXPECT_GT(asc, 10);
    int sum = 0;
    for (uint8_t c : cellbuf) sum += c;
    EXPECT_GT(sum, 0);
    // Without a buffer, the call returns 0.
    EXPECT_EQ(st_conv_glyph(20, 'M', nullptr, 40, 40, 4, &adv, &asc), 0);
}

}  // namespace
