// Message boxes: the answer comes from the runtime's prompter (the user on
// a screen, or a test's script). Code that has no window of its own, such as
// the stitching engine, asks its questions here without the window classes.
#pragma once

#include "platform/win/window/win_defs.h"

int MessageBox(HWND hwnd, const char* text, const char* caption, UINT type);
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
// The text is the string resource `stringId`.
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
