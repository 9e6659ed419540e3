// Windows values of menus, the keyboard's system keys, the window frame and
// text: the messages of the menu loop, the system commands behind the
// caption boxes and Alt, the non-client hit-test codes, the virtual keys that
// menus and accelerators use and the static texts' layout styles.
#pragma once

#include "platform/win/window/win_defs.h"

// ---- Messages -------------------------------------------------------------------
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;

// WM_MENUSELECT: the menu closed (high word of wParam, with a null menu).
constexpr UINT kMenuClosed = 0xFFFF;

// ---- System commands (WM_SYSCOMMAND wParam; the low four bits are the system's) --------
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_KEYMENU = 0xF100;
constexpr UINT SC_RESTORE = 0xF120;

// ---- Non-client hit-test codes ----------------------------------------------------
constexpr UINT HTNOWHERE = 0;
constexpr UINT HTCLIENT = 1;
constexpr UINT HTCAPTION = 2;
constexpr UINT HTSYSMENU = 3;
constexpr UINT HTMENU = 5;
constexpr UINT HTHSCROLL = 6;
constexpr UINT HTVSCROLL = 7;
constexpr UINT HTMINBUTTON = 8;
constexpr UINT HTMAXBUTTON = 9;
constexpr UINT HTBORDER = 18;
constexpr UINT HTCLOSE = 20;

// ---- Virtual keys -------------------------------------------------------------------
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_MENU = 0x12;  // Alt
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F5 = 0x74;  // read again
constexpr UINT VK_F6 = 0x75;  // to the next pane
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_F12 = 0x7B;

// The runtime keeps in reserved bits of a key message's lParam whether Ctrl
// and Shift were held when the key was typed (accelerators read them).
constexpr LPARAM kKeyControlHeld = LPARAM{1} << 25;
constexpr LPARAM kKeyShiftHeld = LPARAM{1} << 26;
// Typed by the user: the key goes to the window that has the keyboard when
// it is taken from the queue (keys typed quickly follow the focus that the
// ones before them moved), as the platform's input queue does.
constexpr LPARAM kKeyFromUser = LPARAM{1} << 27;

// Accelerator flags (ACCEL fVirt).
constexpr unsigned char FVIRTKEY = 0x01;
constexpr unsigned char FSHIFT = 0x04;
constexpr unsigned char FCONTROL = 0x08;
constexpr unsigned char FALT = 0x10;

// ---- Static text styles ---------------------------------------------------------
constexpr DWORD SS_SIMPLE = 0xB;
constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
constexpr DWORD SS_NOPREFIX = 0x80;

// ---- Menu item types -------------------------------------------------------------
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_HILITE = 0x0080;
constexpr UINT MF_MOUSESELECT = 0x8000;
