// The common application-data folder the suite keeps its files under, and
// the log folder in it. The logger needs them before any other service is
// up, so they sit on the ground floor; Utilkit's folder services build on
// them.
#pragma once

#include <string>

// The user's home folder: $HOME when set and not empty, else the one the
// user database gives; empty when neither names one. Never the shared
// temporary folder: settings and logs kept there could be read, replaced
// or planted by anyone.
std::string UserHomeFolder();

// Where per-user files go when there is no home folder: the process's
// private temporary folder (core/private_temp_folder.h), which nobody else
// can enter and which goes with the process; empty when even that cannot be
// made. The suite's settings then last for this run only.
std::string HomelessFolder();

// $FENDRAKE_APPDATA, else $XDG_STATE_HOME, else ~/.local/state (without a
// home folder: "state" in HomelessFolder).
std::string CommonAppDataRoot();

// "Quorvane/log" below the common folder, made when missing (the path is
// returned even when it cannot be made; empty when there is no common
// folder at all).
std::string CommonLogFolder();
