// Host tab: stingers, applause, crowd reactions and short cues for a presenter.
#include <array>

#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

void Chord(Buf& out, double start, double dur, const std::vector<double>& midis, const Instrument& inst, double vel, Rng& r) {
    for (double m : midis) inst(out, start, dur, MidiHz(m), vel, r);
}

Buf Entrance(Rng& r) {  // zcr_ccyx
    Buf out = Make(3.5);
    Kick(out, 0.002, 0.5, r);  // a pick-up thump: the stinger is heard the moment it is played
    Riser(out, 0.0, 1.3, 0.8, r);
    Whoosh(out, 0.9, 0.6, 0.7, r);
    Impact(out, 1.3, 1.0, r);
    Crash(out, 1.3, 1.0, r);
    Chord(out, 1.3, 1.2, {48, 55, 60, 64, 67}, Brass, 0.9, r);
    Reverb(out, {.room = 0.7, .wet = 0.3, .tail = 1.2});
    FadeOutAt(out, 3.5, 1.0);  // a stinger: the hit rings a while, then makes room
    return out;
}

Buf GrandOpening(Rng& r) {  // zcr_dqcc
    Buf out = Make(9.0);
    const double b = 60.0 / 88;
    TimpaniRoll(out, 0.0, 4 * b, MidiHz(36), 0.8, r);
    CymbalSwell(out, 0.2, 4 * b - 0.2, 1.0, r);
    Riser(out, 4 * b - 1.5, 1.5, 0.4, r);
    struct Hit { double beat, len; std::vector<double> notes; };
    const std::array<Hit, 4> chords{{{4, 2, {48, 55, 60, 64, 67}},
                                     {6, 2, {53, 57, 60, 65, 69}},
                                     {8, 1.5, {55, 59, 62, 67, 71}},
                                     {9.5, 2, {48, 55, 60, 64, 67, 72}}}};
    for (const Hit& h : chords) {
        Chord(out, h.beat * b, h.len * b, h.notes, Brass, 0.8, r);
        Chord(out, h.beat * b, h.len * b + 0.3, h.notes, Strings, 0.6, r);
        Timpani(out, h.beat * b, MidiHz(h.notes.begin()[0] - 12), 1.0, r);
    }
    Play(out, Seq("g4/1 c5/1 a4/1 c5/.5 f5/.5 d5/1 b4/.5 c5/2", 4, 1.0), 88, 0, Brass, r, 12);
    Crash(out, 9.5 * b, 1.0, r);
    TimpaniRoll(out, 9.5 * b + 0.3, 0.8, MidiHz(36), 0.5, r);
    Timpani(out, 9.5 * b + 1.15, MidiHz(36), 1.0, r);
    Reverb(out, {.room = 0.8, .damp = 0.3, .wet = 0.3, .preDelay = 0.02});
    FadeOutAt(out, 8.4, 1.4);
    return out;
}

Buf Crickets(Rng& r) {  // zcr_gg1
    Buf out = Make(4.5);
    Buf night = Make(4.5);  // the room tone behind them, fading out with them
    Pink p;
    Svf lp;
    for (auto& s : night) s = static_cast<float>(lp.Lp(p.Tick(r), 400) * 0.02);
    FadeOutAt(night, 3.9, 0.6);
    MixAt(out, night, 0);
    const double freqs[] = {4300, 4700, 3900};
    for (int c = 0; c < 3; ++c) {
        double t = c == 0 ? 0.003 : r.Uni(0.1, 0.5);
        double gap = r.Uni(0.45, 0.8);
        while (t < 4.0) {
            Cricket(out, t, freqs[c] * r.Uni(0.99, 1.01), c == 0 ? 1.0 : 0.5, r);
            t += gap * r.Uni(0.9, 1.1);
        }
    }
    Reverb(out, {.room = 0.5, .wet = 0.2, .tail = 0.5});
    return out;
}

Buf SadTrombone(Rng& r) {  // zcr_gg2
    // our own "wah wah wah waah": two half steps down, a whole step, and a long note that
    // sags another half step as the wah closes
    Buf out = Make(3.5);
    const double notes[] = {55, 54, 53, 51};
    const double lens[] = {0.45, 0.45, 0.5, 1.7};
    double t = 0.004;
    for (int k = 0; k < 4; ++k) {
        if (k < 3) {
            SadBrass(out, t, lens[k], MidiHz(notes[k] - 12), 1.0, 1.0, r);
        } else {
            Buf last;
            SadBrass(last, 0, lens[k], MidiHz(notes[k] - 12), 1.0, 1.0, r);
            // the slide drifts down a half step over the held note
            Buf bent(last.size());
            double pos = 0;
            for (size_t i = 0; i < bent.size(); ++i) {
                double u = std::min(1.0, i / kRate / lens[k]);
                size_t k0 = static_cast<size_t>(pos);
                if (k0 + 1 >= last.size()) break;
                double fr = pos - static_cast<double>(k0);
                bent[i] = static_cast<float>(last[k0] * (1 - fr) + last[k0 + 1] * fr);
                pos += std::pow(2.0, -Smooth(u * 1.3 - 0.3) / 12.0);
            }
            MixAt(out, bent, t);
        }
        t += lens[k] + 0.06;
    }
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.6});
    return out;
}

// High screams at random times through `dur`, and `leading` more that break out at once,
// so the crowd is heard going wild from the first moment.
Buf Screams(double dur, int n, int leading, Rng& r) {
    Buf out = Make(dur);
    for (int k = 0; k < n + leading; ++k) {
        double len = r.Uni(0.5, 1.3);
        double st = r.Uni(0.1, dur - len - 0.2);
        if (k >= n) st = 0.003 + 0.04 * (k - n);
        double f0 = r.Uni(750, 1150);
        VoiceParams v;
        v.dur = len;
        v.vibratoHz = r.Uni(5, 8);
        v.vibratoDepth = 0.5;
        v.jitter = 0.02;
        v.tilt = 4000;
        v.f0 = [=](double t) { return f0 * (0.85 + 0.2 * std::sin(kPi * std::min(1.0, t / len * 1.5))); };
        v.amp = [=](double t) { double u = t / len; return std::min(1.0, t / std::min(0.05, len / 8)) * std::pow(1 - u, 0.8); };
        Formants i = ScaleFormants(VowelFormants(Vowel::Ae), 1.3);
        v.formants = [=](double) { return i; };
        v.breath = [](double) { return 0.2; };
        MixAt(out, Voice(v, r), st, r.Uni(0.4, 0.9));
    }
    return out;
}

Buf CheerScream(Rng& r) {  // zcr_hhjj
    Buf out = Applause({.dur = 5.5, .clappers = 60, .swell = 0.05, .fade = 1.5}, r);
    MixAt(out, Screams(5.2, 9, 2, r), 0, 0.5);
    MixAt(out, CheerVoices(5.0, 10, 1.2, r), 0, 0.3);
    Reverb(out, {.room = 0.7, .wet = 0.25, .tail = 0.8});
    return out;
}

Buf CheerApplause(Rng& r) {  // zcr_hhzs
    Buf out = Applause({.dur = 6.0, .clappers = 140, .swell = 0.25, .fade = 2.0}, r);
    MixAt(out, CheerVoices(5.5, 18, 1.0, r), 0.2, 0.35);
    MixAt(out, Whistle(0.9, 2400, r), 1.0, 0.15);
    MixAt(out, Whistle(0.7, 2900, r), 2.6, 0.12);
    Reverb(out, {.room = 0.75, .wet = 0.25, .tail = 1.0});
    return out;
}

Buf ChickenMarch(Rng& r) {  // zcr_jjjxq
    Buf out = Make(9.0);
    const double bpm = 126, b = 60.0 / bpm;
    // oompah: root and fifth on the strong beats, chord stabs off the beat
    const char* roots[] = {"c3", "g2", "c3", "g2", "f2", "c3", "g2", "c3"};
    const char* fifths[] = {"g2", "d3", "g2", "d3", "c3", "g2", "d3", "g2"};
    for (int bar = 0; bar < 8; ++bar) {
        double t0 = bar * 2 * b;  // two beats a bar (2/4 march)
        Play(out, Seq(std::string(roots[bar]) + "/.5", 0), bpm, t0, Brass, r, -12);
        Play(out, Seq(std::string(fifths[bar]) + "/.5", 1), bpm, t0, Brass, r, -12);
        Snare(out, t0 + 0.5 * b, 0.3, r);
        Snare(out, t0 + 1.5 * b, 0.3, r);
    }
    // the melody, sung by clucks
    auto melody = Seq("c5/.5 c5/.5 e5/.5 g5/.5 g5/.5 f5/.5 e5/1 d5/.5 d5/.5 f5/.5 a5/.5 g5/1 r/1 "
                      "e5/.5 e5/.5 g5/.5 c6/.5 b5/.5 a5/.5 g5/1 f5/.5 d5/.5 b4/.5 d5/.5 c5/1");
    for (const Note& n : melody) Cluck(out, n.beat * b, MidiHz(n.midi), std::min(n.len * b * 0.8, 0.22), 0.9, r);
    // a rooster crows to finish
    Crow(out, 16 * b, MidiHz(74), 0.8, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.6});
    return out;
}

Buf OpeningHit(Rng& r) {  // zcr_kcyx
    // a pick-up hit and a low synth pedal from the first moment; the riser and a snare
    // build grow over them into the main hit
    Buf out = Make(3.0);
    Kick(out, 0.003, 0.8, r);
    Snare(out, 0.003, 0.5, r);
    SynthBass(out, 0.003, 1.35, MidiHz(33), 0.7, r);
    Riser(out, 0, 1.4, 1.0, r);
    for (int k = 0; k < 8; ++k) Snare(out, 0.7 + k * 0.0875, 0.2 + 0.1 * k, r);
    Kick(out, 1.4, 1.0, r);
    Impact(out, 1.4, 0.8, r);
    Crash(out, 1.4, 0.8, r);
    Reverb(out, {.room = 0.6, .wet = 0.2, .tail = 1.0});
    FadeOutAt(out, 3.8, 1.2);
    return out;
}

Buf GuestGroove(Rng& r) {  // zcr_kcbj
    const double bpm = 112, b = 60.0 / bpm;
    Buf out = Make(12.5);
    const int bars = 5;
    for (int bar = 0; bar < bars + 1; ++bar) {
        double t0 = bar * 4 * b;
        if (bar == bars) { Kick(out, t0, 1.0, r); Crash(out, t0, 0.6, r); break; }
        for (int k = 0; k < 4; ++k) {
            Kick(out, t0 + k * b, k % 2 == 0 ? 1.0 : 0.7, r);
            if (k % 2 == 1) Clap(out, t0 + k * b, 0.7, r);
            HiHat(out, t0 + (k + 0.5) * b, 0.6, k == 3, r);
            HiHat(out, t0 + k * b, 0.3, false, r);
        }
    }
    const char* bass = "d3/1.5 d3/.5 a2/1 c3/1 bb2/1.5 bb2/.5 f2/1 a2/1 g2/1.5 g2/.5 d3/1 c3/1 a2/1.5 a2/.5 e3/1 c#3/1 d3/2";
    Play(out, Seq(bass), bpm, 0, SynthBass, r, -12);
    // light plucked chords on the off-beats
    const std::array<std::vector<double>, 5> chords{{{62, 65, 69}, {58, 62, 65}, {55, 58, 62}, {57, 61, 64}, {62, 65, 69}}};
    for (int bar = 0; bar < bars; ++bar)
        for (int k = 0; k < 4; ++k)
            for (double m : chords[static_cast<size_t>(bar)]) Pluck(out, (bar * 4 + k + 0.5) * b, 0.3, MidiHz(m), 0.35, r);
    Play(out, Seq("r/4 a5/.5 f5/.5 d5/1 c5/.5 d5/1.5 r/2 a5/.5 bb5/.5 a5/1 f5/.5 g5/1.5 r/2 e5/.5 f5/.5 g5/1 a5/1 d5/2"), bpm, 0,
         Marimba, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.8});
    FadeOutAt(out, 11.6, 1.2);
    return out;
}

Buf PrankTune(Rng& r) {  // zcr_kq: the long one, 15.25 s
    const double bpm = 136, b = 60.0 / bpm;  // 34 beats = 15 s
    Buf out = Make(15.25);
    // A: the pizzicato sneaks up on tiptoe (A minor, a sly turn through G#), the bassoon
    // keeps a staccato oom-pa
    std::string a1 = "a4/.5 r/.5 c5/.5 r/.5 b4/.25 g#4/.25 a4/.5 r/1 d5/.5 r/.5 f5/.5 r/.5 e5/.25 c5/.25 a4/.5 r/1 ";
    std::string a2 = "a4/.5 r/.5 c5/.5 r/.5 b4/.25 g#4/.25 a4/.5 r/.5 e5/.5 f5/.5 e5/.5 d5/.5 c5/.5 b4/.5 r/.5 e4/1 ";
    Play(out, Seq(a1 + a2), bpm, 0, Pizz, r, 12);
    Play(out, Seq("a2/.5 r/.5 e3/.5 r/.5 a2/.5 r/.5 e3/.5 r/.5 d3/.5 r/.5 a2/.5 r/.5 d3/.5 r/.5 a2/.5 r/.5 "
                  "a2/.5 r/.5 e3/.5 r/.5 a2/.5 r/.5 e3/.5 r/.5 f2/.5 r/.5 e2/.5 r/.5 e2/.5 r/.5 e2/1"),
         bpm, 0, Reed, r, 12);
    // B: the bassoon answers on tiptoe: a leap up from the low E, the pizzicato's sly turn
    // (B, G#, A) borrowed, a grumble on the E chord with a sour F leaning on the E, a
    // creep up to F, and a tumble down to the low A, over plucked chords and a wood block
    Play(out, Seq("e3/.5 r/.5 a3/.5 r/.25 c4/.25 b3/.5 g#3/.5 a3/.5 r/.5 "
                  "d4/.5 r/.5 b3/.25 c4/.25 d4/.5 f4/.5 e4/.5 r/1 "
                  "a3/.5 c4/.5 r/.5 e4/.25 r/.25 f4/.5 d4/.5 a3/.5 r/.5 "
                  "g#3/.25 a3/.25 b3/.5 e3/.5 r/.5 b2/.5 r/.5 a2/1", 16),
         bpm, 0, Reed, r, 12);
    Play(out, Seq("a2/1 e3/1 a2/1 e3/1 e2/1 b2/1 e2/1 g#2/1 a2/1 e3/1 d3/1 f3/1 e3/1 e2/1 a2/1 r/1", 16), bpm, 0, Pizz, r);
    for (int k = 0; k < 16; ++k) WoodKnock(out, (16 + k) * b, k % 2 ? 0.15 : 0.25, r);
    // a cheeky plonk, and the bassoon's last low "boop" dies away
    Pizz(out, 32 * b, 0.5, MidiHz(45), 1.2, r);
    WoodKnock(out, 32 * b, 0.3, r);
    Reed(out, 32.5 * b, 0.45, MidiHz(45), 0.9, r);
    Reverb(out, {.room = 0.45, .wet = 0.15});
    FadeOutAt(out, 14.55, 0.6);
    return out;
}

Buf GiftFanfare(Rng& r) {  // zcr_lq
    // our own festive call: up the C major triad, a turn down to G, up through A to the
    // fourth above, and home by step over C, G, F, G7 and C; bells answer above
    const double bpm = 120, b = 0.5;
    Buf out = Make(6.0);
    Play(out, Seq("e5/.5 g5/.5 c6/1 b5/.5 a5/.5 g5/1 a5/.5 c6/.5 f6/1 e6/.5 d6/.5 c6/3"), bpm, 0, Brass, r);
    const std::array<std::pair<double, std::vector<double>>, 5> ch{
        {{0, {60, 64, 67}}, {2, {55, 59, 62, 67}}, {4, {53, 57, 60, 65}}, {6, {55, 59, 62, 65}}, {7, {48, 60, 64, 67, 72}}}};
    for (const auto& [beat, notes] : ch) Chord(out, beat * b, (beat == 7 ? 3 : (beat == 6 ? 1 : 2)) * b, notes, Brass, 0.5, r);
    Play(out, Seq("g6/1 e6/1 d7/1 b6/1 c7/1 a6/1 g6/.5 b6/.5 c7/2", 0), bpm, 0, Bell, r);
    Sparkle(out, 3.5, 2.0, 1.0, r);
    Crash(out, 7 * b, 0.6, r);
    Timpani(out, 7 * b, MidiHz(36), 0.8, r);
    Reverb(out, {.room = 0.7, .wet = 0.25});
    FadeOutAt(out, 6.4, 1.6);
    return out;
}

Buf CuteKisses(Rng& r) {  // zcr_mmd
    Buf out = Make(1.8);
    Mwah(out, 0.003, 330, 1.25, 0.25, 1.0, r);
    Mwah(out, 0.38, 380, 1.25, 0.3, 1.0, r);
    Play(out, Seq("e6/.25 g6/.25 c7/.5"), 240, 0.8, [](Buf& o, double s, double, double f, double v, Rng& rr) { Chime2(o, s, f, v, rr); }, r, 12);
    Sparkle(out, 0.8, 0.7, 1.2, r);
    Reverb(out, {.room = 0.5, .wet = 0.2, .tail = 0.6});
    return out;
}

Buf MagicAtmosphere(Rng& r) {  // zcr_mhff
    Buf out = Make(8.5);
    for (double m : {50.0, 57.0, 62.0, 65.0, 69.0}) Pad(out, 0, 6.5, MidiHz(m), 0.8, r);
    // chime glissandi up a whole-tone scale
    for (int g = 0; g < 3; ++g) {
        double t0 = 0.6 + g * 2.4;
        for (int k = 0; k < 10; ++k) Bell(out, t0 + k * 0.06, 0.3, MidiHz(74 + 2 * k + (g == 1 ? 1 : 0)), 0.4, r);
    }
    Sparkle(out, 0.0, 7.0, 1.0, r);
    Reverb(out, {.room = 0.9, .damp = 0.2, .wet = 0.45, .preDelay = 0.03});
    FadeOutAt(out, 8.2, 1.8);
    return out;
}

Buf MaleGuest(Rng& r) {  // zcr_njbcc
    const double bpm = 128, b = 60.0 / bpm;
    Buf out = Make(5.5);
    // distorted power chords
    auto power = [&](double beat, double len, double root) {
        Buf g;
        Osc o1(r.Uni()), o2(r.Uni()), o3(r.Uni());
        g = Make(len * b + 0.15);
        Svf lp;
        for (size_t i = 0; i < g.size(); ++i) {
            double t = i / kRate;
            double x = o1.Saw(MidiHz(root)) + o2.Saw(MidiHz(root + 7)) + 0.7 * o3.Saw(MidiHz(root + 12));
            double env = std::min(1.0, t / 0.005) * (t < len * b ? 1.0 : std::exp(-(t - len * b) / 0.04));
            g[i] = static_cast<float>(lp.Lp(std::tanh(x * 3.0), 3500, 0.8) * env);
        }
        MixAt(out, g, beat * b, 0.3);
    };
    // three chugs, a push up from D, then G-A; three chugs again and a fall through C onto a
    // held B
    const double riff[][3] = {{0, .5, 40},  {.5, .5, 40},  {1, .5, 40},  {1.5, .5, 38}, {2, 1, 40},  {3, .5, 43},
                              {3.5, .5, 45}, {4, .5, 40},  {4.5, .5, 40}, {5, .5, 40},  {5.5, .5, 48}, {6, 2, 47}};
    for (const auto& n : riff) power(n[0], n[1], n[2]);
    for (int k = 0; k < 8; ++k) {
        Kick(out, k * b, 1.0, r);
        if (k % 2) Snare(out, k * b, 1.0, r);
        HiHat(out, (k + 0.5) * b, 0.5, false, r);
    }
    Crash(out, 0, 0.6, r);
    Crash(out, 6 * b, 1.0, r);
    Kick(out, 6 * b, 1.0, r);
    Impact(out, 6 * b, 0.6, r);
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 1.0});
    FadeOutAt(out, 5.6, 1.2);
    return out;
}

Buf FemaleGuest(Rng& r) {  // zcr_gjbcc
    Buf out = Make(6.0);
    // harp glissando over an Fmaj9 arpeggio
    const double gl[] = {53, 57, 60, 64, 65, 69, 72, 76, 77, 81, 84, 88};
    for (int k = 0; k < 12; ++k) Pluck(out, k * 0.07, 1.5, MidiHz(gl[k]), 0.8, r);
    Play(out, Seq("c6/1 a5/.5 c6/.5 f6/1.5 e6/.5 d6/1 c6/.5 a5/.5 g5/1 f5/2"), 100, 0.9, Flute, r);
    for (double m : {53.0, 60.0, 64.0, 69.0}) Pad(out, 0.8, 4.0, MidiHz(m), 0.5, r);
    Play(out, Seq("f3/1 c4/1 a3/1 c4/1 bb2/1 f3/1 c3/1 g3/1 f3/2"), 100, 0.9, Pluck, r);
    Reverb(out, {.room = 0.8, .damp = 0.3, .wet = 0.35, .tail = 1.5});
    return out;
}

Buf TitleIntro(Rng& r) {  // zcr_qspt
    Buf out = Make(7.0);
    Impact(out, 0.0, 1.0, r);
    Chord(out, 0.0, 1.2, {36, 43, 48}, Brass, 0.9, r);
    Impact(out, 1.6, 1.0, r);
    Chord(out, 1.6, 1.2, {39, 46, 51}, Brass, 0.9, r);
    // toms accelerate into the last hit
    double t = 3.0, gap = 0.35;
    int k = 0;
    while (t < 5.2) {
        Tom(out, t, k % 2 ? 110 : 80, 0.6 + 0.4 * (t - 3.0) / 2.2, r);
        t += gap;
        gap = std::max(0.07, gap * 0.86);
        ++k;
    }
    Riser(out, 3.6, 1.6, 0.8, r);
    Impact(out, 5.2, 1.0, r);
    Crash(out, 5.2, 1.0, r);
    Chord(out, 5.2, 1.3, {36, 43, 48, 55, 60}, Brass, 1.0, r);
    Reverb(out, {.room = 0.8, .wet = 0.3, .tail = 1.5});
    return out;
}

Buf MatchSuccess(Rng& r) {  // zcr_qscg
    Buf out = Make(5.5);
    Play(out, Seq("c6/.5 e6/.5 g6/.5 c7/1.5 a6/.5 c7/.5 e7/2"), 132, 0, Bell, r);
    Play(out, Seq("c5/.5 e5/.5 g5/.5 c6/1.5 a5/.5 c6/.5 e6/2"), 132, 0, Xylo, r);
    Chord(out, 1.4, 1.8, {60, 64, 67, 72}, Brass, 0.6, r);
    Buf clap = Applause({.dur = 4.5, .clappers = 70, .swell = 0.3, .fade = 1.5}, r);
    MixAt(out, clap, 0.6, 0.6);
    MixAt(out, CheerVoices(3.5, 10, 1.1, r), 0.8, 0.3);
    Sparkle(out, 1.0, 2.5, 1.0, r);
    Reverb(out, {.room = 0.6, .wet = 0.2, .tail = 1.0});
    return out;
}

Buf Aww(double dur, int voices, Rng& r) {
    Buf out = Make(dur + 0.2);
    for (int k = 0; k < voices; ++k) {
        double f0 = r.Uni(160, 330);
        double fs = r.Uni(1.0, 1.25);
        double len = dur * r.Uni(0.8, 1.0);
        VoiceParams v;
        v.dur = len;
        v.vibratoHz = r.Uni(4, 6);
        v.vibratoDepth = 0.2;
        v.f0 = [=](double t) { double u = t / len; return f0 * (1.15 - 0.4 * u); };
        v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 5) * std::pow(1 - u, 0.8); };
        Formants a = ScaleFormants(VowelFormants(Vowel::A), fs), o = ScaleFormants(VowelFormants(Vowel::O), fs);
        v.formants = [=](double t) { return MixFormants(a, o, t / len); };
        v.breath = [](double) { return 0.3; };
        MixAt(out, Voice(v, r), r.Uni(0, 0.15), r.Uni(0.5, 1.0));
    }
    return out;
}

Buf MatchFailure(Rng& r) {  // zcr_qssb
    Buf out = Make(5.0);
    Play(out, Seq("e5/1 d5/1 c5/1 b4/1 a4/3"), 100, 0, Strings, r);
    Play(out, Seq("a3/2 g3/2 f3/1 e3/2"), 100, 0, Strings, r);
    Play(out, Seq("a2/4 e2/3"), 100, 0, Pluck, r);
    MixAt(out, Aww(1.8, 12, r), 2.3, 0.5);
    Reverb(out, {.room = 0.7, .wet = 0.25, .tail = 1.0});
    return out;
}

Buf LightApplause(Rng& r) {  // zcr_qwzs
    Buf out = Applause({.dur = 3.4, .clappers = 20, .swell = 0.12, .fade = 1.0, .minRate = 2.5, .maxRate = 4.0}, r);
    Reverb(out, {.room = 0.4, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf ChatAlert(Rng& r) {  // zcr_wwlt
    Buf out = Make(2.6);
    // "bl-ip": a soft note and the fifth above it, three times
    for (int k = 0; k < 3; ++k) {
        Chime2(out, 0.002 + k * 0.8, MidiHz(86), 0.9, r);
        Chime2(out, 0.002 + k * 0.8 + 0.11, MidiHz(93), 1.0, r);
    }
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf Chuckles(Rng& r) {  // zcr_xhx
    // a few people, each chuckling at a pace of their own and joining when the joke reaches
    // them: no two share a rhythm, so the group never ticks along as one
    Buf out = Make(3.5);
    struct Laugher { double f0, formants, rate, onset, gain; Vowel vowel; };
    const Laugher laughers[] = {{140, 1.0, 4.4, 0.0, 0.9, Vowel::A},
                                {230, 1.15, 5.9, 0.3, 0.6, Vowel::E},
                                {190, 1.05, 3.7, 0.65, 0.65, Vowel::A},
                                {260, 1.2, 6.6, 1.1, 0.5, Vowel::E}};
    for (const Laugher& p : laughers) {
        LaughParams l{.syllables = r.Int(4, 7), .rate = p.rate * r.Uni(0.95, 1.05), .f0 = p.f0, .fall = 0.8,
                      .formantScale = p.formants, .vowel = p.vowel, .breathiness = 0.4, .voicedFrac = 0.45, .looseness = 0.3};
        const double late = r.Uni(0, 0.08);
        MixAt(out, Laugh(l, r), p.onset > 0 ? p.onset + late : 0.0, p.gain);
    }
    Reverb(out, {.room = 0.45, .wet = 0.15, .tail = 0.6});
    return out;
}

Buf VillainLaugh(Rng& r) {  // zcr_xedx
    Buf out = Make(4.5);
    // "mwa" then a slow "ha ha ha ha" sinking down
    VoiceParams m;
    m.dur = 0.55;
    m.f0 = [](double t) { return 115 * (1 + 0.15 * std::sin(kPi * t / 0.55)); };
    m.amp = [](double t) { return std::min(1.0, t / 0.05) * std::min(1.0, (0.55 - t) / 0.1); };
    Formants mm = VowelFormants(Vowel::M), a = ScaleFormants(VowelFormants(Vowel::A), 0.92);
    m.formants = [=](double t) { return MixFormants(mm, a, Smooth(t / 0.12)); };
    m.breath = [](double) { return 0.15; };
    m.tilt = 700;
    MixAt(out, Voice(m, r), 0.003);
    LaughParams l{.syllables = 7, .rate = 3.6, .f0 = 125, .fall = 0.72, .formantScale = 0.92, .vowel = Vowel::A,
                .breathiness = 0.2, .voicedFrac = 0.7, .jitter = 0.03};
    MixAt(out, Laugh(l, r), 0.6);
    Reverb(out, {.room = 0.6, .damp = 0.45, .wet = 0.2, .preDelay = 0.025});
    return out;
}

Buf NewsTransition(Rng& r) {  // zcr_xwzc
    Buf out = Make(3.2);
    Whoosh(out, 0.0, 0.7, 1.0, r);
    // pulsing synth: sixteenths on a minor arpeggio, from the first moment
    const double arp[] = {62, 69, 74, 69, 65, 69, 74, 77};
    for (int k = 0; k < 21; ++k) Chip(out, 0.002 + k * 0.09, 0.07, MidiHz(arp[k % 8]), 0.7 + 0.02 * k, r);
    Play(out, Seq("d2/4"), 120, 0.45, SynthBass, r);
    Impact(out, 1.9, 0.8, r);
    Chord(out, 1.9, 0.8, {50, 57, 62, 65}, Brass, 0.8, r);
    Reverb(out, {.room = 0.6, .wet = 0.2, .tail = 1.0});
    return out;
}

Buf Wisdom(Rng& r) {  // zcr_zrhd
    Buf out = Make(5.5);
    Gong(out, 0.0, 110, 1.0, r);
    Play(out, Seq("d5/.5 e5/.5 g5/1 a5/.75 c6/.25 a5/.5 g5/.5 e5/1 g5/.5 d5/2"), 96, 0.9, Flute, r);
    Reverb(out, {.room = 0.7, .wet = 0.25});
    FadeOutAt(out, 5.6, 1.5);
    return out;
}

constexpr Recipe kRecipes[] = {
    {"zcr_ccyx", Entrance},      {"zcr_dqcc", GrandOpening}, {"zcr_gg1", Crickets},        {"zcr_gg2", SadTrombone},
    {"zcr_hhjj", CheerScream},   {"zcr_hhzs", CheerApplause}, {"zcr_jjjxq", ChickenMarch}, {"zcr_kcyx", OpeningHit},
    {"zcr_kcbj", GuestGroove},   {"zcr_kq", PrankTune, 15.25}, {"zcr_lq", GiftFanfare},    {"zcr_mmd", CuteKisses},
    {"zcr_mhff", MagicAtmosphere}, {"zcr_njbcc", MaleGuest}, {"zcr_gjbcc", FemaleGuest},   {"zcr_qspt", TitleIntro},
    {"zcr_qscg", MatchSuccess},  {"zcr_qssb", MatchFailure}, {"zcr_qwzs", LightApplause},  {"zcr_wwlt", ChatAlert},
    {"zcr_xhx", Chuckles},       {"zcr_xedx", VillainLaugh}, {"zcr_xwzc", NewsTransition}, {"zcr_zrhd", Wisdom},
};

}  // namespace

std::span<const Recipe> HostRecipes() { return kRecipes; }

}  // namespace fx
