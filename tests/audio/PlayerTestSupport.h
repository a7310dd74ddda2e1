#pragma once
#include <cmath>
#include <string>
#include <vector>

// Normalised correlation of `rec` from `at` against `ref`, and the least-squares gain.
struct Match {
    double correlation = 0;
    double gain = 0;
};

inline Match MatchAt(const std::vector<float>& rec, size_t at, const std::vector<float>& ref) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < ref.size() && at + i < rec.size(); ++i) {
        xy += double{ref[i]} * rec[at + i];
        xx += double{ref[i]} * ref[i];
        yy += double{rec[at + i]} * rec[at + i];
    }
    if (xx == 0 || yy == 0) return {};
    return {xy / std::sqrt(xx * yy), xy / xx};
}

// Best match within a few samples of `around`.
inline Match BestMatch(const std::vector<float>& rec, size_t around, const std::vector<float>& ref, size_t reach = 48) {
    Match best;
    for (size_t at = around > reach ? around - reach : 0; at <= around + reach; ++at) {
        const Match m = MatchAt(rec, at, ref);
        if (m.correlation > best.correlation) best = m;
    }
    return best;
}
