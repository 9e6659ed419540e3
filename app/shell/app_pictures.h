// The program's own button pictures that are drawn outside toolbars: the
// stitch bar's Load, Stitch, Blend and stop pictures (XPM, app/shell/icons).
#pragma once

enum class AppPicture {
    LoadImages,
    Stitch,
    Blend,
    StopStitching,
};
const char* const* AppPictureXpm(AppPicture which);
