// SPDX-License-Identifier: GPL-3.0-or-later
// Mutates tagged WAV files and reads their tags as the run does, checking that each read
// ends with a tag whose size field is true and that TagLib reads back, or with none. The
// mutations follow from the seed, so a failure is reproduced by its run number.
//
//   tags_fuzz                  a short run, as the test command makes it
//   SONORET_FUZZ_RUNS=1000000 SONORET_FUZZ_SEED=7 tags_fuzz    a longer one
//   tags_fuzz FILE...          the tags of these files, each written next to it as FILE.id3
//                              and not read back
#include "Classes.h"
#include "Id3Builder.h"
#include "LameError.h"
#include "Tags.h"
#include "WavHeader.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using namespace id3gen;
using wavgen::putLe;
using wavgen::putTag;

Bytes Text(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

// Six INFO entries with one value: C3 A9, t, E9, a space and the closing NUL, 6 bytes as declared,
// so no padding is needed. C3 A9 alone is valid UTF-8, but the lone E9 is not, so the text as a
// whole has to be read as Windows-1252.
Bytes Info() {
  Bytes Out = Text("INFO");
  for (const char* Id : {"INAM", "IART", "ICRD", "IENG", "ILNG", "IZZZ"}) {
    putTag(Out, Id);
    putLe(Out, 6, 4);
    const Bytes Value = Text("\xC3\xA9t\xE9 ");
    Out.insert(Out.end(), Value.begin(), Value.end());
    Out.push_back(0);
  }
  return Out;
}

// The buffer is filled with spaces, so the fields not set here are blank rather than zero. The
// date takes 10 bytes at 320 and the time the 8 bytes at 330, which is why the two are written as
// one string.
Bytes Bext() {
  Bytes Out(640, ' ');
  const std::string Fields = "Prise";
  std::copy(Fields.begin(), Fields.end(), Out.begin());
  const std::string Date = "2024-05-0312:30:00";
  std::copy(Date.begin(), Date.end(), Out.begin() + 320);
  return Out;
}

// Every kind of frame the clean walk looks into, in both versions.
Bytes Id3(int Version) {
  const auto F = [Version](const std::string& Id, const Bytes& Body, std::uint16_t Flags = 0) {
    return Frame(Id, Body, Version, Flags);
  };
  const Bytes Title = Join({Bytes{1, 0xFF, 0xFE}, Bytes{'T', 0, 0xFF, 0}});
  // The 17 zero bytes are the NUL that ends the element ID and four 4-byte times; embedded frames
  // start right after them.
  const Bytes Chapter = Join({Text("c1"), Bytes(17, 0), F("TIT2", Bytes{0, 'x'})});
  const Bytes Inflated = Join({Bytes{0}, Text("compressed")});
  Bytes Compressed;
  // A compressed frame begins with its inflated size, here 1 + 10 = 11, and the deflate stream
  // follows. The frame flags must agree with this layout: 0x0080 marks compression in 2.3, while
  // 2.4 needs 0x0008 for compression and 0x0001 for the size in front.
  PutBig(Compressed, static_cast<std::uint32_t>(Inflated.size()), Version == 4);
  const Bytes Stream = Deflated(Inflated);
  Compressed.insert(Compressed.end(), Stream.begin(), Stream.end());
  const Bytes Frames = Join({
      F("TIT2", Title),
      F("TXXX", Join({Bytes{0}, Text("desc"), Bytes{0}, Text("value")})),
      F("COMM", Join({Bytes{static_cast<std::uint8_t>(Version == 4 ? 3 : 1)}, Text("fra"),
                      Bytes{0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'c', 0}})),
      // Frames TagLib parses as text whatever their names say, and lists of people.
      F("GRP1", Join({Bytes{0}, Text("group")})),
      F("MVNM", Join({Bytes{0}, Text("movement")})),
      F("MVIN", Join({Bytes{0}, Text("2/4")})),
      F("WFED", Join({Bytes{0}, Text("http://feed")})),
      F(Version == 4 ? "TMCL" : "IPLS", Join({Bytes{0}, Text("piano"), Bytes{0}, Text("A"),
                                              Bytes{0}, Text("violin"), Bytes{0}, Text("B")})),
      F("TIPL", Join({Bytes{1, 0xFF, 0xFE, 'm', 0, 0, 0, 0xFF, 0xFE, 'C', 0}})),
      F("USER", Join({Bytes{0}, Text("fraterms")})),
      F("OWNE", Join({Bytes{0}, Text("EUR1"), Bytes{0}, Text("20240503seller")})),
      F("USLT", Join({Bytes{0}, Text("fra"), Bytes{0}, Text("la la")})),
      F("WXXX", Join({Bytes{0}, Text("d"), Bytes{0}, Text("http://x")})),
      F("WCOM", Text("http://shop")),
      F("POPM", Join({Text("a@b"), Bytes{0, 200, 0, 0, 0, 7}})),
      F("MCDI", Bytes{0, 4, 1, 1, 0, 0, 0, 0}),
      F("PCNT", Bytes{0, 0, 1, 0}),
      F("XSOP", Join({Bytes{0}, Text("unknown")})),
      F("APIC", Join({Bytes{0}, Text("image/png"), Bytes{0, 3, 'd', 0, 0xFF, 0xD8, 0xFF, 0xE0}})),
      F("SYLT", Join({Bytes{0}, Text("fra"), Bytes{2, 1}, Text("la"), Bytes{0, 0, 0, 0, 9}})),
      F("ETCO", Bytes{2, 1, 0, 0, 0, 5}),
      F("RVA2", Join({Text("id"), Bytes{0, 1, 0x10, 0x00, 8, 0x7F}})),
      F("GEOB", Join({Bytes{0}, Text("a/b"), Bytes{0}, Text("f"), Bytes{0, 'd', 0, 1, 2}})),
      F("CTOC", Join({Text("toc"), Bytes{0, 3, 1}, Text("c1"), Bytes{0}, F("CHAP", Chapter)})),
      F("CHAP", Join({Text("c2"), Bytes(17, 0), F("CHAP", Chapter)})),
      Version == 4 ? F("TIT3", Compressed, 0x0009) : F("TIT3", Compressed, 0x0080),
      F("TPE2", Bytes{0, 0xFF, 0x00, 'x'}, Version == 4 ? 0x0002 : 0),
  });
  // Version 2.3 marks unsynchronisation for the whole tag, hence 0x80 here; 2.4 marks it per
  // frame, as the flag 0x0002 on TPE2 does.
  return Tag(Frames, Version, Version == 3 ? 0x80 : 0);
}

// The valid files that the runs start from. A run picks one by index, so adding, removing or
// reordering them changes what an already reported run number reproduces.
std::vector<Bytes> Seeds() {
  const std::vector<std::int16_t> Sound(64, 100);
  std::vector<Bytes> Out;
  for (int Version : {3, 4}) {
    wavgen::WavBuilder B;
    B.samples(Sound).chunkBeforeData("LIST", Info()).chunkAfterData("id3 ", Id3(Version));
    Out.push_back(B.build());
  }
  wavgen::WavBuilder B;
  B.samples(Sound).chunkBeforeData("bext", Bext()).chunkAfterData("ID3 ", Id3(4));
  Out.push_back(B.build());
  // Frames large enough to be written past TagLib, with texts in encodings 2.3 lacks.
  const Bytes Large(64 << 10, 0xA5);
  // In the GEOB frame the encoding byte 2 means UTF-16BE: after the MIME type and its single NUL,
  // the name is 00 'f' and the description 00 'd', each ended by two zero bytes.
  const Bytes Frames = Join({
      Frame("APIC",
            Join({Bytes{3}, Text("image/png"), Bytes{0, 3}, Text("\xC3\xA9"), Bytes{0}, Large}), 4),
      Frame("GEOB", Join({Bytes{2}, Text("a/b"), Bytes{0, 0, 'f', 0, 0, 0, 'd', 0, 0}, Large}), 4),
      Frame("PRIV", Join({Text("owner"), Bytes{0}, Large}), 4),
  });
  wavgen::WavBuilder L;
  L.samples(Sound).chunkAfterData("id3 ", Tag(Frames, 4));
  Out.push_back(L.build());
  // Version 2.2, unsynchronised: three-letter frames, a picture with its image format.
  const auto F22 = [](const char* Id, const Bytes& Body) {
    Bytes Frame(Id, Id + 3);
    // The size takes three bytes, highest first: a body of 300 bytes gives 0, 1, 44.
    for (int I = 2; I >= 0; --I)
      Frame.push_back(static_cast<std::uint8_t>(Body.size() >> (8 * I)));
    Frame.insert(Frame.end(), Body.begin(), Body.end());
    return Frame;
  };
  // The picture's data is FF 00 01. Since the tag is flagged unsynchronised, the 0 after FF is
  // dropped on reading, leaving FF 01.
  const Bytes Frames22 =
      Join({F22("TT2", Join({Bytes{0}, Text("Titre")})),
            F22("TXX", Bytes{1, 0xFF, 0xFE, 'd', 0, 0, 0, 'v', 0}),
            F22("COM", Join({Bytes{0}, Text("eng"), Bytes{0}, Text("c")})),
            F22("PIC", Join({Bytes{0}, Text("PNG"), Bytes{3}, Text("d"), Bytes{0, 0xFF, 0, 1}}))});
  wavgen::WavBuilder V22;
  V22.samples(Sound).chunkAfterData("id3 ", Tag(Frames22, 2, 0x80));
  Out.push_back(V22.build());
  return Out;
}

class TRandom {
public:
  // The multiplication spreads neighbouring seeds, which consecutive runs use, over the 64 bits.
  // Adding 1 gives seed 0 a state of 1: from a state of 0 the shifts in Next would yield only
  // zeros.
  explicit TRandom(std::uint64_t Seed) : FState(Seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    FState ^= FState << 13;
    FState ^= FState >> 7;
    FState ^= FState << 17;
    return FState;
  }
  // A number from 0 to N - 1. For N = 0 it returns 0 without drawing, so the sequence does not
  // advance.
  std::size_t Below(std::size_t N) { return N == 0 ? 0 : static_cast<std::size_t>(Next() % N); }

private:
  std::uint64_t FState;
};

// Makes one random change in place. B must not be empty, since the first two cases write B[At]
// directly. Each draw moves R on, so a draw added or removed here changes what every later step of
// the run does.
void Mutate(Bytes& B, TRandom& R) {
  // Values at the edges of size arithmetic: zero and small sizes, the limits of seven and eight
  // bits, and the largest 31-bit and 32-bit numbers.
  static const std::uint32_t Sizes[] = {0, 1, 4, 9, 10, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0xFFFFFFFF};
  const std::size_t At = R.Below(B.size());
  switch (R.Below(6)) {
  case 0:
    B[At] ^= static_cast<std::uint8_t>(1u << R.Below(8));
    break;
  case 1:
    B[At] = static_cast<std::uint8_t>(R.Below(4) == 0 ? 0xFF : R.Next());
    break;
  case 2: {
    const std::uint32_t V = Sizes[R.Below(std::size(Sizes))];
    // Overwrites up to four bytes, fewer at the end of the file. The byte order is drawn anew for
    // each byte, so the result may mix both orders.
    for (std::size_t I = 0; I < 4 && At + I < B.size(); ++I)
      B[At + I] = static_cast<std::uint8_t>(V >> (8 * (R.Below(2) ? I : 3 - I)));
    break;
  }
  case 3:
    // Inserts 1 to 16 copies of one byte, which shifts all that follows while the sizes declared
    // before it stay as they were.
    B.insert(B.begin() + static_cast<long>(At), R.Below(16) + 1,
             static_cast<std::uint8_t>(R.Next()));
    break;
  case 4:
    // Removes 1 to 16 bytes, cut at the end of the file.
    B.erase(B.begin() + static_cast<long>(At),
            B.begin() + static_cast<long>(std::min(B.size(), At + R.Below(16) + 1)));
    break;
  default: {
    // A stretch repeated elsewhere: frames inside frames.
    const std::size_t From = R.Below(B.size()), Length = std::min(B.size() - From, R.Below(64));
    // The stretch is copied out first, because a vector must not be given a range of itself to
    // insert.
    const Bytes Copy(B.begin() + static_cast<long>(From),
                     B.begin() + static_cast<long>(From + Length));
    B.insert(B.begin() + static_cast<long>(At), Copy.begin(), Copy.end());
  }
  }
}

// The tags of one file; false when the tag made of them is not sound. TagLib reads it back
// unless told not to.
bool Check(const std::string& File, Bytes* Tag = nullptr, bool ReadBack = true) {
  Bytes Got;
  {
    TFileStream In(File, TFileStream::TMode::OpenRead);
    TWavLayout Layout;
    try {
      Layout = ReadWavLayout(In, File);
    } catch (const ELameError&) {
      // A file refused as a WAV counts as passed. Tag is not assigned on this path, so callers
      // hand in an empty one.
      return true;
    }
    Got = ReadTags(In, Layout);
  }
  // Handed over before the checks, so the caller also gets a tag that fails them.
  if (Tag) *Tag = Got;
  if (Got.empty()) return true;
  // The size field holds seven bits per byte and leaves out the 10-byte header: bytes 0, 0, 2, 1
  // give 2 * 128 + 1 + 10 = 267.
  std::size_t Size = 10;
  for (int I = 6; I < 10; ++I)
    Size += static_cast<std::size_t>(Got[I] & 0x7F) << (7 * (9 - I));
  if (Got.size() < 10 || std::string(Got.begin(), Got.begin() + 3) != "ID3" || Got[3] != 3 ||
      Size != Got.size() || Got.size() > TagChunkLimit) {
    std::cerr << File << ": the tag's header does not fit the tag\n";
    return false;
  }
  if (!ReadBack) return true;
  TagLib::ByteVectorStream Mp3(TagLib::ByteVector(reinterpret_cast<const char*>(Got.data()),
                                                  static_cast<unsigned>(Got.size())));
  // The last argument turns off reading audio properties, as there is no audio behind the tag.
  // Back uses Mp3 without owning it, so Mp3 has to be declared first and outlive it.
  TagLib::MPEG::File Back(&Mp3, TagLib::ID3v2::FrameFactory::instance(), false);
  // A tag without frames fails as well: when nothing is left to carry over, ReadTags has to return
  // no bytes at all.
  if (!Back.hasID3v2Tag() || Back.ID3v2Tag()->frameList().isEmpty()) {
    std::cerr << File << ": TagLib reads no frame back\n";
    return false;
  }
  return true;
}

std::uint64_t Setting(const char* Name, std::uint64_t Default) {
  const char* Value = std::getenv(Name);
  return Value ? std::strtoull(Value, nullptr, 10) : Default;
}

} // namespace

int main(int Argc, char** Argv) {
  if (Argc > 1) {
    bool Sound = true;
    for (int I = 1; I < Argc; ++I) {
      // Declared inside the loop, so a file that is no WAV leaves it empty instead of showing the
      // previous file's tag.
      Bytes Tag;
      // Alone, so that its peak memory is the tag reader's.
      Sound = Check(Argv[I], &Tag, false) && Sound;
      // Written whether or not the check passed; a file without tags gets an empty .id3.
      std::ofstream(std::string(Argv[I]) + ".id3", std::ios::binary)
          .write(reinterpret_cast<const char*>(Tag.data()),
                 static_cast<std::streamsize>(Tag.size()));
      std::cout << Argv[I] << ": tag of " << Tag.size() << " bytes\n";
    }
    return Sound ? 0 : 1;
  }
  const std::uint64_t Runs = Setting("SONORET_FUZZ_RUNS", 10000);
  const std::uint64_t Seed = Setting("SONORET_FUZZ_SEED", 1);
  // In memory: a run writes thousands of files.
  const int Memory = ::memfd_create("tags_fuzz", 0);
  // Exit code 2 means the memory file could not be made or written, as opposed to 1 for a failed
  // check.
  if (Memory < 0) return 2;
  // Opening this path gives the reader a new file position at 0, so it needs only a name, as for a
  // file on disk.
  const std::string File = "/proc/self/fd/" + std::to_string(Memory);
  const std::vector<Bytes> Sources = Seeds();
  std::uint64_t Failed = 0, Tagged = 0;
  for (std::uint64_t Run = 0; Run < Runs; ++Run) {
    // Each run has its own generator, so run N can be repeated without relying on what earlier
    // runs drew. Seeds lie 1000003 apart: run 1000003 of seed 1 is the same as run 0 of seed 2.
    TRandom R(Seed * 1000003 + Run);
    Bytes B = Sources[R.Below(Sources.size())];
    // One to eight changes, stopping early if removals have left nothing, which Mutate could not
    // take.
    for (std::size_t M = R.Below(8) + 1; M > 0 && !B.empty(); --M)
      Mutate(B, R);
    // Emptied first, or the tail of a longer file from the run before would stay behind this one.
    // A partial write also ends the program.
    if (::ftruncate(Memory, 0) != 0 ||
        ::pwrite(Memory, B.data(), B.size(), 0) != static_cast<ssize_t>(B.size()))
      return 2;
    Bytes Tag;
    if (!Check(File, &Tag)) {
      ++Failed;
      std::cerr << "run " << Run << " of seed " << Seed << " failed\n";
    }
    // Counts failed runs too if they made a tag. A low number tells that few mutated files got as
    // far as the tag checks.
    Tagged += !Tag.empty();
  }
  ::close(Memory);
  std::cout << Runs << " runs of seed " << Seed << ": " << Tagged << " tagged, " << Failed
            << " failed\n";
  return Failed == 0 ? 0 : 1;
}
