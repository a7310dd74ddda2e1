// Living tab: weapons, vehicles, household sounds and weather.
#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

Buf Ak47(Rng& r) {  // sh_ak47kq
    Buf out = Make(4.5);
    ShotParams ak{.body = 1.1, .tail = 0.16, .crack = 1.2, .tone = 1400};
    auto burst = [&](double start, int n) {
        for (int k = 0; k < n; ++k) {
            double t = start + k / 10.5 + 0.003 * r.Bi();
            Gunshot(out, t, r.Uni(0.85, 1.0), ak, r);
            Casing(out, t + r.Uni(0.3, 0.5), 0.8, r);
        }
    };
    burst(0.05, 6);
    burst(1.2, 4);
    burst(2.1, 9);
    Echo(out, 0.28, 0.3, 0.35, 2000);  // outdoor slap-back
    return out;
}

Buf F1(Rng& r) {  // sh_f1sc
    // high-revving V10 with upshifts, passing the listener at speed
    EngineParams e{.dur = 6.5,
                 .rpm = [](double t) {
                     double x = std::fmod(t + 0.3, 1.7) / 1.7;
                     return 14500 + 3000 * x;
                 },
                 .load = [](double) { return 0.9; },
                 .cylinders = 2, .roughness = 0.03, .resonance = 1.2, .bright = 1.6};  // pulses at 240-290 Hz
    Buf src = Engine(e, r);
    Osc whine;
    for (size_t i = 0; i < src.size(); ++i) {
        double t = i / kRate;
        double rpm = e.rpm(t);
        src[i] += static_cast<float>(0.25 * whine.Saw(rpm / 60.0 * 5.0 * 2) * 0.5);
    }
    Buf out = Doppler(src, [](double t) { double x = (t - 3.2) * 70.0; return std::sqrt(x * x + 100.0); }, 10.0, 0.5);
    Reverb(out, {.room = 0.4, .damp = 0.5, .wet = 0.12, .tail = 0.6});
    return out;
}

Buf ToiletFlush(Rng& r) {  // sh_cmt
    Buf out = Make(8.0);
    Click(out, 0.05, 900, 1.0, 0.015, r);  // the lever
    Svf bp1, bp2, lp;
    Pink pink;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double rush = t < 0.3 ? 0 : (t < 0.8 ? Smooth((t - 0.3) / 0.5) : (t < 3.5 ? 1.0 : std::max(0.0, 1 - (t - 3.5) / 1.8)));
        double swirl = 700 + 400 * std::sin(kTwoPi * 1.6 * t) + 300 * std::sin(kTwoPi * 0.37 * t);
        double n = pink.Tick(r);
        double w = bp1.Bp(n, swirl, 1.2) * 1.4 + lp.Lp(n, 2500) * 0.5 + bp2.Bp(n, 250, 1.5) * 0.8 * rush;
        double refill = t > 4.5 ? 0.12 * std::min(1.0, (t - 4.5) / 0.5) * std::min(1.0, (8.0 - t) / 0.6) : 0.0;
        out[i] = static_cast<float>(w * (rush + refill));
    }
    // gurgles while draining
    GrainCloud(out, 0.6, 4.0, [](double t) { return t < 3.0 ? 25.0 : 60.0 * std::exp(-(t - 3.0)); },
               [&](Buf& o, double at) { Bubble(o, at, r.Uni(3.0, 9.0), r.Uni(0.4, 1.0), r); }, r);
    // refill trickle
    GrainCloud(out, 4.8, 3.0, [](double) { return 30.0; }, [&](Buf& o, double at) { Bubble(o, at, r.Uni(0.8, 2.0), 0.2, r); }, r);
    Reverb(out, {.room = 0.5, .wet = 0.2, .tail = 0.5});
    return out;
}

Buf PourWater(Rng& r) {  // sh_ds
    Buf out = Make(4.3);
    Svf bp, bp2, hp;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double fill = std::min(1.0, t / 3.6);
        double f = 420 * std::pow(4.0, fill);  // the air column shortens as the glass fills
        double n = r.Bi();
        double stream = bp.Bp(n, f, 6.0) * 1.4 + 0.35 * bp2.Bp(n, f * 2.1, 5.0) + 0.2 * hp.Hp(n, 3000);
        double env = std::min(1.0, t / 0.15) * (t < 3.7 ? 1.0 : std::max(0.0, 1 - (t - 3.7) / 0.3));
        out[i] = static_cast<float>(stream * env * (0.8 + 0.2 * std::sin(t * 37)));
    }
    GrainCloud(out, 0.1, 3.6, [](double) { return 30.0; },
               [&](Buf& o, double at) { Bubble(o, at, r.Uni(0.8, 2.5), 0.4, r); }, r);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf PourCoins(Rng& r) {  // sh_dyb
    Buf out = Make(3.2);
    GrainCloud(out, 0.0, 2.2, [](double t) { return 90.0 * std::sin(kPi * std::min(1.0, t / 2.2 + 0.1)); },
               [&](Buf& o, double at) {
                   double f = r.Uni(3000, 6500);
                   Clink(o, at, f, r.Uni(0.4, 1.0), r);
                   if (r.Chance(0.3)) Clink(o, at + r.Uni(0.05, 0.12), f * 1.02, 0.4, r);  // a bounce
               },
               r);
    // a last coin spinning down
    double t = 2.3, gap = 0.09;
    for (int k = 0; k < 9; ++k) {
        Clink(out, t, 4200, 0.6 * std::pow(0.85, k), r);
        t += gap;
        gap *= 0.8;
    }
    Reverb(out, {.room = 0.35, .wet = 0.12, .tail = 0.3});
    return out;
}

Buf PhoneBell(Rng& r) {  // sh_dhls
    Buf out = Make(5.5);
    // an electromechanical bell: a striker at 20 Hz between two bells
    Buf a = Make(0.6), b = Make(0.6);
    for (double ratio : {1.0, 2.76, 5.4, 8.9}) {
        AddPartial(a, 1150 * ratio, 1.0 / ratio, 0.0005, 0.25, r.Uni());
        AddPartial(b, 1370 * ratio, 1.0 / ratio, 0.0005, 0.25, r.Uni());
    }
    for (double ring0 : {0.05, 3.0}) {
        for (int k = 0; k < 36; ++k) {
            double t = ring0 + k * 0.05;
            MixAt(out, k % 2 ? b : a, t, 0.3 * (k < 2 ? 0.6 : 1.0));
        }
    }
    Reverb(out, {.room = 0.45, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf EngineRev(Rng& r) {  // sh_fdjy
    EngineParams e{.dur = 6.5,
                 .rpm = [](double t) {
                     Env rev{{0, 800}, {1.4, 820}, {1.9, 4200}, {2.3, 1500}, {2.8, 900}, {3.5, 850}, {3.9, 5200}, {4.6, 5600}, {5.2, 1400}, {5.8, 850}};
                     return rev(t);
                 },
                 .load = [](double t) { return (t > 1.4 && t < 2.0) || (t > 3.5 && t < 4.7) ? 1.0 : 0.3; },
                 .cylinders = 4, .roughness = 0.12};
    Buf out = Engine(e, r);
    FadeEdges(out, 0.2, 0.5);
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.4});
    return out;
}

Buf CarAlarm(Rng& r) {  // sh_fdq
    Buf out = Make(8.5);
    auto tone = [&](double start, double dur, auto f) { MixAt(out, SirenTone(dur, f, 2.0, r), start); };
    tone(0.0, 2.0, [](double t) { double u = std::fmod(t, 0.25) / 0.25; return 900 + 900 * u; });   // yelp
    tone(2.1, 2.4, [](double t) { double u = std::fmod(t, 0.8) / 0.8; return 500 + 1300 * u * u; });  // whoop
    for (int k = 0; k < 8; ++k) tone(4.7 + k * 0.25, 0.15, [](double) { return 1700.0; });  // beeps
    tone(6.8, 1.5, [](double t) { return std::fmod(t, 0.2) < 0.1 ? 1300.0 : 900.0; });          // warble
    Reverb(out, {.room = 0.5, .damp = 0.4, .wet = 0.2, .tail = 0.8});
    return out;
}

Buf AirRaid(Rng& r) {  // sh_fkbj
    auto curve = [](double t) {
        if (t < 5.0) return 180 + 420 * Smooth(t / 5.0);
        if (t < 7.0) return 600.0;
        return 600 - 420 * Smooth((t - 7.0) / 5.0);
    };
    Buf a = SirenTone(12.5, [&](double t) { return curve(t); }, 1.2, r);
    Buf b = SirenTone(12.5, [&](double t) { return curve(t) * 1.012; }, 1.2, r);  // second rotor, beating
    MixAt(a, b, 0, 0.8);
    ApplyEnv(a, [](double t) { return std::min(1.0, 0.3 + t / 2.0) * std::min(1.0, (12.5 - t) / 2.5); });
    Reverb(a, {.room = 0.9, .damp = 0.5, .wet = 0.4, .preDelay = 0.08, .tail = 1.2});
    return a;
}

Buf BigDrums(Rng& r) {  // sh_gs
    Buf out = Make(5.5);
    const double b = 0.42;
    const double hits[][2] = {{0, 70}, {1, 70}, {1.5, 90}, {2, 70}, {3, 110}, {3.5, 90}, {4, 70}, {4.5, 70}, {5, 90}};
    for (const auto& h : hits) {
        Tom(out, h[0] * b, h[1], 1.0, r);
        Kick(out, h[0] * b, 0.6, r);
    }
    double t = 6 * b;  // snare roll into the last hit
    while (t < 6 * b + 1.4) {
        Snare(out, t, 0.3 + 0.6 * (t - 6 * b) / 1.4, r);
        t += 0.045;
    }
    Timpani(out, 6 * b + 1.45, MidiHz(36), 1.0, r);
    Tom(out, 6 * b + 1.45, 60, 1.0, r);
    Crash(out, 6 * b + 1.45, 0.8, r);
    Reverb(out, {.room = 0.75, .wet = 0.25, .tail = 1.0});
    return out;
}

Buf Waves(Rng& r) {  // sh_hls
    Buf out = Make(12.0);
    Pink pink;
    Brown brown;
    Svf lp, hp;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double phase = std::fmod(t + 1.2, 6.5) / 6.5;  // one wave every 6.5 s
        double swell = phase < 0.55 ? std::pow(phase / 0.55, 2.0) : std::exp(-(phase - 0.55) / 0.18);
        double wash = 0.25 + 0.75 * swell;
        double n = pink.Tick(r) + 0.6 * brown.Tick(r);
        double y = lp.Lp(n, 300 + 5000 * swell, 0.7);
        out[i] = static_cast<float>(hp.Hp(y, 40) * wash * std::min(1.0, t / 1.0) * std::min(1.0, (12.0 - t) / 1.5));
    }
    Reverb(out, {.room = 0.7, .wet = 0.2, .tail = 0.5});
    return out;
}

void TrainHorn(Buf& out, double start, double dur, double vel, Rng& r) {
    Horn(out, start, dur, {233, 262, 311, 349}, 2.5, vel, r);
}

Buf TrainComing(Rng& r) {  // sh_hcll
    const double dur = 10.0;
    Buf src = Make(dur);
    // wheels: clack pairs every car length, faster and louder as it nears
    double t = 0.2;
    while (t < dur - 0.4) {
        for (int k = 0; k < 2; ++k) {
            Buf c = Make(0.12);
            Svf bp;
            for (size_t i = 0; i < c.size(); ++i) {
                double x = i / kRate;
                c[i] = static_cast<float>(bp.Bp(r.Bi(), 900, 1.5) * Perc(x, 0.0005, 0.02) + std::sin(kTwoPi * 140 * x) * Perc(x, 0.001, 0.03));
            }
            MixAt(src, c, t + k * 0.11, 0.8);
        }
        t += 0.75;
    }
    Pink pink;
    Svf lp;
    for (size_t i = 0; i < src.size(); ++i) src[i] += static_cast<float>(lp.Lp(pink.Tick(r), 400) * 0.6);
    TrainHorn(src, 3.5, 1.4, 1.2, r);
    TrainHorn(src, 5.2, 0.5, 1.2, r);
    TrainHorn(src, 5.9, 1.6, 1.2, r);
    Buf out = Doppler(src, [=](double x) { double d = (x - 8.5) * 25.0; return std::sqrt(d * d + 100.0); }, 10.0);
    Reverb(out, {.room = 0.6, .damp = 0.5, .wet = 0.2, .tail = 1.0});
    return out;
}

Buf TrainHornOnly(Rng& r) {  // sh_hcmd
    Buf out = Make(5.0);
    TrainHorn(out, 0.05, 1.8, 1.0, r);
    TrainHorn(out, 2.2, 0.6, 1.0, r);
    Reverb(out, {.room = 0.8, .damp = 0.4, .wet = 0.35, .preDelay = 0.05, .tail = 1.5});
    return out;
}

Buf Rocket(Rng& r) {  // sh_hjfs
    Buf out = Make(12.5);
    for (int k = 0; k < 5; ++k) Beep(out, 0.1 + k, k == 4 ? 0.5 : 0.15, k == 4 ? 1320 : 880, 1.0);
    Explosion(out, 5.0, 1.5, 0.7, r);  // ignition crack
    Buf roar = Make(7.5);
    Svf lp, bp;
    Brown brown;
    for (size_t i = 0; i < roar.size(); ++i) {
        double t = i / kRate;
        double u = t / 7.5;
        double n = r.Bi();
        double low = brown.Tick(r) * 2.0;
        double y = lp.Lp(n, 600 + 2500 * std::min(1.0, t / 2.0), 0.7) + bp.Bp(n, 120, 1.0) * (1 + 2 * u) + low * (0.5 + u);
        double crackle = r.Chance(0.002) ? r.Bi() * 4 : 0.0;
        double env = std::min(1.0, t / 1.5) * (0.6 + 0.4 * u) * std::min(1.0, (7.5 - t) / 2.5);
        roar[i] = static_cast<float>(std::tanh((y + crackle) * 0.6) * env);
    }
    MixAt(out, roar, 5.05);
    Reverb(out, {.room = 0.8, .damp = 0.5, .wet = 0.3, .tail = 1.0});
    return out;
}

Buf TruckHorn(Rng& r) {  // sh_huocmd
    Buf out = Make(4.0);
    Horn(out, 0.05, 1.3, {150, 186}, 3.5, 1.2, r);
    Horn(out, 1.6, 1.5, {150, 186}, 3.5, 1.2, r);
    Reverb(out, {.room = 0.6, .damp = 0.4, .wet = 0.25, .tail = 1.0});
    return out;
}

Buf Thunder(Rng& r) {  // sh_lds
    Buf out = Make(8.0);
    // the strike: a crackle of impulses
    GrainCloud(out, 0.3, 0.35, [](double) { return 300.0; },
               [&](Buf& o, double at) { Click(o, at, r.Uni(1500, 6000), r.Uni(0.3, 1.0), 0.003, r); }, r);
    Buf rumble = Make(6.5);
    Brown brown;
    Svf lp;
    double swell = 0, target = 1;
    for (size_t i = 0; i < rumble.size(); ++i) {
        double t = i / kRate;
        if (i % 4800 == 0) target = r.Uni(0.3, 1.0);
        swell += (target - swell) * 0.0003;
        double y = lp.Lp(brown.Tick(r), 250 + 600 * std::exp(-t / 0.6), 0.8);
        rumble[i] = static_cast<float>(y * swell * std::min(1.0, t / 0.15) * std::exp(-t / 2.2) * 3.0);
    }
    MixAt(out, rumble, 0.35);
    Buf rain = Rain(8.0, 400, r);
    MixAt(out, rain, 0, 0.15);
    Reverb(out, {.room = 0.85, .damp = 0.6, .wet = 0.3, .tail = 1.0});
    return out;
}

Buf Motorcycle(Rng& r) {  // sh_mtc
    EngineParams e{.dur = 7.0,
                 .rpm = [](double t) {
                     Env rev{{0, 1100}, {0.6, 1100}, {0.8, 4500}, {1.1, 1300}, {1.6, 1150}, {1.8, 5000}, {2.1, 1400},
                             {2.8, 1300}, {3.4, 7000}, {4.0, 4500}, {4.7, 7500}, {5.2, 5500}, {7.0, 8500}};
                     return rev(t);
                 },
                 .load = [](double t) { return t > 2.9 ? 1.0 : 0.5; },
                 .cylinders = 2, .roughness = 0.35, .resonance = 1.3, .bright = 1.2};
    Buf src = Engine(e, r);
    Buf out = Doppler(src, [](double t) { return t < 3.0 ? 6.0 : 6.0 + 12.0 * (t - 3.0) * (t - 3.0); }, 6.0);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.5});
    return out;
}

Buf Blowout(Rng& r) {  // sh_qcbt
    Buf out = Make(4.0);
    Gunshot(out, 0.05, 1.0, {.body = 1.5, .tail = 0.3, .crack = 1.3, .tone = 900}, r);
    Svf hp;
    Buf hiss = Make(2.0);
    for (size_t i = 0; i < hiss.size(); ++i) {
        double t = i / kRate;
        hiss[i] = static_cast<float>(hp.Hp(r.Bi(), 3000) * std::exp(-t / 0.6) * 0.35);
    }
    MixAt(out, hiss, 0.1);
    // the flat tyre flapping as the car slows
    double t = 0.4, gap = 0.07;
    while (t < 3.5) {
        Buf slap = Make(0.05);
        Svf bp;
        for (size_t i = 0; i < slap.size(); ++i)
            slap[i] = static_cast<float>(bp.Bp(r.Bi(), 500, 1.0) * Perc(i / kRate, 0.001, 0.012));
        MixAt(out, slap, t, 0.9 * std::exp(-(t - 0.4) / 3.0));
        t += gap;
        gap *= 1.06;
    }
    Reverb(out, {.room = 0.4, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf CarStart(Rng& r) {  // sh_qcfd
    Buf out = Make(6.0);
    Click(out, 0.05, 1500, 0.5, 0.01, r);  // key
    // starter: whine and cranking compressions at ~12 Hz
    Buf crank = Make(1.4);
    Osc whine;
    Svf bp;
    for (size_t i = 0; i < crank.size(); ++i) {
        double t = i / kRate;
        double comp = std::pow(0.5 + 0.5 * std::sin(kTwoPi * 12 * t), 4.0);
        double x = whine.Saw(320 + 40 * std::sin(kTwoPi * 12 * t)) * 0.2 + bp.Bp(r.Bi(), 300, 1.5) * comp * 1.5;
        crank[i] = static_cast<float>(x * std::min(1.0, t / 0.05));
    }
    MixAt(out, crank, 0.35);
    EngineParams e{.dur = 4.2,
                 .rpm = [](double t) { return t < 0.3 ? 500 + 2200 * t / 0.3 : (t < 1.2 ? 2700 - 1800 * Smooth((t - 0.3) / 0.9) : 880); },
                 .load = [](double t) { return t < 0.4 ? 1.0 : 0.3; },
                 .cylinders = 4, .roughness = 0.15};
    Buf eng = Engine(e, r);
    FadeEdges(eng, 0.02, 0.6);
    MixAt(out, eng, 1.7);
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.4});
    return out;
}

Buf CarHorn(Rng& r) {  // sh_qcmd
    Buf out = Make(1.4);
    Horn(out, 0.05, 0.22, {350, 440}, 3.0, 1.0, r);
    Horn(out, 0.38, 0.45, {350, 440}, 3.0, 1.0, r);
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf Typing(Rng& r) {  // sh_qjp
    Buf out = Make(5.0);
    double t = 0.05;
    int k = 0;
    while (t < 4.6) {
        bool space = (++k % 7 == 0);
        Click(out, t, space ? 1800 : r.Uni(2500, 4500), space ? 0.6 : r.Uni(0.5, 0.9), 0.004, r);
        Click(out, t + 0.004, space ? 250 : r.Uni(350, 600), space ? 1.0 : 0.4, space ? 0.02 : 0.01, r);  // thock
        t += r.Chance(0.1) ? r.Uni(0.3, 0.5) : r.Uni(0.09, 0.16);
    }
    Reverb(out, {.room = 0.3, .wet = 0.08, .tail = 0.3});
    return out;
}

Buf Knock(Rng& r) {  // sh_qms
    Buf out = Make(3.2);
    const double at[] = {0.05, 0.28, 0.51, 1.6, 1.83, 2.06};
    for (double t : at) WoodKnock(out, t, r.Uni(0.8, 1.0), r);
    Reverb(out, {.room = 0.5, .wet = 0.2, .tail = 0.5});
    return out;
}

Buf Shotgun(Rng& r) {  // sh_sdq
    Buf out = Make(4.5);
    ShotParams sg{.body = 2.0, .tail = 0.45, .crack = 1.4, .tone = 900};
    for (int k = 0; k < 2; ++k) {
        double t0 = 0.05 + k * 2.0;
        Gunshot(out, t0, 1.0, sg, r);
        // pump: slide back, slide forward
        Click(out, t0 + 0.8, 1100, 1.0, 0.02, r);
        Click(out, t0 + 0.82, 2600, 0.6, 0.01, r);
        Click(out, t0 + 1.05, 900, 1.0, 0.02, r);
        Click(out, t0 + 1.07, 2300, 0.7, 0.01, r);
        Casing(out, t0 + 1.0, 0.5, r);
    }
    Echo(out, 0.3, 0.3, 0.3, 1800);
    return out;
}

Buf Pistol(Rng& r) {  // sh_sqs
    Buf out = Make(3.0);
    ShotParams p{.body = 0.7, .tail = 0.2, .crack = 1.2, .tone = 2500};
    Gunshot(out, 0.05, 1.0, p, r);
    Gunshot(out, 0.75, 1.0, p, r);
    Gunshot(out, 1.2, 1.0, p, r);
    Echo(out, 0.25, 0.3, 0.35, 3000);
    return out;
}

Buf RainFall(Rng& r) {  // sh_xy
    Buf out = Rain(10.0, 1500, r);
    ApplyEnv(out, [](double t) { return std::min(1.0, t / 1.0) * std::min(1.0, (10.0 - t) / 1.5); });
    return out;
}

Buf Shower(Rng& r) {  // sh_ysps
    Buf out = Make(8.0);
    Svf bp, hp;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        double spray = hp.Hp(n, 1800) * 0.6 + bp.Bp(n, 5000, 0.8) * 0.8;
        double env = std::min(1.0, t / 0.4) * std::min(1.0, (8.0 - t) / 1.0) * (0.9 + 0.1 * std::sin(t * 3.1));
        out[i] = static_cast<float>(spray * env * 0.5);
    }
    GrainCloud(out, 0.2, 7.5, [](double) { return 120.0; },
               [&](Buf& o, double at) { Bubble(o, at, r.Uni(0.6, 2.5), r.Uni(0.1, 0.3), r); }, r);  // drips and splashes
    Reverb(out, {.room = 0.75, .damp = 0.15, .wet = 0.35, .preDelay = 0.01, .size = 0.5, .tail = 0.8});  // small tiled room
    return out;
}

Buf GlassSmash(Rng& r) {  // sh_zbls
    Buf out = Make(3.2);
    Buf crash = Make(0.5);
    Svf hp;
    double ph = 0;
    for (size_t i = 0; i < crash.size(); ++i) {
        double t = i / kRate;
        ph += (80 + 60 * std::exp(-t / 0.02)) / kRate;
        crash[i] = static_cast<float>(hp.Hp(r.Bi(), 2000) * Perc(t, 0.0005, 0.08) + std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.05) * 0.6);
    }
    MixAt(out, crash, 0.05);
    GrainCloud(out, 0.06, 2.2, [](double t) { return 160.0 * std::exp(-t / 0.5) + 8.0; },
               [&](Buf& o, double at) { Clink(o, at, r.Uni(3500, 9000), r.Uni(0.3, 1.0), r); }, r);
    Reverb(out, {.room = 0.5, .wet = 0.18, .tail = 0.5});
    return out;
}

Buf Battlefield(Rng& r) {  // sh_zzqs
    Buf out = Make(12.0);
    ShotParams near{.body = 1.0, .tail = 0.15, .crack = 1.0, .tone = 1600};
    ShotParams far{.body = 0.5, .tail = 0.3, .crack = 0.2, .tone = 700};
    // distant fire throughout
    GrainCloud(out, 0.0, 11.0, [](double) { return 6.0; }, [&](Buf& o, double at) { Gunshot(o, at, r.Uni(0.1, 0.25), far, r); }, r);
    // near bursts
    for (double start : {0.6, 3.1, 6.4, 9.0}) {
        int n = r.Int(4, 9);
        for (int k = 0; k < n; ++k) Gunshot(out, start + k / 11.0, r.Uni(0.7, 0.9), near, r);
    }
    Explosion(out, 1.8, 2.5, 0.9, r);
    Explosion(out, 5.0, 2.5, 0.5, r);
    Explosion(out, 7.8, 3.0, 1.0, r);
    Reverb(out, {.room = 0.8, .damp = 0.5, .wet = 0.3, .tail = 1.0});
    return out;
}

Buf Helicopter(Rng& r) {  // sh_zsfj
    const double dur = 8.0;
    Buf src = Make(dur);
    Svf bp, lp;
    Osc turbine;
    double ph = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        double t = i / kRate;
        ph += 16.0 / kRate;  // blade passes
        double slap = std::pow(0.5 + 0.5 * std::cos(kTwoPi * ph), 8.0);
        double n = r.Bi();
        double blade = bp.Bp(n, 500, 0.8) * (0.15 + 1.6 * slap) + lp.Lp(n, 120) * slap * 2.0;
        double tail = turbine.Sine(1150 + 20 * std::sin(t)) * 0.06 + std::sin(kTwoPi * 80 * t) * slap * 0.3;
        src[i] = static_cast<float>(blade + tail);
    }
    Buf out = Doppler(src, [](double t) { double x = (t - 4.5) * 30.0; return std::sqrt(x * x + 400.0); }, 20.0);
    ApplyEnv(out, [](double t) { return std::min(1.0, t / 0.5); });
    Reverb(out, {.room = 0.6, .damp = 0.5, .wet = 0.2, .tail = 0.8});
    return out;
}

constexpr Recipe kRecipes[] = {
    {"sh_ak47kq", Ak47},      {"sh_f1sc", F1},            {"sh_cmt", ToiletFlush},   {"sh_ds", PourWater},
    {"sh_dyb", PourCoins},    {"sh_dhls", PhoneBell},     {"sh_fdjy", EngineRev},    {"sh_fdq", CarAlarm},
    {"sh_fkbj", AirRaid},     {"sh_gs", BigDrums},        {"sh_hls", Waves},         {"sh_hcll", TrainComing},
    {"sh_hcmd", TrainHornOnly}, {"sh_hjfs", Rocket},      {"sh_huocmd", TruckHorn},  {"sh_lds", Thunder},
    {"sh_mtc", Motorcycle},   {"sh_qcbt", Blowout},       {"sh_qcfd", CarStart},     {"sh_qcmd", CarHorn},
    {"sh_qjp", Typing},       {"sh_qms", Knock},          {"sh_sdq", Shotgun},       {"sh_sqs", Pistol},
    {"sh_xy", RainFall},      {"sh_ysps", Shower},        {"sh_zbls", GlassSmash},   {"sh_zzqs", Battlefield},
    {"sh_zsfj", Helicopter},
};

}  // namespace

std::span<const Recipe> LivingRecipes() { return kRecipes; }

}  // namespace fx
