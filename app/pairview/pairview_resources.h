// Resources of the pair views (registered by the application at start-up).
#pragma once

#include "platform/win/window/win_defs.h"

constexpr UINT kOverlapToolBarResource = 264;
// The bitmaps of the two pair toolbars' button pictures.
constexpr UINT kMarkerToolBarPictures = 20262;
constexpr UINT kOverlapToolBarPictures = 20264;

void RegisterPairViewResources();
