// The compiled help file beside the program, opened at a topic by the
// dialogs' Help buttons and the application's Help commands.
#pragma once

#include "platform/win/window/win_defs.h"

// The HTML Help entry point, loaded once: the registry's in-process server
// of the help control, else "hhctrl.ocx"; a failure is remembered and every
// later call answers 0 without trying again.
HWND HtmlHelpA(HWND caller, const char* file, UINT command, DWORD_PTR data);
// How often the loader tried to load the help library (at most once).
int HtmlHelpLoadAttempts();
// Whether the help library is there (loading it on the first call).
bool HtmlHelpInstalled();
constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
constexpr UINT HH_CLOSE_ALL = 0x0012;

// Opens "Fendrake.chm" beside the program at `topic` (the start page when
// null); without the help library the user is told that help is not
// installed.
void ShowHelpTopic(const char* topic);
