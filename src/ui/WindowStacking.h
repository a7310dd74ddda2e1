#pragma once
// Showing, raising and the "above" band for top-level windows. On X11 the window manager is
// asked through its own protocol (_NET_WM_STATE, _NET_ACTIVE_WINDOW), so a shown window is
// never re-created the way a changed stays-on-top flag would re-create it.

class QWidget;

namespace winstack {

// Shows a hidden or minimised window normally. With `activate` it is also raised and given
// the focus; without, it appears without taking the focus.
void ShowNormal(QWidget* window, bool activate);

// Puts a shown window into the band above normal windows, or back out of it.
void SetKeepAbove(QWidget* window, bool above);

// Keeps a window above normal windows for good (or no longer), shown or not, through every
// hide and show: the stays-on-top flag, given to the native window without re-creating it.
void SetStaysOnTop(QWidget* window, bool on);


}  // namespace winstack
