// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder library through its seven functions, checked on the MP3 bytes it produces.
#include "Lame_dll.h"
#include "MainWindowConfig.h"

#include "FaithfulMp3.h"
#include "Mp3Decode.h"
#include "Settings.h"
#include "Similarity.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <string>

using namespace testsupport;
using namespace wavgen;

// Allocation failure on demand: the library allocates through these too. Not inlined, so
// the compiler does not pair a new-expression with the free() inside.
namespace {
// Read by the replaced operator new below, so while it is set every such allocation in the test
// process throws, the test's and GoogleTest's own included. It is atomic, so the flag itself can
// be read from several threads at once.
std::atomic<bool> failAllocations{false};
}

// A size of 0 is asked of malloc as 1, because malloc(0) may return null while operator new must
// return a usable, non-null pointer or throw. The default array form forwards here, so vectors and
// arrays are covered as well.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (failAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free; replacing only one side would mix two allocators.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
// The compiler may pick this sized form whenever it knows the type's size, so it has to release
// memory the same way as the plain one.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using Change = std::function<void(TLameConfig&)>;

// Starts from the main window's record, which the tests treat as valid, so a case spells out only
// the fields it varies and a refusal can be put down to those fields.
TLameConfig changed(const Change& change) {
  TLameConfig c = mainWindowConfig();
  change(c);
  return c;
}

// An open stream, closed at the end of the test.
struct Stream {
  // Everything starts at 0 and is filled by beInitStream. `samples` counts 16-bit values, not
  // sample frames: 2304 for a stereo stream, 1152 for a mono one.
  std::uint32_t rc = 0, samples = 0, bufferSize = 0, handle = 0;
  // The record is taken by value so that a temporary from changed() can be passed and still has an
  // address to give to the library.
  explicit Stream(TLameConfig c) { rc = beInitStream(&c, &samples, &bufferSize, &handle); }
  // A flush does not close the stream: the handle stays valid after encode(), which is what lets
  // tests ask for the information frame. Only a successful open is closed, since a failed one
  // leaves no handle.
  ~Stream() {
    if (rc == LAME_ENC_OK) beCloseStream(handle);
  }
  // A copy would hold the same handle and close it a second time when it goes out of scope.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Encodes `pcm` in chunks of `chunk` values (0: as announced), then flushes.
  std::vector<std::uint8_t> encode(const std::vector<std::int16_t>& pcm, std::size_t chunk = 0) {
    // Needs a stream that opened: with `samples` still 0 the default chunk would be 0 and the loop
    // would never advance. The last chunk is whatever is left, so 5000 values at 2304 a call go in
    // as 2304, 2304 and 392.
    std::vector<std::uint8_t> mp3, out(bufferSize);
    if (chunk == 0) chunk = samples;
    for (std::size_t at = 0; at < pcm.size(); at += chunk) {
      const auto n = static_cast<std::uint32_t>(std::min(chunk, pcm.size() - at));
      std::uint32_t bytes = 0;
      // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
      // and cannot be used in a function that returns the MP3. A failure is recorded and the loop
      // carries on.
      EXPECT_EQ(beEncodeChunk(handle, n, pcm.data() + at, out.data(), &bytes), LAME_ENC_OK);
      // Only the first `bytes` of `out` belong to this call; the rest is left from earlier ones.
      // The count may be 0, as the encoder holds samples back until it has a whole frame.
      mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
    }
    std::uint32_t bytes = 0;
    // Flushing ends the encoding, and a second flush is refused, so encode() can be called once
    // per stream.
    EXPECT_EQ(beDeinitStream(handle, out.data(), &bytes), LAME_ENC_OK);
    mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
    return mp3;
  }
};

std::vector<std::int16_t> noise(std::size_t values) {
  // The fixed seed gives the same values on each run with a given standard library. Full-range
  // noise compresses badly, which pushes the encoder towards its largest output, as the buffer
  // test wants.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  std::vector<std::int16_t> v(values);
  for (auto& x : v)
    x = static_cast<std::int16_t>(dist(gen));
  return v;
}

// ----------------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  // Two kinds of refusal are told apart: LAME_ENC_BAD_CONFIG for a record whose kind, version,
  // size or reserved bytes are wrong, and LAME_ENC_BAD_SETTING for a well-formed record with a
  // value that cannot be encoded.
  std::uint32_t code;
  Change change;
};

TEST(InitStream, RefusesWhatItCannotEncode) {
  // The base record has VBR on, so Bitrate is the VBR minimum unless a case clears EnableVBR, when
  // it becomes the constant rate. The 24 kHz VBR case lowers the minimum to 64 so that only the
  // maximum is out of range. In the last case 144 * 32000 / 44100 gives the 104 bytes.
  const Refusal cases[] = {
      {"kind", LAME_ENC_BAD_CONFIG, [](auto& c) { c.Kind = 255; }},
      {"layout version", LAME_ENC_BAD_CONFIG, [](auto& c) { c.LayoutVersion = 2; }},
      {"size", LAME_ENC_BAD_CONFIG, [](auto& c) { c.Size = 330; }},
      {"reserved byte", LAME_ENC_BAD_CONFIG, [](auto& c) { c.Reserved[254] = 1; }},
      {"mode -1", LAME_ENC_BAD_SETTING, [](auto& c) { c.Mode = -1; }},
      {"mode 4", LAME_ENC_BAD_SETTING, [](auto& c) { c.Mode = 4; }},
      {"quality 4", LAME_ENC_BAD_SETTING, [](auto& c) { c.Quality = 4; }},
      {"rate 96000", LAME_ENC_BAD_SETTING, [](auto& c) { c.SampleRate = 96000; }},
      {"rate 44000", LAME_ENC_BAD_SETTING, [](auto& c) { c.SampleRate = 44000; }},
      {"rate 0", LAME_ENC_BAD_SETTING, [](auto& c) { c.SampleRate = 0; }},
      {"resampling", LAME_ENC_BAD_SETTING, [](auto& c) { c.OutSampleRate = 22050; }},
      {"MPEG version 2", LAME_ENC_BAD_SETTING, [](auto& c) { c.MpegVersion = 2; }},
      {"psycho-acoustic model", LAME_ENC_BAD_SETTING, [](auto& c) { c.PsyModel = 1; }},
      {"emphasis", LAME_ENC_BAD_SETTING, [](auto& c) { c.Emphasis = 1; }},
      {"CBR 8 at MPEG-1", LAME_ENC_BAD_SETTING, [](auto& c) { c.EnableVBR = 0, c.Bitrate = 8; }},
      {"CBR 144 at MPEG-1", LAME_ENC_BAD_SETTING,
       [](auto& c) { c.EnableVBR = 0, c.Bitrate = 144; }},
      {"CBR 0", LAME_ENC_BAD_SETTING, [](auto& c) { c.EnableVBR = 0, c.Bitrate = 0; }},
      {"CBR 192 at MPEG-2", LAME_ENC_BAD_SETTING,
       [](auto& c) { c.EnableVBR = 0, c.SampleRate = 22050, c.Bitrate = 192; }},
      {"CBR 80 at MPEG-2.5", LAME_ENC_BAD_SETTING,
       [](auto& c) { c.EnableVBR = 0, c.SampleRate = 8000, c.Bitrate = 80; }},
      {"VBR minimum 100", LAME_ENC_BAD_SETTING, [](auto& c) { c.Bitrate = 100; }},
      {"VBR maximum 330", LAME_ENC_BAD_SETTING, [](auto& c) { c.MaxBitrate = 330; }},
      {"VBR maximum 320 at MPEG-2", LAME_ENC_BAD_SETTING,
       [](auto& c) { c.SampleRate = 24000, c.Bitrate = 64; }},
      {"VBR minimum above maximum", LAME_ENC_BAD_SETTING,
       [](auto& c) { c.Bitrate = 256, c.MaxBitrate = 128; }},
      {"VBR quality -1", LAME_ENC_BAD_SETTING, [](auto& c) { c.VBRQuality = -1; }},
      {"VBR quality 10", LAME_ENC_BAD_SETTING, [](auto& c) { c.VBRQuality = 10; }},
      // 104-byte frames: too small for the information frame.
      {"CBR 32 with the VBR header", LAME_ENC_BAD_SETTING,
       [](auto& c) { c.EnableVBR = 0, c.Bitrate = 32; }},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.name);
    TLameConfig c = changed(r.change);
    // The handle starts at a nonzero value so that the check for 0 proves the call cleared it;
    // with a start of 0 an untouched handle would pass too.
    std::uint32_t samples = 0, size = 0, handle = 0xDEAD;
    EXPECT_EQ(beInitStream(&c, &samples, &size, &handle), r.code);
    EXPECT_EQ(handle, 0u);
  }
}

TEST(InitStream, RefusesNullPointers) {
  TLameConfig c = mainWindowConfig();
  std::uint32_t samples = 0, size = 0, handle = 0xDEAD;
  // Even without a record the handle must be cleared, so a caller that ignores the return code is
  // left with 0, which the other functions refuse.
  EXPECT_EQ(beInitStream(nullptr, &samples, &size, &handle), LAME_ENC_BAD_CONFIG);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(beInitStream(&c, nullptr, &size, &handle), LAME_ENC_BAD_CONFIG);
  EXPECT_EQ(beInitStream(&c, &samples, nullptr, &handle), LAME_ENC_BAD_CONFIG);
  // Without a place for the handle an opened stream could never be closed by the caller, so the
  // call has to refuse before it opens one.
  EXPECT_EQ(beInitStream(&c, &samples, &size, nullptr), LAME_ENC_BAD_CONFIG);
}

// Nothing is left open: the sanitizer build would report the encoder of a failed open.
TEST(InitStream, AnAllocationFailureOpensNothing) {
  TLameConfig c = mainWindowConfig();
  std::uint32_t samples = 0, size = 0, handle = 0xDEAD;
  // The flag covers the library call alone. The record is built before it and the result is kept
  // in a variable, because the EXPECT macros may allocate and would then throw themselves.
  failAllocations = true;
  const std::uint32_t rc = beInitStream(&c, &samples, &size, &handle);
  failAllocations = false;
  EXPECT_EQ(rc, LAME_ENC_OUT_OF_MEMORY);
  EXPECT_EQ(handle, 0u);
  // A normal open straight afterwards shows that the failure did not leave the library stuck, for
  // example with a lock still held.
  Stream s(mainWindowConfig());
  EXPECT_EQ(s.rc, LAME_ENC_OK);
}

TEST(InitStream, AcceptsEverySupportedRateAndEdgeSetting) {
  // With the main window's 44.1 kHz, these cases cover all nine sample rates of MPEG-1, MPEG-2 and
  // MPEG-2.5. Several are the accepted side of a limit tested above: an output rate is fine when
  // it equals the input rate, and a VBR minimum may equal the maximum but not exceed it.
  const std::pair<const char*, Change> cases[] = {
      {"main window", [](auto&) {}},
      {"MPEG-1 32 kHz CBR 32, no VBR header",
       [](auto& c) {
         // The information frame is turned off here: the refusal test shows 32 kbit/s being
         // rejected at 44.1 kHz when it is on, as the frames are too small to hold it.
         c.SampleRate = 32000, c.EnableVBR = 0, c.Bitrate = 32, c.WriteVBRHeader = 0;
       }},
      {"MPEG-1 48 kHz CBR 320",
       [](auto& c) { c.SampleRate = 48000, c.EnableVBR = 0, c.Bitrate = 320; }},
      {"MPEG-2 16 kHz VBR 8-160",
       [](auto& c) { c.SampleRate = 16000, c.Bitrate = 8, c.MaxBitrate = 160; }},
      {"MPEG-2 22.05 kHz CBR 144",
       [](auto& c) { c.SampleRate = 22050, c.EnableVBR = 0, c.Bitrate = 144; }},
      {"MPEG-2 24 kHz mono",
       [](auto& c) {
         c.SampleRate = 24000, c.Mode = LAME_MODE_MONO, c.Bitrate = 32, c.MaxBitrate = 96;
       }},
      {"MPEG-2.5 8 kHz CBR 64",
       [](auto& c) { c.SampleRate = 8000, c.EnableVBR = 0, c.Bitrate = 64; }},
      {"MPEG-2.5 11.025 kHz VBR 8-64",
       [](auto& c) { c.SampleRate = 11025, c.Bitrate = 8, c.MaxBitrate = 64; }},
      {"MPEG-2.5 12 kHz voice",
       [](auto& c) {
         c.SampleRate = 12000, c.Bitrate = 16, c.MaxBitrate = 32, c.Quality = VOICE_QUALITY;
       }},
      {"VBR minimum equal to maximum", [](auto& c) { c.Bitrate = c.MaxBitrate = 192; }},
      {"VBR quality 0", [](auto& c) { c.VBRQuality = 0; }},
      {"VBR quality 9", [](auto& c) { c.VBRQuality = 9; }},
      {"output rate equal to input", [](auto& c) { c.OutSampleRate = 44100; }},
      {"joint stereo, high", [](auto& c) { c.Mode = LAME_MODE_JSTEREO, c.Quality = HIGH_QUALITY; }},
      {"dual channel, low",
       [](auto& c) { c.Mode = LAME_MODE_DUALCHANNEL, c.Quality = LOW_QUALITY; }},
      {"CBR ignores the unused VBR fields",
       [](auto& c) { c.EnableVBR = 0, c.MaxBitrate = 0, c.VBRQuality = 99; }},
      {"flags as 1, not -1", [](auto& c) { c.CRC = c.Copyright = c.Original = c.Private = 1; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    const TLameConfig c = changed(change);
    Stream s(c);
    // A fatal failure ends the whole test here, so the cases after the failing one are not run;
    // SCOPED_TRACE names the one that stopped it.
    ASSERT_EQ(s.rc, LAME_ENC_OK);
    EXPECT_NE(s.handle, 0u);
    const std::uint32_t channels = c.Mode == LAME_MODE_MONO ? 1 : 2;
    // The announced chunk is 1152 samples per channel at every rate. MPEG-2 and 2.5 frames hold
    // 576, so there one chunk is worth two frames.
    EXPECT_EQ(s.samples, 1152 * channels);
    // Room for the largest chunk: 32 767 values, plus a value carried over in stereo.
    const std::uint32_t frames = channels == 1 ? 32767 : 16384;
    // The worst-case output size libmp3lame gives for one encode call, in integer arithmetic: mono
    // needs 32767 * 5 / 4 + 7200 = 48158 bytes, stereo 16384 * 5 / 4 + 7200 = 27680. The 16384 is
    // (32767 + 1) / 2, the carried value making up the last pair.
    EXPECT_GE(s.bufferSize, frames * 5 / 4 + 7200);
  }
}

// ----------------------------------------------------------------------------------------

// Settings reach every frame header.
TEST(Encoding, SettingsAppearInTheFrameHeaders) {
  struct Case {
    const char* name;
    Change change;
    // The version is written times ten: 10 at 44.1 kHz, 20 at 22.05 kHz, 25 at 11.025 kHz.
    int mpegVersion, mode; // the header codes the mode as the record does
  };
  const Case cases[] = {
      {"main window", [](auto&) {}, 10, LAME_MODE_STEREO},
      {"CBR joint stereo, all flags",
       [](auto& c) {
         // Flags are set to -1 here, while the acceptance test uses 1. Any nonzero value turns the
         // bit on, which is why the checks below compare the fields with 0 instead of with the
         // header bit's value.
         c.EnableVBR = 0, c.Bitrate = 192, c.Mode = LAME_MODE_JSTEREO, c.Copyright = c.Private = -1;
       },
       10, LAME_MODE_JSTEREO},
      {"MPEG-2 dual channel, no flags",
       [](auto& c) {
         c.SampleRate = 22050, c.Bitrate = 32, c.MaxBitrate = 96, c.Mode = LAME_MODE_DUALCHANNEL;
         // Cleared so that the checks also see these header bits off, not just on.
         c.CRC = c.Original = 0;
       },
       20, LAME_MODE_DUALCHANNEL},
      {"MPEG-2.5 mono CBR",
       [](auto& c) {
         c.SampleRate = 11025, c.EnableVBR = 0, c.Bitrate = 24, c.Mode = LAME_MODE_MONO,
         c.WriteVBRHeader = 0;
       },
       25, LAME_MODE_MONO},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const TLameConfig c = changed(k.change);
    Stream s(c);
    ASSERT_EQ(s.rc, LAME_ENC_OK);
    const int channels = c.Mode == LAME_MODE_MONO ? 1 : 2;
    // Half a second: 22050 sample frames at 44.1 kHz fill about 19 MPEG-1 frames. At 11.025 kHz it
    // is 5512 / 576, about 9.6, so the check for more than ten frames counts on those added by the
    // encoder's delay and padding.
    const std::size_t frames = c.SampleRate / 2;
    const auto pcm = channels == 1 ? sine(440, 0.5, c.SampleRate, frames)
                                   : stereoSine(440, 660, 0.5, c.SampleRate, frames);
    // These are the bytes as encoded, before beWriteInfoFrame, so where the VBR header is on the
    // first header checked belongs to the placeholder frame.
    const auto headers = frameHeaders(s.encode(pcm));
    ASSERT_GT(headers.size(), 10u);
    for (const auto& h : headers) {
      EXPECT_EQ(h.mpegVersion, k.mpegVersion);
      EXPECT_EQ(h.rate, static_cast<int>(c.SampleRate));
      EXPECT_EQ(h.mode, k.mode);
      EXPECT_EQ(h.crc, c.CRC != 0);
      EXPECT_EQ(h.copyright, c.Copyright != 0);
      EXPECT_EQ(h.original, c.Original != 0);
      EXPECT_EQ(h.privateBit, c.Private != 0);
      EXPECT_EQ(h.emphasis, 0);
      // A constant rate must show in each header exactly. In VBR the rate may change from frame to
      // frame, so only the ceiling is checked.
      if (!c.EnableVBR)
        EXPECT_EQ(h.kbps, static_cast<int>(c.Bitrate));
      else
        EXPECT_LE(h.kbps, static_cast<int>(c.MaxBitrate));
    }
  }
}

// A few seconds through the library, decoded back with libmpg123.
struct RoundTrip {
  const char* name;
  Change change;
  // An odd value in stereo splits a left/right pair between two calls and so exercises the carry;
  // 32767 is the most one call takes.
  std::size_t chunk; // values per call; 0: as announced
  // The four letters that open the information frame: "Xing" for a VBR stream, "Info" for a
  // constant bit rate.
  const char* infoTag;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RoundTrip& p, std::ostream* os) {
  *os << p.name;
}

class EncodesAndDecodes : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncodesAndDecodes, ToTheInputsLengthAndSignal) {
  const RoundTrip& p = GetParam();
  const TLameConfig c = changed(p.change);
  const int channels = c.Mode == LAME_MODE_MONO ? 1 : 2;
  // Two seconds and a bit, so the input does not end on a frame boundary: at 44.1 kHz 88323 is 76
  // * 1152 + 771. The decoded length can match only if the delay and padding stored in the
  // information frame are right.
  const std::size_t frames = 2 * c.SampleRate + 123;
  auto pcm = channels == 1 ? sweep(200, 2000, 0.5, c.SampleRate, frames)
                           : stereoSweep(200, 2000, 0.5, c.SampleRate, frames);
  // Only the stereo case with 1001 values a call gets this, as the 32767 case is mono. The value
  // is still waiting for its partner at the flush and must not turn into a sample frame.
  if (channels == 2 && p.chunk % 2) pcm.push_back(1234); // half a sample frame: dropped

  Stream s(c);
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  TempDir dir;
  const auto path = dir.file("out.mp3");
  // The order matters: encode() flushes, then the MP3 is put on disk, and only then can
  // beWriteInfoFrame fill in the placeholder at its start.
  writeFile(path, s.encode(pcm, p.chunk));
  ASSERT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_OK);

  EXPECT_EQ(readInfoFrame(readFile(path)).tag, p.infoTag);
  ExpectFaithfulMp3(path, pcm, channels, static_cast<long>(c.SampleRate));
}

// The last argument turns each case's name into the test's name, so the names may hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(LameEnc, EncodesAndDecodes,
                         ::testing::Values(RoundTrip{"StereoVbr", [](auto&) {}, 0, "Xing"},
                                           RoundTrip{"StereoOddChunks", [](auto&) {}, 1001, "Xing"},
                                           RoundTrip{"MonoCbr",
                                                     [](auto& c) {
                                                       c.Mode = LAME_MODE_MONO, c.EnableVBR = 0,
                                                       c.Bitrate = 96;
                                                     },
                                                     0, "Info"},
                                           RoundTrip{"MonoLargeChunks22k",
                                                     [](auto& c) {
                                                       c.Mode = LAME_MODE_MONO,
                                                       c.SampleRate = 22050, c.Bitrate = 32,
                                                       c.MaxBitrate = 128;
                                                     },
                                                     32767, "Xing"},
                                           RoundTrip{"JointStereoHighCbr48k",
                                                     [](auto& c) {
                                                       c.Mode = LAME_MODE_JSTEREO,
                                                       c.SampleRate = 48000, c.EnableVBR = 0,
                                                       c.Bitrate = 192;
                                                       c.Quality = HIGH_QUALITY;
                                                     },
                                                     0, "Info"},
                                           RoundTrip{"VoiceMono8k",
                                                     [](auto& c) {
                                                       c.Mode = LAME_MODE_MONO, c.SampleRate = 8000,
                                                       c.Bitrate = 16, c.MaxBitrate = 64;
                                                       c.Quality = VOICE_QUALITY;
                                                     },
                                                     0, "Xing"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Encoding, WithoutTheVbrHeaderNoInfoFrame) {
  // With the header off the encoder puts no placeholder at the start, so there is nothing to fill
  // in later. Both information-frame calls then succeed and change nothing; neither is an error.
  Stream s(changed([](auto& c) { c.WriteVBRHeader = 0; }));
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  TempDir dir;
  const auto path = dir.file("out.mp3");
  const auto mp3 = s.encode(stereoSine(440, 660, 0.5, 44100, 44100));
  writeFile(path, mp3);
  EXPECT_FALSE(readInfoFrame(mp3).present);
  EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_OK);
  EXPECT_EQ(readFile(path), mp3);
  // The buffer is filled with a marker byte so that the count below can show that not one byte of
  // it was written.
  std::vector<std::uint8_t> frame(s.bufferSize, 0xA5);
  std::uint32_t size = s.bufferSize;
  EXPECT_EQ(beInfoFrame(s.handle, frame.data(), &size), LAME_ENC_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xA5), static_cast<long>(frame.size()));
}

TEST(Encoding, InfoFrameFailuresLeaveTheFileAlone) {
  Stream s(mainWindowConfig());
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  TempDir dir;
  const auto path = dir.file("out.mp3");
  std::vector<std::uint8_t> out(s.bufferSize);
  std::uint32_t bytes = 0;
  const auto pcm = stereoSine(440, 660, 0.5, 44100, 4608);
  // 4608 sample frames are four MPEG-1 frames of 1152, given as 9216 interleaved values. The
  // encoder keeps some back, but enough comes out to hold the whole first frame.
  ASSERT_EQ(beEncodeChunk(s.handle, 4608 * 2, pcm.data(), out.data(), &bytes), LAME_ENC_OK);
  // A copy, because the flush below reuses `out` and would overwrite these bytes.
  const Bytes start(out.begin(), out.begin() + bytes); // the placeholder frame first
  writeFile(path, start);
  // Before the flush the frame is not final.
  EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_ENCODER_FAILED);
  // From here on the frame is final, so each refusal that follows is down to the file and not to
  // the stream's state.
  ASSERT_EQ(beDeinitStream(s.handle, out.data(), &bytes), LAME_ENC_OK);

  EXPECT_EQ(beWriteInfoFrame(s.handle, dir.file("missing.mp3").c_str()), LAME_ENC_FILE_ERROR);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.mp3")));
  // The start of a frame header, one byte short of the four a header takes.
  const Bytes tooShort = {0xFF, 0xFB, 0x90};
  writeFile(path, tooShort);
  EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_FILE_ERROR);
  EXPECT_EQ(readFile(path), tooShort);
  // Long enough to hold a frame, but without a frame header at its start, so the refusal must come
  // from looking at the content and not from the size.
  const Bytes notMp3(4000, 'x');
  writeFile(path, notMp3);
  EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_FILE_ERROR);
  EXPECT_EQ(readFile(path), notMp3);

  // The stream's own frame header, on a file that ends inside the frame.
  const auto frame = parseFrameHeader(start, 0);
  // The next two files are cut from `start` at this frame's end, so it must contain more than the
  // frame or the iterators would run past it.
  ASSERT_TRUE(frame && frame->bytes < start.size());
  const Bytes cut(start.begin(), start.begin() + frame->bytes - 1);
  writeFile(path, cut);
  EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_FILE_ERROR);
  EXPECT_EQ(readFile(path), cut);
  // One byte more holds the frame.
  const Bytes justTheFrame(start.begin(), start.begin() + frame->bytes);
  writeFile(path, justTheFrame);
  EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_OK);
  const Bytes written = readFile(path);
  // The frame is written over the placeholder in place, so the size must not change; the tag that
  // is read back shows that it was written.
  EXPECT_EQ(written.size(), justTheFrame.size());
  EXPECT_TRUE(readInfoFrame(written).lameTag);
}

// An ID3v2 tag header: version, flags, and a syncsafe size of `body` bytes (each byte
// seven bits; `rawSize` puts the four bytes as given). The body repeats `fill`: frame
// headers inside a tag must not be taken for the MP3's first frame.
Bytes id3v2(std::uint8_t version, std::uint8_t flags, std::uint32_t body, const Bytes& fill,
            std::optional<std::uint32_t> rawSize = std::nullopt) {
  // The ten-byte tag header: the marker, the version, a revision of 0, the flags, then the four
  // size bytes added by the loop.
  Bytes tag = {'I', 'D', '3', version, 0, flags};
  // The shift goes 21, 14, 7, 0, most significant byte first. A body of 300 is 2 * 128 + 44 and
  // gives 0, 0, 2, 44. For `rawSize`, shift / 7 * 8 turns the same steps into 24, 16, 8, 0, so the
  // value goes in as plain big-endian bytes.
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(rawSize ? static_cast<std::uint8_t>(*rawSize >> (shift / 7 * 8))
                          : static_cast<std::uint8_t>((body >> shift) & 0x7F));
  // Flag 0x10 announces a footer of ten bytes that the size field leaves out: with a body of 300
  // the tag takes 10 + 300 + 10 = 320 bytes. A reader that forgets the footer lands ten bytes
  // before the first frame.
  for (std::uint32_t i = 0; i < body + ((flags & 0x10) ? 10 : 0); ++i)
    tag.push_back(fill[i % fill.size()]);
  return tag;
}

// The information frame goes over the first frame behind a tag at the file's start, which
// stays as it was; a tag that does not hold together gets the file left alone.
TEST(Encoding, InfoFrameGoesBehindAnId3v2Tag) {
  Stream s(mainWindowConfig());
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  const Bytes mp3 = s.encode(stereoSine(440, 660, 0.5, 44100, 2 * 44100));
  TempDir dir;
  const auto path = dir.file("out.mp3");
  // What the frame becomes without a tag.
  writeFile(path, mp3);
  ASSERT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_OK);
  // The reference for the cases that are written. The stream stays open, and its information frame
  // can be written again to each file in turn.
  const Bytes untagged = readFile(path);
  ASSERT_TRUE(readInfoFrame(untagged).lameTag);
  // Guards the test itself: if filling the frame changed nothing, the written and refused cases
  // would expect the same bytes.
  ASSERT_NE(untagged, mp3);

  // Starts with the MP3's own first header, so tag bodies filled with it hold headers that would
  // match the stream if a search ran through the tag.
  const Bytes frames(mp3.begin(), mp3.begin() + 64);
  struct Case {
    const char* name;
    Bytes tag;
    bool written;
  };
  // The four-byte size, 2^21 + 2^14 + 129, encodes as 1, 1, 1, 1. Raw 0x00100000 reads as 16 *
  // 16384 = 262144 bytes, far beyond two seconds of MP3. Raw 0x80 has the top bit set, which a
  // syncsafe byte may not. A size of 29 for a body of 30 points at the body's last byte instead of
  // the frame.
  const Case cases[] = {
      {"no tag", {}, true},
      {"ID3v2.3 with padding", id3v2(3, 0, 4000, frames), true},
      {"ID3v2.4 with a footer", id3v2(4, 0x10, 300, frames), true},
      {"a size with all four bytes used", id3v2(3, 0, (1u << 21) + (1u << 14) + 129, frames), true},
      {"a size running past the file", id3v2(3, 0, 30, frames, 0x00100000), false},
      {"a size that is not syncsafe", id3v2(3, 0, 30, frames, 0x00000080), false},
      {"a size short of the frame", id3v2(3, 0, 30, frames, 29), false},
      {"version 0xFF", id3v2(0xFF, 0, 30, frames), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.tag;
    file.insert(file.end(), mp3.begin(), mp3.end());
    writeFile(path, file);
    EXPECT_EQ(beWriteInfoFrame(s.handle, path.c_str()),
              c.written ? LAME_ENC_OK : LAME_ENC_FILE_ERROR);
    // The tag is expected back unchanged in both outcomes; what differs is whether the MP3 behind
    // it has its first frame filled.
    Bytes expected = c.tag;
    expected.insert(expected.end(), (c.written ? untagged : mp3).begin(),
                    (c.written ? untagged : mp3).end());
    EXPECT_EQ(readFile(path), expected);
  }
}

// The caller may name an unnamed file by its descriptor's link in /proc.
TEST(Encoding, InfoFrameThroughTheLinkOfAnUnnamedFile) {
  Stream s(mainWindowConfig());
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  Bytes file = id3v2(3, 0, 1000, {0xFF, 0xFB});
  // 1010 bytes, the ten of the header and the body, and so the offset of the first MP3 frame in
  // the file.
  const std::size_t tagBytes = file.size();
  const Bytes mp3 = s.encode(stereoSine(440, 660, 0.5, 44100, 44100));
  file.insert(file.end(), mp3.begin(), mp3.end());
  TempDir dir;
  // O_TMPFILE makes a file with no name in the folder, which goes away once its last descriptor is
  // closed. Some filesystems do not support it, so a failure here skips the test.
  const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) GTEST_SKIP() << "no O_TMPFILE here: " << std::strerror(errno);
  ASSERT_EQ(::pwrite(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
  // Opening this link reaches the same file through a new descriptor, so the library needs no name
  // in the folder. The test's own `fd` must stay open until the result has been read back.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(beWriteInfoFrame(s.handle, link.c_str()), LAME_ENC_OK);
  Bytes after(file.size());
  EXPECT_EQ(::pread(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
  ::close(fd);
  // The tag and the frames after the first as they were; the first one filled.
  const auto first = parseFrameHeader(mp3, 0);
  ASSERT_TRUE(first);
  // The bytes from `tagBytes` up to here are the first frame, the only ones allowed to differ.
  const auto frameEnd = static_cast<long>(tagBytes + first->bytes);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<long>(tagBytes), after.begin()));
  EXPECT_TRUE(std::equal(file.begin() + frameEnd, file.end(), after.begin() + frameEnd));
  EXPECT_TRUE(
      readInfoFrame(Bytes(after.begin() + static_cast<long>(tagBytes), after.end())).lameTag);
}

// When one is the start of the other, the mismatch stops at the shorter one's end, so the byte
// given is that length and the two sizes explain the difference.
std::string firstDifference(const Bytes& a, const Bytes& b) {
  const auto [at, _] = std::ranges::mismatch(a, b);
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at - a.begin());
}

// A caller that writes the MP3 itself gets the very frame the library writes by name: put over
// the first frame, behind the tag when there is one, it makes the same file byte for byte, in
// VBR and in constant bit rate. It is the first frame's size, and the stream's announced
// buffer holds it, with nothing written past it.
TEST(Encoding, InfoFrameBytesAreWhatTheLibraryWritesByName) {
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"stereo VBR", [](auto&) {}},
      {"mono CBR", [](auto& c) { c.Mode = LAME_MODE_MONO, c.EnableVBR = 0, c.Bitrate = 96; }},
      {"joint stereo CBR at 48 kHz",
       [](auto& c) {
         c.Mode = LAME_MODE_JSTEREO, c.SampleRate = 48000, c.EnableVBR = 0, c.Bitrate = 192;
       }},
      {"mono VBR at 22.05 kHz",
       [](auto& c) {
         c.Mode = LAME_MODE_MONO, c.SampleRate = 22050, c.Bitrate = 32, c.MaxBitrate = 128;
       }},
  };
  TempDir dir;
  const auto path = dir.file("out.mp3");
  for (const Case& k : cases) {
    // A new stream for each round, since a flushed one takes no more samples.
    for (const bool tagged : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (tagged ? ", tagged" : ""));
      const TLameConfig c = changed(k.change);
      const std::size_t frames = c.SampleRate + 321;
      Stream s(c);
      ASSERT_EQ(s.rc, LAME_ENC_OK);
      const Bytes mp3 =
          s.encode(c.Mode == LAME_MODE_MONO ? sweep(200, 2000, 0.5, c.SampleRate, frames)
                                            : stereoSweep(200, 2000, 0.5, c.SampleRate, frames));
      // The buffer is 16 bytes longer than the library is told, so that a write past the announced
      // size lands on marker bytes instead of outside the vector.
      std::vector<std::uint8_t> frame(s.bufferSize + 16, 0xA5);
      // Goes in as the room available and comes back as the number of bytes written.
      std::uint32_t size = s.bufferSize;
      ASSERT_EQ(beInfoFrame(s.handle, frame.data(), &size), LAME_ENC_OK);
      const auto first = parseFrameHeader(mp3, 0);
      ASSERT_TRUE(first);
      EXPECT_EQ(size, first->bytes);
      // Fatal on purpose: the next check starts at frame.begin() + size, which would be out of
      // range if the size were wrong.
      ASSERT_LE(size, s.bufferSize);
      EXPECT_TRUE(std::all_of(frame.begin() + size, frame.end(), [](auto b) { return b == 0xA5; }));

      Bytes file = tagged ? id3v2(3, 0, 1000, {0xFF, 0xFB}) : Bytes{};
      const std::size_t at = file.size();
      file.insert(file.end(), mp3.begin(), mp3.end());
      writeFile(path, file);
      ASSERT_EQ(beWriteInfoFrame(s.handle, path.c_str()), LAME_ENC_OK);
      Bytes ours = file;
      // The frame replaces as many bytes as it has, so nothing behind it moves; `at` is 0 without
      // a tag and 1010 with one.
      std::copy_n(frame.begin(), size, ours.begin() + static_cast<long>(at));
      const Bytes byName = readFile(path);
      EXPECT_TRUE(byName == ours) << firstDifference(byName, ours);
      // Without this, the test could pass with both ways leaving the placeholder as it was.
      EXPECT_NE(byName, file);
    }
  }
}

// What beInfoFrame refuses, handing out no bytes: a frame that is not final before the flush,
// room for less than the frame (the size it needs is given, so that no room asks for it), no
// buffer to write to, no size.
TEST(Encoding, InfoFrameRefusalsHandOutNothing) {
  Stream s(mainWindowConfig());
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  std::vector<std::uint8_t> buffer(s.bufferSize);
  std::uint32_t size = s.bufferSize, bytes = 0;
  const auto pcm = stereoSine(440, 660, 0.5, 44100, 4608);
  ASSERT_EQ(beEncodeChunk(s.handle, 4608 * 2, pcm.data(), buffer.data(), &bytes), LAME_ENC_OK);
  EXPECT_EQ(beInfoFrame(s.handle, buffer.data(), &size), LAME_ENC_ENCODER_FAILED);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(beDeinitStream(s.handle, buffer.data(), &bytes), LAME_ENC_OK);
  // The refused call set it to 0, so the room has to be given again before the next one.
  size = s.bufferSize;
  ASSERT_EQ(beInfoFrame(s.handle, buffer.data(), &size), LAME_ENC_OK);
  const std::uint32_t needed = size;
  const Bytes frame(buffer.begin(), buffer.begin() + needed);

  struct Case {
    const char* name;
    bool withBuffer;
    std::uint32_t room;
    std::uint32_t rc;
    std::uint32_t size;
  };
  // A null buffer is accepted as a question only with a room of 0. With room claimed, the same
  // null buffer is a caller's mistake and gives no size back.
  const Case cases[] = {
      {"one byte short", true, needed - 1, LAME_ENC_BUFFER_SIZE, needed},
      {"no room: the size asked", false, 0, LAME_ENC_BUFFER_SIZE, needed},
      {"room but no buffer", false, needed, LAME_ENC_BAD_CONFIG, 0},
      {"just room", true, needed, LAME_ENC_OK, needed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    size = c.room;
    EXPECT_EQ(beInfoFrame(s.handle, c.withBuffer ? buffer.data() : nullptr, &size), c.rc);
    EXPECT_EQ(size, c.size);
    if (c.rc == LAME_ENC_OK) {
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), buffer.begin()));
    } else {
      // The whole buffer is counted, so a partial copy before the refusal would show even when the
      // room was one byte short.
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5), static_cast<long>(buffer.size()));
    }
  }
  EXPECT_EQ(beInfoFrame(s.handle, buffer.data(), nullptr), LAME_ENC_BAD_CONFIG);
}

// ----------------------------------------------------------------------------------------

// The lame program's flags for what the record sets besides the quality. --resample keeps
// lame at the input rate: under a 12 kHz lowpass it would pick 32 kHz itself. No ReplayGain
// analysis, as in the library; no -o, as the original bit is on.
std::string lameProgramFlags(const TLameConfig& c) {
  // Covers only the settings it names. A case that changes another field needs a flag for it here,
  // or the two MP3s would be encoded with different settings.
  std::ostringstream f;
  f << "--quiet --noreplaygain -m ";
  switch (c.Mode) {
  case LAME_MODE_JSTEREO:
    f << 'j';
    break;
  case LAME_MODE_DUALCHANNEL:
    f << 'd';
    break;
  case LAME_MODE_MONO:
    f << 'm';
    break;
  default:
    f << 's';
  }
  // The program takes kHz, so the division has to be in floating point: 22050 becomes 22.05, where
  // integer division would give 22.
  f << " --resample " << c.SampleRate / 1000.0;
  if (c.EnableVBR)
    f << " -V " << c.VBRQuality << " -b " << c.Bitrate << " -B " << c.MaxBitrate;
  else
    f << " -b " << c.Bitrate;
  if (c.CRC) f << " -p";
  if (c.Copyright) f << " -c";
  if (!c.Original) f << " -o";
  return f.str();
}

// Each quality gives the bytes of the lame program at the levels the README's table names:
// a wrong level or a missing lowpass changes the MP3 (in VBR libmp3lame folds 0-4 into one
// level, so HIGH and NORMAL cannot be told apart there).
TEST(Quality, SameBytesAsTheLameProgramWithTheMatchingFlags) {
  struct Case {
    const char* name;
    Change change;
    const char* quality; // lame's flags for the quality setting
  };
  // Used as a case of its own and called inside other cases, which capture it by reference and
  // then add their quality and mode.
  const Change cbr = [](auto& c) { c.EnableVBR = 0, c.Bitrate = 128; };
  const Case cases[] = {
      {"HIGH, VBR", [](auto& c) { c.Quality = HIGH_QUALITY; }, "-q 0"},
      {"HIGH, CBR, two channels",
       [&](auto& c) { cbr(c), c.Quality = HIGH_QUALITY, c.Mode = LAME_MODE_JSTEREO; }, "-q 4"},
      {"HIGH, CBR, mono",
       [&](auto& c) { cbr(c), c.Quality = HIGH_QUALITY, c.Mode = LAME_MODE_MONO; }, "-q 2"},
      {"NORMAL, VBR", [](auto& c) { c.Mode = LAME_MODE_JSTEREO; }, "-q 3"},
      {"NORMAL, CBR", cbr, "-q 5"},
      {"LOW, VBR", [](auto& c) { c.Quality = LOW_QUALITY, c.Mode = LAME_MODE_DUALCHANNEL; },
       "-q 7"},
      {"LOW, CBR, mono", [&](auto& c) { cbr(c), c.Quality = LOW_QUALITY, c.Mode = LAME_MODE_MONO; },
       "-q 7"},
      {"VOICE, VBR, mono", [](auto& c) { c.Quality = VOICE_QUALITY, c.Mode = LAME_MODE_MONO; },
       "-q 5 --lowpass 12"},
      {"VOICE, CBR", [&](auto& c) { cbr(c), c.Quality = VOICE_QUALITY; }, "-q 5 --lowpass 12"},
      // libmp3lame's own cutoff for VBR 9 is below 12 kHz: kept, not raised.
      {"VOICE, VBR 9",
       [](auto& c) {
         // The 32 kbit/s minimum leaves VBR room to go low. No --lowpass is passed to the program,
         // so a cutoff raised to 12 kHz by the library would give different bytes.
         c.Quality = VOICE_QUALITY, c.Mode = LAME_MODE_MONO, c.VBRQuality = 9, c.Bitrate = 32;
       },
       "-q 5"},
  };
  TempDir dir;
  const std::string wav = dir.file("in.wav"), ours = dir.file("ours.mp3"),
                    theirs = dir.file("lame.mp3");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const TLameConfig c = changed(k.change);
    const bool mono = c.Mode == LAME_MODE_MONO;
    // Sound up to 16 kHz, so a lowpass at 12 kHz has something to take away.
    const std::size_t frames = c.SampleRate;
    const auto pcm = mono ? sweep(200, 16000, 0.5, c.SampleRate, frames)
                          : stereoSweep(200, 16000, 0.5, c.SampleRate, frames);
    WavFormat format = mono ? monoFormat() : WavFormat{};
    format.sampleRate = c.SampleRate;
    // The program reads its input from this file, while the library gets the same samples straight
    // from memory.
    WavBuilder().format(format).samples(pcm).writeTo(wav);

    Stream s(c);
    ASSERT_EQ(s.rc, LAME_ENC_OK);
    writeFile(ours, s.encode(pcm));
    // The program writes its own information frame, so ours must be filled in before whole files
    // can be compared.
    ASSERT_EQ(beWriteInfoFrame(s.handle, ours.c_str()), LAME_ENC_OK);

    const std::string command =
        "lame " + lameProgramFlags(c) + " " + k.quality + " '" + wav + "' '" + theirs + "'";
    // Needs a `lame` program on the PATH; without one the shell returns a nonzero status and the
    // test fails. The file names are quoted for the shell.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes a = readFile(ours), b = readFile(theirs);
    EXPECT_TRUE(a == b) << command << ": " << firstDifference(a, b);
  }
}

// What libmp3lame would change is refused even when the record check lets it through.
TEST(Settings, RefusedWhenLibmp3lameWouldChangeThem) {
  const std::pair<const char*, Change> cases[] = {
      {"CBR 144 at MPEG-1", [](auto& c) { c.EnableVBR = 0, c.Bitrate = 144; }},
      {"VBR minimum 100", [](auto& c) { c.Bitrate = 100; }},
      {"VBR maximum 330", [](auto& c) { c.MaxBitrate = 330; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    const TLameConfig c = changed(change);
    // A fresh encoder for each case, so that no setting is left over from the one before. Going
    // straight to configure() leaves out the checks beInitStream makes first.
    lame_enc::LameHandle gfp(lame_init());
    ASSERT_TRUE(gfp);
    lame_enc::StreamShape shape;
    EXPECT_EQ(lame_enc::configure(gfp.get(), c, shape), LAME_ENC_BAD_SETTING);
  }
  // What it keeps is taken.
  lame_enc::LameHandle gfp(lame_init());
  ASSERT_TRUE(gfp);
  lame_enc::StreamShape shape;
  EXPECT_EQ(lame_enc::configure(gfp.get(), mainWindowConfig(), shape), LAME_ENC_OK);
}

// ----------------------------------------------------------------------------------------

// The announced size holds the largest chunk, and nothing is written past it.
TEST(Buffer, LargestChunkFitsAndLargerIsRefused) {
  struct Case {
    const char* name;
    Change change;
    // In stereo the limit is 16384 sample frames: 32768 values are exactly that, 32769 are the
    // same plus one value carried over, and 32770 make 16385. Mono has no pairs, so 32768 is
    // already one too many.
    std::uint32_t tooMany; // first count that cannot fit
  };
  const Case cases[] = {
      {"mono CBR 320", [](auto& c) { c.Mode = LAME_MODE_MONO, c.EnableVBR = 0, c.Bitrate = 320; },
       32768},
      {"stereo VBR 320", [](auto&) {}, 32770},
      // The most bytes per value: 1440-byte frames, up to 29 of them from one chunk, more than
      // the chunk's 32 767 values plus 7200.
      {"mono CBR 320 at 32 kHz",
       [](auto& c) {
         // The frame size is 144 * 320000 / 32000 = 1440 bytes. 29 of them take 41760 bytes, while
         // 32767 + 7200 is only 39967, so a buffer sized at one byte per value would be too small.
         c.Mode = LAME_MODE_MONO, c.SampleRate = 32000, c.EnableVBR = 0, c.Bitrate = 320;
       },
       32768},
  };
  constexpr std::size_t guard = 64;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Stream s(changed(k.change));
    ASSERT_EQ(s.rc, LAME_ENC_OK);
    std::vector<std::uint8_t> out(s.bufferSize + guard, 0xA5);
    // As many values as the largest call claims, so that even the call meant to be refused gets a
    // pointer to enough samples.
    const auto pcm = noise(k.tooMany);
    std::uint32_t bytes = 0;
    // Several full calls in a row, because the samples and bytes the encoder holds back from one
    // call add to the output of the next. In stereo the odd count also alternates between leaving
    // a carry and using it up, and ends with none after the fourth.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(beEncodeChunk(s.handle, 32767, pcm.data(), out.data(), &bytes), LAME_ENC_OK);
      EXPECT_LE(bytes, s.bufferSize);
    }
    EXPECT_EQ(beEncodeChunk(s.handle, k.tooMany, pcm.data(), out.data(), &bytes),
              LAME_ENC_BUFFER_SIZE);
    EXPECT_EQ(bytes, 0u);
    // The refused chunk must leave the stream usable, so the flush still succeeds.
    ASSERT_EQ(beDeinitStream(s.handle, out.data(), &bytes), LAME_ENC_OK);
    EXPECT_LE(bytes, s.bufferSize);
    EXPECT_TRUE(std::all_of(out.end() - guard, out.end(), [](auto b) { return b == 0xA5; }));
  }
}

// In stereo a value left over from one call pairs with the first of the next.
TEST(Buffer, OddCountsInStereoKeepTheChannelsApart) {
  Stream s(changed([](auto& c) { c.EnableVBR = 0, c.Bitrate = 320; }));
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  const std::size_t frames = 44100;
  const auto pcm = stereoSweep(300, 3000, 0.5, 44100, frames);
  std::vector<std::uint8_t> mp3, out(s.bufferSize);
  std::size_t at = 0;
  // One value alone is only carried; an empty call (no samples at all) keeps the carry.
  for (std::uint32_t n : {1u, 0u, 1u, 1u, 2u, 777u, 0u, 3u}) {
    std::uint32_t bytes = 0;
    // An empty call may pass a null pointer, since there is nothing to read.
    const std::int16_t* chunk = n ? pcm.data() + at : nullptr;
    ASSERT_EQ(beEncodeChunk(s.handle, n, chunk, out.data(), &bytes), LAME_ENC_OK);
    mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
    at += n;
  }
  // The rest in odd chunks, the carry included in a full-size call.
  while (at < pcm.size()) {
    // 88200 - 785 leaves 87415 values, sent as 32767, 32767 and 21881. The first, with the carried
    // value, makes exactly 16384 pairs, the most one call may hold.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(32767, pcm.size() - at));
    std::uint32_t bytes = 0;
    ASSERT_EQ(beEncodeChunk(s.handle, n, pcm.data() + at, out.data(), &bytes), LAME_ENC_OK);
    mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
    at += n;
  }
  std::uint32_t bytes = 0;
  ASSERT_EQ(beDeinitStream(s.handle, out.data(), &bytes), LAME_ENC_OK);
  mp3.insert(mp3.end(), out.begin(), out.begin() + bytes);
  TempDir dir;
  writeFile(dir.file("out.mp3"), mp3);
  ASSERT_EQ(beWriteInfoFrame(s.handle, dir.file("out.mp3").c_str()), LAME_ENC_OK);
  const auto decoded = decodeMp3(dir.file("out.mp3"));
  // The exact length shows that no pair was lost or added on the way.
  EXPECT_EQ(decoded.sampleFrames(), frames);
  // A value dropped or doubled between calls would shift the pairing of all later ones and put
  // left samples into the right channel, which the correlation over both channels would show.
  const auto sim = compareAudio(pcm, decoded.samples, 2, 100);
  EXPECT_EQ(sim.lag, 0);
  EXPECT_GT(sim.correlation, 0.98);
}

// ----------------------------------------------------------------------------------------

TEST(Handles, UnknownAndClosedHandlesAreRefused) {
  std::vector<std::uint8_t> out(100000);
  std::uint32_t bytes = 0;
  const std::int16_t pcm[4] = {};
  // The handle must be checked before anything else: the other arguments are usable, so
  // LAME_ENC_BAD_HANDLE can only come from the handle. beInfoFrame also has to clear the size, so
  // that a caller does not take its own room for a frame's length.
  auto refusedEverywhere = [&](std::uint32_t handle) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(beEncodeChunk(handle, 4, pcm, out.data(), &bytes), LAME_ENC_BAD_HANDLE);
    EXPECT_EQ(beDeinitStream(handle, out.data(), &bytes), LAME_ENC_BAD_HANDLE);
    EXPECT_EQ(beWriteInfoFrame(handle, "/nonexistent.mp3"), LAME_ENC_BAD_HANDLE);
    std::uint32_t room = 2000;
    EXPECT_EQ(beInfoFrame(handle, out.data(), &room), LAME_ENC_BAD_HANDLE);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(beCloseStream(handle), LAME_ENC_BAD_HANDLE);
  };

  // Stays open throughout, so that a refusal which damaged another stream's state would show at
  // the end.
  Stream kept(mainWindowConfig());
  ASSERT_EQ(kept.rc, LAME_ENC_OK);
  refusedEverywhere(0); // what a failed open leaves
  refusedEverywhere(kept.handle + 1000);
  refusedEverywhere(0xFFFFFFFF);

  TLameConfig c = mainWindowConfig();
  std::uint32_t samples = 0, size = 0, closed = 0;
  // Opened by hand and not through Stream, whose destructor would close the handle again after
  // this test has closed it.
  ASSERT_EQ(beInitStream(&c, &samples, &size, &closed), LAME_ENC_OK);
  EXPECT_NE(closed, kept.handle);
  EXPECT_EQ(beCloseStream(closed), LAME_ENC_OK);
  refusedEverywhere(closed); // the second close included

  // None of that touched the stream still open.
  EXPECT_EQ(beEncodeChunk(kept.handle, 4, pcm, out.data(), &bytes), LAME_ENC_OK);
  // Even two sample frames give output at the flush, as the encoder pads them to whole frames.
  EXPECT_EQ(beDeinitStream(kept.handle, out.data(), &bytes), LAME_ENC_OK);
  EXPECT_GT(bytes, 0u);
}

TEST(Handles, AFlushedStreamEncodesNoMore) {
  Stream s(mainWindowConfig());
  ASSERT_EQ(s.rc, LAME_ENC_OK);
  std::vector<std::uint8_t> out(s.bufferSize);
  std::uint32_t bytes = 0;
  const std::int16_t pcm[4] = {};
  // A stream may be flushed without having been given a single sample.
  ASSERT_EQ(beDeinitStream(s.handle, out.data(), &bytes), LAME_ENC_OK);
  // The handle is still known, so the answer is LAME_ENC_ENCODER_FAILED and not
  // LAME_ENC_BAD_HANDLE; the stream itself is closed by the destructor.
  EXPECT_EQ(beEncodeChunk(s.handle, 4, pcm, out.data(), &bytes), LAME_ENC_ENCODER_FAILED);
  EXPECT_EQ(beDeinitStream(s.handle, out.data(), &bytes), LAME_ENC_ENCODER_FAILED);
}

// ----------------------------------------------------------------------------------------

TEST(Version, FillsFourNumbersWithinTheRecord) {
  // The 32 bytes beyond the record are there to catch a write past its end.
  std::uint8_t room[LAME_VERSION_RECORD_SIZE + 32];
  std::memset(room, 0xA5, sizeof room);
  beVersion(room);
  lame_version_t lame{};
  get_lame_version_numerical(&lame);
  EXPECT_EQ(room[0], PROJECT_VERSION_MAJOR);
  EXPECT_EQ(room[1], PROJECT_VERSION_MINOR);
  EXPECT_EQ(room[2], lame.major);
  // The first two numbers are this project's version and the next two that of the libmp3lame in
  // use, asked at run time so that the test holds with whichever release is installed.
  EXPECT_EQ(room[3], lame.minor);
  // Checks only the bytes behind the record; those inside it after the fourth are not compared
  // with anything.
  for (std::size_t i = LAME_VERSION_RECORD_SIZE; i < sizeof room; ++i)
    EXPECT_EQ(room[i], 0xA5) << i;
}

} // namespace
