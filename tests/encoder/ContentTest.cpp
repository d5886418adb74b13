// SPDX-License-Identifier: GPL-3.0-or-later
// Files under a .wav name that are no RIFF WAV: other sound formats convert from their real
// sound, anything else is refused before a byte is written, and the name keeps what it had.
#include "LameCoder.h"

#include "Mp3Decode.h"
#include "Similarity.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;

constexpr std::uint32_t Rate = 44100;
constexpr std::size_t Frames = 2 * Rate;

std::string Replace(std::string S, const std::string& From, const std::string& To) {
  for (std::size_t At; (At = S.find(From)) != std::string::npos;)
    S.replace(At, From.size(), To);
  return S;
}

struct ContentCase {
  const char* Name;
  const char* FileName;
  // Writes {src}, from {tmp} (a 16-bit stereo WAV of the sweep below) or from nothing.
  std::string Make;
  bool Converts;
  // Refused: what the message says was found, after "not a sound file".
  std::string Found = "";
  // Lossy formats give their sound back less exactly.
  double MinSnrDb = 10;
  // Frames a format without a count of its own adds in front and at the end.
  long Slack = 0;
};

void PrintTo(const ContentCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Content : public ::testing::TestWithParam<ContentCase> {
protected:
  static void Run(const std::string& Command) {
    ASSERT_EQ(std::system(("(" + Command + ") 2>/dev/null").c_str()), 0) << Command;
  }

  const TempDir Folder;
  const std::string Dir = Folder.path().string();
};

TEST_P(Content, ConvertsFromTheRealSoundOrIsRefused) {
  const ContentCase& C = GetParam();
  const auto Source = stereoSweep(200, 4000, 0.5, Rate, Frames);
  const std::string Tmp = Dir + "/tmp.wav", Src = Dir + "/" + C.FileName;
  WavBuilder().samples(Source).writeTo(Tmp);
  Run(Replace(Replace(C.Make, "{tmp}", Tmp), "{src}", Src));
  const std::string Mp3 = Dir + "/" + fs::path(C.FileName).stem().string() + ".mp3";
  // An older MP3 at the output's name, that a refusal leaves as it was.
  writeFile(Mp3, Bytes{'o', 'l', 'd'});

  TLameCoder Coder(nullptr);
  ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
  TStringList In;
  In.Add(Src);
  Coder.SetInputFiles(&In);
  std::string Outcome;
  try {
    Coder.Process();
  } catch (const ELameError& E) {
    Outcome = E.Message();
  }

  if (!C.Converts) {
    EXPECT_EQ(Outcome, "Unsupported WAV format in \"" + Src + "\": not a sound file" + C.Found);
    EXPECT_EQ(readFile(Mp3), (Bytes{'o', 'l', 'd'}));
    std::size_t Entries = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator(Dir))
      ++Entries;
    EXPECT_EQ(Entries, 3u) << "a file was left beside the input";
    return;
  }
  ASSERT_EQ(Outcome, "");
  const DecodedMp3 Decoded = decodeMp3(Mp3);
  EXPECT_EQ(Decoded.rate, long{Rate});
  ASSERT_EQ(Decoded.channels, 2);
  EXPECT_NEAR(double(Decoded.sampleFrames()), double(Frames), double(2 * C.Slack));
  const Similarity S = compareAudio(Source, Decoded.samples, 2, 1200);
  EXPECT_LE(std::labs(S.lag), C.Slack);
  EXPECT_GT(S.correlation, 0.98);
  EXPECT_GT(S.snrDb, C.MinSnrDb);
}

// Bytes no format knows, the same at every run, appended to {src}.
const std::string Noise = "python3 -c \"import random,sys; random.seed(5); "
                          "sys.stdout.buffer.write(random.randbytes(100000))\" >> {src}";

INSTANTIATE_TEST_SUITE_P(
    Files, Content,
    ::testing::Values(
        ContentCase{"Flac", "in.wav", "sox {tmp} -t flac {src}", true},
        ContentCase{"FlacUnderUpperCase", "in.WAV", "sox {tmp} -t flac {src}", true},
        ContentCase{"Aiff", "in.wav", "sox {tmp} -t aiff {src}", true},
        ContentCase{"Aifc", "in.wav", "sox {tmp} -t aifc {src}", true},
        ContentCase{"Wave64", "in.wav", "sox {tmp} -t w64 {src}", true},
        ContentCase{"Caf", "in.wav", "ffmpeg -v error -i {tmp} -f caf {src}", true},
        ContentCase{"Au", "in.wav", "sox {tmp} -t au {src}", true},
        ContentCase{"OggVorbis", "in.wav",
                    "ffmpeg -v error -i {tmp} -c:a libvorbis -q:a 6 -f ogg {src}", true, "", 8},
        // A 48 kHz stream, brought back to 44.1 kHz.
        ContentCase{"OggOpus", "in.wav",
                    "ffmpeg -v error -i {tmp} -c:a libopus -b:a 192k -f ogg {src}", true, "", 6},
        ContentCase{"Mp3WithId3v2Tag", "in.wav",
                    "lame --quiet -V 2 --add-id3v2 --tt Titre --ta Artiste {tmp} {src}", true, "",
                    6},
        // No information frame: the encoder's delay and padding stay in the sound.
        ContentCase{"Mp3WithoutInformationFrame", "in.wav", "lame --quiet -b 192 -t {tmp} {src}",
                    true, "", 6, 1152 + 529},
        ContentCase{"Text", "in.wav",
                    "printf 'Liste des pistes\\n1. Prélude à l\\047après-midi\\n' > {src}", false,
                    " (text)"},
        ContentCase{"Picture", "in.wav",
                    "ffmpeg -v error -f lavfi -i color=c=red:s=32x32 -frames:v 1 -f image2 "
                    "-c:v png {src}",
                    false, " (PNG picture)"},
        ContentCase{"RandomBytes", "in.wav", ": > {src}; " + Noise, false},
        // A frame header's sync word in front of noise is no MPEG stream.
        ContentCase{"SyncWordThenNoise", "in.wav",
                    "printf '\\377\\373\\220\\144' > {src}; " + Noise, false},
        ContentCase{"Empty", "in.wav", ": > {src}", false, " (empty)"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A FLAC file damaged in the middle: its decoder gives up there, half its sound unread. The
// run fails as on a damaged WAV, rather than call half a sound whole, and the older MP3
// stays.
TEST(DamagedContent, IsAReadErrorAndTheNameKeepsWhatItHad) {
  const TempDir Folder;
  const std::string Tmp = Folder.file("tmp.wav"), Src = Folder.file("in.wav");
  WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 4 * Rate)).writeTo(Tmp);
  ASSERT_EQ(std::system(("sox " + Tmp + " -t flac " + Src + " 2>/dev/null").c_str()), 0);
  Bytes Flac = readFile(Src);
  std::mt19937 Random(3);
  for (std::size_t I = Flac.size() / 2; I < Flac.size() / 2 + 20000; ++I)
    Flac[I] = static_cast<std::uint8_t>(Random());
  writeFile(Src, Flac);
  writeFile(Folder.file("in.mp3"), Bytes{'o', 'l', 'd'});
  TLameCoder Coder(nullptr);
  ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
  TStringList In;
  In.Add(Src);
  Coder.SetInputFiles(&In);
  std::string Outcome;
  try {
    Coder.Process();
  } catch (const ELameError& E) {
    Outcome = E.Message();
  }
  EXPECT_EQ(Outcome, "Read Error");
  EXPECT_EQ(readFile(Folder.file("in.mp3")), (Bytes{'o', 'l', 'd'}));
}

} // namespace
