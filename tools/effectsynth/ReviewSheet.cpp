// Writes the review sheet of the built-in effects: for every catalogue row its id, name,
// length and loudness, a log-frequency spectrogram and the waveform envelope, one PNG page
// per tab. Usage: korvane_effect_review <output folder> [folder of <id>.wav to use instead
// of the embedded sounds]

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Loudness.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"

namespace {

// A sound's WAV bytes become floats in Samples, and DrawTile turns these into one tile: a title
// with measurements, a spectrogram built from Fft and coloured by Heat, then the envelope. The
// main loop places the tiles on a grid, kColumns to a line, and saves each finished page before
// starting the next. The helpers share nothing but the layout and transform sizes.
constexpr int kTileW = 440, kTileH = 210, kLabelH = 30, kSpectrogramH = 125, kWaveH = 50, kColumns = 4;
constexpr int kFft = 2048;

// In-place radix-2 forward transform, unscaled. The length must be a power of two, since both
// loops work by halving and doubling.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Bit-reversal order: j counts with its carry running down from the top bit, so for n = 8 it
    // goes 4, 2, 6 while i goes 1, 2, 3.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j moves each pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t j = 0; j < len / 2; ++j) {
                auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

QRgb Heat(double v) {  // 0..1, dark blue -> purple -> orange -> pale yellow
    v = std::clamp(v, 0.0, 1.0);
    const double stops[][3] = {{0, 0, 10}, {60, 10, 110}, {180, 40, 110}, {250, 130, 30}, {255, 250, 190}};
    double p = v * 4;
    // The cap at 3 keeps v = 1 in the last interval with f = 1, so k + 1 stays inside the five
    // stops. For v = 0.625, p is 2.5 and the colour is halfway between stops 2 and 3: (215, 85,
    // 70).
    int k = std::min(3, static_cast<int>(p));
    double f = p - k;
    auto c = [&](int ch) { return static_cast<int>(stops[k][ch] + (stops[k + 1][ch] - stops[k][ch]) * f); };
    return qRgb(c(0), c(1), c(2));
}

// The 44-byte header is skipped unread, so the input must already be 16-bit mono at 48 kHz.
// Shorter input gives an empty vector, and an odd last byte is dropped.
std::vector<float> Samples(std::span<const uint8_t> wave) {
    std::vector<float> s;
    if (wave.size() < 44) return s;
    s.resize((wave.size() - 44) / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        int16_t v;
        std::memcpy(&v, wave.data() + 44 + 2 * i, 2);
        s[i] = static_cast<float>(v / 32768.0);
    }
    return s;
}

void DrawTile(QPainter& p, int x0, int y0, const QString& title, const std::vector<float>& s) {
    p.fillRect(x0, y0, kTileW, kTileH, QColor(24, 24, 28));
    const double secs = s.size() / 48000.0;
    const double lufs = fx::IntegratedLoudness(std::span<const float>(s));
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    p.setPen(Qt::white);
    p.drawText(x0 + 6, y0 + 2, kTileW - 12, kLabelH, Qt::AlignLeft | Qt::AlignVCenter,
               title + QString("   %1 s  %2 LUFS  pk %3 dB").arg(secs, 0, 'f', 2).arg(lufs, 0, 'f', 1).arg(20 * std::log10(std::max(peak, 1e-6f)), 0, 'f', 1));
    // spectrogram, 40 Hz .. 20 kHz on a log axis
    const int w = kTileW - 12, sx = x0 + 6, sy = y0 + kLabelH;
    QImage picture(w, kSpectrogramH, QImage::Format_RGB32);
    std::vector<std::vector<double>> cols(static_cast<size_t>(w));
    double maxDb = -300;
    std::vector<std::complex<double>> buf(kFft);
    for (int c = 0; c < w; ++c) {
        const double centre = (c + 0.5) / w * static_cast<double>(s.size());
        for (int i = 0; i < kFft; ++i) {
            // Signed, because the window reaches before the first sample in the early columns;
            // positions outside the sound read as zero.
            long idx = static_cast<long>(centre) - kFft / 2 + i;
            double win = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kFft - 1));
            buf[static_cast<size_t>(i)] = (idx >= 0 && idx < static_cast<long>(s.size())) ? s[static_cast<size_t>(idx)] * win : 0.0;
        }
        Fft(buf);
        auto& col = cols[static_cast<size_t>(c)];
        col.resize(kSpectrogramH);
        for (int y = 0; y < kSpectrogramH; ++y) {
            // 500 is 20 kHz / 40 Hz, so each of the 125 rows spans about 5 % in frequency, with
            // row 0 at the top ending at 20 kHz.
            double f0 = 40 * std::pow(500.0, static_cast<double>(kSpectrogramH - 1 - y) / kSpectrogramH);
            double f1 = 40 * std::pow(500.0, static_cast<double>(kSpectrogramH - y) / kSpectrogramH);
            // Bins are 23.4 Hz apart, wider than the lowest rows: 40 to 42 Hz falls wholly in bin
            // 1. Taking at least one bin keeps such rows from staying empty.
            int b0 = static_cast<int>(f0 / 48000 * kFft), b1 = std::max(b0 + 1, static_cast<int>(f1 / 48000 * kFft));
            double e = 0;
            // The strongest bin, not the sum, so high rows don't look louder just for covering
            // more bins.
            for (int b = b0; b < b1 && b < kFft / 2; ++b) e = std::max(e, std::norm(buf[static_cast<size_t>(b)]));
            double db = 10 * std::log10(e + 1e-12);
            col[static_cast<size_t>(y)] = db;
            maxDb = std::max(maxDb, db);
        }
    }
    // A second pass, as maxDb is known only once every column is done. The colours span the 80 dB
    // below this tile's own maximum, so brightness can't be compared between tiles.
    for (int c = 0; c < w; ++c)
        for (int y = 0; y < kSpectrogramH; ++y) picture.setPixel(c, y, Heat((cols[static_cast<size_t>(c)][static_cast<size_t>(y)] - maxDb + 80) / 80));
    p.drawImage(sx, sy, picture);
    p.setPen(QColor(255, 255, 255, 70));
    for (double f : {100.0, 1000.0, 10000.0}) {
        // Inverse of the row mapping above: 1 kHz gives 0.518 * 125, cut to 64, which is row 60.
        int y = sy + kSpectrogramH - 1 - static_cast<int>(std::log(f / 40) / std::log(500.0) * kSpectrogramH);
        p.drawLine(sx, y, sx + 8, y);
        p.drawText(sx + 10, y + 4, f >= 1000 ? QString("%1k").arg(f / 1000) : QString::number(f));
    }
    // waveform: min/max per column
    const int wy = sy + kSpectrogramH + 3;
    p.fillRect(sx, wy, w, kWaveH, QColor(10, 10, 14));
    p.setPen(QColor(120, 220, 140));
    for (int c = 0; c < w; ++c) {
        // Each column ends where the next begins, so no sample is skipped or counted twice.
        size_t a = s.size() * static_cast<size_t>(c) / static_cast<size_t>(w), b = s.size() * static_cast<size_t>(c + 1) / static_cast<size_t>(w);
        float lo = 0, hi = 0;
        for (size_t i = a; i < b; ++i) { lo = std::min(lo, s[i]); hi = std::max(hi, s[i]); }
        p.drawLine(sx + c, wy + kWaveH / 2 - static_cast<int>(hi * kWaveH / 2), sx + c, wy + kWaveH / 2 - static_cast<int>(lo * kWaveH / 2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [wav folder]\n", argv[0]);
        return 2;
    }
    // Must precede the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::filesystem::path outDir = argv[1];
    std::filesystem::create_directories(outDir);
    const auto rows = MoodCatalogue();
    const auto tabs = MoodTabs();
    for (size_t t = 0; t < kCustomTab; ++t) {
        const int n = tabs[t].entries;
        // Rounds up, so 9 entries take 3 lines.
        const int lines = (n + kColumns - 1) / kColumns;
        QImage page(kColumns * kTileW + (kColumns + 1) * 6, lines * (kTileH + 6) + 6, QImage::Format_RGB32);
        page.fill(QColor(60, 60, 66));
        QPainter p(&page);
        QFont font("WenQuanYi Micro Hei");
        font.setPixelSize(14);
        p.setFont(font);
        for (int k = 0; k < n; ++k) {
            const MoodCatalogueRow& row = rows[static_cast<size_t>(tabs[t].firstRow + k)];
            const QString id = QString::fromUtf16(row.resourceId);
            std::vector<float> s;
            if (argc > 2) {
                // A file that can't be opened yields no bytes, and the tile is drawn from an empty
                // sound without falling back to the embedded one.
                std::ifstream in(std::filesystem::path(argv[2]) / (id.toStdString() + ".wav"), std::ios::binary);
                std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                s = Samples(bytes);
            } else if (auto wave = FindEffectWave(row.resourceId)) {
                s = Samples(*wave);
            }
            DrawTile(p, 6 + (k % kColumns) * (kTileW + 6), 6 + (k / kColumns) * (kTileH + 6),
                     id + "  " + QString::fromUtf16(row.displayName), s);
        }
        // Painting must be finished before the page is saved.
        p.end();
        const auto file = outDir / ("review-" + std::to_string(t) + "-" + QString::fromUtf16(tabs[t].resourcePrefix).toStdString() + ".png");
        if (!page.save(QString::fromStdString(file.string()))) {
            std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            return 1;
        }
        std::printf("%s\n", file.string().c_str());
    }
    return 0;
}
