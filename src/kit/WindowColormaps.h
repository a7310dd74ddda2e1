#pragma once
// On X11, each top-level window drawn with a visual other than the screen's own (the
// translucent ones: the board, its dialogs, message boxes, menus and tips) gets a colormap of
// its own instead of the one Qt shares among them.
//
// Screenshot tools that read a desktop of several visuals window by window (xwd and the ones
// built on its region code) take a window lying wholly inside an earlier one of the same
// visual and colormap for part of that one and read the pixels from it. Without a
// compositing manager the X server keeps a translucent window's pixels apart from the
// windows beneath it, so such a grab would show the board where its dialog or menu is.
// A colormap of its own makes each window a region of its own there.

// Idempotent; does nothing off X11.
void InstallWindowColormaps();
