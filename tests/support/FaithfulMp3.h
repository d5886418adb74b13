// SPDX-License-Identifier: GPL-3.0-or-later
// The check that an MP3 made from known sound gives that sound back, whole and in step.
#pragma once

#include "Ffprobe.h"
#include "Mp3Decode.h"
#include "Similarity.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `source` is interleaved with `channels` channels at `rate`. The LAME tag carries the
// encoder delay and padding, so gapless decoding gives the length exactly, with no lag, and
// ffprobe reads the duration instead of guessing it from the bit rate.
inline void ExpectFaithfulMp3(const std::string& path, const std::vector<std::int16_t>& source,
                              int channels, long rate) {
  const InfoFrame info = readInfoFrame(wavgen::readFile(path));
  EXPECT_TRUE(info.present && info.lameTag) << info.tag;

  const DecodedMp3 decoded = decodeMp3(path);
  EXPECT_EQ(decoded.rate, rate);
  ASSERT_EQ(decoded.channels, channels);
  const std::size_t frames = source.size() / static_cast<std::size_t>(channels);
  EXPECT_EQ(decoded.sampleFrames(), frames);
  const Similarity s = compareAudio(source, decoded.samples, channels, 1200);
  EXPECT_EQ(s.lag, 0);
  EXPECT_GT(s.correlation, 0.98);
  EXPECT_GT(s.snrDb, 10.0);

  const ProbeResult probe = ffprobe(path);
  EXPECT_EQ(probe.exitCode, 0) << probe.errors;
  EXPECT_FALSE(probe.durationEstimated) << probe.errors;
  // ffprobe counts whole frames, encoder delay and padding included.
  EXPECT_NEAR(probe.durationSeconds, double(frames) / double(rate), 2 * 1152.0 / double(rate));
}

} // namespace testsupport
