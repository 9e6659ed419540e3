// The pictures of the program's toolbar buttons, one per command: the
// runtime's standard pictures for the file, help, zoom and pointer commands
// and the program's own (app/shell/icons, XPM) for the rest.
#include "app/pairview/image_pair_view.h"
#include "app/pairview/pairview_resources.h"
#include "app/panorama/rect_map_view.h"
#include "app/shell/app_resources.h"
#include "app/shell/app_pictures.h"
#include "app/shell/img_browser.h"

#include "platform/win/gdi/pictures.h"

namespace {

#include "app/shell/icons/blend.xpm"
#include "app/shell/icons/bright_contrast.xpm"
#include "app/shell/icons/express.xpm"
#include "app/shell/icons/fendrake.xpm"
#include "app/shell/icons/film.xpm"
#include "app/shell/icons/image_browser.xpm"
#include "app/shell/icons/level.xpm"
#include "app/shell/icons/level_reset.xpm"
#include "app/shell/icons/load_images.xpm"
#include "app/shell/icons/loop.xpm"
#include "app/shell/icons/marker_add.xpm"
#include "app/shell/icons/marker_erase.xpm"
#include "app/shell/icons/marker_move.xpm"
#include "app/shell/icons/move_image.xpm"
#include "app/shell/icons/overlap.xpm"
#include "app/shell/icons/pan.xpm"
#include "app/shell/icons/reset_rotate.xpm"
#include "app/shell/icons/reverse.xpm"
#include "app/shell/icons/roll.xpm"
#include "app/shell/icons/stitch.xpm"
#include "app/shell/icons/stop.xpm"

using win::StandardPicture;
using win::StandardPictureXpm;

}  // namespace

// Maps each of the four stitch-bar pictures to its XPM rows. A value outside the enumerators, such
// as one cast from an int, falls through the switch to nullptr, so a caller has to check the
// result.
const char* const* AppPictureXpm(AppPicture which)
{
    switch (which) {
    case AppPicture::LoadImages: return load_images_xpm;
    case AppPicture::Stitch: return stitch_xpm;
    case AppPicture::Blend: return blend_xpm;
    case AppPicture::StopStitching: return stop_xpm;
    }
    return nullptr;
}

// Pairs command ids with pictures for each toolbar resource. One picture may serve several
// commands: overlap_xpm is used for 32844 in the tray and for 33128 in the pair view, and
// stitch_xpm for 32826 in two toolbars.
void RegisterToolBarPictures()
{
    win::ResourceModule& app = win::Resources::App();
    // These eleven ids are exactly the non-zero commands of the main toolbar template that
    // RegisterAppResources adds as resource 128, and each has a prompt in the string table. A
    // button added there therefore needs a picture here as well.
    win::SetToolBarPictures(app, 128,
                            {{57600, StandardPictureXpm(StandardPicture::FileNew)},
                             {57601, StandardPictureXpm(StandardPicture::FileOpen)},
                             {32866, StandardPictureXpm(StandardPicture::FileSave)},
                             {32771, StandardPictureXpm(StandardPicture::Photo)},
                             {32780, film_xpm},
                             {32808, StandardPictureXpm(StandardPicture::Panorama)},
                             {32842, bright_contrast_xpm},
                             {33000, StandardPictureXpm(StandardPicture::Pointer)},
                             {32791, StandardPictureXpm(StandardPicture::ZoomIn)},
                             {32792, StandardPictureXpm(StandardPicture::ZoomOut)},
                             {57664, StandardPictureXpm(StandardPicture::Info)}});
    // The image tray's toolbar.
    win::SetToolBarPictures(app, 183,
                            {{33010, reset_rotate_xpm},
                             {33011, StandardPictureXpm(StandardPicture::RotateLeft)},
                             {33020, StandardPictureXpm(StandardPicture::RotateRight)},
                             {32836, reverse_xpm},
                             {32789, loop_xpm},
                             {32844, overlap_xpm},
                             {32902, express_xpm},
                             {32901, load_images_xpm}});
    // The panorama toolbar takes its resource id and every command id from CWorldMapView's
    // constants rather than from literals.
    win::SetToolBarPictures(app, CWorldMapView::kToolBarResource,
                            {{CWorldMapView::kPan, pan_xpm},
                             {CWorldMapView::kRolling, roll_xpm},
                             {CWorldMapView::kLevel, level_xpm},
                             {CWorldMapView::kResetLeveling, level_reset_xpm}});
    // The pair view's resource id is a class constant, but its commands are literals. 33050 reuses
    // the same standard pointer picture as the main toolbar's 33000.
    win::SetToolBarPictures(app, CImagePairView::kToolBarResource,
                            {{33050, StandardPictureXpm(StandardPicture::Pointer)},
                             {33051, marker_add_xpm},
                             {33053, marker_move_xpm},
                             {33054, marker_erase_xpm},
                             {33055, move_image_xpm},
                             {32923, StandardPictureXpm(StandardPicture::Magnifier)},
                             {33128, overlap_xpm},
                             {32826, stitch_xpm}});
    // Two buttons, both reusing pictures. 32826 is the same stitch command id as in the pair view.
    win::SetToolBarPictures(app, kOverlapToolBarResource, {{33129, marker_add_xpm}, {32826, stitch_xpm}});
}

// Gives icon resources their pictures. RegisterAppResources calls this last, after it has added
// icons 128 and 130 and after RegisterBrowserResources has added CImgBrowser::kIcon.
void RegisterIconPictures()
{
    win::ResourceModule& app = win::Resources::App();
    // The program's icon (the main frame loads 130 with its menu); the browser's own.
    win::AddIconPicture(app, 128, fendrake_xpm);
    win::AddIconPicture(app, 130, fendrake_xpm);
    win::AddIconPicture(app, CImgBrowser::kIcon, image_browser_xpm);
}
