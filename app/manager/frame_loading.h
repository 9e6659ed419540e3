// A frame's photograph at the working size the whole stitch uses, and the
// frame's focal helpers: the Exif focal length, its ratio to the reference
// of the camera-information record in use, and the frame's focal value. The
// manager, the pair stitching, the blend and the pair windows all load
// frames through here; the manager in use (GetSuperManager) gives the
// reduction code, the correction record and the reference.
#pragma once

#include <string>
#include <vector>

class ImageFrame;
class SuperManager;

// The frame's Exif focal length in millimetres, 0 when there is none.
float FrameExifFocal(ImageFrame* frame);
// The reference focal length of the manager's camera-information record, 0
// without a manager, a record or a reference.
float CamInfoReferenceFocal(SuperManager* manager);
// The frame's Exif focal length over the reference focal length; 1.0 when
// either is missing or not above 0.
float FrameFocalRatio(ImageFrame* frame);
// Computes and stores the frame's focal value (ImageFrame::m_focalValue);
// false when there is no usable Exif focal length or no reference for it.
bool FramePixelFocal(ImageFrame* frame);
// Makes sure the frame holds its image reduced to at most 700 pixels,
// loading it from its file when needed; with `correct`, distortion
// correction on and a correction record, a newly loaded image is corrected.
bool LoadFrameImage(ImageFrame* frame, bool correct);
// Starts reading the frames' photographs of `paths` ahead of their loads
// (app/manager/photo_read_ahead.h), reduced as LoadFrameImage reduces them
// when the manager has its reduction code (from the first frame loaded):
// the pair steps then take them at the working size. The pixels are those
// of a load that reads and reduces the file itself. A reading of the same
// photographs already under way goes on.
void ReadFramesAhead(const std::vector<std::string>& paths);
// Whether the last LoadFrameImage of this thread failed for lack of memory
// (the photograph is there, but its pixels or their reduction could not be
// allocated), as opposed to a file that cannot be read.
bool LastFrameLoadFailedForMemory();
// For the user: why the last LoadFrameImage of this thread could not load
// `frame` (no memory, a photograph too small to stitch, or the file and
// what was wrong with it).
std::string FrameLoadFailureText(ImageFrame* frame);
// "The photograph <name> is too small to stitch (<width> x <height>
// pixels).", for a photograph a pixel or two wide or high; without the
// size when it is not known (0).
std::string TooSmallToStitchText(const std::string& name, int width, int height);
