#pragma once
// The master volume of the default output device (the sound server's default sink), read
// only, as a whole percent for scaling an effect loaded into the card.

#include <cstdint>

enum class MasterVolumeStep : int32_t {
    None = 0,     // success
    Connect,      // reaching the sound server
    DefaultSink,  // finding the default output device
    Volume,       // reading its volume
};

struct MasterVolumeResult {
    bool ok = false;
    int32_t percent = 0;  // 0 to 100 when ok
    MasterVolumeStep failedStep = MasterVolumeStep::None;
};

const char* MasterVolumeStepName(MasterVolumeStep step);

// 0.0 to 1.0 level to percent: 1 + whole part of level x 100, at most 100, and 1 becomes 0.
int32_t MasterVolumeLevelToPercent(float level);

// Waits for the server at most about half a second in all.
MasterVolumeResult ReadMasterVolumePercent();
