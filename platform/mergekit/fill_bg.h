// Background fill of the merging module. After a blend the samples no frame
// reached (a first sample of 0) are filled smoothly: the covered samples are
// averaged down a pyramid and every empty sample takes the value of the
// coarser levels interpolated back up (push-pull), so that an uncovered area
// fades from its covered border into a soft, blurred continuation. The
// blending driver calls it on the finished map and on the perspective
// picture; the merge extends its tile along the rows (FillBackgroundRows).
#pragma once

#include "core/win_types.h"

class Image;
class WorldMap;

// rect (pixels, right and bottom exclusive) limits the fill; null: the
// whole picture. False, with an ERROR line, for an unusable picture.
bool FillImageBg(Image* img, const RECT* rect);
// The same on the map's samples; a map around the whole circle is filled
// across its left and right ends as one.
bool FillWorldMapBg(WorldMap* map, const RECT* rect);

// The smooth fill on raw rows: rows of `width` pixels of `channels` bytes,
// `stride` bytes apart; `wrap`: the last column is the first one's left
// neighbour. Covered pixels stay as they are; a filled pixel's first value
// is never 0. Nothing changes when no pixel is covered.
void FillBackgroundSmooth(unsigned char* data, int width, int height, int channels, long stride, const RECT* rect,
                          bool wrap);

// The merge's fill: each empty pixel takes the nearest covered pixel of its
// row (ties go left); a row without any copies the nearest row that has one
// (above on a tie).
void FillBackgroundRows(unsigned char* data, int width, int height, int channels, long stride, const RECT* rect);
