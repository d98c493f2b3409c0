// processor: one picture in, up to four relief maps out: a normal map (three
// channels) and parallax (height), specular and occlusion maps (one channel
// each), all of the picture's size. Settings come from a Settings record.
//
// A Processor serves one picture on one thread: set `settings` and the make_
// flags, call load once, read the byte maps. It owns all its images.
// Limits: the picture must be at least 3 pixels wide and high (the callers
// pass smaller ones over). Settings from a preset are taken as they come but
// products and sizes are clamped so that no value can overflow.
#pragma once

#include <cstdint>

#include "cimg_use.h"
#include "picture.h"
#include "settings.h"

struct Processor {
    Settings settings;
    uint8_t make_normal = 0;
    uint8_t make_parallax = 0;
    uint8_t make_specular = 0;
    uint8_t make_occlusion = 0;

    Picture source;
    Picture tiled;    // the picture repeated 3 x 3 (made only with Tile on)
    Picture current;  // `tiled` with Tile on, else `source`

    CImg<float> rgba;
    CImg<float> distance_map;
    CImg<float> bevel;
    CImg<float> bump_normals;
    CImg<float> enhance_normals;
    CImg<float> flat_normals;
    CImg<float> summed_normals;
    CImg<float> grey;
    CImg<float> parallax_values;
    CImg<float> specular_values;
    CImg<float> occlusion_values;
    CImg<uint8_t> normal_map;
    CImg<uint8_t> parallax_map;
    CImg<uint8_t> specular_map;
    CImg<uint8_t> occlusion_map;

    void load(const Picture& picture);

    void set_current_heightmap();
    void calculate_distance();
    void generate_normal_map();
    void calculate_parallax();
    void calculate_specular();
    void calculate_occlusion();

    CImg<float> calculate_normal(CImg<float> height, int depth, double soft);
    CImg<float> modify_distance();
    CImg<float> modify_parallax();
    CImg<float> modify_specular();
    CImg<float> modify_occlusion();

private:
    void finish_map(CImg<float>& values, CImg<uint8_t>& map);
};
