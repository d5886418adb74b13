// SPDX-License-Identifier: GPL-3.0-or-later
#include "MpegSound.h"

#include "Classes.h"
#include "LameError.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Fed a little at a time, so that what the decoder has not asked for is what it never took.
constexpr std::size_t FeedBytes = 4096;

std::string FormatName(long Rate, int Channels) {
  return std::to_string(Rate) + " Hz " +
         (Channels == 1   ? std::string("mono")
          : Channels == 2 ? std::string("stereo")
                          : std::to_string(Channels) + " channels");
}

// A frame header's fields, as far as telling frames apart goes.
struct TFrameHeader {
  int Version; // 1, 2, or 3 for MPEG-2.5
  int Layer;
  int Rate;
  std::uint32_t Bytes;
};

std::optional<TFrameHeader> ParseFrameHeader(const std::uint8_t* H) {
  if (H[0] != 0xFF || (H[1] & 0xE0) != 0xE0) return std::nullopt;
  const int VersionBits = (H[1] >> 3) & 3, LayerBits = (H[1] >> 1) & 3;
  const int BitrateIndex = H[2] >> 4, RateIndex = (H[2] >> 2) & 3;
  // Reserved values, free format (its length is not in the header) and reserved emphasis.
  if (VersionBits == 1 || LayerBits == 0 || BitrateIndex == 0 || BitrateIndex == 15 ||
      RateIndex == 3 || (H[3] & 3) == 2)
    return std::nullopt;
  const int Version = VersionBits == 3 ? 1 : VersionBits == 2 ? 2 : 3;
  const int Layer = 4 - LayerBits;
  static constexpr int Kbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int Rates[3] = {44100, 48000, 32000};
  const int Rate = Rates[RateIndex] >> (Version - 1);
  const int Bitrate = Kbps[Version == 1 ? 0 : 1][Layer - 1][BitrateIndex] * 1000;
  const int Padding = (H[2] >> 1) & 1;
  std::uint32_t Bytes = 0;
  if (Layer == 1)
    Bytes = static_cast<std::uint32_t>((12 * Bitrate / Rate + Padding) * 4);
  else if (Layer == 3 && Version != 1)
    Bytes = static_cast<std::uint32_t>(72 * Bitrate / Rate + Padding);
  else
    Bytes = static_cast<std::uint32_t>(144 * Bitrate / Rate + Padding);
  return TFrameHeader{Version, Layer, Rate, Bytes};
}

// Frames that must follow one another before a stream counts as MPEG audio; a shorter file
// counts when all of it is such frames, at least two, up to a tag at its end.
constexpr int ChainFrames = 4;
// Zeros after a tag that the taggers left as padding, looked through up to this.
constexpr std::size_t PaddingWindow = 64 * 1024;
// ID3v2 tags one after the other, at most.
constexpr int MaxTags = 4;

} // namespace

TMpegProbe ProbeMpeg(TFileStream& In) {
  TMpegProbe P;
  const std::uint64_t Size = In.Size();
  std::uint8_t H[10];
  for (int Tags = 0; Tags < MaxTags && In.ReadAt(P.Start, H, 10) == 10; ++Tags) {
    if (H[0] != 'I' || H[1] != 'D' || H[2] != '3' || H[3] < 2 || H[3] > 4 || H[4] == 0xFF ||
        ((H[6] | H[7] | H[8] | H[9]) & 0x80) != 0)
      break;
    const std::uint64_t Body =
        std::uint64_t{H[6]} << 21 | std::uint64_t{H[7]} << 14 | std::uint64_t{H[8]} << 7 | H[9];
    const bool Footer = H[3] == 4 && (H[5] & 0x10) != 0;
    P.Start += 10 + Body + (Footer ? 10 : 0);
  }
  if (P.Start != 0) {
    std::vector<std::uint8_t> Pad(static_cast<std::size_t>(
        std::min<std::uint64_t>(PaddingWindow, Size - std::min(Size, P.Start))));
    const std::size_t Got = In.ReadAt(P.Start, Pad.data(), Pad.size());
    std::size_t Zeros = 0;
    while (Zeros < Got && Pad[Zeros] == 0)
      ++Zeros;
    P.Start += Zeros;
  }
  std::uint64_t At = P.Start;
  std::optional<TFrameHeader> First;
  for (int N = 0; N < ChainFrames; ++N) {
    if (In.ReadAt(At, H, 4) != 4) {
      // The file ends here: a short stream, when it ends right after a frame.
      P.Frames = At == Size && N >= 2;
      return P;
    }
    const auto Frame = ParseFrameHeader(H);
    if (N == 0) P.Sync = H[0] == 0xFF && (H[1] & 0xE0) == 0xE0;
    if (!Frame || (First && (Frame->Version != First->Version || Frame->Layer != First->Layer ||
                             Frame->Rate != First->Rate))) {
      // An ID3v1 or APE tag may end a short stream.
      P.Frames = N >= 2 && (std::memcmp(H, "TAG", 3) == 0 || std::memcmp(H, "APET", 4) == 0);
      return P;
    }
    if (!First) First = Frame;
    At += Frame->Bytes;
  }
  P.Frames = true;
  return P;
}

struct TMpegSound::TImpl {
  TFileStream& In;
  std::string FileName; // a copy: the source may outlive the caller's state
  std::uint64_t DataStart;
  std::uint64_t DataBytes;
  std::uint16_t BlockAlign;
  std::uint64_t Limit; // the fact count, where it trims the last frame
  mpg123_handle* Handle = nullptr;
  std::vector<unsigned char> Feed = std::vector<unsigned char>(FeedBytes);
  std::uint64_t Fed = 0;
  std::uint64_t Read = 0;
  std::uint64_t Frames = 0;
  long Rate = 0;
  int ChannelCount = 0;
  bool Ended = false;

  ~TImpl() {
    if (Handle) mpg123_delete(Handle);
  }

  // False when the whole data chunk has been fed.
  bool FeedMore() {
    if (Fed >= DataBytes) return false;
    const auto N = static_cast<std::size_t>(std::min<std::uint64_t>(FeedBytes, DataBytes - Fed));
    if (!In.Seek(DataStart + Fed) || In.Read(Feed.data(), N) != N) throw ELameError("Read Error");
    Fed += N;
    mpg123_feed(Handle, Feed.data(), N);
    return true;
  }

  // Decodes into Out, up to Bytes; the bytes made. At the end of the sound, Ended is set.
  std::size_t Decode(unsigned char* Out, std::size_t Bytes) {
    std::size_t Made = 0;
    while (Made < Bytes && !Ended) {
      std::size_t Done = 0;
      const int Result = mpg123_read(Handle, Out + Made, Bytes - Made, &Done);
      Made += Done;
      if (Result == MPG123_NEW_FORMAT) {
        CheckFormat();
        continue;
      }
      if (Result == MPG123_OK) continue;
      if (Result == MPG123_NEED_MORE && FeedMore()) continue;
      // The decoder has nothing more: at the end of the data, or given up before it.
      Ended = true;
      if (Result != MPG123_NEED_MORE && Result != MPG123_DONE &&
          SoundStoppedShort(DataBytes - Fed, BlockAlign))
        throw ELameError("Read Error");
    }
    return Made;
  }

  // Frames of another rate or channel count would be read as the first one's: the sound at
  // the wrong speed, "ok".
  void CheckFormat() {
    long NewRate = 0;
    int NewChannels = 0, Encoding = 0;
    if (mpg123_getformat(Handle, &NewRate, &NewChannels, &Encoding) != MPG123_OK)
      throw ELameError("Read Error");
    if (NewRate != Rate || NewChannels != ChannelCount)
      throw ELameError(UnsupportedWav(FileName, "MPEG Layer III stream that changes format (" +
                                                    FormatName(Rate, ChannelCount) + ", then " +
                                                    FormatName(NewRate, NewChannels) + ")"));
  }
};

TMpegSound::TMpegSound(TFileStream& In, const TWavLayout& Layout, const std::string& FileName)
    : TMpegSound(
          In,
          TData{Layout.DataStart, Layout.DataBytes, Layout.BlockAlign, Layout.FactSamples, false},
          FileName) {}

TMpegSound::TMpegSound(TFileStream& In, std::uint64_t Start, std::uint64_t Bytes,
                       const std::string& FileName)
    : TMpegSound(In, TData{Start, Bytes, 0, 0, true}, FileName) {}

TMpegSound::TMpegSound(TFileStream& In, const TData& Layout, const std::string& FileName)
    : F(new TImpl{In, FileName, Layout.Start, Layout.Bytes, Layout.BlockAlign,
                  Layout.FactSamples != 0 ? Layout.FactSamples
                                          : std::numeric_limits<std::uint64_t>::max()}) {
  const auto NotMpeg = [&FileName] {
    throw ELameError(UnsupportedWav(FileName, "MPEG Layer III data that is not MPEG audio"));
  };
  int Error = MPG123_OK;
  F->Handle = mpg123_new(nullptr, &Error);
  if (!F->Handle)
    throw ELameError(std::string("MPEG decoder failed: ") + mpg123_plain_strerror(Error));
  mpg123_param(F->Handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
  if (mpg123_open_feed(F->Handle) != MPG123_OK) NotMpeg();
  // The stream's own format, from its first frame.
  int Result = MPG123_NEED_MORE;
  while (Result == MPG123_NEED_MORE) {
    if (!F->FeedMore()) NotMpeg();
    Result = mpg123_decode_frame(F->Handle, nullptr, nullptr, nullptr);
  }
  int Encoding = 0;
  if (Result != MPG123_NEW_FORMAT ||
      mpg123_getformat(F->Handle, &F->Rate, &F->ChannelCount, &Encoding) != MPG123_OK ||
      F->ChannelCount < 1)
    NotMpeg();
  mpg123_frameinfo Info{};
  // A bare stream's information frame, when it has one, counts its frames.
  const off_t Counted = Layout.Bare ? mpg123_length(F->Handle) : off_t{-1};
  if (Layout.FactSamples != 0) {
    F->Frames = Layout.FactSamples;
  } else if (Counted > 0) {
    F->Frames = static_cast<std::uint64_t>(Counted);
  } else if (mpg123_info(F->Handle, &Info) == MPG123_OK && Info.bitrate > 0) {
    F->Frames = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(Layout.Bytes) * 8 * static_cast<double>(F->Rate) /
                     (Info.bitrate * 1000.0)));
  }
}

TMpegSound::~TMpegSound() = default;

unsigned TMpegSound::Channels() const {
  return static_cast<unsigned>(F->ChannelCount);
}

double TMpegSound::SampleRate() const {
  return static_cast<double>(F->Rate);
}

std::uint64_t TMpegSound::Frames() const {
  return F->Frames;
}

std::size_t TMpegSound::ReadFloat(float* Frames, std::size_t Count) {
  const std::size_t FrameBytes = sizeof(float) * Channels();
  const auto Want = static_cast<std::size_t>(std::min<std::uint64_t>(Count, F->Limit - F->Read));
  const std::size_t Made = F->Decode(reinterpret_cast<unsigned char*>(Frames), Want * FrameBytes);
  F->Read += Made / FrameBytes;
  return Made / FrameBytes;
}

std::size_t TMpegSound::ReadShort(std::int16_t* Frames, std::size_t Count) {
  std::vector<float> Floats(Count * Channels());
  const std::size_t Got = ReadFloat(Floats.data(), Count);
  for (std::size_t I = 0; I < Got * Channels(); ++I)
    Frames[I] = static_cast<std::int16_t>(
        std::lround(std::clamp(Floats[I] * 32768.0f, -32768.0f, 32767.0f)));
  return Got;
}
