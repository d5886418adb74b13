// SPDX-License-Identifier: GPL-3.0-or-later
// The sound of a WAV file decoded by libsndfile, read through the run's own file stream so
// that its exclusive open holds. libsndfile sees a canonical header and the file's sound bytes,
// never the file's own chunk layout, which the run has already judged.
#pragma once

#include "SoundSource.h"
#include "WavHeader.h"

#include <memory>
#include <string>

class TFileStream;

// The sound of a WAV file, through the decoder that reads its coding to the end.
std::unique_ptr<TSoundSource> OpenSound(TFileStream& In, const TWavLayout& Layout,
                                        const std::string& FileName);

class TSoundFile final : public TSoundSource {
public:
  // Raises ELameError naming FileName when libsndfile cannot decode the format. Reads raise
  // ELameError "Read Error" when the file gives less than it held when it was judged, or
  // when the decoder stops well before the end of the data.
  TSoundFile(TFileStream& In, const TWavLayout& Layout, const std::string& FileName);
  ~TSoundFile() override;

  unsigned Channels() const override;
  double SampleRate() const override;
  std::uint64_t Frames() const override;
  std::uint32_t ChannelMask() const override;
  bool Exact16() const override;
  std::size_t ReadFloat(float* Frames, std::size_t Count) override;
  std::size_t ReadShort(std::int16_t* Frames, std::size_t Count) override;

private:
  // What a read may ask for without passing the fact chunk's count.
  std::int64_t Allowed(std::size_t Count) const;
  // Raises ELameError "Read Error" when the file failed under the decoder, or when the
  // decoder gave out well before the end of the data.
  std::size_t Checked(std::int64_t Asked, std::int64_t Frames);
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
