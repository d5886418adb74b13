// SPDX-License-Identifier: GPL-3.0-or-later
// The sound of a WAV file decoded by libsndfile, read through the run's own file stream so
// that its exclusive open holds. libsndfile sees a canonical header and the file's sound bytes,
// never the file's own chunk layout, which the run has already judged.
#pragma once

#include "SoundSource.h"
#include "WavHeader.h"

#include <memory>
#include <string>
#include <vector>

class TFileStream;

// The sound of a WAV file, through the decoder that reads its coding to the end.
std::unique_ptr<TSoundSource> OpenSound(TFileStream& In, const TWavLayout& Layout,
                                        const std::string& FileName);

// The sound of a file that is no RIFF WAV, told by its content alone: MPEG audio (behind an
// ID3v2 tag or not) through libmpg123, whatever else libsndfile recognises through it. Only
// the start of the file, and what the decoders' own header reads ask, is read. Raises
// ELameError "Unsupported WAV format in \"<name>\": not a sound file", with what the file
// seems to hold where that is plain ("empty", "text", a picture), when there is no sound.
std::unique_ptr<TSoundSource> OpenSoundByContent(TFileStream& In, const std::string& FileName);

class TSoundFile final : public TSoundSource {
public:
  // Raises ELameError naming FileName when libsndfile cannot decode the format. Reads raise
  // ELameError "Read Error" when the file gives less than it held when it was judged, or
  // when the decoder stops well before the end of the data.
  TSoundFile(TFileStream& In, const TWavLayout& Layout, const std::string& FileName);
  // The whole file as it is, in any format libsndfile tells by its content but MPEG audio
  // and headerless data; null when it is none of them.
  static std::unique_ptr<TSoundFile> ByContent(TFileStream& In);
  ~TSoundFile() override;

  unsigned Channels() const override;
  double SampleRate() const override;
  std::uint64_t Frames() const override;
  std::uint32_t ChannelMask() const override;
  std::vector<std::uint32_t> Speakers() const override;
  bool Exact16() const override;
  std::size_t ReadFloat(float* Frames, std::size_t Count) override;
  std::size_t ReadShort(std::int16_t* Frames, std::size_t Count) override;
  bool Rewind() override;

private:
  TSoundFile() = default;
  // libsndfile's open over the view; false when it refuses, with its reason in Reason.
  bool Open(std::string& Reason);
  // What a read may ask for without passing the fact chunk's count.
  std::int64_t Allowed(std::size_t Count) const;
  // Raises ELameError "Read Error" when the file failed under the decoder, or when the
  // decoder gave out well before the end of the data.
  std::size_t Checked(std::int64_t Asked, std::int64_t Frames);
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
