// The GDI back end of smooth text under wine: the face list from the
// installed families (the wine prefix of scripts/wine-test has Tahoma and
// stands DejaVu Sans, Carlito and Caladea in for Verdana, Calibri and
// Cambria), the default face, a change of face, and the fonts folder's
// private fonts. The output checks shared with the Linux build are in
// tests/ui/test_smoothtext_output.cpp, built into this program too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "smoothtext.h"
#include "testutil.h"

namespace {

class SmoothGdi : public ::testing::Test {
protected:
    void SetUp() override { st_shutdown(); }
    void TearDown() override { st_shutdown(); }
    static std::vector<std::string> faces() {
        std::vector<std::string> out;
        for (int i = 0; i < st_face_count(); i++) out.push_back(st_face_label(i));
        return out;
    }
    static std::vector<uint8_t> cells_of(int code) {
        const st_glyph_set* s = set_get(0, 24);
        if (!s) return {};
        size_t n = size_t(s->cell_w) * size_t(s->cell_h);
        const uint8_t* c = s->cells + size_t(code - ST_FIRST_CODE) * n;
        return std::vector<uint8_t>(c, c + n);
    }
};

TEST_F(SmoothGdi, FaceListHoldsTheInstalledFamiliesInOrder) {
    EXPECT_EQ(faces(), (std::vector<std::string>{"Verdana", "Tahoma", "Calibri", "Cambria"}));
    EXPECT_STREQ(st_font_name(), "Tahoma") << "no Segoe UI here";
    EXPECT_EQ(st_face_find("calibri"), 2);
    EXPECT_EQ(st_face_find("Segoe UI"), -1);
    EXPECT_STREQ(st_face_label(99), "Verdana");
}

// Another face gives other glyphs; choosing the current face again keeps
// the sets.
TEST_F(SmoothGdi, ChangingTheFaceRebuildsTheSets) {
    st_set_face(st_face_find("Tahoma"));
    std::vector<uint8_t> tahoma = cells_of('a');
    ASSERT_FALSE(tahoma.empty());
    const st_glyph_set* s = set_get(0, 24);
    uint8_t* kept = s->cells;
    st_set_face(st_face_find("Tahoma"));
    EXPECT_EQ(set_get(0, 24)->cells, kept);
    st_set_face(st_face_find("Cambria"));
    EXPECT_STREQ(st_font_name(), "Cambria");
    std::vector<uint8_t> cambria = cells_of('a');
    ASSERT_EQ(cambria.size(), tahoma.size());
    EXPECT_NE(cambria, tahoma) << "a serif face draws another a";
}

// Font files of the install root's fonts folder become private fonts of the
// process and faces of the list; files that are no fonts are skipped. The
// folder's path is UTF-8: it may lie below folders whose names hold letters
// beyond ASCII.
TEST_F(SmoothGdi, FontsFolderAddsPrivateFaces) {
    qztest::TempDir tmp;
    const std::string serif = qztest::read_file("Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSerif.ttf");
    if (serif.empty()) GTEST_SKIP() << "fonts-dejavu-core's DejaVuSerif.ttf is not installed";
    for (const char* below : {"", "\\Spiele f\xC3\xBCr alle\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B"}) {
        SCOPED_TRACE(below);
        st_shutdown();  // the face list of the installed families alone
        const std::string fonts = tmp.str() + below + "\\fonts";
        qztest::write_file(fonts + "\\serif.ttf", serif);
        qztest::write_file(fonts + "\\notes.otf", "not a font");
        qztest::write_file(fonts + "\\empty.ttf", "");
        int before = st_face_count();
        st_load_font_dir(fonts.c_str());
        EXPECT_EQ(st_face_count(), before + 1);
        int i = st_face_find("DejaVu Serif");
        ASSERT_GE(i, 0);
        st_set_face(i);
        const st_glyph_set* s = set_get(0, 24);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(st_width(0, 24, "Hello"), 24);
        st_load_font_dir(fonts.c_str());
        EXPECT_EQ(st_face_count(), before + 1) << "a family is listed once";
        st_load_font_dir((tmp.str() + below + "\\missing").c_str());
        st_load_font_dir(nullptr);
        EXPECT_EQ(st_face_count(), before + 1);
    }
}

}  // namespace
