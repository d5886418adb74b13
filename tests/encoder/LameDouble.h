// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for liblame_enc that records every call in one log, shared with the tests'
// event handlers, and answers with the codes and MP3 bytes a test chooses.
#pragma once

#include "Lame_dll.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lamedouble {

struct TDouble {
  // Answers.
  std::uint32_t InitResult = 0;
  std::uint32_t Samples = 1152;
  std::uint32_t BufferSize = 64;
  std::uint32_t EncodeResult = 0;
  int FailingEncode = 0; // 1-based call that returns EncodeResult; 0: every call does
  std::uint32_t DeinitResult = 0;
  std::uint32_t InfoFrameResult = 0;
  std::vector<std::uint8_t> ChunkMp3 = {'e', 'n', 'c'};
  std::vector<std::uint8_t> FlushMp3 = {'f', 'l', 'u', 's', 'h'};
  std::vector<std::uint8_t> InfoFrame; // what beInfoFrame hands out
  std::array<std::uint8_t, LAME_VERSION_RECORD_SIZE> Version{};
  bool KeepPcm = true;

  // Called inside beCloseStream and beInfoFrame, before they log.
  std::function<std::string()> CloseCheck;
  std::function<std::string()> InfoFrameCheck;

  // What was seen.
  std::vector<std::string> Log;
  std::vector<std::uint8_t> Pcm; // every byte handed to beEncodeChunk, in order
  std::uint64_t SamplesEncoded = 0;
  int EncodeCalls = 0;
  std::vector<std::uint8_t> LastConfig; // the record's 331 bytes as beInitStream got them
  const TLameConfig* LastConfigAddress = nullptr;
  std::vector<std::uint32_t> OpenStreams;
  std::uint32_t NextHandle = 1;
};

// Fresh answers and an empty log.
TDouble& Reset();
TDouble& Double();

} // namespace lamedouble
