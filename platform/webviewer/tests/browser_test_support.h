// What the browser tests share: running a page in a fresh browser through
// the driver script (drive_page.js: headless Chromium on playwright-core
// from the build's node modules, or Firefox ESR over WebDriver BiDi on a
// private X display; or either browser as a person starts it, untouched by
// automation, watched from the screen), the independent oracle of the
// viewer area (our own C++ view engine rendering the same view of the same
// panorama) and the comparison of the two frames.
#pragma once

#include "imaging/image.h"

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
                             int timeoutMs = 90000);

// What a person copies from `url` opened in `browser` started plainly (as
// above; with `scripts` false, in a browser that runs no script): the whole
// page selected and copied, again until the text holds every one of
// `words` or `timeoutMs` ran out. Fails the test unless it did; the text
// last copied, for more checks ("" when the driver failed). The page's
// console lines go to `problems` when it is given.
std::string PlainBrowserText(const std::string& browser, const std::string& url,
                             const std::vector<std::string>& words, bool scripts,
                             const std::filesystem::path& folder, nlohmann::json* problems = nullptr,
                             int timeoutMs = 90000);

}  // namespace browsertest
