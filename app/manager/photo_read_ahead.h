// Photographs read ahead of the steps that load them: the pair steps'
// photographs while the matcher searches them, the next frames' while the
// blend merges one. A thread of its own reads the files in the order given,
// going on to the next only while it holds less than a budget of pixels. A
// photograph read ahead is handed to the first load of its file, and only
// while the file is the one that was read (same file, size and time of
// change); a load that finds none reads the file itself, so the results are
// those of loading without reading ahead.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class Image;

namespace readahead {

// What the reading holds at most by default: the pair steps of a set of
// small photographs, a few frames of large ones.
constexpr size_t kDefaultBudgetBytes = size_t{64} << 20;

// A step the reading takes on each photograph once read (the stitch's frames
// reduce theirs to the working size), and the tag a load asks for to be
// handed photographs that took it. Tag 0 and no step: the photographs as
// read. A photograph whose step fails is dropped; its load reads the file.
struct Preparation {
    int tag = 0;
    std::function<bool(Image*)> step;
};

// Drops what the last reading left and starts reading `paths` in that order.
// While the photographs held reach the budget, the reading waits for some to
// be taken.
void Start(const std::vector<std::string>& paths, size_t budgetBytes = kDefaultBudgetBytes,
           Preparation preparation = {});

// Whether the reading last started reads `paths` with the preparation tagged
// `tag` and was not stopped since (a step of a run that comes back to the
// same photographs keeps what was read for them).
bool Reads(const std::vector<std::string>& paths, int tag);

// The photograph read for `path` and prepared as `tag` names, handed over
// (the caller releases it), when the file is still the one read; null
// otherwise. A photograph that is being read is waited for; one not yet
// begun is left to the caller. A load asking for another tag than the
// reading's gets nothing and leaves the photograph to the load that asks for
// it.
Image* Take(const std::string& path, int tag = 0);

// Stops the reading and drops what was not taken.
void Stop();

// The bytes of pixels read and not yet taken.
size_t HeldBytes();

// Whether the reading is at rest: waiting for room within its budget, or
// done with its photographs (stopped, or never started). What it holds then
// changes only when a photograph is taken.
bool AtRest();

}  // namespace readahead
