// The record of the pair being stitched: the stitch driver fills it, the
// pair worker reports into it, and the manager zeroes it when a project
// closes, since it points at the project's frames.
#pragma once

#include <cstdint>

class ImageFrame;
class SuperManager;

// No lock guards it: the user-interface thread fills it before it starts a
// pair worker and reads it again only after the worker's message (0x814C)
// arrives; the worker writes `result` only.
struct StitchThreadBlock {
    int32_t busy;            // 1 while a pair worker's report is outstanding
    int32_t pairTotal;       // pairs the run expects
    int32_t frameCount;      // frames in the chain when the run started
    int32_t direction;       // 1 ordinary pair, -1 loop-closing pair
    int32_t pairIndex;       // index of the current pair in the chain
    int32_t stitchedCount;   // pairs stitched in this run
    int32_t lastIndex;       // pairIndex of the last stitched pair, -1 at the start
    int32_t pairKind;        // kind of the current pair (1, 2, 4, 8 or 0x20)
    uint8_t previewCurrent;  // the preview shows every pair stitched so far
    uint8_t result;          // 1 stitched, 0 failed (written by the pair procedure)
    uint8_t threaded;        // the pair runs on a worker thread
    ImageFrame* frameA;
    ImageFrame* frameB;
    SuperManager* manager;
};

// The program's one block; zeroed when a project is closed.
StitchThreadBlock* GetStitchThreadBlock();
void ClearStitchThreadBlock();
