#pragma once
// A QApplication on the offscreen platform and the toolkit set up once per test program.

#include <QString>

#include "kit/HostWnd.h"

namespace kittest {
// Sets the toolkit up again (language 0 Chinese, 1 English) with a stand-in "zelslider".
void SetUp(int language = 0);
// Pumps the event loop for `ms` milliseconds.
void Pump(int ms = 0);
}  // namespace kittest
