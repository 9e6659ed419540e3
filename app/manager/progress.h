// Progress of long operations (stitch runs, express stitching, blending, the
// outside matcher), shown by the windows' one modeless progress dialog when
// the windows are installed (app/manager/engine_windows.h). Callers never
// hold the dialog. Workers may call every function but Open and Close.
#pragma once

// False when Cancel had already been pressed; true with no windows.
bool OpenProgressDialog(int position, int range, bool showCancel);
void CloseProgressDialog();
// False once the run is cancelled.
bool StepProgressDialog();
void SetProgressText(const char* text);
bool IsProgressCancelled();
// Marks the run cancelled, as the dialog's Cancel button does; the mark
// outlives the dialog.
void CancelProgress();
