// The program's words for a picture that cannot be made for want of memory:
// "There is not enough memory for the panorama (9464 x 1345 pixels,
// 36.4 MB)." The user learns what could not be made and how large it was.
// The stitch says it when a map or a projection cannot be had, and every
// window that makes a picture-sized buffer when it opens says it when that
// buffer cannot be had.
#pragma once

#include <cstdint>
#include <string>

std::string NoMemoryText(const std::string& what, int64_t width, int64_t height, int channels);
