/*
 * Tests the 40-byte frames exchanged with the card: the checksum in the last byte, the check of
 * replies, and the layout of download and remote-switch requests. A frame is filled first and
 * sealed afterwards, and a reply passes only if its checksum, its command byte and the flag in
 * byte 3 are right, checked in that order. No device is needed, as the tests compare plain arrays
 * with expected bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <vector>

#include "HidDevice/Protocol/CParameterController.h"
#include "platform/DiagLog.h"

namespace {

using Frame = CParameterController::Frame;

// Bytes that are not named stay zero, and the checksum comes last because it depends on the
// others. Indexes must be below 40, as f[i] is not checked.
Frame Sealed(const std::vector<std::pair<size_t, uint8_t>>& bytes) {
    Frame f{};
    for (auto [i, v] : bytes) f[i] = v;
    CParameterController p;
    p.AppendChecksum(f);
    return f;
}

// The first row is pinned byte by byte, and the XOR rule then ties the rest of the table together:
// t[1] ^ t[2] is 0x31 ^ 0x62 = 0x53, which is t[3].
TEST(CProtocolTest, TableFirstRowAndNotTheTextbookCrc8) {
    const auto& t = CProtocol::Table();
    const std::array<uint8_t, 16> row{0x00, 0x31, 0x62, 0x53, 0xC4, 0xF5, 0xA6, 0x97,
                                      0x88, 0xB9, 0xEA, 0xDB, 0x4C, 0x7D, 0x2E, 0x1F};
    for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(t[i], row[i]) << i;
    // Linear over XOR in the index.
    for (size_t a = 0; a < 256; a += 7)
        for (size_t b = 0; b < 256; b += 13) EXPECT_EQ(t[a ^ b], t[a] ^ t[b]);
}

TEST(CProtocolTest, ChecksumVectors) {
    struct Case {
        std::vector<std::pair<size_t, uint8_t>> bytes;
        uint8_t checksum;
    };
    const std::vector<Case> cases = {
        {{}, 0xFF},
        {{{0, 0x32}, {4, 0xAA}}, 0x16},
        {{{0, 0x32}, {4, 0x55}}, 0xF0},
        {{{0, 0x92}, {4, 0x01}, {5, 0xE6}, {6, 0xAA}, {7, 0xC0}, {8, 0x5C}}, 0xF3},
        {{{0, 0x33}, {3, 0xFF}}, 0x63},
        {{{0, 0x93}, {3, 0xFF}}, 0x9E},
        {{{0, 0x95}, {3, 0xFF}}, 0x06},
    };
    // The first case matters for replies: an all-zero frame needs 0xFF in byte 39, so a buffer
    // that received nothing cannot pass.
    for (const auto& c : cases) EXPECT_EQ(Sealed(c.bytes)[39], c.checksum);
}

TEST(CProtocolTest, AcceptsValidRepliesAndLeavesThemUnchanged) {
    CParameterController p;
    for (uint8_t code : {0x33, 0x93, 0x95}) {
        const Frame reply = Sealed({{0, code}, {3, 0xFF}});
        const Frame copy = reply;
        diag::Capture capture;
        EXPECT_TRUE(p.CheckReply(reply, code));
        EXPECT_TRUE(capture.Lines().empty());
        EXPECT_EQ(reply, copy);
    }
}

TEST(CProtocolTest, RejectionTextsInCheckOrder) {
    CParameterController p;
    diag::Capture capture;

    // All-zero buffer: nothing received fails the checksum.
    EXPECT_FALSE(p.CheckReply(Frame{}, 0x93));
    // Wrong checksum and wrong command: the checksum is reported.
    Frame bad = Sealed({{0, 0x42}, {3, 0xFF}});
    // Flipping a bit after sealing makes bad[39] ^ 1 the checksum that the log text must name as
    // expected.
    bad[39] ^= 1;
    EXPECT_FALSE(p.CheckReply(bad, 0x93));
    EXPECT_FALSE(p.CheckReply(Sealed({{0, 0x95}, {3, 0xFF}}), 0x93));
    // Checksum and command are right here, so the zero in byte 3 is the only reason left to
    // refuse.
    EXPECT_FALSE(p.CheckReply(Sealed({{0, 0x93}}), 0x93));

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "CheckReply error: reply crc 0x00 != 0xff  cmd=0x00");
    char expected[80];
    std::snprintf(expected, sizeof expected, "CheckReply error: reply crc 0x%02x != 0x%02x  cmd=0x42", bad[39],
                  bad[39] ^ 1);
    EXPECT_EQ(lines[1].text, expected);
    EXPECT_EQ(lines[2].text, "CheckReply error: reply cmd 0x95 != 0x93");
    EXPECT_EQ(lines[3].text, "CheckReply error: reply falg 0x00 != 0xff  cmd=0x93");
    for (const auto& l : lines) {
        EXPECT_EQ(l.source, "HidDevice\\Protocol");
        EXPECT_EQ(l.function, "CProtocol::CheckReply");
        EXPECT_EQ(l.level, diag::kError);
    }
}

TEST(CProtocolTest, ExpectedCommandComparesLowByteOnly) {
    CParameterController p;
    // The low byte of 0x1FF is 0xFF, which equals byte 0 of the reply.
    EXPECT_TRUE(p.CheckReply(Sealed({{0, 0xFF}, {3, 0xFF}}), 0x1FF));
}

TEST(CParameterControllerTest, DownloadOf1400000Bytes) {
    std::vector<uint8_t> image(1400000);
    // With i * 7 alone the data would repeat every 256 bytes, making every eighth chunk the same;
    // the second term shifts each block, so a chunk taken from the wrong block shows.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

    Frame begin;
    ASSERT_TRUE(CParameterController::BuildDownloadBegin(1, 1400000, begin));
    // Byte 4 is the key. Bytes 5 and 6 hold the chunk count, low byte first: 43750 is 0xAAE6.
    // Bytes 7 and 8 hold the low 16 bits of the size: 1400000 is 0x155CC0, which gives C0 5C.
    const std::array<uint8_t, 9> head{0x92, 0, 0, 0, 0x01, 0xE6, 0xAA, 0xC0, 0x5C};
    for (size_t i = 0; i < 39; ++i) EXPECT_EQ(begin[i], i < head.size() ? head[i] : 0) << i;
    CParameterController p;
    p.AppendChecksum(begin);
    EXPECT_EQ(begin[39], 0xF3);

    const uint32_t chunks = CParameterController::ChunkCount(1400000);
    ASSERT_EQ(chunks, 43750u);
    // One frame serves all chunks, so BuildDownloadData has to set each byte itself, including the
    // zeros at the end.
    Frame f;
    for (uint32_t k = 0; k < chunks; ++k) {
        ASSERT_TRUE(CParameterController::BuildDownloadData(static_cast<uint16_t>(k), image, f));
        ASSERT_EQ(f[0], 0x94);
        ASSERT_EQ(f[1] | (f[2] << 8), static_cast<int>(k));
        ASSERT_EQ(f[3], 0);
        ASSERT_TRUE(std::equal(f.begin() + 4, f.begin() + 36, image.begin() + k * 32));
        ASSERT_EQ(f[36] | f[37] | f[38] | f[39], 0);
    }
    // Chunk numbers run from 0 to 43749, so the count itself is the first number refused.
    EXPECT_FALSE(CParameterController::BuildDownloadData(static_cast<uint16_t>(chunks), image, f));
}

TEST(CParameterControllerTest, DownloadOf100Bytes) {
    std::vector<uint8_t> image(100);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i + 1);
    Frame begin;
    ASSERT_TRUE(CParameterController::BuildDownloadBegin(2, 100, begin));
    EXPECT_EQ(begin[4], 2);
    EXPECT_EQ(begin[5] | (begin[6] << 8), 4);
    EXPECT_EQ(begin[7] | (begin[8] << 8), 100);
    EXPECT_EQ(begin[9] | begin[10], 0);

    Frame last;
    // 100 bytes need four chunks. Chunk 3 starts at byte 96 and carries four bytes, in frame bytes
    // 4 to 7; the rest must be zero.
    ASSERT_TRUE(CParameterController::BuildDownloadData(3, image, last));
    EXPECT_TRUE(std::equal(last.begin() + 4, last.begin() + 8, image.begin() + 96));
    for (size_t i = 8; i < 40; ++i) EXPECT_EQ(last[i], 0) << i;
}

TEST(CParameterControllerTest, RefusesWhatTheFrameCannotCarry) {
    Frame f;
    EXPECT_FALSE(CParameterController::BuildDownloadBegin(0, 100, f));
    EXPECT_FALSE(CParameterController::BuildDownloadBegin(4, 100, f));
    EXPECT_FALSE(CParameterController::BuildDownloadBegin(1, 65536u * 32u, f));  // 65536 chunks
    // Key 3 is the highest, and 65535 chunks (2097120 bytes) are the most that the 16-bit count
    // can hold.
    EXPECT_TRUE(CParameterController::BuildDownloadBegin(3, 65535u * 32u, f));
}

TEST(CParameterControllerTest, RemoteSwitchFramesAndDetachedSend) {
    const Frame on = CParameterController::BuildRemoteSwitch(true);
    const Frame off = CParameterController::BuildRemoteSwitch(false);
    EXPECT_EQ(on[0], 0x32);
    EXPECT_EQ(on[4], 0xAA);
    EXPECT_EQ(off[4], 0x55);
    CParameterController p;
    EXPECT_FALSE(p.IsConnected());
    EXPECT_FALSE(p.SendRemoteSwitch(true));  // no manager attached
}

}  // namespace
