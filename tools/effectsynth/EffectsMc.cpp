// MC tab: beds and stingers for a live host, sirens, guns and a few gags.
#include <array>

#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

void Chord(Buf& out, double start, double dur, const std::vector<double>& midis, const Instrument& inst, double vel, Rng& r) {
    for (double m : midis) inst(out, start, dur, MidiHz(m), vel, r);
}

void Burst(Buf& out, double start, int shots, double rate, const ShotParams& params, double vel, Rng& r) {
    for (int k = 0; k < shots; ++k) {
        double t = start + k / rate + 0.004 * r.Bi();
        Gunshot(out, t, vel * r.Uni(0.85, 1.0), params, r);
        Casing(out, t + r.Uni(0.25, 0.45), 0.8, r);
    }
}

Buf TacticalShooter(Rng& r) {  // mc_csyx
    Buf out = Make(6.5);
    ShotParams rifle{.body = 0.8, .tail = 0.14, .crack = 1.0, .tone = 2200};
    Burst(out, 0.002, 3, 11, rifle, 1.0, r);
    Burst(out, 0.9, 4, 11, rifle, 1.0, r);
    // reload: magazine out, in, bolt back and forward
    Click(out, 2.0, 1200, 0.8, 0.01, r);
    Click(out, 2.05, 600, 0.5, 0.02, r);
    Click(out, 2.7, 900, 1.0, 0.012, r);
    Click(out, 2.74, 2400, 0.6, 0.006, r);
    Click(out, 3.1, 1800, 0.9, 0.008, r);
    Click(out, 3.22, 2600, 1.0, 0.006, r);
    Burst(out, 3.6, 5, 11, rifle, 1.0, r);
    // grenade: pin, bounce, pop
    Click(out, 4.3, 3500, 0.5, 0.004, r);
    Clink(out, 4.7, 1800, 0.8, r);
    Clink(out, 4.95, 1700, 0.5, r);
    Explosion(out, 5.4, 1.6, 0.9, r);
    Reverb(out, {.room = 0.5, .damp = 0.5, .wet = 0.2, .tail = 0.8});
    return out;
}

Buf DjScratch(Rng& r) {  // mc_djcd
    // the "record": a sung "aah" over a brass stab, rich in harmonics so every change of
    // speed is heard as a glide in pitch
    Buf rec = Make(1.0);
    Chord(rec, 0, 0.7, {57, 64, 69, 72}, Brass, 1.0, r);
    VoiceParams v;
    v.dur = 0.8;
    v.f0 = [](double t) { return 196.0 * (1 + 0.03 * std::sin(kTwoPi * 5 * t)); };
    v.amp = [](double t) { return std::min(1.0, t / 0.02) * std::min(1.0, (0.8 - t) / 0.1); };
    Formants a = VowelFormants(Vowel::A);
    v.formants = [=](double) { return a; };
    v.breath = [](double) { return 0.15; };
    MixAt(rec, Voice(v, r), 0, 0.7);
    const double bpm = 96, b = 60.0 / bpm;
    Buf out = Make(6.0);
    for (int bar = 0; bar < 3; ++bar)
        for (int k = 0; k < 4; ++k) {
            double t = (bar * 4 + k) * b;
            if (t > 5.0) break;
            Kick(out, t, k % 2 == 0 ? 1.0 : 0.6, r);
            if (k % 2) Snare(out, t, 0.8, r);
            HiHat(out, t + 0.5 * b, 0.5, false, r);
        }
    // the hand moves the record smoothly: forward and back along a half cosine, so the
    // speed, and the pitch, glide through each stroke and dip to nothing where it turns
    auto stroke = [](double from, double to, double len) {
        return [=](double t) { return from + (to - from) * 0.5 * (1 - std::cos(kPi * std::min(1.0, t / len))); };
    };
    auto baby = [&](double at, double from, double to, double len) {
        auto fwd = stroke(from, to, len / 2), back = stroke(to, from, len / 2);
        Scratch(out, at, rec, len, [=](double t) { return t < len / 2 ? fwd(t) : back(t - len / 2); }, 1.0);
    };
    baby(0.0, 0.05, 0.3, 0.32);
    baby(0.32, 0.05, 0.3, 0.32);
    baby(0.64, 0.05, 0.2, 0.2);
    baby(0.84, 0.05, 0.2, 0.2);
    // scribble: a tense, fast wobble of a few milliseconds of record
    Scratch(out, 1.25, rec, 0.6, [](double t) { return 0.2 + 0.012 * std::sin(kTwoPi * 18 * t) + 0.25 * t; }, 0.9,
            [](double t) { return Fall((t - 0.52) / 0.08); });
    // tear: forward in three pushes that each speed up and ease off, then one smooth pull back
    Scratch(out, 1.875, rec, 0.6, [](double t) {
        if (t < 0.3) {
            double k = std::floor(t / 0.1), u = t / 0.1 - k;
            return 0.05 + 0.08 * (k + 0.5 * (1 - std::cos(kPi * u)));
        }
        return 0.29 - 0.24 * 0.5 * (1 - std::cos(kPi * (t - 0.3) / 0.3));
    }, 1.0);
    // transformer: a slow drag while the fader opens and shuts four times a beat
    Scratch(out, 2.5, rec, 1.25, [](double t) { return 0.05 + 0.35 * Smooth(t / 1.25); }, 0.95, [](double t) {
        double u = std::fmod(t, 0.15625) / 0.15625;
        return u < 0.55 ? std::min(1.0, u / 0.03) : Fall((u - 0.55) / 0.2);
    });
    baby(3.75, 0.1, 0.45, 0.45);
    baby(4.2, 0.1, 0.3, 0.3);
    // the record is spun back and brakes to a stop
    Scratch(out, 4.5, rec, 1.3, [](double t) { return 0.9 - 0.85 * std::sin(kPi * 0.5 * std::min(1.0, t / 1.1)); }, 1.0,
            [](double t) { return Fall((t - 1.0) / 0.3); });
    Reverb(out, {.room = 0.3, .wet = 0.08});
    return out;
}

Buf BumblingGroom(Rng& r) {  // mc_bjbxf
    const double bpm = 132, b = 60.0 / bpm;
    Buf out = Make(8.0);
    // our own lurching pentatonic tune on a suona-like reed: the groom staggers (long-short
    // steps), catches himself on a high note and trudges home
    std::string lead = "d5/.75 e5/.25 d5/.5 b4/.5 a4/1 r/.5 g4/.5 a4/.5 b4/.5 d5/.5 e5/.25 g5/.25 e5/1 "
                       "d5/.5 b4/.5 d5/.5 e5/.5 a4/1 r/.5 a4/.5 b4/.5 a4/.5 g4/.5 e4/.5 g4/2";
    Play(out, Seq(lead), bpm, 0, Reed, r, 12);
    Play(out, Seq("g2/1 d3/1 g2/1 d3/1 e2/1 b2/1 e2/1 b2/1 c3/1 g2/1 d3/1 a2/1 g2/1 d3/1 g2/1"), bpm, 0, Pizz, r);
    for (int k = 0; k < 15; ++k) {
        WoodKnock(out, k * b, 0.35, r);  // heavy steps
        if (k % 2) WoodKnock(out, (k + 0.5) * b, 0.2, r);
    }
    Gong(out, 15 * b, 220, 0.6, r);
    Reverb(out, {.room = 0.4, .wet = 0.12});
    FadeOutAt(out, 7.6, 1.5);
    return out;
}

Buf CardVictory(Rng& r) {  // mc_ddzsl
    Buf out = Make(4.0);
    // our own victory call: a leap of a fourth, a step up, a turn and the octave, in F
    Play(out, Seq("c5/.25 f5/.25 g5/.25 a5/.75 g5/.25 a5/.25 c6/1.5"), 150, 0, Brass, r);
    Play(out, Seq("c6/.25 f6/.25 g6/.25 a6/.75 g6/.25 a6/.25 c7/1.5"), 150, 0, Bell, r);
    Chord(out, 1.2, 1.2, {41, 53, 57, 60, 65}, Brass, 0.7, r);
    Crash(out, 1.2, 0.5, r);
    for (int k = 0; k < 12; ++k) Clink(out, 1.2 + k * 0.07, r.Uni(2500, 4000), 0.6, r);  // coins shower
    Reverb(out, {.room = 0.5, .wet = 0.2});
    FadeOutAt(out, 3.4, 1.2);
    return out;
}

Buf GamblerEntrance(Rng& r) {  // mc_dscc
    Buf out = Make(8.5);
    const double bpm = 70, b = 60.0 / bpm;
    Chord(out, 0, 4 * b, {38, 50, 57, 62, 65}, Strings, 0.8, r);
    Chord(out, 4 * b, 4 * b, {34, 46, 53, 58, 62}, Strings, 0.8, r);
    Chord(out, 8 * b, 2 * b, {33, 45, 52, 57, 61}, Strings, 0.9, r);
    // our own swagger: a slow climb through the blue note and a lazy fall back
    Play(out, Seq("d4/1.5 f4/.5 g4/1 g#4/.5 a4/2.5 r/.5 c5/.5 a4/.5 g4/1 f4/.5 d4/2"), bpm, 0, Strings, r, 12);
    for (double beat : {0.0, 1.5, 4.0, 5.5, 8.0, 8.75, 9.5}) {
        Kick(out, beat * b, 1.0, r);
        Timpani(out, beat * b, MidiHz(38), 0.8, r);
        SynthBass(out, beat * b, 0.6, MidiHz(beat < 4 ? 26 : (beat < 8 ? 22 : 21)), 1.0, r);
    }
    Impact(out, 8 * b, 0.8, r);
    Reverb(out, {.room = 0.85, .wet = 0.35});
    FadeOutAt(out, 9.6, 1.8);
    return out;
}

Buf DatingMale(Rng& r) {  // mc_fcwlb
    const double bpm = 124, b = 60.0 / bpm;
    Buf out = Make(5.0);
    const std::array<std::pair<double, std::vector<double>>, 5> stabs{
        {{0, {55, 59, 62, 67}}, {0.75, {55, 59, 62, 67}}, {1.5, {57, 60, 64, 69}}, {3, {53, 57, 60, 65}}, {4, {55, 59, 62, 67, 71}}}};
    for (const auto& [beat, notes] : stabs) Chord(out, beat * b, (beat == 4 ? 3 : 0.5) * b, notes, Brass, 1.0, r);
    for (int k = 0; k < 8; ++k) {
        Kick(out, k * b, 1.0, r);
        if (k % 2) Clap(out, k * b, 0.9, r);
        HiHat(out, (k + 0.5) * b, 0.6, k == 7, r);
    }
    Play(out, Seq("g2/.75 g2/.75 a2/1.5 f2/1 g2/3"), bpm, 0, SynthBass, r);
    Crash(out, 4 * b, 0.8, r);
    Reverb(out, {.room = 0.5, .wet = 0.18, .tail = 1.0});
    return out;
}

Buf DatingFemale(Rng& r) {  // mc_fcwlg
    const double bpm = 108, b = 60.0 / bpm;
    Buf out = Make(5.5);
    Play(out, Seq("e6/.5 g6/.5 b6/.5 a6/.5 g6/.5 e6/.5 f#6/1 d6/.5 e6/2"), bpm, 0, Bell, r);
    Play(out, Seq("e5/.5 g5/.5 b5/.5 a5/.5 g5/.5 e5/.5 f#5/1 d5/.5 e5/2"), bpm, 0, Pluck, r);
    Chord(out, 0, 4 * b, {52, 59, 64, 67}, Pad, 0.8, r);
    Chord(out, 4 * b, 3 * b, {48, 55, 60, 64}, Pad, 0.8, r);
    for (int k = 0; k < 8; ++k) {
        if (k % 2 == 0) Kick(out, k * b, 0.5, r);
        HiHat(out, (k + 0.5) * b, 0.35, false, r);
    }
    Sparkle(out, 2.5, 2.0, 1.0, r);
    Reverb(out, {.room = 0.75, .wet = 0.3, .tail = 1.2});
    return out;
}

Buf Witty(Rng& r) {  // mc_fq
    // a wink rather than a pratfall: a xylophone scurries up, a slide whistle goes
    // "wheee-oo", a cork pops and a bicycle bell rings twice
    Buf out = Make(3.0);
    const double run[] = {84, 86, 88, 91, 93, 96};
    for (int k = 0; k < 6; ++k) Xylo(out, 0.002 + k * 0.035, 0.1, MidiHz(run[k]), 0.9, r);
    SlideWhistle(out, 0.3, 0.55, 700, 2100, 1.0, r);
    SlideWhistle(out, 0.82, 0.45, 2100, 950, 0.9, r);
    Buf pop = Make(0.15);  // the cork: a hollow pop ringing in the bottle's neck
    Svf neck;
    for (size_t i = 0; i < pop.size(); ++i) {
        double t = i / kRate;
        pop[i] = static_cast<float>(neck.Bp(r.Bi() * Perc(t, 0.0003, 0.003), 520 * (1 + 0.6 * std::exp(-t / 0.02)), 8.0) * 4.0);
    }
    MixAt(out, pop, 1.4, 1.0);
    for (double at : {1.75, 1.95}) {
        for (double ratio : {1.0, 1.47, 2.09, 2.76}) {
            Buf ding = Make(RingOut(0.35 / ratio));
            AddPartial(ding, 2900 * ratio, 0.3 / ratio, 0.001, 0.35 / ratio, r.Uni());
            MixAt(out, ding, at, 0.8);
        }
    }
    Reverb(out, {.room = 0.3, .wet = 0.1});
    return out;
}

Buf CheerfulBed(Rng& r) {  // mc_hkyy
    const double bpm = 128, b = 60.0 / bpm;
    Buf out = Make(11.5);
    const int bars = 5;
    for (int bar = 0; bar < bars; ++bar)
        for (int k = 0; k < 4; ++k) {
            double t = (bar * 4 + k) * b;
            Kick(out, t, 0.9, r);
            if (k % 2) Snare(out, t, 0.6, r);
            HiHat(out, t + 0.5 * b, 0.5, false, r);
        }
    Kick(out, bars * 4 * b, 1.0, r);
    Crash(out, bars * 4 * b, 0.7, r);
    Play(out, Seq("c3/1 c3/.5 g2/.5 a2/1 a2/.5 e2/.5 f2/1 f2/.5 c3/.5 g2/1 g2/.5 b2/.5 c3/1 e3/1 g3/1 c3/1 c3/2"), bpm, 0, SynthBass,
         r);
    Play(out, Seq("e5/.5 g5/.5 c6/.5 g5/.5 a5/.5 c6/.5 e6/1 f5/.5 a5/.5 c6/.5 a5/.5 b5/.5 d6/.5 g6/1 "
                  "e6/.5 d6/.5 c6/.5 d6/.5 e6/.5 g6/.5 e6/.5 c6/.5 d6/1 b5/1 c6/2"),
         bpm, 0, Marimba, r);
    const std::array<std::vector<double>, 5> ch{{{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {60, 64, 67}}};
    for (int bar = 0; bar < bars; ++bar)
        for (int k = 0; k < 4; ++k)
            for (double m : ch[static_cast<size_t>(bar)]) Pluck(out, (bar * 4 + k + 0.5) * b, 0.25, MidiHz(m), 0.3, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.8});
    FadeOutAt(out, 10.6, 1.2);
    return out;
}

Buf MachineGun(Rng& r) {  // mc_jqss
    // a heavy belt-fed gun strafing: long bursts swept across the listener (level and
    // brightness rise and fall with the aim), brass raining, a far hillside answering low
    Buf out = Make(5.5);
    ShotParams mg{.body = 1.4, .tail = 0.16, .crack = 0.9, .tone = 1150};
    auto sweep = [&](double start, int shots, double rate) {
        for (int k = 0; k < shots; ++k) {
            double u = static_cast<double>(k) / (shots - 1);
            double aim = 0.55 + 0.45 * std::sin(kPi * u);  // the muzzle swings past
            ShotParams p = mg;
            p.tone = mg.tone * (0.8 + 0.35 * aim);
            double t = start + k / rate + 0.003 * r.Bi();
            Gunshot(out, t, aim * r.Uni(0.9, 1.0), p, r);
            Casing(out, t + r.Uni(0.2, 0.5), 0.6, r);
        }
    };
    sweep(0.002, 22, 12.0);
    sweep(2.3, 30, 12.0);
    Buf far = out;  // the hillside echo: late, dull and well under the gun
    Biquad lp = Biquad::LowPass(900, 0.7);
    lp.Run(far);
    MixAt(out, far, 0.42, 0.12);
    Reverb(out, {.room = 0.55, .damp = 0.6, .wet = 0.12});
    return out;
}

Buf TenseAtmosphere(Rng& r) {  // mc_jzqf
    Buf out = Make(10.0);
    Osc o1(r.Uni()), o2(r.Uni()), lfo(r.Uni());
    Svf lp;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double x = o1.Saw(MidiHz(33)) + o2.Saw(MidiHz(33) * 1.007);
        double env = std::min(1.0, t / 2.0) * std::min(1.0, (10.0 - t) / 1.0);
        out[i] = static_cast<float>(lp.Lp(x, 180 + 120 * (1 + lfo.Sine(0.15)), 2.0) * env * 0.5);
    }
    for (int k = 0; k < 20; ++k) Click(out, 0.002 + k * 0.5, k % 2 ? 2600 : 3200, 0.5, 0.004, r);  // ticking clock
    Heartbeat(out, 0.002, 0.8, r);
    double t = 1.0;
    double gap = 0.95;
    while (t < 9.2) {
        Heartbeat(out, t, 1.0, r);
        t += gap;
        gap = std::max(0.62, gap * 0.97);
    }
    // a high dissonant string creeping in
    Chord(out, 4.0, 5.0, {70, 71}, Strings, 0.25, r);
    Reverb(out, {.room = 0.6, .wet = 0.2, .tail = 1.0});
    return out;
}

Buf PoliceWail(double dur, double period, Rng& r) {
    return SirenTone(dur, [=](double t) {
        double u = std::fmod(t, period) / period;
        double s = u < 0.55 ? Smooth(u / 0.55) : 1.0 - Smooth((u - 0.55) / 0.45);
        return 650 + 850 * s;
    }, 1.6, r);
}

Buf PolicePass(Rng& r) {  // mc_jchx
    // the source runs from 1.2 s before what is heard, so the car is already wailing in
    // the distance at the start; it fades out as it disappears
    Buf siren = PoliceWail(9.0, 2.6, r);
    Buf eng = Engine({.dur = 9.0, .rpm = [](double) { return 2600.0; }, .load = [](double) { return 0.5; }, .cylinders = 6}, r);
    MixAt(siren, eng, 0, 0.3);
    FadeOutAt(siren, 7.4, 1.6);
    Buf out = Doppler(siren, [](double t) { double x = (t - 4.6) * 22.0; return std::sqrt(x * x + 36.0); }, 6.0, 0.6, 1.2);
    Reverb(out, {.room = 0.6, .damp = 0.5, .wet = 0.2});
    return out;
}

Buf Ambulance(Rng& r) {  // mc_jhc
    Buf out = SirenTone(6.0, [](double t) { return std::fmod(t, 1.0) < 0.5 ? 960.0 : 770.0; }, 1.4, r);
    Reverb(out, {.room = 0.6, .damp = 0.4, .wet = 0.25, .tail = 1.0});
    return out;
}

Buf CoolBeat(Rng& r) {  // mc_kjzyx
    const double bpm = 100, b = 60.0 / bpm;
    Buf out = Make(8.0);
    const char* kick = "x..x..x...x..x..";
    const char* snare = "....x.......x...";
    for (int bar = 0; bar < 3; ++bar)
        for (int s = 0; s < 16; ++s) {
            double t = (bar * 4 + s * 0.25) * b;
            if (kick[s] == 'x') Kick(out, t, 1.0, r);
            if (snare[s] == 'x') { Snare(out, t, 1.0, r); Clap(out, t, 0.6, r); }
            HiHat(out, t, s % 2 ? 0.3 : 0.5, s == 14, r);
        }
    Kick(out, 12 * b, 1.0, r);
    Crash(out, 12 * b, 0.6, r);
    // our own syncopated bass: a pushed root, an octave pop and a walk down the pentatonic
    Play(out, Seq("e2/.75 e2/.25 r/.5 e3/.5 d3/.5 b2/.5 r/.5 a2/.5 e2/.75 e2/.25 r/.5 e3/.5 g2/.5 a2/.5 b2/1 "
                  "e2/.75 e2/.25 r/.5 e3/.5 d3/.5 b2/.5 d3/.5 e3/.5 e2/1"),
         bpm, 0, SynthBass, r);
    Reverb(out, {.room = 0.3, .wet = 0.1});
    FadeOutAt(out, 8.6, 1.2);
    return out;
}

Buf LightOn(Rng& r) {  // mc_ld
    Buf out = Make(2.2);
    Click(out, 0.02, 2500, 1.0, 0.004, r);
    Click(out, 0.03, 800, 0.6, 0.01, r);
    Buf swell = Make(1.2);
    Osc o;
    for (size_t i = 0; i < swell.size(); ++i) {
        double t = i / kRate;
        double f = 200 * std::pow(6.0, std::min(1.0, t / 0.6));
        swell[i] = static_cast<float>(o.Sine(f) * std::min(1.0, t / 0.5) * std::exp(-std::max(0.0, t - 0.6) / 0.2) * 0.3);
    }
    MixAt(out, swell, 0.05);
    Bell(out, 0.6, 0.5, MidiHz(88), 1.5, r);
    Sparkle(out, 0.6, 0.8, 0.8, r);
    Reverb(out, {.room = 0.5, .wet = 0.2});
    FadeOutAt(out, 2.6, 1.4);
    return out;
}

Buf LevelComplete(Rng& r) {  // mc_mlgg
    // our own 8-bit "stage clear": a climb up the D major scale that skips to the sixth, a
    // IV - V turn, and a held tonic with a little twinkle; a harmony line a third below
    Buf out = Make(4.0);
    const double bpm = 180;
    Play(out, Seq("d5/.5 e5/.5 f#5/.5 a5/1 f#5/.5 a5/.5 b5/.5 d6/1.5 r/.5 b5/.5 g5/.5 b5/.5 c#6/.5 e6/1 d6/3"), bpm, 0, Chip, r);
    Play(out, Seq("b4/.5 c#5/.5 d5/.5 f#5/1 d5/.5 f#5/.5 g5/.5 b5/1.5 r/.5 g5/.5 d5/.5 g5/.5 a5/.5 c#6/1 a5/3"), bpm, 0, Chip, r,
         0);
    Play(out, Seq("d3/2 a2/2 d3/2 b2/2 g2/1 a2/1 d3/3"), bpm, 0, ChipTri, r);
    Play(out, Seq("d6/.25 f#6/.25 a6/.25 d7/.75", 9.5, 0.4), bpm, 0, Chip, r);
    Reverb(out, {.room = 0.2, .wet = 0.06});
    return out;
}

Buf LightOff(Rng& r) {  // mc_md
    Buf out = Make(1.6);
    Buf down = Make(0.9);
    Osc o;
    Svf lp;
    for (size_t i = 0; i < down.size(); ++i) {
        double t = i / kRate;
        double f = 900 * std::pow(0.08, t / 0.9);
        down[i] = static_cast<float>(lp.Lp(o.Saw(f), 2000 * std::exp(-t / 0.4) + 200, 2.0) * std::exp(-t / 0.5));
    }
    MixAt(out, down, 0.0, 0.6);
    Click(out, 0.92, 2200, 1.0, 0.004, r);
    Click(out, 0.93, 700, 0.6, 0.01, r);
    WoodKnock(out, 0.93, 0.25, r);  // the switch's body thunks
    Reverb(out, {.room = 0.3, .wet = 0.12, .tail = 0.4});
    return out;
}

Buf TeasingAh(Rng& r) {  // mc_nsm
    Buf out = Make(3.5);
    VoiceParams v;
    v.dur = 2.4;
    v.f0 = [](double t) { return 260 * std::pow(2.0, (t < 0.9 ? 0.6 * Smooth(t / 0.9) : 0.6 - 1.0 * Smooth((t - 0.9) / 1.5)) ); };
    v.amp = [](double t) { return std::min(1.0, t / 0.25) * std::pow(std::max(0.0, 1 - t / 2.4), 0.7); };
    Formants a = ScaleFormants(VowelFormants(Vowel::A), 1.17), h = ScaleFormants(VowelFormants(Vowel::Er), 1.17);
    v.formants = [=](double t) { return MixFormants(h, a, Smooth(t / 0.3)); };
    v.breath = [](double t) { return 0.45 + 0.25 * std::sin(t * 2.0); };
    v.vibratoHz = 5.0;
    v.vibratoDepth = 0.25;
    MixAt(out, Voice(v, r), 0.003);
    Reverb(out, {.room = 0.8, .damp = 0.3, .wet = 0.4, .preDelay = 0.03, .tail = 1.2});
    return out;
}

Buf Drift(Rng& r) {  // mc_qcpy
    EngineParams e{.dur = 5.5,
                 .rpm = [](double t) { return t < 0.6 ? 1500 + 5000 * Smooth(t / 0.6) : 6200 - 800 * std::sin(t * 1.3); },
                 .load = [](double t) { return t < 0.6 ? 1.0 : 0.7; },
                 .cylinders = 4, .roughness = 0.08, .bright = 1.2};
    Buf out = Engine(e, r);
    FadeOutAt(out, 4.8, 0.7);
    Scale(out, 0.6);
    TyreSqueal(out, 0.8, 4.0, 1150, 1.2, r);
    TyreSqueal(out, 1.2, 3.4, 1480, 0.6, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.6});
    return out;
}

Buf Prelude(Rng& r) {  // mc_qzyx
    Buf out = Make(4.5);
    Buf rise = Make(3.0);
    for (double m : {45.0, 52.0, 57.0, 60.0, 64.0}) {
        Osc o(r.Uni()), o2(r.Uni());
        Svf lp;
        for (size_t i = 0; i < rise.size(); ++i) {
            double t = i / kRate;
            double f = MidiHz(m + 12 * std::pow(t / 3.0, 2.0));
            double x = o.Saw(f) + o2.Saw(f * 1.005);
            rise[i] += static_cast<float>(lp.Lp(x, 400 + 5000 * t / 3.0, 0.8) * (0.45 + 0.55 * std::pow(t / 3.0, 1.5)) * 0.1);
        }
    }
    MixAt(out, rise, 0);
    // a low string A and a timpani stroke under it, so the prelude has its body from the
    // first moment and the riser grows out of it
    Strings(out, 0.003, 2.9, MidiHz(45), 0.8, r);
    Strings(out, 0.003, 2.9, MidiHz(33), 0.6, r);
    Timpani(out, 0.003, MidiHz(45), 0.6, r);
    CymbalSwell(out, 0.5, 2.5, 1.0, r);
    TimpaniRoll(out, 1.5, 1.5, MidiHz(45), 0.6, r);
    Impact(out, 3.0, 0.7, r);
    Chord(out, 3.0, 1.0, {45, 57, 64, 69, 73}, Brass, 1.0, r);
    Reverb(out, {.room = 0.75, .wet = 0.3, .tail = 1.2});
    FadeOutAt(out, 5.4, 1.3);
    return out;
}

Buf ArenaEntrance(Rng& r) {  // mc_rcyx
    // the hit lands the moment it is played, into a crowd already on its feet that swells
    // as the star walks in
    Buf out = Make(5.7);
    Buf crowd = Applause({.dur = 5.1, .clappers = 120, .swell = 0.05, .fade = 1.8}, r);
    MixAt(crowd, CheerVoices(4.45, 16, 1.0, r), 0.15, 0.4);
    ApplyEnv(crowd, [](double t) { return 0.75 + 0.25 * Smooth((t - 0.4) / 1.2); });
    MixAt(out, crowd, 0.0, 2.0);
    Impact(out, 0.003, 0.7, r);
    Crash(out, 0.003, 0.8, r);
    Kick(out, 0.003, 1.0, r);
    Chord(out, 0.003, 1.2, {40, 47, 52, 59}, Brass, 0.9, r);
    Reverb(out, {.room = 0.85, .wet = 0.3, .tail = 1.2});
    return out;
}

Buf DollFunny(Rng& r) {  // mc_wwgx
    Buf out = Make(3.2);
    Squeak(out, 0.002, 0.22, 1300, 1.0, r);
    Squeak(out, 0.35, 0.18, 1500, 1.0, r);
    Squeak(out, 0.62, 0.3, 1200, 1.0, r);
    LaughParams l{.syllables = 6, .rate = 6.5, .f0 = 430, .fall = 0.85, .formantScale = 1.4, .vowel = Vowel::E,
                .breathiness = 0.3, .voicedFrac = 0.5};
    MixAt(out, Laugh(l, r), 1.2, 0.9);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.5});
    return out;
}

Buf EveningNews(Rng& r) {  // mc_xwlb
    const double bpm = 84, b = 60.0 / bpm;
    Buf out = Make(8.5);
    TimpaniRoll(out, 0, 1.8, MidiHz(38), 0.7, r);
    Timpani(out, 2 * b + 0.3, MidiHz(38), 1.0, r);
    // our own solemn line in D major, doubled an octave down: up a fifth, round the sixth,
    // a turn through G, and home by the third, over D, G, A and D
    Play(out, Seq("d4/1 a4/1.5 b4/.5 a4/1 f#4/1 g4/1.5 b4/.5 a4/2 e4/.5 f#4/.5 d4/3", 2.5), bpm, 0, Brass, r, 0);
    Play(out, Seq("d3/1 a3/1.5 b3/.5 a3/1 f#3/1 g3/1.5 b3/.5 a3/2 e3/.5 f#3/.5 d3/3", 2.5), bpm, 0, Brass, r, 0);
    Chord(out, 2.5 * b, 4.5 * b, {38, 45, 50, 54}, Strings, 0.8, r);
    Chord(out, 7 * b, 3 * b, {43, 50, 55, 59}, Strings, 0.8, r);
    Chord(out, 10 * b, 2.5 * b, {45, 52, 57, 61}, Strings, 0.8, r);
    Chord(out, 12.5 * b, 3 * b, {38, 45, 50, 54, 57}, Strings, 0.9, r);
    for (double beat : {7.0, 10.0, 12.5}) Timpani(out, beat * b, MidiHz(beat < 8 ? 43 : (beat < 11 ? 45 : 38)), 1.0, r);
    Crash(out, 12.5 * b, 0.5, r);
    Reverb(out, {.room = 0.85, .wet = 0.3});
    FadeOutAt(out, 11.4, 1.6);
    return out;
}

Buf GameOver(Rng& r) {  // mc_yxjs
    // our own falling line in A minor: down from the octave, a sigh on F, and a slow
    // resolution through the raised seventh
    Buf out = Make(3.4);
    Play(out, Seq("a5/.5 g5/.5 e5/.5 f5/1 d5/.5 c5/.5 b4/1 g#4/.5 a4/3"), 150, 0, Chip, r);
    Play(out, Seq("a2/1 e2/1 d2/1.5 e2/1.5 a1/3"), 150, 0, ChipTri, r);
    Reverb(out, {.room = 0.2, .wet = 0.06});
    return out;
}

constexpr Gap kScratchGaps[] = {{2.5, 3.75}};

constexpr Recipe kRecipes[] = {
    {"mc_csyx", TacticalShooter}, {"mc_djcd", DjScratch, 0, kScratchGaps},     {"mc_bjbxf", BumblingGroom}, {"mc_ddzsl", CardVictory},
    {"mc_dscc", GamblerEntrance}, {"mc_fcwlb", DatingMale},   {"mc_fcwlg", DatingFemale},  {"mc_fq", Witty},
    {"mc_hkyy", CheerfulBed},     {"mc_jqss", MachineGun},    {"mc_jzqf", TenseAtmosphere}, {"mc_jchx", PolicePass},
    {"mc_jhc", Ambulance},        {"mc_kjzyx", CoolBeat},     {"mc_ld", LightOn},          {"mc_mlgg", LevelComplete},
    {"mc_md", LightOff},          {"mc_nsm", TeasingAh},      {"mc_qcpy", Drift},          {"mc_qzyx", Prelude},
    {"mc_rcyx", ArenaEntrance},   {"mc_wwgx", DollFunny},     {"mc_xwlb", EveningNews},    {"mc_yxjs", GameOver},
};

}  // namespace

std::span<const Recipe> McRecipes() { return kRecipes; }

}  // namespace fx
