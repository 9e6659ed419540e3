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

}  // namespace win
