// SPDX-License-Identifier: GPL-3.0-or-later
#include "MpegSound.h"

#include "Classes.h"
#include "LameError.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Fed a little at a time, so that what the decoder has not asked for is what it never took.
constexpr std::size_t FeedBytes = 4096;

} // namespace

struct TMpegSound::TImpl {
  TFileStream& In;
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
      if (Result == MPG123_OK || Result == MPG123_NEW_FORMAT) continue;
      if (Result == MPG123_NEED_MORE && FeedMore()) continue;
      // The decoder has nothing more: at the end of the data, or given up before it.
      Ended = true;
      if (Result != MPG123_NEED_MORE && Result != MPG123_DONE &&
          SoundStoppedShort(DataBytes - Fed, BlockAlign))
        throw ELameError("Read Error");
    }
    return Made;
  }
};

TMpegSound::TMpegSound(TFileStream& In, const TWavLayout& Layout, const std::string& FileName)
    : F(new TImpl{In, Layout.DataStart, Layout.DataBytes, Layout.BlockAlign,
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
  if (Layout.FactSamples != 0) {
    F->Frames = Layout.FactSamples;
  } else if (mpg123_info(F->Handle, &Info) == MPG123_OK && Info.bitrate > 0) {
    F->Frames = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(Layout.DataBytes) * 8 * static_cast<double>(F->Rate) /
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
