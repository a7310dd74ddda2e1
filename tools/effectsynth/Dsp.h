#pragma once
// A small synthesis toolkit for the built-in effects: deterministic noise, oscillators,
// filters, envelopes, a formant voice, grain clouds, a reverb and a few instruments.
// Everything renders into mono float buffers at 48 kHz.

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace fx {

inline constexpr double kRate = 48000.0;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

using Buf = std::vector<float>;

inline size_t Samples(double seconds) { return seconds <= 0 ? 0 : static_cast<size_t>(seconds * kRate + 0.5); }
inline Buf Make(double seconds) { return Buf(Samples(seconds), 0.0f); }
inline double Seconds(const Buf& b) { return static_cast<double>(b.size()) / kRate; }
inline double MidiHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }
inline double DbGain(double db) { return std::pow(10.0, db / 20.0); }
inline double Lerp(double a, double b, double t) { return a + (b - a) * t; }
inline double Clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
inline double Smooth(double t) { t = Clamp01(t); return t * t * (3 - 2 * t); }

// Seeded xoshiro-style generator: the only source of randomness, so renders repeat exactly.
class Rng {
public:
    explicit Rng(uint64_t seed);
    uint64_t Next();
    double Uni();                        // [0, 1)
    double Uni(double lo, double hi) { return lo + (hi - lo) * Uni(); }
    double Bi() { return Uni() * 2.0 - 1.0; }  // [-1, 1)
    double Norm();
    int Int(int lo, int hi);             // inclusive
    bool Chance(double p) { return Uni() < p; }
    double Exp(double mean) { return -mean * std::log(1.0 - Uni()); }  // Poisson gaps
    Rng Fork() { return Rng(Next()); }

private:
    uint64_t s_[4];
};

uint64_t SeedOf(const char* text);

// Mixing helpers; buffers grow as needed so tails are never cut.
void MixAt(Buf& dst, const Buf& src, double atSeconds, double gain = 1.0);
void Scale(Buf& b, double gain);
void ApplyEnv(Buf& b, const std::function<double(double)>& gainOfTime);
void FadeEdges(Buf& b, double inSeconds, double outSeconds);
// Ends a sound by design: unity until `at`, then a fade falling evenly in dB to -60 dB over
// `seconds`, then silence; the buffer is cut there. Fades of 30 ms and more never fall faster
// than a sound dying away in a room.
void FadeOutAt(Buf& b, double at, double seconds);
double Peak(const Buf& b);
void PadTo(Buf& b, double seconds);
Buf Concat(std::initializer_list<const Buf*> parts);

// Piecewise-linear envelope over (time, value) points; constant beyond the ends.
class Env {
public:
    Env() = default;
    Env(std::initializer_list<std::pair<double, double>> pts) : pts_(pts) {}
    void Add(double t, double v) { pts_.emplace_back(t, v); }
    double operator()(double t) const;
    double End() const { return pts_.empty() ? 0.0 : pts_.back().first; }

private:
    std::vector<std::pair<double, double>> pts_;
};

// Gain of a release `x` of the way through (0..1): even in dB down to -60 dB, then silence.
inline double Fall(double x) { return x <= 0 ? 1.0 : (x >= 1 ? 0.0 : std::pow(10.0, -3.0 * x)); }

// Seconds for an exponential decay with time constant tau to fall by 60 dB (and a little).
inline double RingOut(double tau) { return 7.0 * tau; }

inline double Adsr(double t, double dur, double a, double d, double s, double r) {
    if (t < 0) return 0;
    if (t < a) return t / a;
    if (t < a + d) return 1.0 - (1.0 - s) * (t - a) / d;
    if (t < dur) return s;
    if (t < dur + r) { double x = 1.0 - (t - dur) / r; return s * x * x; }  // eases into silence
    return 0;
}
inline double Perc(double t, double attack, double decayTau) {
    if (t < 0) return 0;
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / decayTau);
}

// RBJ biquad, direct form I in double precision.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad LowPass(double f, double q = 0.7071);
    static Biquad HighPass(double f, double q = 0.7071);
    static Biquad BandPass(double f, double q);  // 0 dB at the centre
    static Biquad Peak(double f, double q, double db);
    static Biquad LowShelf(double f, double db);
    static Biquad HighShelf(double f, double db);
    double Tick(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
    void Run(Buf& b) { for (auto& s : b) s = static_cast<float>(Tick(s)); }
};

// State-variable filter (topology-preserving), for cutoffs that move every sample.
struct Svf {
    double ic1 = 0, ic2 = 0;
    double lastF = -1, lastQ = -1, k = 1, a1 = 0, a2 = 0, a3 = 0;  // coefficients of the last cutoff
    struct Out { double lp, bp, hp; };
    Out Tick(double x, double f, double q);
    double Lp(double x, double f, double q = 0.7071) { return Tick(x, f, q).lp; }
    double Bp(double x, double f, double q) { return Tick(x, f, q).bp; }  // unity gain at centre
    double Hp(double x, double f, double q = 0.7071) { return Tick(x, f, q).hp; }
};

struct OnePole {
    double z = 0;
    double Lp(double x, double f) { double c = 1.0 - std::exp(-kTwoPi * f / kRate); z += c * (x - z); return z; }
    double Hp(double x, double f) { return x - Lp(x, f); }
};

// Noise colours.
struct Pink {
    double b[7] = {0, 0, 0, 0, 0, 0, 0};
    double Tick(Rng& r);
};
struct Brown {
    double z = 0;
    double Tick(Rng& r) { z = (z + 0.02 * r.Bi()) / 1.02; return z * 3.5; }
};

// Phase-accumulating oscillator with band-limited saw and pulse (polyBLEP).
struct Osc {
    double ph = 0;  // [0, 1)
    explicit Osc(double phase = 0) : ph(phase) {}
    double Advance(double f) { double dt = f / kRate; ph += dt; ph -= std::floor(ph); return dt; }
    double Sine(double f) { double v = std::sin(kTwoPi * ph); Advance(f); return v; }
    double Saw(double f);
    double Pulse(double f, double width = 0.5);
    double Tri(double f) { double v = 4.0 * std::fabs(ph - 0.5) - 1.0; Advance(f); return v; }
};

// Two-operator FM voice: carrier at f, modulator at f*ratio with index.
struct Fm {
    Osc car, mod;
    double fb = 0;
    double Tick(double f, double ratio, double index) {
        double m = mod.Sine(f * ratio);
        double v = std::sin(kTwoPi * car.ph + index * m);
        car.Advance(f);
        return v;
    }
};

// Delay line with fractional reads, used for Doppler, chorus and echoes.
class Delay {
public:
    explicit Delay(double maxSeconds) : buf_(Samples(maxSeconds) + 4, 0.0f) {}
    void Push(double x) { buf_[w_] = static_cast<float>(x); w_ = (w_ + 1) % buf_.size(); }
    double Read(double delaySeconds) const;

private:
    std::vector<float> buf_;
    size_t w_ = 0;
};

// Freeverb-style mono reverb with early reflections. Returns the wet signal mixed with the
// dry one, lengthened until the tail has died away.
struct ReverbParams {
    double room = 0.6;     // 0..1 feedback
    double damp = 0.4;     // 0..1 high damping
    double wet = 0.25;
    double dry = 1.0;
    double preDelay = 0.01;
    double size = 1.0;     // scales the comb lengths
    double tail = 0.0;     // least seconds appended; the tail always runs until it has died away
};
void Reverb(Buf& b, const ReverbParams& params);
void Echo(Buf& b, double delaySeconds, double feedback, double mix, double lowpass = 4000.0);

// Adds a decaying sine partial (attack ramp, then exponential decay with time constant
// tau) using a rotating phasor, much cheaper than calling sin/exp per sample.
void AddPartial(Buf& b, double f, double amp, double attack, double tau, double phase = 0.0);

// Soft saturation.
inline double SoftClip(double x) { return std::tanh(x); }
void Drive(Buf& b, double amount);

// Moving a source past the listener: delay and level follow the distance over time.
// distance(t) in metres; the source signal is `src`; returns the heard signal. The level
// follows (ref / distance)^lawExponent: 1 is the physical law, smaller keeps a far source audible.
// The heard signal starts `lead` seconds into the source's time, so a far source is already
// on its way (and heard) at the start; it runs until the source's last sound has arrived.
Buf Doppler(const Buf& src, const std::function<double(double)>& distance, double refDistance = 5.0, double lawExponent = 1.0,
            double lead = 0.0);

// ---- Voices -------------------------------------------------------------------------
struct Formants {
    double f[4];
    double bw[4];
    double gain[4];
};
enum class Vowel { A, E, I, O, U, M, Er, Ae };
Formants VowelFormants(Vowel v);
Formants MixFormants(const Formants& a, const Formants& b, double t);
Formants ScaleFormants(const Formants& a, double k);

struct VoiceParams {
    double dur = 1.0;
    std::function<double(double)> f0;                  // Hz over time
    std::function<double(double)> amp;                 // 0..1 over time
    std::function<Formants(double)> formants;          // vocal tract over time
    std::function<double(double)> breath;              // aspiration mix 0..1 over time
    double jitter = 0.01;      // relative f0 noise
    double shimmer = 0.08;     // relative amplitude noise per period
    double vibratoHz = 0.0;
    double vibratoDepth = 0.0; // semitones
    double tilt = 900.0;       // glottal low-pass corner
};
// Glottal pulse train through parallel formant resonators plus aspiration noise.
Buf Voice(const VoiceParams& params, Rng& r);

// Laugh phrase: "ha" syllables with aspirated onsets and a falling pitch.
struct LaughParams {
    int syllables = 6;
    double rate = 5.0;          // syllables per second
    double f0 = 220.0;          // first syllable
    double fall = 0.7;          // last/first pitch ratio
    double formantScale = 1.0;  // 1 adult male, ~1.15 woman, ~1.3 child
    Vowel vowel = Vowel::A;
    double breathiness = 0.25;
    double voicedFrac = 0.55;   // voiced share of each syllable period
    double jitter = 0.02;
    double looseness = 0.0;     // 0: syllables on a steady grid; else each gap varies by up to
                                // this share and the phrase slows as breath runs out
};
Buf Laugh(const LaughParams& params, Rng& r);

// Cry: wailing phrases with vibrato and inhales between them.
struct CryParams {
    int phrases = 3;
    double f0 = 450.0;
    double formantScale = 1.3;
    double phraseLen = 1.1;
    double vibratoHz = 7.0;
    double vibratoDepth = 0.6;
    double sob = 0.0;          // amplitude breaks inside a phrase (sobbing), 0..1
    double breathiness = 0.2;
};
Buf Cry(const CryParams& params, Rng& r);

// Breath noise (inhale or exhale) of a given length.
Buf Breath(double dur, double level, bool inhale, Rng& r);

// ---- Textures -----------------------------------------------------------------------
// Grain cloud: `grain` is called at Poisson times with a density that follows `rate(t)`.
void GrainCloud(Buf& out, double start, double dur, const std::function<double(double)>& rate,
                const std::function<void(Buf&, double)>& grain, Rng& r);

struct ApplauseParams {
    double dur = 4.0;
    int clappers = 40;
    double swell = 0.3;   // seconds to reach full level
    double fade = 1.2;    // seconds of fade at the end
    double minRate = 3.0, maxRate = 6.0;
};
Buf Applause(const ApplauseParams& params, Rng& r);
Buf CheerVoices(double dur, int voices, double formantScale, Rng& r);  // "woo"s
Buf Whistle(double dur, double f, Rng& r);                              // finger whistle

// ---- Instruments --------------------------------------------------------------------
struct Note {
    double beat;
    double len;    // beats
    double midi;   // 0 = rest
    double vel = 1.0;
};
using Instrument = std::function<void(Buf& out, double start, double dur, double freq, double vel, Rng& r)>;
void Play(Buf& out, const std::vector<Note>& notes, double bpm, double offset, const Instrument& inst, Rng& r,
          double transpose = 0);

void Pluck(Buf& out, double start, double dur, double f, double vel, Rng& r);      // Karplus-Strong
void Pizz(Buf& out, double start, double dur, double f, double vel, Rng& r);       // short plucked string
void Brass(Buf& out, double start, double dur, double f, double vel, Rng& r);      // FM brass
void Bell(Buf& out, double start, double dur, double f, double vel, Rng& r);       // additive bell
void Xylo(Buf& out, double start, double dur, double f, double vel, Rng& r);       // wooden bar
void Chip(Buf& out, double start, double dur, double f, double vel, Rng& r);       // square wave
void ChipTri(Buf& out, double start, double dur, double f, double vel, Rng& r);    // triangle bass
void Flute(Buf& out, double start, double dur, double f, double vel, Rng& r);
void Reed(Buf& out, double start, double dur, double f, double vel, Rng& r);       // bassoon/suona-ish
void Strings(Buf& out, double start, double dur, double f, double vel, Rng& r);    // detuned saw ensemble
void Pad(Buf& out, double start, double dur, double f, double vel, Rng& r);        // soft pad
void SynthBass(Buf& out, double start, double dur, double f, double vel, Rng& r);
void Organ(Buf& out, double start, double dur, double f, double vel, Rng& r);
void Marimba(Buf& out, double start, double dur, double f, double vel, Rng& r);

// Drums: placed at `start`, scaled by vel.
void Kick(Buf& out, double start, double vel, Rng& r);
void Snare(Buf& out, double start, double vel, Rng& r);
void HiHat(Buf& out, double start, double vel, bool open, Rng& r);
void Clap(Buf& out, double start, double vel, Rng& r);
void Tom(Buf& out, double start, double f, double vel, Rng& r);
void Timpani(Buf& out, double start, double f, double vel, Rng& r);
void TimpaniRoll(Buf& out, double start, double dur, double f, double vel, Rng& r);
void Crash(Buf& out, double start, double vel, Rng& r);
void CymbalSwell(Buf& out, double start, double dur, double vel, Rng& r);
void Gong(Buf& out, double start, double f, double vel, Rng& r);
void Impact(Buf& out, double start, double vel, Rng& r);          // cinematic hit: boom + crack
void Riser(Buf& out, double start, double dur, double vel, Rng& r);  // noise sweep up
void Whoosh(Buf& out, double start, double dur, double vel, Rng& r);
void Sparkle(Buf& out, double start, double dur, double vel, Rng& r);  // glittering high chimes

// ---- Effects building blocks ----------------------------------------------------------
struct ShotParams {
    double body = 1.0;      // weight of the low thump
    double tail = 0.18;     // seconds of the noise tail
    double crack = 1.0;
    double tone = 1800.0;   // band centre of the tail
};
void Gunshot(Buf& out, double start, double vel, const ShotParams& params, Rng& r);
void Explosion(Buf& out, double start, double dur, double vel, Rng& r);
void Casing(Buf& out, double start, double vel, Rng& r);     // brass casing tinkle
void Click(Buf& out, double start, double f, double vel, double decay, Rng& r);  // mechanical click

// Engine: firing pulses through resonances; rpm(t) and load(t) curves, cylinders.
struct EngineParams {
    double dur = 3.0;
    std::function<double(double)> rpm;
    std::function<double(double)> load;   // 0..1
    int cylinders = 4;
    double roughness = 0.1;   // firing irregularity
    double resonance = 1.0;   // body/exhaust resonance mix
    double bright = 1.0;
    double uneven = 0.0;      // V-twin firing: intervals alternate (1 + uneven) and (1 - uneven)
    double muffler = 1.0;     // the low boom that rings on between firings
};
Buf Engine(const EngineParams& params, Rng& r);

// Siren: tone whose pitch follows f(t), shaped by a horn band-pass; the last `release`
// seconds fade out (the amplifier switching off and the horn ringing down).
Buf SirenTone(double dur, const std::function<double(double)>& f, double drive, Rng& r, double release = 0.08);

}  // namespace fx
