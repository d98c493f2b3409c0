// Speed of the conversation machine: steps a second on a script that never
// waits (counting, a call and a return each round), cut by the machine's
// step limit; and a whole written conversation from start to its end.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base.h"
#include "conv.h"
#include "conv_machine.h"
#include "gamegen.h"
#include "gamegen_talk.h"

namespace {

const char* ROOT = "/qz-bench-conv";

// Writes a conversation's text file and its strings into the in-memory store.
void put_talk(int slot, const gg_conversation& c, const std::vector<std::string>& strings) {
    std::vector<gg_conversation> slots(size_t(slot) + 1);
    slots[size_t(slot)] = c;
    gg_bytes ark = gg_cnv_encode(slots);
    static char text[1 << 16];
    int64_t n = conv_text(ark.data(), ark.size(), slot, text, sizeof text);
    char path[128];
    snprintf(path, sizeof path, "%s\\conversations\\%03d.txt", ROOT, slot);
    file_write(path, text, uint64_t(n > 0 ? n : 0));
    std::string block = gg_string_block_text(strings);
    snprintf(path, sizeof path, "%s\\strings\\block%04d.txt", ROOT, c.header[5]);
    file_write(path, block.data(), block.size());
}

void setup() {
    static bool done = false;
    if (done) return;
    arena_ensure();
    file_memory_root(ROOT);
    gg_conversation loop;
    loop.present = true;
    loop.header = {0, 0, 0, 0, 0, 1, 4, 0};
    loop.code = gg_conv_assemble(
        "top: push 0 push 0 fetch push 1 add store "
        "call f branch top "
        "f: push 3 push 4 mul push 2 swap sub drop return");
    put_talk(1, loop, {""});
    for (const gg_talk& t : gg_talk_samples())
        if (t.slot == GG_TALK_GUARD) put_talk(t.slot, t.conversation, t.strings.strings);
    done = true;
}

void BM_ConvMachineSteps(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        conv_start(ROOT, 1, "npc", "player");
        benchmark::DoNotOptimize(conv_state()->mem[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * CONV_STEPS_PER_RUN);
}
BENCHMARK(BM_ConvMachineSteps)->Unit(benchmark::kMillisecond);

void BM_ConvMachineGuard(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        conv_forget();
        conv_start(ROOT, GG_TALK_GUARD, "Bors", "Alrik");
        conv_choose(0);
        conv_choose(0);
        benchmark::DoNotOptimize(conv_state()->lines);
    }
}
BENCHMARK(BM_ConvMachineGuard)->Unit(benchmark::kMicrosecond);

}  // namespace
