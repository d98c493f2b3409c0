// The frame's cards on the generator's showroom level.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "cards.h"
#include "cards_frame.h"
#include "models.h"
#include "objects_fixture.h"

using objtest::Started;

namespace {

class Cards : public Started {};

TEST_F(Cards, Explore) {
    qzv_game_dir(objtest::showroom_folder().c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    std::vector<uint8_t> block = objtest::showroom_block();
    ASSERT_EQ(qzv_level(block.data(), 2), 1);
    g_camera.x = 32; g_camera.y = 1; g_camera.z = 32;
    ASSERT_EQ(qzv_frame(nullptr), 1);
    printf("models ready %d doors %d n %d\n", models_ready(), g_door_count, g_rec.sprites);
    std::map<float, int> kinds;
    for (const Vtx& v : g_rec.cards) kinds[v.col[3]]++;
    for (auto& k : kinds) printf("kind %.1f: %d\n", k.first, k.second);
    int n1 = world_sprites(&g_level, &g_level_gpu, g_lights, g_light_count, g_cards, 24576);
    int nm = world_model_quads(&g_level, &g_level_gpu, g_cards, 24576);
    printf("items %d models %d crit_in_view %d\n", n1, nm, g_crit_in_view);
}

}  // namespace
