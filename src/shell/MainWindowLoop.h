#pragma once
// The main window's run loop: one window at a time, a new one (in the current language)
// whenever the closing window asked for a restart.

struct MoodApp;

// Creates one main window, runs until it is destroyed and cleans up after it. Returns the
// loop's result, -1 when the window cannot be built.
int RunMainWindow(MoodApp& app, bool hidden);

// Windows until one closes without a restart request. `hidden` holds for the first only.
void RunWindowLoop(MoodApp& app, bool hidden);
