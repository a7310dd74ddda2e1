#pragma once
// Level checks of a finished effect (16-bit PCM, 48 kHz): how soon it sounds, how it ends,
// and where its level falls off a cliff. The generator prints them while an effect is being
// worked on, and the tests hold every effect to them.

#include <cstdint>
#include <span>
#include <vector>

namespace fx {

// A stretch a recipe means to fall silent into (a fader cut, the gap after a countdown
// beep): a sudden drop whose later window starts inside it is intended.
struct Gap {
    double from;  // seconds
    double to;
};

inline constexpr double kAudibleDbfs = -40.0;    // RMS of a 5 ms window that counts as sound
inline constexpr double kAudibleWithin = 0.050;  // seconds
inline constexpr double kEndDbfs = -60.0;        // peak of the last 20 ms
inline constexpr double kCutDropDb = 12.0;       // a drop this large within 5 ms is a cut...
inline constexpr double kCutFloorDbfs = -40.0;   // ...when the level before it is above this

struct Cut {
    double at;      // seconds: where the quieter window begins
    double fromDb;  // dBFS RMS of the 5 ms before
    double toDb;    // dBFS RMS of the loudest 5 ms of the 20 ms after
};

// End of the first 5 ms window whose RMS is above kAudibleDbfs; a negative value when no
// window is.
double AudibleAfter(std::span<const int16_t> pcm);

// Sample peak of the last `seconds`, in dBFS (-120 for digital silence).
double TailPeakDb(std::span<const int16_t> pcm, double seconds = 0.020);

// Every edge (on a 1 ms grid) where the RMS of the 5 ms before it is above kCutFloorDbfs
// and every 5 ms window of the 20 ms after it is more than kCutDropDb quieter, outside the
// gaps; one entry per run of such edges.
std::vector<Cut> Cuts(std::span<const int16_t> pcm, std::span<const Gap> gaps = {});

// Sample peak in dBFS.
double PeakDb(std::span<const int16_t> pcm);

// How far the sharpest click stands out: the largest second difference in a 10 ms window
// over the RMS of the second differences of it and its two neighbours. A steady sound
// stays under about 12; a jump in the waveform shows as 20 and more.
double WorstClick(std::span<const int16_t> pcm);

}  // namespace fx
