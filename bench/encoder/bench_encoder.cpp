// SPDX-License-Identifier: GPL-3.0-or-later
// bench_encoder generate SECONDS OUT.wav [RATE [BITS]]
//                                          writes stereo music-like test sound, 44.1 kHz and
//                                          16-bit unless RATE and BITS (16 or 24) say otherwise
// bench_encoder tag IN.wav OUT.wav         copies it with the tags a tagged collection
//                                          carries: an INFO chunk, and an ID3v2 chunk with the
//                                          same texts and a 500 kB cover picture
// bench_encoder convert IN.wav OUT.mp3     converts it through Process with the main window's
//                                          settings, then prints its peak resident memory
// bench_encoder list JOBS DIR IN.wav...    converts the list the same way, JOBS files at once,
//                                          into DIR/<name>.mp3, then prints its peak memory
// bench_encoder firstpass IN.wav           only the first pass of a file of more than two
//                                          channels, which finds its mix's peak; prints the
//                                          gain it gives
#include "Classes.h"
#include "LameCoder.h"
#include "SoundConverter.h"
#include "SoundFile.h"
#include "WavBuilder.h"
#include "WavHeader.h"

#include <sys/resource.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// Chords that change every half second, each note with a decaying attack and a few
// harmonics, over a little noise: enough variety to keep the psycho-acoustic model busy.
int Generate(double Seconds, const char* Path, std::uint32_t Rate, int Bits) {
  const int SampleBytes = Bits / 8;
  const auto Frames = static_cast<std::uint64_t>(Seconds * Rate);
  const std::uint64_t DataBytes = Frames * 2 * SampleBytes;
  if (DataBytes > 0xFFFFFFFFu - 36) {
    std::cerr << "too long for a WAV file\n";
    return 1;
  }
  wavgen::WavFormat Format;
  Format.sampleRate = Rate;
  Format.bitsPerSample = static_cast<std::uint16_t>(Bits);
  // The builder holds no sound here, so its RIFF size leaves out the sound written below.
  wavgen::Bytes Header = wavgen::WavBuilder()
                             .format(Format)
                             .declaredDataSize(static_cast<std::uint32_t>(DataBytes))
                             .build();
  const std::uint64_t RiffBytes = Header.size() - 8 + DataBytes;
  for (int I = 0; I < 4; ++I)
    Header[4 + I] = static_cast<std::uint8_t>(RiffBytes >> (8 * I));
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Header.data()),
            static_cast<std::streamsize>(Header.size()));

  // The tonal part of each chord's beat is computed once; the noise is fresh throughout.
  static const double Roots[] = {220.0, 174.61, 261.63, 196.0, 246.94, 164.81};
  const std::uint64_t Beat = Rate / 2;
  std::vector<std::vector<double>> Chords;
  for (double Root : Roots) {
    const double Notes[] = {Root, Root * 1.25, Root * 1.5, Root * 2.0};
    std::vector<double> Tones(2 * Beat);
    for (std::uint64_t I = 0; I < Beat; ++I) {
      const double T = double(I) / Rate;
      const double Envelope = 0.12 * std::exp(-3.0 * double(I) / Beat);
      for (int N = 0; N < 4; ++N) {
        const double P = 2 * std::numbers::pi * Notes[N] * T;
        const double Tone = std::sin(P) + 0.4 * std::sin(2 * P) + 0.2 * std::sin(3 * P);
        Tones[2 * I] += Envelope * Tone * (N % 2 ? 0.6 : 1.0);
        Tones[2 * I + 1] += Envelope * Tone * (N % 2 ? 1.0 : 0.6);
      }
    }
    Chords.push_back(std::move(Tones));
  }
  const double FullScale = double((1 << (Bits - 1)) - 1);
  std::minstd_rand Random(1);
  std::vector<char> Block;
  Block.reserve(Beat * 2 * SampleBytes);
  for (std::uint64_t F = 0; F < Frames;) {
    Block.clear();
    const std::vector<double>& Tones = Chords[(F / Beat) % Chords.size()];
    for (std::uint64_t I = 0; I < 2 * Beat && F < Frames; ++I) {
      const double Noise = 0.03 * (double(Random()) / double(std::minstd_rand::max()) - 0.5);
      const double V = std::clamp(Tones[I] + Noise, -1.0, 1.0);
      const auto S = static_cast<std::int32_t>(std::lround(FullScale * V));
      for (int B = 0; B < SampleBytes; ++B)
        Block.push_back(static_cast<char>((S >> (8 * B)) & 0xFF));
      F += I % 2;
    }
    Out.write(Block.data(), static_cast<std::streamsize>(Block.size()));
  }
  return Out ? 0 : 1;
}

void AppendChunk(wavgen::Bytes& Wav, const std::string& Id, const wavgen::Bytes& Data) {
  wavgen::putTag(Wav, Id);
  wavgen::putLe(Wav, Data.size(), 4);
  Wav.insert(Wav.end(), Data.begin(), Data.end());
  if (Data.size() % 2) Wav.push_back(0);
}

int Tag(const char* In, const char* Out) {
  wavgen::Bytes Wav = wavgen::readFile(In);
  if (Wav.size() % 2) Wav.push_back(0);
  const std::vector<std::pair<std::string, std::string>> Texts = {
      {"INAM", "Clair de lune"},      {"IART", "Claude Debussy"},
      {"IPRD", "Suite bergamasque"},  {"ICRD", "1905"},
      {"IGNR", "Classical"},          {"IPRT", "3"},
      {"ICMT", "Troisième mouvement"}};
  wavgen::Bytes Info = {'I', 'N', 'F', 'O'};
  for (const auto& [Id, Text] : Texts)
    AppendChunk(Info, Id, wavgen::Bytes(Text.c_str(), Text.c_str() + Text.size() + 1));
  AppendChunk(Wav, "LIST", Info);

  TagLib::ID3v2::Tag Id3;
  Id3.setTitle(TagLib::String("Clair de lune", TagLib::String::UTF8));
  Id3.setArtist("Claude Debussy");
  Id3.setAlbum("Suite bergamasque");
  auto* Cover = new TagLib::ID3v2::AttachedPictureFrame;
  Cover->setMimeType("image/jpeg");
  Cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  std::minstd_rand Random(2);
  TagLib::ByteVector Picture(500000u, 0);
  for (char& C : Picture)
    C = static_cast<char>(Random());
  Cover->setPicture(Picture);
  Id3.addFrame(Cover);
  const TagLib::ByteVector Rendered = Id3.render(TagLib::ID3v2::v4);
  AppendChunk(Wav, "id3 ", wavgen::Bytes(Rendered.begin(), Rendered.end()));

  const std::uint64_t RiffBytes = Wav.size() - 8;
  for (int I = 0; I < 4; ++I)
    Wav[4 + I] = static_cast<std::uint8_t>(RiffBytes >> (8 * I));
  wavgen::writeFile(Out, Wav);
  return 0;
}

int Convert(const std::vector<std::pair<std::string, std::string>>& Files, unsigned Jobs) {
  TLameCoder Coder(nullptr);
  // What the main window sets before every run, at its 128 kbit/s choice.
  ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
  Coder.SetJobs(Jobs);
  for (const auto& [In, Out] : Files) {
    Coder.InputFiles()->Add(In);
    Coder.OutputFiles()->Add(Out);
  }
  try {
    Coder.Process();
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  std::cout << "peak_rss_kib " << Usage.ru_maxrss << "\n";
  return 0;
}

int FirstPass(const std::string& Name) {
  try {
    TFileStream In(Name, TFileStream::TMode::OpenRead);
    const auto Sound = OpenSound(In, ReadWavLayout(In, Name), Name);
    TSoundConverter Converter(*Sound, 2, 44100);
    while (Converter.Measure()) {
    }
    std::cout << "mix_gain " << Converter.MixGain() << "\n";
    return 0;
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
}

} // namespace

int main(int Argc, char** Argv) {
  if (Argc >= 4 && Argc <= 6 && std::strcmp(Argv[1], "generate") == 0) {
    const long Rate = Argc >= 5 ? std::atol(Argv[4]) : 44100;
    const int Bits = Argc >= 6 ? std::atoi(Argv[5]) : 16;
    if (Rate > 0 && Rate <= 384000 && (Bits == 16 || Bits == 24))
      return Generate(std::atof(Argv[2]), Argv[3], static_cast<std::uint32_t>(Rate), Bits);
  }
  if (Argc == 4 && std::strcmp(Argv[1], "convert") == 0) return Convert({{Argv[2], Argv[3]}}, 1);
  if (Argc >= 5 && std::strcmp(Argv[1], "list") == 0 && std::atoi(Argv[2]) > 0) {
    std::vector<std::pair<std::string, std::string>> Files;
    for (int I = 4; I < Argc; ++I) {
      std::string Name = Argv[I];
      Name = Name.substr(Name.rfind('/') + 1);
      Files.emplace_back(Argv[I],
                         std::string(Argv[3]) + "/" + Name.substr(0, Name.rfind('.')) + ".mp3");
    }
    return Convert(Files, static_cast<unsigned>(std::atoi(Argv[2])));
  }
  if (Argc == 4 && std::strcmp(Argv[1], "tag") == 0) return Tag(Argv[2], Argv[3]);
  if (Argc == 3 && std::strcmp(Argv[1], "firstpass") == 0) return FirstPass(Argv[2]);
  std::cerr << "usage: bench_encoder generate SECONDS OUT.wav [RATE [16|24]] | tag IN.wav OUT.wav "
               "| convert IN.wav OUT.mp3 | list JOBS DIR IN.wav... | firstpass IN.wav\n";
  return 2;
}
