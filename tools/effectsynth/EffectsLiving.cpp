// Living tab: weapons, vehicles, household sounds and weather.
#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

// A reflection off a far wall or building: later, duller and well under the direct sound,
// so a shot is heard once with its space around it, not twice.
void FarReflection(Buf& out, double delay, double gain, double lowpass) {
    Buf far = out;
    Biquad lp = Biquad::LowPass(lowpass, 0.7), lp2 = Biquad::LowPass(lowpass, 0.7);
    lp.Run(far);
    lp2.Run(far);
    MixAt(out, far, delay, gain);
}

Buf Ak47(Rng& r) {  // sh_ak47kq
    // an assault rifle fired by a marksman: two single shots, two three-round bursts and a
    // longer burst at ten rounds a second; a sharp, bright crack, casings on concrete, and
    // a building across the street answering quietly
    Buf out = Make(4.5);
    ShotParams ak{.body = 1.0, .tail = 0.14, .crack = 1.4, .tone = 1900};
    auto burst = [&](double start, int n) {
        for (int k = 0; k < n; ++k) {
            double t = start + k / 10.0 + 0.003 * r.Bi();
            Gunshot(out, t, r.Uni(0.9, 1.0), ak, r);
            Casing(out, t + r.Uni(0.3, 0.5), 0.8, r);
        }
    };
    burst(0.003, 1);
    burst(0.55, 1);
    burst(1.15, 3);
    burst(1.85, 3);
    burst(2.6, 7);
    FarReflection(out, 0.26, 0.1, 1800);
    Reverb(out, {.room = 0.4, .damp = 0.6, .wet = 0.1});
    return out;
}

Buf F1(Rng& r) {  // sh_f1sc
    // high-revving V10 with upshifts, passing the listener at speed; the source runs from a
    // second before what is heard, so the car is already screaming in the distance
    EngineParams e{.dur = 8.0,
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
    FadeOutAt(src, 6.6, 1.4);  // gone round the bend
    Buf out = Doppler(src, [](double t) { double x = (t - 4.2) * 70.0; return std::sqrt(x * x + 100.0); }, 10.0, 0.5, 1.0);
    Reverb(out, {.room = 0.4, .damp = 0.5, .wet = 0.12});
    return out;
}

Buf ToiletFlush(Rng& r) {  // sh_cmt
    Buf out = Make(8.0);
    Svf bp1, bp2, lp;
    Pink pink;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double rush = t < 0.12 ? 0 : (t < 0.6 ? Smooth((t - 0.12) / 0.48) : (t < 3.5 ? 1.0 : std::max(0.0, 1 - (t - 3.5) / 1.8)));
        double swirl = 700 + 400 * std::sin(kTwoPi * 1.6 * t) + 300 * std::sin(kTwoPi * 0.37 * t);
        double n = pink.Tick(r);
        double w = bp1.Bp(n, swirl, 1.2) * 1.4 + lp.Lp(n, 2500) * 0.5 + bp2.Bp(n, 250, 1.5) * 0.8 * rush;
        double refill = t > 4.5 ? 0.12 * std::min(1.0, (t - 4.5) / 0.5) * std::min(1.0, (8.0 - t) / 0.6) : 0.0;
        out[i] = static_cast<float>(w * (rush + refill));
    }
    WoodKnock(out, 0.003, 0.8, r);  // the lever's clunk
    Click(out, 0.004, 900, 1.0, 0.015, r);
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
    // An electromechanical bell: a clapper between two gongs, twenty strikes a second. Each
    // strike is a metallic tick and a ring that the clapper damps on its way back, so the
    // gongs flutter at the strike rate: "rrrring". When a ring stops the gongs ring on.
    Buf out = Make(5.5);
    const double gong[2] = {1080, 1290};
    auto strike = [&](double at, int which, double tau, double vel) {
        Buf b = Make(0.001 + RingOut(tau));
        for (double ratio : {1.0, 2.76, 5.4, 8.9}) AddPartial(b, gong[which] * ratio, 1.0 / ratio, 0.0005, tau / std::sqrt(ratio), r.Uni());
        Svf hp;
        for (size_t i = 0; i < 96; ++i) b[i] += static_cast<float>(hp.Hp(r.Bi(), 3000) * 0.8 * std::exp(-static_cast<double>(i) / 24.0));
        MixAt(out, b, at, vel);
    };
    for (double ring0 : {0.003, 3.0}) {
        const int strikes = 36;
        for (int k = 0; k < strikes; ++k) {
            const bool last = k >= strikes - 2;
            strike(ring0 + k * 0.05, k % 2, last ? 0.4 : 0.045, 0.3 * (k < 2 ? 0.7 : 1.0));
        }
    }
    Reverb(out, {.room = 0.45, .wet = 0.15});
    return out;
}

Buf EngineRev(Rng& r) {  // sh_fdjy
    // a four-cylinder car in a garage: idling, blipped twice (the pedal eases in and out,
    // so the revs and the load move smoothly), back to idle, and switched off
    auto ease = [](double t, double a, double b, double from, double to) {
        return t <= a ? from : (t >= b ? to : Lerp(from, to, Smooth((t - a) / (b - a))));
    };
    EngineParams e{.dur = 6.8,
                 .rpm = [=](double t) {
                     double rpm = 820;
                     rpm += ease(t, 1.2, 1.7, 0, 3300) - ease(t, 1.8, 2.6, 0, 3300);
                     rpm += ease(t, 3.3, 3.9, 0, 4700) - ease(t, 4.4, 5.3, 0, 4700);
                     return rpm - ease(t, 5.9, 6.3, 0, 500);
                 },
                 .load = [=](double t) { return 0.3 + ease(t, 1.15, 1.3, 0, 0.7) - ease(t, 1.7, 1.9, 0, 0.7) + ease(t, 3.25, 3.4, 0, 0.7) -
                                               ease(t, 4.3, 4.5, 0, 0.7) - ease(t, 5.9, 6.1, 0, 0.25); },
                 .cylinders = 4, .roughness = 0.12};
    Buf out = Engine(e, r);
    FadeEdges(out, 0.02, 0);
    FadeOutAt(out, 5.95, 0.45);  // switched off: it shudders down and stops
    Reverb(out, {.room = 0.35, .wet = 0.1});
    return out;
}

Buf CarAlarm(Rng& r) {  // sh_fdq
    Buf out = Make(8.5);
    auto tone = [&](double start, double dur, auto f, double release = 0.08) { MixAt(out, SirenTone(dur, f, 2.0, r, release), start); };
    tone(0.0, 2.0, [](double t) { double u = std::fmod(t, 0.25) / 0.25; return 900 + 900 * u; });   // yelp
    tone(2.1, 2.4, [](double t) { double u = std::fmod(t, 0.8) / 0.8; return 500 + 1300 * u * u; });  // whoop
    for (int k = 0; k < 8; ++k) tone(4.7 + k * 0.25, 0.15, [](double) { return 1700.0; }, 0.04);  // beeps
    tone(6.8, 1.5, [](double t) { return std::fmod(t, 0.2) < 0.1 ? 1300.0 : 900.0; });          // warble
    Reverb(out, {.room = 0.5, .damp = 0.4, .wet = 0.2, .tail = 0.8});
    return out;
}

Buf AirRaid(Rng& r) {  // sh_fkbj
    // the rotor winds up over five seconds, holds, and runs down: pitch and level fall
    // together until it is gone
    auto curve = [](double t) {
        if (t < 4.5) return 180 + 420 * Smooth(t / 4.5);
        if (t < 6.0) return 600.0;
        return 600 - 480 * Smooth((t - 6.0) / 4.8);
    };
    Buf a = SirenTone(11.0, [&](double t) { return curve(t); }, 1.2, r, 0.5);
    Buf b = SirenTone(11.0, [&](double t) { return curve(t) * 1.012; }, 1.2, r, 0.5);  // second rotor, beating
    MixAt(a, b, 0, 0.8);
    ApplyEnv(a, [&](double t) { return std::min(1.0, 0.5 + t / 2.0) * std::min(1.0, (curve(t) - 60) / 300); });
    Reverb(a, {.room = 0.85, .damp = 0.5, .wet = 0.35, .preDelay = 0.08});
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
    FadeOutAt(out, 6.4, 1.5);
    return out;
}

Buf Waves(Rng& r) {  // sh_hls
    // waves break one after another, each building slowly, crashing and washing back; each
    // has its own shape and the next one rises out of the last one's wash (no restart)
    const double dur = 12.0;
    struct Wave { double start, crest, level; };
    const Wave waves[] = {{-2.5, 1.0, 0.9}, {2.6, 5.8, 1.0}, {8.4, 11.2, 0.85}};
    auto swellAt = [&](double t) {
        double s = 0;
        for (const Wave& w : waves) {
            if (t < w.start) continue;
            s += w.level * (t < w.crest ? std::pow((t - w.start) / (w.crest - w.start), 2.0) : std::exp(-(t - w.crest) / 1.1));
        }
        return std::min(1.0, s);
    };
    Buf out = Make(dur);
    Pink pink;
    Brown brown;
    Svf lp, hp;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double swell = swellAt(t);
        double wash = 0.25 + 0.75 * swell;
        double n = pink.Tick(r) + 0.6 * brown.Tick(r);
        double y = lp.Lp(n, 300 + 5000 * swell, 0.7);
        out[i] = static_cast<float>(hp.Hp(y, 40) * wash * (0.5 + 0.5 * std::min(1.0, t / 0.8)));
    }
    FadeOutAt(out, 10.6, 1.4);
    Reverb(out, {.room = 0.7, .wet = 0.2});
    return out;
}

void TrainHorn(Buf& out, double start, double dur, double vel, Rng& r) {
    Horn(out, start, dur, {233, 262, 311, 349}, 2.5, vel, r);
}

Buf TrainComing(Rng& r) {  // sh_hcll
    const double dur = 11.0;
    Buf src = Make(dur);
    // wheels: clack pairs every car length
    double t = 0.0;
    while (t < dur - 0.4) {
        for (int k = 0; k < 2; ++k) {
            Buf c = Make(RingOut(0.03));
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
    TrainHorn(src, 4.5, 1.4, 1.2, r);
    TrainHorn(src, 6.2, 0.5, 1.2, r);
    TrainHorn(src, 6.9, 1.6, 1.2, r);
    FadeOutAt(src, 9.8, 1.2);
    // heard from a second into its run: the train is already rumbling in the distance
    Buf out = Doppler(src, [=](double x) { double d = (x - 9.4) * 25.0; return std::sqrt(d * d + 100.0); }, 10.0, 0.8, 1.0);
    Reverb(out, {.room = 0.6, .damp = 0.5, .wet = 0.2});
    return out;
}

Buf TrainHornOnly(Rng& r) {  // sh_hcmd
    Buf out = Make(5.0);
    TrainHorn(out, 0.003, 1.8, 1.0, r);
    TrainHorn(out, 2.2, 0.6, 1.0, r);
    Reverb(out, {.room = 0.8, .damp = 0.4, .wet = 0.35, .preDelay = 0.05, .tail = 1.5});
    return out;
}

Buf Rocket(Rng& r) {  // sh_hjfs
    Buf out = Make(12.5);
    for (int k = 0; k < 5; ++k) Beep(out, 0.003 + k, k == 4 ? 0.5 : 0.15, k == 4 ? 1320 : 880, 1.0);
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
    Reverb(out, {.room = 0.8, .damp = 0.5, .wet = 0.3});
    FadeOutAt(out, 11.2, 1.8);  // climbing out of earshot
    return out;
}

Buf TruckHorn(Rng& r) {  // sh_huocmd
    Buf out = Make(4.0);
    Horn(out, 0.003, 1.3, {150, 186}, 3.5, 1.2, r);
    Horn(out, 1.6, 1.5, {150, 186}, 3.5, 1.2, r);
    Reverb(out, {.room = 0.6, .damp = 0.4, .wet = 0.25, .tail = 1.0});
    return out;
}

Buf Thunder(Rng& r) {  // sh_lds
    // The strike: a tearing crackle right away. Then the thunder rolls: swell after swell of
    // low rumble, each rising over a few tenths of a second and dying over a second or two,
    // the later ones from further away (lower and duller). Rain falls all along.
    Buf out = Make(9.0);
    GrainCloud(out, 0.003, 0.4, [](double t) { return 400.0 * std::exp(-t / 0.15); },
               [&](Buf& o, double at) { Click(o, at, r.Uni(1500, 6000), r.Uni(0.2, 0.6), 0.003, r); }, r);
    struct Roll { double at, rise, decay, level, bright; };
    const Roll rolls[] = {{0.02, 0.04, 0.4, 1.0, 1.0},  {0.85, 0.25, 0.55, 0.8, 0.8}, {1.75, 0.2, 0.5, 0.9, 0.7},
                          {2.8, 0.35, 0.7, 0.6, 0.55}, {3.95, 0.3, 0.6, 0.5, 0.45}, {5.1, 0.4, 0.9, 0.35, 0.4}};
    {
        // a low grumble under the swells, dying away over the whole roll
        Buf bed = Make(RingOut(1.6));
        Brown brown;
        Svf lp;
        for (size_t i = 0; i < bed.size(); ++i) {
            double t = i / kRate;
            bed[i] = static_cast<float>(lp.Lp(brown.Tick(r), 160, 0.7) * 3.0 * std::min(1.0, t / 0.1) * std::exp(-t / 1.6));
        }
        MixAt(out, bed, 0.02, 0.3);
    }
    for (const Roll& roll : rolls) {
        Buf b = Make(roll.rise + RingOut(roll.decay));
        Brown brown;
        Svf lp;
        for (size_t i = 0; i < b.size(); ++i) {
            double t = i / kRate;
            double env = t < roll.rise ? std::pow(t / roll.rise, 1.5) : std::exp(-(t - roll.rise) / roll.decay);
            double y = lp.Lp(brown.Tick(r), (120 + 500 * std::exp(-t / 0.5)) * roll.bright + 60, 0.8);
            b[i] = static_cast<float>(y * env * 3.0);
        }
        MixAt(out, b, roll.at, roll.level);
    }
    Drive(out, 1.6);  // the air itself saturates: the crack and the first roll hit hard
    Buf rain = Rain(9.0, 400, r);
    FadeOutAt(rain, 7.6, 1.4);
    MixAt(out, rain, 0, 0.12);
    Reverb(out, {.room = 0.8, .damp = 0.6, .wet = 0.2});
    FadeOutAt(out, 7.8, 1.6);
    return out;
}

Buf Motorcycle(Rng& r) {  // sh_mtc
    // a V-twin: the lumpy uneven idle, two throttle blips, then it rides off through the
    // gears, each shift a dip in the revs, and fades into the distance
    auto ease = [](double t, double a, double b, double from, double to) {
        return t <= a ? from : (t >= b ? to : Lerp(from, to, Smooth((t - a) / (b - a))));
    };
    EngineParams e{.dur = 7.2,
                 .rpm = [=](double t) {
                     double rpm = 1100;
                     rpm += ease(t, 0.6, 0.8, 0, 3400) - ease(t, 0.85, 1.3, 0, 3400);
                     rpm += ease(t, 1.6, 1.8, 0, 3900) - ease(t, 1.85, 2.3, 0, 3900);
                     rpm += ease(t, 2.8, 3.5, 0, 5400) - ease(t, 3.5, 3.7, 0, 2200) + ease(t, 3.7, 4.5, 0, 2600) -
                            ease(t, 4.5, 4.7, 0, 2000) + ease(t, 4.7, 6.0, 0, 2500);
                     return rpm;
                 },
                 .load = [=](double t) { return 0.5 + ease(t, 2.7, 2.9, 0, 0.5); },
                 .cylinders = 2, .roughness = 0.3, .resonance = 1.3, .bright = 1.2, .uneven = 0.125};
    Buf src = Engine(e, r);
    FadeOutAt(src, 6.2, 1.0);
    Buf out = Doppler(src, [](double t) { return t < 3.0 ? 6.0 : 6.0 + 12.0 * (t - 3.0) * (t - 3.0); }, 6.0, 1.0, 0.05);
    Reverb(out, {.room = 0.4, .wet = 0.12});
    return out;
}

Buf Blowout(Rng& r) {  // sh_qcbt
    Buf out = Make(4.0);
    Gunshot(out, 0.003, 1.0, {.body = 1.5, .tail = 0.3, .crack = 1.3, .tone = 900}, r);
    Svf hp;
    Buf hiss = Make(RingOut(0.45));
    for (size_t i = 0; i < hiss.size(); ++i) {
        double t = i / kRate;
        hiss[i] = static_cast<float>(hp.Hp(r.Bi(), 3000) * std::exp(-t / 0.45) * 0.35);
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
    Click(out, 0.003, 1500, 0.8, 0.01, r);  // key
    Click(out, 0.01, 3200, 0.4, 0.006, r);
    // starter: whine and cranking compressions at ~12 Hz
    Buf crank = Make(1.4);
    Osc whine;
    Svf bp;
    for (size_t i = 0; i < crank.size(); ++i) {
        double t = i / kRate;
        double comp = std::pow(0.5 + 0.5 * std::sin(kTwoPi * 12 * t), 4.0);
        double x = whine.Saw(320 + 40 * std::sin(kTwoPi * 12 * t)) * 0.2 + bp.Bp(r.Bi(), 300, 1.5) * comp * 1.5;
        crank[i] = static_cast<float>(x * std::min(1.0, t / 0.05) * Fall((t - 1.34) / 0.06));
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
    Horn(out, 0.003, 0.22, {350, 440}, 3.0, 1.0, r);
    Horn(out, 0.38, 0.45, {350, 440}, 3.0, 1.0, r);
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf Typing(Rng& r) {  // sh_qjp
    // Words typed in bursts on a mechanical keyboard. Each key: the switch clicks, the cap
    // bottoms out with a woody thock, and it clacks softly on the way back up; every few
    // keys the space bar, bigger and rattling; short pauses between words.
    Buf out = Make(5.0);
    double t = 0.003;
    int k = 0;
    while (t < 4.6) {
        bool space = (++k % 6 == 0);
        Click(out, t, space ? 1800 : r.Uni(2500, 4500), space ? 0.5 : r.Uni(0.45, 0.7), 0.004, r);
        Click(out, t + 0.004, space ? 250 : r.Uni(350, 600), space ? 2.0 : 1.5, space ? 0.025 : 0.015, r);  // thock
        Click(out, t + r.Uni(0.07, 0.1), r.Uni(1800, 3000), 0.25, 0.006, r);  // the key coming back up
        if (space) Click(out, t + 0.012, 900, 0.3, 0.03, r);  // the bar's stabiliser rattles
        t += space && r.Chance(0.5) ? r.Uni(0.25, 0.4) : r.Uni(0.08, 0.14);
    }
    Reverb(out, {.room = 0.3, .wet = 0.1});
    return out;
}

Buf Knock(Rng& r) {  // sh_qms
    Buf out = Make(3.2);
    const double at[] = {0.003, 0.23, 0.46, 1.6, 1.83, 2.06};
    for (double t : at) WoodKnock(out, t, r.Uni(0.8, 1.0), r);
    Reverb(out, {.room = 0.5, .wet = 0.2, .tail = 0.5});
    return out;
}

Buf Shotgun(Rng& r) {  // sh_sdq
    Buf out = Make(4.5);
    ShotParams sg{.body = 2.0, .tail = 0.45, .crack = 1.4, .tone = 900};
    for (int k = 0; k < 2; ++k) {
        double t0 = 0.003 + k * 2.0;
        Gunshot(out, t0, 1.0, sg, r);
        // pump: slide back, slide forward
        Click(out, t0 + 0.8, 1100, 1.0, 0.02, r);
        Click(out, t0 + 0.82, 2600, 0.6, 0.01, r);
        Click(out, t0 + 1.05, 900, 1.0, 0.02, r);
        Click(out, t0 + 1.07, 2300, 0.7, 0.01, r);
        Casing(out, t0 + 1.0, 0.5, r);
    }
    FarReflection(out, 0.3, 0.12, 1500);
    Reverb(out, {.room = 0.5, .damp = 0.6, .wet = 0.12});
    return out;
}

Buf Pistol(Rng& r) {  // sh_sqs
    Buf out = Make(3.0);
    ShotParams p{.body = 0.7, .tail = 0.2, .crack = 1.2, .tone = 2500};
    Gunshot(out, 0.003, 1.0, p, r);
    Gunshot(out, 0.75, 1.0, p, r);
    Gunshot(out, 1.2, 1.0, p, r);
    FarReflection(out, 0.22, 0.1, 2200);
    Reverb(out, {.room = 0.5, .damp = 0.5, .wet = 0.14});
    return out;
}

Buf RainFall(Rng& r) {  // sh_xy
    // Rain outdoors: a soft bed of fine patter that breathes with the gusts, and over it
    // single drops near the listener, each heard on its own: plinks into a puddle, taps on
    // leaves and a sill, now and then a fat drip from the eaves. No room: that is the shower.
    Buf out = Rain(10.0, 1500, r);
    const double g1 = r.Uni(0, kTwoPi), g2 = r.Uni(0, kTwoPi);
    ApplyEnv(out, [=](double t) {
        return 0.4 * (0.6 + 0.4 * std::min(1.0, t / 0.3)) * (1.0 + 0.18 * std::sin(kTwoPi * 0.11 * t + g1) + 0.1 * std::sin(kTwoPi * 0.27 * t + g2));
    });
    GrainCloud(out, 0.02, 9.6, [](double t) { return t < 0.4 ? 14.0 : 7.0; },
               [&](Buf& o, double at) {
                   const double kind = r.Uni();
                   const double level = r.Uni(0.55, 1.0);
                   if (kind < 0.45) {  // into a puddle: a small bubble rings up
                       Bubble(o, at, r.Uni(0.8, 2.2), 0.9 * level, r);
                   } else if (kind < 0.93) {  // on a leaf or the sill: a dull tap
                       Buf d = Make(RingOut(0.006) + 0.002);
                       Svf bp;
                       const double f = r.Uni(700, 2200);
                       for (size_t i = 0; i < d.size(); ++i) {
                           const double t = i / kRate;
                           d[i] = static_cast<float>(bp.Bp(r.Bi(), f, 2.5) * Perc(t, 0.0004, 0.006) * 2.2);
                       }
                       MixAt(o, d, at, 0.5 * level);
                   } else {  // off the eaves: a fat drop and its splash
                       Bubble(o, at, r.Uni(2.5, 4.0), 1.2, r);
                       Buf d = Make(0.03);
                       Svf bp;
                       for (size_t i = 0; i < d.size(); ++i)
                           d[i] = static_cast<float>(bp.Bp(r.Bi(), 1500, 1.2) * Perc(i / kRate, 0.0005, 0.004));
                       MixAt(o, d, at, 0.4);
                   }
               },
               r);
    FadeOutAt(out, 8.6, 1.4);
    return out;
}

Buf Shower(Rng& r) {  // sh_ysps
    // A shower running in a small tiled bathroom: the spray's hiss from the head, the body
    // of the water drumming on the tub floor (a wavering low-mid splash), big drops plinking
    // off it, and the hard room. The tap turns on at the start and off near the end, and a
    // few last drops fall.
    const double off = 6.9;
    Buf out = Make(8.0);
    Svf hp, bp, body1, body2, lp;
    Pink pink;
    double wander = 0, target = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        if (i % 2400 == 0) target = r.Uni(-1.0, 1.0);
        wander += (target - wander) * 0.0005;
        double flow = std::min(1.0, 0.45 + t / 0.15) * Fall((t - off) / 0.35);
        double n = r.Bi();
        double spray = hp.Hp(n, 2500) * 0.25 + bp.Bp(n, 6000, 0.7) * 0.3;
        double pn = pink.Tick(r);
        double drum = body1.Bp(pn, 380 * (1 + 0.08 * wander), 0.9) * 1.6 + body2.Bp(pn, 950, 1.1) * 0.9 + lp.Lp(pn, 1800) * 0.4;
        out[i] = static_cast<float>((spray + drum * (0.85 + 0.15 * wander)) * flow * 0.5);
    }
    // the stream breaking on the floor: a patter of short splashes
    GrainCloud(out, 0.02, off - 0.05, [](double) { return 260.0; },
               [&](Buf& o, double at) {
                   Buf g = Make(RingOut(0.004));
                   Svf s;
                   double f = r.Uni(600, 2500);
                   for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<float>(s.Bp(r.Bi(), f, 1.5) * std::exp(-(i / kRate) / 0.004));
                   MixAt(o, g, at, r.Uni(0.02, 0.08));
               },
               r);
    // drops off the body and the shower head, then the last few after the tap is off
    GrainCloud(out, 0.05, off, [](double) { return 22.0; }, [&](Buf& o, double at) { Bubble(o, at, r.Uni(1.0, 3.0), r.Uni(0.2, 0.5), r); }, r);
    for (double at : {off + 0.25, off + 0.5, off + 0.62, off + 0.9}) Bubble(out, at, r.Uni(1.5, 3.0), 0.45, r);
    Reverb(out, {.room = 0.75, .damp = 0.15, .wet = 0.35, .preDelay = 0.01, .size = 0.5});  // small tiled room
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
    MixAt(out, crash, 0.003);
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
    Gunshot(out, 0.003, 0.25, far, r);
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
    // main rotor blade slap at 16 Hz over the turbine's whine, flying over; heard from a
    // second into its run so it is already beating in the distance
    const double dur = 9.0;
    Buf src = Make(dur);
    Svf bp, lp;
    Osc turbine;
    double ph = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        double t = i / kRate;
        ph += 16.0 / kRate;  // blade passes
        double slap = std::pow(0.5 + 0.5 * std::cos(kTwoPi * ph), 4.0);
        double n = r.Bi();
        double blade = bp.Bp(n, 500, 0.8) * (0.35 + 1.3 * slap) + lp.Lp(n, 120) * (0.3 + slap) * 1.6;
        double tail = turbine.Sine(1150 + 20 * std::sin(t)) * 0.06 + std::sin(kTwoPi * 80 * t) * slap * 0.3;
        src[i] = static_cast<float>(blade + tail);
    }
    FadeOutAt(src, 7.8, 1.2);
    Buf out = Doppler(src, [](double t) { double x = (t - 5.3) * 30.0; return std::sqrt(x * x + 400.0); }, 20.0, 0.7, 1.0);
    Reverb(out, {.room = 0.6, .damp = 0.5, .wet = 0.2});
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
