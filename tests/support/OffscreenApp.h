#pragma once
// A QApplication on the offscreen platform for widget test programs.

#include <functional>

namespace testsupport {

// Registers a test environment that creates the application before the first test, then
// calls `setUp`; `tearDown` runs before the application is deleted after the last test.
// Returns a value so that it can initialise a namespace-scope constant.
bool AddOffscreenApp(const char* programName, std::function<void()> setUp, std::function<void()> tearDown);

// Runs the event loop for `ms` milliseconds (at least one pass).
void PumpEvents(int ms);

}  // namespace testsupport
