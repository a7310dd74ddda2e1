/*
 * Walks the chunks of a RIFF/WAVE byte buffer and reports the sample format and where the samples
 * lie, without copying or decoding them. For a whole file the RIFF size bounds the walk and chunks
 * may come in any order; otherwise that size is ignored, the format must precede the samples, and
 * the walk stops at the first data chunk.
 */
#include "audio/WaveParser.h"

#include <cstring>

namespace zel {
namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    // Widened before shifting: a top byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads a "fmt " chunk into `l`; false when it is too short for what its tag says.
bool ReadFormat(std::span<const uint8_t> chunk, WaveLayout& l) {
    if (chunk.size() < 16) return false;
    const uint8_t* f = chunk.data();
    l.formatTag = Le16(f);
    l.channels = Le16(f + 2);
    l.sampleRate = Le32(f + 4);
    l.avgBytesPerSec = Le32(f + 8);
    l.blockAlign = Le16(f + 12);
    l.bitsPerSample = Le16(f + 14);
    l.extraSize = chunk.size() >= 18 ? Le16(f + 16) : 0;
    l.extensible = l.formatTag == 0xFFFE;
    if (l.extensible) {  // the sub-format's first two bytes say PCM or float
        if (chunk.size() < 40) return false;
        // Replaces 0xFFFE, so from here on only `extensible` tells that the long form was used.
        l.formatTag = Le16(f + 24);
    }
    return true;
}

}  // namespace

bool LooksLikeWave(std::span<const uint8_t> b) {
    return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
           std::memcmp(b.data() + 8, "WAVE", 4) == 0;
}

std::optional<WaveLayout> ParseWave(std::span<const uint8_t> b, WaveExtent extent) {
    if (!LooksLikeWave(b)) return std::nullopt;
    const bool whole = extent == WaveExtent::kWhole;
    size_t end = b.size();
    if (whole) {
        // A RIFF size below 4 cannot even hold "WAVE".
        const uint64_t riffEnd = uint64_t{Le32(b.data() + 4)} + 8;
        if (riffEnd < 12 || riffEnd > b.size()) return std::nullopt;
        // Bytes after the RIFF's end are ignored: a size field of 36 ends the walk at 44.
        end = static_cast<size_t>(riffEnd);
    }
    WaveLayout l;
    bool haveFmt = false, haveData = false;
    for (size_t pos = 12; pos + 8 <= end;) {
        const uint8_t* h = b.data() + pos;
        const size_t size = Le32(h + 4);
        const size_t body = pos + 8;
        // Cannot wrap, since the loop condition keeps `body` within `end`.
        const size_t avail = end - body;
        const bool isData = std::memcmp(h, "data", 4) == 0;
        if (size > avail) {
            if (isData && !whole && haveFmt) {  // a cut-short file plays what it has
                l.dataOffset = body;
                l.dataBytes = avail;
                haveData = true;
            }
            break;
        }
        // In a whole file the first format stands; otherwise a later one before the data replaces
        // it.
        if (std::memcmp(h, "fmt ", 4) == 0 && (!haveFmt || !whole)) {
            if (!ReadFormat(b.subspan(body, size), l)) return std::nullopt;
            haveFmt = true;
        } else if (isData && !haveData) {
            if (!whole && !haveFmt) return std::nullopt;  // samples before their format
            l.dataOffset = body;
            l.dataBytes = size;
            haveData = true;
            if (!whole) break;
        }
        // Chunks are padded to even length: a size of 5 moves on by 8 + 6 bytes.
        pos = body + size + (size & 1u);
    }
    if (!haveFmt || !haveData) return std::nullopt;
    return l;
}

}  // namespace zel
