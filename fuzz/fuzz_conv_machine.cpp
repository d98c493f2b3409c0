// Fuzzes the conversation machine. The first byte picks the input's form:
//   even: a conversation text file, then a NUL and the text of its string
//         block (block 0);
//   odd:  byte code: a byte with the number of variables, then the code
//         words (little-endian), run with every known import and a string
//         block of references.
// Each start is followed by a few answers picked from the input; the
// machine's state must stay within its bounds throughout.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base.h"
#include "conv_machine.h"

static const char* ROOT = "/qz-fuzz-conv";
static const char* CONV_FILE = "/qz-fuzz-conv\\conversations\\001.txt";
static const char* BLOCK_FILE = "/qz-fuzz-conv\\strings\\block0000.txt";
constexpr size_t MAX_WORDS = 4096;

static void check() {
    const conv_machine* m = conv_state();
    if (m->sp < 0 || m->sp >= CONV_MEMORY_WORDS) __builtin_trap();
    if (m->lines < 0 || m->lines > CONV_SCROLL_LINES) __builtin_trap();
    if (m->answer_count < 0 || m->answer_count > CONV_ANSWERS) __builtin_trap();
    if (m->string_count < 0 || m->string_count > CONV_STRINGS) __builtin_trap();
    for (int i = 0; i < m->lines; i++)
        if (strnlen(m->scroll[i], CONV_LINE_SIZE) >= size_t(CONV_LINE_SIZE)) __builtin_trap();
    for (int i = 0; i < m->answer_count; i++)
        if (strnlen(m->answers[i], CONV_ANSWER_SIZE) >= size_t(CONV_ANSWER_SIZE)) __builtin_trap();
}

static std::string code_text(const uint8_t* data, size_t size) {
    std::string t = "header 0 0 0 0 0 0 " + std::to_string(size ? data[0] : 0) + " 0\r\n";
    const char* const functions[] = {"babl_menu", "babl_fmenu", "print", "compare", "contains", "random",
                                     "get_quest", "set_quest", "sex", "length", "babl_ask"};
    for (int i = 0; i < 11; i++) t += std::string("import ") + functions[i] + " " + std::to_string(i) + " 0 0111 0000\r\n";
    const char* const variables[] = {"play_name", "npc_name", "npc_attitude", "play_hp", "dungeon_level"};
    for (int i = 0; i < 5; i++) t += std::string("import ") + variables[i] + " " + std::to_string(i) + " 0 010f 0129\r\n";
    size_t words = size > 1 ? (size - 1) / 2 : 0;
    if (words > MAX_WORDS) words = MAX_WORDS;
    t += "code " + std::to_string(words) + "\r\n";
    char w[8];
    for (size_t i = 0; i < words; i++) {
        snprintf(w, sizeof w, "%04x%s", data[1 + 2 * i] | (data[2 + 2 * i] << 8), i % 16 == 15 ? "\r\n" : " ");
        t += w;
    }
    return t + "\r\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(256ull << 20);
        file_memory_root(ROOT);
        ready = true;
    }
    if (size == 0) return 0;
    uint64_t mark = arena_mark();
    const bool code = data[0] & 1;
    data++, size--;
    std::string strings = "0: @GS0 @GI1 @PS2 @SI3 @GS999\r\n1: you @GS1\r\n2: @PI0005\r\n3: \\\\n\\n\r\n";
    if (code) {
        std::string text = code_text(data, size);
        file_write(CONV_FILE, text.data(), text.size());
    } else {
        const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
        size_t conv_len = nul ? size_t(nul - data) : size;
        file_write(CONV_FILE, data, conv_len);
        if (nul) strings.assign((const char*)nul + 1, size - conv_len - 1);
    }
    file_write(BLOCK_FILE, strings.data(), strings.size());
    conv_start(ROOT, 1, "npc @GS0", "player");
    check();
    for (size_t i = 0; i < 8 && conv_state()->waiting; i++) {
        conv_choose(size ? data[(i * 7) % size] % (conv_state()->answer_count + 1) : 0);
        check();
    }
    char out[CONV_LINE_SIZE];
    expand(strings.c_str(), out, sizeof out);
    if (strnlen(out, sizeof out) >= sizeof out) __builtin_trap();
    arena_reset(mark);
    return 0;
}
