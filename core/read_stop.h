// A stop the program asks of the long image work on its user-interface
// thread: a photograph of a few hundred megapixels decodes there for many
// seconds, and its window then copies and composes it for seconds more; a
// stop signal (the program ending) must not wait for that. The program
// installs the check at start-up; the image readers look at it between
// bands of rows and give up with a failure that says they were stopped, and
// the work after the read (raising zero pixels, the window's copy and its
// composition) gives up between rows too, leaving its result unfinished for
// a program that is ending. The writers of large files (the JPEG encoder,
// the TIFF writer, the movie writer) look at it between rows of MCUs, chunks
// of rows or frames and abandon their save: the file begun beside the
// target is removed and an earlier file of that name stays as it was.
// Without a check nothing stops.
#pragma once

namespace readstop {

using Check = bool (*)();

// Any thread; null removes the check.
void Install(Check check);

// Whether the installed check asks the work to stop (false without one).
// Cheap enough to ask once per band of rows.
bool Requested();

}  // namespace readstop
