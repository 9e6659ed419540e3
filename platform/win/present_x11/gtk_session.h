// GTK on the display the presenter shows the program on: started once, when
// the first of the desktop's services needs it (the file chooser, the print
// dialog, the clipboard), and from then on fed by the presenter's loop so
// that it answers the desktop (another program pasting what we copied)
// while the program runs. The program's numbers keep the C locale.
#pragma once

namespace win {

// False when GTK cannot open the presenter's display (logged once).
bool StartGtkSession();
// Closes GTK's connection while the presenter's display is still there (a
// connection left to a display that has gone ends the process); the next
// StartGtkSession opens the presenter's display again.
void StopGtkSession();
bool GtkSessionRunning();
// Handles what GTK has waiting (events, its timers) without blocking.
void DispatchGtkEvents();
// The connection GTK reads from, for the presenter's wait (-1 when GTK is
// not running).
int GtkSessionConnection();

// Waits for a dialog of GTK's to set `answered`, serving GTK and the
// program's own windows meanwhile (they paint, their timers run). False as
// soon as the program is ending before the answer (a quit is posted, or a
// stop signal has asked every modal loop to end): the dialog then counts as
// cancelled, so that the code that opened it unwinds and the program ends.
bool WaitForGtkAnswer(const bool& answered);

}  // namespace win
