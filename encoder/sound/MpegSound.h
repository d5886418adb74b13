// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG Layer III inside a WAV, decoded by libmpg123 from the data chunk alone, to the end of
// the stream. libsndfile would stop at a frame count it guesses from the first frames, and a
// variable bit rate stream would lose its end.
#pragma once

#include "SoundSource.h"
#include "WavHeader.h"

#include <memory>
#include <string>

class TFileStream;

// How a file that is no WAV begins, as far as MPEG audio goes.
struct TMpegProbe {
  // Past the ID3v2 tags in front and the zeros that pad them: where the sound would start.
  std::uint64_t Start = 0;
  // A frame header's sync word is there.
  bool Sync = false;
  // Frames follow one another from there, each where the one before ends, all of one
  // version, layer and rate: several of them, or every one of a short file. libmpg123 alone
  // would find a frame somewhere in any random bytes.
  bool Frames = false;
};
// Reads the tags' headers and a few frame headers, nothing more.
TMpegProbe ProbeMpeg(TFileStream& In);

class TMpegSound final : public TSoundSource {
public:
  // Raises ELameError naming FileName when the data holds no MPEG audio. Reads raise
  // ELameError "Read Error" when the file gives less than it held when it was judged, or
  // when the decoder gives up well before the end of the data.
  TMpegSound(TFileStream& In, const TWavLayout& Layout, const std::string& FileName);
  // A bare stream: Bytes of it from Start.
  TMpegSound(TFileStream& In, std::uint64_t Start, std::uint64_t Bytes,
             const std::string& FileName);
  ~TMpegSound() override;

  unsigned Channels() const override;
  double SampleRate() const override;
  // The fact chunk's count, else a guess from the first frame's bit rate.
  std::uint64_t Frames() const override;
  std::uint32_t ChannelMask() const override { return 0; }
  bool Exact16() const override { return false; }
  std::size_t ReadFloat(float* Frames, std::size_t Count) override;
  std::size_t ReadShort(std::int16_t* Frames, std::size_t Count) override;

private:
  struct TData {
    std::uint64_t Start, Bytes;
    std::uint16_t BlockAlign;
    std::uint32_t FactSamples;
    bool Bare;
  };
  TMpegSound(TFileStream& In, const TData& Data, const std::string& FileName);
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
