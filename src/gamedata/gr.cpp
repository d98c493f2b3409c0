// gr: GR pictures, CRIT animation pages and STRINGS.PAK. See gr.h.
#include "gr.h"

#include <cstring>

namespace {

constexpr uint64_t GR_HEADER = 3;          // format byte + picture count
constexpr uint64_t GR_PIC_HEADER = 6;      // type, width, height, palette, 2 unread
constexpr uint64_t GR_RAW_START = 5;       // raw pixels follow the first 5 bytes
constexpr int RECORDS_PER_PIXEL = 4;       // decoding stops after 4 x w x h records
constexpr int STRING_MAX_STEPS = 64;       // tree steps for one character
constexpr uint8_t NODE_LEAF = 0xFF;        // left child of a leaf
constexpr char STRING_END = '|';
constexpr uint64_t NODE_BYTES = 4;         // character, parent, left, right
constexpr uint64_t NODE_LEFT = 2;
constexpr uint64_t NODE_RIGHT = 3;
constexpr uint64_t DIR_ENTRY_BYTES = 6;    // block number, offset
constexpr uint64_t SEGMENT_BYTES = 8;      // frame numbers of one segment

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The run-length decoder shared by GR type 8 and CRIT frames. `map` turns a
// word into a pixel (the auxiliary palette) or is null for raw values.
// `gr_groups` selects the GR rule: only a group counter of exactly 0 is used up.
void rle_decode(bit_stream* s, uint8_t* pixels, int width, int height, const uint8_t* map, bool gr_groups) {
    const int total = width * height;
    const int max_records = RECORDS_PER_PIXEL * total;
    bool run = false;
    int group = 0;
    int filled = 0;
    for (int records = 0; filled < total && records < max_records; records++) {
        // Past the end of the stream every count reads 0, and no record of
        // count 0 fills a pixel: nothing more can change.
        if (s->bit >= s->len * 8) break;
        int n = bit_count(s);
        if (run) {
            for (int i = 0; i < n && filled < total; i++) {
                int v = bit_word(s);
                pixels[filled++] = map ? map[v & (GR_AUX_SIZE - 1)] : uint8_t(v);
            }
            run = false;
            continue;
        }
        if (n == 1) {
            run = true;
            continue;
        }
        if (n == 2) {
            group = bit_count(s) - 1;
            continue;
        }
        int v = bit_word(s);
        uint8_t px = map ? map[v & (GR_AUX_SIZE - 1)] : uint8_t(v);
        for (int i = 0; i < n && filled < total; i++) pixels[filled++] = px;
        bool used_up = gr_groups ? group == 0 : group <= 0;
        if (used_up)
            run = true;
        else
            group--;
    }
}

}  // namespace

int bit_word(bit_stream* s) {
    int v = 0;
    for (int i = 0; i < s->word_bits; i++) {
        uint64_t byte = s->bit >> 3;
        int bit = 0;
        if (byte < s->len) bit = (s->data[byte] >> (7 - (s->bit & 7))) & 1;
        v = (v << 1) | bit;
        s->bit++;
    }
    return v;
}

int bit_count(bit_stream* s) {
    int n = bit_word(s);
    if (n != 0) return n;
    int a = bit_word(s);
    int b = bit_word(s);
    n = a * 16 + b;
    if (n != 0) return n;
    a = bit_word(s);
    b = bit_word(s);
    int d = bit_word(s);
    return a * 256 + b * 16 + d;
}

int nib_count(bit_stream* s) {
    s->word_bits = 4;
    return bit_count(s);
}

int gr_count(file_data file) {
    if (!file.data || file.len < GR_HEADER) return 0;
    return rd16(file.data + 1);
}

bool gr_picture(file_data file, int index, const uint8_t* palettes, uint8_t* pixels, int* width, int* height) {
    if (!file.data || file.len < GR_HEADER || !pixels) return false;
    int count = rd16(file.data + 1);
    if (index < 0 || index >= count) return false;
    if (file.len < GR_HEADER + 4ull * uint64_t(count)) return false;
    uint64_t off = rd32(file.data + GR_HEADER + 4ull * uint64_t(index));
    // The type, the size and (for 4-bit pictures) the palette byte must lie
    // in the file: an offset three bytes before the end is refused.
    if (off + GR_HEADER >= file.len) return false;
    const uint8_t* pic = file.data + off;
    int type = pic[0];
    int w = pic[1];
    int h = pic[2];
    if (type != GR_TYPE_RAW && type != GR_TYPE_RLE && type != GR_TYPE_PACKED) return false;
    if ((type == GR_TYPE_RLE || type == GR_TYPE_PACKED) && !palettes) return false;
    memset(pixels, 0, size_t(w) * size_t(h));
    if (width) *width = w;
    if (height) *height = h;
    const uint64_t total = uint64_t(w) * uint64_t(h);
    if (type == GR_TYPE_RAW) {
        uint64_t start = off + GR_RAW_START;
        uint64_t avail = start < file.len ? file.len - start : 0;
        uint64_t n = total < avail ? total : avail;
        if (n) memcpy(pixels, file.data + start, n);
        return true;
    }
    const uint8_t* map = palettes + (pic[3] & (GR_AUX_PALETTES - 1)) * GR_AUX_SIZE;
    uint64_t start = off + GR_PIC_HEADER;
    bit_stream s = {file.data + (start < file.len ? start : file.len), start < file.len ? file.len - start : 0, 0, 4};
    if (type == GR_TYPE_PACKED) {
        for (uint64_t i = 0; i < total; i++) pixels[i] = map[bit_word(&s)];
        return true;
    }
    rle_decode(&s, pixels, w, h, map, true);
    return true;
}

bool crit_page(const uint8_t* page, uint64_t length, crit_page_info* info) {
    if (!info) return false;
    memset(info, 0, sizeof *info);
    if (!page || length <= 3) return false;
    uint64_t pos = 1;
    int slots = page[pos++];
    if (pos + uint64_t(slots) + 1 > length) return false;
    info->slot_count = slots;
    memcpy(info->slots, page + pos, size_t(slots));
    pos += uint64_t(slots);

    int segments = page[pos++];
    info->segment_count = segments;
    for (int g = 0; g < segments && pos + SEGMENT_BYTES <= length; g++) {
        memcpy(info->segments[g], page + pos, SEGMENT_BYTES);
        pos += SEGMENT_BYTES;
    }
    if (pos >= length) return false;

    int palettes = page[pos++];
    for (int p = 0; p < palettes && pos + CRIT_PALETTE_SIZE <= length; p++) {
        if (p < CRIT_MAX_PALETTES) memcpy(info->palettes[p], page + pos, CRIT_PALETTE_SIZE);
        pos += CRIT_PALETTE_SIZE;
    }
    info->palette_count = palettes > CRIT_MAX_PALETTES ? CRIT_MAX_PALETTES : palettes;

    if (pos + 2 > length) return false;
    int frames = page[pos];
    // A page that promises no frame has nothing to draw: its header is not
    // what it claims (a page whose first bytes were overwritten reads so).
    if (frames == 0) return false;
    pos += 2;
    info->frame_count = frames;
    for (int f = 0; f < frames && pos + 2 <= length; f++) {
        info->frame_offsets[f] = rd16(page + pos);
        pos += 2;
    }
    return true;
}

bool crit_frame(const uint8_t* page, uint64_t length, const crit_page_info* info, int index, uint8_t* pixels,
                int* width, int* height, int* hot_x, int* hot_y) {
    if (!page || !info || !pixels) return false;
    if (index < 0 || index >= info->frame_count || index >= 256) return false;
    uint64_t off = info->frame_offsets[index];
    if (off + CRIT_FRAME_HEADER > length) return false;
    const uint8_t* fr = page + off;
    int w = fr[0];
    int h = fr[1];
    if (width) *width = w;
    if (height) *height = h;
    if (hot_x) *hot_x = fr[2];
    if (hot_y) *hot_y = fr[3];
    memset(pixels, 0, size_t(w) * size_t(h));
    bit_stream s = {fr + CRIT_FRAME_HEADER, length - off - CRIT_FRAME_HEADER, 0, fr[4] == CRIT_TYPE_5BIT ? 5 : 4};
    rle_decode(&s, pixels, w, h, nullptr, false);
    return true;
}

// ---- strings -----------------------------------------------------------------

static char g_strings_buf[STRINGS_BUF_SIZE];

bool strings_each(file_data file, strings_callback callback, void* user, strings_cut* cut) {
    strings_cut local;
    if (!cut) cut = &local;
    *cut = strings_cut{};
    uint64_t total = 0;  // characters decoded, one more for each string's end
    const uint8_t* d = file.data;
    const uint64_t len = file.len;
    if (!d || len <= 3) return false;
    const uint64_t nodes = rd16(d);
    // No tree, no strings: a tree of zero nodes has no root to start from.
    if (nodes == 0 || len < NODE_BYTES * nodes + 4) return false;
    const uint8_t* tree = d + 2;
    const uint64_t root = nodes - 1;
    const uint64_t dir = 2 + NODE_BYTES * nodes;
    const uint64_t blocks = rd16(d + dir);
    for (uint64_t e = 0; e < blocks; e++) {
        uint64_t entry = dir + 2 + DIR_ENTRY_BYTES * e;
        if (entry + DIR_ENTRY_BYTES > len) return false;
        int block = rd16(d + entry);
        uint64_t off = rd32(d + entry + 2);
        if (off + 2 > len) return false;
        uint64_t count = rd16(d + off);
        uint64_t table = off + 2;
        // The string offsets must lie in the file before any is used.
        if (table + 2 * count > len) return false;
        uint64_t base = table + 2 * count;
        if (count > STRINGS_PER_BLOCK_MAX) {
            if (cut->blocks++ == 0) cut->first_block = block;
            count = STRINGS_PER_BLOCK_MAX;
        }
        for (uint64_t j = 0; j < count; j++) {
            if (total >= STRINGS_TOTAL_MAX) {
                cut->total = true;
                cut->stop_block = block;
                cut->stop_index = int(j);
                return true;
            }
            uint64_t start = base + rd16(d + table + 2 * j);
            int n = 0;
            if (start < len) {
                uint64_t bit = start * 8;
                const uint64_t end_bit = len * 8;
                for (;;) {
                    uint64_t node = root;
                    int steps = 0;
                    while (tree[NODE_BYTES * node + NODE_LEFT] != NODE_LEAF && steps < STRING_MAX_STEPS && bit < end_bit) {
                        int b = (d[bit >> 3] >> (7 - (bit & 7))) & 1;
                        bit++;
                        uint64_t child = tree[NODE_BYTES * node + (b ? NODE_RIGHT : NODE_LEFT)];
                        node = child < nodes ? child : root;
                        steps++;
                    }
                    char c = char(tree[NODE_BYTES * node]);
                    if (c == STRING_END) break;
                    g_strings_buf[n++] = c;
                    // Input used up, the buffer full, or a tree whose root
                    // is a leaf (no bit is ever taken): the string ends here.
                    if (bit >= end_bit || n >= STRINGS_BUF_SIZE - 1 || steps == 0) break;
                }
            }
            g_strings_buf[n] = 0;
            total += uint64_t(n) + 1;
            if (callback) callback(user, block, int(j), g_strings_buf, n);
        }
    }
    return true;
}
