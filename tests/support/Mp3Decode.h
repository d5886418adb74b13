// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes MP3 files with libmpg123 and looks at their first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct DecodedMp3 {
  std::vector<std::int16_t> samples; // interleaved when two channels
  long rate = 0;
  int channels = 0;
  std::size_t frames = 0; // MP3 audio frames decoded (an info frame is not counted)
  std::size_t sampleFrames() const { return channels ? samples.size() / channels : 0; }
};

// Throws std::runtime_error with libmpg123's message when the file cannot be decoded.
// With gapless on, libmpg123 trims the encoder delay and padding recorded in the LAME tag.
DecodedMp3 decodeMp3(const std::string& path, bool gapless = true);

// A Layer III frame header.
struct FrameHeader {
  int mpegVersion = 0; // 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5
  int rate = 0;
  int kbps = 0;
  bool crc = false;
  bool privateBit = false;
  int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  bool copyright = false;
  bool original = false;
  int emphasis = 0;
  std::size_t bytes = 0;       // the whole frame
  std::size_t sideInfoEnd = 0; // offset in the file where the side information ends
};
std::optional<FrameHeader> parseFrameHeader(const std::vector<std::uint8_t>& mp3, std::size_t at);
// The headers of the frames from the start of the file (after an ID3v2 tag) up to the first
// byte that does not start a frame.
std::vector<FrameHeader> frameHeaders(const std::vector<std::uint8_t>& mp3);

// The VBR information frame at the start of an MP3 byte string, if any.
struct InfoFrame {
  bool present = false;
  std::string tag;      // "Xing" (VBR) or "Info" (constant bit rate)
  bool lameTag = false; // a "LAME" encoder tag inside that frame
  std::size_t frameBytes = 0;
};
InfoFrame readInfoFrame(const std::vector<std::uint8_t>& mp3);

} // namespace testsupport
