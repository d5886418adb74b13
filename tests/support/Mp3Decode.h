// Decodes MP3 files with libmpg123 and looks at their first frame.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The VBR information frame at the start of an MP3 byte string, if any.
struct InfoFrame {
  bool present = false;
  std::string tag;      // "Xing" (VBR) or "Info" (constant bit rate)
  bool lameTag = false; // a "LAME" encoder tag inside that frame
  std::size_t frameBytes = 0;
};
InfoFrame readInfoFrame(const std::vector<std::uint8_t>& mp3);

} // namespace testsupport
