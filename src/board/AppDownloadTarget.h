#pragma once
// What a download takes from the application: the card, its protocol and model, the
// effect volume and the built-in sounds.

#include "board/LoadIntoDevice.h"

struct BoardContext;

DownloadTarget AppDownloadTarget(BoardContext& app);
