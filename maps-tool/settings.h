// settings: the record that shapes every relief map, its defaults, and the
// reader of preset files (tab-separated key and value lines).
//
// Bad input: a value that is not wholly a number reads as 0, an unknown key
// is ignored, a line without a tab has an empty value. Only a file that
// cannot be read is an error (the record is then left untouched): one that
// does not open, is not a regular file, is over 1 MB or fails part way.
#pragma once

#include <cstdint>
#include <string>

struct Settings {
    int32_t BumpHeight = 100;
    int32_t BumpDistance = 60;
    int32_t EnhanceHeight = 250;
    double EnhanceSoft = 6.0;
    double BumpSoft = 10.0;
    uint8_t BumpCut = 1;
    int32_t InvertX = 1;
    int32_t InvertY = 1;
    uint8_t Tile = 0;
    int32_t BinaryThreshold = 140;
    int32_t BinaryMinHeight = 0;
    uint8_t InvertParallax = 0;
    int32_t BinaryFocus = 2;
    int32_t ParallaxSoft = 3;
    int32_t ParallaxType = 0;
    int32_t HeightMapBrightness = 0;
    double HeightMapContrast = 1.0;
    int32_t BinaryErodeDilate = 1;
    int32_t SpecularBlur = 3;
    int32_t SpecularBright = 0;
    double SpecularContrast = 1.0;
    int32_t SpecularThresh = 127;
    uint8_t SpecularInvert = 0;
    int32_t OcclusionBlur = 3;
    int32_t OcclusionBright = 16;
    double OcclusionContrast = 1.0;
    int32_t OcclusionThresh = 1;
    uint8_t OcclusionInvert = 0;
    uint8_t OcclusionDistanceMode = 1;
    int32_t OcclusionDistance = 10;
    uint8_t NormalUseAlpha = 0;
    uint8_t SpecularUseAlpha = 0;
    uint8_t OcclusionUseAlpha = 0;
    uint8_t ParallaxUseAlpha = 0;
    uint8_t OcclusionThreshMedian = 0;
    uint8_t FlatZeroX = 0;
};

// Reads a preset into `settings`, changing only the fields whose keys it
// finds. False (settings untouched) when the file cannot be read (see the
// top of this file); opened through the library's file layer.
bool apply_preset_file(const std::string& path, Settings& settings);
// Applies preset text already in memory (the reader behind apply_preset_file).
void apply_preset_text(const std::string& text, Settings& settings);
// The decimal number ("." as the point) that is the whole trimmed text; 0
// when the text is empty or not wholly a number.
double qt_to_double(const std::string& text);
// The base-10 integer that is the whole trimmed text; 0 when it is empty,
// not wholly a number, or outside the 32-bit range.
int32_t preset_to_int(const std::string& text);
