// End to end: the host program loads libqzview at run time, hands it the
// synthetic game, builds level 1 from the game's own map block and renders
// frames on lavapipe. The frames must show the level: lit walls on both
// sides of the corridor the camera walks, a lit floor below, many colours.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <string>

#include "base.h"
#include "gamegen.h"
#include "png.h"
#include "testutil.h"

namespace {

int run(const std::string& cmd, std::string* out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Mean brightness (0..255) of a rectangle of the frame.
double brightness(const png_image& img, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = img.rgba + 4 * (size_t(y) * size_t(img.width) + size_t(x));
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

}  // namespace

TEST(QzHost, RendersTheLevel) {
    qztest::TempDir tmp;
    ASSERT_TRUE(gg_write_folder(tmp / "game", gg_options{3, true}));
    std::string out;
    std::string cmd = "QZVIEW_DATA='" + tmp / "data" + "' LP_NUM_THREADS=2 '" QZHOST "' --lib '" QZVIEW_SO "' --game '" +
                      tmp / "game" + "' --level 1 --size 160x100 --frames 2 --out '" + tmp / "frames" + "'";
    ASSERT_EQ(run(cmd, &out), 0) << out;
    EXPECT_NE(out.find("qzview: level 1: "), std::string::npos) << out;

    for (const char* name : {"/frame000.png", "/frame001.png"}) {
        uint64_t mark = arena_mark();
        png_image img;
        ASSERT_TRUE(png_read((tmp.str() + "/frames" + name).c_str(), &img)) << name;
        ASSERT_EQ(img.width, 160);
        ASSERT_EQ(img.height, 100);
        std::set<uint32_t> colours;
        for (int i = 0; i < 160 * 100; i++) colours.insert(uint32_t(img.rgba[4 * i]) << 16 | img.rgba[4 * i + 1] << 8 | img.rgba[4 * i + 2]);
        EXPECT_GT(colours.size(), 200u) << name << ": not a cleared screen";
        EXPECT_GT(brightness(img, 0, 20, 30, 80), 20) << name << ": the left wall is lit";
        EXPECT_GT(brightness(img, 130, 20, 160, 80), 20) << name << ": the right wall is lit";
        EXPECT_GT(brightness(img, 40, 85, 120, 100), 20) << name << ": the floor below is lit";
        EXPECT_LT(brightness(img, 72, 42, 88, 58), brightness(img, 40, 85, 120, 100))
            << name << ": the carried light lights what is near, the corridor's far end is darker";
        arena_reset(mark);
    }
}
