/*
 * Synthesises short cartoon and nature sounds from scratch. A typical function builds the event in
 * a local buffer, with time in seconds from its own beginning, then hands it to MixAt, which
 * places it in the caller's mix at start with a level scaled by vel. The buffer is filled either
 * by a sample loop that shapes oscillators and noise with filters and an envelope, or by Voice
 * from curves for pitch, loudness, formants and breath. Rain differs in returning its buffer.
 * Random values come from the caller's Rng, so adding, removing or reordering draws changes the
 * sounds made after them too.
 */
#include "Foley.h"

#include <algorithm>

namespace fx {

// The resonator sweeps from 0.7 to 2.5 times pitch in the first 30 ms, then stays there: with
// pitch 1400 it goes from 980 to 3500 Hz. The buffer has 2 ms on top of the ring-out because the
// second burst starts that much later.
void Kiss(Buf& out, double start, double pitch, double vel, Rng& r) {
    Buf b = Make(0.002 + RingOut(0.02));
    Svf res, hp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double f = pitch * (0.7 + 1.8 * std::min(1.0, t / 0.03));
        double pop = r.Bi() * Perc(t, 0.0003, 0.004);
        double sucking = r.Bi() * Perc(t - 0.002, 0.01, 0.02) * 0.5;  // the wet smack after the pop
        // The pop feeds both filters, so its click keeps some brightness above 2 kHz, while the
        // smack is heard only through the sweeping resonator.
        double y = res.Bp(pop + sucking, f, 6.0) * 1.5 + hp.Hp(pop, 2000) * 0.15;
        b[i] = static_cast<float>(y);
    }
    MixAt(out, b, start, vel);
}

// Layers a half-strength kiss under a voiced syllable that begins 30 ms later, so the lips are
// heard before the voice.
void Mwah(Buf& out, double start, double f0, double formantScale, double len, double vel, Rng& r) {
    Kiss(out, start, 1400, vel * 0.5, r);
    VoiceParams v;
    v.dur = len;
    // The sine completes its half turn at len / 1.2, so pitch peaks 25% above f0 about 42% of the
    // way through, is back at f0 by 83% and holds there.
    v.f0 = [=](double t) { return f0 * (1.0 + 0.25 * std::sin(kPi * std::min(1.0, t / len * 1.2))); };
    v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 12) * std::pow(1.0 - u, 1.3); };
    Formants m = ScaleFormants(VowelFormants(Vowel::M), formantScale), a = ScaleFormants(VowelFormants(Vowel::A), formantScale);
    v.formants = [=](double t) { return MixFormants(m, a, Smooth(t / 0.08)); };
    v.breath = [=](double t) { return 0.3 + 0.5 * t / len; };
    MixAt(out, Voice(v, r), start + 0.03, vel * 0.9);
}

void Boing(Buf& out, double start, double dur, double f, double vel, Rng&) {
    const double tau = dur * 0.3;
    Buf b = Make(RingOut(tau));
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = std::min(1.0, t / dur);
        // Pitch jumps from 0.6 to 1.4 times f in 40 ms, then an 18 Hz wobble of 15% dies away
        // linearly. Because u is capped at 1, the wobble stays at zero in a tail that outlasts dur
        // instead of growing again with opposite sign.
        double freq = f * (0.6 + 0.8 * std::min(1.0, t / 0.04)) * (1.0 + 0.15 * std::sin(kTwoPi * 18 * t) * (1 - u));
        double env = Perc(t, 0.002, tau);
        double x = o.Sine(freq);
        // The envelope is applied after tanh, so the tone keeps the same distortion as it fades;
        // the other way round it would turn into a clean sine.
        b[i] = static_cast<float>(std::tanh(2.0 * x) * env);
    }
    MixAt(out, b, start, 0.6 * vel);
}

void SlideWhistle(Buf& out, double start, double dur, double f0, double f1, double vel, Rng& r) {
    Buf b = Make(dur);
    Osc o;
    Svf n;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        // The glide is geometric, so it moves evenly in musical intervals: halfway from 400 to
        // 1600 Hz is 800, not 1000. Both end frequencies must be nonzero and of the same sign for
        // the ratio and power to work.
        double freq = f0 * std::pow(f1 / f0, Smooth(u)) * (1.0 + 0.004 * std::sin(kTwoPi * 6 * t));
        double env = std::min(1.0, t / 0.03) * Fall((t - (dur - 0.06)) / 0.06);
        // The breath noise is filtered around the current pitch, so it slides along with the tone.
        double x = o.Sine(freq) + 0.08 * n.Bp(r.Bi(), freq, 4.0);
        b[i] = static_cast<float>(x * env);
    }
    MixAt(out, b, start, 0.5 * vel);
}

// Each pulse gets its own buffer because pulses start 30 ms apart and overlap: 18 ms into its
// decay a pulse is still at exp(-1.8), about 17%, when the next one begins.
void Cricket(Buf& out, double start, double f, double vel, Rng& r) {
    int pulses = r.Int(3, 4);
    for (int p = 0; p < pulses; ++p) {
        Buf b = Make(0.012 + RingOut(0.01));
        for (size_t i = 0; i < b.size(); ++i) {
            double t = i / kRate;
            double rise = std::sin(kPi * 0.5 * std::min(1.0, t / 0.012));
            // The squared sine reaches exactly 1 at 12 ms, where the decay also starts from 1, so
            // the two halves join without a step.
            double env = t < 0.012 ? rise * rise : std::exp(-(t - 0.012) / 0.01);  // the wing's harp rings on
            b[i] = static_cast<float>((std::sin(kTwoPi * f * t) + 0.2 * std::sin(kTwoPi * 2 * f * t)) * env);
        }
        MixAt(out, b, start + p * 0.03, vel * 0.4);
    }
}

void Bark(Buf& out, double start, double f0, double len, double vel, Rng& r) {
    VoiceParams v;
    v.dur = len;
    v.jitter = 0.04;
    v.shimmer = 0.2;
    v.tilt = 2500;
    // Pitch falls steadily from 1.1 to 0.55 times f0, an octave over the length of the bark.
    v.f0 = [=](double t) { double u = t / len; return f0 * (1.1 - 0.55 * u); };
    v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 25) * std::pow(1.0 - u, 1.5); };
    Formants a = ScaleFormants(VowelFormants(Vowel::A), 1.35), o = ScaleFormants(VowelFormants(Vowel::O), 1.3);
    v.formants = [=](double t) { return MixFormants(a, o, t / len); };
    v.breath = [=](double t) { return 0.25 + 0.4 * t / len; };
    Buf b = Voice(v, r);
    Drive(b, 1.5);
    MixAt(out, b, start, vel);
}

void Cluck(Buf& out, double start, double f0, double len, double vel, Rng& r) {
    VoiceParams v;
    v.dur = len;
    v.jitter = 0.03;
    v.shimmer = 0.15;
    v.tilt = 3000;
    v.f0 = [=](double t) { double u = t / len; return f0 * (1.0 + 0.12 * std::sin(kPi * u)); };
    // The attack takes a thirtieth of len, and the exponent below 1 keeps the level up until near
    // the end, which gives a more abrupt stop than the bark's 1.5.
    v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 30) * std::pow(1.0 - u, 0.8); };
    Formants a = ScaleFormants(VowelFormants(Vowel::Ae), 1.6);
    v.formants = [=](double) { return a; };
    v.breath = [](double) { return 0.2; };
    Buf b = Voice(v, r);
    Drive(b, 2.0);
    MixAt(out, b, start, vel);
}

void Squeak(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur);
    Osc o;
    Svf bp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        double freq = f * (1.0 + 0.35 * std::sin(kPi * u)) * (1 + 0.02 * std::sin(kTwoPi * 30 * t));
        // A half sine is zero at both ends of the buffer, so no separate attack or release is
        // needed to avoid clicks.
        double env = std::sin(kPi * u);
        double x = o.Pulse(freq, 0.3) * 0.5 + 0.3 * r.Bi();
        // The filter is centred on twice the pitch, which favours the second harmonic and gives
        // the added noise the same moving colour.
        b[i] = static_cast<float>(bp.Bp(x, freq * 2, 2.0) * env);
    }
    MixAt(out, b, start, 0.8 * vel);
}

void ClownHorn(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur);
    Osc o(r.Uni());
    Svf f1, f2;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        // The arch and the slow droop combine: 1.055 times f at the midpoint and 0.95 at the end.
        double freq = f * (1.0 + 0.08 * std::sin(kPi * u) - 0.05 * u);
        double env = std::min(1.0, t / 0.01) * Fall((t - (dur - 0.05)) / 0.05);
        double x = std::tanh(3.0 * o.Pulse(freq, 0.4));
        // These two resonances stay put while the pitch moves, as those of a fixed horn body
        // would; the 0.2 of unfiltered signal keeps some of the rest of the spectrum.
        double y = f1.Bp(x, 900, 3.0) + 0.8 * f2.Bp(x, 2200, 4.0) + 0.2 * x;
        b[i] = static_cast<float>(y * env);
    }
    MixAt(out, b, start, 0.6 * vel);
}

void Kazoo(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    VoiceParams v;
    v.dur = dur;
    v.jitter = 0.01;
    v.vibratoHz = 5.5;
    v.vibratoDepth = 0.2;
    v.tilt = 4000;
    v.f0 = [=](double) { return f; };
    v.amp = [=](double t) { return std::min(1.0, t / 0.02) * std::min(1.0, (dur - t) / 0.03); };
    Formants e = VowelFormants(Vowel::Er);
    v.formants = [=](double) { return e; };
    v.breath = [](double) { return 0.05; };
    Buf b = Voice(v, r);
    // the membrane buzz
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(std::tanh(b[i] * 6.0) + 0.3 * b[i]);
    MixAt(out, b, start, 0.4 * vel);
}

void BirdChirp(Buf& out, double start, double f, double dur, int shape, double vel, Rng& r) {
    Buf b = Make(dur + 0.035);
    Osc car;
    Osc mod(r.Uni());
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // Capped so that the first three sweeps hold their final pitch through the 35 ms release
        // after dur.
        double u = std::min(1.0, t / dur);
        double sweep;
        // Shape numbers wrap, so 5 sounds like 1. A negative number that is not a multiple of 4
        // leaves a negative remainder and ends up in the trill.
        switch (shape % 4) {
        case 0: sweep = 1.0 + 0.5 * u; break;                   // upward
        case 1: sweep = 1.4 - 0.6 * u; break;                   // downward
        case 2: sweep = 1.0 + 0.3 * std::sin(kPi * u); break;   // arch
        default: sweep = 1.0 + 0.15 * std::sin(kTwoPi * 40 * t); break;  // trill
        }
        // The modulator runs at 3% of f but its swing is a fixed 250 Hz, so low chirps are
        // roughened proportionally more than high ones. At f = 3000 that is a 90 Hz flutter.
        double freq = f * sweep + 250 * mod.Sine(f * 0.03);
        double env = (u < 0.3 ? std::pow(std::sin(kPi * 0.5 * u / 0.3), 1.5) : 1.0) * Fall((t - dur) / 0.035);  // the note rings a moment
        b[i] = static_cast<float>(car.Sine(freq) * env);
    }
    MixAt(out, b, start, 0.35 * vel);
}

void Bubble(Buf& out, double start, double radiusMm, double vel, Rng&) {
    // Minnaert resonance rises as the bubble nears the surface
    double f = 3260.0 / std::max(radiusMm, 0.5);
    double dur = 0.04 + radiusMm * 0.02;
    Buf b = Make(0.001 + RingOut(dur * 0.3));
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // Phase is summed sample by sample because the frequency keeps changing; it reaches 2.2
        // times f at dur. Multiplying the current frequency by t instead would make the pitch rise
        // faster than this formula says.
        ph += f * (1.0 + 1.2 * t / dur) / kRate;
        b[i] = static_cast<float>(std::sin(kTwoPi * ph) * Perc(t, 0.001, dur * 0.3));
    }
    MixAt(out, b, start, 0.4 * vel);
}

void WoodKnock(Buf& out, double start, double vel, Rng& r) {
    static constexpr double kModes[] = {180, 310, 520, 880, 1500};
    Buf b = Make(RingOut(0.05));
    for (size_t k = 0; k < std::size(kModes); ++k) {
        double f = kModes[k] * r.Uni(0.96, 1.04);
        // Higher modes are weaker and die sooner: the fifth has a factor of 1 / 2.6 and a decay of
        // about 15 ms. The first has the longest decay, 0.05, which is the value the buffer length
        // is based on, so change them together.
        AddPartial(b, f, 1.0 / (1 + 0.4 * k), 0.0005, 0.05 / (1 + k * 0.6));
    }
    Svf bp;
    for (size_t i = 0; i < b.size(); ++i) b[i] += static_cast<float>(bp.Bp(r.Bi(), 2500, 1.0) * Perc(i / kRate, 0.0002, 0.003));
    MixAt(out, b, start, vel);
}

void Clink(Buf& out, double start, double f, double vel, Rng& r) {
    static constexpr double kRatio[] = {1.0, 1.48, 2.1, 2.73, 3.6};
    Buf b = Make(RingOut(0.12));
    for (size_t k = 0; k < std::size(kRatio); ++k) {
        double pf = f * kRatio[k] * r.Uni(0.98, 1.02);
        // Drops partials too high to be heard: at f = 6000 the last ratio gives over 21 kHz and is
        // skipped. The skip comes before two random draws, so f also affects how far the generator
        // advances.
        if (pf > 20000) continue;
        // The upper limit of 0.12 matches the ring-out the buffer was sized for.
        double tau = r.Uni(0.03, 0.12) / (1 + 0.5 * k);
        AddPartial(b, pf, 1.0 / (1 + 0.3 * k), 0.0003, tau, r.Uni());
    }
    MixAt(out, b, start, 0.25 * vel);
}

void Squeal(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    // A pig's scream is anything but a clean tone: the strained folds break in pitch,
    // double their period (a rough undertone an octave down) and hiss; the tract is nasal.
    VoiceParams v;
    v.dur = dur;
    v.jitter = 0.08;
    v.shimmer = 0.4;
    v.tilt = 6500;
    // The ranges do not overlap, so the first break comes before the second. The jumps add up,
    // leaving the pitch after b2 between 7 semitones below and 6 above the unbroken curve.
    const double b1 = r.Uni(0.25, 0.45) * dur, b2 = r.Uni(0.55, 0.8) * dur;
    const double j1 = r.Uni(-3.0, 4.0), j2 = r.Uni(-4.0, 2.0);
    // Kept as a named function because both the voice and the undertone below follow it; separate
    // curves would drift apart at the breaks.
    auto pitch = [=](double t) {
        double u = t / dur;
        double semis = (t > b1 ? j1 : 0.0) + (t > b2 ? j2 : 0.0);
        return f * (0.75 + 0.4 * std::sin(kPi * std::min(1.0, u * 1.25))) * std::pow(2.0, semis / 12.0) *
               (1.0 + 0.03 * std::sin(kTwoPi * 23 * t));
    };
    auto level = [=](double t) {
        double u = t / dur;
        return std::min(1.0, t / 0.015) * std::min(1.0, (1 - u) * 6) * (0.8 + 0.2 * std::sin(kTwoPi * 37 * t));
    };
    v.f0 = pitch;
    v.amp = level;
    const Formants nasal{{880, 1750, 3100, 4300}, {200, 240, 320, 420}, {1.0, 0.85, 0.6, 0.35}};
    v.formants = [=](double t) { return ScaleFormants(nasal, 1.0 + 0.06 * std::sin(kTwoPi * 3 * t)); };
    v.breath = [](double) { return 0.45; };
    Buf b = Voice(v, r);
    double half = 0;
    Svf hoarse;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // Advances at half the current pitch. Time is held at dur because the rendered voice may
        // run longer, and the curve is meant for the note itself.
        half += pitch(std::min(t, dur)) * 0.5 / kRate;
        // The gain swings between 0.45 and 1.55 once every two voice periods, so neighbouring
        // periods differ in strength and the pattern repeats an octave lower.
        double rough = 1.0 + 0.55 * std::sin(kTwoPi * half);  // period doubling
        // Beyond dur the release ramp in level turns negative, which would bring the hiss back
        // inverted, hence the cut to zero.
        double hiss = hoarse.Bp(r.Bi(), 2800, 0.7) * (t < dur ? level(t) : 0.0);
        b[i] = static_cast<float>(b[i] * rough + 0.3 * hiss);
    }
    Drive(b, 4.0);
    MixAt(out, b, start, vel);
}

void Squawk(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    // a nasal, fairly clear note that jumps up and falls away, the vowel opening from "a" to "aw"
    VoiceParams v;
    v.dur = dur;
    v.jitter = 0.025;
    v.shimmer = 0.12;
    v.tilt = 3500;
    v.f0 = [=](double t) {
        double u = t / dur;
        // Both branches give 1.15 at u = 0.15, so the leap and the fall meet without a jump in
        // pitch; the note ends at 0.8 times f.
        return f * (u < 0.15 ? 0.85 + 0.3 * Smooth(u / 0.15) : 1.15 - 0.35 * Smooth((u - 0.15) / 0.85));
    };
    // The max stops the base of pow from going negative past dur, where a fractional power would
    // yield NaN.
    v.amp = [=](double t) { double u = t / dur; return std::min(1.0, u * 15) * std::pow(std::max(0.0, 1 - u), 0.7); };
    Formants a = ScaleFormants(VowelFormants(Vowel::Ae), 1.6), o = ScaleFormants(VowelFormants(Vowel::O), 1.6);
    v.formants = [=](double t) { return MixFormants(a, o, Smooth(t / dur)); };
    v.breath = [](double) { return 0.15; };
    Buf b = Voice(v, r);
    Drive(b, 2.2);
    MixAt(out, b, start, vel);
}

void Crow(Buf& out, double start, double f, double vel, Rng& r) {
    // "cock-a-doodle-doo": two short notes, a rising one and a long hoarse fall
    struct Part { double at, len, from, to; Vowel vowel; };
    // Columns are start and length in seconds, then first and last pitch as multiples of f. The
    // third note ends at 1.25, where the fourth begins, so the melody carries across the gap.
    const Part parts[] = {{0.0, 0.12, 0.8, 0.85, Vowel::O}, {0.15, 0.1, 1.0, 1.05, Vowel::E}, {0.28, 0.2, 1.05, 1.25, Vowel::U},
                          {0.5, 0.75, 1.25, 0.8, Vowel::O}};
    for (const Part& p : parts) {
        VoiceParams v;
        v.dur = p.len;
        v.jitter = 0.03;
        v.shimmer = 0.15;
        v.tilt = 3000;
        v.vibratoHz = 11;
        // Only the last note is longer than 0.5 s, so it alone gets vibrato.
        v.vibratoDepth = p.len > 0.5 ? 0.3 : 0.0;
        v.f0 = [=](double t) { return f * Lerp(p.from, p.to, Smooth(t / p.len)); };
        v.amp = [=](double t) { double u = t / p.len; return std::min(1.0, u * 10) * std::pow(std::max(0.0, 1 - u), 0.5); };
        Formants fm = ScaleFormants(VowelFormants(p.vowel), 1.5);
        v.formants = [=](double) { return fm; };
        v.breath = [](double) { return 0.3; };
        Buf b = Voice(v, r);
        Drive(b, 2.5);
        MixAt(out, b, start + p.at, vel);
    }
}

void Grunt(Buf& out, double start, double f0, double len, double vel, Rng& r) {
    VoiceParams v;
    v.dur = len;
    v.jitter = 0.08;
    v.shimmer = 0.3;
    v.tilt = 1500;
    // Drawn once per grunt, so the flutter that swings the loudness between 10% and 100% keeps an
    // even rate throughout.
    double pulseRate = r.Uni(18, 28);
    v.f0 = [=](double t) { return f0 * (1.0 - 0.2 * t / len); };
    v.amp = [=](double t) {
        double u = t / len;
        return std::min(1.0, u * 10) * std::pow(1 - u, 0.6) * (0.55 + 0.45 * std::sin(kTwoPi * pulseRate * t));
    };
    Formants m = ScaleFormants(VowelFormants(Vowel::M), 1.1), o = ScaleFormants(VowelFormants(Vowel::O), 1.1);
    v.formants = [=](double t) { return MixFormants(m, o, 0.5 + 0.3 * std::sin(kPi * t / len)); };
    v.breath = [](double) { return 0.3; };
    Buf b = Voice(v, r);
    Drive(b, 2.0);
    MixAt(out, b, start, vel);
}

void Sneeze(Buf& out, double start, double f0, double fs, double vel, Rng& r) {
    // "ah-" gathering breath, then the "choo" burst
    VoiceParams v;
    v.dur = 0.45;
    v.f0 = [=](double t) { return f0 * (1.0 + 0.4 * t / 0.45); };
    // The last 50 ms fade linearly to zero at 0.45 s. The burst is mixed in at 0.5 s, leaving a
    // short held breath between the two.
    v.amp = [](double t) { return 0.5 * std::min(1.0, t / 0.1) * (t < 0.4 ? 1.0 : (0.45 - t) / 0.05); };
    Formants a = ScaleFormants(VowelFormants(Vowel::A), fs);
    v.formants = [=](double) { return a; };
    v.breath = [](double) { return 0.45; };
    MixAt(out, Voice(v, r), start, vel * 0.6);
    Buf burst = Make(RingOut(0.07));
    Svf f1, f2, hp;
    Formants u = ScaleFormants(VowelFormants(Vowel::U), fs);
    for (size_t i = 0; i < burst.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        double env = Perc(t, 0.003, 0.07);
        // One noise sample feeds all three filters. The middle band follows the second formant, so
        // fs shifts the burst along with the voice.
        double y = hp.Hp(n, 2500) * 0.8 + f1.Bp(n, u.f[1] * 2.5, 2.0) + 0.5 * f2.Bp(n, 5000, 1.5);
        burst[i] = static_cast<float>(y * env);
    }
    MixAt(out, burst, start + 0.5, vel * 1.2);
}

void Cough(Buf& out, double start, double f0, double fs, double vel, Rng& r) {
    VoiceParams v;
    v.dur = 0.28;
    v.jitter = 0.06;
    v.shimmer = 0.3;
    v.tilt = 2500;
    v.f0 = [=](double t) { return f0 * (1.2 - 0.6 * t / 0.28); };
    // With an 80 ms decay the level is down to about 3% at 0.28 s, so the end of the voice is
    // barely audible.
    v.amp = [](double t) { return std::min(1.0, t / 0.004) * std::exp(-t / 0.08); };
    Formants a = ScaleFormants(VowelFormants(Vowel::Ae), fs);
    v.formants = [=](double) { return a; };
    v.breath = [](double t) { return 0.55 + 0.4 * std::min(1.0, t / 0.1); };
    Buf b = Voice(v, r);
    Drive(b, 2.5);
    MixAt(out, b, start, vel);
}

// Plays sample as a record moved by hand: position gives the place in the sample, in seconds, for
// each moment of output. It must be callable, and is asked for time 0 twice, so the first output
// sample has zero speed and is silent.
void Scratch(Buf& out, double start, const Buf& sample, double dur, const std::function<double(double)>& position, double vel,
             const std::function<double(double)>& fader) {
    Buf b = Make(dur);
    const double n = static_cast<double>(sample.size());
    Svf lp;
    double prev = position(0) * kRate;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double p = position(t) * kRate;
        double speed = std::fabs(p - prev);  // samples of record per sample: 1 is normal speed
        prev = p;
        double x = 0;
        // Interpolation reads k + 1, so the last sample is excluded as a starting point. Since n
        // is a double, an empty sample gives a limit of -1 and nothing is read; positions off
        // either end are silent.
        if (p >= 0 && p < n - 1) {
            size_t k = static_cast<size_t>(p);
            double fr = p - static_cast<double>(k);
            x = sample[k] * (1 - fr) + sample[k + 1] * fr;
        }
        // a slow record is quiet and dull, a stopped one silent
        double y = lp.Lp(x, 600 + 9000 * std::min(1.0, speed), 0.7) * std::min(1.0, speed * 1.5);
        // An empty fader means fully open.
        b[i] = static_cast<float>(y * (fader ? fader(t) : 1.0));
    }
    MixAt(out, b, start, vel);
}

void SadBrass(Buf& out, double start, double dur, double f, double wah, double vel, Rng& r) {
    Buf b = Make(dur + 0.1);
    Osc o(r.Uni()), o2(r.Uni());
    Svf filt;
    double vibPh = r.Uni();
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        // Only notes longer than 0.8 s get the wide 2% vibrato, and only in their second half;
        // otherwise a faint 0.3% waver remains.
        double vib = u > 0.5 && dur > 0.8 ? 0.02 * std::sin(kTwoPi * (6 * t + vibPh)) : 0.003 * std::sin(kTwoPi * 5 * t);
        // Each note starts 3% flat and slides up to pitch with a 40 ms time constant.
        double freq = f * (1 + vib) * (1 - 0.03 * std::exp(-t / 0.04));
        double env = Adsr(t, dur, 0.03, 0.1, 0.85, 0.1);
        double x = o.Saw(freq) + 0.5 * o2.Saw(freq * 1.004);
        // The sine is back at zero from about 91% of dur, so the filter closes to 400 Hz before
        // the release. A larger wah opens it further in between.
        double cutoff = 400 + wah * 2200 * std::sin(kPi * std::min(1.0, u * 1.1)) * env;
        b[i] = static_cast<float>(filt.Lp(x, cutoff, 3.0) * env);
    }
    MixAt(out, b, start, 0.4 * vel);
}

void Chime2(Buf& out, double start, double f, double vel, Rng& r) {
    Buf b = Make(RingOut(0.18));
    double ph = r.Uni();
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double x = std::sin(kTwoPi * (f * t + ph)) + 0.3 * std::sin(kTwoPi * 2 * f * t) * std::exp(-t / 0.05) +
                   0.15 * std::sin(kTwoPi * 3.01 * f * t) * std::exp(-t / 0.03);
        b[i] = static_cast<float>(x * Perc(t, 0.003, 0.18));
    }
    MixAt(out, b, start, 0.4 * vel);
}

void Heartbeat(Buf& out, double start, double vel, Rng& r) {
    for (int k = 0; k < 2; ++k) {
        Buf b = Make(RingOut(0.045));
        double ph = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            double t = i / kRate;
            // The second beat is higher, and each starts 40% sharp and sinks: the first drops from
            // 77 towards 55 Hz.
            ph += (k == 0 ? 55.0 : 65.0) * (1 + 0.4 * std::exp(-t / 0.02)) / kRate;
            b[i] = static_cast<float>(std::sin(kTwoPi * ph) * Perc(t, 0.008, 0.045) + 0.05 * r.Bi() * Perc(t, 0.002, 0.01));
        }
        MixAt(out, b, start + k * 0.22, vel * (k == 0 ? 1.0 : 0.7));
    }
}

void TyreSqueal(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur);
    Svf r1, r2;
    Osc wob(r.Uni());
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        double ff = f * (1 + 0.04 * wob.Sine(7.0) + 0.06 * std::sin(kTwoPi * 1.3 * t)) * (1 - 0.1 * u);
        // Attack and release need 0.55 s together; with a shorter dur they overlap and the squeal
        // does not reach full level.
        double env = std::min(1.0, t / 0.15) * Fall((t - (dur - 0.4)) / 0.4);
        double n = r.Bi();
        // Both narrow resonances ring from the same noise, and the second sits just off twice the
        // first, so the tone is rough rather than a clean octave.
        double y = r1.Bp(n, ff, 40.0) * 3.0 + r2.Bp(n, ff * 2.02, 30.0) * 1.5 + 0.05 * n;
        b[i] = static_cast<float>(std::tanh(y * 2.0) * env);
    }
    MixAt(out, b, start, 0.6 * vel);
}

// Sounds all freqs together as one chord, with a 120 ms release added after dur. The list needs at
// least one entry, because the sum is divided by its size.
void Horn(Buf& out, double start, double dur, std::initializer_list<double> freqs, double drive, double vel, Rng& r) {
    Buf b = Make(dur + 0.12);
    std::vector<Osc> osc;
    for (size_t k = 0; k < freqs.size(); ++k) osc.emplace_back(r.Uni());
    Svf f1, f2;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = std::min(1.0, t / 0.02) * Fall((t - dur) / 0.12);
        double x = 0;
        size_t k = 0;
        for (double f : freqs) x += osc[k++].Pulse(f * (1 - 0.02 * std::exp(-t / 0.05)), 0.35);
        // Dividing by the number of notes before the tanh keeps the amount of distortion set by
        // drive, not by the size of the chord.
        x = std::tanh(x * drive / static_cast<double>(freqs.size()));
        double y = f1.Bp(x, 700, 1.0) + 0.5 * f2.Bp(x, 1800, 1.5) + 0.3 * x;
        b[i] = static_cast<float>(y * env);
    }
    MixAt(out, b, start, 0.5 * vel);
}

void Beep(Buf& out, double start, double dur, double f, double vel) {
    Buf b = Make(dur + 0.04);
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // The tone stays at full level until dur and fades in the extra 40 ms; the 4 ms rise
        // softens the onset.
        double env = std::min(1.0, t / 0.004) * Fall((t - dur) / 0.04);
        b[i] = static_cast<float>(std::sin(kTwoPi * f * t) * env);
    }
    MixAt(out, b, start, 0.4 * vel);
}

// Lays single drops over a continuous bed of pink noise limited to roughly 300 to 6000 Hz. The
// drop callback and GrainCloud draw from the same generator, so the drops' sound and the cloud's
// own draws depend on each other's order.
Buf Rain(double dur, double density, Rng& r) {
    Buf out = Make(dur);
    Pink pink;
    Svf lp, hp;
    for (size_t i = 0; i < out.size(); ++i) {
        double x = pink.Tick(r);
        out[i] = static_cast<float>(hp.Hp(lp.Lp(x, 6000), 300) * 0.5);
    }
    GrainCloud(out, 0, dur, [=](double) { return density; },
               [&](Buf& o, double at) {
                   double f = r.Uni(1500, 7000);
                   Buf d = Make(0.012);
                   for (size_t i = 0; i < d.size(); ++i) {
                       double t = i / kRate;
                       // The phase contains t + 2t², so the actual frequency is f(1 + 4t), a rise
                       // of about 5% over the 12 ms drop. The much shorter noise burst is the tick
                       // of the impact.
                       d[i] = static_cast<float>(std::sin(kTwoPi * f * (1 + 2 * t) * t) * Perc(t, 0.0003, 0.002) + 0.5 * r.Bi() * Perc(t, 0.0001, 0.0008));
                   }
                   MixAt(o, d, at, r.Uni(0.02, 0.15));
               },
               r);
    return out;
}

}  // namespace fx
