// SPDX-License-Identifier: GPL-3.0-or-later
#include "EncoderStream.h"

namespace {

// Plain and unguarded: EncodePcm skips NoteLameResult when OnWorkerThread is set, so chunks coded
// on workers leave it alone.
std::uint32_t GLastResult = 0;

} // namespace

void FillConfig(const TLameSettings& S, TLameConfig& Config) {
  Config.Kind = LAME_CONFIG_KIND;
  Config.LayoutVersion = LAME_CONFIG_LAYOUT;
  Config.Size = LAME_CONFIG_SIZE;
  Config.SampleRate = S.SampleRate;
  Config.OutSampleRate = 0;
  Config.Mode = S.Mode;
  Config.Bitrate = S.Bitrate;
  Config.MaxBitrate = S.MaxBitrate;
  Config.Quality = S.Quality;
  Config.MpegVersion = LAME_MPEG1;
  Config.PsyModel = 0;
  Config.Emphasis = 0;
  Config.Private = S.Private;
  Config.CRC = S.CRC;
  Config.Copyright = S.Copyright;
  Config.Original = S.Original;
  Config.WriteVBRHeader = S.WriteVBRHeader;
  Config.EnableVBR = S.EnableVBR;
  Config.VBRQuality = S.VBRQuality;
}

std::unique_ptr<TEncoderStream> TEncoderStream::Open(TLameConfig& Config, std::uint32_t& Result) {
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<TEncoderStream> Stream(new TEncoderStream);
  Result = beInitStream(&Config, &Stream->FSamples, &Stream->FBufferSize, &Stream->FHandle);
  // FOpen is still false here, so the destructor this return triggers does not call beCloseStream
  // for a refused stream.
  if (Result != 0) return nullptr;
  Stream->FOpen = true;
  // Should this throw, the stream closes with its owner.
  Stream->FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(Stream->FBufferSize);
  return Stream;
}

TEncoderStream::~TEncoderStream() {
  Close();
}

std::uint32_t TEncoderStream::Close() {
  FBuffer.reset();
  if (!FOpen) return 0;
  // Cleared before the library call, so a second Close, such as the destructor's after an explicit
  // one, returns 0 and never closes the handle twice, even if the first close failed.
  FOpen = false;
  return beCloseStream(FHandle);
}

std::uint32_t LastLameResult() {
  return GLastResult;
}

void NoteLameResult(std::uint32_t Result) {
  GLastResult = Result;
}
