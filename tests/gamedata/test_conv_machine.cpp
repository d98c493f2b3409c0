// The conversation machine: one table of operation cases written with the
// generator's assembler, the imported functions and menus, references in
// texts, the scroll, the limits, and the generator's written conversations
// run end to end from CNV.ARK (through the unpacking's text files).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base.h"
#include "conv.h"
#include "conv_machine.h"
#include "extract.h"
#include "gamegen.h"
#include "gamegen_talk.h"
#include "orig.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

constexpr int SLOT = 9;
constexpr int BLOCK = 77;

struct Talk {
    int vars = 0;
    std::string source;
    std::vector<gg_import> imports;
    std::vector<std::string> strings;
};

gg_import function(const char* name, uint16_t id) { return {name, id, 0, CONV_IMPORT_FUNCTION, 0}; }
gg_import variable(const char* name, uint16_t address) { return {name, address, 0, CONV_IMPORT_VARIABLE, 0x0129}; }

// Writes the conversation through the conversation writer, and its strings,
// under `root`; then starts it.
int start(const TempDir& root, const Talk& t, const char* npc = "Bors", const char* player = "Alrik") {
    gg_conversation c;
    c.present = true;
    c.header = {0x0828, 0, 0, 0, 0, BLOCK, uint16_t(t.vars), 0};
    c.imports = t.imports;
    std::string error;
    c.code = gg_conv_assemble(t.source, t.imports, &error);
    EXPECT_EQ(error, "") << t.source;
    std::vector<gg_conversation> slots(SLOT + 1);
    slots[SLOT] = c;
    gg_bytes ark = gg_cnv_encode(slots);
    std::vector<char> text(1 << 20);
    int64_t n = conv_text(ark.data(), ark.size(), SLOT, text.data(), text.size());
    EXPECT_GT(n, 0);
    qztest::write_file(root / "conversations/009.txt", std::string(text.data(), size_t(n)));
    qztest::write_file(root / "strings/block0077.txt", gg_string_block_text(t.strings));
    conv_forget();
    return conv_start(root.str().c_str(), SLOT, npc, player);
}

// The words pushed above the variables (1..sp when there are none).
std::vector<int> stack_of(int vars) {
    const conv_machine* m = conv_state();
    std::vector<int> s;
    for (int i = (vars < 2 ? 0 : vars - 1) + 1; i <= m->sp; i++) s.push_back(m->mem[i]);
    return s;
}

std::vector<std::string> scroll() {
    const conv_machine* m = conv_state();
    return std::vector<std::string>(m->scroll, m->scroll + m->lines);
}

std::vector<std::string> answers() {
    const conv_machine* m = conv_state();
    return std::vector<std::string>(m->answers, m->answers + m->answer_count);
}

std::string numbers(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += std::to_string(x) + " ";
    return s;
}

}  // namespace

// ---- operations ---------------------------------------------------------------------

// Each row runs to its end; the words left above the variables are compared.
// With no variables, sp 0 is the empty stack: a missing operand counts as 0.
TEST(ConvMachine, Operations) {
    arena_ensure();
    TempDir root;
    struct Case {
        const char* what;
        int vars;
        const char* source;
        std::vector<int> stack;
    };
    const Case cases[] = {
        {"add", 0, "push 2 push 3 add", {5}},
        {"mul", 0, "push -4 push 3 mul", {-12}},
        {"sub: below minus top", 0, "push 10 push 3 sub", {7}},
        {"sub with one word pushes -a", 0, "push 5 sub", {-5}},
        {"div", 0, "push -7 push 2 div", {-3}},
        {"div by 0", 0, "push 7 push 0 div", {0}},
        {"mod", 0, "push 7 push 3 mod", {1}},
        {"mod by 0", 0, "push 7 push 0 mod", {0}},
        {"16-bit wrap", 0, "push 32767 push 1 add push -32768 push -1 div", {-32768, -32768}},
        {"or, and, not", 0, "push 0 push 3 or push 2 push 0 and push 0 not", {1, 0, 1}},
        {"comparisons: below against top", 0, "push 3 push 2 gt push 2 push 2 ge push 3 push 2 lt push 2 push 2 le",
         {1, 1, 0, 1}},
        {"eq on an empty stack pushes 1", 0, "eq", {1}},
        {"ne", 0, "push 4 push 5 ne", {1}},
        {"negate", 0, "push 5 negate", {-5}},
        {"drop", 0, "push 1 push 2 drop", {1}},
        {"drop on an empty stack", 0, "drop drop push 1", {1}},
        {"swap", 0, "push 1 push 2 swap", {2, 1}},
        {"swap with one word: it stays below, 0 above", 0, "push 7 swap", {7, 0}},
        {"push_zeros", 0, "push 3 push_zeros", {0, 0, 0}},
        {"push_zeros of 0 or less", 0, "push 0 push_zeros push -2 push_zeros", {}},
        {"store and fetch", 4, "push 2 push 9 store push 2 fetch", {9}},
        {"fetch outside memory reads 0", 0, "push 5000 fetch push -1 fetch", {0, 0}},
        {"store outside memory is dropped", 0, "push 5000 push 1 store push -3 push 1 store", {}},
        {"fetch on an empty stack reads word 0", 0, "push 0 push 42 store fetch", {42}},
        {"store with one word stores it at word 0", 0, "push 9 store push 0 fetch", {9}},
        {"store with none clears word 0", 0, "push 0 push 5 store store push 0 fetch", {0}},
        {"element: a + b - 1", 0, "push 10 push 3 element", {12}},
        {"push_local: bp + arg", 4, "push_local 2 push_local -1", {5, 2}},
        {"push_bp, bp_from_sp", 4, "push 1 bp_from_sp push_bp", {1, 4}},
        {"pop_bp, sp_from_bp", 4, "push 1 push 2 push 3 push 4 pop_bp sp_from_bp", {1}},
        {"results", 0, "push 7 set_result push_result push_result", {7, 7}},
        {"nops", 0, "nop nop34 nop40", {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(root, {c.vars, std::string(c.source) + " stop", {}, {}}), 1) << c.what;
        EXPECT_EQ(numbers(stack_of(c.vars)), numbers(c.stack)) << c.what;
        EXPECT_FALSE(conv_state()->running) << c.what;
    }
}

// Where jumps land. A jump (15) and a call (19) continue at the word their
// argument names; a taken conditional (16, 17) or a branch (18) at the
// argument's own address + arg. The step to the next word is not added on
// top: "push 0 jz 5" at address 2 continues at 8 = 2 + 6. Each row's words
// after the jump are pushes, so a landing one word off shows in the stack.
TEST(ConvMachine, JumpsLandOnTheirTarget) {
    arena_ensure();
    TempDir root;
    struct Case {
        const char* what;
        const char* source;
        std::vector<int> stack;
    };
    const Case cases[] = {
        // addresses: 0 jump, 1 its arg, 2 push 1, 4 push 2, 6 stop
        {"jump 4 runs the word at 4", "jump 4 push 1 push 2 stop", {2}},
        // addresses: 0 push 0, 2 jz, 3 its arg, 4 push 1, 6 push 2, 8 push 3, 10 stop
        {"jz taken with arg 5 continues at pc + 6", "push 0 jz 5 push 1 push 2 push 3 stop", {3}},
        {"jz not taken continues after its argument", "push 1 jz 5 push 1 push 2 push 3 stop", {1, 2, 3}},
        {"jnz taken", "push 9 jnz 3 push 1 push 2 push 3 stop", {2, 3}},
        {"jnz not taken", "push 0 jnz 3 push 1 push 2 push 3 stop", {1, 2, 3}},
        {"branch 1 continues after its argument", "branch 1 push 1 stop", {1}},
        {"branch 3 passes one push", "branch 3 push 1 push 2 stop", {2}},
        // addresses: 0 call, 1 its arg (6), 2 push 9, 4 push_result, 5 stop, 6 push 7, 8 set_result, 9 return
        {"call and return", "call 6 push 9 push_result stop push 7 set_result return", {9, 7}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(root, {0, c.source, {}, {}}), 1) << c.what;
        EXPECT_EQ(numbers(stack_of(0)), numbers(c.stack)) << c.what;
        EXPECT_FALSE(conv_state()->running) << c.what;
    }
    // A loop that says line 1 three times: word 0 counts down from 3 and the
    // jnz at address 20 (its argument at 21) goes back to 5 with arg -16.
    ASSERT_EQ(start(root, {1,
                           "push 0 push 3 store "                         // 0..4
                           "push 1 say "                                  // 5..7
                           "push 0 push 0 fetch push 1 sub store "        // 8..16
                           "push 0 fetch jnz -16 stop",                   // 17..22
                           {}, {"", "again"}}),
              1);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"again", "again", "again"}));
    EXPECT_EQ(conv_state()->mem[0], 0);
}

TEST(ConvMachine, LabelsFollowTheJumpRule) {
    // The assembler turns labels into the same arguments as the rows above.
    EXPECT_EQ(gg_conv_assemble("push 0 jz end push 1 push 2 end: push 3"),
              (std::vector<uint16_t>{CONV_OP_PUSH, 0, CONV_OP_JUMP_IF_ZERO, 5, CONV_OP_PUSH, 1, CONV_OP_PUSH, 2, CONV_OP_PUSH, 3}));
    EXPECT_EQ(gg_conv_assemble("top: nop jump top call top"), (std::vector<uint16_t>{0, 15, 0, 19, 0}));
    EXPECT_EQ(gg_conv_assemble("top: nop branch top"), (std::vector<uint16_t>{0, 18, uint16_t(-2)}));
    std::string error;
    EXPECT_TRUE(gg_conv_assemble("frobnicate", {}, &error).empty());
    EXPECT_NE(error.find("frobnicate"), std::string::npos);
    EXPECT_TRUE(gg_conv_assemble("jump nowhere", {}, &error).empty());
}

TEST(ConvMachine, StopsAndCallDepth) {
    arena_ensure();
    TempDir root;
    struct Case {
        const char* what;
        const char* source;
        std::vector<int> stack;
    };
    const Case cases[] = {
        {"return at call depth 0 stops", "push 1 return push 2 stop", {1}},
        {"an unknown code stops", "push 1 word 42 push 2", {1}},
        {"halt stops", "push 1 halt push 2", {1}},
        {"leaving the code stops", "push 1", {1}},
        {"a jump past the end stops", "push 1 jump 1000 push 2", {1}},
        {"a jump before the start stops", "push 1 branch -100 push 2", {1}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(root, {0, c.source, {}, {}}), 1) << c.what;
        EXPECT_FALSE(conv_state()->running) << c.what;
        EXPECT_EQ(numbers(stack_of(0)), numbers(c.stack)) << c.what;
    }
    // In the nested calls the return addresses were popped, the pushes kept.
    ASSERT_EQ(start(root, {0, "call f push_result stop f: push 5 call g drop return g: push 2 set_result return", {}, {}}), 1);
    EXPECT_EQ(numbers(stack_of(0)), "2 ");
    EXPECT_EQ(conv_state()->depth, 0);
}

TEST(ConvMachine, CallDepthWhileWaiting) {
    arena_ensure();
    TempDir root;
    Talk t{8,
           "push 6 push 1 store push 7 push 0 store "   // a menu list at word 6: string 1, then the end
           "call f push 2 say stop "
           "f: call g return "
           "g: push 6 push 1 calli babl_menu drop drop return",
           {function("babl_menu", 0)},
           {"", "yes", "done"}};
    ASSERT_EQ(start(root, t), 1);
    EXPECT_TRUE(conv_state()->waiting);
    EXPECT_EQ(conv_state()->depth, 2);
    conv_choose(0);
    EXPECT_EQ(conv_state()->depth, 0);
    EXPECT_FALSE(conv_state()->running);
    EXPECT_EQ(scroll().back(), "done");
}

// The stack stays in memory whatever the code does to sp and bp.
TEST(ConvMachine, StackPointerIsClamped) {
    arena_ensure();
    TempDir root;
    ASSERT_EQ(start(root, {0, "push 30000 pop_bp sp_from_bp push 1 push 2 stop", {}, {}}), 1);
    EXPECT_EQ(conv_state()->sp, CONV_MEMORY_WORDS - 1);
    ASSERT_EQ(start(root, {0, "push -30000 pop_bp sp_from_bp drop drop stop", {}, {}}), 1);
    EXPECT_EQ(conv_state()->sp, 0);
    ASSERT_EQ(start(root, {0, "push 30000 push_zeros push 1 stop", {}, {}}), 1);
    EXPECT_EQ(conv_state()->sp, CONV_MEMORY_WORDS - 1);
    ASSERT_EQ(start(root, {5000, "push 1 stop", {}, {}}), 1) << "more variables than memory";
    EXPECT_EQ(conv_state()->sp, CONV_MEMORY_WORDS - 1);
}

// ---- imported functions, menus and answers ---------------------------------------------------

// A talk whose strings 1..14 are "s1".."s14" and whose words 20.. hold a menu
// list, 40.. its flags.
Talk menu_talk(const std::string& setup, const std::string& call) {
    Talk t;
    t.vars = 64;
    t.imports = {function("babl_menu", 0), function("babl_fmenu", 1)};
    t.source = setup + " " + call + " push_result push 60 swap store stop";
    t.strings.push_back("");
    for (int i = 1; i <= 14; i++) t.strings.push_back("s" + std::to_string(i));
    return t;
}

std::string list_at(int address, const std::vector<int>& values) {
    std::string s;
    for (size_t i = 0; i < values.size(); i++)
        s += "push " + std::to_string(address + int(i)) + " push " + std::to_string(values[i]) + " store ";
    return s;
}

TEST(ConvMachine, Menus) {
    arena_ensure();
    TempDir root;
    // Twelve strings: the first ten are offered, valued by their place.
    ASSERT_EQ(start(root, menu_talk(list_at(20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}),
                                    "push 20 push 1 calli babl_menu drop drop")),
              1);
    ASSERT_TRUE(conv_state()->waiting);
    EXPECT_EQ(answers(), (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10"}));
    EXPECT_EQ(conv_state()->answer_value[9], 10);
    EXPECT_FALSE(conv_state()->fixed_menu);
    conv_choose(10);
    EXPECT_TRUE(conv_state()->waiting) << "an answer not offered is not taken";
    conv_choose(-1);
    EXPECT_TRUE(conv_state()->waiting);
    conv_choose(2);
    EXPECT_FALSE(conv_state()->waiting);
    EXPECT_EQ(conv_state()->answer_count, 0);
    EXPECT_EQ(conv_state()->mem[60], 3) << "the answer's value comes back as the result";
    EXPECT_EQ(scroll(), (std::vector<std::string>{"> s3"}));
    conv_choose(0);
    EXPECT_EQ(scroll().size(), 1u) << "no answers are taken while none are offered";

    // Filtered: only entries whose flag is set, valued by their string.
    ASSERT_EQ(start(root, menu_talk(list_at(20, {5, 6, 7, 8, 0}) + list_at(40, {1, 0, 1, 1}),
                                    "push 40 push 20 push 2 calli babl_fmenu drop drop drop")),
              1);
    EXPECT_EQ(answers(), (std::vector<std::string>{"s5", "s7", "s8"}));
    EXPECT_TRUE(conv_state()->fixed_menu);
    conv_choose(1);
    EXPECT_EQ(conv_state()->mem[60], 7);

    // An empty list offers nothing and the code goes on.
    ASSERT_EQ(start(root, menu_talk(list_at(20, {0}), "push 20 push 1 calli babl_menu drop drop")), 1);
    EXPECT_FALSE(conv_state()->waiting);
    EXPECT_FALSE(conv_state()->running);

    // Only 32 entries are looked at: a set flag at the 33rd is never reached.
    std::vector<int> list(40, 3), flags(40, 0);
    flags[32] = 1;
    ASSERT_EQ(start(root, menu_talk(list_at(100, list) + list_at(200, flags),
                                    "push 200 push 100 push 2 calli babl_fmenu drop drop drop")),
              1);
    EXPECT_EQ(conv_state()->answer_count, 0);

    // A list running past the memory's end reads zeros there.
    ASSERT_EQ(start(root, menu_talk(list_at(4094, {4, 9}), "push 4094 push 1 calli babl_menu drop drop")), 1);
    EXPECT_EQ(answers(), (std::vector<std::string>{"s4", "s9"}));
}

// Each row calls one imported function with its arguments in words 10 (x)
// and 11 (y), passed by address, and keeps the result in word 60.
TEST(ConvMachine, ImportedFunctions) {
    arena_ensure();
    TempDir root;
    const std::vector<gg_import> imports = {
        function("compare", 1), function("contains", 2), function("random", 3), function("get_quest", 4),
        function("set_quest", 5), function("sex", 6), function("length", 7), function("babl_ask", 8),
        function("print", 9), function("something_else", 10)};
    const std::vector<std::string> strings = {"", "Gold", "gOLD", "old", "silver", "a longer text"};
    struct Case {
        const char* what;
        const char* fn;
        int x, y;
        int result;
    };
    const Case cases[] = {
        {"compare ignores case", "compare", 1, 2, 1},
        {"compare", "compare", 1, 4, 0},
        {"contains: y holds x", "contains", 3, 1, 1},
        {"contains is not reversed", "contains", 1, 3, 0},
        {"contains with an unknown string (empty)", "contains", 99, 1, 1},
        {"sex gives y", "sex", 5, 2, 2},
        {"length", "length", 5, 0, 13},
        {"length of an unknown string", "length", -4, 0, 0},
        {"get_quest out of range", "get_quest", 64, 0, 0},
        {"get_quest negative", "get_quest", -1, 0, 0},
        {"an unknown function gives 0", "something_else", 1, 1, 0},
        {"random of 1", "random", 1, 0, 1},
        {"random below 1 counts as 1", "random", -5, 0, 1},
    };
    for (const Case& c : cases) {
        Talk t{64,
               "push 10 push " + std::to_string(c.x) + " store push 11 push " + std::to_string(c.y) +
                   " store push 11 push 10 push 2 calli " + c.fn + " drop drop drop push 60 push_result store stop",
               imports, strings};
        ASSERT_EQ(start(root, t), 1) << c.what;
        EXPECT_EQ(conv_state()->mem[60], c.result) << c.what;
    }

    // Quests: set word 5 to 77, read it back; indices outside 0..63 do nothing.
    auto quest_call = [&](const char* fn, int x, int y) {
        Talk t{64,
               "push 10 push " + std::to_string(x) + " store push 11 push " + std::to_string(y) +
                   " store push 11 push 10 push 2 calli " + fn + " drop drop drop push 60 push_result store stop",
               imports, strings};
        EXPECT_EQ(start(root, t), 1);
        return conv_state()->mem[60];
    };
    quest_call("set_quest", 77, 5);
    EXPECT_EQ(conv_state()->quest[5], 77);
    EXPECT_EQ(quest_call("get_quest", 5, 0), 77);
    int16_t quests[CONV_QUEST_WORDS];
    memcpy(quests, conv_state()->quest, sizeof quests);
    quest_call("set_quest", 1, 64);
    quest_call("set_quest", 1, -1);
    EXPECT_EQ(memcmp(quests, conv_state()->quest, sizeof quests), 0);

    // random: 1..x from the rule routines' generator.
    qz_set_seed(0);
    const int first = 1 + qz_rand() % 6;
    qz_set_seed(0);
    EXPECT_EQ(quest_call("random", 6, 0), first);

    // babl_ask adds an empty string and gives its index; print says string x.
    Talk ask{64, "push 10 push 2 store push 11 push 10 push 2 calli babl_ask drop drop drop push 60 push_result store "
                 "push 11 push 10 push 2 calli print drop drop drop stop",
             imports, strings};
    ASSERT_EQ(start(root, ask), 1);
    EXPECT_EQ(conv_state()->mem[60], int(strings.size()));
    EXPECT_EQ(conv_state()->string_count, int(strings.size()) + 1);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"gOLD"}));

    // A function id of 128 or more does nothing; the code goes on.
    ASSERT_EQ(start(root, {0, "push 1 set_result calli 500 push_result stop", {}, {}}), 1);
    EXPECT_EQ(numbers(stack_of(0)), "0 ");
}

TEST(ConvMachine, ImportedVariablesAreSeeded) {
    arena_ensure();
    TempDir root;
    conv_set_attitude(2);
    Talk t{10,
           "push 0 fetch say push 1 fetch say stop",
           {variable("play_name", 0), variable("npc_name", 1), variable("play_hp", 2), variable("play_health", 3),
            variable("play_level", 4), variable("dungeon_level", 5), variable("npc_attitude", 6),
            variable("other", 7), variable("play_name", 9000)},
           {"", "one"}};
    ASSERT_EQ(start(root, t, "Bors", "Alrik"), 1);
    const conv_machine* m = conv_state();
    EXPECT_EQ(scroll(), (std::vector<std::string>{"Alrik", "Bors"}));
    EXPECT_EQ(std::vector<int>(m->mem + 2, m->mem + 8), (std::vector<int>{30, 30, 1, 1, 2, 0}));
    EXPECT_EQ(std::string(m->npc_name), "Bors");
    EXPECT_EQ(conv_attitude(), 2);

    // While the conversation is loaded the attitude is its variable's.
    ASSERT_EQ(start(root, {10, "push 6 push -3 store stop", t.imports, {""}}), 1);
    EXPECT_EQ(conv_attitude(), -3);
    // A conversation without one answers with the value last set.
    ASSERT_EQ(start(root, {1, "stop", {}, {""}}), 1);
    EXPECT_EQ(conv_attitude(), 2);
}

TEST(ConvMachine, SavedVariables) {
    arena_ensure();
    TempDir root;
    // Counts its starts in word 1; the count comes back at the next start.
    Talk t{3, "push 1 push 1 fetch push 1 add store stop", {}, {""}};
    ASSERT_EQ(start(root, t), 1);
    EXPECT_EQ(g_glob_n[SLOT], 3);
    EXPECT_EQ(g_glob[SLOT][1], 1);
    ASSERT_EQ(conv_start(root.str().c_str(), SLOT, "Bors", "Alrik"), 1);
    EXPECT_EQ(g_glob[SLOT][1], 2);
    // More values saved than the conversation has variables: only its own.
    Talk two{2, "stop", {}, {""}};
    start(root, two);  // clears g_glob first
    g_glob_n[SLOT] = 3;
    g_glob[SLOT][0] = 11;
    g_glob[SLOT][2] = 55;
    ASSERT_EQ(conv_start(root.str().c_str(), SLOT, "Bors", "Alrik"), 1);
    EXPECT_EQ(conv_state()->mem[0], 11);
    EXPECT_EQ(conv_state()->mem[2], 0) << "word 2 is the stack's, not a variable";
    EXPECT_EQ(g_glob_n[SLOT], 2);
}

// ---- texts -----------------------------------------------------------------------------------

TEST(ConvMachine, Expand) {
    arena_ensure();
    TempDir root;
    const std::string long_text(300, 'x');
    // Words: 1 holds 1, 2 holds -12, 5 holds 3 (the string "gold"), 6 holds 2,
    // 9 (bp + 2 with bp set to 7) holds 5.
    ASSERT_EQ(start(root, {16,
                           "push 5 push 3 store push 9 push 5 store push 2 push -12 store push 6 push 2 store "
                           "push 1 push 1 store push 7 pop_bp stop",
                           {}, {"", "@GI2", long_text, "gold", "@GS5 again"}}),
              1);
    struct Case {
        const char* src;
        std::string out;
    };
    const Case cases[] = {
        {"@GS5", "gold"},                       // the string whose index is in word 5
        {"@GI5", "3"},                          // the number itself
        {"[@GI2]", "[-12]"},
        {"@G5", "@G5"},                         // no second letter: as it stands
        {"@gs5", "@gs5"},
        {"@GX5", "@GX5"},
        {"@GS", "@GS"},
        {"tail @", "tail @"},
        {"@SI2", "5"},                          // word bp + 2
        {"@PI2", "3"},                          // the word at the address in word bp + 2
        {"@PS2", "gold"},
        {"@GI99999999999999", "0"},             // outside memory
        {"@GI0005x", "3x"},
        {"@GS6", std::string(159, 'x')},        // an insert is cut at 159 characters
        {"@GS1", "@GI2"},                       // what is inserted is not expanded again
    };
    char out[CONV_LINE_SIZE];
    for (const Case& c : cases) {
        expand(c.src, out, sizeof out);
        EXPECT_EQ(std::string(out), c.out) << c.src;
    }
    // Said lines are expanded; the output is cut to its buffer.
    ASSERT_EQ(start(root, {8, "push 5 push 3 store push 4 say stop", {}, {"", "@GI2", long_text, "gold", "@GS5 again"}}), 1);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"gold again"}));
    char small[4];
    expand("@GS5", small, sizeof small);
    EXPECT_EQ(std::string(small), "gol");
    expand("x", small, 0);
    expand(nullptr, small, sizeof small);
    EXPECT_EQ(std::string(small), "");
}

TEST(ConvMachine, TheScrollKeepsTheLast64Lines) {
    arena_ensure();
    TempDir root;
    Talk t{0, "", {}, {""}};
    for (int i = 1; i <= 65; i++) {
        t.strings.push_back("line " + std::to_string(i));
        t.source += "push " + std::to_string(i) + " say ";
    }
    t.source += "push -1 say push 9999 say stop";
    ASSERT_EQ(start(root, t), 1);
    std::vector<std::string> s = scroll();
    ASSERT_EQ(s.size(), 64u);
    EXPECT_EQ(s[0], "line 4") << "the 65th line dropped the first, and two more the next";
    EXPECT_EQ(s[61], "line 65");
    EXPECT_EQ(s[62], "") << "an unknown string says an empty line";
    EXPECT_EQ(s[63], "");
}

TEST(ConvMachine, AddStringFillsTheTable) {
    arena_ensure();
    TempDir root;
    ASSERT_EQ(start(root, {0, "stop", {}, {"", "a"}}), 1);
    int last = 0;
    for (int i = conv_state()->string_count; i < CONV_STRINGS; i++) last = add_string("more");
    EXPECT_EQ(last, CONV_STRINGS - 1);
    EXPECT_EQ(add_string("one too many"), 0);
    EXPECT_EQ(conv_state()->string_count, CONV_STRINGS);
    // A long text is kept to the block texts' length.
    ASSERT_EQ(start(root, {0, "stop", {}, {""}}), 1);
    std::string huge(100000, 'h');
    int i = add_string(huge.c_str());
    EXPECT_EQ(strlen(conv_state()->strings[i]), size_t(STRING_TEXT_MAX));
}

// ---- files ---------------------------------------------------------------------------------------

TEST(ConvMachine, ConversationFiles) {
    arena_ensure();
    TempDir root;
    const std::string r = root.str();
    EXPECT_EQ(conv_start(r.c_str(), 3, "a", "b"), 0) << "no file";
    EXPECT_FALSE(conv_state()->running);
    qztest::write_file(root / "conversations/003.txt", "");
    EXPECT_EQ(conv_start(r.c_str(), 3, "a", "b"), 0) << "an empty file";
    EXPECT_EQ(conv_start(r.c_str(), -1, "a", "b"), 0);
    EXPECT_EQ(conv_start(nullptr, 3, "a", "b"), 0);

    qztest::write_file(root / "strings/block0012.txt", "1: one\r\n2: two\r\n");
    // Code lines end at a token that is not hexadecimal; words beyond the
    // count are not read; other lines between are passed over.
    qztest::write_file(root / "conversations/003.txt",
                       "# a comment\r\n"
                       "header 0 0 0 0 0 000c 0000 0\r\n"
                       "import play_name 0 0 010f 0129\r\n"
                       "import broken line\r\n"
                       "code 9\r\n"
                       "0016 0001 0027 zz 0016 0002\r\n"
                       "0016 0002 0027\r\n"
                       "0026 0016 0001 0027\r\n");
    ASSERT_EQ(conv_start(r.c_str(), 3, "a", "b"), 1);
    EXPECT_EQ(conv_state()->code_words, 9);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(conv_state()->string_count, 4) << "the block's three and the player's name";

    // A count larger than the words present runs what there is.
    qztest::write_file(root / "conversations/003.txt", "header 0 0 0 0 0 c 0 0\r\ncode 100\r\n0016 0002 0027\r\n");
    ASSERT_EQ(conv_start(r.c_str(), 3, "a", "b"), 1);
    EXPECT_EQ(conv_state()->code_words, 3);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"two"}));

    // A file without a header or code runs nothing but counts as started.
    qztest::write_file(root / "conversations/003.txt", "nothing here\r\n");
    EXPECT_EQ(conv_start(r.c_str(), 3, "a", "b"), 1);
    EXPECT_FALSE(conv_state()->running);

    // Code counts beyond the limit are cut to it.
    qztest::write_file(root / "conversations/003.txt", "code 999999\r\n0026 0016 0001 0027\r\n");
    EXPECT_EQ(conv_start(r.c_str(), 3, "a", "b"), 1);
    EXPECT_EQ(conv_state()->code_words, 4);
}

// The step limit: a conversation that never waits or stops is cut, and
// stays running.
TEST(ConvMachine, StepLimit) {
    arena_ensure();
    TempDir root;
    ASSERT_EQ(start(root, {1, "top: push 1 push 2 add drop branch top", {}, {""}}), 1);
    EXPECT_TRUE(conv_state()->running);
    EXPECT_FALSE(conv_state()->waiting);
    conv_end();
    EXPECT_FALSE(conv_state()->running);
}

TEST(ConvMachine, TraceLines) {
    arena_ensure();
    TempDir root;
    setenv("QZ_CONV_TRACE", "1", 1);
    setenv("QZ_CONV_STEP", "1", 1);
    testing::internal::CaptureStdout();
    start(root, {2, "call f word 99 f: push 0 push 1 calli babl_menu drop drop return", {function("babl_menu", 0)}, {""}});
    start(root, {0, "halt", {}, {""}});
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QZ_CONV_TRACE");
    unsetenv("QZ_CONV_STEP");
    for (const char* line : {"  conversation 9: 12 of 12 code words, 2 variables, block 77\n", "  [0000] call 0003 sp 2 bp 1\n",
                             "  [0007] call babl_menu (1 args) sp 4\n", "  ret to 0002 sp 1 bp 1\n",
                             "  [0002] unknown opcode 0063: the conversation stops\n",
                             "  [0002] stopped (op 63, calls 0)\n", "    0000 op 13 arg 3 sp 1 top 0\n",
                             "  [0000] unknown opcode 0025: the conversation stops\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
}

// ---- the generator's conversations, from CNV.ARK -----------------------------------------------

namespace {

// The minimal game with the written conversations, unpacked to disk.
std::string unpacked_talk(const TempDir& tmp) {
    gg_game g = gg_make_game(gg_options{3, false});
    gg_add_talk(g);
    EXPECT_TRUE(gg_write_files(tmp / "game", gg_game_files(g)));
    file_memory_root("");
    std::string data = tmp / "data";
    EXPECT_GT(extract_missing(data.c_str(), (tmp / "game").c_str()), 0);
    return data;
}

}  // namespace

TEST(ConvMachine, TheGuardTwice) {
    arena_ensure();
    TempDir tmp;
    const std::string data = unpacked_talk(tmp);
    conv_forget();
    const int quest = conv_state()->quest[3];
    conv_set_attitude(2);

    ASSERT_EQ(conv_start(data.c_str(), GG_TALK_GUARD, "Bors", "Alrik"), 1);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"Halt, Alrik! I am Bors, and we have met 1 times."}));
    EXPECT_EQ(answers(), (std::vector<std::string>{"Who are you?", "Let me pass.", "Farewell."}));
    conv_choose(0);
    EXPECT_EQ(answers(), (std::vector<std::string>{"Ask about the toll", "Threaten", "Leave"}));
    EXPECT_TRUE(conv_state()->fixed_menu);
    conv_choose(0);
    EXPECT_EQ(scroll(), (std::vector<std::string>{"Halt, Alrik! I am Bors, and we have met 1 times.", "> Who are you?",
                                                  "I guard the gate of Bors's lord.", "> Ask about the toll",
                                                  "The toll is " + std::to_string(10 + quest) + " gold.", "Go in peace.",
                                                  "Farewell."}));
    EXPECT_FALSE(conv_state()->running);
    EXPECT_EQ(conv_state()->depth, 0);
    EXPECT_EQ(conv_state()->quest[3], quest + 1);
    EXPECT_EQ(conv_attitude(), 3);

    // The second talk remembers the first (through conversations.txt too).
    ASSERT_EQ(conv_save(data.c_str()), 1);
    ASSERT_EQ(conv_load(data.c_str()), 1);
    conv_set_attitude(3);
    ASSERT_EQ(conv_start(data.c_str(), GG_TALK_GUARD, "Bors", "Alrik"), 1);
    EXPECT_EQ(scroll()[0], "Halt, Alrik! I am Bors, and we have met 2 times.");
    conv_choose(1);  // Let me pass.
    EXPECT_EQ(scroll()[2], "Then pay the toll.");
    conv_choose(1);  // Threaten
    EXPECT_EQ(conv_attitude(), 0);
    EXPECT_EQ(scroll().back(), "Farewell.");
    EXPECT_EQ(g_glob_n[GG_TALK_GUARD], GG_TALK_GUARD_VARIABLES);
    EXPECT_EQ(g_glob[GG_TALK_GUARD][2], 2);
}

// Import names with blanks, line breaks, a backslash and 70 characters come
// through the conversation file whole; the machine keeps 31 characters of a
// function's name and still reads the lines after a long one.
TEST(ConvMachine, ImportNamesRoundTrip) {
    arena_ensure();
    TempDir tmp;
    const std::string data = unpacked_talk(tmp);
    std::string text = qztest::read_file(tmp / "data/conversations/004.txt");
    EXPECT_NE(text.find("import a\\20b 10 0 0111 0000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("import line\\0d\\0abreak 11 "), std::string::npos) << text;
    EXPECT_NE(text.find("import back\\5cslash 12 "), std::string::npos) << text;
    ASSERT_EQ(conv_start(data.c_str(), GG_TALK_NAMES, "Bors", "Alrik"), 1);
    const conv_machine* m = conv_state();
    EXPECT_EQ(std::string(m->functions[10]), "a b");
    EXPECT_EQ(std::string(m->functions[11]), "line\r\nbreak");
    EXPECT_EQ(std::string(m->functions[12]), "back\\slash");
    EXPECT_EQ(std::string(m->functions[13]), ("long name " + std::string(60, 'f')).substr(0, CONV_FUNCTION_NAME_SIZE - 1));
    EXPECT_EQ(std::string(m->functions[0]), "babl_menu");
    EXPECT_EQ(scroll(), (std::vector<std::string>{"Hello Alrik."})) << "the variable after the long names is seeded";
}

TEST(ConvMachine, TheEndlessTalkIsCut) {
    arena_ensure();
    TempDir tmp;
    const std::string data = unpacked_talk(tmp);
    ASSERT_EQ(conv_start(data.c_str(), GG_TALK_LOOP, "Bors", "Alrik"), 1);
    EXPECT_TRUE(conv_state()->running);
    EXPECT_TRUE(conv_state()->lines == 0);
}
