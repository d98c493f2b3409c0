// hires: the upscaled wall and floor textures. From the settings
// texture_res (0, 256 or 512 pixels a texture) and the three map
// resolutions (normal, occlusion, height: -1 as the textures, 0, 256, 512)
// it assembles one high-resolution texture that mirrors the level's colour
// atlas at 4 or 8 times its size, with the relief maps in a right half of
// the same size, and hands it to the renderer (render_set_hires). Textures
// without an upscaled file are filled from the level's own atlases (the
// colour atlas as the level build made it, before the host's palettes
// rewrote its cycling colours), so the texture is always complete.
//
// Inputs (data folder, made by other tools): upscaled\walls|floors\R\NNN.png
// and relyst\upscaled\walls|floors\R\NNN_m.png, R = 256 or 512. Each file
// is outside input: a missing one is counted, one larger than its folder's
// resolution is refused from its header before it is decoded, one that is
// not a readable PNG is refused after; a refused file is named in a log
// line (a few a build, the rest counted) and its texture comes from the
// level's atlases. Pictures are read inside an arena mark reset after each
// texture.
//
// Memory: the texture (64 MiB at scale 4 without maps, up to 512 MiB at
// scale 8 with maps) and the 16 MiB colour key are heap blocks freed right
// after the upload; each build logs what it held. A block that cannot be
// had is a log line and the next choice (colour only, then no upscaling).
// Host thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Applies the current settings: builds and hands over the texture when they
// differ from what the renderer holds, or when what it was made from
// changed since: the level's colour atlas in its wall and floor rows, its
// relief atlas (with relief maps), or the upscaled pictures and maps a
// build for these settings reads. Else does nothing. Needs a running
// renderer and a built level (the level build calls it again); an option
// row's change before that waits for the next build. A build that did not
// give the renderer what the settings ask for is not remembered: the next
// call tries again. Clears a change waiting for the frame.
//
// When a change shows: the atlases by the versions the level build gives
// them (a version changed only outside the rows the texture mirrors, as
// the creature frames of another level, builds nothing; atlases without a
// version, built when their kept memory could not be had, count as changed
// at every call); the files by file_stamp, each asked at every call unless
// its folder is unchanged as a whole (file_tree_stamp: a folder the disk
// lacks, at any depth, is one question for all its files in the store;
// a folder on disk, or the nearest one above it, is one under the file
// layer's watch), so a disk file changed within the last two seconds
// counts as changed until it settles or its folder's watch stands for it.
// The stamps a call takes for its check serve the build that follows it.
void hires_apply();

// Builds the texture at `scale` (4 or 8; anything else returns 0), with the
// relief half when `maps` (normal, occlusion, height resolutions) is given
// and the upscaled colour files when `with_colour` is 1, from the level
// that is built, and uploads it; whenever it runs, the colour atlas is
// taken as the level build made it. Returns render_set_hires's result; 0
// when the memory cannot be had or no level is built.
uint8_t hires_build(int scale, const int maps[3], uint8_t with_colour);

// The resolution settings changed (an options row): the next frame applies
// them, once however many changes came before it. Building at once would
// make a user stepping through a row wait for a build at every step.
void hires_apply_later();

// Called by the frame before it draws: applies the settings when a change
// waits (hires_apply_later), else does nothing. A level build applies them
// itself, so a change waiting then is done by the build.
void hires_apply_pending();

// The renderer (re)started and holds the white texture (no upscaling): the
// next hires_apply builds again for whatever the settings ask; a change
// waiting for the next frame waits for the level build instead.
void hires_forget();

// Bytes the last hires_build held at its peak: the texture, the colour key
// and the largest picture read for one texture (in the arena).
uint64_t hires_peak_bytes();

// The allocation of the texture and the colour key (zeroed; what it returns
// is released with free). Tests replace it to stage a machine without the
// memory.
extern void* (*hires_calloc)(size_t count, size_t size);
