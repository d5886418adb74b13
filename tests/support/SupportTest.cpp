// SPDX-License-Identifier: GPL-3.0-or-later
// Checks the test helpers against known bytes and a reference encoder, so that a fault in a
// helper does not pass for a fault (or a success) of the code under test.
#include "Ffprobe.h"
#include "Mp3Decode.h"
#include "Similarity.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace testsupport;
using namespace wavgen;

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::string tagAt(const Bytes& b, std::size_t at) {
  return std::string(b.begin() + at, b.begin() + at + 4);
}

} // namespace

TEST(WavBuilder, CanonicalHeaderIs44BytesThenData) {
  const auto wav =
      WavBuilder().format({.channels = 2, .sampleRate = 22050}).samples({1, -2, 3, -4}).build();
  ASSERT_EQ(wav.size(), 44u + 8);
  EXPECT_EQ(tagAt(wav, 0), "RIFF");
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(tagAt(wav, 8), "WAVE");
  EXPECT_EQ(tagAt(wav, 12), "fmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le32(wav, 20), 1u | 2u << 16); // PCM, two channels
  EXPECT_EQ(le32(wav, 24), 22050u);
  EXPECT_EQ(le32(wav, 28), 22050u * 4);     // bytes per second
  EXPECT_EQ(le32(wav, 32), 4u | 16u << 16); // block align, bits
  EXPECT_EQ(tagAt(wav, 36), "data");
  EXPECT_EQ(le32(wav, 40), 8u);
  EXPECT_EQ(wav[46], 0xFE); // -2 little-endian
  EXPECT_EQ(wav[47], 0xFF);
}

TEST(WavBuilder, ExtraChunksExtensibleFormatAndDeclaredSize) {
  const auto wav = WavBuilder()
                       .format({.channels = 1, .extensible = true, .subFormat = 3})
                       .chunkBeforeData("LIST", {'a', 'b', 'c'})
                       .samples({7})
                       .chunkAfterData("junk", {1, 2})
                       .declaredDataSize(0xFFFFFFFF)
                       .build();
  EXPECT_EQ(le32(wav, 16), 40u);
  EXPECT_EQ(wav[20] | wav[21] << 8, 0xFFFE);
  EXPECT_EQ(wav[44] | wav[45] << 8, 3); // sub-format code in the GUID
  const std::size_t list = 20 + 40;
  EXPECT_EQ(tagAt(wav, list), "LIST");
  EXPECT_EQ(le32(wav, list + 4), 3u);
  const std::size_t data = list + 8 + 4; // three bytes padded to four
  EXPECT_EQ(tagAt(wav, data), "data");
  EXPECT_EQ(le32(wav, data + 4), 0xFFFFFFFFu);
  EXPECT_EQ(tagAt(wav, data + 8 + 2), "junk");
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
}

TEST(Similarity, FindsTheLagAndTellsUnrelatedSignalsApart) {
  const auto source = stereoSine(437, 1013, 0.5, 44100, 20000);
  std::vector<std::int16_t> delayed(2 * 1105, 0);
  delayed.insert(delayed.end(), source.begin(), source.end());
  const auto same = compareAudio(source, delayed, 2);
  EXPECT_GT(same.correlation, 0.999);
  EXPECT_GT(same.snrDb, 60);
  EXPECT_EQ(same.lag, 1105);

  std::vector<std::int16_t> swapped(source.size());
  for (std::size_t i = 0; i < source.size(); i += 2) {
    swapped[i] = source[i + 1];
    swapped[i + 1] = source[i];
  }
  EXPECT_LT(compareAudio(source, swapped, 2).correlation, 0.5);
}

// The `lame` program is the reference: its output must decode, probe and compare as good.
TEST(Mp3Helpers, ReadAReferenceEncodersOutput) {
  const TempDir tmp;
  const auto& dir = tmp.path();
  const auto source = stereoSine(440, 660, 0.5, 44100, 3 * 44100);
  WavBuilder().samples(source).writeTo(dir / "in.wav");
  const std::string cmd = "lame --quiet -V 4 -p -c '" + (dir / "in.wav").string() + "' '" +
                          (dir / "out.mp3").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  const auto mp3 = readFile(dir / "out.mp3");
  const auto info = readInfoFrame(mp3);
  EXPECT_TRUE(info.present);
  EXPECT_EQ(info.tag, "Xing");
  EXPECT_TRUE(info.lameTag);

  const auto decoded = decodeMp3(dir / "out.mp3");
  const auto headers = frameHeaders(mp3);
  EXPECT_EQ(headers.size(), decoded.frames + 1); // the info frame is not audio
  for (const auto& h : headers) {
    EXPECT_EQ(h.mpegVersion, 10);
    EXPECT_EQ(h.rate, 44100);
    EXPECT_EQ(h.mode, 1);     // joint stereo, the lame program's choice
    EXPECT_TRUE(h.crc);       // -p
    EXPECT_TRUE(h.copyright); // -c
    EXPECT_TRUE(h.original);  // the lame program's default
  }
  EXPECT_EQ(decoded.rate, 44100);
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.sampleFrames(), source.size() / 2); // gapless: exact length
  EXPECT_GT(compareAudio(source, decoded.samples, 2).correlation, 0.99);
  EXPECT_GT(decodeMp3(dir / "out.mp3", false).sampleFrames(), source.size() / 2);

  const auto probe = ffprobe(dir / "out.mp3");
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_NEAR(probe.durationSeconds, 3.0, 0.05);
  EXPECT_FALSE(probe.durationEstimated) << probe.errors;

  // Without the information frame ffprobe can only estimate.
  std::vector<std::uint8_t> bare(mp3.begin() + static_cast<std::ptrdiff_t>(info.frameBytes),
                                 mp3.end());
  writeFile(dir / "bare.mp3", bare);
  EXPECT_FALSE(readInfoFrame(bare).present);
  EXPECT_TRUE(ffprobe(dir / "bare.mp3").durationEstimated);
}
