// What the browser tests share: running a page in a fresh browser through
// the driver script (drive_page.js: headless Chromium on playwright-core
// from the build's node modules, or Firefox ESR over WebDriver BiDi on a
// private X display; or either browser as a person starts it, untouched by
// automation, watched from the screen), the independent oracle of the
// viewer area (our own C++ view engine rendering the same view of the same
// panorama) and the comparison of the two frames.
#pragma once

#include "imaging/image.h"
#include "imaging/ref_count.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace browsertest {

// A whole GET through the suite's HTTP client: the body, or "(no answer)"
// when nothing answered with 200 (as after a server stopped).
std::string HttpGet(const std::string& url);

// The browsers a plan runs in (its "browser"), by the driver's names.
constexpr const char* kChromium = "chromium";
constexpr const char* kFirefox = "firefox";

// Node and the browser (with, for Firefox, the X server, window manager and
// xdotool the driver runs it with) are there; a failure (never a skip)
// when not.
::testing::AssertionResult RequireBrowser(const std::string& browser = kChromium);

// Runs the plan (see drive_page.js) in a fresh browser of its "browser"
// (Chromium when it names none); the plan and result files go to `folder`.
// The result's "values", "problems" and "failedStep"; an empty object, with
// a test failure, when the driver itself failed.
nlohmann::json RunPlan(const nlohmann::json& plan, const std::filesystem::path& folder);

// The page at `url` as headless Chromium builds it once its scripts ran
// (its document, --dump-dom), in a profile of its own that is removed once
// nothing Chromium started runs any more. A test failure when Chromium
// fails.
std::string ChromiumDom(const std::string& url);

// The oracle: the view engine's frame of `width` x `height` pixels of a
// whole-sphere equirectangular picture (B, G, R; its width twice its
// height) looking at `yaw` degrees (to the right of the middle column),
// `pitch` degrees (upwards) through a horizontal field of `hfov` degrees.
Image* RenderEngineView(Image* picture, double yaw, double pitch, double hfov, int width, int height);

// How far a browser frame (R, G, B, as the driver writes it) is from an
// engine frame (B, G, R) of the same size: the mean absolute difference,
// in levels of 0..255, between the means of `block` x `block` squares,
// over every square and channel. Blocks tolerate what legitimately
// differs (GPU against CPU filtering, the published pictures' scaling and
// JPEG coding); a view turned or tilted by a degree moves whole blocks.
// -1 when the sizes differ.
double BlockDifference(const Image& rgb, const Image& bgr, int block);

// The part of a frame from (x, y) on, `width` x `height` pixels, its
// channels reversed (R, G, B to B, G, R and back) when `swap` is set.
RefPtr<Image> ImagePart(const Image& frame, int x, int y, int width, int height, bool swap);

// A plan's "eval" expression giving the facts of the view that a browser
// without WebGL shows flat (QuorvaneViewer.js) in the element `container`
// (a CSS selector), whose controller is the expression `controller`:
// {flat: the controller's word, note: the line over the picture ("" when
// there is none), noteHeight: its height in pixels, noteWhole: whether all
// of its text is shown (none cut off at its right or bottom edge),
// pannellum: whether Pannellum's viewer is there, hfov, box: [left, top,
// width, height] of the part the picture scrolls in, in viewport pixels
// without its scroll bars, picture: [width, height] as shown, at: [column,
// row] of the shown picture at the box's top-left corner}.
std::string FlatViewFacts(const std::string& container, const std::string& controller);

// Checks a screenshot of the viewport (R, G, B, as the driver's
// "screenshot" step writes it) against a flat view whose FlatViewFacts are
// `facts`: the box must show the picture file `picture` scaled to the
// shown size (by ImageMagick, an independent resampler) from `at` on,
// within the frame tolerance, and the same picture moved by 16 pixels must
// be more than twice as far away. The screen's part in the box (R, G, B),
// for more checks; none, with a test failure, when it could not be judged.
RefPtr<Image> ExpectFlatViewShows(const std::filesystem::path& screenshot, const nlohmann::json& facts,
                                  const std::string& picture, const std::filesystem::path& folder);

// The time a browser started plainly has to show a page: it starts from
// nothing, lays the page out and draws the view without a graphics card, and
// on a machine busy with other work (a fresh clone's tests beside stress-ng
// and another test run, load 50 on 8 cores) Chromium took more than 90 s.
constexpr int kPlainStartMs = 180000;

// What a person sees opening `url` in `browser` started plainly (a new
// profile, kiosk mode, no automation: see drive_page.js, "plain"): the view
// engine's frame of `picture` at the view (`yaw`, `pitch`, `hfov`) and the
// size of `viewer`, its part `viewer.part` looked for on the screen with
// the viewer's top-left corner in `viewer`'s box (a page's layout may shift
// it by a little); the browser is watched until it shows there or
// `timeoutMs` ran out. Fails the test unless the part shows within the
// frame tolerance, a view turned by 2 degrees is twice as far away, and the
// page's console stayed empty.
struct ScreenBox {
    int x0, y0, x1, y1;  // where the viewer's top-left corner may lie on the screen
    int width, height;   // the viewer's size
    // The part compared, in viewer pixels (left, top, right, bottom; empty:
    // all of it): where the page lays nothing over the view.
    int left = 0, top = 0, right = 0, bottom = 0;
};
void ExpectPlainBrowserShows(const std::string& browser, const std::string& url, Image* picture, double yaw,
                             double pitch, double hfov, const ScreenBox& viewer, const std::filesystem::path& folder,
                             int timeoutMs = kPlainStartMs);

// A view looked for on the screen as ExpectPlainBrowserShows looks for it.
struct PlainView {
    Image* picture;
    double yaw, pitch, hfov;
    ScreenBox viewer;
};

// A move of PlainBrowserMoves, made as a person's hand makes it (the X
// server's own pointer) over the viewer's middle: a drag by (dx, dy) screen
// pixels, `times` times over; `wheel` turns of the wheel (positive: towards
// the person, which zooms out); or, with `shot`, the viewer area once the
// moves so far changed the view and it stood still again.
struct PointerMove {
    int dx = 0, dy = 0, times = 1;
    int wheel = 0;
    bool shot = false;
};

// What a person sees moving the view: `url` opened in `browser` started
// plainly must show `start` as ExpectPlainBrowserShows judges it (looking
// for its whole viewer: use a view without a page's overlay); then the
// moves are made. `timeoutMs` is the start view's time to show; each move
// and shot has `moveTimeoutMs` of its own. The viewer area of the screen at
// each shot (R, G, B, the viewer's size), in order; fewer, with a test
// failure, when a shot did not come in its time (a view that did not move
// or never stood still).
std::vector<RefPtr<Image>> PlainBrowserMoves(const std::string& browser, const std::string& url, const PlainView& start,
                                             const std::vector<PointerMove>& moves, const std::filesystem::path& folder,
                                             int timeoutMs = kPlainStartMs, int moveTimeoutMs = 120000);

// What a person copies from `url` opened in `browser` started plainly (as
// above; with `scripts` false, in a browser that runs no script): the whole
// page selected and copied, again until the text holds every one of
// `words` or `timeoutMs` ran out. Fails the test unless it did; the text
// last copied, for more checks ("" when the driver failed). The page's
// console lines go to `problems` when it is given. With `otherwise`, the
// screen is watched for that view too: when the page shows it, the watch
// ends there and the test fails without waiting for the time to run out.
std::string PlainBrowserText(const std::string& browser, const std::string& url, const std::vector<std::string>& words,
                             bool scripts, const std::filesystem::path& folder, nlohmann::json* problems = nullptr,
                             int timeoutMs = kPlainStartMs, const PlainView* otherwise = nullptr);

// A panorama that is not a whole sphere, for the tests that move a view to
// its edges: the part `width` x `height` at (`column`, `row`) of the shared
// Durlach equirectangular scaled to `equator` x equator / 2, its edges
// marked (two degrees of pure red along its top, of pure blue along its
// bottom, four of pure green down each side) and the rest kept between 15%
// and 86% of full scale, so that no pixel of it looks like a page's white
// or black background. Written as a JPEG file to `path`, without a
// descriptor; false, with a test failure, when it could not be made.
bool MakeMarkedPartialPanorama(int equator, int width, int height, int column, int row, const std::string& path);

// Where a view that went as far as such a panorama lets it meets its
// edge, and so shows the edge's mark: the middle of the view's top or
// bottom edge (which a tilted view's edge touches first: the picture's top
// and bottom are curves on the screen), or its top-right or bottom-left
// corner (which reaches furthest sideways when tilted up or down).
enum class EdgeMark { kTop, kBottom, kTopRight, kBottomLeft };

// Checks a viewer frame (R, G, B) of such a panorama after a move towards
// its edges: no pixel of the page's background (`background`: 255, white,
// or 0, black) shows, and each of `marks` shows (the middle 24 pixels of
// the top or bottom two rows nine tenths red or blue, the corner's 4 x 4
// pixels half green), which a view held back from the edge by more than
// the mark's width does not. Prints what it measured.
void ExpectKeepsToMarkedPanorama(const Image& rgb, int background, const std::vector<EdgeMark>& marks);

}  // namespace browsertest
