/*
 * Works out the longest input, output and feature report by walking a HID report descriptor item
 * by item. Global items update a running state; an input, output or feature item adds size times
 * count bits to the total for its kind and the report ID then in force. LongestBytes turns the
 * totals into byte lengths, which reach the caller only after the whole descriptor has parsed.
 */
#include "HidDevice/Device/HidBase/ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {

struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Bits per (report kind, report ID).
using BitTable = std::map<uint32_t, uint64_t>;

// 504 bits are 63 bytes, so 64 with the ID byte; 12 bits round up to 2 bytes and give 3. A report
// of zero bits still gives 1, while an empty table gives 0.
int32_t LongestBytes(const BitTable& table) {
    uint64_t longest = 0;
    bool any = false;
    for (const auto& [id, bits] : table) {
        (void)id;
        any = true;
        longest = std::max<uint64_t>(longest, (bits + 7) / 8);
    }
    if (!any) return 0;
    // A total may reach 2^40 bits, which is 2^37 bytes and too large for int32_t, so the result is
    // capped.
    if (longest + 1 > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<int32_t>(longest + 1);
}

}  // namespace

bool ParseReportDescriptor(std::span<const uint8_t> d, ReportLengths& out) {
    constexpr uint64_t kBitLimit = uint64_t{1} << 40;  // far beyond any real report
    Globals g;
    std::vector<Globals> stack;
    std::array<BitTable, 3> bits;  // input, output, feature
    bool numbered = false;

    size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (i + 1 >= d.size()) return false;
            const size_t size = d[i + 1];
            if (i + 3 + size > d.size()) return false;
            i += 3 + size;
            continue;
        }
        const size_t sizeCode = prefix & 0x03;
        const size_t size = sizeCode == 3 ? 4 : sizeCode;
        if (i + 1 + size > d.size()) return false;
        uint32_t value = 0;
        // Data is little-endian: 96 00 02 has size code 2, type 1 and tag 9, so reportCount
        // becomes 0x0200, or 512.
        for (size_t k = 0; k < size; ++k) value |= uint32_t{d[i + 1 + k]} << (8 * k);
        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = (prefix >> 4) & 0x0F;
        i += 1 + size;

        if (type == 0) {  // main
            int kind = -1;
            if (tag == 0x8) kind = 0;
            else if (tag == 0x9) kind = 1;
            else if (tag == 0xB) kind = 2;
            if (kind >= 0) {
                uint64_t& b = bits[static_cast<size_t>(kind)][g.reportId];
                // Both factors fit 32 bits, so the product cannot wrap; the sum is checked
                // before it is made, since two large items could wrap it.
                const uint64_t added = uint64_t{g.reportSize} * g.reportCount;
                // This check keeps b at or below kBitLimit, so the subtraction cannot wrap either.
                if (added > kBitLimit - b) return false;
                b += added;
            }
        } else if (type == 1) {  // global
            switch (tag) {
                case 0x7: g.reportSize = value; break;
                case 0x8:
                    g.reportId = value;
                    // Kept outside Globals, so a later pop that restores ID 0 does not clear it.
                    numbered = true;
                    break;
                case 0x9: g.reportCount = value; break;
                case 0xA: stack.push_back(g); break;
                case 0xB:
                    if (stack.empty()) return false;
                    g = stack.back();
                    stack.pop_back();
                    break;
                default: break;
            }
        }
        // Local items do not change report sizes.
    }
    out.input = LongestBytes(bits[0]);
    out.output = LongestBytes(bits[1]);
    out.feature = LongestBytes(bits[2]);
    out.numbered = numbered;
    return true;
}
