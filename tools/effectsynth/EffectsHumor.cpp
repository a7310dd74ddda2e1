// Humor tab: cartoon gags, animals and silly voices.
#include "Effects.h"
#include "Foley.h"

namespace fx {
namespace {

// The cursor t strings four squeal-and-giggle rounds together, and both halves use a formant scale
// of 1.45 so they sound like one small throat. All random draws come from the shared r, so adding
// or reordering a draw changes the sounds after it.
Buf BabyExcited(Rng& r) {  // gx_bbxf
    Buf out = Make(4.5);
    double t = 0.003;
    for (int k = 0; k < 4; ++k) {
        // a squeal: high rising "eee!"
        double len = r.Uni(0.35, 0.6);
        double f0 = r.Uni(650, 850);
        VoiceParams v;
        v.dur = len;
        v.jitter = 0.03;
        v.vibratoHz = 8;
        v.vibratoDepth = 0.4;
        v.tilt = 3000;
        // The pitch arches up and returns to its base at about 77% of the squeal; min() then holds
        // the sine at zero. With f0 = 700 it peaks at 945 Hz, 38% of the way in.
        v.f0 = [=](double x) { return f0 * (1 + 0.35 * std::sin(kPi * std::min(1.0, x / len * 1.3))); };
        v.amp = [=](double x) { double u = x / len; return std::min(1.0, u * 10) * std::pow(1 - u, 0.7); };
        Formants i = ScaleFormants(VowelFormants(Vowel::I), 1.45), e = ScaleFormants(VowelFormants(Vowel::Ae), 1.45);
        v.formants = [=](double x) { return MixFormants(e, i, x / len); };
        v.breath = [](double) { return 0.2; };
        MixAt(out, Voice(v, r), t, 0.9);
        t += len + 0.08;
        LaughParams l{.syllables = r.Int(3, 5), .rate = 7.0, .f0 = 480, .fall = 0.85, .formantScale = 1.45, .vowel = Vowel::A,
                    .breathiness = 0.35, .voicedFrac = 0.5};
        Buf g = Laugh(l, r);
        MixAt(out, g, t, 0.7);
        // The cursor moves on by 80% of the giggle plus 0.1 s, so a giggle longer than half a
        // second overlaps the next squeal: one of 0.7 s advances t by 0.66.
        t += Seconds(g) * 0.8 + 0.1;
    }
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.4});
    return out;
}

// Sixteen separate laughs are layered. Sex alternates with p while the vowel changes on every
// third p, so both vowels turn up among the low and the high voices.
Buf CrowdLaughter(Rng& r) {  // gx_bxs
    Buf out = Make(5.5);
    for (int p = 0; p < 16; ++p) {
        bool male = p % 2 == 0;
        LaughParams l{.syllables = r.Int(8, 14), .rate = r.Uni(4.0, 6.0), .f0 = male ? r.Uni(110, 170) : r.Uni(200, 300),
                    .fall = r.Uni(0.6, 0.85), .formantScale = male ? r.Uni(0.95, 1.05) : r.Uni(1.12, 1.22),
                    .vowel = p % 3 == 0 ? Vowel::E : Vowel::A, .breathiness = 0.3, .voicedFrac = 0.55};
        Buf laugh = Laugh(l, r);
        // erase() needs the laugh to be at least 0.12 s long, which its minimum of eight syllables
        // is there to cover; keep that in mind if the count or rate is changed.
        if (p == 0) laugh.erase(laugh.begin(), laugh.begin() + static_cast<std::ptrdiff_t>(Samples(0.12)));  // already laughing
        MixAt(out, laugh, p < 2 ? 0.0 : r.Uni(0, 1.2), r.Uni(0.4, 0.9));
    }
    // The gain starts at one half, not zero, so the crowd is heard from the first sample; it is
    // 0.75 at 0.15 s and full from 0.3 s.
    ApplyEnv(out, [](double t) { return 0.5 + 0.5 * std::min(1.0, t / 0.3); });
    // Fading before the reverb lets the room ring on after the crowd has died away, rather than
    // cutting its tail.
    FadeOutAt(out, 3.8, 1.5);
    Reverb(out, {.room = 0.7, .wet = 0.25, .tail = 0.8});
    return out;
}

Buf Hypnotic(Rng& r) {  // gx_cmsy
    Buf out = Make(8.0);
    Osc a(r.Uni()), b(r.Uni()), c(r.Uni()), lfo(r.Uni());
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        // The oscillator keeps its own phase and moves on with the call, so it is read once per
        // sample and the value is shared by both detuned tones.
        double wob = lfo.Sine(0.5);
        // The two low tones bend in opposite directions, so their beating keeps changing speed:
        // 3.5 Hz apart when wob is 0, about 9.8 Hz at +1 and about 16.8 Hz at -1. The upper tone
        // sways on its own slower cycle of four seconds.
        double x = a.Sine(220 * (1 + 0.03 * wob)) + b.Sine(223.5 * (1 - 0.03 * wob)) + 0.5 * c.Sine(440 * (1 + 0.06 * std::sin(kTwoPi * 0.25 * t)));
        // Rises from 0.3 to full over the first second and falls linearly to zero over the last.
        // The 8.0 must match the length given to Make.
        double env = (0.3 + 0.7 * std::min(1.0, t / 1.0)) * std::min(1.0, (8.0 - t) / 1.0);
        out[i] = static_cast<float>(x * env * 0.15);
    }
    // pendulum ticks swinging at 1 Hz with a swirling chime
    for (int k = 0; k < 15; ++k) Click(out, 0.002 + k * 0.5, k % 2 ? 1800 : 1400, 0.8, 0.005, r);
    for (int k = 0; k < 8; ++k) Bell(out, 0.6 + k * 0.9, 0.4, MidiHz(k % 2 ? 79 : 76), 0.4, r);
    Reverb(out, {.room = 0.85, .wet = 0.4});
    // The dry buffer ends at 8.0 s, so this fade touches only what the reverb leaves ringing
    // beyond it.
    FadeOutAt(out, 8.0, 1.6);
    return out;
}

Buf CartoonJingle(Rng& r) {  // gx_dlam
    // our own bouncy jingle in F on a toy xylophone: a falling arpeggio that hops up to the
    // sixth, the same shape a step lower, a run down from the top, and home
    const double bpm = 132;
    // Melody, bass and knocks all span 16 beats: 16 * 60 / 132 = 7.27 s, which fits in 7.5. A
    // change to one part's length has to be made in the others, and here if the tune grows.
    Buf out = Make(7.5);
    std::string melody = "c6/.5 a5/.5 f5/.5 a5/.25 c6/.25 d6/1 c6/1 bb5/.5 g5/.5 e5/.5 g5/.25 bb5/.25 c6/2 "
                         "a5/.5 c6/.5 f6/.5 e6/.5 d6/.5 c6/.5 bb5/.5 g5/.5 f5/1 c6/.5 a5/.5 f5/2";
    Play(out, Seq(melody), bpm, 0, Xylo, r);
    Play(out, Seq(melody, 0, 0.25), bpm, 0, Bell, r, 12);  // a toy glockenspiel doubling it softly
    Play(out, Seq("f3/1 c4/1 f3/1 c4/1 c3/1 g3/1 c3/1 g3/1 f3/1 a3/1 bb3/1 g3/1 c3/1 c4/1 f3/2"), bpm, 0, Marimba, r);
    for (int k = 0; k < 16; ++k) WoodKnock(out, 0.002 + k * 60.0 / bpm, 0.15, r);
    Reverb(out, {.room = 0.4, .wet = 0.15});
    FadeOutAt(out, 8.0, 1.2);
    return out;
}

Buf Fart(Rng& r) {  // gx_fps
    Buf out = Make(1.6);
    VoiceParams v;
    v.dur = 1.1;
    v.jitter = 0.12;
    v.shimmer = 0.35;
    v.tilt = 600;
    // A wobble on a falling line: it starts at 95 Hz, reaches about 121 near 0.17 s, dips to about
    // 52 near 0.53 s and ends near 54, so it stays well above zero.
    v.f0 = [](double t) { return 95 + 30 * std::sin(t * 9.0) - 25 * t; };
    // A 20 ms attack, a hold to 0.85 s and a linear release that reaches zero at 1.1 s, the same
    // as v.dur, so the voice does not end in a click. The last factor flutters the level between
    // 0.4 and 1.0.
    v.amp = [](double t) { return std::min(1.0, t / 0.02) * (t < 0.85 ? 1.0 : std::max(0.0, (1.1 - t) / 0.25)) * (0.7 + 0.3 * std::sin(t * 23.0)); };
    Formants m = ScaleFormants(VowelFormants(Vowel::M), 0.8), u = ScaleFormants(VowelFormants(Vowel::U), 0.8);
    v.formants = [=](double t) { return MixFormants(m, u, 0.5 + 0.5 * std::sin(t * 5)); };
    v.breath = [](double t) { return 0.2 + 0.5 * t; };
    Buf b = Voice(v, r);
    // The drive comes before the low-pass because it creates new harmonics; filtering afterwards
    // dulls those as well.
    Drive(b, 4.0);
    Biquad lp = Biquad::LowPass(1500, 0.9);
    lp.Run(b);
    MixAt(out, b, 0.02);
    return out;
}

// A short tune is rendered to its own buffer, then played into out through a scratch curve. The
// pause before the first cricket at 2.0 s is also declared in kRecordStop, so the two must be
// changed together.
Buf AwkwardStop(Rng& r) {  // gx_ggs
    Buf out = Make(4.0);
    // a bit of music, stopped by a record scratch
    Buf music = Make(1.2);
    // Six half-beat notes at 150 bpm last 0.2 s apiece and exactly fill the 1.2 s buffer; the
    // kicks below, 0.4 s apart, land on the beats.
    Play(music, Seq("c5/.5 e5/.5 g5/.5 e5/.5 c5/.5 e5/.5"), 150, 0, Marimba, r);
    for (int k = 0; k < 3; ++k) Kick(music, k * 0.4, 0.8, r);
    // Pairs of output time and position in the music. The record runs at normal speed to 0.7 s,
    // almost stalls until 1.0, is pulled back to 0.6 and pushed forward to 0.75, so it stays
    // inside the 1.2 s of music.
    Env stop{{0, 0.0}, {0.7, 0.7}, {1.0, 0.74}, {1.12, 0.6}, {1.25, 0.75}};
    Scratch(out, 0.0, music, 1.25, stop, 1.0);
    Buf noise = Make(0.25);
    Svf bp;
    for (size_t i = 0; i < noise.size(); ++i) {
        double t = i / kRate;
        // The band centre slides from 2500 Hz down to 1000 over the quarter second, under a
        // half-sine that is silent at both ends.
        noise[i] = static_cast<float>(bp.Bp(r.Bi(), 2500 - 6000 * t, 2.0) * std::sin(kPi * t / 0.25) * 0.4);
    }
    // Starting at 0.98 s puts the swish over the back-and-forth jerk of the scratch, from 1.0 to
    // 1.25 s.
    MixAt(out, noise, 0.98);
    // silence, then one lonely cricket
    Cricket(out, 2.0, 4400, 1.0, r);
    Cricket(out, 2.7, 4400, 1.0, r);
    Cricket(out, 3.4, 4400, 0.9, r);
    Reverb(out, {.room = 0.4, .wet = 0.15, .tail = 0.4});
    return out;
}

Buf Funny1(Rng& r) {  // gx_gx1
    // springs: two small boings, a big wobbly one, then a slide whistle falls into a bonk
    Buf out = Make(3.5);
    Boing(out, 0.002, 0.4, 320, 1.0, r);
    Boing(out, 0.42, 0.4, 420, 1.0, r);
    Boing(out, 0.9, 0.9, 190, 1.0, r);
    // The whistle ends at 1.95 + 0.55 = 2.50 s, just ahead of the knock and tom, which share the
    // start time 2.52 to be heard as one hit.
    SlideWhistle(out, 1.95, 0.55, 2300, 480, 1.0, r);
    WoodKnock(out, 2.52, 0.6, r);
    Tom(out, 2.52, 150, 0.5, r);
    Reverb(out, {.room = 0.3, .wet = 0.1});
    return out;
}

Buf Funny2(Rng& r) {  // gx_gx2
    Buf out = Make(4.0);
    ClownHorn(out, 0.002, 0.22, 420, 1.0, r);
    ClownHorn(out, 0.3, 0.22, 420, 1.0, r);
    ClownHorn(out, 0.65, 0.4, 380, 1.0, r);
    auto kazoo = Seq("g4/.5 g4/.25 a4/.25 c5/.5 a4/.5 g4/.5 f4/.5 d4/1 e4/.5 g4/.5 c4/1.5");  // our own silly tune
    // One beat is 0.3 s, so the tune's 6.5 beats run from 1.2 to 3.15 s and clear the last horn at
    // 3.3. The factor 0.9 leaves a small gap between notes, and -12 drops them an octave.
    for (const Note& n : kazoo) Kazoo(out, 1.2 + n.beat * 0.3, n.len * 0.3 * 0.9, MidiHz(n.midi - 12), 1.0, r);
    ClownHorn(out, 3.3, 0.3, 440, 1.0, r);
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.4});
    return out;
}

Buf DogRhythm(Rng& r) {  // gx_gxgj
    Buf out = Make(4.2);
    const double b = 60.0 / 120;
    const double beats[] = {0, 0.5, 1, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6};
    const double pitch[] = {520, 520, 600, 480, 480, 560, 560, 640, 640, 700, 450};
    // beats and pitch are parallel arrays, and the loop is bounded by beats alone, so an entry
    // added to one needs its partner in the other. The final bark is held twice as long to close
    // the phrase.
    for (size_t k = 0; k < std::size(beats); ++k) Bark(out, beats[k] * b, pitch[k], k + 1 == std::size(beats) ? 0.3 : 0.15, 1.0, r);
    Reverb(out, {.room = 0.4, .wet = 0.15, .tail = 0.5});
    return out;
}

Buf DogPanting(Rng& r) {  // gx_gcq
    // A dog panting after a run. Each breath out is a short breathy "hah" with the folds
    // buzzing low under the rushing air; each breath in a quieter unvoiced "hih". The pace
    // wanders, and halfway the dog stops to lick its chops and swallow.
    Buf out = Make(4.2);
    double t = 0.003;
    int k = 0;
    // The longest breath cycle is about 0.37 s, so one that starts just before 3.8 still finishes
    // inside the 4.2 s buffer.
    while (t < 3.8) {
        // k goes up once per breath, so this branch runs a single time, before the tenth breath;
        // moving t on by 0.38 makes room for the smack and the gulp.
        if (k == 9) {
            Kiss(out, t + 0.03, 800, 0.35, r);  // tongue smack
            Grunt(out, t + 0.12, 180, 0.12, 0.25, r);  // gulp
            t += 0.38;
        }
        const double period = 1.0 / (3.3 * (1 + 0.1 * std::sin(t * 1.7)) * r.Uni(0.92, 1.08));
        // Out-breath and in-breath take 90% of the period, and the 10 ms gap between them comes
        // out of the rest. A period of 0.3 s gives 0.156 out, 0.114 in and 0.02 of rest.
        const double outLen = period * 0.52, inLen = period * 0.38;
        const double f0 = r.Uni(240, 320);
        VoiceParams ex;
        ex.dur = outLen;
        ex.jitter = 0.06;
        ex.shimmer = 0.25;
        ex.tilt = 1600;
        ex.f0 = [=](double x) { return f0 * (1.0 - 0.2 * x / outLen); };
        // max() keeps the base from going below zero, since pow() of a negative number with a
        // fractional exponent gives NaN.
        ex.amp = [=](double x) { return std::min(1.0, x / 0.008) * std::pow(std::max(0.0, 1 - x / outLen), 0.8); };
        Formants ah = ScaleFormants(VowelFormants(Vowel::A), 1.25);
        ex.formants = [=](double) { return ah; };
        ex.breath = [](double) { return 0.7; };
        MixAt(out, Voice(ex, r), t, r.Uni(0.8, 1.0));
        VoiceParams in;
        in.dur = inLen;
        in.amp = [=](double x) { return std::sin(kPi * x / inLen); };
        Formants ih = ScaleFormants(VowelFormants(Vowel::I), 1.3);
        in.formants = [=](double) { return ih; };
        in.breath = [](double) { return 1.0; };
        MixAt(out, Voice(in, r), t + outLen + 0.01, 0.45);
        t += period;
        ++k;
    }
    Reverb(out, {.room = 0.3, .wet = 0.08});
    return out;
}

Buf SneakyMarch(Rng& r) {  // gx_gzjc
    const double bpm = 104, b = 60.0 / bpm;
    Buf out = Make(8.0);
    // our own tiptoe: a staccato low reed in D minor and a pizzicato line that creeps round
    // A, climbs to D and slinks down through the raised leading note
    Play(out, Seq("d2/.5 r/.5 a2/.5 r/.5 d2/.5 r/.5 a2/.5 r/.5 bb1/.5 r/.5 f2/.5 r/.5 g1/.5 r/.5 a1/.5 r/.5 "
                  "d2/.5 r/.5 a2/.5 r/.5 d2/1"),
         bpm, 0, Reed, r, 12);
    // The four-beat rest lets the reed set the pace alone. The whole line is 13 beats, about 7.5 s
    // at 104 bpm, matching the 13 knocks and fitting the 8 s buffer.
    Play(out, Seq("r/4 a4/.25 r/.25 bb4/.25 r/.25 a4/.5 r/.5 f4/.25 r/.25 g4/.25 r/.25 a4/1 d5/.5 c5/.5 bb4/.5 a4/.5 g4/.5 r/.5 "
                  "e4/.5 c#4/.5 d4/1"),
         bpm, 0, Pizz, r, 12);
    // The half-beat offset puts the knocks in the rests between the reed's notes, which fall on
    // the beat.
    for (int k = 0; k < 13; ++k) WoodKnock(out, 0.002 + (k + 0.5) * b, 0.12, r);
    Pizz(out, 0.002, 0.3, MidiHz(50), 0.6, r);  // the first tiptoe
    Reverb(out, {.room = 0.5, .wet = 0.18});
    return out;
}

Buf Slip(Rng& r) {  // gx_hj
    Buf out = Make(2.2);
    SlideWhistle(out, 0.0, 0.8, 2200, 350, 1.0, r);
    // The whistle stops at 0.8 s, and the short silence before 0.85 sets off the landing; kick and
    // tom strike together, with the knock 20 ms behind.
    Kick(out, 0.85, 1.0, r);
    Tom(out, 0.85, 70, 1.0, r);
    WoodKnock(out, 0.87, 0.5, r);
    return out;
}

Buf Snicker(Rng& r) {  // gx_jx
    Buf out = Make(2.8);
    LaughParams l{.syllables = 8, .rate = 5.5, .f0 = 170, .fall = 0.8, .formantScale = 1.0, .vowel = Vowel::E,
                .breathiness = 0.55, .voicedFrac = 0.4, .jitter = 0.03};
    Buf h = Laugh(l, r);
    // nasal, through the teeth
    Biquad pk = Biquad::Peak(2800, 2.0, 8.0);
    pk.Run(h);
    MixAt(out, h, 0.0);
    Reverb(out, {.room = 0.6, .wet = 0.25, .tail = 0.6});
    return out;
}

Buf PoliceYelp(Rng& r) {  // gx_jd
    Buf out = SirenTone(5.0, [](double t) {
        // u runs from 0 to 1 every 0.3 s. The pitch climbs from 700 to 1600 Hz in the first 0.21 s
        // and drops back in the other 0.09, meeting at both joins so there is no jump: it is 1150
        // Hz at 0.105 s and again at 0.255.
        double u = std::fmod(t, 0.3) / 0.3;
        return 700 + 900 * (u < 0.7 ? u / 0.7 : 1.0 - (u - 0.7) / 0.3);
    }, 1.8, r);
    Reverb(out, {.room = 0.5, .damp = 0.4, .wet = 0.2, .tail = 0.8});
    return out;
}

Buf Dejected(Rng& r) {  // gx_js
    // "wah-wah, wah-wah, wah-waaah": three sighs of a muted horn, each a step lower, the
    // last one sinking a third and left to hang
    Buf out = Make(3.2);
    // MIDI note pairs, first and second "wah": the falls are two, two and three semitones.
    const double pairs[][2] = {{64, 62}, {62, 60}, {59, 56}};
    double t = 0.003;
    for (int k = 0; k < 3; ++k) {
        const bool last = k == 2;
        SadBrass(out, t, 0.22, MidiHz(pairs[k][0]), 1.3, 1.0, r);
        SadBrass(out, t + 0.26, last ? 1.1 : 0.3, MidiHz(pairs[k][1]), 1.3, 0.9, r);
        t += last ? 0.0 : 0.68;
    }
    Reverb(out, {.room = 0.6, .wet = 0.25});
    return out;
}

Buf WolfHowl(Rng& r) {  // gx_ljs
    Buf out = Make(6.5);
    auto howl = [&](double start, double len, double lo, double hi, double vel) {
        VoiceParams v;
        v.dur = len;
        v.jitter = 0.005;
        v.vibratoHz = 5.0;
        v.vibratoDepth = 0.25;
        v.tilt = 1200;
        v.f0 = [=](double t) {
            double u = t / len;
            // A smooth climb to hi in the first quarter, then a slow sag of 45% of the way back to
            // lo. Both branches give hi at u = 0.25, so the pitch is continuous; for 320 and 780
            // the howl ends at 573 Hz.
            return u < 0.25 ? lo + (hi - lo) * Smooth(u / 0.25) : hi - (hi - lo) * 0.45 * Smooth((u - 0.25) / 0.75);
        };
        v.amp = [=](double t) { double u = t / len; return std::min(1.0, t / 0.12) * std::min(1.0, (1 - u) * 3); };
        Formants u = ScaleFormants(VowelFormants(Vowel::U), 1.3), o = ScaleFormants(VowelFormants(Vowel::O), 1.3);
        v.formants = [=](double t) { return MixFormants(u, o, std::sin(kPi * t / len)); };
        v.breath = [](double) { return 0.12; };
        MixAt(out, Voice(v, r), start, vel);
    };
    howl(0.003, 3.0, 320, 780, 1.0);
    // This begins about 0.2 s before the first howl has ended, so the two overlap.
    howl(2.8, 2.6, 360, 700, 0.45);  // another wolf answers from afar
    Reverb(out, {.room = 0.9, .damp = 0.5, .wet = 0.45, .preDelay = 0.05, .tail = 1.8});
    return out;
}

Buf HenLaid(Rng& r) {  // gx_mjxd
    Buf out = Make(5.0);
    double t = 0.003;
    // A round takes at most 4 * 0.2 + 0.28 + 0.9 = 1.98 s, so two fit in the 5 s buffer with time
    // to spare.
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 4; ++k) {
            Cluck(out, t, r.Uni(560, 650), 0.07, 0.8, r);
            t += r.Uni(0.14, 0.2);
        }
        Cluck(out, t, 600, 0.07, 0.8, r);
        Cluck(out, t + 0.12, 650, 0.08, 0.9, r);
        t += 0.28;
        // "ba-GAWK": a short cluck, then the squawk that jumps up and falls away
        Cluck(out, t, 620, 0.08, 0.9, r);
        Squawk(out, t + 0.11, 0.42, 820, 0.85, r);
        // The squawk is over 0.53 s after t, which leaves a pause of about 0.37 s before the next
        // round.
        t += 0.9;
    }
    Reverb(out, {.room = 0.4, .wet = 0.12});
    return out;
}

Buf Songbirds(Rng& r) {  // gx_njs
    Buf out = Make(6.0);
    Buf bed = Make(6.0);  // a faint garden behind the birds, fading with them
    Pink p;
    Svf lp;
    for (auto& x : bed) x = static_cast<float>(lp.Lp(p.Tick(r), 1500) * 0.003);
    FadeOutAt(bed, 5.0, 1.0);
    MixAt(out, bed, 0);
    for (int bird = 0; bird < 4; ++bird) {
        // The base pitch is drawn once per bird and single chirps stray from it by -10% to +15%,
        // so a bird stays recognisable: a base of 3000 gives 2700 to 3450 Hz.
        double base = r.Uni(2500, 5000);
        int shape = bird;
        // The first bird sings at once and at full level, so the sound never opens on the faint
        // bed alone; the others join at random, further back.
        double t = bird == 0 ? 0.003 : r.Uni(0.0, 0.8);
        double vel = bird == 0 ? 1.0 : r.Uni(0.35, 0.7);
        while (t < 5.3) {
            int phrase = r.Int(2, 6);
            for (int k = 0; k < phrase; ++k) {
                double len = r.Uni(0.04, 0.12);
                BirdChirp(out, t, base * r.Uni(0.9, 1.15), len, shape + (k % 2), vel, r);
                t += len + r.Uni(0.02, 0.06);
            }
            t += r.Uni(0.4, 1.1);
        }
    }
    Reverb(out, {.room = 0.6, .damp = 0.3, .wet = 0.2});
    return out;
}

Buf Moo(Rng& r) {  // gx_niujs
    Buf out = Make(4.0);
    auto moo = [&](double start, double len, double f0) {
        VoiceParams v;
        v.dur = len;
        v.jitter = 0.015;
        v.shimmer = 0.1;
        v.tilt = 700;
        // For f0 = 125 the pitch starts near 106 Hz, peaks near 144 a third of the way in and
        // sinks to 87.5. min() stops the sine at zero after two thirds, leaving just the slow
        // fall.
        v.f0 = [=](double t) { double u = t / len; return f0 * (0.85 + 0.35 * std::sin(kPi * std::min(1.0, u * 1.5)) - 0.15 * u); };
        v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 5) * std::pow(std::max(0.0, 1 - u), 0.6); };
        Formants m = ScaleFormants(VowelFormants(Vowel::M), 0.75), o = ScaleFormants(VowelFormants(Vowel::O), 0.72),
                 u = ScaleFormants(VowelFormants(Vowel::U), 0.72);
        v.formants = [=](double t) {
            double x = t / len;
            // The closed "m" opens to "o" in the first quarter and then narrows to "u"; both
            // branches give plain "o" at 0.25, so the vowel does not jump.
            return x < 0.25 ? MixFormants(m, o, Smooth(x / 0.25)) : MixFormants(o, u, Smooth((x - 0.25) / 0.75));
        };
        v.breath = [](double) { return 0.12; };
        Buf b = Voice(v, r);
        Drive(b, 1.5);
        MixAt(out, b, start);
    };
    moo(0.003, 1.6, 125);
    moo(2.0, 1.3, 140);
    Reverb(out, {.room = 0.6, .wet = 0.2, .tail = 0.6});
    return out;
}

Buf Bubbles(Rng& r) {  // gx_qpy
    Buf out = Make(3.0);
    // The bubble rate swells from 12 to 26 at the midpoint, 1.3 s, and back to 12.
    GrainCloud(out, 0.0, 2.6, [](double t) { return 12 + 14 * std::sin(kPi * t / 2.6); },
               [&](Buf& o, double at) { Bubble(o, at, r.Uni(1.5, 6.0), r.Uni(0.5, 1.0), r); }, r);
    for (int k = 0; k < 5; ++k) Bubble(out, 0.2 + k * 0.45, 5.5, 1.0, r);  // the big "blub"s
    Reverb(out, {.room = 0.3, .wet = 0.1, .tail = 0.3});
    return out;
}

Buf PigSqueal(Rng& r) {  // gx_szs
    // a pig being caught: hoarse screams with breaks in pitch, gasping in-breaths that
    // squeal too, and a snort between
    Buf out = Make(4.4);
    // The times are laid end to end: each cry or snort starts 0.02 to 0.05 s after the one before
    // it stops, so lengthening one means moving those that follow.
    Squeal(out, 0.003, 0.85, 820, 1.0, r);
    Squeal(out, 0.9, 0.22, 1100, 0.55, r);   // the in-breath
    Squeal(out, 1.15, 0.6, 980, 1.0, r);
    Grunt(out, 1.8, 210, 0.2, 0.8, r);
    Squeal(out, 2.05, 1.05, 900, 1.0, r);
    Squeal(out, 3.12, 0.2, 1150, 0.5, r);
    Squeal(out, 3.35, 0.75, 1050, 0.95, r);
    Reverb(out, {.room = 0.4, .wet = 0.12});
    return out;
}

Buf GoofyLaugh(Rng& r) {  // gx_sxs
    Buf out = Make(3.2);
    // "hyuk hyuk": nasal syllables that jump up and down
    const double f0s[] = {180, 260, 170, 250, 190, 280, 160};
    double t = 0.003;
    for (double f0 : f0s) {
        VoiceParams v;
        v.dur = 0.22;
        v.jitter = 0.02;
        v.f0 = [=](double x) { return f0 * (1.1 - 0.3 * x / 0.22); };
        // The first 30 ms are a soft "h" at level 0.3; the vowel then starts from zero, peaks
        // about 25 ms later and is silent by 0.20 s, ahead of the 0.22 s end. Formants and breath
        // switch at the same 0.03, so change all three together.
        v.amp = [](double x) { return x < 0.03 ? 0.3 : std::min(1.0, (x - 0.03) * 40) * std::max(0.0, 1 - (x - 0.03) / 0.17); };
        Formants h = VowelFormants(Vowel::Er), u = ScaleFormants(VowelFormants(Vowel::Ae), 1.05);
        v.formants = [=](double x) { return x < 0.03 ? h : u; };
        v.breath = [](double x) { return x < 0.03 ? 0.9 : 0.15; };
        Buf syl = Voice(v, r);
        Biquad nasal = Biquad::Peak(1800, 3.0, 9.0);
        nasal.Run(syl);
        MixAt(out, syl, t);
        t += 0.3 + 0.05 * r.Uni();
    }
    Reverb(out, {.room = 0.4, .wet = 0.12, .tail = 0.4});
    return out;
}

Buf BrushTeeth(Rng& r) {  // gx_syc
    Buf out = Make(4.2);
    Svf bp, bp2;
    double ph = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double rate = 4.2 + 0.6 * std::sin(t * 1.3);
        // The phase is summed sample by sample because the rate drifts; multiplying t by the
        // current rate would bend the stroke timing.
        ph += rate / kRate;
        double stroke = std::pow(std::fabs(std::sin(kPi * ph)), 0.7);
        double n = r.Bi();
        // The signed sine moves the band up to 5700 Hz on one stroke and down to 2700 on the next,
        // so forward and back strokes differ, while the absolute value above gives them equal
        // loudness.
        double bristle = bp.Bp(n, 4200 + 1500 * std::sin(kPi * ph), 1.5) + 0.4 * bp2.Bp(n, 1500, 2.0);
        // The second factor goes negative after 4.0 s, and the max() below turns that into silence
        // for the last 0.2 s instead of inverted noise.
        double env = std::min(1.0, t / 0.2) * std::min(1.0, (4.0 - t) / 0.3);
        out[i] = static_cast<float>(bristle * stroke * std::max(0.0, env) * (0.8 + 0.2 * r.Uni()));
    }
    return out;
}

Buf Oink(Rng& r) {  // gx_zjs
    Buf out = Make(3.0);
    const double at[] = {0.003, 0.45, 0.8, 1.5, 1.85, 2.3};
    for (size_t k = 0; k < std::size(at); ++k) Grunt(out, at[k], r.Uni(170, 260), r.Uni(0.22, 0.35), 1.0, r);
    Reverb(out, {.room = 0.35, .wet = 0.1, .tail = 0.3});
    return out;
}

// the record stops dead and the room falls silent before the cricket
constexpr Gap kRecordStop[] = {{1.2, 2.0}};

// Pairs an id with the function that renders it. Only the gx_ggs entry fills the later fields, to
// declare its deliberate silence; the rest leave them at their defaults.
constexpr Recipe kRecipes[] = {
    {"gx_bbxf", BabyExcited}, {"gx_bxs", CrowdLaughter}, {"gx_cmsy", Hypnotic},   {"gx_dlam", CartoonJingle},
    {"gx_fps", Fart},         {"gx_ggs", AwkwardStop, 0, kRecordStop},   {"gx_gx1", Funny1},      {"gx_gx2", Funny2},
    {"gx_gxgj", DogRhythm},   {"gx_gcq", DogPanting},    {"gx_gzjc", SneakyMarch}, {"gx_hj", Slip},
    {"gx_jx", Snicker},       {"gx_jd", PoliceYelp},     {"gx_js", Dejected},     {"gx_ljs", WolfHowl},
    {"gx_mjxd", HenLaid},     {"gx_njs", Songbirds},     {"gx_niujs", Moo},       {"gx_qpy", Bubbles},
    {"gx_szs", PigSqueal},    {"gx_sxs", GoofyLaugh},    {"gx_syc", BrushTeeth},  {"gx_zjs", Oink},
};

}  // namespace

// The span is a view, not a copy; it stays valid because kRecipes has static storage.
std::span<const Recipe> HumorRecipes() { return kRecipes; }

}  // namespace fx
