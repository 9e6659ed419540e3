// Printing on the desktop: GTK's print dialog (the printers CUPS offers and
// "Print to File" for a PDF, with the page ranges) asks where the document
// goes; the program writes its pages as a PDF file, and a GTK print job
// hands that file to the printer chosen. Only the X11 presenter's prompter
// uses it.
#pragma once

#include "platform/win/window/prompter.h"

#include <string>

namespace win {

// Asks with GTK's print dialog over `owner`, on the presenter's display.
// False when GTK cannot show it there; the caller then asks in its own way.
// On OK the answer names a PDF file of the program's own and carries the
// job that sends it to the printer.
bool AskWithGtkPrintDialog(const PrintRequest& request, HWND owner, PrintAnswer& answer);

// The job for a printer of the desktop found by its name ("Print to File"
// is GTK's file printer), without a dialog; `outputUri` is where the file
// printer writes ("file:///..."). Null when no such printer shows up
// within `waitMs`.
std::shared_ptr<PrintJob> PrintJobFor(const std::string& printerName, const std::string& outputUri,
                                      const std::string& documentName, POINT paperSize, int waitMs);

}  // namespace win
