// The markers the two links of an image pair show the user: when the user has
// placed none, the pair window starts from the matcher's automatic ones.
#pragma once

class ImageFrame;

// Gives both links copies of the pair's automatic markers when the user has
// placed none.
bool CopyAutoMarkersToPair(ImageFrame* a, ImageFrame* b);
