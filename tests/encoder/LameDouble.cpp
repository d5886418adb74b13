// SPDX-License-Identifier: GPL-3.0-or-later
#include "LameDouble.h"

#include <algorithm>
#include <cstring>

namespace lamedouble {

// Plays the encoder library: the exported functions answer from one shared TDouble and record
// there what they were given. A test calls Reset, sets the answers, runs the code under test and
// reads the record. Calls are logged before a chosen failure is returned, so refused ones show
// too. A handle that is not open is marked in the log, not refused.
TDouble& Double() {
  static TDouble D;
  return D;
}

// Assigns to the same object, so references from Double stay valid while answers, log and handle
// numbers start afresh.
TDouble& Reset() {
  return Double() = TDouble{};
}

} // namespace lamedouble

using lamedouble::Double;

namespace {

bool IsOpen(std::uint32_t Stream) {
  const auto& Open = Double().OpenStreams;
  return std::find(Open.begin(), Open.end(), Stream) != Open.end();
}

// Copies no more than the announced buffer holds but reports the whole answer, so a test can
// make the library overstate its output.
std::uint32_t Emit(const std::vector<std::uint8_t>& Bytes, std::uint8_t* Output,
                   std::uint32_t* OutputBytes) {
  // With a BufferSize of 2, "enc" writes "en" but reports 3 bytes.
  std::copy_n(Bytes.begin(), std::min<std::size_t>(Bytes.size(), Double().BufferSize), Output);
  *OutputBytes = static_cast<std::uint32_t>(Bytes.size());
  return 0;
}

} // namespace

extern "C" {

std::uint32_t beInitStream(TLameConfig* Config, std::uint32_t* Samples, std::uint32_t* BufferSize,
                           std::uint32_t* Stream) {
  auto& D = Double();
  D.Log.push_back("init");
  const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Config);
  // Copied during the call, because the caller may change its record later.
  D.LastConfig.assign(Bytes, Bytes + sizeof(TLameConfig));
  D.LastConfigAddress = Config;
  // A refusal leaves the three outputs unwritten and uses up no handle.
  if (D.InitResult != 0) return D.InitResult;
  *Samples = D.Samples;
  *BufferSize = D.BufferSize;
  *Stream = D.NextHandle++;
  D.OpenStreams.push_back(*Stream);
  return 0;
}

std::uint32_t beEncodeChunk(std::uint32_t Stream, std::uint32_t Samples, const std::int16_t* Pcm,
                            std::uint8_t* Output, std::uint32_t* OutputBytes) {
  auto& D = Double();
  D.Log.push_back("encode " + std::to_string(Samples) + (IsOpen(Stream) ? "" : " (bad handle)"));
  // Counted before the check, so a FailingEncode of 2 fails the second call alone.
  ++D.EncodeCalls;
  if (D.EncodeResult != 0 && (D.FailingEncode == 0 || D.FailingEncode == D.EncodeCalls))
    return D.EncodeResult;
  D.SamplesEncoded += Samples;
  if (D.KeepPcm) {
    const auto* Bytes = reinterpret_cast<const std::uint8_t*>(Pcm);
    // Samples counts single 16-bit values, hence two bytes for each.
    D.Pcm.insert(D.Pcm.end(), Bytes, Bytes + 2 * std::size_t{Samples});
  }
  return Emit(D.ChunkMp3, Output, OutputBytes);
}

std::uint32_t beDeinitStream(std::uint32_t Stream, std::uint8_t* Output,
                             std::uint32_t* OutputBytes) {
  auto& D = Double();
  D.Log.push_back(IsOpen(Stream) ? "deinit" : "deinit (bad handle)");
  if (D.DeinitResult != 0) return D.DeinitResult;
  return Emit(D.FlushMp3, Output, OutputBytes);
}

std::uint32_t beCloseStream(std::uint32_t Stream) {
  auto& D = Double();
  // Runs before the handle is removed, so the check still sees the stream as open; its text ends
  // up in the log entry.
  const std::string Problem = D.CloseCheck ? D.CloseCheck() : "";
  D.Log.push_back("close" + (IsOpen(Stream) ? "" : std::string(" (bad handle)")) + Problem);
  std::erase(D.OpenStreams, Stream);
  return 0;
}

void beVersion(std::uint8_t* Version) {
  auto& D = Double();
  D.Log.push_back("version");
  // All of the room, so a smaller one shows under the address sanitizer.
  std::memcpy(Version, D.Version.data(), D.Version.size());
}

std::uint32_t beInfoFrame(std::uint32_t Stream, std::uint8_t* Buffer, std::uint32_t* Size) {
  auto& D = Double();
  const std::string Problem = D.InfoFrameCheck ? D.InfoFrameCheck() : "";
  D.Log.push_back("info" + (IsOpen(Stream) ? "" : std::string(" (bad handle)")) + Problem);
  *Size = 0;
  // The size is already 0 here, so a failure reports no bytes.
  if (D.InfoFrameResult != 0) return D.InfoFrameResult;
  return Emit(D.InfoFrame, Buffer, Size);
}

} // extern "C"
