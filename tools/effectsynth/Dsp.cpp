/*
 * Synthesises sound effects sample by sample at the fixed rate kRate. Seeded random numbers and
 * oscillators feed filters, and voices, textures, instruments, drums and machines are built from
 * these. Some functions return a new buffer; notes and hits render into a buffer of their own,
 * which MixAt adds to the caller's at a start time, lengthening it when needed. Filters and
 * oscillators carry state from sample to sample, so each sound makes its own. The generator is
 * passed by reference, so a seed repeats a sound only while the order and number of draws stay the
 * same.
 */
#include "Dsp.h"

#include <algorithm>
#include <array>

namespace fx {

namespace {
// Advances `x` by a fixed odd step and scrambles the result, so one seed yields a series of
// distinct words. At most one of them can be zero, which matters because a generator state of all
// zeros would never leave zero.
uint64_t SplitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// `k` must lie between 1 and 63, since a shift by the full 64 bits is undefined.
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

Rng::Rng(uint64_t seed) {
    for (auto& s : s_) s = SplitMix(seed);
}

// One step of xoshiro256**. The result is taken from the old state, and `t` keeps the old s_[1]
// because the exclusive-ors overwrite it. They build on each other's new values, so their order is
// part of the algorithm.
uint64_t Rng::Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
}

// The top 53 bits fill a double's mantissa exactly and are scaled by 2^-53, so the result can be 0
// but never reaches 1.
double Rng::Uni() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

// Box-Muller transform: two uniform draws make one normal value. Taking 1 - Uni() moves the range
// to above 0 and up to 1, so the logarithm never sees 0.
double Rng::Norm() {
    double u1 = 1.0 - Uni();
    double u2 = Uni();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

// Both ends are included. For 1 to 6 a draw of 0.999 gives 1 + int(5.994) = 6; as Uni() stays
// below 1, 7 cannot occur.
int Rng::Int(int lo, int hi) { return lo + static_cast<int>(Uni() * (hi - lo + 1)); }

// Hashes the bytes in the FNV-1a manner, exclusive-or first and then multiply, with overflow
// wrapping at 64 bits. The same text gives the same seed in each run; an empty text gives the
// starting value.
uint64_t SeedOf(const char* text) {
    uint64_t h = 1469598103934665603ull;
    for (const char* p = text; *p; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ull;
    }
    return h;
}

// A negative start is moved to 0 and not cut off at the front. The target grows with silence to
// hold all of `src`, so callers need not size it. `src` must be a different buffer, since growing
// the target would change the loop's end.
void MixAt(Buf& dst, const Buf& src, double atSeconds, double gain) {
    if (atSeconds < 0) atSeconds = 0;
    size_t off = Samples(atSeconds);
    if (dst.size() < off + src.size()) dst.resize(off + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); ++i) dst[off + i] += static_cast<float>(src[i] * gain);
}

void Scale(Buf& b, double gain) {
    for (auto& s : b) s = static_cast<float>(s * gain);
}

void ApplyEnv(Buf& b, const std::function<double(double)>& g) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(b[i] * g(i / kRate));
}

// Both ramps are linear and reach exactly 0 at the outermost sample. Lengths are capped at the
// buffer's, so in a short buffer the ramps overlap and their factors multiply.
void FadeEdges(Buf& b, double inSeconds, double outSeconds) {
    size_t ni = std::min(b.size(), Samples(inSeconds));
    size_t no = std::min(b.size(), Samples(outSeconds));
    for (size_t i = 0; i < ni; ++i) b[i] = static_cast<float>(b[i] * (static_cast<double>(i) / ni));
    for (size_t i = 0; i < no; ++i) b[b.size() - 1 - i] = static_cast<float>(b[b.size() - 1 - i] * (static_cast<double>(i) / no));
}

// Everything past the end of the fade is cut off: a fade of 0.5 s starting at 1 s leaves at most
// 1.5 s. The length is at least one sample, which keeps the division valid.
void FadeOutAt(Buf& b, double at, double seconds) {
    const size_t from = std::min(b.size(), Samples(at));
    const size_t n = std::max<size_t>(1, Samples(seconds));
    if (b.size() > from + n) b.resize(from + n);
    for (size_t i = from; i < b.size(); ++i) b[i] = static_cast<float>(b[i] * Fall(static_cast<double>(i - from) / n));
}

double Peak(const Buf& b) {
    double p = 0;
    for (float s : b) p = std::max(p, static_cast<double>(std::fabs(s)));
    return p;
}

// Only ever lengthens, with silence at the end.
void PadTo(Buf& b, double seconds) {
    if (b.size() < Samples(seconds)) b.resize(Samples(seconds), 0.0f);
}

Buf Concat(std::initializer_list<const Buf*> parts) {
    Buf out;
    for (const Buf* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Points must be in rising order of time. Before the first and after the last the end values hold.
// Between (0, 0) and (2, 1), t = 0.5 gives 0.25. Two points at one time make a jump, with the
// later value valid from that moment on.
double Env::operator()(double t) const {
    if (pts_.empty()) return 0.0;
    if (t <= pts_.front().first) return pts_.front().second;
    for (size_t i = 1; i < pts_.size(); ++i) {
        if (t < pts_[i].first) {
            const auto& [t0, v0] = pts_[i - 1];
            const auto& [t1, v1] = pts_[i];
            return t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v1;
        }
    }
    return pts_.back().second;
}

// ---- Filters --------------------------------------------------------------------------
namespace {
// Dividing by a0 here makes the leading feedback coefficient 1, so the filter needs no division
// per sample.
Biquad Norm(double b0, double b1, double b2, double a0, double a1, double a2) {
    Biquad q;
    q.b0 = b0 / a0; q.b1 = b1 / a0; q.b2 = b2 / a0; q.a1 = a1 / a0; q.a2 = a2 / a0;
    return q;
}
// Keeps frequencies just under half the sample rate, where the sine in the biquads would reach 0
// and the tangent in Svf would grow without bound.
double ClampF(double f) { return std::clamp(f, 5.0, kRate * 0.49); }
}  // namespace

// At 0 Hz both coefficient sums come to 2 * (1 - c), so low frequencies pass at gain 1; at half
// the sample rate the numerator is 0. HighPass mirrors this by turning the sign of c in its
// numerator.
Biquad Biquad::LowPass(double f, double q) {
    double w = kTwoPi * ClampF(f) / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
    return Norm((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
}
Biquad Biquad::HighPass(double f, double q) {
    double w = kTwoPi * ClampF(f) / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
    return Norm((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
}
// The numerator cancels at 0 Hz and at half the sample rate, and the gain at the centre is 1
// whatever `q` is. A narrower band therefore lets less noise through but does not boost its
// centre.
Biquad Biquad::BandPass(double f, double q) {
    double w = kTwoPi * ClampF(f) / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
    return Norm(al, 0, -al, 1 + al, -2 * c, 1 - al);
}
// The gain is split between numerator and denominator, hence 40 and not 20: +6 dB gives A of about
// 1.41 and a centre gain of A * A, about 2. At 0 dB both halves are equal and the signal passes
// unchanged.
Biquad Biquad::Peak(double f, double q, double db) {
    double A = std::pow(10.0, db / 40), w = kTwoPi * ClampF(f) / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
    return Norm(1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
}
// Below `f` the gain tends to A * A, above it to 1. The factor sqrt(2) / 2 in `al` fixes the
// slope, so there is no `q` to pass. HighShelf is the same with the two sides exchanged.
Biquad Biquad::LowShelf(double f, double db) {
    double A = std::pow(10.0, db / 40), w = kTwoPi * ClampF(f) / kRate, c = std::cos(w), s = std::sin(w);
    double al = s / 2 * std::sqrt(2.0), sa = 2 * std::sqrt(A) * al;
    return Norm(A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - sa),
                (A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - sa);
}
Biquad Biquad::HighShelf(double f, double db) {
    double A = std::pow(10.0, db / 40), w = kTwoPi * ClampF(f) / kRate, c = std::cos(w), s = std::sin(w);
    double al = s / 2 * std::sqrt(2.0), sa = 2 * std::sqrt(A) * al;
    return Norm(A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa),
                (A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sa);
}

// The coefficients are worked out again only when `f` or `q` changes, which spares the tangent for
// steady filters yet allows a sweep at each sample. The outputs are low, band and high, and they
// add up to the input. The band output is scaled by k so its peak stays at 1.
Svf::Out Svf::Tick(double x, double f, double q) {
    if (f != lastF || q != lastQ) {
        lastF = f;
        lastQ = q;
        double g = std::tan(kPi * ClampF(f) / kRate);
        k = 1.0 / std::max(q, 0.05);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    double v3 = x - ic2;
    double v1 = a1 * ic1 + a2 * v3;
    double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2 * v1 - ic1;
    ic2 = 2 * v2 - ic2;
    return {v2, v1 * k, x - k * v1 - v2};
}

double Pink::Tick(Rng& r) {
    double w = r.Bi();
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    double out = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    return out * 0.2;
}

namespace {
// A correction that rounds off a jump over one sample on each side. It is -1 right at the jump (t
// = 0), 0 from dt to 1 - dt, and nears +1 as t nears 1. The callers cap dt at 0.5 so the two zones
// do not overlap.
double PolyBlep(double t, double dt) {
    if (t < dt) { t /= dt; return t + t - t * t - 1.0; }
    if (t > 1.0 - dt) { t = (t - 1.0) / dt; return t * t + t + t + 1.0; }
    return 0.0;
}
}  // namespace

// At phase 0 the raw value -1 less the correction of -1 gives 0, halfway up the jump. That
// softening is what holds back aliasing at high pitches.
double Osc::Saw(double f) {
    double dt = std::min(f / kRate, 0.5);
    double v = 2.0 * ph - 1.0 - PolyBlep(ph, dt);
    Advance(f);
    return v;
}

double Osc::Pulse(double f, double width) {
    double dt = std::min(f / kRate, 0.5);
    double v = ph < width ? 1.0 : -1.0;
    v += PolyBlep(ph, dt);
    // The phase counted from the falling edge, wrapped into 0 to 1: with a width of 0.25, phase
    // 0.1 gives -0.15 and so 0.85. The rising edge at 0 adds its correction, the falling one
    // subtracts it.
    double t2 = ph - width;
    t2 -= std::floor(t2);
    v -= PolyBlep(t2, dt);
    Advance(f);
    return v;
}

double Delay::Read(double delaySeconds) const {
    // Holds the delay between one sample and two less than the buffer, so both samples read lie
    // inside the stored past. In a buffer of 10 with w_ at 2, a delay of 3.5 gives -1.5, wrapped
    // to 8.5: the mean of entries 8 and 9.
    double d = std::clamp(delaySeconds * kRate, 1.0, static_cast<double>(buf_.size() - 2));
    double pos = static_cast<double>(w_) - d;
    while (pos < 0) pos += static_cast<double>(buf_.size());
    size_t i0 = static_cast<size_t>(pos);
    double fr = pos - static_cast<double>(i0);
    size_t i1 = (i0 + 1) % buf_.size();
    return buf_[i0] * (1 - fr) + buf_[i1] * fr;
}

// ---- Reverb ---------------------------------------------------------------------------
namespace {
// One echo loop. The oldest sample is both the output and, smoothed by `damp`, what is fed back,
// so each pass loses more of the highs. The output must be read before its place is overwritten.
struct Comb {
    std::vector<double> buf;
    size_t i = 0;
    double store = 0;
    double Tick(double x, double fb, double damp) {
        double y = buf[i];
        store = y * (1 - damp) + store * damp;
        buf[i] = x + store * fb;
        i = (i + 1) % buf.size();
        return y;
    }
};
// Spreads each echo into a dense series, where the combs alone would sound like separate repeats.
struct AllPass {
    std::vector<double> buf;
    size_t i = 0;
    double Tick(double x) {
        double b = buf[i];
        double y = -x + b;
        buf[i] = x + b * 0.5;
        i = (i + 1) % buf.size();
        return y;
    }
};
}  // namespace

// The input goes through eight combs side by side and then four all-passes in a row for the tail;
// dry sound and early reflections are added directly. The buffer is replaced by the longer result.
void Reverb(Buf& b, const ReverbParams& params) {
    static constexpr std::array<int, 8> kComb = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr std::array<int, 4> kAll = {556, 441, 341, 225};
    // early reflections off the nearest surfaces (ms, gain): they fill the first few
    // milliseconds after a click the way a real room does
    static constexpr std::array<std::pair<double, double>, 6> kEarly = {
        {{2.3, 0.55}, {4.1, 0.42}, {6.7, 0.36}, {9.2, 0.27}, {12.9, 0.2}, {17.6, 0.14}}};
    // The comb lengths are counted at 44100 Hz, so they are scaled to kRate and by the room's
    // size. The all-passes follow the rate only. At least 8 samples remain, so no ring buffer is
    // empty.
    const double scale = kRate / 44100.0 * params.size;
    std::vector<Comb> combs(kComb.size());
    for (size_t k = 0; k < kComb.size(); ++k)
        combs[k].buf.assign(static_cast<size_t>(std::max(8.0, kComb[k] * scale)), 0.0);
    std::vector<AllPass> alls(kAll.size());
    for (size_t k = 0; k < kAll.size(); ++k)
        alls[k].buf.assign(static_cast<size_t>(std::max(8.0, kAll[k] * kRate / 44100.0)), 0.0);
    std::array<size_t, kEarly.size()> early;
    for (size_t k = 0; k < kEarly.size(); ++k) early[k] = Samples(kEarly[k].first * 0.001 * std::max(0.3, params.size));
    const double earlyGain = params.wet * std::min(1.0, 0.5 + params.room);
    const size_t pre = Samples(params.preDelay);
    // A room of 0 to 1 gives a feedback of 0.7 to 0.98. It must stay below 1, or the combs would
    // not die away and the length limit below would make no sense.
    const double fb = 0.7 + 0.28 * params.room;
    // the tail runs in 10 ms blocks until one is 70 dB under the loudest output, or for the
    // combs' 60 dB decay time and a half when that never happens
    const double longest = kComb.back() * scale / kRate;
    // Each pass through the longest comb loses -20 * log10(fb) dB. With a room of 0.5, fb is 0.84
    // and loses about 1.51 dB, so 60 dB take about 40 passes of 36.7 ms at size 1, or 1.45 s, and
    // half as much again is 2.18 s.
    const size_t cap = b.size() + pre + Samples(std::max(params.tail, 1.5 * longest * 60.0 / (-20.0 * std::log10(fb))));
    const size_t block = Samples(0.01);
    Buf out;
    out.reserve(b.size() + Samples(std::max(params.tail, 1.0)));
    double loudest = 0, blockPeak = 0;
    for (size_t i = 0; i < cap; ++i) {
        // The pre-delay holds back the combs' input only; the dry sound and the early reflections
        // keep their own times.
        double x = (i >= pre && i - pre < b.size()) ? b[i - pre] : 0.0;
        double acc = 0;
        for (auto& c : combs) acc += c.Tick(x * 0.015, fb, params.damp);
        for (auto& a : alls) acc = a.Tick(acc);
        double er = 0;
        for (size_t k = 0; k < kEarly.size(); ++k)
            if (i >= early[k] && i - early[k] < b.size()) er += kEarly[k].second * b[i - early[k]];
        double dry = i < b.size() ? b[i] : 0.0;
        double y = dry * params.dry + acc * params.wet * 3.0 + er * earlyGain;
        out.push_back(static_cast<float>(y));
        loudest = std::max(loudest, std::fabs(y));
        blockPeak = std::max(blockPeak, std::fabs(y));
        if ((i + 1) % block == 0) {
            // Tested at the end of a block and only once source, pre-delay and the requested tail
            // are over, so a quiet passage in the source does not end the sound early.
            if (i >= b.size() + pre + Samples(params.tail) && blockPeak < loudest * 3.2e-4) break;
            blockPeak = 0;
        }
    }
    b.swap(out);
}

void Echo(Buf& b, double delaySeconds, double feedback, double mix, double lowpass) {
    size_t d = std::max<size_t>(1, Samples(delaySeconds));
    // Counts the repeats until one is at a thousandth of the first: a feedback of 0.5 gives 9.97,
    // rounded up to 10. The buffer grows by that many delays, at most 12. Feedback is expected to
    // be below 1.
    int repeats = static_cast<int>(std::ceil(std::log(0.001) / std::log(std::max(feedback, 0.01))));
    b.resize(b.size() + d * static_cast<size_t>(std::min(repeats, 12)), 0.0f);
    std::vector<double> line(d, 0.0);
    OnePole lp;
    for (size_t i = 0; i < b.size(); ++i) {
        // Read before the same place is written, which makes the delay exactly `d` samples. The
        // low-pass sits inside the loop, so each repeat is duller than the one before.
        double delayed = line[i % d];
        double y = b[i] + mix * delayed;
        line[i % d] = lp.Lp(b[i] + feedback * delayed, lowpass);
        b[i] = static_cast<float>(y);
    }
}

// Adds one decaying sine to what `b` already holds and never lengthens it. Frequencies that cannot
// be represented are left out silently. `phase` is in turns, so 0.25 starts at the crest.
void AddPartial(Buf& b, double f, double amp, double attack, double tau, double phase) {
    if (f <= 0 || f >= kRate * 0.49) return;
    const double w = kTwoPi * f / kRate;
    const double cr = std::cos(w), ci = std::sin(w);
    double re = std::cos(kTwoPi * phase), im = std::sin(kTwoPi * phase);
    const double decay = std::exp(-1.0 / (tau * kRate));
    const size_t na = Samples(attack);
    // After nine time constants the partial is down to e^-9, about 0.00012, so the rest is not
    // computed.
    const size_t n = std::min(b.size(), na + Samples(tau * 9.0));
    double env = 1.0;
    for (size_t i = 0; i < n; ++i) {
        // The attack rises in a straight line to just under 1; only after it does `env` begin to
        // shrink, so the decay starts from full level.
        double a = i < na ? static_cast<double>(i) / na : (env *= decay);
        b[i] += static_cast<float>(amp * a * im);
        // Turns the phasor by one sample's angle with four multiplications, which avoids a sine
        // per sample. Rounding slowly changes its length, so it is brought back to 1 every 1024
        // samples.
        double nre = re * cr - im * ci;
        im = re * ci + im * cr;
        re = nre;
        if ((i & 1023) == 0) {  // keep the phasor on the unit circle
            double m = 1.0 / std::sqrt(re * re + im * im);
            re *= m;
            im *= m;
        }
    }
}

void Drive(Buf& b, double amount) {
    // Scaled so that an input of 1 still gives 1, however strong the drive. `amount` must not be
    // 0.
    double norm = 1.0 / std::tanh(amount);
    for (auto& s : b) s = static_cast<float>(std::tanh(s * amount) * norm);
}

// The source is written into a delay line and read back by the sound's travel time, so at 34.3 m
// it arrives 0.1 s late. The pitch change needs no code of its own: as the distance shrinks, the
// reading point moves faster than the writing one.
Buf Doppler(const Buf& src, const std::function<double(double)>& distance, double refDistance, double lawExponent, double lead) {
    const double c = 343.0;
    Delay line(1.5);
    Buf out(src.size() + Samples(1.5), 0.0f);  // the last of the source still on its way
    OnePole air;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        line.Push(i < src.size() ? src[i] : 0.0);
        double d = std::max(distance(t), 0.5);
        double delayed = line.Read(d / c);
        // The level follows the distance by a power law, but stops rising below 0.3 of the
        // reference distance, where the ratio is held at 3.33. A close pass therefore cannot blow
        // up.
        double gain = std::pow(refDistance / std::max(d, refDistance * 0.3), lawExponent);
        // air absorbs highs with distance
        double cutoff = std::clamp(18000.0 * refDistance / d, 1500.0, 18000.0);
        out[i] = static_cast<float>(air.Lp(delayed * gain, cutoff));
    }
    // Cuts `lead` seconds off the front, capped at the whole length.
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), Samples(lead))));
    return out;
}

// ---- Voices ----------------------------------------------------------------------------
Formants VowelFormants(Vowel v) {
    // Each vowel has four resonances, given as frequencies, bandwidths and gains; the first always
    // has gain 1, so vowels differ by how far the upper ones fall below it.
    switch (v) {
    case Vowel::A: return {{750, 1250, 2550, 3500}, {90, 110, 140, 200}, {1.0, 0.55, 0.25, 0.1}};
    case Vowel::E: return {{450, 1900, 2600, 3500}, {70, 110, 150, 200}, {1.0, 0.4, 0.3, 0.1}};
    case Vowel::I: return {{290, 2250, 2900, 3600}, {60, 100, 150, 200}, {1.0, 0.25, 0.25, 0.1}};
    case Vowel::O: return {{500, 860, 2500, 3400}, {80, 100, 150, 200}, {1.0, 0.5, 0.12, 0.06}};
    case Vowel::U: return {{330, 750, 2400, 3300}, {60, 90, 150, 200}, {1.0, 0.3, 0.06, 0.04}};
    case Vowel::M: return {{250, 1100, 2300, 3300}, {50, 200, 250, 300}, {1.0, 0.06, 0.03, 0.02}};
    case Vowel::Er: return {{480, 1350, 1700, 3300}, {80, 100, 120, 200}, {1.0, 0.4, 0.3, 0.08}};
    case Vowel::Ae: return {{660, 1700, 2400, 3400}, {90, 120, 150, 200}, {1.0, 0.5, 0.3, 0.1}};
    }
    // Reached only by a value outside the enumeration; it ends at once, as A has its own case.
    return VowelFormants(Vowel::A);
}

Formants MixFormants(const Formants& a, const Formants& b, double t) {
    Formants o{};
    for (int i = 0; i < 4; ++i) {
        o.f[i] = Lerp(a.f[i], b.f[i], t);
        o.bw[i] = Lerp(a.bw[i], b.bw[i], t);
        o.gain[i] = Lerp(a.gain[i], b.gain[i], t);
    }
    return o;
}

Formants ScaleFormants(const Formants& a, double k) {
    Formants o = a;
    // Bandwidths grow by the square root only: k = 1.44 raises frequencies by 1.44 but widths by
    // 1.2, so the resonances become somewhat sharper.
    for (int i = 0; i < 4; ++i) { o.f[i] *= k; o.bw[i] *= std::sqrt(k); }
    return o;
}

// A pulse train at the pitch f0 is mixed with noise and sent through four resonators side by side,
// whose settings make the vowel. Callbacks left empty fall back to vowel A, full level, 150 Hz and
// a breath share of 0.1.
Buf Voice(const VoiceParams& s, Rng& r) {
    // The amplitude may rise at once but falls at most as fast as a 6 ms decay: the vocal
    // tract rings on after the glottis closes, so no syllable ends in a cliff.
    const double fallPerSample = std::exp(-1.0 / (0.006 * kRate));
    double level = 0;
    // The extra 40 ms hold the forced decay: more than six of its 6 ms time constants, by which
    // the level is near a thousandth.
    Buf out = Make(s.dur + 0.04);
    Svf res[4];
    OnePole tilt;
    OnePole hpDc;
    double ph = 0, jit = 0, shim = 1.0, vib = 0;
    double vibPh = r.Uni();
    Formants fm = s.formants ? s.formants(0) : VowelFormants(Vowel::A);
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        // The vowel is refreshed every 64 samples, since the callback may blend whole tables and
        // formants move slowly.
        if ((i & 63) == 0 && s.formants) fm = s.formants(t);
        // The amplitude callback is never asked at or beyond `dur`. Callers rely on this, as in
        // CheerVoices, where the power of 1 - u needs a positive base.
        double a = t >= s.dur ? 0.0 : (s.amp ? s.amp(t) : 1.0);
        level = std::max(std::max(a, 0.0), level * fallPerSample);
        a = level;
        vib = s.vibratoDepth * std::sin(kTwoPi * vibPh);
        vibPh += s.vibratoHz / kRate;
        // Vibrato depth is in semitones, hence the division by 12. Jitter and shimmer are drawn
        // anew only when a cycle ends, so pitch and level vary from one cycle to the next and not
        // within one.
        double f0 = (s.f0 ? s.f0(t) : 150.0) * std::pow(2.0, vib / 12.0) * (1.0 + jit);
        ph += f0 / kRate;
        double pulse;
        if (ph >= 1.0) {
            ph -= std::floor(ph);
            jit = s.jitter * r.Norm();
            shim = 1.0 + s.shimmer * r.Norm();
        }
        // Rosenberg-like glottal flow derivative: rise then a sharp closure.
        const double open = 0.6;
        // The flow opens up to 0.396 of the cycle, then swings down to -1.6 at 0.6 and drops to 0
        // for the closed rest. That sudden return supplies the voice's overtones.
        if (ph < open * 0.66) pulse = std::sin(kPi * ph / (open * 0.66)) * 0.6;
        else if (ph < open) pulse = -std::sin(kPi * 0.5 * (ph - open * 0.66) / (open * 0.34)) * 1.6;
        else pulse = 0.0;
        double voiced = tilt.Lp(pulse * shim, s.tilt);
        double br = s.breath ? s.breath(t) : 0.1;
        double noise = r.Bi() * 0.6;
        double src = voiced * (1.0 - br) * 3.0 + noise * br;
        double y = 0;
        // A resonator's q is its frequency over its bandwidth: 750 Hz with a width of 90 gives
        // about 8.3.
        for (int k = 0; k < 4; ++k) y += fm.gain[k] * res[k].Bp(src, fm.f[k], fm.f[k] / fm.bw[k]);
        out[i] = static_cast<float>(hpDc.Hp(y * a, 60.0));
    }
    return out;
}

Buf Breath(double dur, double level, bool inhale, Rng& r) {
    Buf out = Make(dur);
    Svf f1, f2;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double x = t / dur;
        // The power shifts the crest of the half sine: an inhaled breath is loudest at about 0.32
        // of its length, an exhaled one at about 0.61. The noise band rises while inhaling and
        // sinks while exhaling.
        double env = std::sin(kPi * std::pow(x, inhale ? 0.6 : 1.4));
        double n = r.Bi();
        double centre = inhale ? 1800 + 900 * x : 1200 - 300 * x;
        double y = f1.Bp(n, centre, 1.2) + 0.5 * f2.Bp(n, centre * 2.3, 2.0);
        out[i] = static_cast<float>(y * env * level);
    }
    return out;
}

Buf Laugh(const LaughParams& s, Rng& r) {
    const double period = 1.0 / s.rate;
    Buf out;
    Formants base = ScaleFormants(VowelFormants(s.vowel), s.formantScale);
    Formants h = ScaleFormants(VowelFormants(Vowel::Er), s.formantScale);
    double at = 0;  // where the syllable starts on a loose phrase
    for (int k = 0; k < s.syllables; ++k) {
        // Runs from 0 at the first syllable to 1 at the last; a single syllable stays at 0 and
        // avoids dividing by zero. Pitch and level sink along it, the pitch reaching `fall` times
        // its start.
        double pos = s.syllables > 1 ? static_cast<double>(k) / (s.syllables - 1) : 0.0;
        double f0 = s.f0 * std::pow(s.fall, pos) * (1.0 + 0.04 * r.Bi());
        double dur = period * (0.85 + 0.3 * r.Uni());
        double onset = 0.035 + 0.02 * r.Uni();
        double vdur = period * s.voicedFrac;
        double lvl = (0.75 + 0.25 * r.Uni()) * (1.0 - 0.35 * pos);
        VoiceParams v;
        v.dur = dur;
        v.jitter = s.jitter;
        v.f0 = [=](double t) { return f0 * (1.05 - 0.12 * t / dur); };
        // Up to `onset` a breathy h swells, then the vowel sets in. Its half sine starts at 0.25
        // and so near its crest, and the ramp over the first tenth lifts it from 0.35 to full. It
        // reaches 0 at u of about 0.83.
        v.amp = [=](double t) {
            if (t < onset) return 0.35 * t / onset;
            double u = (t - onset) / vdur;
            if (u > 1) return 0.0;
            return lvl * std::sin(kPi * std::min(1.0, 0.25 + u * 0.9)) * (u < 0.1 ? 0.35 + 6.5 * u : 1.0);
        };
        v.breath = [=](double t) { return t < onset ? 0.95 : s.breathiness; };
        v.formants = [=](double t) { return t < onset ? h : base; };
        Buf syl = Voice(v, r);
        // Without looseness syllables sit on an even grid, so timing errors do not add up. With
        // it, each gap is added to the last and the gaps widen towards the end by up to 35
        // percent.
        MixAt(out, syl, (s.looseness > 0 ? at : k * period) + 0.01 * r.Uni());
        if (s.looseness > 0) at += period * (1.0 + s.looseness * r.Bi()) * (1.0 + 0.35 * pos);
    }
    return out;
}

Buf Cry(const CryParams& s, Rng& r) {
    Buf out;
    double t0 = 0;
    for (int p = 0; p < s.phrases; ++p) {
        double len = s.phraseLen * (0.8 + 0.4 * r.Uni());
        double f0 = s.f0 * (0.92 + 0.16 * r.Uni());
        VoiceParams v;
        v.dur = len;
        v.jitter = 0.02;
        v.shimmer = 0.12;
        v.vibratoHz = s.vibratoHz * (0.9 + 0.2 * r.Uni());
        v.vibratoDepth = s.vibratoDepth;
        v.tilt = 1400;
        double sobRate = 5.0 + 2.0 * r.Uni();
        // The pitch rises in a half sine, crests at about 0.36 of the phrase and sags at the end.
        // The lambdas copy their values, so they stay valid while Voice calls them.
        v.f0 = [=](double t) {
            double u = t / len;
            return f0 * (0.85 + 0.35 * std::sin(kPi * std::min(1.0, u * 1.4)) - 0.15 * u);
        };
        v.amp = [=](double t) {
            double u = t / len;
            double e = std::min(1.0, u * 8.0) * std::min(1.0, (1.0 - u) * 4.0);
            // The sob dips the level several times a second: with sob = 0.6 it swings between 0.4
            // and 1, starting at the low point.
            if (s.sob > 0) e *= 1.0 - s.sob * 0.5 * (1.0 + std::cos(kTwoPi * sobRate * t));
            return e;
        };
        Formants a = ScaleFormants(VowelFormants(Vowel::A), s.formantScale);
        Formants e = ScaleFormants(VowelFormants(Vowel::Ae), s.formantScale);
        Formants u = ScaleFormants(VowelFormants(Vowel::U), s.formantScale);
        v.formants = [=](double t) {
            double x = t / len;
            // The mouth opens from U to A over the first 15 percent and then drifts from A to Ae
            // over the rest.
            return x < 0.15 ? MixFormants(u, a, x / 0.15) : MixFormants(a, e, Smooth((x - 0.15) / 0.85));
        };
        v.breath = [=](double) { return s.breathiness; };
        Buf ph = Voice(v, r);
        MixAt(out, ph, t0);
        t0 += len + 0.05;
        // A sobbing breath is put between phrases only, not after the last; `t0` moves past it and
        // a short pause on either side.
        if (p + 1 < s.phrases) {
            double inh = 0.25 + 0.2 * r.Uni();
            Buf b = Breath(inh, 0.1, true, r);
            MixAt(out, b, t0);
            t0 += inh + 0.05;
        }
    }
    return out;
}

// ---- Textures --------------------------------------------------------------------------
void GrainCloud(Buf& out, double start, double dur, const std::function<double(double)>& rate,
                const std::function<void(Buf&, double)>& grain, Rng& r) {
    double t = 0;
    while (true) {
        // The gap to the next grain is random around 1 / rate, with the rate read at the current
        // time. The floor keeps that quotient finite; grains that fall where the rate is near zero
        // are then skipped. `rate` sees time from 0, `grain` gets it with `start` added.
        double rt = std::max(rate(t), 1e-3);
        t += r.Exp(1.0 / rt);
        if (t >= dur) break;
        if (rate(t) < 1e-3) continue;
        grain(out, start + t);
    }
}

Buf Applause(const ApplauseParams& s, Rng& r) {
    Buf out = Make(s.dur + 0.3);
    for (int c = 0; c < s.clappers; ++c) {
        // Each clapper draws from a generator of its own, so how often one claps does not shift
        // the random values of the next.
        Rng cr = r.Fork();
        double rate = cr.Uni(s.minRate, s.maxRate);
        double centre = cr.Uni(800, 2500);
        double q = cr.Uni(1.0, 2.0);
        double decay = cr.Uni(0.005, 0.02);
        double level = cr.Uni(0.4, 1.0);
        double u = cr.Uni();
        // Squaring favours small values: a draw of 0.5 starts after a quarter of the swell.
        double startT = s.swell * u * u;  // most hands join early: the crowd is heard at once
        double stopT = s.dur - cr.Uni(0, s.fade);
        Biquad bp = Biquad::BandPass(centre, q);
        Biquad bp2 = Biquad::BandPass(centre * 0.55, 1.5);
        double t = startT + cr.Uni(0, 1.0 / rate) * u;
        std::vector<double> hits;
        while (t < stopT) {
            hits.push_back(t);
            t += (1.0 / rate) * cr.Uni(0.85, 1.15);
        }
        // each clap rings through this clapper's own hands (band-passes), filtered on its own
        // short stretch rather than over the whole file
        for (double h : hits) {
            double v = level * cr.Uni(0.6, 1.0);
            double fadeOut = h > stopT - 0.8 ? std::max(0.0, (stopT - h) / 0.8) : 1.0;
            // Copies of the filters, so each clap starts from their resting state with no ringing
            // left from the last one.
            Biquad f1 = bp, f2 = bp2;
            Buf clap = Make(decay * 6 + 0.03);
            for (size_t i = 0; i < clap.size(); ++i) {
                double age = i / kRate;
                double x = age < decay * 6 ? cr.Bi() * std::exp(-age / decay) * v * fadeOut : 0.0;
                clap[i] = static_cast<float>(f1.Tick(x) + 0.4 * f2.Tick(x));
            }
            MixAt(out, clap, h);
        }
    }
    // Claps of different people are unrelated, so their sum grows with the square root of their
    // number. 100 clappers are scaled by 0.1, which keeps the level about the same for any crowd;
    // there must be at least one.
    Scale(out, 1.0 / std::sqrt(static_cast<double>(s.clappers)));
    return out;
}

Buf CheerVoices(double dur, int voices, double formantScale, Rng& r) {
    Buf out = Make(dur);
    for (int k = 0; k < voices; ++k) {
        double len = r.Uni(0.6, 1.6);
        // Picks a start that lets the cry end within `dur`. When `dur` is too short for it, MixAt
        // lengthens the result.
        double st = r.Uni(0, std::max(0.01, dur - len));
        double f0 = r.Uni(180, 420) * (formantScale > 1.1 ? 1.5 : 1.0);
        double fs = formantScale * r.Uni(0.95, 1.15);
        VoiceParams v;
        v.dur = len;
        v.vibratoHz = r.Uni(4, 7);
        v.vibratoDepth = 0.3;
        v.f0 = [=](double t) { double u = t / len; return f0 * (1.0 + 0.45 * std::sin(kPi * std::min(1.0, u * 1.3))); };
        v.amp = [=](double t) { double u = t / len; return std::min(1.0, u * 6) * std::pow(1.0 - u, 0.7); };
        Formants u = ScaleFormants(VowelFormants(Vowel::U), fs), o = ScaleFormants(VowelFormants(Vowel::O), fs);
        v.formants = [=](double t) { return MixFormants(u, o, Smooth(t / len * 1.5)); };
        v.breath = [](double) { return 0.3; };
        MixAt(out, Voice(v, r), st, r.Uni(0.3, 0.8));
    }
    return out;
}

Buf Whistle(double dur, double f, Rng& r) {
    Buf out = Make(dur);
    Osc o;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        // Glides up from 0.8 of the pitch during the first 30 percent, holds, and sinks to 0.75
        // during the last 30. The comparison at the end counts as 0 or 1 and switches the fall on.
        double freq = f * (u < 0.3 ? 0.8 + 0.2 * Smooth(u / 0.3) : 1.0 - 0.25 * Smooth((u - 0.7) / 0.3) * (u > 0.7));
        double env = std::min(1.0, t / 0.03) * std::min(1.0, (dur - t) / 0.08);
        out[i] = static_cast<float>((o.Sine(freq) + 0.05 * r.Bi()) * env * 0.5);
    }
    return out;
}

// ---- Instruments ------------------------------------------------------------------------
void Play(Buf& out, const std::vector<Note>& notes, double bpm, double offset, const Instrument& inst, Rng& r,
          double transpose) {
    // Converts beats to seconds: at 120 bpm a beat lasts 0.5 s, so beat 3 sounds 1.5 s after
    // `offset`. Notes with a number of 0 or less are rests, judged before the transposition.
    const double spb = 60.0 / bpm;
    for (const Note& n : notes) {
        if (n.midi <= 0) continue;
        inst(out, offset + n.beat * spb, n.len * spb, MidiHz(n.midi + transpose), n.vel, r);
    }
}

namespace {
void Put(Buf& out, double start, const Buf& b, double gain) { MixAt(out, b, start, gain); }
}

void Pluck(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    double len = std::max(dur, 0.3) + 0.1 + RingOut(0.08);
    Buf b = Make(len);
    // The line holds one period of the tone, rounded down to whole samples, so high notes are
    // tuned more coarsely. Two samples are the least the averaging needs.
    size_t p = std::max<size_t>(2, static_cast<size_t>(kRate / f));
    std::vector<double> line(p);
    for (auto& x : line) x = r.Bi();
    double last = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        size_t k = i % p;
        double y = line[k];
        // Each pass averages neighbouring samples and loses 0.4 percent, so the noise burst turns
        // into a tone whose highs fade first, as on a plucked string. `last` must hold the sample
        // before it was averaged.
        double nv = 0.5 * (y + last) * 0.996;
        last = y;
        line[k] = nv;
        double t = i / kRate;
        double rel = t > dur + 0.1 ? std::exp(-(t - dur - 0.1) / 0.08) : 1.0;
        b[i] = static_cast<float>(y * rel);
    }
    Put(out, start, b, 0.5 * vel);
}

void Pizz(Buf& out, double start, double, double f, double vel, Rng& r) {
    Buf b = Make(RingOut(0.12));
    Osc o1(r.Uni()), o2(r.Uni());
    Svf lp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Perc(t, 0.003, 0.12);
        double x = o1.Saw(f) + 0.5 * o2.Saw(f * 2.003);
        // The filter closes from 3800 Hz towards 300 within a few hundredths of a second, so the
        // pluck is bright only at its start. The length passed by the caller is ignored.
        b[i] = static_cast<float>(lp.Lp(x, 300 + 3500 * std::exp(-t / 0.05), 1.2) * env);
    }
    Put(out, start, b, 0.35 * vel);
}

void Brass(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    double len = dur + 0.25;
    Buf b = Make(len);
    Fm fm1, fm2;
    fm2.car.ph = r.Uni();
    double vibPh = r.Uni();
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.04, 0.1, 0.8, 0.2);
        // A second envelope drives the modulation depth, so the tone is brightest when loudest.
        // The pitch starts 2 percent low and slides up, and vibrato sets in after a quarter of a
        // second.
        double bright = Adsr(t, dur, 0.06, 0.15, 0.6, 0.2);
        double vib = t > 0.25 ? 0.004 * std::sin(kTwoPi * (5.2 * t + vibPh)) : 0.0;
        double ff = f * (1.0 + vib) * (1.0 - 0.02 * std::exp(-t / 0.03));
        double x = fm1.Tick(ff, 1.0, 1.0 + 3.2 * bright * vel) + 0.5 * fm2.Tick(ff * 1.003, 1.0, 0.8 + 2.0 * bright);
        b[i] = static_cast<float>(x * env);
    }
    Put(out, start, b, 0.25 * vel);
}

void Bell(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    static constexpr double kRatio[] = {0.5, 1.0, 1.183, 1.506, 2.0, 2.514, 2.662, 3.011, 4.166};
    static constexpr double kAmp[] = {0.35, 1.0, 0.6, 0.45, 0.5, 0.25, 0.2, 0.15, 0.08};
    const double longest = 1.3 * (f < 800 ? 1.3 : 0.8);
    Buf b = Make(std::max(dur, 0.5) + RingOut(longest));
    for (size_t k = 0; k < std::size(kRatio); ++k) {
        double pf = f * kRatio[k];
        // Partials above 20 kHz are left out, and with them their random phase, so the number of
        // draws depends on the note's pitch.
        if (pf > 20000) continue;
        // Higher partials ring for less time: the third, with k = 2, for half as long as the
        // first. Low bells below 800 Hz ring longer overall.
        double tau = longest / (1.0 + k * 0.5);
        AddPartial(b, pf, kAmp[k], 0.002, tau, r.Uni());
    }
    Put(out, start, b, 0.15 * vel);
}

void Xylo(Buf& out, double start, double, double f, double vel, Rng& r) {
    Buf b = Make(RingOut(0.12));
    AddPartial(b, f, 1.0, 0.001, 0.12, r.Uni());
    // The upper partials decay five and fifteen times faster than the ground tone, which leaves a
    // hard strike followed by a pure note.
    AddPartial(b, f * 3.93, 0.5, 0.001, 0.025);
    AddPartial(b, f * 9.2, 0.2, 0.0005, 0.008);
    Put(out, start, b, 0.35 * vel);
}

void Marimba(Buf& out, double start, double, double f, double vel, Rng& r) {
    Buf b = Make(RingOut(0.3));
    AddPartial(b, f, 1.0, 0.002, 0.3, r.Uni());
    AddPartial(b, f * 4.0, 0.25, 0.001, 0.05);
    Put(out, start, b, 0.35 * vel);
}

void Chip(Buf& out, double start, double dur, double f, double vel, Rng&) {
    Buf b = Make(dur + 0.05);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // The level sinks to 0.7 by the end of the note, and the release starts from that same
        // 0.7, so there is no step between them.
        double env = std::min(1.0, t / 0.003) * (t < dur ? 1.0 - 0.3 * t / std::max(dur, 0.01) : 0.7 * Fall((t - dur) / 0.05));
        b[i] = static_cast<float>(o.Pulse(f, 0.25) * env);
    }
    Put(out, start, b, 0.12 * vel);
}

void ChipTri(Buf& out, double start, double dur, double f, double vel, Rng&) {
    Buf b = Make(dur + 0.05);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = std::min(1.0, t / 0.003) * Fall((t - dur) / 0.05);
        double tri = o.Tri(f);
        b[i] = static_cast<float>(std::round(tri * 7.5) / 7.5 * env);  // stepped like a 4-bit DAC
    }
    Put(out, start, b, 0.25 * vel);
}

void Flute(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur + 0.2);
    Osc o(r.Uni());
    Svf n;
    double vibPh = r.Uni();
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.05, 0.1, 0.85, 0.15);
        double vib = t > 0.15 ? 0.006 * std::sin(kTwoPi * (5.0 * t + vibPh)) : 0;
        double s = o.Sine(f * (1 + vib));
        // Uses the oscillator's own phase at twice the angle, so the overtone stays exactly an
        // octave above through the vibrato.
        double h = std::sin(2 * kTwoPi * o.ph) * 0.2;
        double breath = n.Bp(r.Bi(), f * 2, 2.0) * 0.15;
        b[i] = static_cast<float>((s + h + breath) * env);
    }
    Put(out, start, b, 0.3 * vel);
}

void Reed(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur + 0.1);
    Osc o(r.Uni());
    Svf f1, f2;
    double vibPh = r.Uni();
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.02, 0.05, 0.85, 0.08);
        double vib = t > 0.12 ? 0.01 * std::sin(kTwoPi * (5.5 * t + vibPh)) : 0;
        double x = o.Pulse(f * (1 + vib), 0.3);
        // Two fixed resonances give the nasal colour whatever the note; the saturation after them
        // adds overtones and limits peaks.
        double y = f1.Bp(x, 1100, 2.5) + 0.7 * f2.Bp(x, 2600, 3.0) + 0.3 * x;
        b[i] = static_cast<float>(std::tanh(y * 1.5) * env);
    }
    Put(out, start, b, 0.2 * vel);
}

void Strings(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur + 0.5);
    Osc o[4] = {Osc(r.Uni()), Osc(r.Uni()), Osc(r.Uni()), Osc(r.Uni())};
    // Four saws between 0.6 percent flat and 0.7 percent sharp, each with a random start phase,
    // drift against each other and sound like several players.
    static constexpr double kDet[] = {-0.006, -0.002, 0.003, 0.007};
    Svf lp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.12, 0.2, 0.9, 0.4);
        double x = 0;
        for (int k = 0; k < 4; ++k) x += o[k].Saw(f * (1 + kDet[k]));
        b[i] = static_cast<float>(lp.Lp(x * 0.25, std::min(12000.0, f * 6 + 1500), 0.8) * env);
    }
    Put(out, start, b, 0.25 * vel);
}

void Pad(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur + 1.0);
    Osc o[3] = {Osc(r.Uni()), Osc(r.Uni()), Osc(r.Uni())};
    Svf lp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.5, 0.3, 0.8, 1.0);
        double x = o[0].Saw(f * 0.997) + o[1].Saw(f * 1.004) + 0.5 * o[2].Tri(f * 2.0);
        // The filter wanders slowly between 400 and 2000 Hz, so a held chord keeps moving.
        b[i] = static_cast<float>(lp.Lp(x * 0.3, 1200 + 800 * std::sin(t * 0.7), 0.9) * env);
    }
    Put(out, start, b, 0.2 * vel);
}

void SynthBass(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    Buf b = Make(dur + 0.1);
    Osc o(r.Uni()), s(r.Uni());
    Svf lp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.005, 0.1, 0.7, 0.06);
        // The sine an octave below gives weight that the closing filter does not take away.
        double x = o.Saw(f) * 0.6 + s.Sine(f * 0.5) * 0.6;
        b[i] = static_cast<float>(lp.Lp(x, 200 + 1800 * std::exp(-t / 0.08), 1.5) * env);
    }
    Put(out, start, b, 0.4 * vel);
}

void Organ(Buf& out, double start, double dur, double f, double vel, Rng&) {
    Buf b = Make(dur + 0.1);
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double env = Adsr(t, dur, 0.01, 0.05, 0.9, 0.06);
        // The phases come straight from the time, which works because the pitch is constant; a
        // gliding pitch needs an accumulated phase, as in Kick.
        double x = std::sin(kTwoPi * f * t) + 0.5 * std::sin(kTwoPi * 2 * f * t) + 0.3 * std::sin(kTwoPi * 3 * f * t) +
                   0.2 * std::sin(kTwoPi * 4 * f * t);
        b[i] = static_cast<float>(x * env * 0.4);
    }
    Put(out, start, b, 0.3 * vel);
}

// ---- Drums ------------------------------------------------------------------------------
void Kick(Buf& out, double start, double vel, Rng& r) {
    Buf b = Make(RingOut(0.16));
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // The pitch falls from 158 Hz towards 48. The phase is summed up step by step so that the
        // wave stays continuous while the frequency changes.
        double f = 48 + 110 * std::exp(-t / 0.035);
        ph += f / kRate;
        double x = std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.16) + 0.3 * r.Bi() * Perc(t, 0.0005, 0.004);
        b[i] = static_cast<float>(std::tanh(x * 1.5));
    }
    Put(out, start, b, 0.8 * vel);
}

void Snare(Buf& out, double start, double vel, Rng& r) {
    Buf b = Make(RingOut(0.09));
    Svf hp;
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        ph += (180 + 60 * std::exp(-t / 0.02)) / kRate;
        double tone = std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.05);
        // The noise goes through the band output at 3500 Hz, whatever the filter's name suggests,
        // and outlasts the drum's tone.
        double n = hp.Bp(r.Bi(), 3500, 0.7) * Perc(t, 0.001, 0.09);
        b[i] = static_cast<float>(0.6 * tone + 1.1 * n);
    }
    Put(out, start, b, 0.6 * vel);
}

void HiHat(Buf& out, double start, double vel, bool open, Rng& r) {
    Buf b = Make(RingOut(open ? 0.12 : 0.025));
    Svf hp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double n = hp.Hp(r.Bi(), 7000, 0.9);
        b[i] = static_cast<float>(n * Perc(t, 0.0005, open ? 0.12 : 0.025));
    }
    Put(out, start, b, 0.3 * vel);
}

void Clap(Buf& out, double start, double vel, Rng& r) {
    Buf b = Make(0.03 + RingOut(0.08));
    Svf bp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double e = 0;
        // Three short bursts 10 ms apart and a longer one at 30 ms imitate several hands that do
        // not quite meet at once.
        for (int k = 0; k < 3; ++k) e += Perc(t - k * 0.01, 0.0005, 0.006);
        e += Perc(t - 0.03, 0.001, 0.08);
        b[i] = static_cast<float>(bp.Bp(r.Bi(), 1400, 1.2) * e);
    }
    Put(out, start, b, 0.6 * vel);
}

void Tom(Buf& out, double start, double f, double vel, Rng& r) {
    Buf b = Make(RingOut(0.18));
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        ph += f * (1 + 0.5 * std::exp(-t / 0.04)) / kRate;
        b[i] = static_cast<float>(std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.18) + 0.2 * r.Bi() * Perc(t, 0.0005, 0.01));
    }
    Put(out, start, b, 0.6 * vel);
}

void Timpani(Buf& out, double start, double f, double vel, Rng& r) {
    static constexpr double kModes[] = {1.0, 1.5, 1.98, 2.44, 2.94};
    static constexpr double kAmp[] = {1.0, 0.6, 0.35, 0.2, 0.12};
    Buf b = Make(RingOut(0.9));
    for (size_t k = 0; k < std::size(kModes); ++k) AddPartial(b, f * kModes[k], kAmp[k], 0.002, 0.9 / (1 + k), r.Uni());
    Svf bp;
    // A short burst of noise around 400 Hz on top of the partials is the mallet's touch.
    for (size_t i = 0; i < b.size(); ++i) b[i] += static_cast<float>(0.6 * bp.Bp(r.Bi(), 400, 0.8) * Perc(i / kRate, 0.001, 0.015));
    Put(out, start, b, 0.5 * vel);
}

void TimpaniRoll(Buf& out, double start, double dur, double f, double vel, Rng& r) {
    // Only two hits are rendered, slightly apart in pitch, and played in turn. This saves
    // rendering one per stroke, and the random level hides the repetition while the roll grows
    // from a quarter to full strength.
    Buf one, two;
    Timpani(one, 0, f, 1.0, r);
    Timpani(two, 0, f * 1.003, 1.0, r);
    double t = 0;
    int k = 0;
    while (t < dur) {
        double u = t / dur;
        MixAt(out, (k++ % 2) ? two : one, start + t, vel * (0.25 + 0.75 * u) * r.Uni(0.8, 1.0));
        t += 0.055 + 0.01 * r.Uni();
    }
}

void Crash(Buf& out, double start, double vel, Rng& r) {
    Buf b = Make(RingOut(0.7));
    Svf hp, bp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        double x = hp.Hp(n, 4000, 0.7) + 0.5 * bp.Bp(n, 7500, 1.0);
        b[i] = static_cast<float>(x * Perc(t, 0.001, 0.7));
    }
    Put(out, start, b, 0.35 * vel);
}

void CymbalSwell(Buf& out, double start, double dur, double vel, Rng& r) {
    Buf b = Make(dur + RingOut(0.15));
    Svf hp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        // Both halves equal 1 at t = dur, so the swell passes into its decay without a step.
        // Halfway up it has reached only about 0.18.
        double env = t < dur ? std::pow(t / dur, 2.5) : std::exp(-(t - dur) / 0.15);
        b[i] = static_cast<float>(hp.Hp(r.Bi(), 5000, 0.7) * env);
    }
    Put(out, start, b, 0.3 * vel);
}

void Gong(Buf& out, double start, double f, double vel, Rng& r) {
    static constexpr double kRatio[] = {1.0, 1.42, 1.87, 2.31, 2.76, 3.33, 4.1, 5.2};
    const double ring = 1.8;
    Buf b = Make(RingOut(ring));
    for (size_t k = 0; k < std::size(kRatio); ++k) {
        double ph = r.Uni();
        double amp = 1.0 / (1 + 0.4 * k);
        // Higher partials take longer to build up, from 0.05 s for the first to 1.1 s for the
        // eighth, so the gong brightens after the strike. They also fade sooner, and each is
        // computed only as long as it rings.
        double swell = 0.05 + 0.15 * k;
        const double tau = ring / (1 + 0.2 * k);
        const size_t n = std::min(b.size(), Samples(RingOut(tau)));
        for (size_t i = 0; i < n; ++i) {
            double t = i / kRate;
            double ff = f * kRatio[k] * (1.0 - 0.01 * std::exp(-t / 0.5));
            double env = (1 - std::exp(-t / swell)) * std::exp(-t / tau);
            b[i] += static_cast<float>(amp * std::sin(kTwoPi * (ff * t + ph)) * env);
        }
    }
    Svf bp;
    for (size_t i = 0; i < b.size(); ++i) b[i] += static_cast<float>(bp.Bp(r.Bi(), 300, 1.0) * Perc(i / kRate, 0.001, 0.03));
    Put(out, start, b, 0.3 * vel);
}

void Impact(Buf& out, double start, double vel, Rng& r) {
    Buf b = Make(RingOut(0.6));
    double ph = 0;
    Svf lp, bp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        ph += (38 + 80 * std::exp(-t / 0.06)) / kRate;
        double boom = std::sin(kTwoPi * ph) * Perc(t, 0.002, 0.6);
        double n = r.Bi();
        double crack = bp.Bp(n, 2500, 0.6) * Perc(t, 0.0005, 0.05);
        double body = lp.Lp(n, 300, 0.7) * Perc(t, 0.002, 0.4);
        // Boom, crack and body are added before the saturation, so the loudest moment is squeezed
        // together instead of clipping.
        b[i] = static_cast<float>(std::tanh(1.4 * boom + 0.9 * crack + 1.5 * body));
    }
    Put(out, start, b, 0.8 * vel);
}

void Riser(Buf& out, double start, double dur, double vel, Rng& r) {
    Buf b = Make(dur);
    Svf bp;
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        // Exponential sweeps sound even to the ear: the noise band climbs from 300 to 7500 Hz and
        // the saw from 80 to 640 Hz. The last 10 ms fade to avoid a click at the cut.
        double f = 300 * std::pow(25.0, u);
        double env = (0.12 + 0.88 * std::pow(u, 1.5)) * std::min(1.0, (dur - t) / 0.01);
        double x = bp.Bp(r.Bi(), f, 2.0) + 0.25 * o.Saw(80 * std::pow(8.0, u));
        b[i] = static_cast<float>(x * env);
    }
    Put(out, start, b, 0.6 * vel);
}

void Whoosh(Buf& out, double start, double dur, double vel, Rng& r) {
    Buf b = Make(dur);
    Svf bp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double u = t / dur;
        // The band rises from 400 to 3900 Hz in the middle and returns, along with the loudness,
        // like something passing by.
        double f = 400 + 3500 * std::sin(kPi * u);
        double env = std::pow(std::sin(kPi * u), 2.0);
        b[i] = static_cast<float>(bp.Bp(r.Bi(), f, 1.5) * env);
    }
    Put(out, start, b, 0.8 * vel);
}

void Sparkle(Buf& out, double start, double dur, double vel, Rng& r) {
    // The lambda captures by reference, which is fine here because GrainCloud makes its calls
    // before it returns.
    GrainCloud(out, start, dur, [](double) { return 18.0; },
               [&](Buf& o, double at) {
                   double f = r.Uni(3000, 8000);
                   Buf g = Make(RingOut(0.05));
                   double ph = r.Uni();
                   for (size_t i = 0; i < g.size(); ++i) {
                       double t = i / kRate;
                       g[i] = static_cast<float>(std::sin(kTwoPi * (f * t + ph)) * Perc(t, 0.001, 0.05));
                   }
                   MixAt(o, g, at, 0.12 * vel * r.Uni(0.3, 1.0));
               },
               r);
}

// ---- Weapons and objects ------------------------------------------------------------------
void Gunshot(Buf& out, double start, double vel, const ShotParams& s, Rng& r) {
    Buf b = Make(s.tail + 0.4);
    double ph = 0;
    Svf bp, lp;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        double crack = n * Perc(t, 0.0002, 0.0015) * s.crack;
        ph += (60 + 60 * std::exp(-t / 0.02)) / kRate;
        double thump = std::sin(kTwoPi * ph) * Perc(t, 0.001, 0.06) * s.body;
        // The echo's band sinks to 60 percent of `tone` over the tail, so the shot grows duller as
        // it fades. `tail` must be above 0.
        double tail = bp.Bp(n, s.tone * (1 - 0.4 * std::min(1.0, t / s.tail)), 0.8) * Perc(t, 0.002, s.tail * 0.35);
        double low = lp.Lp(n, 250, 0.7) * Perc(t, 0.001, 0.08) * s.body;
        b[i] = static_cast<float>(std::tanh(1.6 * crack + 1.2 * thump + 1.1 * tail + 2.0 * low));
    }
    Put(out, start, b, vel);
}

void Explosion(Buf& out, double start, double dur, double vel, Rng& r) {
    // Long enough for the boom as well as for the rumble, whose decay grows with `dur`.
    Buf b = Make(std::max(RingOut(0.5), RingOut(dur * 0.3)));
    Svf lp, lp2;
    double ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        double t = i / kRate;
        double n = r.Bi();
        ph += (30 + 50 * std::exp(-t / 0.1)) / kRate;
        double boom = std::sin(kTwoPi * ph) * Perc(t, 0.003, 0.5);
        double rumble = lp.Lp(n, 120 + 500 * std::exp(-t / 0.3), 0.7) * Perc(t, 0.005, dur * 0.3) * 3.0;
        double crack = lp2.Lp(n, 6000, 0.7) * Perc(t, 0.0005, 0.04);
        b[i] = static_cast<float>(std::tanh(boom + rumble + crack));
    }
    // debris: small clicks falling after the blast
    GrainCloud(b, 0.15, dur * 0.6, [&](double t) { return 40.0 * std::exp(-t / (dur * 0.2)); },
               [&](Buf& o, double at) { Click(o, at, r.Uni(800, 4000), r.Uni(0.05, 0.2), 0.01, r); }, r);
    // The debris has been mixed into the same buffer after the saturation, so `vel` scales it
    // together with the blast.
    Put(out, start, b, vel);
}

void Casing(Buf& out, double start, double vel, Rng& r) {
    // Drawn once, so the three bounces sound like one piece of metal. They fall at 0, 0.063 and
    // 0.088 s, each half as loud as the one before.
    double f = r.Uni(4500, 7000);
    for (int bounce = 0; bounce < 3; ++bounce) {
        Buf g = Make(RingOut(0.03));
        for (size_t i = 0; i < g.size(); ++i) {
            double t = i / kRate;
            double x = std::sin(kTwoPi * f * t) + 0.6 * std::sin(kTwoPi * f * 1.73 * t) + 0.3 * std::sin(kTwoPi * f * 2.41 * t);
            g[i] = static_cast<float>(x * Perc(t, 0.0005, 0.03));
        }
        MixAt(out, g, start + bounce * 0.09 * std::pow(0.7, bounce), 0.1 * vel * std::pow(0.5, bounce));
    }
}

void Click(Buf& out, double start, double f, double vel, double decay, Rng& r) {
    Buf g = Make(decay * 8 + 0.005);
    Svf bp;
    for (size_t i = 0; i < g.size(); ++i) {
        double t = i / kRate;
        g[i] = static_cast<float>(bp.Bp(r.Bi(), f, 3.0) * Perc(t, 0.0003, decay) * 2.0);
    }
    MixAt(out, g, start, vel);
}

Buf Engine(const EngineParams& s, Rng& r) {
    Buf out = Make(s.dur);
    double ph = 0;
    Svf res1, res2, res3, boom, lp, mech;
    double pulseEnv = 0, nextAmp = 1.0;
    bool longGap = false;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double rpm = s.rpm(t);
        double load = s.load ? s.load(t) : 0.5;
        // Each cylinder fires every second turn: four cylinders at 3000 rpm give 50 * 4 / 2 = 100
        // firings a second. The speed must stay above 0, as the pulse decay divides by it.
        double fire = rpm / 60.0 * s.cylinders / 2.0;  // four-stroke firing rate
        double step = fire / kRate * (1.0 + s.roughness * 0.3 * (nextAmp - 1.0));
        // Gaps alternate between long and short, for example 1.3 and 0.7 times the even one at
        // uneven = 0.3, so the average speed is kept. The value must be below 1.
        if (s.uneven > 0) step /= longGap ? 1.0 + s.uneven : 1.0 - s.uneven;
        ph += step;
        if (ph >= 1.0) {
            ph -= 1.0;
            pulseEnv = 1.0;
            nextAmp = 1.0 + s.roughness * r.Bi();
            longGap = !longGap;
        }
        // The pulse decays with a time constant of 0.4 of the firing interval, so about 8 percent
        // is left at the next firing. At high speed the pulses therefore run together less than a
        // fixed decay would make them.
        pulseEnv *= std::exp(-1.0 / (kRate * (0.4 / fire)));
        double n = r.Bi();
        double ex = pulseEnv * nextAmp * (0.6 + 0.4 * n * 0.5);
        double y = res1.Bp(ex, 90 + fire * 0.8, 2.0) * 1.5 + res2.Bp(ex, 400 + fire * 2.0, 3.0) * 0.6 * s.resonance +
                   res3.Bp(ex, 1400 * s.bright, 2.0) * 0.25 * load;
        // the exhaust and muffler ring on between firings, and the valve train rustles
        // all the time: no engine falls silent between two strokes
        y += boom.Bp(ex, 45 + fire * 0.4, 5.0) * 1.4 * s.muffler;
        y = lp.Lp(y + ex * 0.3, 1800 + 2500 * load * s.bright, 0.8);
        y += mech.Bp(n, 2400 * s.bright, 1.0) * (0.025 + 0.04 * load) * (0.6 + 0.6 * pulseEnv);
        // More load also drives the saturation harder, so the engine gets rougher as well as
        // louder.
        out[i] = static_cast<float>(std::tanh(y * (0.5 + 0.8 * load)));
    }
    return out;
}

Buf SirenTone(double dur, const std::function<double(double)>& f, double drive, Rng& r, double release) {
    Buf out = Make(dur);
    Osc o(r.Uni()), o2(r.Uni());
    Svf horn, horn2;
    for (size_t i = 0; i < out.size(); ++i) {
        double t = i / kRate;
        double ff = f(t);
        double x = o.Saw(ff) * 0.6 + o2.Pulse(ff * 1.003, 0.5) * 0.4;
        // The mix is saturated before the two horn resonances, so they have the added overtones to
        // work on; the pitch is read at each sample, which allows any sweep.
        x = std::tanh(x * drive);
        double y = horn.Bp(x, 1400, 0.8) + 0.6 * horn2.Bp(x, 2800, 1.2) + 0.2 * x;
        out[i] = static_cast<float>(y * Fall((t - (dur - release)) / release));
    }
    return out;
}

}  // namespace fx
