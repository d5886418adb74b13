// SPDX-License-Identifier: GPL-3.0-or-later
#include "Mp3Decode.h"

#include <mpg123.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

// Decodes whole MP3 files to 16-bit samples through libmpg123, and separately reads frame headers
// by hand from bytes in memory. The header readers first skip an ID3v2 tag, then rely on
// parseFrameHeader for a frame's length and the end of its side information. Decoding reports
// failure by throwing, the header readers by an empty result. The deleter belongs to the
// unique_ptr in decodeMp3, so the handle is also released when decoding throws.
struct HandleDeleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

// With a handle the text comes from the handle's own last error and err is ignored; err matters
// only when no handle could be made.
[[noreturn]] void fail(const std::string& what, mpg123_handle* h, int err) {
  throw std::runtime_error(what + ": " + (h ? mpg123_strerror(h) : mpg123_plain_strerror(err)));
}

} // namespace

DecodedMp3 decodeMp3(const std::string& path, bool gapless) {
  static std::once_flag initOnce;
  std::call_once(initOnce, [] { mpg123_init(); });

  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, &err));
  if (!h) fail("mpg123_new", nullptr, err);
  mpg123_param(h.get(), gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Drops the default formats, then allows signed 16-bit alone at each supported rate; the cast to
  // int16_t below depends on it.
  mpg123_format_none(h.get());
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i)
    mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(h.get(), path.c_str()) != MPG123_OK) fail("open " + path, h.get(), 0);

  DecodedMp3 out;
  for (;;) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int rc = mpg123_decode_frame(h.get(), &num, &audio, &bytes);
    // Comes before the first audio and again if the format changes. It brings no samples, so it is
    // not counted as a frame.
    if (rc == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(h.get(), &out.rate, &out.channels, &encoding);
      continue;
    }
    if (rc == MPG123_DONE) break;
    if (rc != MPG123_OK) fail("decode " + path, h.get(), rc);
    ++out.frames;
    const auto* pcm = reinterpret_cast<const std::int16_t*>(audio);
    // bytes / 2 turns bytes into samples: a full stereo MPEG-1 frame of 4608 bytes adds 2304
    // samples, 1152 for each channel.
    out.samples.insert(out.samples.end(), pcm, pcm + bytes / 2);
  }
  if (out.channels == 0) throw std::runtime_error("no MP3 frame in " + path);
  return out;
}

namespace {

// Where the first frame starts: after an ID3v2 tag (10-byte header, then a syncsafe size).
std::size_t firstFrameAt(const std::vector<std::uint8_t>& mp3) {
  // Each size byte carries 7 bits: 0, 0, 2, 1 means 2 * 128 + 1 = 257, so the first frame is at
  // 267.
  if (mp3.size() >= 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
    return 10 +
           ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 | (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
  return 0;
}

} // namespace

std::optional<FrameHeader> parseFrameHeader(const std::vector<std::uint8_t>& mp3, std::size_t at) {
  // Only the four header bytes must lie within the data; the frame itself may run past the end.
  if (at + 4 > mp3.size() || mp3[at] != 0xFF || (mp3[at + 1] & 0xE0) != 0xE0) return {};
  const int versionBits = (mp3[at + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layerBits = (mp3[at + 1] >> 1) & 3;   // 1 layer III
  const int bitrateIndex = mp3[at + 2] >> 4;
  const int rateIndex = (mp3[at + 2] >> 2) & 3;
  // Refuses reserved values, other layers and free format (bitrate index 0), whose length cannot
  // be computed from the header. This also keeps the table lookups below in range.
  if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3)
    return {};
  static const int mpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int mpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int mpeg1Rates[] = {44100, 48000, 32000};
  FrameHeader h;
  h.mpegVersion = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
  const bool mpeg1 = h.mpegVersion == 10;
  // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them: 44100, 22050, 11025.
  h.rate = mpeg1Rates[rateIndex] >> (mpeg1 ? 0 : versionBits == 2 ? 1 : 2);
  h.kbps = (mpeg1 ? mpeg1Kbps : mpeg2Kbps)[bitrateIndex];
  h.crc = (mp3[at + 1] & 1) == 0;
  h.privateBit = mp3[at + 2] & 1;
  h.mode = mp3[at + 3] >> 6;
  h.copyright = (mp3[at + 3] >> 3) & 1;
  h.original = (mp3[at + 3] >> 2) & 1;
  h.emphasis = mp3[at + 3] & 3;
  const int padding = (mp3[at + 2] >> 1) & 1;
  // A frame holds 1152 or 576 samples, and an eighth of that is 144 or 72. At 128 kbps and 44100
  // Hz, 18432000 / 44100 is cut to 417, and the padding bit makes it 418.
  h.bytes = static_cast<std::size_t>((mpeg1 ? 144 : 72) * h.kbps * 1000 / h.rate + padding);
  const bool mono = h.mode == 3;
  // Header, optional CRC, then side information: for MPEG-1 stereo without CRC at offset 0 this is
  // 4 + 32 = 36.
  h.sideInfoEnd = at + 4 + (h.crc ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  return h;
}

std::vector<FrameHeader> frameHeaders(const std::vector<std::uint8_t>& mp3) {
  std::vector<FrameHeader> headers;
  std::size_t at = firstFrameAt(mp3);
  while (const auto h = parseFrameHeader(mp3, at)) {
    headers.push_back(*h);
    at += h->bytes;
  }
  return headers;
}

InfoFrame readInfoFrame(const std::vector<std::uint8_t>& mp3) {
  InfoFrame info;
  const std::size_t at = firstFrameAt(mp3);
  const auto h = parseFrameHeader(mp3, at);
  if (!h) return info;
  info.frameBytes = h->bytes;
  // The tag sits right after the side information; with CRC, encoders differ on whether
  // the check word counts (the lame program leaves it out).
  const std::size_t frameEnd = std::min(at + h->bytes, mp3.size());
  std::string tag;
  std::size_t tagAt = 0;
  // Without CRC both candidates are the same place, and the second look changes nothing.
  for (std::size_t candidate : {h->sideInfoEnd, h->crc ? h->sideInfoEnd - 2 : h->sideInfoEnd}) {
    if (candidate + 4 > frameEnd) continue;
    const std::string t(mp3.begin() + static_cast<std::ptrdiff_t>(candidate),
                        mp3.begin() + static_cast<std::ptrdiff_t>(candidate + 4));
    if (t == "Xing" || t == "Info") tag = t, tagAt = candidate;
  }
  if (tag.empty()) return info;
  const auto tagBegin = mp3.begin() + static_cast<std::ptrdiff_t>(tagAt);
  info.present = true;
  info.tag = tag;
  const char* lame = "LAME";
  const auto end = mp3.begin() + static_cast<std::ptrdiff_t>(frameEnd);
  // The search stops at the end of this frame, so "LAME" in later frames does not count.
  info.lameTag = std::search(tagBegin, end, lame, lame + 4) != end;
  return info;
}

} // namespace testsupport
