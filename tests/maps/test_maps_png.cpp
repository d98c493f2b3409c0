// The maps' PNG writer and the picture conversions: exact file sizes, stored
// blocks, decoding what was written, premultiplied alpha.
#include <gtest/gtest.h>

#include <cstring>

#include "base.h"
#include "picture.h"
#include "png.h"
#include "relief_tool.h"
#include "testutil.h"

namespace {

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(MapsPng, GreyThreeByThreeIsEightyBytes) {
    tool_init();
    const uint8_t grey[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> f = png_file_bytes(grey, 3, 3, 1);
    ASSERT_EQ(f.size(), 80u);
    EXPECT_EQ(0, memcmp(f.data() + 12, "IHDR", 4));
    EXPECT_EQ(f[8 + 8 + 9], 0);  // colour type grey
    EXPECT_EQ(be32(f, 33), 12u + 2 + 5 + 4);
    EXPECT_EQ(0, memcmp(f.data() + 37, "IDAT", 4));
    EXPECT_EQ(f[43], 1);  // the one, last, stored block
    // The IEND chunk's CRC is the well-known constant.
    EXPECT_EQ(be32(f, f.size() - 4), 0xAE426082u);
}

TEST(MapsPng, StoredBlocksSplitAt65535) {
    tool_init();
    // 65535 bytes of filtered data: rows of 1 filter byte + 4 pixels x 3,
    // 5041 rows x 13 = 65533; use width so that (w*c+1)*h hits exactly.
    // 65535 = 3 x 5 x 17 x 257: 257 rows of 255 bytes (1 + 254 grey pixels).
    std::vector<uint8_t> pixels(254 * 257, 9);
    std::vector<uint8_t> one = png_file_bytes(pixels.data(), 254, 257, 1);
    uint32_t idat = be32(one, 33);
    EXPECT_EQ(idat, 2u + 5 + 65535 + 4);
    EXPECT_EQ(one[43], 1);
    // 65536 bytes: 256 rows of 256 (1 + 255): two blocks, the second of one byte.
    std::vector<uint8_t> more(255 * 256, 9);
    std::vector<uint8_t> two = png_file_bytes(more.data(), 255, 256, 1);
    EXPECT_EQ(be32(two, 33), 2u + 5 + 65535 + 5 + 1 + 4);
    EXPECT_EQ(two[43], 0);
    EXPECT_EQ(two[43 + 5 + 65535], 1);
}

TEST(MapsPng, WrittenMapsDecodeToWhatWasMade) {
    tool_init();
    qztest::TempDir dir;
    const int w = 5, h = 4;
    for (int channels : {1, 3, 4}) {
        std::vector<uint8_t> px(size_t(w) * h * channels);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + channels);
        std::string path = dir / ("deep/er/map" + std::to_string(channels) + ".png");
        ASSERT_TRUE(png_save(path, px.data(), w, h, channels));
        uint64_t mark = arena_mark();
        png_image img;
        ASSERT_TRUE(png_read(path.c_str(), &img)) << channels;
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        for (int i = 0; i < w * h; ++i) {
            const uint8_t* got = img.rgba + i * 4;
            const uint8_t* want = px.data() + i * channels;
            if (channels == 1) {
                EXPECT_EQ(got[0], want[0]);
                EXPECT_EQ(got[3], 255);
            } else {
                for (int c = 0; c < channels; ++c) EXPECT_EQ(got[c], want[c]) << channels << " " << i;
            }
        }
        arena_reset(mark);
    }
}

TEST(MapsPng, SaveMapChannelsAndAlpha) {
    tool_init();
    qztest::TempDir dir;
    Picture pic;
    pic.width = 3;
    pic.height = 3;
    pic.pixels.assign(36, 0);
    for (int i = 0; i < 9; ++i) pic.pixels[i * 4 + 3] = uint8_t(i * 20);
    CImg<uint8_t> two(3, 3, 1, 2, 7);
    EXPECT_FALSE(save_map(dir / "two.png", two, false, pic));
    EXPECT_FALSE(std::filesystem::exists(dir / "two.png"));

    // With use_alpha a grey map gains the picture's alpha, an RGB map too.
    CImg<uint8_t> grey(3, 3, 1, 1, 200);
    CImg<uint8_t> rgb(3, 3, 1, 3, 100);
    ASSERT_TRUE(save_map(dir / "g.png", grey, true, pic));
    ASSERT_TRUE(save_map(dir / "c.png", rgb, true, pic));
    for (const char* name : {"g.png", "c.png"}) {
        uint64_t mark = arena_mark();
        png_image img;
        ASSERT_TRUE(png_read((dir / name).c_str(), &img));
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(img.rgba[i * 4 + 3], i * 20) << name;
            EXPECT_EQ(img.rgba[i * 4], name[0] == 'g' ? 200 : 100) << name;
        }
        arena_reset(mark);
    }
}

TEST(MapsPng, PremultipliedPicturesAndGrey) {
    tool_init();
    qztest::TempDir dir;
    const uint8_t px[4 * 3] = {200, 100, 50, 128, 90, 80, 70, 0, 10, 20, 30, 255};
    ASSERT_TRUE(png_write((dir / "p.png").c_str(), px, 3, 1, 4));
    Picture pic;
    ASSERT_TRUE(load_picture(dir / "p.png", pic));
    ASSERT_EQ(pic.width, 3);
    EXPECT_EQ(pic.pixels[0], 100);
    EXPECT_EQ(pic.pixels[1], 50);
    EXPECT_EQ(pic.pixels[2], 25);
    EXPECT_EQ(pic.pixels[3], 128);
    CImg<float> rgba = rgba_cimg(pic);
    EXPECT_EQ(rgba(0, 0, 0, 0), 199);
    EXPECT_EQ(rgba(0, 0, 0, 1), 100);
    EXPECT_EQ(rgba(0, 0, 0, 2), 50);
    EXPECT_EQ(rgba(0, 0, 0, 3), 128);
    // Fully transparent: colour and grey 0 whatever was stored.
    EXPECT_EQ(rgba(1, 0, 0, 0), 0);
    CImg<uint8_t> grey = gray_cimg(pic);
    EXPECT_EQ(grey(1, 0), 0);
    EXPECT_EQ(grey(2, 0), (11 * 10 + 16 * 20 + 5 * 30) >> 5);

    EXPECT_FALSE(load_picture(dir / "missing.png", pic));
    qztest::write_file(dir / "junk.png", "not a png at all");
    EXPECT_FALSE(load_picture(dir / "junk.png", pic));
}

}  // namespace
