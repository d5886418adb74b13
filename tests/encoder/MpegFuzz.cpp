// SPDX-License-Identifier: GPL-3.0-or-later
// Mutates MPEG Layer III WAV files and reads each through the run's own path: the header walk,
// libmpg123 and the format conversion. A damaged file may be refused with ELameError; nothing
// else may escape, and no file may give more sound than its bytes can hold. Deterministic: run
// N is the same file at every run, so a failure names the run that repeats it.
//
//   mpeg_fuzz                                  the short run the test command makes
//   SONORET_MPEG_FUZZ_RUNS=200000 mpeg_fuzz    a longer one (best in the sanitizer build)
//   SONORET_MPEG_FUZZ_ONLY=N mpeg_fuzz         run N alone
#include "Classes.h"
#include "LameError.h"
#include "SoundConverter.h"
#include "SoundFile.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "WavHeader.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using namespace wavgen;

constexpr std::uint64_t ShortRuns = 1000;

// Frames the lame program codes from a sweep: Channels at Rate, for Seconds.
Bytes LameFrames(const TempDir& Dir, int Channels, std::uint32_t Rate, double Seconds,
                 const std::string& Options) {
  const std::string Wav = Dir.file("seed.wav"), Mp3 = Dir.file("seed.mp3");
  WavFormat F;
  F.channels = static_cast<std::uint16_t>(Channels);
  F.sampleRate = Rate;
  const auto Frames = static_cast<std::size_t>(Seconds * Rate);
  WavBuilder()
      .format(F)
      .samples(Channels == 1 ? sweep(300, 5000, 0.5, Rate, Frames)
                             : stereoSweep(300, 5000, 0.5, Rate, Frames))
      .writeTo(Wav);
  const std::string Command = "lame --quiet " + Options + " " + Wav + " " + Mp3;
  if (std::system(Command.c_str()) != 0) throw std::runtime_error(Command);
  return readFile(Mp3);
}

Bytes MpegWav(const Bytes& Frames, int Channels, std::uint32_t Rate) {
  WavFormat F;
  F.formatTag = WAVE_FORMAT_MPEGLAYER3;
  F.channels = static_cast<std::uint16_t>(Channels);
  F.sampleRate = Rate;
  F.bitsPerSample = 0;
  F.blockAlign = 1;
  return WavBuilder().format(F).data(Frames).build();
}

// A VBR stream with its information frame, at a rate the run resamples; and mono frames then
// stereo frames at another rate, which the run refuses where the format changes.
std::vector<Bytes> Seeds(const TempDir& Dir) {
  std::vector<Bytes> Out;
  Out.push_back(MpegWav(LameFrames(Dir, 2, 48000, 0.5, "-V 4 -m j"), 2, 48000));
  Bytes Mixed = LameFrames(Dir, 1, 22050, 0.3, "-t -b 32 -m m");
  const Bytes Stereo = LameFrames(Dir, 2, 32000, 0.3, "-t -b 96 -m s");
  Mixed.insert(Mixed.end(), Stereo.begin(), Stereo.end());
  Out.push_back(MpegWav(Mixed, 1, 22050));
  return Out;
}

class TMutator {
public:
  explicit TMutator(std::uint64_t Seed) : FRandom(Seed) {}

  // A number in [0, N).
  std::size_t Below(std::size_t N) { return N == 0 ? 0 : static_cast<std::size_t>(FRandom() % N); }

  void Mutate(Bytes& B, const std::vector<Bytes>& Seeds) {
    if (B.empty()) return;
    const std::size_t At = Below(B.size());
    const std::size_t Room = B.size() - At;
    switch (Below(8)) {
    case 0: // a few bits
      for (std::size_t I = 0, N = 1 + Below(8); I < N; ++I)
        B[Below(B.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
      break;
    case 1: // a run of noise
      for (std::size_t I = 0, N = std::min(Room, 1 + Below(64)); I < N; ++I)
        B[At + I] = static_cast<std::uint8_t>(FRandom());
      break;
    case 2: { // a frame header of any version, layer, rate, mode and bit rate
      if (Room < 4) break;
      B[At] = 0xFF;
      B[At + 1] = static_cast<std::uint8_t>(0xE0 | Below(32));
      B[At + 2] = static_cast<std::uint8_t>(FRandom());
      B[At + 3] = static_cast<std::uint8_t>(FRandom());
      break;
    }
    case 3: // a cut
      B.erase(B.begin() + static_cast<long>(At),
              B.begin() + static_cast<long>(At + std::min(Room, 1 + Below(2048))));
      break;
    case 4: { // a stretch repeated elsewhere
      const std::size_t From = Below(B.size());
      const std::size_t N = std::min(B.size() - From, 1 + Below(4096));
      const Bytes Copy(B.begin() + static_cast<long>(From),
                       B.begin() + static_cast<long>(From + N));
      B.insert(B.begin() + static_cast<long>(At), Copy.begin(), Copy.end());
      break;
    }
    case 5: { // frames of the other seed spliced in
      const Bytes& Other = Seeds[Below(Seeds.size())];
      const std::size_t From = 44 + Below(Other.size() - 44);
      const std::size_t N = std::min(Other.size() - From, 1 + Below(8192));
      B.insert(B.begin() + static_cast<long>(At), Other.begin() + static_cast<long>(From),
               Other.begin() + static_cast<long>(From + N));
      break;
    }
    case 6: // the end lost
      B.resize(At);
      break;
    default: { // a header field: channels, rate, block align, or the data size
      static constexpr std::size_t Fields[][2] = {{22, 2}, {24, 4}, {32, 2}, {40, 4}};
      const auto& Field = Fields[Below(4)];
      if (B.size() < Field[0] + Field[1]) break;
      const std::uint64_t Value = Below(3) == 0 ? 0 : Below(2) ? ~0ull : FRandom();
      for (std::size_t I = 0; I < Field[1]; ++I)
        B[Field[0] + I] = static_cast<std::uint8_t>(Value >> (8 * I));
      break;
    }
    }
  }

private:
  std::mt19937_64 FRandom;
};

// More sound than any MPEG frame can announce for its bytes: 1152 samples behind a 4-byte
// header (free format allows frames that small) at 8 kHz, brought up to 44.1 kHz. Far above
// what real streams give; what it catches is a decoder that goes on without the data.
constexpr double MaxFramesPerByte = 1152 / 4.0 * 44100 / 8000;

// How the runs ended, so that a run shows whether the mutations reach the decoder at all.
std::map<std::string, std::uint64_t> Outcomes;

// Reads one file to its end; false, with a message, when anything but a refusal happens.
bool ReadOne(const std::string& Path, std::uint64_t Run) {
  try {
    TFileStream In(Path, TFileStream::TMode::OpenRead);
    const TWavLayout Layout = ReadWavLayout(In, Path);
    const auto Sound = OpenSound(In, Layout, Path);
    TSoundConverter Converter(*Sound, 2, 44100);
    std::vector<std::int16_t> Chunk(2 * 1152);
    std::uint64_t Frames = 0;
    const double Bound = MaxFramesPerByte * static_cast<double>(Layout.DataBytes) + 44100;
    while (const std::size_t N = Converter.Read(Chunk.data(), 1152)) {
      Frames += N;
      if (static_cast<double>(Frames) > Bound) {
        std::fprintf(stderr, "run %llu: more sound than %llu data bytes hold\n",
                     static_cast<unsigned long long>(Run),
                     static_cast<unsigned long long>(Layout.DataBytes));
        return false;
      }
    }
    ++Outcomes["read to the end"];
  } catch (const ELameError& E) {
    // Refused: what a damaged file may get. Counted by reason, without the file's name.
    const std::string Message = E.Message();
    const auto Reason = Message.find("\": ");
    std::string Key;
    for (const char C : Reason == std::string::npos ? Message : Message.substr(Reason + 3)) {
      if (C == '(' || C == ',') break;
      if (!std::isdigit(static_cast<unsigned char>(C)) || Key.empty() || Key.back() != '#')
        Key += std::isdigit(static_cast<unsigned char>(C)) ? '#' : C;
    }
    while (!Key.empty() && Key.back() == ' ')
      Key.pop_back();
    ++Outcomes[Key];
  } catch (const std::exception& E) {
    std::fprintf(stderr, "run %llu: %s\n", static_cast<unsigned long long>(Run), E.what());
    return false;
  }
  return true;
}

std::uint64_t FromEnvironment(const char* Name, std::uint64_t Default) {
  const char* Value = std::getenv(Name);
  return Value && *Value ? std::strtoull(Value, nullptr, 10) : Default;
}

} // namespace

int main() {
  const TempDir Dir;
  const std::vector<Bytes> Seeds = ::Seeds(Dir);
  const std::string Path = Dir.file("input.wav");
  // A crash leaves the folder, and in it the input that did it.
  std::printf("input: %s\n", Path.c_str());
  std::fflush(stdout);
  const char* Only = std::getenv("SONORET_MPEG_FUZZ_ONLY");
  const std::uint64_t First = Only ? std::strtoull(Only, nullptr, 10) : 0;
  const std::uint64_t Last =
      Only ? First + 1 : FromEnvironment("SONORET_MPEG_FUZZ_RUNS", ShortRuns);
  std::uint64_t Failures = 0;
  for (std::uint64_t Run = First; Run < Last; ++Run) {
    TMutator M(0x5EED0000 + Run);
    Bytes Input = Seeds[Run % Seeds.size()];
    for (std::size_t I = 0, N = 1 + M.Below(4); I < N; ++I)
      M.Mutate(Input, Seeds);
    writeFile(Path, Input);
    if (!ReadOne(Path, Run)) ++Failures;
  }
  for (const auto& [Outcome, Count] : Outcomes)
    std::printf("%8llu  %s\n", static_cast<unsigned long long>(Count), Outcome.c_str());
  std::printf("%llu runs, %llu failed\n", static_cast<unsigned long long>(Last - First),
              static_cast<unsigned long long>(Failures));
  return Failures == 0 ? 0 : 1;
}
