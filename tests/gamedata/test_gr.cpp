// GR pictures, animation pages and STRINGS.PAK: decode what the generator
// wrote, hand-made streams for the counting and grouping rules, and
// truncated or mutated files (run these under the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamegen.h"
#include "gamegen_hostile.h"
#include "gr.h"

namespace {

// The view points straight into b without copying, so it stays valid only while b lives and is not
// resized; the const_cast is needed because file_data's data pointer is non-const.
file_data as_file(const gg_bytes& b) {
    file_data f;
    f.data = const_cast<uint8_t*>(b.data());
    f.len = b.size();
    return f;
}

// Every byte holds its own index, so a decoded value can be traced back to the palette byte it
// came from; any index past 255 wraps through uint8_t.
gg_bytes identity_allpals() {
    gg_bytes p(GR_ALLPALS_BYTES);
    for (int i = 0; i < GR_ALLPALS_BYTES; i++) p[i] = uint8_t(i);   // palette k maps v to k x 16 + v
    return p;
}

// The buffer starts at the largest picture size filled with 0xEE. Only on success is it cut to w x
// h, so comparisons see exactly the decoded pixels; on failure the whole untouched buffer comes
// back.
std::vector<uint8_t> decode(const gg_bytes& archive, int index, const gg_bytes& pals, int* w, int* h, bool* ok) {
    std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE, 0xEE);
    *ok = gr_picture(as_file(archive), index, pals.data(), px.data(), w, h);
    // The product is taken in size_t so that two large sides cannot overflow int.
    if (*ok) px.resize(size_t(*w) * size_t(*h));
    return px;
}

// A 4-bit stream from a list of words.
gg_bytes words(std::initializer_list<int> ws, int bits = 4) {
    gg_bits b;
    // The width is set before any word is appended, so every word in the stream is written with
    // it: 4 bits by default, 5 for the five-bit count rows.
    b.word_bits = bits;
    for (int w : ws) b.word(w);
    return b.bytes;
}

// Wraps a hand-made word stream as an RLE picture, so the decoder follows exactly the words given
// instead of the generator's own encoding; aux picks the auxiliary palette the values go through.
gg_picture stream_picture(int w, int h, int aux, const gg_bytes& stream) {
    gg_picture p;
    p.type = GR_TYPE_RLE;
    p.width = w;
    p.height = h;
    p.aux = aux;
    p.stream = stream;
    return p;
}

}  // namespace

// ---- pictures ----------------------------------------------------------------------

TEST(GrPicture, DecodesWhatTheGeneratorWrote) {
    // The rows cover all three picture types, the smallest 1 x 1 picture, a width of 255, a tall
    // narrow raw picture and a picture of width 0.
    struct row {
        int type, w, h, aux;
    } rows[] = {
        {GR_TYPE_RLE, 16, 16, 3}, {GR_TYPE_RLE, 1, 1, 0},   {GR_TYPE_RLE, 255, 7, 31}, {GR_TYPE_RLE, 64, 64, 5},
        {GR_TYPE_PACKED, 9, 5, 7}, {GR_TYPE_PACKED, 1, 1, 2}, {GR_TYPE_RAW, 83, 114, 0}, {GR_TYPE_RAW, 3, 200, 0},
        {GR_TYPE_RLE, 0, 5, 1},
    };
    // A fixed seed makes the pattern pictures the same on every run.
    gg_rng rng(42);
    gg_bytes pals = identity_allpals();
    // The first 32 x 16 bytes get 255 - i % 256, so palette 0 maps value 3 to 252; an index that
    // skipped the mapping would then not match.
    for (int i = 0; i < 32 * 16; i++) pals[i] = uint8_t(255 - i % 256);   // not the identity: mapping must be applied
    std::vector<gg_picture> pics;
    for (auto& r : rows) pics.push_back(gg_pattern_picture(rng, r.type, r.w, r.h, r.aux));
    // All nine pictures go into one archive, so indices above 0 exercise the offset table as well
    // as the first entry.
    gg_bytes archive = gg_gr_encode_pictures(pics);
    // The count is asserted, not just expected, because the loop below indexes pictures by it.
    ASSERT_EQ(gr_count(as_file(archive)), int(pics.size()));
    for (size_t i = 0; i < pics.size(); i++) {
        SCOPED_TRACE(i);
        int w = -1, h = -1;
        bool ok;
        auto px = decode(archive, int(i), pals, &w, &h, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(w, pics[i].width);
        EXPECT_EQ(h, pics[i].height);
        // The expected indices come from the generator, using the same palettes.
        EXPECT_EQ(px, gg_picture_indices(pics[i], pals.data()));
    }
}

TEST(GrPicture, RunThenRepeatThroughTheAuxiliaryPalette) {
    // count 1 (a run follows), a run of 3 values, then count 5 of value 9.
    gg_bytes stream = words({1, 3, 4, 5, 6, 5, 9});
    gg_bytes archive = gg_gr_encode_pictures({stream_picture(8, 1, 2, stream)});
    gg_bytes pals = identity_allpals();
    int w, h;
    bool ok;
    auto px = decode(archive, 0, pals, &w, &h, &ok);
    ASSERT_TRUE(ok);
    // With aux 2 and identity palettes each value v becomes 32 + v: the run 4, 5, 6 gives 36, 37,
    // 38 and the five repeats of 9 give 41.
    EXPECT_EQ(px, (std::vector<uint8_t>{36, 37, 38, 41, 41, 41, 41, 41}));
}

TEST(GrPicture, LongCountsOf18And256) {
    gg_bytes pals = identity_allpals();
    // 0, 1, 2 is 18; 0, 0, 0, 1, 0, 0 is 256.
    struct row {
        gg_bytes stream;
        // expect_filled is how many pixels must come out as value 7.
        int w, h, expect_filled;
    } rows[] = {
        {words({0, 1, 2, 7}), 20, 1, 18},
        {words({0, 0, 0, 1, 0, 0, 7}), 16, 17, 256},
    };
    // Each picture has more pixels than its count (20 for 18, 16 x 17 = 272 for 256), so the tally
    // measures the count that was read, not the picture size.
    for (auto& r : rows) {
        gg_bytes archive = gg_gr_encode_pictures({stream_picture(r.w, r.h, 0, r.stream)});
        int w, h;
        bool ok;
        auto px = decode(archive, 0, pals, &w, &h, &ok);
        ASSERT_TRUE(ok);
        int filled = 0;
        // The comparison adds 1 for each pixel equal to 7 and 0 otherwise.
        for (uint8_t v : px) filled += v == 7;
        EXPECT_EQ(filled, r.expect_filled);
    }
}

TEST(GrCounts, NibbleAndFiveBitCounts) {
    struct row {
        gg_bytes stream;
        // bits picks the reader: 4 goes to nib_count and any other width to bit_count.
        int bits, expect;
    } rows[] = {
        {words({5}), 4, 5},
        {words({0, 1, 2}), 4, 18},
        {words({0, 0, 0, 1, 0, 0}), 4, 256},
        {words({0, 0, 0, 15, 15, 15}), 4, 4095},
        {words({0, 1, 2}, 5), 5, 18},   // shifts stay 4 and 8 for 5-bit words
        {words({0, 0, 0, 1, 0, 0}, 5), 5, 256},
        {words({31}, 5), 5, 31},
        {words({0, 20, 3}, 5), 5, 20 * 16 + 3},
        {gg_bytes{}, 4, 0},   // words past the end read as 0
    };
    for (auto& r : rows) {
        // The stream is built from its bytes, its length, a start of 0 and the word width.
        bit_stream s = {r.stream.data(), r.stream.size(), 0, r.bits};
        // The rows give the rule: a nonzero first word is the count itself; 0 then a, b gives a x
        // 16 + b (1, 2 is 18); 0, 0, 0 then a, b, c gives a x 256 + b x 16 + c (15, 15, 15 is
        // 4095).
        EXPECT_EQ(r.bits == 4 ? nib_count(&s) : bit_count(&s), r.expect);
    }
}

TEST(GrPicture, GroupCountersDifferBetweenPicturesAndFrames) {
    // count 2 with a group count of 0 (counter -1), then repeat 3 x value 5,
    // then the words 3, 6, 7, 8: a GR picture keeps reading repeat records
    // (3 x 6), a frame takes a used-up group and reads a run (6, 7, 8).
    gg_bytes stream = words({2, 0, 0, 0, 0, 0, 0, 3, 5, 3, 6, 7, 8});
    // The picture is 6 x 1, so decoding stops after the sixth pixel whichever way the last words
    // are read.
    gg_bytes archive = gg_gr_encode_pictures({stream_picture(6, 1, 0, stream)});
    gg_bytes pals = identity_allpals();
    int w, h;
    bool ok;
    auto px = decode(archive, 0, pals, &w, &h, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(px, (std::vector<uint8_t>{5, 5, 5, 6, 6, 6}));

    // The same words become the only frame of an animation page, so both decoders read identical
    // input.
    gg_crit_page page;
    gg_frame f;
    f.width = 6;
    f.height = 1;
    f.stream = stream;
    page.frames.push_back(f);
    gg_bytes bytes = gg_crit_encode(page);
    crit_page_info info;
    ASSERT_TRUE(crit_page(bytes.data(), bytes.size(), &info));
    uint8_t out[6];
    // The hot-spot outputs are passed as nullptr, which crit_frame accepts.
    ASSERT_TRUE(crit_frame(bytes.data(), bytes.size(), &info, 0, out, &w, &h, nullptr, nullptr));
    // The frame ends with the run 6, 7, 8, where the picture above repeated 6 three times.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{5, 5, 5, 6, 7, 8}));

    // A group of 2 (counter 1): two repeat records, then a run.
    gg_bytes grouped = words({2, 2, 3, 1, 3, 2, 2, 9, 9});
    // The grouped stream fills an 8 x 1 picture: two repeat records give 1, 1, 1 and 2, 2, 2, then
    // a run supplies 9, 9.
    archive = gg_gr_encode_pictures({stream_picture(8, 1, 0, grouped)});
    px = decode(archive, 0, pals, &w, &h, &ok);
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 9, 9}));
}

TEST(GrPicture, RefusesWhatTheArchiveDoesNotHold) {
    gg_rng rng(1);
    // A one-picture 4 x 4 archive is the base that each case below copies and breaks in one place.
    gg_bytes good = gg_gr_encode_pictures({gg_pattern_picture(rng, GR_TYPE_RLE, 4, 4, 0)});
    gg_bytes pals = identity_allpals();
    int w, h;
    bool ok;

    gg_bytes type6 = good;
    // The byte four past the offset field at byte 3 is set to 6, a type the decoder must refuse.
    type6[3 + 4] = 6;
    decode(type6, 0, pals, &w, &h, &ok);
    EXPECT_FALSE(ok) << "type 6";

    gg_bytes near_end = good;
    // The offset now leaves only three bytes for the picture.
    gg_set32(near_end, 3, uint32_t(near_end.size() - 3));
    decode(near_end, 0, pals, &w, &h, &ok);
    EXPECT_FALSE(ok) << "offset three bytes before the end";

    gg_bytes past_end = good;
    // An offset near the top of the 32-bit range, far past a file this small.
    gg_set32(past_end, 3, 0xFFFFFFF0u);
    decode(past_end, 0, pals, &w, &h, &ok);
    EXPECT_FALSE(ok) << "offset past the end";

    // A one-picture archive holds only index 0, so both -1 and 1 are out of range.
    decode(good, -1, pals, &w, &h, &ok);
    EXPECT_FALSE(ok);
    decode(good, 1, pals, &w, &h, &ok);
    EXPECT_FALSE(ok);

    gg_bytes short_table = {1, 200, 0, 0, 0, 0, 0};   // 200 pictures, no table
    decode(short_table, 0, pals, &w, &h, &ok);
    EXPECT_FALSE(ok);
    // Two bytes, and an empty file_data, both count as zero pictures instead of failing.
    EXPECT_EQ(gr_count(as_file(gg_bytes{1, 2})), 0);
    EXPECT_EQ(gr_count(file_data{}), 0);
}

TEST(GrPicture, ShortStreamsKeepWhatWasDecoded) {
    gg_rng rng(3);
    // A raw picture takes one byte per pixel, so cutting 30 bytes removes exactly the last 30 of
    // its 100 pixels.
    gg_picture raw = gg_pattern_picture(rng, GR_TYPE_RAW, 10, 10, 0);
    gg_bytes archive = gg_gr_encode_pictures({raw});
    archive.resize(archive.size() - 30);   // the last 30 pixels are gone
    gg_bytes pals = identity_allpals();
    int w, h;
    bool ok;
    auto px = decode(archive, 0, pals, &w, &h, &ok);
    ASSERT_TRUE(ok);
    // The 70 pixels still present come out equal to the raw values.
    for (int i = 0; i < 70; i++) EXPECT_EQ(px[i], raw.pixels[i]);
    // Pixels past the end of the data come out as 0, not as the 0xEE the buffer started with.
    for (int i = 70; i < 100; i++) EXPECT_EQ(px[i], 0);

    gg_picture rle = gg_pattern_picture(rng, GR_TYPE_RLE, 40, 40, 0);
    archive = gg_gr_encode_pictures({rle});
    // Half an RLE stream still decodes successfully; only success is checked here, not the pixels.
    archive.resize(archive.size() / 2);
    px = decode(archive, 0, pals, &w, &h, &ok);
    EXPECT_TRUE(ok);
}

// ---- animation pages ---------------------------------------------------------------

TEST(CritPage, DecodesWhatTheGeneratorWrote) {
    gg_rng rng(5);
    // Each page is built twice, once with 4-bit frames and once with 5-bit ones.
    for (bool five : {false, true}) {
        SCOPED_TRACE(five);
        gg_crit_page page;
        page.slots = {0, 1, 1, 2, 3};
        page.segments = {{0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}};
        std::array<uint8_t, 32> pal;
        // Entry i holds 3 x i, so entry 31 of the second palette must read 93.
        for (int i = 0; i < 32; i++) pal[i] = uint8_t(i * 3);
        page.palettes = {pal, pal};
        for (int f = 0; f < 4; f++) {
            gg_frame fr;
            // The four frames are 5 x 3, 12 x 12, 19 x 21 and 26 x 30, so every frame differs in
            // size from the others.
            fr.width = 5 + f * 7;
            fr.height = 3 + f * 9;
            fr.hot_x = f;
            fr.hot_y = 2 * f;
            fr.five_bit = five;
            fr.values = gg_pattern_picture(rng, GR_TYPE_RLE, fr.width, fr.height, 0).pixels;
            if (five)
                for (auto& v : fr.values) v = uint8_t(v * 2 + 1);   // up to 31
            page.frames.push_back(fr);
        }
        gg_bytes bytes = gg_crit_encode(page);
        crit_page_info info;
        ASSERT_TRUE(crit_page(bytes.data(), bytes.size(), &info));
        EXPECT_EQ(info.slot_count, 5);
        EXPECT_EQ(info.segment_count, 2);
        EXPECT_EQ(info.palette_count, 2);
        EXPECT_EQ(info.frame_count, 4);
        EXPECT_EQ(0, memcmp(info.slots, page.slots.data(), 5));
        EXPECT_EQ(info.segments[1][0], 7);
        EXPECT_EQ(info.palettes[1][31], 93);
        for (int f = 0; f < 4; f++) {
            // The full-size buffer is cut to w x h after decoding so it can be compared with the
            // frame's values.
            std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE);
            int w, h, hx, hy;
            ASSERT_TRUE(crit_frame(bytes.data(), bytes.size(), &info, f, px.data(), &w, &h, &hx, &hy));
            EXPECT_EQ(w, page.frames[f].width);
            EXPECT_EQ(h, page.frames[f].height);
            EXPECT_EQ(hx, f);
            EXPECT_EQ(hy, 2 * f);
            px.resize(size_t(w) * size_t(h));
            EXPECT_EQ(px, page.frames[f].values);
        }
        int w, h;
        uint8_t px[4];
        // Index 4 equals the frame count and -1 is below zero; both must be refused.
        EXPECT_FALSE(crit_frame(bytes.data(), bytes.size(), &info, 4, px, &w, &h, nullptr, nullptr));
        EXPECT_FALSE(crit_frame(bytes.data(), bytes.size(), &info, -1, px, &w, &h, nullptr, nullptr));
    }
}

// Twenty palettes are written, but only sixteen are kept, and the reader must still skip all
// twenty to find the frame that follows.
TEST(CritPage, TwentyPalettesKeepSixteenAndTheFramesAfterAllTwenty) {
    gg_crit_page page;
    page.slots = {0};
    for (int p = 0; p < 20; p++) {
        std::array<uint8_t, 32> pal;
        // Each palette is filled with its own number, so palettes[15][0] == 15 shows the first
        // sixteen were kept.
        pal.fill(uint8_t(p));
        page.palettes.push_back(pal);
    }
    gg_frame fr;
    fr.width = 3;
    fr.height = 2;
    fr.hot_x = 1;
    fr.values = {1, 2, 3, 4, 4, 4};
    page.frames.push_back(fr);
    gg_bytes bytes = gg_crit_encode(page);
    crit_page_info info;
    ASSERT_TRUE(crit_page(bytes.data(), bytes.size(), &info));
    EXPECT_EQ(info.palette_count, 16);
    EXPECT_EQ(info.palettes[15][0], 15);
    EXPECT_EQ(info.frame_count, 1);
    uint8_t px[6];
    int w, h, hx, hy;
    ASSERT_TRUE(crit_frame(bytes.data(), bytes.size(), &info, 0, px, &w, &h, &hx, &hy));
    EXPECT_EQ(std::vector<uint8_t>(px, px + 6), fr.values);
}

TEST(CritPage, RefusesPagesItCannotRead) {
    crit_page_info info;
    struct row {
        const char* what;
        gg_bytes page;
    } rows[] = {
        {"three bytes", {0, 0, 0}},
        {"slots do not fit", {0, 5, 1, 2, 3}},
        {"slots fill the page", {0, 2, 1, 2}},
        {"nothing after the segments", {0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"no frame count", {0, 0, 0, 0}},
        {"no frame", {0, 0, 0, 0, 0, 0}},
        {"the first 64 bytes of a page of 1 KB overwritten with 0xFF: 255 slots, then no frame",
         [] {
             // One KB of zeros whose first 64 bytes are 0xFF: the slot count reads as 255, and no
             // frame follows the slots.
             gg_bytes b(1024, 0);
             std::fill(b.begin(), b.begin() + 64, 0xFF);
             return b;
         }()},
    };
    for (auto& r : rows) EXPECT_FALSE(crit_page(r.page.data(), r.page.size(), &info)) << r.what;
    // A null pointer is refused even when a nonzero length is given.
    EXPECT_FALSE(crit_page(nullptr, 10, &info));

    // A frame offset whose header passes the end.
    gg_bytes page = {0, 0, 0, 0, 1, 0, 0xF0, 0};
    // These eight bytes parse as a page with one frame whose offset reaches past the buffer; the
    // page itself is accepted and only crit_frame refuses.
    ASSERT_TRUE(crit_page(page.data(), page.size(), &info));
    uint8_t px[1];
    int w, h;
    EXPECT_FALSE(crit_frame(page.data(), page.size(), &info, 0, px, &w, &h, nullptr, nullptr));
}

// ---- strings -----------------------------------------------------------------------

namespace {

// One string reported by strings_each, with the block number and index it came with.
struct collected {
    int block, index;
    std::string text;
};

// The text is copied by length, so it need not end in NUL; the callback always returns 0.
int collect(void* user, int block, int index, const char* text, int length) {
    static_cast<std::vector<collected>*>(user)->push_back({block, index, std::string(text, size_t(length))});
    return 0;
}

// The vector keeps every string reported before a failure, which the structural tests count.
std::vector<collected> read_strings(const gg_bytes& b, bool* ok) {
    std::vector<collected> out;
    *ok = strings_each(as_file(b), collect, &out);
    return out;
}

}  // namespace

TEST(Strings, DecodesWhatTheGeneratorWrote) {
    // A 'b' at every seventh place shows where a cut falls, not just how long the text is.
    std::string long_text(9000, 'a');
    for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = 'b';
    // The blocks include an empty string, newline, carriage return and backslash, a string of
    // exactly 8191 characters, one of 9000, and a block number as high as 3584.
    std::vector<gg_string_block> blocks = {
        {1, {"Hello there.", "", "two\nlines\\and\rreturn", "x"}},
        {4, {std::string(8191, 'q'), long_text}},
        {3584, {"a conversation's text"}},
    };
    gg_bytes b = gg_strings_encode(blocks);
    bool ok;
    auto got = read_strings(b, &ok);
    ASSERT_TRUE(ok);
    std::vector<collected> want;
    for (auto& blk : blocks)
        for (size_t j = 0; j < blk.strings.size(); j++) want.push_back({blk.number, int(j), blk.strings[j].substr(0, 8191)});
    // The size is asserted because the loop below indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].block, want[i].block);
        EXPECT_EQ(got[i].index, want[i].index);
        EXPECT_EQ(got[i].text, want[i].text) << i;
    }
    // Index 5 is the second string of block 4, the 9000-character one, since block 1 holds indices
    // 0 to 3 and block 4 starts at 4.
    EXPECT_EQ(got[5].text.size(), 8191u) << "a longer string is cut at 8191";
}

namespace {

// A tree of leaves 'a' (0) and '|' (1) under root 2, one block holding the
// given string bytes.
gg_bytes tiny_archive(const gg_bytes& string_bytes, int blocks = 1) {
    // A node count of 3 and three four-byte nodes follow; the third node is the root, and its last
    // two bytes are the children 0 and 1.
    gg_bytes b;
    gg_put16(b, 3);
    b.insert(b.end(), {'a', 2, 0xFF, 0xFF, '|', 2, 0xFF, 0xFF, 0, 0xFF, 0, 1});
    // Each directory entry is six bytes: a 16-bit block number 10 + k and a 32-bit offset.
    gg_put16(b, uint16_t(blocks));
    size_t dir = b.size();
    b.resize(dir + 6 * size_t(blocks));
    for (int k = 0; k < blocks; k++) {
        gg_set16(b, dir + 6 * k, uint16_t(10 + k));
        // Every offset is the end of the directory, where the one data block is appended below.
        gg_set32(b, dir + 6 * k + 2, uint32_t(b.size()));
    }
    // All blocks point at the same data.
    gg_put16(b, 1);
    // After the string count of 1 (the field StructuralFaults raises to 5000) comes one 16-bit
    // entry of 0, then the string's bits.
    gg_put16(b, 0);
    b.insert(b.end(), string_bytes.begin(), string_bytes.end());
    return b;
}

}  // namespace

TEST(Strings, BitsThatRunOutKeepTheLastCharacter) {
    bool ok;
    // Reading the bits from the top, 0x00 gives eight left turns, so eight 'a' come out before the
    // bits run out.
    auto got = read_strings(tiny_archive({0x00}), &ok);   // eight 'a', no end mark
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "aaaaaaaa");
    // 0x20 reads 0, 0, 1 from the top, and the '|' reached by the third bit ends the string, so
    // only the two 'a' before it are kept.
    got = read_strings(tiny_archive({0x20}), &ok);   // a, a, |
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "aa");
}

TEST(Strings, StructuralFaults) {
    bool ok;
    // A directory that claims three blocks but holds two whole entries: the
    // first two blocks are reported, then the run fails.
    gg_bytes b = tiny_archive({0x20}, 2);
    // The two-byte node count plus twelve node bytes put the block count at byte 14; raising it to
    // 3 makes the reader take a third entry from the block data that follows.
    gg_set16(b, 2 + 12, 3);
    std::vector<collected> got = read_strings(b, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(got.size(), 2u) << "blocks before the bad entry were reported";

    struct row {
        const char* what;
        gg_bytes file;
    } rows[] = {
        {"zero nodes", [] {
             // The node count is 0, followed by one directory entry for block 10 at offset 0.
             gg_bytes z;
             gg_put16(z, 0);
             gg_put16(z, 1);
             gg_put16(z, 10);
             gg_put32(z, 0);
             return z;
         }()},
        {"tree past the end", [] {
             gg_bytes z;
             // The tree claims 100 nodes of four bytes each, but the file holds only 50 bytes.
             gg_put16(z, 100);
             z.resize(50);
             return z;
         }()},
        {"three bytes", {1, 0, 0}},
        {"block offset past the end", [] {
             gg_bytes z = tiny_archive({0x20});
             // Node count, nodes, block count and block number come to 2 + 12 + 2 + 2 bytes, so
             // this overwrites the first entry's 32-bit offset.
             gg_set32(z, 2 + 12 + 2 + 2, 0x7FFFFFFF);
             return z;
         }()},
        {"offset table past the end", [] {
             gg_bytes z = tiny_archive({0x20});
             // The string count sits five bytes before the end (two for the count, two for the
             // offset entry, one data byte), and 5000 offsets cannot fit.
             gg_set16(z, z.size() - 5, 5000);
             return z;
         }()},
    };
    for (auto& r : rows) {
        read_strings(r.file, &ok);
        EXPECT_FALSE(ok) << r.what;
    }
}

// A directory and blocks that claim hours of decoding: each block gives at
// most its limit of strings, and the whole archive stops at its total.
TEST(Strings, DecodingWorkIsBounded) {
    struct row {
        const char* what;
        int entries, strings, chars;
        size_t reported;
        // want lists the expected strings_cut fields; -1 stands where no block or index was cut.
        strings_cut want;
    } rows[] = {
        {"a block of 9000 strings", 1, 9000, 8, STRINGS_PER_BLOCK_MAX, {1, 1, false, -1, -1}},
        {"one block named 3 times", 3, 9000, 8, 3 * STRINGS_PER_BLOCK_MAX, {3, 1, false, -1, -1}},
        {"65535 entries of 65535 strings of 8191 characters", 65535, 65535, 8191,
         STRINGS_TOTAL_MAX / STRINGS_BUF_SIZE, {1, 1, true, 1, int(STRINGS_TOTAL_MAX / STRINGS_BUF_SIZE)}},
        {"within the limits", 2, 100, 48, 200, {0, -1, false, -1, -1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // gg_hostile_strings builds the archive from the number of directory entries, the strings
        // per block and the characters per string.
        gg_bytes b = gg_hostile_strings(r.entries, r.strings, r.chars);
        std::vector<collected> out;
        strings_cut cut;
        // Hitting a limit is not a failure: strings_each still succeeds and reports where it
        // stopped through cut.
        ASSERT_TRUE(strings_each(as_file(b), collect, &out, &cut));
        EXPECT_EQ(out.size(), r.reported);
        EXPECT_EQ(cut.blocks, r.want.blocks);
        EXPECT_EQ(cut.first_block, r.want.first_block);
        EXPECT_EQ(cut.total, r.want.total);
        EXPECT_EQ(cut.stop_block, r.want.stop_block);
        EXPECT_EQ(cut.stop_index, r.want.stop_index);
        // Asserted first so that out.back() below is never taken on an empty vector.
        ASSERT_FALSE(out.empty());
        // The last string reported is whole, cut only at 8191 characters.
        EXPECT_EQ(out.back().text, std::string(size_t(std::min(r.chars, 8191)), 'a'));
    }
}

TEST(Strings, OddTreesEndEveryString) {
    bool ok;
    // One node: the root is a leaf and no bit is ever taken.
    gg_bytes one;
    // The node count is 1, and the root is 'z' with 0xFF in its other three bytes.
    gg_put16(one, 1);
    one.insert(one.end(), {'z', 0xFF, 0xFF, 0xFF});
    gg_put16(one, 1);
    gg_put16(one, 0);
    // The offset points just past this four-byte field, where the block's string count begins.
    gg_put32(one, uint32_t(one.size() + 4));
    gg_put16(one, 1);
    gg_put16(one, 0);
    one.push_back(0xAA);
    auto got = read_strings(one, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), 1u);
    // The root is itself a leaf, so the string is the single "z" and the byte 0xAA is never read.
    EXPECT_EQ(got[0].text, "z");

    // A child number past the nodes goes back to the root: never a loop
    // beyond the input.
    gg_bytes b = tiny_archive({0xFF, 0xFF});
    // Node bytes start after the two-byte count; the root is the third node at byte 8, and its
    // fourth byte is the right child, set to 144 with only three nodes.
    b[2 + 8 + 3] = 0x90;   // the root's right child does not exist
    got = read_strings(b, &ok);
    ASSERT_TRUE(ok);
    // Only the count is checked: the string ends within the input instead of looping.
    ASSERT_EQ(got.size(), 1u);
}

// ---- truncation and mutation ----------------------------------------------------------

namespace {

void decode_everything(const gg_bytes& b) {
    // The palettes are built once and shared by every call.
    static gg_bytes pals = identity_allpals();
    std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE);
    int w, h, hx, hy;
    file_data f = as_file(b);
    int n = gr_count(f);
    // At most four pictures and four frames are decoded per file, to bound the time over many
    // mutated inputs.
    for (int i = 0; i < n && i < 4; i++) gr_picture(f, i, pals.data(), px.data(), &w, &h);
    crit_page_info info;
    if (crit_page(b.data(), b.size(), &info))
        for (int i = 0; i < info.frame_count && i < 4; i++) crit_frame(b.data(), b.size(), &info, i, px.data(), &w, &h, &hx, &hy);
    // The callback ignores everything, so the user pointer can be nullptr.
    strings_each(f, [](void*, int, int, const char*, int) { return 0; }, nullptr);
}

void truncate_and_mutate(const gg_bytes& good, uint64_t seed) {
    // The step of 1 + size / 60 takes about sixty cut lengths from each file, whatever its size.
    for (size_t len = 0; len < good.size(); len += 1 + good.size() / 60) {
        gg_bytes cut(good.begin(), good.begin() + long(len));
        // The copy asks for its capacity to match its length, so a read past the end falls outside
        // the allocation where the sanitizer can catch it.
        cut.shrink_to_fit();
        decode_everything(cut);
    }
    gg_rng rng(seed);
    for (int i = 0; i < 100; i++) {
        gg_bytes m = good;
        int changes = rng.range(1, 8);
        // Each mutation changes one to eight bytes at random positions to random values.
        for (int c = 0; c < changes; c++) m[size_t(rng.range(0, int(m.size()) - 1))] = uint8_t(rng.next());
        decode_everything(m);
    }
}

}  // namespace

TEST(GameFormats, TruncatedAndMutatedFilesAreRefusedSafely) {
    gg_rng rng(9);
    std::vector<gg_picture> pics;
    // One picture of each type, 12 x 9, all with auxiliary palette 4.
    for (int t : {GR_TYPE_RLE, GR_TYPE_PACKED, GR_TYPE_RAW}) pics.push_back(gg_pattern_picture(rng, t, 12, 9, 4));
    truncate_and_mutate(gg_gr_encode_pictures(pics), 1);

    gg_crit_page page;
    page.slots = {0, 1};
    page.segments = {{0, 1, 0, 1, 0, 1, 0, 1}};
    // resize gives two zero-filled palettes.
    page.palettes.resize(2);
    for (bool five : {false, true}) {
        gg_frame fr;
        fr.width = 10;
        fr.height = 12;
        fr.five_bit = five;
        fr.values = gg_pattern_picture(rng, GR_TYPE_RLE, 10, 12, 0).pixels;
        page.frames.push_back(fr);
    }
    truncate_and_mutate(gg_crit_encode(page), 2);

    // Two string blocks, including an empty string and a newline.
    truncate_and_mutate(gg_strings_encode({{1, {"one", "two words", ""}}, {2, {"three\nfour"}}}), 3);
}
