/*
 * Stores text in fixed, NUL-terminated arrays; the views returned point into the record and must
 * not outlive it.
 */
#include "MoodRecord.h"

#include <algorithm>

namespace {

template <size_t N>
std::u16string_view View(const std::array<char16_t, N>& a) {
    const auto end = std::find(a.begin(), a.end(), u'\0');
    return {a.data(), static_cast<size_t>(end - a.begin())};
}

template <size_t N>
bool Assign(std::array<char16_t, N>& a, std::u16string_view text) {
    // A NUL inside the text would make View stop early, so such text is refused too.
    if (text.size() >= N || text.find(u'\0') != std::u16string_view::npos) return false;
    // Clears the old tail, which would otherwise affect comparison.
    a.fill(u'\0');
    std::copy(text.begin(), text.end(), a.begin());
    return true;
}

}  // namespace

std::u16string_view MoodRecord::Name() const { return View(name); }
std::u16string_view MoodRecord::Source() const { return View(source); }
bool MoodRecord::SetName(std::u16string_view text) { return Assign(name, text); }
bool MoodRecord::SetSource(std::u16string_view text) { return Assign(source, text); }
