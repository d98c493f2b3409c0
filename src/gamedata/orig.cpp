// orig: the game's rule routines. See orig.h.
#include "orig.h"

namespace {

constexpr uint32_t RAND_MUL = 22695477u;
constexpr int RAND_SHIFT = 16;
constexpr int RAND_MASK = 0x7FFF;
constexpr int RAND_RANGE_BITS = 15;        // qz_rand() is below 1 << 15
constexpr int SKILL_SPREAD = 31;
constexpr int SKILL_GREAT = 28, SKILL_GOOD = 15, SKILL_FAIL = 3;
constexpr uint32_t EXP_PER_POINT = 3000;   // one point to spend per 3000 experience
constexpr uint32_t EXP_UNIT = 500;
// The experience needed to leave each level 1..15, in units of 500.
constexpr uint8_t LEVELS[QZ_LEVEL_MAX - 1] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
constexpr int KILL_SPREAD_STEPS = 24;

uint32_t g_seed = 0;

}  // namespace

uint32_t qz_srand(uint32_t seed) {
    // Only the low 16 bits become the state, so a seed of 0x12345 starts the sequence at 0x2345.
    g_seed = seed & 0xFFFF;
    return g_seed;
}

uint32_t qz_seed(void) { return g_seed; }

void qz_set_seed(uint32_t state) { g_seed = state; }

int qz_rand(void) {
    // Unsigned arithmetic, so the state wraps modulo 2^32.
    g_seed = g_seed * RAND_MUL + 1;
    return int((g_seed >> RAND_SHIFT) & RAND_MASK);
}

int qz_rand_mod(int n) { return n <= 0 ? 0 : qz_rand() % n; }

int qz_rand_scaled(int n) { return int32_t(int64_t(n) * qz_rand() / (RAND_MASK + 1)); }

int qz_dice(int count, int sides) {
    if (count <= 0 || sides <= 0) return count;
    uint32_t sum = 0;
    // Each roll's (sides × r) >> 15 lies in 0..sides-1; for 6 sides and r = 32767 it gives 5, so
    // the roll is 6.
    for (int i = 0; i < count; i++) sum += 1 + ((uint32_t(sides) * uint32_t(qz_rand())) >> RAND_RANGE_BITS);
    return int32_t(sum);
}

int qz_skill_check(int skill, int difficulty) {
    // For skill 20, difficulty 10 and a draw of 5, v is 15, which is not above SKILL_GOOD, so the
    // result is 0.
    const int64_t v = int64_t(skill) + qz_rand() % SKILL_SPREAD - difficulty;
    if (v > SKILL_GREAT) return 2;
    if (v > SKILL_GOOD) return 1;
    if (v < SKILL_FAIL) return -1;
    return 0;
}

int qz_resist(int resist, int damage, int kind) {
    const int shared = resist & kind;
    if (!shared) return damage;
    // A kind with neither low bit set is always stopped once any bit is shared.
    if (!(kind & 3)) return 0;
    const int r = qz_rand();
    // If a shared bit lies above the low two, the damage is stopped. Otherwise it is stopped with
    // chance (resist & 3) / 3, and always when that is 3.
    if ((shared & ~3) || r % 3 < (resist & 3)) return 0;
    return damage;
}

int qz_player_get_exp(qz_progress* p, int amount, int rank) {
    const int16_t a = int16_t(amount);
    if (a < 0) {
        // Losses floor the experience at 0 but never lower the level or the points.
        const uint32_t loss = uint32_t(-int32_t(a));
        p->exp = p->exp > loss ? p->exp - loss : 0;
        return 0;
    }
    if (p->exp > QZ_EXP_CAP) return 0;
    const int16_t rank_level = int16_t(uint32_t(rank) * 2 + 2);
    // For rank 2, rank_level is 6; a level-8 player given 100 gains 51.
    const int gain = rank_level < p->level ? a / 2 + 1 : a;
    p->exp += uint32_t(gain);
    const uint32_t high = p->exp / EXP_PER_POINT;
    // exp_high keeps the highest multiple reached, so experience lost and regained grants no
    // points twice.
    if (high > p->exp_high) {
        p->points = uint8_t(p->points + (high - p->exp_high));
        p->exp_high = uint8_t(high);
    }
    if (p->level < 1 || p->level >= QZ_LEVEL_MAX) return 0;
    int gained = 0;
    // For level 1 with 1600 experience, the thresholds 500, 1000 and 1500 pass, so three levels
    // are gained.
    for (int level = p->level; level < QZ_LEVEL_MAX && p->exp >= LEVELS[level - 1] * EXP_UNIT; level++) gained++;
    p->level = uint8_t(p->level + gained);
    p->points = uint8_t(p->points + gained);
    return gained;
}

int qz_kill_exp(int base, int spread) {
    int64_t v = 4 * int64_t(base) + 2;
    if (base > 0)
        for (int i = 0; i < 2; i++) v += (int64_t(base) * qz_rand()) >> RAND_RANGE_BITS;
    if (spread & 0xFF) {
        const int r = qz_rand();
        // With spread, v is scaled by 24..47, cut to a signed 16-bit value, then divided by 16.
        v = int16_t(uint16_t(v * (r % KILL_SPREAD_STEPS + KILL_SPREAD_STEPS))) / 16;
    }
    return int32_t(v);
}
