// Human tab: voices and body sounds.
#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

// Synthesises voices and body sounds as sample buffers. Small builders shape pitch, loudness,
// vowel and breath curves over time for Voice to render; the recipe functions mix such layers into
// one buffer at chosen seconds, finish with Reverb (except Snore, which stays dry), and are listed
// by id in a table that HumanRecipes exposes. One Rng is passed by reference through everything,
// so adding or reordering a draw shifts the random values that follow within a sound. Curves
// capture by value because they outlive the builder that made them, and lengths must be above zero
// because the curves divide by them.
VoiceParams Syllable(double len, double f0a, double f0b, Vowel va, Vowel vb, double fs, double breath) {
    VoiceParams v;
    v.dur = len;
    v.f0 = [=](double t) { return f0a + (f0b - f0a) * Smooth(t / len); };
    v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 12) * std::pow(std::max(0.0, 1 - u), 0.6); };
    Formants a = ScaleFormants(VowelFormants(va), fs), b = ScaleFormants(VowelFormants(vb), fs);
    v.formants = [=](double t) { return MixFormants(a, b, Smooth(t / len)); };
    v.breath = [=](double) { return breath; };
    return v;
}

// ---- Crying: each of the five cries has its own shape, built from these pieces ----------

// One sustained cry: the pitch moves from `from` up to `peak` (at `peakAt` of the way) and
// falls to `to`; the vowel opens from va to vb.
struct WailShape {
    // Only peakAt has a default on this line. Any of the other four left out of a braced
    // initialiser becomes zero, and len is a divisor in Wail. peakAt is a fraction of len and must
    // stay below 1, since the falling half divides by 1 - peakAt.
    double len, from, peak, to, peakAt = 0.3;
    Vowel va = Vowel::A, vb = Vowel::Ae;
    double formantScale = 1.3, breath = 0.2, jitter = 0.02, shimmer = 0.12, vibHz = 6, vibDepth = 0.5, tilt = 1400;
    // In seconds, unlike the fade-out in Wail, which scales with len.
    double attack = 0.03;
};
Buf Wail(const WailShape& w, Rng& r) {
    VoiceParams v;
    v.dur = w.len;
    v.jitter = w.jitter;
    v.shimmer = w.shimmer;
    v.vibratoHz = w.vibHz;
    v.vibratoDepth = w.vibDepth;
    v.tilt = w.tilt;
    v.f0 = [=](double t) {
        double u = t / w.len;
        // Each side of the peak is rescaled to run 0 to 1, so both give exactly w.peak where they
        // meet. With from 297, peak 363, to 330 and peakAt 0.25 over 0.6 s, the pitch tops out at
        // 0.15 s and reaches 330 at the end.
        return u < w.peakAt ? Lerp(w.from, w.peak, Smooth(u / w.peakAt)) : Lerp(w.peak, w.to, Smooth((u - w.peakAt) / (1 - w.peakAt)));
    };
    // The second factor stays at 1 until 80% of the way, then drops in a straight line to zero, so
    // the next piece can be overlapped without a click.
    v.amp = [=](double t) { double u = t / w.len; return std::min(1.0, t / w.attack) * std::min(1.0, (1 - u) * 5); };
    Formants a = ScaleFormants(VowelFormants(w.va), w.formantScale), b = ScaleFormants(VowelFormants(w.vb), w.formantScale);
    v.formants = [=](double t) { return MixFormants(a, b, Smooth(t / w.len)); };
    v.breath = [=](double) { return w.breath; };
    return Voice(v, r);
}

// A catch of breath: a short, sharp inhale, voiced into a squeak when `squeak` > 0.
Buf Gasp(double len, double squeak, double fs, Rng& r) {
    VoiceParams v;
    v.dur = len;
    v.jitter = 0.04;
    // A squeak of 900 glides from 810 to 1080; a squeak of 0 holds the pitch at zero, which is
    // paired with a full breath level of 1.0 below.
    v.f0 = [=](double t) { return squeak * (0.9 + 0.3 * t / len); };
    // The power pulls the peak forward to about 0.31 of the length (0.31 to the power 0.6 is about
    // 0.5), while both ends still land on zero.
    v.amp = [=](double t) { double u = t / len; return std::sin(kPi * std::pow(u, 0.6)); };
    Formants i = ScaleFormants(VowelFormants(Vowel::I), fs), e = ScaleFormants(VowelFormants(Vowel::E), fs);
    v.formants = [=](double t) { return MixFormants(e, i, t / len); };
    v.breath = [=](double) { return squeak > 0 ? 0.75 : 1.0; };
    return Voice(v, r);
}

// A sniff: air drawn in through the nose, two quick pulls.
Buf Sniff(Rng& r) {
    // The length is the second pull's start, plus its rise, plus time for its 0.025 s decay to die
    // away. These numbers repeat those in the pull calls and the lambda, so change them together.
    Buf out = Make(0.15 + 0.06 + RingOut(0.025));
    Svf nose, hp;
    // Level of one pull at time t: silent before `at`, a sine-squared rise to 1, then an
    // exponential fall. Both formulas give 1 at x = rise, so there is no step.
    auto pull = [](double t, double at, double rise) {
        if (t < at) return 0.0;
        double x = t - at;
        if (x < rise) { double s = std::sin(kPi * 0.5 * x / rise); return s * s; }
        return std::exp(-(x - rise) / 0.025);
    };
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        // By 0.15 s the first pull has fallen to exp(-3.2), about 0.04, so the second is heard as
        // a separate, slightly weaker one.
        double level = pull(t, 0.0, 0.07) + 0.8 * pull(t, 0.15, 0.06);
        double n = r.Bi();
        // Both filters take the same noise sample, so the nasal band and the hiss move as one
        // sound. Their state carries from sample to sample, which is why they are declared outside
        // the loop.
        out[i] = static_cast<float>((nose.Bp(n, 2200, 2.5) + 0.4 * hp.Hp(n, 4000)) * level * 0.5);
    }
    return out;
}

// Short sobbing syllables ("huh-uh-uh"), each a little lower.
Buf Sobs(int n, double f0, double fs, double breath, double gap, Rng& r) {
    // Starts empty and relies on MixAt to lengthen it, so the result is as long as the syllables
    // need; n = 0 returns an empty buffer.
    Buf out;
    double t = 0;
    for (int k = 0; k < n; ++k) {
        double len = r.Uni(0.08, 0.14);
        // The 3% drop per syllable compounds: from 470 the fourth is centred on 470 * 0.97^3,
        // about 429. The random 3% either way can briefly hide the fall between neighbours.
        double f = f0 * std::pow(0.97, k) * r.Uni(0.97, 1.03);
        VoiceParams v;
        v.dur = len;
        v.jitter = 0.03;
        v.shimmer = 0.2;
        v.tilt = 1300;
        v.f0 = [=](double x) { return f * (1.05 - 0.15 * x / len); };
        // The clamp matters: a negative base with a fractional power would give NaN once u passed
        // 1.
        v.amp = [=](double x) { double u = x / len; return std::min(1.0, u * 8) * std::pow(std::max(0.0, 1 - u), 0.6); };
        Formants h = ScaleFormants(VowelFormants(Vowel::Er), fs), u = ScaleFormants(VowelFormants(Vowel::U), fs);
        v.formants = [=](double x) { return MixFormants(h, u, std::min(1.0, x / 0.03)); };
        // The first 20 ms are nearly all breath, which makes the "h" before the voice comes in.
        v.breath = [=](double x) { return x < 0.02 ? 0.9 : breath; };
        MixAt(out, Voice(v, r), t);
        // The gap after the last syllable moves only t and adds no samples, so callers that use
        // Seconds() on the result continue from the sound itself.
        t += len + gap * r.Uni(0.8, 1.2);
    }
    return out;
}

Buf UhOh(Rng& r) {  // rl_aos
    Buf out = Make(1.4);
    MixAt(out, Voice(Syllable(0.28, 330, 320, Vowel::Er, Vowel::A, 1.15, 0.15), r), 0.003);
    VoiceParams oh = Syllable(0.55, 260, 200, Vowel::O, Vowel::U, 1.15, 0.15);
    Buf b = Voice(oh, r);
    // The first syllable ends near 0.283 s, which leaves about 0.14 s of silence for the stop
    // between "uh" and "oh".
    MixAt(out, b, 0.42);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf Hmph(Rng& r) {  // rl_bss
    Buf out = Make(1.6);
    VoiceParams m = Syllable(0.5, 170, 125, Vowel::M, Vowel::M, 1.0, 0.35);
    // Replaces the curve set by Syllable with a faster decay. At the full 0.5 s it is down to
    // about 0.016, so the cut-off is barely heard.
    m.amp = [](double t) { return std::min(1.0, t / 0.015) * std::exp(-t / 0.12); };
    MixAt(out, Breath(0.12, 0.6, false, r), 0.003);  // the nasal puff
    MixAt(out, Voice(m, r), 0.01);
    // "tsk, tsk": the tongue clicks off the palate and the mouth rings a moment
    for (double at : {0.85, 1.1}) {
        Click(out, at, at < 1 ? 3500 : 3300, 0.35, 0.004, r);
        Click(out, at + 0.002, 1700, 0.25, 0.012, r);
    }
    Reverb(out, {.room = 0.3, .wet = 0.1});
    return out;
}

Buf Burp(Rng& r) {  // rl_dbg
    Buf out = Make(1.4);
    VoiceParams v = Syllable(0.85, 110, 85, Vowel::A, Vowel::O, 0.85, 0.15);
    v.jitter = 0.12;
    v.shimmer = 0.35;
    v.tilt = 800;
    // The 0.85 repeats the length given to Syllable and must follow it. The sine runs at 40
    // radians a second, about 6.4 Hz, and wobbles the level between 0.4 and 1.
    v.amp = [](double t) { return std::min(1.0, t / 0.03) * std::pow(std::max(0.0, 1 - t / 0.85), 0.5) * (0.7 + 0.3 * std::sin(t * 40)); };
    Buf b = Voice(v, r);
    // Driven before mixing, so the distortion acts on the voice and not on its reverb.
    Drive(b, 3.0);
    MixAt(out, b, 0.03);
    Reverb(out, {.room = 0.3, .wet = 0.12, .tail = 0.3});
    return out;
}

Buf WhipCrack(Rng& r) {  // rl_deg
    // the lash swishes through the air (already moving when the effect starts), then the
    // tip breaks the sound barrier: a sharp crack and its slap off the walls
    Buf out = Make(1.2);
    Buf swish = Make(0.24);
    Svf bp;
    for (size_t i = 0; i < swish.size(); ++i) {
        double t = i / kRate;
        double u = t / 0.24;
        // The square makes the sweep speed up towards the crack: 700 at the start, 1350 halfway,
        // 3300 at the end.
        double f = 700 + 2600 * u * u;
        // The square root holds the level back as the band rises, to about 0.46 at the end, while
        // the 4 ms ramp avoids a click at the start.
        swish[i] = static_cast<float>(bp.Bp(r.Bi(), f, 1.4) * (0.7 + 0.3 * u) * std::sqrt(700 / f) * std::min(1.0, t / 0.004));
    }
    MixAt(out, swish, 0.0, 1.1);  // some 20 dB under the crack
    Buf c = Make(0.25);
    Svf hp;
    for (size_t i = 0; i < c.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        // One noise source under two envelopes: a very short loud one for the crack and a longer,
        // quieter one for the slap.
        c[i] = static_cast<float>(hp.Hp(n, 900) * (Perc(t, 0.0001, 0.004) * 4.0 + Perc(t, 0.001, 0.04) * 0.6));
    }
    // Placed exactly where the 0.24 s swish ends; if that length changes, this start must move
    // with it.
    MixAt(out, c, 0.24);
    Reverb(out, {.room = 0.45, .damp = 0.5, .wet = 0.12, .size = 0.7});
    return out;
}

Buf Snore(Rng& r) {  // rl_dhl
    Buf out = Make(7.5);
    for (int k = 0; k < 2; ++k) {
        // A breath takes 2.95 s (1.5 in, a 0.05 gap, 1.4 out), so a period of 3.6 leaves about
        // 0.65 s of rest. The second ends near 6.55 s, inside the 7.5 s buffer.
        double t0 = 0.003 + k * 3.6;
        // inhale: the soft palate flutters at 30-50 Hz over breathy noise; it swells and eases
        // off rather than switching on and off
        Buf in = Make(1.5);
        Svf f1, f2;
        double ph = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            double t = i / kRate;
            // The rate drifts, so phase is summed step by step; multiplying the current rate by t
            // would bend the flutter. Over 1.5 s the rate climbs from 35 to 43 Hz and comes back
            // to about 36.
            ph += (35 + 8 * std::sin(t * 2)) / kRate;
            // Squaring narrows the peaks into separate flaps, and the 0.25 floor keeps some air
            // moving between them.
            double flutter = 0.25 + 0.75 * std::pow(0.5 + 0.5 * std::sin(kTwoPi * ph), 2.0);
            double n = r.Bi();
            double y = f1.Bp(n, 280, 1.5) * 2.0 + f2.Bp(n, 800, 2.5) * 0.5;
            double u = t / 1.5;
            const double from = k == 0 ? 0.3 : 0.03;  // the first is heard at once, the second swells from quiet
            // The sine reaches full level at u = 0.8 and the clamp holds it there, while Fall
            // takes over the last quarter from u = 0.75, so the level turns over smoothly.
            double env = (from + (1 - from) * std::sin(kPi * std::min(1.0, u / 0.8) * 0.5)) * Fall((u - 0.75) / 0.25);
            in[i] = static_cast<float>(y * flutter * env);
        }
        MixAt(out, in, t0);
        MixAt(out, Breath(1.4, 0.15, false, r), t0 + 1.55);  // soft exhale
    }
    return out;
}

Buf Punch(Rng& r) {  // rl_drqs
    Buf out = Make(1.6);
    for (int k = 0; k < 2; ++k) {
        double t0 = k * 0.7;
        Whoosh(out, t0, 0.15, 0.3, r);
        Buf b = Make(0.4);
        double ph = 0;
        Svf lp, bp;
        for (size_t i = 0; i < b.size(); ++i) {
            double t = i / kRate;
            // The pitch drops from 170 towards 90 and is at about 119 after 20 ms, which gives the
            // thump its weight. Phase is summed because the pitch changes, and it restarts at zero
            // for each punch.
            ph += (90 + 80 * std::exp(-t / 0.02)) / kRate;
            double n = r.Bi();
            double thump = std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.07);
            double slap = bp.Bp(n, 2200, 0.8) * Perc(t, 0.0003, 0.012);
            double body = lp.Lp(n, 400) * Perc(t, 0.001, 0.05);
            // tanh keeps the sum of the three layers within -1 to 1 and rounds off the peaks where
            // they coincide.
            b[i] = static_cast<float>(std::tanh(1.5 * thump + 1.2 * slap + 2.0 * body));
        }
        // The blow lands 10 ms before its whoosh has run its 0.15 s, so the two join. The hits
        // fall at 0.14 and 0.84 s, the second one louder.
        MixAt(out, b, t0 + 0.14, k ? 1.0 : 0.8);
    }
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf Shiver(Rng& r) {  // rl_dssy
    // "brrrr": a voiced lip trill flapping at ~25 Hz from the first moment, and under it the
    // teeth chattering, each tap ringing a little in the mouth
    Buf out = Make(3.2);
    VoiceParams v = Syllable(2.7, 150, 135, Vowel::U, Vowel::M, 1.0, 0.35);
    v.amp = [](double x) {
        double u = x / 2.7;
        // Four factors: a 10 ms attack, a fade over the last fifth, the 26 Hz flap between 0.45
        // and 1, and a slow swell. The 2.7 must match the length given to Syllable.
        return std::min(1.0, x / 0.01) * std::min(1.0, (1 - u) * 5) * (0.45 + 0.55 * std::pow(0.5 + 0.5 * std::sin(kTwoPi * 26 * x), 2.0)) *
               (0.75 + 0.25 * std::sin(kTwoPi * 0.9 * x));
    };
    MixAt(out, Voice(v, r), 0.003);
    double t = 0.01;
    // Taps come at uneven steps, roughly 12 to 20 a second, and stop before 2.6 s so that the
    // voice, ending near 2.7 s, outlasts them.
    while (t < 2.6) {
        Click(out, t, r.Uni(2500, 3500), r.Uni(0.3, 0.6), 0.004, r);
        Click(out, t + 0.001, r.Uni(900, 1300), 0.3, 0.012, r);
        t += r.Uni(0.05, 0.08);
    }
    Reverb(out, {.room = 0.25, .wet = 0.08});
    return out;
}

Buf Coughs(Rng& r) {  // rl_kss
    Buf out = Make(2.4);
    Cough(out, 0.003, 140, 1.0, 1.0, r);
    Cough(out, 0.5, 150, 1.0, 0.9, r);
    Cough(out, 0.9, 135, 1.0, 0.8, r);
    // The in-breath runs from 1.4 to 1.8 s, just ahead of the last cough.
    MixAt(out, Breath(0.4, 0.3, true, r), 1.4);
    Cough(out, 1.9, 145, 1.0, 0.7, r);
    Reverb(out, {.room = 0.35, .wet = 0.12, .tail = 0.3});
    return out;
}

Buf ManKiss(Rng& r) {  // rl_nfw
    Buf out = Make(1.4);
    Mwah(out, 0.003, 120, 0.95, 0.55, 1.0, r);
    Reverb(out, {.room = 0.4, .wet = 0.15, .tail = 0.4});
    return out;
}

Buf BoyCry(Rng& r) {  // rl_bhks
    // a boy of about nine: long "waaah"s that break downwards in the middle and end in a
    // creak, each followed by a shuddering double catch of breath
    Buf out;
    double t = 0.003;
    for (int k = 0; k < 3; ++k) {
        // One draw sets the pitch for both halves of a cry, so the size of the break stays the
        // same whatever the base pitch.
        double f = 330 * r.Uni(0.95, 1.05);
        WailShape first{.len = r.Uni(0.5, 0.7), .from = f * 0.9, .peak = f * 1.1, .to = f, .peakAt = 0.25, .va = Vowel::A,
                        .vb = Vowel::A, .formantScale = 1.22, .breath = 0.2, .jitter = 0.025, .vibHz = 6, .vibDepth = 0.4};
        MixAt(out, Wail(first, r), t);
        // The 20 ms overlap lets the second half start under the fading end of the first, so the
        // cry sounds unbroken. At f = 330 the pitch steps from 330 to about 271, some three and a
        // half semitones.
        t += first.len - 0.02;
        // the voice breaks down a few semitones and creaks out
        WailShape second{.len = r.Uni(0.6, 0.8), .from = f * 0.82, .peak = f * 0.85, .to = f * 0.45, .peakAt = 0.2, .va = Vowel::A,
                         .vb = Vowel::O, .formantScale = 1.22, .breath = 0.25, .jitter = 0.06, .shimmer = 0.3, .vibHz = 5,
                         .vibDepth = 0.3, .attack = 0.01};
        MixAt(out, Wail(second, r), t);
        t += second.len + 0.06;
        // No catch follows the last cry, so the sound ends on the creak.
        if (k < 2) {
            MixAt(out, Gasp(0.12, 0, 1.2, r), t, 0.5);
            MixAt(out, Gasp(0.18, 0, 1.2, r), t + 0.16, 0.6);
            // The second catch ends 0.34 s in, which leaves 0.08 s before the next cry.
            t += 0.42;
        }
    }
    Reverb(out, {.room = 0.4, .wet = 0.12});
    return out;
}

Buf WomanKiss(Rng& r) {  // rl_gfw
    Buf out = Make(1.6);
    Mwah(out, 0.003, 290, 1.18, 0.7, 1.0, r);
    Sparkle(out, 0.4, 0.5, 0.5, r);
    Reverb(out, {.room = 0.45, .wet = 0.18, .tail = 0.5});
    return out;
}

Buf GirlCry(Rng& r) {  // rl_nhks
    // a girl of about seven: a run of hiccuping sobs that rises into a whiny "eeee-eh",
    // then a sniff, twice over
    Buf out;
    double t = 0.003;
    for (int k = 0; k < 2; ++k) {
        Buf sobs = Sobs(4, 470 * r.Uni(0.96, 1.04), 1.32, 0.3, 0.07, r);
        MixAt(out, sobs, t);
        // Steps back 20 ms so the whine grows out of the last sob instead of following a gap.
        t += Seconds(sobs) - 0.02;
        double f = 480 * r.Uni(0.96, 1.04);
        WailShape w{.len = r.Uni(1.1, 1.4), .from = f * 0.95, .peak = f * 1.15, .to = f * 0.8, .peakAt = 0.35, .va = Vowel::I,
                    .vb = Vowel::E, .formantScale = 1.32, .breath = 0.22, .jitter = 0.02, .vibHz = 7, .vibDepth = 0.6};
        MixAt(out, Wail(w, r), t);
        t += w.len + 0.05;
        MixAt(out, Sniff(r), t, 0.5);
        t += 0.4;
    }
    Reverb(out, {.room = 0.4, .wet = 0.12});
    return out;
}

Buf Smooches(Rng& r) {  // rl_nqz
    Buf out = Make(2.4);
    const double at[] = {0.003, 0.35, 0.6, 1.1, 1.35, 1.8};
    // Times are read from the array, so a kiss can be added there alone as long as it fits in the
    // buffer's 2.4 s.
    for (size_t k = 0; k < std::size(at); ++k) Kiss(out, at[k], r.Uni(900, 1800), r.Uni(0.7, 1.0), r);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf WomanSob(Rng& r) {  // rl_nrks
    // a woman sobbing quietly: breathy convulsive sobs, a trembling hum that breaks into a
    // weep, sniffs and a long shaky breath out
    Buf out;
    double t = 0.003;
    for (int k = 0; k < 2; ++k) {
        // Three sobs on the first pass, four on the second, so the weeping builds.
        Buf sobs = Sobs(3 + k, 280 * r.Uni(0.95, 1.05), 1.15, 0.5, 0.11, r);
        MixAt(out, sobs, t);
        t += Seconds(sobs) + 0.05;
        double f = 290 * r.Uni(0.96, 1.04);
        // Going from M to O opens the closed-mouth hum into the weep, and the 80 ms attack, longer
        // than the default, brings it in softly.
        WailShape w{.len = r.Uni(1.2, 1.5), .from = f * 0.9, .peak = f * 1.12, .to = f * 0.75, .peakAt = 0.4, .va = Vowel::M,
                    .vb = Vowel::O, .formantScale = 1.15, .breath = 0.45, .jitter = 0.03, .shimmer = 0.2, .vibHz = 5.5,
                    .vibDepth = 0.5, .tilt = 1100, .attack = 0.08};
        MixAt(out, Wail(w, r), t);
        t += w.len;
        MixAt(out, Sniff(r), t + 0.05, 0.45);
        t += 0.45;
    }
    Buf shaky = Breath(1.1, 0.25, false, r);
    // Trembles the breath at 7 Hz between 0.2 and 1. It is applied before mixing, so the sobs
    // already in the buffer are untouched.
    ApplyEnv(shaky, [](double x) { return 0.6 + 0.4 * std::sin(kTwoPi * 7 * x); });
    MixAt(out, shaky, t);
    Reverb(out, {.room = 0.5, .wet = 0.15});
    return out;
}

Buf EnvyOoh(Rng& r) {  // rl_xms
    Buf out = Make(3.2);
    for (int k = 0; k < 12; ++k) {
        bool male = k % 2 == 0;
        double f0 = male ? r.Uni(120, 160) : r.Uni(220, 300);
        double fs = male ? 1.0 : 1.17;
        double len = r.Uni(2.0, 2.5);
        VoiceParams v;
        v.dur = len;
        v.vibratoHz = r.Uni(4, 6);
        v.vibratoDepth = 0.25;
        // Rises by half over the first 40%, then falls to 0.9 of the start: 140 goes to 210 and
        // ends at 126. Both branches give 1.5 where they meet.
        v.f0 = [=](double t) { double u = t / len; return f0 * (u < 0.4 ? 1 + 0.5 * Smooth(u / 0.4) : 1.5 - 0.6 * Smooth((u - 0.4) / 0.6)); };
        v.amp = [=](double t) {
            double u = t / len;
            // Jumps to about a third of full level within 20 ms, so the crowd is heard at once,
            // then swells to full at a quarter of the length.
            return std::min(1.0, t / 0.02) * (0.3 + 0.7 * std::min(1.0, u * 4)) * std::pow(std::max(0.0, 1 - u), 0.7);
        };
        Formants o = ScaleFormants(VowelFormants(Vowel::O), fs), u = ScaleFormants(VowelFormants(Vowel::U), fs);
        v.formants = [=](double t) { return MixFormants(o, u, t / len); };
        v.breath = [](double) { return 0.25; };
        // The first two voices, one low and one high, start at zero so the sound has no lead-in;
        // the rest straggle in by up to 0.2 s.
        MixAt(out, Voice(v, r), k < 2 ? 0.0 : r.Uni(0, 0.2), r.Uni(0.5, 1.0));
    }
    Reverb(out, {.room = 0.6, .wet = 0.2, .tail = 0.6});
    return out;
}

Buf ChildYay(Rng& r) {  // rl_xhjs
    Buf out = Make(2.0);
    for (int k = 0; k < 2; ++k) {
        double f0 = k ? 420 : 360;
        VoiceParams v;
        v.dur = 0.9;
        v.jitter = 0.02;
        // A base of 360 climbs to 486 at 0.27 s and sinks to 324 at the end.
        v.f0 = [=](double t) { double u = t / 0.9; return f0 * (u < 0.3 ? 1 + 0.35 * Smooth(u / 0.3) : 1.35 - 0.45 * Smooth((u - 0.3) / 0.7)); };
        v.amp = [](double t) { double u = t / 0.9; return std::min(1.0, u * 10) * std::pow(std::max(0.0, 1 - u), 0.6); };
        Formants i = ScaleFormants(VowelFormants(Vowel::I), 1.35), e = ScaleFormants(VowelFormants(Vowel::Ae), 1.35),
                 ii = ScaleFormants(VowelFormants(Vowel::E), 1.35);
        v.formants = [=](double t) {
            double u = t / 0.9;
            return u < 0.1 ? MixFormants(i, e, u / 0.1) : MixFormants(e, ii, Smooth((u - 0.5) / 0.5) * (u > 0.5));
        };
        v.breath = [](double) { return 0.15; };
        MixAt(out, Voice(v, r), 0.003 + k * 0.08, k ? 0.7 : 1.0);
    }
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf KidsLaugh(Rng& r) {  // rl_xhxs
    Buf out = Make(4.0);
    for (int p = 0; p < 4; ++p) {
        LaughParams l{.syllables = r.Int(7, 11), .rate = r.Uni(5.5, 7.5), .f0 = r.Uni(330, 450), .fall = r.Uni(0.75, 0.9),
                    .formantScale = r.Uni(1.3, 1.4), .vowel = p % 2 ? Vowel::I : Vowel::A, .breathiness = 0.3, .voicedFrac = 0.55};
        Buf laugh = Laugh(l, r);
        // Drops the first 50 ms so that one child is already laughing at time zero. The laugh must
        // be longer than the cut, as erasing past the end is undefined; seven or more syllables
        // leave plenty.
        if (p == 0) laugh.erase(laugh.begin(), laugh.begin() + static_cast<std::ptrdiff_t>(Samples(0.05)));
        MixAt(out, laugh, p == 0 ? 0.0 : r.Uni(0.1, 1.0), p == 0 ? 1.0 : r.Uni(0.6, 1.0));
    }
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf LittleBoyCry(Rng& r) {  // rl_xnhks
    // A four-year-old's tantrum, its own model: a stuttered "uh-uh-uh" that launches a
    // rough, swooping "MAAA-aaah" (the pitch leaps up and slides down through a break), and
    // loud gasping in-breaths that squeak; the voice is strained, hoarse and uneven.
    Buf out;
    double t = 0.003;
    for (int k = 0; k < 2; ++k) {
        Buf stutter = Sobs(3, 400, 1.42, 0.25, 0.04, r);
        MixAt(out, stutter, t, 0.8);
        t += Seconds(stutter) - 0.02;
        double f = 400 * r.Uni(0.95, 1.05);
        // The early peak makes the leap: at f = 400 the pitch shoots from 340 to 540 in the first
        // 18% and spends the rest sliding to 280.
        WailShape w{.len = r.Uni(1.3, 1.6), .from = f * 0.85, .peak = f * 1.35, .to = f * 0.7, .peakAt = 0.18, .va = Vowel::M,
                    .vb = Vowel::A, .formantScale = 1.42, .breath = 0.18, .jitter = 0.05, .shimmer = 0.3, .vibHz = 4,
                    .vibDepth = 0.8, .tilt = 2200, .attack = 0.02};
        Buf wail = Wail(w, r);
        // Only the wail is driven; the stutter and the gasp are mixed without it.
        Drive(wail, 2.5);  // the strain
        MixAt(out, wail, t);
        t += w.len;
        MixAt(out, Gasp(0.32, 900, 1.4, r), t + 0.02, 0.7);
        // Covers the gasp, which ends 0.34 s in, plus a short pause before the next stutter.
        t += 0.42;
    }
    Reverb(out, {.room = 0.4, .wet = 0.12});
    return out;
}

Buf CartoonGiggle(Rng& r) {  // rl_xwzx
    Buf out = Make(2.2);
    LaughParams l{.syllables = 10, .rate = 8.5, .f0 = 560, .fall = 0.8, .formantScale = 1.45, .vowel = Vowel::E,
                .breathiness = 0.3, .voicedFrac = 0.5, .jitter = 0.01};
    Buf giggle = Laugh(l, r);
    // Trims the 30 ms lead-in; ten syllables at 8.5 a second last over a second, so the cut stays
    // within the buffer.
    giggle.erase(giggle.begin(), giggle.begin() + static_cast<std::ptrdiff_t>(Samples(0.03)));
    MixAt(out, giggle, 0.0);
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf BabySneeze(Rng& r) {  // rl_yedpt
    Buf out = Make(1.6);
    Sneeze(out, 0.003, 480, 1.45, 0.8, r);
    VoiceParams w = Syllable(0.35, 520, 430, Vowel::E, Vowel::A, 1.45, 0.3);  // a small whimper after
    MixAt(out, Voice(w, r), 1.0, 0.35);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf BabyCry(Rng& r) {  // rl_yrks
    CryParams c{.phrases = 4, .f0 = 500, .formantScale = 1.45, .phraseLen = 1.0, .vibratoHz = 8, .vibratoDepth = 0.9, .sob = 0.1,
              .breathiness = 0.15};
    Buf out = Cry(c, r);
    // Works on the whole cry in place, and must come before the reverb or the echoes would be
    // distorted too.
    Drive(out, 1.5);  // the strain of a baby's wail
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf BabyLaugh(Rng& r) {  // rl_yexs
    Buf out = Make(3.0);
    double t = 0.0;
    for (int k = 0; k < 3; ++k) {
        LaughParams l{.syllables = r.Int(3, 5), .rate = 5.0, .f0 = r.Uni(420, 520), .fall = 0.9, .formantScale = 1.5,
                    .vowel = Vowel::A, .breathiness = 0.35, .voicedFrac = 0.6, .jitter = 0.03};
        Buf g = Laugh(l, r);
        if (k == 0) g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(Samples(0.04)));
        MixAt(out, g, t);
        // Moves on by three quarters of the laugh, so the in-breath slips in under its dying end.
        t += Seconds(g) * 0.75;
        MixAt(out, Breath(0.18, 0.3, true, r), t);
        // Counted from the start of the 0.18 s breath, so the next laugh begins 0.07 s after it
        // ends.
        t += 0.25;
    }
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

// Pairs each id with the function that renders it; a new sound needs an entry here to be reachable
// through HumanRecipes.
constexpr Recipe kRecipes[] = {
    {"rl_aos", UhOh},        {"rl_bss", Hmph},         {"rl_dbg", Burp},          {"rl_deg", WhipCrack},
    {"rl_dhl", Snore},       {"rl_drqs", Punch},       {"rl_dssy", Shiver},       {"rl_kss", Coughs},
    {"rl_nfw", ManKiss},     {"rl_bhks", BoyCry},      {"rl_gfw", WomanKiss},     {"rl_nhks", GirlCry},
    {"rl_nqz", Smooches},    {"rl_nrks", WomanSob},    {"rl_xms", EnvyOoh},       {"rl_xhjs", ChildYay},
    {"rl_xhxs", KidsLaugh},  {"rl_xnhks", LittleBoyCry}, {"rl_xwzx", CartoonGiggle}, {"rl_yedpt", BabySneeze},
    {"rl_yrks", BabyCry},    {"rl_yexs", BabyLaugh},
};

}  // namespace

// The span points at a table with static storage, so callers may keep it for the life of the
// program and have nothing to free.
std::span<const Recipe> HumanRecipes() { return kRecipes; }

}  // namespace fx
