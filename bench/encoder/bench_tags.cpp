// SPDX-License-Identifier: GPL-3.0-or-later
// bench_tags make DIR        writes the WAV files of the tag step's worst cases into DIR
// bench_tags read FILE...    reads each file's tags as the run does (its header walk, then the
//                            tag step), printing the tag step's time, the tag's size and the
//                            process's peak resident memory
// tags.sh runs each file in a process of its own, so that the peak is that file's.
#include "Classes.h"
#include "Id3Clean.h"
#include "Tags.h"
#include "WavBuilder.h"
#include "WavHeader.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

namespace {

using wavgen::Bytes;

void PutSize(Bytes& Out, std::size_t Size, bool SyncSafe) {
  for (int I = 3; I >= 0; --I)
    Out.push_back(static_cast<std::uint8_t>(SyncSafe ? Size >> (7 * I) & 0x7F : Size >> (8 * I)));
}

void AddFrame(Bytes& Out, const char* Id, const Bytes& Body, int Version) {
  Out.insert(Out.end(), Id, Id + 4);
  PutSize(Out, Body.size(), Version == 4);
  Out.insert(Out.end(), {0, 0});
  Out.insert(Out.end(), Body.begin(), Body.end());
}

// An involved-people list of Entries one-letter entries (a role, a name, ...), in Latin-1.
Bytes People(std::size_t Entries) {
  Bytes Body{0};
  for (std::size_t I = 0; I < Entries; ++I)
    Body.insert(Body.end(), {static_cast<std::uint8_t>('a' + I % 26), 0});
  return Body;
}

Bytes Text(std::size_t Bytes_) {
  Bytes Body{0};
  Body.resize(1 + Bytes_, 't');
  return Body;
}

Bytes Tag(const Bytes& Frames, int Version) {
  Bytes Out{'I', 'D', '3', static_cast<std::uint8_t>(Version), 0, 0};
  PutSize(Out, Frames.size(), true);
  Out.insert(Out.end(), Frames.begin(), Frames.end());
  return Out;
}

// Frames of Body under the IDs in turn until the tag would pass Size.
Bytes Filled(std::initializer_list<const char*> Ids, const Bytes& Body, std::size_t Size,
             int Version) {
  Bytes Frames;
  for (std::size_t I = 0; Frames.size() + 10 + Body.size() <= Size - 10; ++I)
    AddFrame(Frames, Ids.begin()[I % Ids.size()], Body, Version);
  return Tag(Frames, Version);
}

void Write(const std::string& Dir, const std::string& Name, const Bytes& Id3) {
  wavgen::WavBuilder B;
  B.samples(std::vector<std::int16_t>(2 * 4410, 0));
  if (!Id3.empty()) B.chunkAfterData("id3 ", Id3);
  wavgen::writeFile(Dir + "/" + Name + ".wav", B.build());
}

int Make(const std::string& Dir) {
  constexpr std::size_t Limit = TagChunkLimit - 8;
  Write(Dir, "untagged", {});
  // One list of 128 000 entries, in each version's frame.
  for (int Version : {3, 4}) {
    Bytes Frames;
    AddFrame(Frames, Version == 3 ? "IPLS" : "TIPL", People(128000), Version);
    Write(Dir, "people-128000-v2." + std::to_string(Version), Tag(Frames, Version));
  }
  // A 16 MiB tag of such lists, and of texts under the names TagLib reads as text.
  Write(Dir, "people-16MiB", Filled({"TIPL", "TMCL"}, People(128000), Limit, 4));
  Write(Dir, "texts-16MiB", Filled({"GRP1", "MVNM", "MVIN", "IPLS"}, Text(60000), Limit, 3));
  // The most a tag can hand TagLib: lists of people and values up to their limits, then texts
  // up to the text budget, small binary frames up to theirs, and a cover past TagLib in the
  // rest of the 16 MiB.
  Bytes Frames;
  AddFrame(Frames, "TIPL", People(Id3PeopleLimit), 4);
  AddFrame(Frames, "TXXX", People(Id3EntryLimit - Id3PeopleLimit - 1100), 4);
  while (Frames.size() < Id3TextLimit - 2000)
    AddFrame(Frames, "TIT2", Text(1000), 4);
  while (Frames.size() < Id3TextLimit + Id3SmallBinaryLimit - 60000)
    AddFrame(Frames, "PRIV", Text(60000), 4);
  Bytes Cover{0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0};
  Cover.resize(Limit - 10 - 10 - Frames.size(), 0x5A);
  AddFrame(Frames, "APIC", Cover, 4);
  Write(Dir, "largest-kept", Tag(Frames, 4));
  return 0;
}

int Read(int Argc, char** Argv) {
  for (int I = 2; I < Argc; ++I) {
    TFileStream In(Argv[I], TFileStream::TMode::OpenRead);
    const TWavLayout Layout = ReadWavLayout(In, Argv[I]);
    const auto Cpu = [] {
      timespec T{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
      return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
    };
    const auto Start = std::chrono::steady_clock::now();
    const double CpuStart = Cpu();
    const std::vector<std::uint8_t> Tag = ReadTags(In, Layout);
    const double CpuTook = Cpu() - CpuStart;
    const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    std::printf("%s: tag step %.3f s, tag %zu bytes, peak_rss_kib %ld, cpu %.3f s\n", Argv[I],
                Took.count(), Tag.size(), Usage.ru_maxrss, CpuTook);
  }
  return 0;
}

} // namespace

int main(int Argc, char** Argv) {
  const std::string Mode = Argc > 1 ? Argv[1] : "";
  if (Mode == "make" && Argc == 3) return Make(Argv[2]);
  if (Mode == "read" && Argc > 2) return Read(Argc, Argv);
  std::cerr << "usage: bench_tags make DIR | bench_tags read FILE...\n";
  return 2;
}
