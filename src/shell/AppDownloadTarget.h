#pragma once
// What a download takes from the application: the card, its protocol and model, the
// effect volume and the built-in sounds.

#include "download/LoadIntoDevice.h"

struct MoodApp;

DownloadTarget AppDownloadTarget(MoodApp& app);
