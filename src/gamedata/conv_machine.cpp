// conv_machine: the conversation machine. See conv_machine.h.
#include "conv_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "conv.h"
#include "orig.h"
#include "textscan.h"

namespace {

constexpr size_t PATH_SIZE = 700;
// Imported variables beyond this count are ignored by read_import.
constexpr int CONV_VARIABLES = 128;         // imported variables kept
constexpr int MENU_ENTRIES = 32;            // list entries a menu looks at
constexpr int INSERT_MAX = 159;             // characters a reference inserts
constexpr uint16_t TYPE_VARIABLE = CONV_IMPORT_VARIABLE;
constexpr uint16_t TYPE_FUNCTION = CONV_IMPORT_FUNCTION;
// Reference digits stop accumulating past 2^40, which keeps the value within long long. rd returns
// 0 for any address outside memory anyway.
constexpr long long NUMBER_CAP = 1ll << 40;
constexpr int MEM_TOP = CONV_MEMORY_WORDS - 1;

// A variable import: its name and its memory address. The address is clamped to
// -1..CONV_MEMORY_WORDS, and seed_variables skips addresses outside 0..MEM_TOP.
struct conv_variable {
    char name[CONV_IMPORT_NAME_MAX + 1];
    int32_t address;
};

// The single machine that every function here reads and changes. Only one conversation runs at a
// time.
conv_machine g_m;
conv_variable g_vars[CONV_VARIABLES];
int g_nvars = 0;
int g_cur = -1;                 // the running conversation
int g_attitude = 0;             // handed to the next conversation's npc_attitude
int g_attitude_addr = -1;       // the running conversation's npc_attitude, -1 none

// ---- memory and stack -------------------------------------------------------------

int16_t rd(long long a) { return a >= 0 && a <= MEM_TOP ? g_m.mem[a] : 0; }

// Writes outside memory are dropped, and the value is cut to 16 bits.
void wr(long long a, int v) {
    if (a >= 0 && a <= MEM_TOP) g_m.mem[a] = int16_t(v);
}

// Keeps sp within 0..MEM_TOP so that later pushes and pops index memory.
int32_t clamp_sp(long long sp) { return sp < 0 ? 0 : sp > MEM_TOP ? MEM_TOP : int32_t(sp); }

// A push at the memory's end is dropped.
void push(int v) {
    // The stack grows upward and sp names its top word. A push increments sp before writing, so
    // word sp is never overwritten by the push itself.
    if (g_m.sp >= MEM_TOP) return;
    g_m.mem[++g_m.sp] = int16_t(v);
}

int pop() {
    // An empty stack (sp 0) pops 0 and leaves sp alone, so mem[0] is never popped.
    if (g_m.sp < 1) return 0;
    return g_m.mem[g_m.sp--];
}

const char* string_at(int index) {
    // An index out of range, or an entry whose allocation failed, reads as empty text.
    if (index < 0 || index >= g_m.string_count || !g_m.strings[index]) return "";
    return g_m.strings[index];
}

void free_strings() {
    // Every entry is a heap block owned by the machine, from load_strings or add_string.
    for (int i = 0; i < g_m.string_count; i++) free(g_m.strings[i]);
    memset(g_m.strings, 0, sizeof g_m.strings);
    g_m.string_count = 0;
}

// ---- the scroll -------------------------------------------------------------------

char* next_scroll_line() {
    // A full scroll shifts each line up by one, dropping the oldest, and the freed last line is
    // returned. lines stays at CONV_SCROLL_LINES afterwards.
    if (g_m.lines >= CONV_SCROLL_LINES) {
        memmove(g_m.scroll[0], g_m.scroll[1], sizeof g_m.scroll - sizeof g_m.scroll[0]);
        g_m.lines = CONV_SCROLL_LINES - 1;
    }
    return g_m.scroll[g_m.lines++];
}

// Each text goes on a new line with its references expanded.
void say(const char* text) { expand(text, next_scroll_line(), CONV_LINE_SIZE); }

// ---- imported functions ---------------------------------------------------------

void menu(bool filtered) {
    // The word below the count is the address of the first argument, used here as the start of the
    // list. A filtered menu's flag list starts at the second argument's address.
    const int list = rd(g_m.sp - 1);
    const int flags = filtered ? rd(g_m.sp - 2) : 0;
    g_m.answer_count = 0;
    // The list ends at a zero word or after MENU_ENTRIES. A plain menu answers with each entry's
    // 1-based position, and a filtered one with the string index of each entry whose flag is set.
    // Example: list 12, 15, 0 with flags 0, 1 gives one filtered answer worth 15, or two plain
    // answers worth 1 and 2.
    for (int i = 0; i < MENU_ENTRIES && g_m.answer_count < CONV_ANSWERS; i++) {
        const int s = rd(list + i);
        if (s == 0) break;
        if (filtered && rd(flags + i) == 0) continue;
        expand(string_at(s), g_m.answers[g_m.answer_count], CONV_ANSWER_SIZE);
        g_m.answer_value[g_m.answer_count++] = filtered ? s : i + 1;
    }
    g_m.fixed_menu = filtered;
    // An empty menu does not wait, so the code runs on.
    if (g_m.answer_count > 0) g_m.waiting = 1;
}

void call_import(int id, bool trace) {
    // Functions this code does not handle, and unknown ids, return 0.
    g_m.result = 0;
    const char* name = id < CONV_FUNCTIONS ? g_m.functions[id] : "?";
    if (trace) logf_("  [%04x] call %s (%d args) sp %d\n", g_m.pc, name, rd(g_m.sp), g_m.sp);
    if (id >= CONV_FUNCTIONS) return;
    // Arguments are passed by address: the words below the count hold them.
    const int x = rd(rd(g_m.sp - 1));
    const int y = rd(rd(g_m.sp - 2));
    // Functions are matched by their imported name, since ids are assigned per conversation by its
    // import lines.
    if (strcmp(name, "babl_menu") == 0 || strcmp(name, "babl_fmenu") == 0) {
        // Position 5 tells "babl_fmenu" from "babl_menu".
        menu(name[5] == 'f');
    } else if (strcmp(name, "print") == 0) {
        say(string_at(x));
    } else if (strcmp(name, "compare") == 0) {
        g_m.result = str_ieq(string_at(x), string_at(y)) ? 1 : 0;
    } else if (strcmp(name, "contains") == 0) {
        // Tests whether the first argument's text occurs within the second's.
        g_m.result = strstr(string_at(y), string_at(x)) ? 1 : 0;
    } else if (strcmp(name, "random") == 0) {
        // Gives 1..x, with x below 1 treated as 1.
        g_m.result = int16_t(1 + qz_rand_mod(x < 1 ? 1 : x));
    } else if (strcmp(name, "get_quest") == 0) {
        g_m.result = x >= 0 && x < CONV_QUEST_WORDS ? g_m.quest[x] : 0;
    } else if (strcmp(name, "set_quest") == 0) {
        // The second argument is the quest index and the first is the value stored.
        if (y >= 0 && y < CONV_QUEST_WORDS) g_m.quest[y] = int16_t(x);
    } else if (strcmp(name, "sex") == 0) {
        g_m.result = int16_t(y);
    } else if (strcmp(name, "length") == 0) {
        g_m.result = int16_t(strlen(string_at(x)));
    } else if (strcmp(name, "babl_ask") == 0) {
        // Gives the index of a new empty string, or 0 when the table is full.
        g_m.result = int16_t(add_string(""));
    }
}

// ---- one step ------------------------------------------------------------------------

void stop() { g_m.running = 0; }

void log_halt() { logf_("  [%04x] unknown opcode %04x: the conversation stops\n", g_m.pc, g_m.code[g_m.pc]); }

// Executes the operation at pc; true when it set pc itself (a jump, a call
// or a return), false when the step to the next word follows.
bool execute(int op, uint16_t arg, bool trace) {
    // The signed form serves relative branches and pushed constants.
    const int16_t sarg = int16_t(arg);
    int a, b;
    switch (op) {
        // The top word is the right operand: pushing 7 then 3 and subtracting gives 7-3 = 4.
        case CONV_OP_ADD: a = pop(), b = pop(), push(a + b); break;
        case CONV_OP_MUL: a = pop(), b = pop(), push(a * b); break;
        case CONV_OP_SUB: a = pop(), b = pop(), push(b - a); break;
        // Division and remainder by zero push 0 instead of trapping.
        case CONV_OP_DIV: a = pop(), b = pop(), push(a ? b / a : 0); break;
        case CONV_OP_MOD: a = pop(), b = pop(), push(a ? b % a : 0); break;
        case CONV_OP_OR: a = pop(), b = pop(), push(a || b); break;
        case CONV_OP_AND: a = pop(), b = pop(), push(a && b); break;
        case CONV_OP_NOT: push(pop() == 0); break;
        case CONV_OP_GT: a = pop(), b = pop(), push(b > a); break;
        case CONV_OP_GE: a = pop(), b = pop(), push(b >= a); break;
        case CONV_OP_LT: a = pop(), b = pop(), push(b < a); break;
        case CONV_OP_LE: a = pop(), b = pop(), push(b <= a); break;
        case CONV_OP_EQ: a = pop(), b = pop(), push(b == a); break;
        case CONV_OP_NE: a = pop(), b = pop(), push(b != a); break;
        case CONV_OP_JUMP: g_m.pc = arg; return true;
        case CONV_OP_JUMP_IF_ZERO:
        case CONV_OP_JUMP_IF_SET:
            a = pop();
            // JUMP_IF_ZERO is taken on a popped zero and JUMP_IF_SET on a nonzero. The target is
            // relative to the argument word: at pc 10 with offset 4, pc becomes 15.
            if ((a == 0) == (op == CONV_OP_JUMP_IF_ZERO)) {
                g_m.pc = g_m.pc + 1 + sarg;
                return true;
            }
            // When the branch is not taken, this step passes the argument word and run's step
            // passes the next one.
            g_m.pc++;
            break;
        case CONV_OP_BRANCH: g_m.pc = g_m.pc + 1 + sarg; return true;
        case CONV_OP_CALL:
            // The return address pushed is the argument word's address. RETURN adds 1, so a call
            // at 20 pushes 21 and resumes at 22.
            push(g_m.pc + 1);
            g_m.depth++;
            if (trace) logf_("  [%04x] call %04x sp %d bp %d\n", g_m.pc, arg, g_m.sp, g_m.bp);
            g_m.pc = arg;
            return true;
        case CONV_OP_CALL_IMPORT:
            call_import(arg, trace);
            g_m.pc++;
            break;
        case CONV_OP_RETURN:
            // A return with no open call ends the conversation.
            if (g_m.depth < 1) {
                stop();
                break;
            }
            g_m.depth--;
            g_m.pc = uint16_t(pop()) + 1;
            if (trace) logf_("  ret to %04x sp %d bp %d\n", g_m.pc, g_m.sp, g_m.bp);
            return true;
        case CONV_OP_PUSH: push(sarg), g_m.pc++; break;
        // Pushes the address of a local, bp plus the offset, rather than its value.
        case CONV_OP_PUSH_LOCAL: push(g_m.bp + sarg), g_m.pc++; break;
        case CONV_OP_DROP: pop(); break;
        case CONV_OP_SWAP: a = pop(), b = pop(), push(a), push(b); break;
        case CONV_OP_PUSH_BP: push(g_m.bp); break;
        case CONV_OP_POP_BP: g_m.bp = pop(); break;
        case CONV_OP_BP_FROM_SP: g_m.bp = g_m.sp; break;
        case CONV_OP_SP_FROM_BP: g_m.sp = clamp_sp(g_m.bp); break;
        case CONV_OP_PUSH_ZEROS:
            // Pops a count and pushes that many zeros, stopping at the memory's end.
            for (a = pop(); a >= 1 && g_m.sp < MEM_TOP; a--) push(0);
            break;
        case CONV_OP_FETCH: push(rd(pop())); break;
        // The value is on top and the address below it.
        case CONV_OP_STORE: a = pop(), b = pop(), wr(b, a); break;
        // Adds the two top words less one, so an index of 1 gives the base address itself.
        case CONV_OP_ELEMENT: a = pop(), b = pop(), push(a + b - 1); break;
        case CONV_OP_SET_RESULT: g_m.result = int16_t(pop()); break;
        case CONV_OP_PUSH_RESULT: push(g_m.result); break;
        case CONV_OP_HALT:
            if (trace) log_halt();
            stop();
            break;
        case CONV_OP_STOP: stop(); break;
        case CONV_OP_SAY: say(string_at(pop())); break;
        case CONV_OP_NEGATE: push(-pop()); break;
        default: break;  // 0, 34 and 40 do nothing
    }
    return false;
}

void run() {
    // A stopped machine, or one waiting for an answer, does nothing.
    if (!g_m.running || g_m.waiting) return;
    const bool trace = getenv("QZ_CONV_TRACE") != nullptr;
    const bool step = getenv("QZ_CONV_STEP") != nullptr;
    // At most CONV_STEPS_PER_RUN operations run per call. The loop then returns with running left
    // as it is.
    for (int steps = 1;; steps++) {
        // A pc outside the loaded code ends the conversation, which covers code cut short in its
        // file.
        if (g_m.pc < 0 || g_m.pc >= g_m.code_words) {
            stop();
            return;
        }
        const int op = g_m.code[g_m.pc];
        // An opcode in the last word gets an argument of 0.
        const uint16_t arg = g_m.pc + 1 < g_m.code_words ? g_m.code[g_m.pc + 1] : 0;
        if (step) logf_("    %04x op %02x arg %d sp %d top %d\n", g_m.pc, op, arg, g_m.sp, rd(g_m.sp));
        bool jumped = false;
        if (op > CONV_OP_NEGATE) {
            if (trace) log_halt();
            stop();
        } else {
            jumped = execute(op, arg, trace);
        }
        if (trace && !g_m.running) logf_("  [%04x] stopped (op %02x, calls %d)\n", g_m.pc, op, g_m.depth);
        // For opcodes with an argument, execute has already advanced once, so the two increments
        // together pass both words.
        if (!jumped) g_m.pc++;
        if (!g_m.running || g_m.waiting || steps >= CONV_STEPS_PER_RUN) return;
    }
}

void save_variables() {
    if (g_cur < 0 || g_cur >= CONV_SLOTS) return;
    // The conversation's variables occupy the first words of memory, and at most CONV_VARS of them
    // are kept in its slot.
    const int n = g_m.vars < CONV_VARS ? g_m.vars : CONV_VARS;
    g_glob_n[g_cur] = n;
    memcpy(g_glob[g_cur], g_m.mem, sizeof(int16_t) * size_t(n));
}

// ---- loading ----------------------------------------------------------------------------

// A hexadecimal number of the line (at most 16 bits kept).
bool read_hex(text_span* s, uint32_t* out) {
    // Digits are folded into the low 16 bits, so "12345" reads as 0x2345.
    text_skip_blanks(s);
    uint32_t v = 0;
    int digits = 0;
    for (; s->p < s->end && text_hex_digit(*s->p) >= 0; s->p++, digits++) v = ((v << 4) | uint32_t(text_hex_digit(*s->p))) & 0xFFFF;
    if (digits == 0) return false;
    *out = v;
    return true;
}

// The next word of the line (up to a blank), or false at the line's end.
bool read_token(text_span* s, text_span* token) {
    // Blanks before the word are skipped. The word runs to the next blank or the line's end.
    text_skip_blanks(s);
    if (s->p >= s->end) return false;
    token->p = s->p;
    while (s->p < s->end && !text_is_blank(*s->p)) s->p++;
    token->end = s->p;
    return true;
}

// The header words as read. conv_start uses word 5 as the string block and word 6 as the variable
// count, and words the line lacks stay 0.
struct conv_header {
    uint32_t w[CONV_HEADER_WORDS] = {};
};

// One "import" line: the name (escapes undone) and its four numbers.
void read_import(text_span s) {
    // Fields follow the name in the order name, id, second (decimal), then type and ret (hex). A
    // line missing any field is ignored.
    text_span token;
    long long id, second;
    uint32_t type, ret;
    if (!read_token(&s, &token) || !text_long(&s, &id) || !text_long(&s, &second) || !read_hex(&s, &type) ||
        !read_hex(&s, &ret))
        return;
    char name[CONV_IMPORT_NAME_MAX + 1];
    conv_name_unescape(token.p, token.end, name, sizeof name);
    // A function import fills table entry id. A variable import is appended with id as its
    // address.
    if (type == TYPE_FUNCTION && id >= 0 && id < CONV_FUNCTIONS) {
        qzb_str_copy(g_m.functions[id], CONV_FUNCTION_NAME_SIZE, name);
    } else if (type == TYPE_VARIABLE && g_nvars < CONV_VARIABLES) {
        conv_variable& v = g_vars[g_nvars++];
        qzb_str_copy(v.name, sizeof v.name, name);
        v.address = int32_t(id < -1 ? -1 : id > CONV_MEMORY_WORDS ? CONV_MEMORY_WORDS : id);
    }
}

// Reads the conversation text; the code goes to a new heap block.
void read_conversation(const char* text, uint64_t len, conv_header* h, int* declared) {
    // The first "code N" line reserves N words, and the following lines supply hex words until N
    // are read. While in_code, lines are never taken as header or import lines.
    uint16_t* code = nullptr;
    int want = 0, have = 0;
    bool in_code = false;
    text_span all = {text, text + len}, line;
    while (text_next_line(&all, &line)) {
        text_span s = line;
        if (in_code) {
            uint32_t w;
            while (have < want && read_hex(&s, &w)) {
                // A word such as "12zz" ends the reading of this line. The next line continues the
                // code.
                if (s.p < s.end && !text_is_blank(*s.p)) break;  // a token that is not hexadecimal
                code[have++] = uint16_t(w);
            }
            if (have >= want) in_code = false;
            continue;
        }
        if (text_word(&s, "header")) {
            for (int i = 0; i < CONV_HEADER_WORDS && read_hex(&s, &h->w[i]); i++) {
            }
        } else if (text_word(&s, "import ")) {
            read_import(s);
        } else if (text_word(&s, "code")) {
            long long c;
            // Only the first code line that allocates a buffer is honoured.
            if (!text_long(&s, &c) || code) continue;
            // The count is clamped to 0..CONV_CODE_MAX. declared keeps it only for the trace line.
            want = c < 0 ? 0 : c > CONV_CODE_MAX ? CONV_CODE_MAX : int(c);
            *declared = int(c < 0 ? 0 : c > CONV_CODE_MAX ? CONV_CODE_MAX : c);
            // If the allocation fails, the conversation loads with no code.
            code = want ? (uint16_t*)malloc(sizeof(uint16_t) * size_t(want)) : nullptr;
            if (!code) want = 0;
            in_code = want > 0;
        }
    }
    g_m.code = code;
    // code_words counts the words actually read, which can be fewer than declared. run stops when
    // pc passes them.
    g_m.code_words = have;
}

void load_strings(int block) {
    // The old strings are freed first, so a block that cannot be read leaves the table empty.
    free_strings();
    char path[PATH_SIZE];
    string_block b;
    if (!fmt_path(path, sizeof path, "%s\\strings\\block%04d.txt", g_m.root, block) || !string_block_read(path, &b)) return;
    // The texts are taken over without copying. Only the array that held their pointers is freed.
    for (int i = 0; i < b.count; i++) g_m.strings[i] = b.strings[i];
    g_m.string_count = b.count;
    free(b.strings);  // the texts now belong to the machine
}

void seed_variables(const char* npc_name, const char* player_name) {
    // This runs after saved values are restored, so these names override any saved value at the
    // same address. Hit points are seeded as 30 and levels as 1.
    for (int i = 0; i < g_nvars; i++) {
        const conv_variable& v = g_vars[i];
        if (v.address < 0 || v.address > MEM_TOP) continue;
        if (strcmp(v.name, "play_name") == 0) {
            // The variable holds the index of the stored copy of the name.
            wr(v.address, add_string(player_name));
        } else if (strcmp(v.name, "npc_name") == 0) {
            wr(v.address, add_string(npc_name));
        } else if (strcmp(v.name, "npc_attitude") == 0) {
            wr(v.address, g_attitude);
            // Remembering the address lets conv_attitude read the value as the code changes it.
            g_attitude_addr = v.address;
        } else if (strcmp(v.name, "play_hp") == 0 || strcmp(v.name, "play_health") == 0) {
            wr(v.address, 30);
        } else if (strcmp(v.name, "play_level") == 0 || strcmp(v.name, "dungeon_level") == 0) {
            wr(v.address, 1);
        }
    }
}

}  // namespace

int conv_start(const char* root, int n, const char* npc_name, const char* player_name) {
    // All visible state is reset before any check, so a failed start returns 0 with nothing
    // running or waiting.
    g_attitude_addr = -1;
    qzb_str_copy(g_m.root, sizeof g_m.root, root ? root : "");
    g_m.running = g_m.waiting = 0;
    g_m.lines = g_m.answer_count = 0;
    memset(g_m.scroll, 0, sizeof g_m.scroll);
    memset(g_m.answers, 0, sizeof g_m.answers);
    memset(g_m.npc_name, 0, sizeof g_m.npc_name);
    free((void*)g_m.code);
    g_m.code = nullptr;
    g_m.code_words = 0;
    g_m.depth = 0;
    char path[PATH_SIZE];
    if (n < 0 || !root || !fmt_path(path, sizeof path, "%s\\conversations\\%03d.txt", root, n)) return 0;

    uint64_t mark = arena_mark();
    file_data f = file_read(path);
    if (!f.data || f.len == 0) {
        arena_reset(mark);
        return 0;
    }
    // The function names and variable list are cleared only once a file has been read.
    memset(g_m.functions, 0, sizeof g_m.functions);
    g_nvars = 0;
    conv_header h;
    int declared = 0;
    read_conversation((const char*)f.data, f.len, &h, &declared);
    // The code now lives in its own heap block, so the file's arena copy can go.
    arena_reset(mark);
    const int block = int(h.w[5]), vars = int(h.w[6]);
    if (getenv("QZ_CONV_TRACE"))
        logf_("  conversation %d: %d of %d code words, %d variables, block %d\n", n, g_m.code_words, declared, vars, block);
    load_strings(block);

    memset(g_m.mem, 0, sizeof g_m.mem);
    g_m.vars = vars;
    // The stack starts at the last variable's word, so the first push lands just past the
    // variables. With 10 variables, sp is 9 and the first push writes mem[10]. With 0 or 1
    // variables, sp is 0.
    g_m.sp = g_m.bp = clamp_sp(vars < 2 ? 0 : vars - 1);
    g_m.pc = 0;
    g_m.result = 0;
    g_cur = n;
    // Saved values are restored only up to this conversation's own variable count.
    if (n < CONV_SLOTS) {
        int saved = g_glob_n[n];
        if (saved > vars) saved = vars;
        if (saved > CONV_VARS) saved = CONV_VARS;
        for (int i = 0; i < saved; i++) g_m.mem[i] = g_glob[n][i];
    }
    seed_variables(npc_name ? npc_name : "", player_name ? player_name : "");
    g_m.running = 1;
    qzb_str_copy(g_m.npc_name, sizeof g_m.npc_name, npc_name ? npc_name : "");
    // The machine runs to its first waiting menu or its end, and the variables are then saved to
    // the slot.
    run();
    save_variables();
    return 1;
}

void conv_choose(int i) {
    // A choice is taken only while a menu waits and only for an offered index.
    if (!g_m.waiting || i < 0 || i >= g_m.answer_count) return;
    // The answer was expanded when it was offered: it goes on as it stands.
    char line[CONV_LINE_SIZE];
    snprintf(line, sizeof line, "> %s", g_m.answers[i]);
    memcpy(next_scroll_line(), line, sizeof line);
    // The answer's value becomes the result, which the code reads back through PUSH_RESULT.
    g_m.result = int16_t(g_m.answer_value[i]);
    g_m.waiting = 0;
    g_m.answer_count = 0;
    run();
    save_variables();
}

// Variables were already saved after the last run, so ending only clears the flags.
void conv_end(void) { g_m.running = g_m.waiting = 0; }

const conv_machine* conv_state(void) { return &g_m; }

// Takes effect at the next conv_start whose conversation imports npc_attitude.
void conv_set_attitude(int a) { g_attitude = a; }

// Gives the running conversation's own npc_attitude word when it has one, else the value last set.
int conv_attitude(void) { return g_attitude_addr >= 0 ? rd(g_attitude_addr) : g_attitude; }

int add_string(const char* s) {
    // A full table gives index 0, so the caller then refers to the first string.
    if (g_m.string_count >= CONV_STRINGS) return 0;
    // At most STRING_TEXT_MAX characters are copied. If malloc fails, a null entry is stored,
    // which string_at reads as empty text.
    size_t n = s ? strnlen(s, STRING_TEXT_MAX) : 0;
    char* copy = (char*)malloc(n + 1);
    if (copy) {
        if (n) memcpy(copy, s, n);
        copy[n] = 0;
    }
    g_m.strings[g_m.string_count] = copy;
    return g_m.string_count++;
}

void expand(const char* src, char* dst, size_t size) {
    if (!dst || size == 0) return;
    size_t o = 0;
    for (const char* p = src ? src : ""; *p && o + 1 < size;) {
        // A reference is "@", then G, S or P, then S or I, then digits.
        const bool ref = p[0] == '@' && (p[1] == 'G' || p[1] == 'S' || p[1] == 'P') && (p[2] == 'S' || p[2] == 'I') &&
                         p[3] >= '0' && p[3] <= '9';
        if (!ref) {
            dst[o++] = *p++;
            continue;
        }
        const char* q = p + 3;
        long long v = 0;
        for (; *q >= '0' && *q <= '9'; q++)
            if (v < NUMBER_CAP) v = v * 10 + (*q - '0');
        // G reads the global address v, S the local bp+v, and P the word whose address the local
        // bp+v holds. Example: "@SI3" with bp 20 inserts mem[23] as a decimal.
        int value = p[1] == 'G' ? rd(v) : p[1] == 'S' ? rd(g_m.bp + v) : rd(rd(g_m.bp + v));
        char insert[INSERT_MAX + 1];
        if (p[2] == 'S')
            qzb_str_copy(insert, sizeof insert, string_at(value));
        else
            snprintf(insert, sizeof insert, "%d", value);
        // Inserted text stops where dst runs out of room, and copying resumes after the
        // reference's digits.
        for (const char* c = insert; *c && o + 1 < size; c++) dst[o++] = *c;
        p = q;
    }
    dst[o] = 0;
}
