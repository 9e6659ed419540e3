// Image windows opened by name: the stitching diagnostics show their
// intermediate images and marker groups in them, and the tests open them
// too. All on the user-interface thread.
#pragma once

#include "core/win_types.h"

#include <string>

class CDocTemplate;
class CDocument;
class CFrameWnd;
class CImageDoc;
class Image;

// A view that makes a picture-sized buffer when its window opens (the image
// window's copy and screen, the panorama window's picture and screen, the
// overlap window's render). One that could not, for want of memory, keeps
// the program's memory message here for its opener, and stays empty.
class OpeningPicture {
public:
    virtual ~OpeningPicture() = default;
    // Empty while the view has what it needs.
    const std::string& MissingPicture() const { return m_missingPicture; }

protected:
    std::string m_missingPicture;
};

// The end of opening a frame that `docs` made for `doc`: the frame's initial
// update, then the frame shown and activated. When a view of `doc` could
// not make its picture for want of memory, the frame and the document are
// closed instead, before anything is shown, and the memory message is shown
// over what was there; false then (`doc` is gone).
bool ShowOpenedFrame(CDocTemplate* docs, CFrameWnd* frame, CDocument* doc);

// The resource of the image windows' document template (menu, title).
constexpr unsigned kImageWindowResource = 273;
// The application's image-window template, found by that resource, or null.
CDocTemplate* ImageWindowTemplate();

// The image window of that name, or null.
CImageDoc* FindImageDoc(const char* name);
// A new image window showing `image` under `name`; false for an empty name
// or one already open, and for a window that could not be made for want of
// memory (the user was told). The caller keeps its own reference.
bool OpenImageWindow(Image* image, const char* name);

// A new image window with a black width x height RGB image; false when the
// name is empty or open already, or the size is bad.
bool OpenBlankImageWindow(int width, int height, const char* name);
// Copies the image's rectangle to (x, y) of the named window, when it exists.
void ShowImageInWindow(Image* image, const RECT* rect, int x, int y, const char* name);

// The records with which the diagnostics callbacks pass their arguments, in
// their order, to the user-interface thread (message 0x814D's lParam).
struct DebugBlankWindowRecord {   // request 1
    int width;
    int height;
    const char* name;
};
struct DebugShowRegionRecord {    // request 2
    Image* image;
    const RECT* rect;
    int x;
    int y;
    const char* name;
};
struct DebugMarkerGroupRecord {   // request 3
    int id;
    const char* name;
    int x;
    int y;
};
struct DebugGroupIdRecord {       // requests 4 and 5
    int id;
    const char* name;
};
struct DebugDeleteCurvesRecord {  // request 7
    int start;
    int end;
    const char* name;
};

// Performs a request of the diagnostics module on the user-interface thread
// (the main frame's handler of 0x814D): 1 open a blank window, 2 copy an
// image region, 3 create or empty a marker group, 4 get one, 5 delete one,
// 6 get or create the curves (the argument is the window name itself),
// 7 delete curves. A request naming no open window, or an unknown request,
// does nothing and answers 0.
long DispatchDebugRequest(int request, void* arguments);
// Hands the diagnostics module its callbacks (once, by the main frame).
void RegisterDebugCallbacks();
// Exported for the diagnostics module; does nothing.
void OpenDebugWin();
