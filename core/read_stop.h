// A stop the program asks of the long image reads on its user-interface
// thread: a photograph of a few hundred megapixels decodes there for many
// seconds, and a stop signal (the program ending) must not wait for it. The
// program installs the check at start-up; the image readers look at it
// between bands of rows and give up with a failure that says they were
// stopped. Without a check nothing stops.
#pragma once

namespace readstop {

using Check = bool (*)();

// Any thread; null removes the check.
void Install(Check check);

// Whether the installed check asks the reads to stop (false without one).
// Cheap enough to ask once per band of rows.
bool Requested();

}  // namespace readstop
