// Human tab: voices and body sounds.
#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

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

Buf UhOh(Rng& r) {  // rl_aos
    Buf out = Make(1.4);
    MixAt(out, Voice(Syllable(0.28, 330, 320, Vowel::Er, Vowel::A, 1.15, 0.15), r), 0.05);
    VoiceParams oh = Syllable(0.55, 260, 200, Vowel::O, Vowel::U, 1.15, 0.15);
    Buf b = Voice(oh, r);
    MixAt(out, b, 0.42);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf Hmph(Rng& r) {  // rl_bss
    Buf out = Make(1.6);
    VoiceParams m = Syllable(0.35, 170, 130, Vowel::M, Vowel::M, 1.0, 0.35);
    m.amp = [](double t) { return std::min(1.0, t / 0.015) * std::exp(-t / 0.12); };
    MixAt(out, Breath(0.12, 0.6, false, r), 0.05);  // the nasal puff
    MixAt(out, Voice(m, r), 0.06);
    // "tsk": a sharp tongue click, twice
    Click(out, 0.85, 3500, 1.2, 0.003, r);
    Click(out, 1.1, 3300, 1.0, 0.003, r);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf Burp(Rng& r) {  // rl_dbg
    Buf out = Make(1.4);
    VoiceParams v = Syllable(0.85, 110, 85, Vowel::A, Vowel::O, 0.85, 0.15);
    v.jitter = 0.12;
    v.shimmer = 0.35;
    v.tilt = 800;
    v.amp = [](double t) { return std::min(1.0, t / 0.03) * std::pow(std::max(0.0, 1 - t / 0.85), 0.5) * (0.7 + 0.3 * std::sin(t * 40)); };
    Buf b = Voice(v, r);
    Drive(b, 3.0);
    MixAt(out, b, 0.03);
    Reverb(out, {.room = 0.3, .wet = 0.12, .tail = 0.3});
    return out;
}

Buf WhipCrack(Rng& r) {  // rl_deg
    Buf out = Make(1.4);
    Whoosh(out, 0.0, 0.4, 0.04, r);
    Buf c = Make(0.25);
    Svf hp;
    for (size_t i = 0; i < c.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        c[i] = static_cast<float>(hp.Hp(n, 900) * (Perc(t, 0.0001, 0.004) * 4.0 + Perc(t, 0.001, 0.04) * 0.6));
    }
    MixAt(out, c, 0.36);
    Echo(out, 0.11, 0.2, 0.25, 5000);
    return out;
}

Buf Snore(Rng& r) {  // rl_dhl
    Buf out = Make(7.5);
    for (int k = 0; k < 2; ++k) {
        double t0 = 0.1 + k * 3.6;
        // inhale: palate flutter at 30-50 Hz over breathy noise
        Buf in = Make(1.5);
        Svf f1, f2;
        double ph = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            double t = i / kRate;
            ph += (35 + 8 * std::sin(t * 2)) / kRate;
            double flutter = std::pow(0.5 + 0.5 * std::sin(kTwoPi * ph), 3.0);
            double n = r.Bi();
            double y = f1.Bp(n, 280, 1.5) * 2.0 + f2.Bp(n, 800, 2.5) * 0.5;
            double env = std::sin(kPi * t / 1.5);
            in[i] = static_cast<float>(y * (0.08 + flutter) * env);
        }
        MixAt(out, in, t0);
        MixAt(out, Breath(1.4, 0.15, false, r), t0 + 1.7);  // soft exhale
    }
    return out;
}

Buf Punch(Rng& r) {  // rl_drqs
    Buf out = Make(1.6);
    for (int k = 0; k < 2; ++k) {
        double t0 = 0.05 + k * 0.7;
        Whoosh(out, t0, 0.15, 0.3, r);
        Buf b = Make(0.4);
        double ph = 0;
        Svf lp, bp;
        for (size_t i = 0; i < b.size(); ++i) {
            double t = i / kRate;
            ph += (90 + 80 * std::exp(-t / 0.02)) / kRate;
            double n = r.Bi();
            double thump = std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.07);
            double slap = bp.Bp(n, 2200, 0.8) * Perc(t, 0.0003, 0.012);
            double body = lp.Lp(n, 400) * Perc(t, 0.001, 0.05);
            b[i] = static_cast<float>(std::tanh(1.5 * thump + 1.2 * slap + 2.0 * body));
        }
        MixAt(out, b, t0 + 0.14, k ? 1.0 : 0.8);
    }
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf Shiver(Rng& r) {  // rl_dssy
    Buf out = Make(3.2);
    // chattering teeth
    double t = 0.05;
    while (t < 1.4) {
        Click(out, t, r.Uni(2500, 3500), r.Uni(0.5, 0.9), 0.002, r);
        t += r.Uni(0.05, 0.08);
    }
    // "brrrr": voiced lip trill, amplitude chopped at ~25 Hz
    VoiceParams v = Syllable(1.5, 160, 140, Vowel::U, Vowel::M, 1.0, 0.3);
    v.amp = [](double x) {
        double u = x / 1.5;
        return std::min(1.0, u * 10) * std::min(1.0, (1 - u) * 4) * std::pow(0.5 + 0.5 * std::sin(kTwoPi * 26 * x), 2.0);
    };
    MixAt(out, Voice(v, r), 1.5);
    t = 1.6;
    while (t < 2.9) {
        Click(out, t, r.Uni(2500, 3500), r.Uni(0.3, 0.5), 0.002, r);
        t += r.Uni(0.06, 0.1);
    }
    return out;
}

Buf Coughs(Rng& r) {  // rl_kss
    Buf out = Make(2.4);
    Cough(out, 0.05, 140, 1.0, 1.0, r);
    Cough(out, 0.5, 150, 1.0, 0.9, r);
    Cough(out, 0.9, 135, 1.0, 0.8, r);
    MixAt(out, Breath(0.4, 0.3, true, r), 1.4);
    Cough(out, 1.9, 145, 1.0, 0.7, r);
    Reverb(out, {.room = 0.35, .wet = 0.12, .tail = 0.3});
    return out;
}

Buf ManKiss(Rng& r) {  // rl_nfw
    Buf out = Make(1.4);
    Mwah(out, 0.05, 120, 0.95, 0.55, 1.0, r);
    Reverb(out, {.room = 0.4, .wet = 0.15, .tail = 0.4});
    return out;
}

Buf BoyCry(Rng& r) {  // rl_bhks
    CryParams c{.phrases = 3, .f0 = 330, .formantScale = 1.22, .phraseLen = 1.2, .vibratoHz = 6, .vibratoDepth = 0.5, .sob = 0.35};
    Buf out = Cry(c, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.4});
    return out;
}

Buf WomanKiss(Rng& r) {  // rl_gfw
    Buf out = Make(1.6);
    Mwah(out, 0.05, 290, 1.18, 0.7, 1.0, r);
    Sparkle(out, 0.4, 0.5, 0.5, r);
    Reverb(out, {.room = 0.45, .wet = 0.18, .tail = 0.5});
    return out;
}

Buf GirlCry(Rng& r) {  // rl_nhks
    CryParams c{.phrases = 3, .f0 = 460, .formantScale = 1.3, .phraseLen = 1.1, .vibratoHz = 7, .vibratoDepth = 0.7, .sob = 0.5,
              .breathiness = 0.25};
    Buf out = Cry(c, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.4});
    return out;
}

Buf Smooches(Rng& r) {  // rl_nqz
    Buf out = Make(2.4);
    const double at[] = {0.05, 0.35, 0.6, 1.1, 1.35, 1.8};
    for (size_t k = 0; k < std::size(at); ++k) Kiss(out, at[k], r.Uni(900, 1800), r.Uni(0.7, 1.0), r);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf WomanSob(Rng& r) {  // rl_nrks
    CryParams c{.phrases = 4, .f0 = 300, .formantScale = 1.15, .phraseLen = 1.0, .vibratoHz = 5.5, .vibratoDepth = 0.5, .sob = 0.7,
              .breathiness = 0.35};
    Buf out = Cry(c, r);
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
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
        v.f0 = [=](double t) { double u = t / len; return f0 * (u < 0.4 ? 1 + 0.5 * Smooth(u / 0.4) : 1.5 - 0.6 * Smooth((u - 0.4) / 0.6)); };
        v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 4) * std::pow(std::max(0.0, 1 - u), 0.7); };
        Formants o = ScaleFormants(VowelFormants(Vowel::O), fs), u = ScaleFormants(VowelFormants(Vowel::U), fs);
        v.formants = [=](double t) { return MixFormants(o, u, t / len); };
        v.breath = [](double) { return 0.25; };
        MixAt(out, Voice(v, r), r.Uni(0, 0.2), r.Uni(0.5, 1.0));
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
        v.f0 = [=](double t) { double u = t / 0.9; return f0 * (u < 0.3 ? 1 + 0.35 * Smooth(u / 0.3) : 1.35 - 0.45 * Smooth((u - 0.3) / 0.7)); };
        v.amp = [](double t) { double u = t / 0.9; return std::min(1.0, u * 10) * std::pow(std::max(0.0, 1 - u), 0.6); };
        Formants i = ScaleFormants(VowelFormants(Vowel::I), 1.35), e = ScaleFormants(VowelFormants(Vowel::Ae), 1.35),
                 ii = ScaleFormants(VowelFormants(Vowel::E), 1.35);
        v.formants = [=](double t) {
            double u = t / 0.9;
            return u < 0.1 ? MixFormants(i, e, u / 0.1) : MixFormants(e, ii, Smooth((u - 0.5) / 0.5) * (u > 0.5));
        };
        v.breath = [](double) { return 0.15; };
        MixAt(out, Voice(v, r), 0.05 + k * 0.08, k ? 0.7 : 1.0);
    }
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf KidsLaugh(Rng& r) {  // rl_xhxs
    Buf out = Make(4.0);
    for (int p = 0; p < 4; ++p) {
        LaughParams l{.syllables = r.Int(7, 11), .rate = r.Uni(5.5, 7.5), .f0 = r.Uni(330, 450), .fall = r.Uni(0.75, 0.9),
                    .formantScale = r.Uni(1.3, 1.4), .vowel = p % 2 ? Vowel::I : Vowel::A, .breathiness = 0.3, .voicedFrac = 0.55};
        MixAt(out, Laugh(l, r), r.Uni(0, 1.0), r.Uni(0.6, 1.0));
    }
    Reverb(out, {.room = 0.5, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf LittleBoyCry(Rng& r) {  // rl_xnhks
    CryParams c{.phrases = 3, .f0 = 420, .formantScale = 1.36, .phraseLen = 1.0, .vibratoHz = 7.5, .vibratoDepth = 0.8, .sob = 0.2,
              .breathiness = 0.2};
    Buf out = Cry(c, r);
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.4});
    return out;
}

Buf CartoonGiggle(Rng& r) {  // rl_xwzx
    Buf out = Make(2.2);
    LaughParams l{.syllables = 10, .rate = 8.5, .f0 = 560, .fall = 0.8, .formantScale = 1.45, .vowel = Vowel::E,
                .breathiness = 0.3, .voicedFrac = 0.5, .jitter = 0.01};
    MixAt(out, Laugh(l, r), 0.05);
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf BabySneeze(Rng& r) {  // rl_yedpt
    Buf out = Make(1.6);
    Sneeze(out, 0.05, 480, 1.45, 0.8, r);
    VoiceParams w = Syllable(0.35, 520, 430, Vowel::E, Vowel::A, 1.45, 0.3);  // a small whimper after
    MixAt(out, Voice(w, r), 1.0, 0.35);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf BabyCry(Rng& r) {  // rl_yrks
    CryParams c{.phrases = 4, .f0 = 500, .formantScale = 1.45, .phraseLen = 1.0, .vibratoHz = 8, .vibratoDepth = 0.9, .sob = 0.1,
              .breathiness = 0.15};
    Buf out = Cry(c, r);
    Drive(out, 1.5);  // the strain of a baby's wail
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf BabyLaugh(Rng& r) {  // rl_yexs
    Buf out = Make(3.0);
    double t = 0.05;
    for (int k = 0; k < 3; ++k) {
        LaughParams l{.syllables = r.Int(3, 5), .rate = 5.0, .f0 = r.Uni(420, 520), .fall = 0.9, .formantScale = 1.5,
                    .vowel = Vowel::A, .breathiness = 0.35, .voicedFrac = 0.6, .jitter = 0.03};
        Buf g = Laugh(l, r);
        MixAt(out, g, t);
        t += Seconds(g) * 0.75;
        MixAt(out, Breath(0.18, 0.3, true, r), t);
        t += 0.25;
    }
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

constexpr Recipe kRecipes[] = {
    {"rl_aos", UhOh},        {"rl_bss", Hmph},         {"rl_dbg", Burp},          {"rl_deg", WhipCrack},
    {"rl_dhl", Snore},       {"rl_drqs", Punch},       {"rl_dssy", Shiver},       {"rl_kss", Coughs},
    {"rl_nfw", ManKiss},     {"rl_bhks", BoyCry},      {"rl_gfw", WomanKiss},     {"rl_nhks", GirlCry},
    {"rl_nqz", Smooches},    {"rl_nrks", WomanSob},    {"rl_xms", EnvyOoh},       {"rl_xhjs", ChildYay},
    {"rl_xhxs", KidsLaugh},  {"rl_xnhks", LittleBoyCry}, {"rl_xwzx", CartoonGiggle}, {"rl_yedpt", BabySneeze},
    {"rl_yrks", BabyCry},    {"rl_yexs", BabyLaugh},
};

}  // namespace

std::span<const Recipe> HumanRecipes() { return kRecipes; }

}  // namespace fx
