#pragma once
// Recurring sound models shared by several effects.

#include "Dsp.h"

namespace fx {

void Kiss(Buf& out, double start, double pitch, double vel, Rng& r);       // suction pop with rising resonance
void Mwah(Buf& out, double start, double f0, double formantScale, double len, double vel, Rng& r);
void Boing(Buf& out, double start, double dur, double f, double vel, Rng& r);
void SlideWhistle(Buf& out, double start, double dur, double f0, double f1, double vel, Rng& r);
void Cricket(Buf& out, double start, double f, double vel, Rng& r);        // one chirp (3-4 pulses)
void Bark(Buf& out, double start, double f0, double len, double vel, Rng& r);
void Cluck(Buf& out, double start, double f0, double len, double vel, Rng& r);  // hen cluck, pitched
void Squeak(Buf& out, double start, double dur, double f, double vel, Rng& r);  // rubber toy
void ClownHorn(Buf& out, double start, double dur, double f, double vel, Rng& r);
void Kazoo(Buf& out, double start, double dur, double f, double vel, Rng& r);
void BirdChirp(Buf& out, double start, double f, double dur, int shape, double vel, Rng& r);
void Bubble(Buf& out, double start, double radiusMm, double vel, Rng& r);
void WoodKnock(Buf& out, double start, double vel, Rng& r);
void Clink(Buf& out, double start, double f, double vel, Rng& r);           // coin or shard
void Squeal(Buf& out, double start, double dur, double f, double vel, Rng& r);  // pig squeal: harsh and noisy
void Squawk(Buf& out, double start, double dur, double f, double vel, Rng& r);  // the hen's "-gawk"
void Crow(Buf& out, double start, double f, double vel, Rng& r);                 // a rooster's four-part crow
void Grunt(Buf& out, double start, double f0, double len, double vel, Rng& r);  // pig grunt
void Sneeze(Buf& out, double start, double f0, double formantScale, double vel, Rng& r);
void Cough(Buf& out, double start, double f0, double formantScale, double vel, Rng& r);
// A record moved by hand: `position(t)` in seconds of `sample`; the playback speed (and so
// the pitch) follows its slope, and `fader(t)` (0..1) is the cross-fader.
void Scratch(Buf& out, double start, const Buf& sample, double dur, const std::function<double(double)>& position, double vel,
             const std::function<double(double)>& fader = nullptr);
void SadBrass(Buf& out, double start, double dur, double f, double wah, double vel, Rng& r);  // muted, with a wah
void Chime2(Buf& out, double start, double f, double vel, Rng& r);          // soft notification tone
void Heartbeat(Buf& out, double start, double vel, Rng& r);
void TyreSqueal(Buf& out, double start, double dur, double f, double vel, Rng& r);
void Horn(Buf& out, double start, double dur, std::initializer_list<double> freqs, double drive, double vel, Rng& r);
void Beep(Buf& out, double start, double dur, double f, double vel);
Buf Rain(double dur, double density, Rng& r);

}  // namespace fx
