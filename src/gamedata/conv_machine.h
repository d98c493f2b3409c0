// conv_machine: runs the game's conversations, programs for a 16-bit stack
// machine, from the conversation text files of the data tree
// (conversations\NNN.txt, written by conv) and its string blocks. It loads a
// conversation, seeds its variables (those saved from earlier talks in
// g_glob, and the imported ones such as the names), runs the code until the
// conversation offers answers or ends, collects what is said into a scroll
// of 64 lines and the answers into a list, and goes on with the answer the
// player picks. No export calls it; a host that shows conversations drives
// it through these calls. One conversation at a time, single-threaded.
//
// Jumps: a jump (ops 15 and 18, ops 16 and 17 when taken) and a call (op
// 19) continue at exactly the address the operation names -- the word at
// `arg` for 15 and 19, at the argument's own address + arg (arg signed) for
// 16, 17 and 18 -- and the machine's step to the next word is not added on
// top; a return continues at the word after the call's argument.
//
// Inputs: "<root>\conversations\NNN.txt" and "<root>\strings\blockNNNN.txt"
// through file_read (disk or in-memory store). Environment: QZ_CONV_TRACE
// logs loading, calls, returns and stops; QZ_CONV_STEP logs every step.
//
// Limits on bad input: at most 65536 code words and 1024 strings are kept
// (string_block.h); import names are read whole, their escapes undone, and
// kept to 63 characters (31 in the function table); every memory access
// outside the 4096 words reads 0 or is dropped, the stack pointer stays
// within the memory, and a run stops after 200000 steps (it goes on at the
// next conv_choose). Texts are cut to their fixed buffers; references in
// said texts are expanded once, never in what they insert.
//
// Memory: the code and the strings are malloc blocks owned by the machine
// (freed at the next conv_start); the files are read into the arena between
// a mark and a reset. The quest words live for the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "string_block.h"

constexpr int CONV_SCROLL_LINES = 64;
constexpr int CONV_LINE_SIZE = 640;
constexpr int CONV_ANSWERS = 10;
constexpr int CONV_ANSWER_SIZE = 160;
constexpr int CONV_NPC_NAME_SIZE = 64;
constexpr int CONV_MEMORY_WORDS = 4096;
constexpr int CONV_FUNCTIONS = 128;
constexpr int CONV_FUNCTION_NAME_SIZE = 32;
constexpr int CONV_STRINGS = STRING_BLOCK_MAX;
constexpr int CONV_QUEST_WORDS = 64;
constexpr int CONV_ROOT_SIZE = 600;
constexpr int CONV_CODE_MAX = 65536;
constexpr int CONV_STEPS_PER_RUN = 200000;
constexpr int CONV_IMPORT_NAME_MAX = 63;

// Operation codes (the machine stops at any code above CONV_OP_NEGATE).
enum conv_op : uint16_t {
    CONV_OP_NOP = 0,
    CONV_OP_ADD = 1,
    CONV_OP_MUL = 2,
    CONV_OP_SUB = 3,            // b - a (a the top word)
    CONV_OP_DIV = 4,
    CONV_OP_MOD = 5,
    CONV_OP_OR = 6,
    CONV_OP_AND = 7,
    CONV_OP_NOT = 8,
    CONV_OP_GT = 9,
    CONV_OP_GE = 10,
    CONV_OP_LT = 11,
    CONV_OP_LE = 12,
    CONV_OP_EQ = 13,
    CONV_OP_NE = 14,
    CONV_OP_JUMP = 15,          // arg: an absolute address
    CONV_OP_JUMP_IF_ZERO = 16,  // arg: relative to the argument's address
    CONV_OP_JUMP_IF_SET = 17,
    CONV_OP_BRANCH = 18,
    CONV_OP_CALL = 19,          // arg: an absolute address
    CONV_OP_CALL_IMPORT = 20,   // arg: an imported function's id
    CONV_OP_RETURN = 21,
    CONV_OP_PUSH = 22,          // arg: the value
    CONV_OP_PUSH_LOCAL = 23,    // arg: offset from bp
    CONV_OP_DROP = 24,
    CONV_OP_SWAP = 25,
    CONV_OP_PUSH_BP = 26,
    CONV_OP_POP_BP = 27,
    CONV_OP_BP_FROM_SP = 28,
    CONV_OP_SP_FROM_BP = 29,
    CONV_OP_PUSH_ZEROS = 30,
    CONV_OP_FETCH = 31,
    CONV_OP_STORE = 32,
    CONV_OP_ELEMENT = 33,
    CONV_OP_NOP_34 = 34,
    CONV_OP_SET_RESULT = 35,
    CONV_OP_PUSH_RESULT = 36,
    CONV_OP_HALT = 37,          // stops, and says so under QZ_CONV_TRACE
    CONV_OP_STOP = 38,
    CONV_OP_SAY = 39,
    CONV_OP_NOP_40 = 40,
    CONV_OP_NEGATE = 41,
};

struct conv_machine {
    uint8_t running;                 // a conversation runs (or waits)
    uint8_t waiting;                 // answers are offered
    char scroll[CONV_SCROLL_LINES][CONV_LINE_SIZE];
    int32_t lines;
    char answers[CONV_ANSWERS][CONV_ANSWER_SIZE];
    int32_t answer_count;
    int32_t answer_value[CONV_ANSWERS];
    char npc_name[CONV_NPC_NAME_SIZE];
    const uint16_t* code;
    int32_t code_words;
    int32_t pc, sp, bp;              // sp: the top word (a push writes sp + 1)
    int32_t depth;                   // call depth
    int32_t vars;                    // variables from word 0
    int16_t result;
    int16_t mem[CONV_MEMORY_WORDS];
    char functions[CONV_FUNCTIONS][CONV_FUNCTION_NAME_SIZE];  // imported, by id
    char* strings[CONV_STRINGS];     // null: the empty text
    int32_t string_count;
    uint8_t fixed_menu;              // the last menu was a filtered one
    char root[CONV_ROOT_SIZE];
    int16_t quest[CONV_QUEST_WORDS]; // kept across conversations
};

// Loads and runs conversation n (its saved variables come from g_glob and
// go back there when it stops or waits). 0 when its text file is missing
// or empty (nothing runs), else 1.
int conv_start(const char* root, int n, const char* npc_name, const char* player_name);
// Takes answer i (only while waiting and 0 <= i < answer_count) and runs on.
void conv_choose(int i);
// Clears the running and waiting flags.
void conv_end(void);
// The machine's state, for the flags, the scroll and the answers.
const conv_machine* conv_state(void);
// The attitude for the next conversation's npc_attitude variable.
void conv_set_attitude(int a);
// The running conversation's npc_attitude value while one is loaded,
// else the value last set.
int conv_attitude(void);
// Appends a copy of `s` to the string table; its index, or 0 when the table
// holds CONV_STRINGS strings.
int add_string(const char* s);
// Copies `src` into `dst` (size bytes with the NUL) with each reference
// "@" {G,S,P} {S,I} digits replaced by a string or a number.
void expand(const char* src, char* dst, size_t size);
