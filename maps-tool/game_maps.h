// game_maps: the game-data mode. Makes the relief maps of the game's wall and
// floor textures (a pipeline of its own: normal map, four-times enlargement
// with wrap-around, occlusion and height from periodic blurs) and of its
// sprite folders (through the relief tool with a preset each) into
// OUT/relyst, and writes made.txt last when every step succeeded. Every
// run makes every map again, whatever is there already (maps of another
// game, or cut short); the viewer starts it only while made.txt is missing.
//
// Also the program's mode choice (relyst_cli_main).
// Bad input: missing or unreadable presets, missing folders, unreadable
// textures and gaps in a texture folder's numbering are failures (message
// on standard error, exit code 1, no made.txt); every map that can be made
// is still made. An OUT under which no folder can be made (on Windows also
// one whose scratch folder's path is too long to list), or a game folder
// that cannot be unpacked, fails before any map (exit code 1).
//
// Files are read and written through the library's file layer (base.h), on
// Windows as on Linux: paths with drive letters, "\" or "/", blanks and any
// letters, UTF-8 text inside the tool (tool_paths.h; the arguments too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

struct MapStep {
    const char* folder;
    const char* preset;
    uint8_t median;
};
extern const MapStep MAP_STEPS[6];

// One output position of a four-times enlargement.
struct ResampleTap {
    int32_t index[5] = {0, 0, 0, 0, 0};
    double weight[5] = {0, 0, 0, 0, 0};
    int32_t count = 0;
};

// The program: chooses the relief tool, "--qzr" or "--qzr-game".
int relyst_cli_main(int argc, char** argv);

int qzr_run(const char* self, std::filesystem::path data, std::filesystem::path out,
            std::filesystem::path presets, int jobs);
size_t qzr_tiles(std::filesystem::path data, std::filesystem::path out, const char* name,
                 std::filesystem::path preset, int jobs);
// "--qzr-game": unpack into OUT/relyst/unpack-tmp, make the maps, remove it.
// The scratch folder goes however the run ends: a result, exit() (a fatal
// stop) or an unhandled exception. Only a process ended from outside leaves
// it, and the next run removes it first.
int qzr_game(const char* self, const std::filesystem::path& game, const std::filesystem::path& out,
             const std::filesystem::path& presets, int jobs);

// job(i) for i in 0..n-1 on exactly `threads` threads sharing one index.
void parallel_for(size_t n, int threads, const std::function<void(size_t)>& job);
std::vector<ResampleTap> qzr_taps(int n);
std::vector<double> qzr_kernel(int n, double sigma);
void qzr_blur(std::vector<double>& image, int w, int h, double sigma);

// The texture pipeline on one picture in memory (straight RGBA, w x h):
// normal (3 channels), occlusion and height bytes, each 4w x 4h. False when
// the normal map does not come out at the picture's size.
struct TextureMaps {
    int width = 0, height = 0;
    std::vector<uint8_t> normal, occlusion, height_map;
};
struct Settings;
struct Picture;
bool texture_maps(const Picture& premultiplied, const std::vector<uint8_t>& straight, const Settings& settings,
                  TextureMaps& maps);
