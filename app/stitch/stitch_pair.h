// Stitching one overlapping pair of frames of the image chain: the starting
// parameters from the stitch settings, the Exif focal lengths and the tray
// places, the call into the stitching core, and the results written back
// into the two links. The pair's record (StitchThreadBlock) and the frame
// helpers (loading a frame's image at the working size, its focal ratio and
// value) are the manager's.
#pragma once

#include "app/manager/frame_loading.h"
#include "app/manager/stitch_thread_block.h"

#include <string>

class IImageFrame;
class ImageChain;
class ImageFrame;
class ImageGroup;
class SuperManager;

// The fewest matcher pairs the pair stitching makes automatic markers of.
constexpr int kPairAutoMarkerMinimum = 4;

// Stores the pair in the block; threaded: starts the pair procedure on a
// worker and returns false at once; inline: runs it and answers whether the
// pair was stitched.
bool StitchTwoFrames(ImageFrame* a, ImageFrame* b, int direction, bool threaded);
// 0 stitched, 1 failed; writes `result`; threaded: posts 0x814C to the main
// window on every outcome, a crash included.
int StitchTwoFramesProc(StitchThreadBlock* block);
// Starting rotation of a pair from the tray places of its frames: r1 and r2
// the turns about the viewing axes, d the angular distance (radians).
void FindPairRUR(ImageFrame* a, ImageFrame* b, const float step[2], float* r1, float* d, float* r2);

// Why the last pair procedure could not try its pair at all (a photograph
// that could not be loaded, no memory, a failure inside the stitching core),
// for the user; empty when the pair was tried, whatever its alignment gave.
// Written by the pair procedure before it reports, read after the report.
const std::string& PairFailureText();

// Whether the last pair procedure tried its pair and the stitching core
// refused the positions its points give the two photographs (placed there,
// they would not overlap). False when the pair was placed, or refused for
// too few points or points that no turn of the camera bears out.
bool PairRefusedForPositions();

// A frame as the user finds it in messages: its number in the tray (else in
// the group), counted from 1, and its file name: "3 (P1060371.JPG)".
std::string FrameLabel(ImageChain* chain, ImageGroup* group, IImageFrame* frame);

