// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion run against the recording stand-in: what reaches the library, in which
// order with the events, and what each way out of a file leaves on disk.
#include "CloseWatch.h"
#include "FileSizeLimit.h"
#include "Forms.h"
#include "LameCoder.h"
#include "LameDouble.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::FileSizeLimit;
using testsupport::TempDir;
using wavgen::Bytes;
using wavgen::extensibleFormat;
using wavgen::monoFormat;
using wavgen::WavBuilder;
using wavgen::WavFormat;
using Log = std::vector<std::string>;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Takes a std::string, not a char pointer, so zero bytes survive when the literal carries the s
// suffix: Text("RIFF\x03\0\0\0WAV"s) gives all 11 bytes, while without the suffix the string would
// end at the first zero.
Bytes Text(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

// Joins byte runs in the order given; an empty part adds nothing.
Bytes Cat8(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const auto& P : Parts)
    Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

Bytes Counting(std::size_t N) {
  Bytes B(N);
  for (std::size_t I = 0; I < N; ++I)
    B[I] = static_cast<std::uint8_t>(I * 7 + 1);
  return B;
}

// Joins pieces of an expected log. An empty piece is allowed, which is how a file without any
// chunk is described.
Log Cat(std::initializer_list<Log> Parts) {
  Log Out;
  for (const auto& P : Parts)
    Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// The fixture gives each test its own folder, a fresh coder and a reset double. The event
// handlers, the message pump and the double all append to the one D->Log, so a single comparison
// checks not just what happened but how library calls and events interleave. A test that replaces
// a handler must log for itself if it still wants the entry.
class RunTest : public ::testing::Test {
public:
  // The double is reset before the coder is made, so nothing from an earlier test is in force when
  // the coder first meets the library.
  void SetUp() override {
    D = &lamedouble::Reset();
    D->Samples = 2; // stereo raw input: chunks of 4 bytes
    Coder = std::make_unique<TLameCoder>(nullptr);
    Coder->SetEnableVBR(LongTrue); // as the main window runs it
    // Drops whatever building and setting up the coder may have logged, so a test's log starts
    // with its own run.
    D->Log.clear();

    Coder->OnBeginProcess = [this](TObject* S) { Note(S, "BeginProcess"); };
    Coder->OnEndProcess = [this](TObject* S) { Note(S, "EndProcess"); };
    // The name is cut to its part inside the folder, which keeps the expected logs free of the
    // folder's changing path.
    Coder->OnBeginFile = [this](TObject* S, std::uint16_t Num, const std::string& Name) {
      Note(S, "BeginFile " + std::to_string(Num) + " " + Base(Name));
    };
    Coder->OnEndFile = [this](TObject* S, std::uint16_t Num, const std::string& Name) {
      Note(S, "EndFile " + std::to_string(Num) + " " + Base(Name));
    };
    Coder->OnProgress = [this](TObject* S, std::uint16_t Percent) {
      Note(S, "Progress " + std::to_string(Percent));
    };
    // Passes made while the run waits on a step come only on a slow machine: not logged.
    SetMessagePump([this] {
      if (!WaitingPass()) D->Log.push_back("pump");
    });
    // Both checks look at the moment the double calls them, while the run is still in progress,
    // and answer with an empty string when there is nothing to report. A test that breaks their
    // conditions on purpose sets them to null or to its own function.
    D->CloseCheck = [this] { return Unreleased(); };
    D->InfoFrameCheck = [this] { return InfoFrameProblems(); };
  }

  // The pump is held outside the fixture and its lambda captures this, so it is taken out before
  // the fixture goes.
  void TearDown() override {
    SetMessagePump(nullptr);
    Coder.reset();
  }

  // An event that arrives with another sender gets a suffix, so it no longer equals the expected
  // entry and the log comparison fails by itself.
  void Note(TObject* Sender, const std::string& What) {
    D->Log.push_back(Sender == Coder.get() ? What : What + " (wrong sender)");
  }

  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
  // rfind with position 0 is a prefix test. With the folder "/tmp/x", "/tmp/x/a.raw" becomes
  // "a.raw", the extra 1 taking the slash; a name outside the folder comes back whole.
  std::string Base(const std::string& Name) const {
    return Name.rfind(Dir + "/", 0) == 0 ? Name.substr(Dir.size() + 1) : Name;
  }
  void Put(const std::string& Name, const Bytes& B) { wavgen::writeFile(Path(Name), B); }
  // A missing file gives nullopt, which differs from the empty string of a file that exists with
  // no bytes. The cancel tests depend on telling the two apart.
  std::optional<std::string> Get(const std::string& Name) const {
    if (!fs::exists(Path(Name))) return std::nullopt;
    const Bytes B = wavgen::readFile(Path(Name));
    return std::string(B.begin(), B.end());
  }

  // Replaces both lists with full paths inside the folder. The lists are paired by index and may
  // differ in length; a test that needs a path outside this scheme adds it to the list itself.
  void Files(const std::vector<std::string>& In, const std::vector<std::string>& Out) {
    Coder->InputFiles()->Clear();
    Coder->OutputFiles()->Clear();
    for (const auto& N : In)
      Coder->InputFiles()->Add(Path(N));
    for (const auto& N : Out)
      Coder->OutputFiles()->Add(Path(N));
  }

  // Everything a file holds must be gone when its stream closes.
  std::string Unreleased() const {
    // Two conditions in one answer: the coder's MP3 buffer must be gone, and no file in the folder
    // may still be locked. The result is empty when both hold.
    return (Coder->Mp3Buffer() ? " (MP3 buffer held)" : "") + FilesOpen();
  }

  // Whatever is in the folder besides the lists' files, hidden ones included.
  std::string Strays() const {
    std::string Found;
    for (const auto& E : fs::directory_iterator(Dir)) {
      const std::string Name = E.path().filename().string();
      // The length test comes first because size() - 4 would wrap around for a shorter name; such
      // a name counts as a stray. The endings are compared with their case, so "a.WAV" would be
      // listed too.
      if (Name.size() < 4 ||
          (Name.substr(Name.size() - 4) != ".raw" && Name.substr(Name.size() - 4) != ".wav" &&
           Name.substr(Name.size() - 4) != ".mp3"))
        Found += " " + Name;
    }
    return Found;
  }

  // Finds files still held by trying to lock them. A flock belongs to the open file description,
  // so a new descriptor conflicts with a lock held through another one even inside this process.
  // What is reported as open is therefore a file held under flock.
  std::string FilesOpen() const {
    std::string Problems;
    for (const auto& E : fs::directory_iterator(Dir)) {
      // Anything but a regular file is passed over before the open: opening a FIFO for reading
      // would wait for a writer.
      if (!E.is_regular_file()) continue;
      const int Fd = ::open(E.path().c_str(), O_RDONLY);
      if (Fd >= 0 && ::flock(Fd, LOCK_EX | LOCK_NB) != 0)
        Problems += " (" + E.path().filename().string() + " open)";
      // Closing the descriptor also drops the lock just taken, so the probe does not get in the
      // way of the run it is watching.
      if (Fd >= 0) ::close(Fd);
    }
    return Problems;
  }

  // The MP3 made aside, through a link in /proc: the one file this process holds in the
  // folder that no name there reaches (an unnamed file, or a hidden one where the file system
  // cannot make those). Empty unless there is exactly one.
  std::string AsideFile() const {
    // Collects every match rather than stopping at the first, so that two files held aside are
    // noticed instead of one being picked by chance.
    std::vector<std::string> Found;
    for (const auto& E : fs::directory_iterator("/proc/self/fd")) {
      // With an error code, a link that cannot be read is skipped instead of throwing. Pipes and
      // sockets have targets that are not paths in the folder, so the prefix test below drops
      // them.
      std::error_code Error;
      const std::string Target = fs::read_symlink(E.path(), Error).string();
      if (Error || Target.rfind(Dir + "/", 0) != 0) continue;
      const std::string Leaf = Target.substr(Dir.size() + 1);
      if (Leaf.ends_with(" (deleted)") || Leaf.starts_with(".sonoret-"))
        Found.push_back(E.path().string());
    }
    return Found.size() == 1 ? Found.front() : "";
  }

  // The info frame goes into the finished MP3 while it is still aside: no name in the folder
  // reaches it yet.
  std::string InfoFrameProblems() const {
    // Runs when the library is asked for the info frame. It finds the MP3 held aside, makes sure
    // no ordinary name in the folder leads to the same file, and checks that the flush bytes are
    // already in it.
    std::string Problems;
    const std::string Name = AsideFile();
    struct stat Aside {};
    // AsideFile answers with an empty name for none and for more than one, so both cases end here
    // as "(no file)".
    if (Name.empty() || ::stat(Name.c_str(), &Aside) != 0) return Problems + " (no file)";
    for (const auto& E : fs::directory_iterator(Dir)) {
      struct stat Named {};
      // Where the MP3 made aside has a hidden name instead of none, that name would match its own
      // inode, so it is left out of the comparison.
      if (E.path().filename().string().starts_with(".sonoret-")) continue;
      // Device and inode together identify a file, whatever name leads to it; an inode number
      // alone may occur on two file systems.
      if (::stat(E.path().c_str(), &Named) == 0 && Named.st_ino == Aside.st_ino &&
          Named.st_dev == Aside.st_dev)
        Problems += " (already in place)";
    }
    // The file is read again through /proc, so this sees what has really been written and not
    // bytes still waiting in a buffer of the writer.
    const Bytes B = wavgen::readFile(Name);
    const std::string Content(B.begin(), B.end());
    // The size is compared first, because the start position of the second comparison would wrap
    // around for content shorter than the flush bytes. With no flush bytes set, any content
    // passes.
    if (Content.size() < D->FlushMp3.size() ||
        Content.compare(Content.size() - D->FlushMp3.size(), std::string::npos,
                        std::string(D->FlushMp3.begin(), D->FlushMp3.end())) != 0)
      Problems += " (flush bytes missing)";
    return Problems;
  }

  // "Type: message" of what left Process, or "" when it returned.
  std::string Outcome() {
    // Turns whatever leaves Process into one string, so that type and text are compared together.
    // The handler for std::exception stands last, as handlers are tried in order and it would also
    // take types derived from it. HandlerError ends up there, as "other: from a handler".
    try {
      Coder->Process();
      return "";
    } catch (const ELameError& E) {
      return "ELameError: " + E.Message();
    } catch (const EFOpenError& E) {
      return "EFOpenError: " + E.Message();
    } catch (const EFCreateError& E) {
      return "EFCreateError: " + E.Message();
    } catch (const EStringListError& E) {
      return "EStringListError: " + E.Message();
    } catch (const std::exception& E) {
      return std::string("other: ") + E.what();
    }
  }

  // Not owned: it points at the object that Reset returned in SetUp.
  lamedouble::TDouble* D = nullptr;
  // Memory-backed when there is one: the large-input test reads 4 GiB of holes.
  const TempDir Folder{::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                       : fs::temp_directory_path()};
  // Members are initialised in the order they are declared, so Folder must stay above Dir, which
  // reads its path.
  const std::string Dir = Folder.path().string();
  std::unique_ptr<TLameCoder> Coder;
};

// Makes GoogleTest print a parameter by its Name instead of a dump of its bytes. It applies to any
// type here with a Name member; PercentCase has none and brings its own overload.
template <typename T>
requires requires(const T& C) {
  C.Name;
}
void PrintTo(const T& Case, std::ostream* Os) {
  *Os << Case.Name;
}

// The log of a complete raw stereo file whose chunks make the given percentages.
Log WholeFile(int Num, const std::string& Stem, const Log& Chunks) {
  const std::string N = std::to_string(Num);
  // The order matters to the tests: init comes before the BeginFile event, the flush of deinit
  // before the info frame, and EndFile only once the stream is closed. Chunks holds the encode,
  // progress and pump entries in between and may be empty.
  return Cat({{"init", "BeginFile " + N + " " + Stem + ".raw"},
              Chunks,
              {"deinit", "info", "close", "EndFile " + N + " " + Stem + ".mp3"}});
}

// The first chunk of an 8-byte raw stereo file: 4 of 8 bytes are 50 percent, and 4 bytes are two
// 16-bit sample values, hence "encode 2".
const Log Half = {"encode 2", "Progress 50", "pump"};
// The last 4-byte chunk of a file, whatever came before it. For a 4-byte file it is the first
// chunk as well.
const Log Full = {"encode 2", "Progress 100", "pump"};

// Three files of different length in one run. The 12-byte file makes three chunks, and its shares
// 33.3 and 66.6 are cut to 33 and 66. The empty one makes no encode call and no progress report,
// yet still goes through deinit and the info frame and yields an MP3 of the flush bytes.
TEST_F(RunTest, FilesFollowOneAnotherWithTheirEventsAndCalls) {
  Put("a.raw", Counting(12));
  Put("b.raw", {});
  Put("c.raw", Counting(4));
  Files({"a.raw", "b.raw", "c.raw"}, {"a.mp3", "b.mp3", "c.mp3"});

  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->Log, Cat({{"BeginProcess"},
                         WholeFile(0, "a",
                                   {"encode 2", "Progress 33", "pump", "encode 2", "Progress 66",
                                    "pump", "encode 2", "Progress 100", "pump"}),
                         WholeFile(1, "b", {}),
                         WholeFile(2, "c", Full),
                         {"EndProcess"}}));
  EXPECT_EQ(Get("a.mp3"), "encencencflush");
  EXPECT_EQ(Get("b.mp3"), "flush");
  EXPECT_EQ(Get("c.mp3"), "encflush");
  Bytes Both = Counting(12);
  const Bytes C = Counting(4);
  // The double gathers its input over the whole run, so the expected bytes are those of both
  // non-empty files in list order.
  Both.insert(Both.end(), C.begin(), C.end());
  EXPECT_EQ(D->Pcm, Both);
  EXPECT_TRUE(D->OpenStreams.empty());
}

// The library is opened once per file, so without files there is no init and no close, just the
// two events around the run.
TEST_F(RunTest, AnEmptyListOnlyBeginsAndEnds) {
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->Log, Log({"BeginProcess", "EndProcess"}));
}

TEST_F(RunTest, UnassignedEventsAreSkipped) {
  Put("a.raw", Counting(8));
  Files({"a.raw"}, {"a.mp3"});
  Coder->OnBeginProcess = nullptr;
  Coder->OnBeginFile = nullptr;
  Coder->OnProgress = nullptr;
  Coder->OnEndFile = nullptr;
  Coder->OnEndProcess = nullptr;
  EXPECT_EQ(Outcome(), "");
  // The pump entries remain: the pump is set apart from the coder's events and runs after a chunk
  // even when nobody listens for progress.
  EXPECT_EQ(D->Log,
            Log({"init", "encode 2", "pump", "encode 2", "pump", "deinit", "info", "close"}));
  EXPECT_EQ(Get("a.mp3"), "encencflush");
}

TEST_F(RunTest, WriteVBRHeaderDecidesTheInfoFrame) {
  Put("a.raw", Counting(4));
  Files({"a.raw"}, {"a.mp3"});
  // With the header switched off, "info" is the one entry that goes missing; close then follows
  // deinit directly.
  Coder->SetWriteVBRHeader(0);
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->Log, Cat({{"BeginProcess", "init", "BeginFile 0 a.raw"},
                         Full,
                         {"deinit", "close", "EndFile 0 a.mp3", "EndProcess"}}));
}

// What the library is handed, and in which chunks, for each kind of input.
struct InputCase {
  // Used as the test's name suffix as well as in failure output, so it has to be unique within the
  // suite and made of letters, digits or underscores.
  const char* Name;
  Bytes File;
  TLameMode Mode;
  // The samples value the double reports for a stream. How many bytes one chunk takes follows from
  // it, but differently for raw, WAV and converted input; the case list gives the rules.
  std::uint32_t Samples;
  std::vector<std::uint32_t> Chunks; // sample values per encode call
  Bytes Pcm;                         // every byte the library saw
};

class WhatIsEncoded : public RunTest, public ::testing::WithParamInterface<InputCase> {};

// Checks three views of the same run: the size of each encode call, the bytes the library was
// handed, and the MP3 that came out.
TEST_P(WhatIsEncoded, OnlyTheSoundReachesTheLibrary) {
  const InputCase& C = GetParam();
  // The name has no ending at all, so a WAV among the cases is recognised by its bytes and the
  // rest is free to be taken as raw.
  Put("in", C.File);
  Files({"in"}, {"out.mp3"});
  Coder->SetMode(C.Mode);
  D->Samples = C.Samples;

  EXPECT_EQ(Outcome(), "");
  Log Encodes;
  for (const auto& L : D->Log)
    if (L.rfind("encode", 0) == 0) Encodes.push_back(L);
  Log Expected;
  for (std::uint32_t N : C.Chunks)
    Expected.push_back("encode " + std::to_string(N));
  EXPECT_EQ(Encodes, Expected);
  EXPECT_EQ(D->Pcm, C.Pcm);

  std::string Mp3;
  // The double gives "enc" for each encode call, including one with 0 samples, so the count of
  // chunks alone fixes the MP3.
  for (std::size_t I = 0; I < C.Chunks.size(); ++I)
    Mp3 += "enc";
  EXPECT_EQ(Get("out.mp3"), Mp3 + "flush");
}

// Any name but a .wav one keeps the raw rule: whatever the bytes, they reach the library as
// they are, where a .wav name refuses them.
TEST_F(RunTest, OnlyAWavNameRefusesWhatHoldsNoSound) {
  // All four contents have an even length, 8 or 12 bytes. An odd last byte is never encoded, so a
  // content of odd length could not equal the bytes the library saw.
  const Bytes Contents[] = {Text("Piste 1\n"), Text("fLaC\0\0\0\x22"s), Counting(12),
                            Cat8({{0xFF, 0xFB, 0x90, 0x64}, Counting(4)})};
  for (const Bytes& B : Contents)
    for (const std::string Name : {"a.raw", "a", "a.wave", "a.wav.txt"}) {
      Put(Name, B);
      Files({Name}, {"a.mp3"});
      // The double keeps adding to its input from run to run, so it is emptied before each one.
      D->Pcm.clear();
      EXPECT_EQ(Outcome(), "") << Name;
      EXPECT_EQ(D->Pcm, B) << Name;
      fs::remove(Path(Name));
    }
  // The ending is matched without regard to case, and it has to be the whole last one: ".wave" and
  // ".wav.txt" above do not count.
  for (const std::string Name : {"a.wav", "a.WAV", "a.Wav"}) {
    Put(Name, Contents[0]);
    Files({Name}, {"a.mp3"});
    EXPECT_EQ(Outcome(), "ELameError: Unsupported WAV format in \"" + Path(Name) +
                             "\": not a sound file (text)");
    fs::remove(Path(Name));
  }
}

// A file too short to hold the form tag is raw data, whatever header the file before it had.
TEST_F(RunTest, AShortFileAfterAWavIsRawData) {
  Put("a.wav", WavBuilder().data(Counting(4)).build());
  Put("b", Text("RIFF\x03"s));
  Files({"a.wav", "b"}, {"a.mp3", "b.mp3"});
  // Eight samples of raw stereo are 16 bytes, so the five bytes of "b" fit in one chunk. They make
  // two whole samples, "RIFF", and the odd fifth byte is dropped.
  D->Samples = 8;
  EXPECT_EQ(Outcome(), "");
  Bytes Both = Counting(4);
  Both.insert(Both.end(), {'R', 'I', 'F', 'F'});
  EXPECT_EQ(D->Pcm, Both);
  EXPECT_EQ(Get("b.mp3"), "encflush");
}

// From + Count must not pass the end of B; nothing checks it. With the 44-byte header built here,
// offset 20 and 16 bytes are the fields of the "fmt " chunk.
Bytes Slice(const Bytes& B, std::size_t From, std::size_t Count) {
  return Bytes(B.begin() + static_cast<long>(From), B.begin() + static_cast<long>(From + Count));
}

// Overwrites in place and never lengthens, so At plus the tag's length must lie within B. Offset 8
// of a WAV is where "WAVE" stands.
Bytes WithTag(Bytes B, std::size_t At, const std::string& Tag) {
  std::copy(Tag.begin(), Tag.end(), B.begin() + static_cast<long>(At));
  return B;
}

// Only the sample width is set; the other fields keep the defaults of WavFormat.
Bytes EightBitStereo(const Bytes& Data) {
  WavFormat F;
  F.bitsPerSample = 8;
  return WavBuilder().format(F).data(Data).build();
}

// What 8-bit unsigned samples become: centred and shifted up to 16 bits, exactly.
Bytes Widened(const Bytes& Data) {
  // Silence at 0x80 becomes 0, 0x81 becomes 256, 0x7F becomes -256, 0x00 becomes -32768 and 0xFF
  // becomes 32512. The subtraction is done in int, so values below the centre turn negative before
  // the cast keeps their low 16 bits, written low byte first.
  Bytes Out;
  for (std::uint8_t V : Data)
    wavgen::putLe(Out, static_cast<std::uint16_t>((V - 128) * 256), 2);
  return Out;
}

// Each 16-bit sample twice: one channel heard on both sides.
Bytes Doubled(const Bytes& Data) {
  // The bytes 1, 8, 15, 22 become 1, 8, 1, 8, 15, 22, 15, 22. The loop stops before an odd last
  // byte, which is no whole sample.
  Bytes Out;
  for (std::size_t I = 0; I + 1 < Data.size(); I += 2)
    for (int Side = 0; Side < 2; ++Side)
      Out.insert(Out.end(), {Data[I], Data[I + 1]});
  return Out;
}

// Chunk sizes with a samples value of 2: raw stereo takes 4 bytes, raw mono 2 bytes, and a WAV
// copied as it is takes 2 blocks, so 8 bytes for 16-bit stereo. Converted sound takes 2 output
// frames, 4 sample values. The byte count is kept in 16 bits: 18432 blocks of 4 are 73728 bytes,
// which wraps to 8192, or 4096 values, and the 1808 bytes left of 10000 make the last 904. A lone
// last byte still causes an encode call, with 0 samples.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WhatIsEncoded,
    ::testing::Values(
        InputCase{"RawStereo", Counting(10), STEREO, 2, {2, 2, 1}, Counting(10)},
        InputCase{"RawMonoChunksAreSamplesBytes", Counting(6), MONO, 2, {1, 1, 1}, Counting(6)},
        InputCase{"RawOddLastByteIsNotEncoded", Counting(5), STEREO, 2, {2, 0}, Counting(4)},
        InputCase{"EmptyRaw", {}, STEREO, 2, {}, {}},
        InputCase{"LowerCaseFormTagIsRaw",
                  WithTag(WavBuilder().data(Counting(4)).build(), 8, "wave"),
                  STEREO,
                  24,
                  {24},
                  WithTag(WavBuilder().data(Counting(4)).build(), 8, "wave")},
        InputCase{"TooShortForTheFormTagIsRaw",
                  Text("RIFF\x03\0\0\0WAV"s),
                  STEREO,
                  8,
                  {5},
                  Text("RIFF\x03\0\0\0WA"s)},
        InputCase{"WavStereoChunksFromBlockAlign",
                  WavBuilder().data(Counting(20)).build(),
                  STEREO,
                  2,
                  {4, 4, 2},
                  Counting(20)},
        InputCase{"WavMono",
                  WavBuilder().format(monoFormat()).data(Counting(10)).build(),
                  MONO,
                  2,
                  {2, 2, 1},
                  Counting(10)},
        InputCase{"BlockSizeWrapsAt16Bits",
                  WavBuilder().data(Counting(10000)).build(),
                  STEREO,
                  18432,
                  {4096, 904},
                  Counting(10000)},
        InputCase{"ChunksAroundTheDataAreSkipped",
                  WavBuilder()
                      .chunkBeforeData("LIST", Text("odd"))
                      .data(Counting(9))
                      .chunkAfterData("id3 ", Text("trailer!"))
                      .build(),
                  STEREO,
                  2,
                  {4, 0},
                  Counting(8)},
        InputCase{"DeclaredSizeZeroRunsToTheEnd",
                  WavBuilder().data(Counting(12)).declaredDataSize(0).build(),
                  STEREO,
                  2,
                  {4, 2},
                  Counting(12)},
        InputCase{"DeclaredSizeAllOnesRunsToTheEnd",
                  WavBuilder().data(Counting(12)).declaredDataSize(0xFFFFFFFFu).build(),
                  STEREO,
                  2,
                  {4, 2},
                  Counting(12)},
        InputCase{"CutFileRunsToItsEnd",
                  WavBuilder().data(Counting(12)).declaredDataSize(4000).build(),
                  STEREO,
                  2,
                  {4, 2},
                  Counting(12)},
        InputCase{"ExtensiblePcm",
                  WavBuilder().format(extensibleFormat()).data(Counting(8)).build(),
                  STEREO,
                  2,
                  {4},
                  Counting(8)},
        InputCase{"HeaderOnlyWav", WavBuilder().build(), STEREO, 2, {}, {}},
        // Converted on the way, in chunks of the samples value in frames.
        InputCase{"EightBitIsWidened",
                  EightBitStereo({0x80, 0x81, 0x7F, 0x00, 0xFF, 0x80, 0x80, 0x80}),
                  STEREO,
                  2,
                  {4, 4},
                  Widened({0x80, 0x81, 0x7F, 0x00, 0xFF, 0x80, 0x80, 0x80})},
        InputCase{"MonoIsDoubledUnderStereo",
                  WavBuilder().format(monoFormat()).data(Counting(10)).build(),
                  STEREO,
                  2,
                  {4, 4, 2},
                  Doubled(Counting(10))}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A raw file of Bytes bytes, read in pieces of ChunkBytes, and the percentages its reports must
// carry.
struct PercentCase {
  std::size_t Bytes;
  std::uint32_t ChunkBytes;
  Log Percents;
};

// Written out by hand because the general PrintTo asks for a Name member, which this struct lacks.
void PrintTo(const PercentCase& C, std::ostream* Os) {
  *Os << C.ChunkBytes << "-byte chunks of " << C.Bytes;
}

class Percentages : public RunTest, public ::testing::WithParamInterface<PercentCase> {};

// The quotient is formed in floating point first, then multiplied by 100 and truncated. 53 of 100
// bytes are expected to give 52: 0.53 has no exact binary form, the product falls just short of
// 53, and truncation takes it down. Changing this to integer arithmetic, or to rounding, would
// give 53. Likewise 199 of 200 gives 99, not 100.
TEST_P(Percentages, AreTruncatedExtendedQuotients) {
  Put("a.raw", Counting(GetParam().Bytes));
  Files({"a.raw"}, {"a.mp3"});
  Coder->SetMode(MONO); // raw mono: a chunk is as many bytes as the samples value
  D->Samples = GetParam().ChunkBytes;
  EXPECT_EQ(Outcome(), "");
  Log Percents;
  for (const auto& L : D->Log)
    if (L.rfind("Progress ", 0) == 0) Percents.push_back(L.substr(9));
  EXPECT_EQ(Percents, GetParam().Percents);
}

INSTANTIATE_TEST_SUITE_P(Shares, Percentages,
                         ::testing::Values(PercentCase{100, 53, {"52", "100"}},
                                           PercentCase{200, 199, {"99", "100"}},
                                           PercentCase{30, 10, {"33", "66", "100"}},
                                           PercentCase{3, 1, {"33", "66", "100"}}));

// Converted sound: the share of the sound done, counted in output frames, and 100 only with
// the last chunk, whether or not the rate changes.
struct ConvertedPercentCase {
  // Encodes and Percents below run in parallel, one entry per chunk, and Encodes counts sample
  // values, which are twice the stereo frames.
  const char* Name;
  Bytes File;
  std::uint32_t Samples;
  Log Encodes;
  Log Percents;
};

class ConvertedPercentages : public RunTest,
                             public ::testing::WithParamInterface<ConvertedPercentCase> {};

// Filters the encode and progress entries out of the log separately; their order against each
// other is left to other tests.
TEST_P(ConvertedPercentages, FollowTheSound) {
  const ConvertedPercentCase& C = GetParam();
  Put("a.wav", C.File);
  Files({"a.wav"}, {"a.mp3"});
  D->Samples = C.Samples;
  // Only the counts are compared here, so the double need not store the sound.
  D->KeepPcm = false;
  EXPECT_EQ(Outcome(), "");
  Log Encodes, Percents;
  for (const auto& L : D->Log) {
    if (L.rfind("encode ", 0) == 0) Encodes.push_back(L.substr(7));
    if (L.rfind("Progress ", 0) == 0) Percents.push_back(L.substr(9));
  }
  EXPECT_EQ(Encodes, C.Encodes);
  EXPECT_EQ(Percents, C.Percents);
}

// A 16-bit stereo frame is 4 bytes, so the data holds exactly Frames frames.
Bytes StereoAt48k(std::size_t Frames) {
  WavFormat F;
  F.sampleRate = 48000;
  return WavBuilder().format(F).data(Counting(4 * Frames)).build();
}

// SameRate: 10 bytes of 8-bit stereo are 5 frames, taken 2 at a time, which makes 40, 80 and 100
// percent. Resampled: 1152 of 4410 output frames are 26.1 percent, then 52.2 and 78.3; the
// remaining 954 frames are 1908 sample values and close at 100.
INSTANTIATE_TEST_SUITE_P(Sounds, ConvertedPercentages,
                         ::testing::Values(ConvertedPercentCase{"SameRate",
                                                                EightBitStereo(Counting(10)),
                                                                2,
                                                                {"4", "4", "2"},
                                                                {"40", "80", "100"}},
                                           // 4800 frames at 48 kHz are 4410 at 44.1 kHz.
                                           ConvertedPercentCase{"Resampled",
                                                                StereoAt48k(4800),
                                                                1152,
                                                                {"2304", "2304", "2304", "1908"},
                                                                {"26", "52", "78", "100"}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Where Cancel is called, and what the run has done by the time it stops.
struct CancelCase {
  const char* Name;
  // Called once the fixture's handlers and the file lists are in place, so it can wrap a handler
  // that logs and keep its entry.
  std::function<void(RunTest&, TLameCoder&)> Arm;
  Log Expected;
  // The two outputs afterwards: a file cut short leaves nothing under its name.
  std::optional<std::string> A, B;
};

class Cancelling : public RunTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancel is not an error: Process returns normally and the stream is closed. What is missing
// from the log tells it apart from a full run, as neither EndFile nor EndProcess follows the chunk
// after which it stopped.
TEST_P(Cancelling, StopsAfterTheChunkInHand) {
  Put("a.raw", Counting(8));
  Put("b.raw", Counting(4));
  Files({"a.raw", "b.raw"}, {"a.mp3", "b.mp3"});
  GetParam().Arm(*this, *Coder);
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->Log, GetParam().Expected);
  EXPECT_EQ(Get("a.mp3"), GetParam().A);
  EXPECT_EQ(Get("b.mp3"), GetParam().B);
  EXPECT_TRUE(D->OpenStreams.empty());
}

// Wraps the progress handler: the old one logs first, then the cancel is made. At has to be a
// percentage that is really reported, since it is compared for equality; 50 and 100 are the two
// that an 8-byte file gives.
void CancelOnProgress(TLameCoder& C, std::uint16_t At) {
  auto Old = C.OnProgress;
  C.OnProgress = [&C, Old, At](TObject* S, std::uint16_t P) {
    Old(S, P);
    if (P == At) C.Cancel();
  };
}

// Event is one of C's own file events and is replaced in place, so the old handler is copied out
// before the assignment. At is the file's index in the list.
void CancelOnFile(TProcessFileEvent& Event, TLameCoder& C, std::uint16_t At) {
  auto Old = Event;
  Event = [&C, Old, At](TObject* S, std::uint16_t Num, const std::string& Name) {
    Old(S, Num, Name);
    if (Num == At) C.Cancel();
  };
}

// The cancel is noticed after the pump, once the chunk is through. No "deinit" follows, so the
// flush is left out and the file is dropped.
const Log FirstChunkThenStop = {
    "BeginProcess", "init", "BeginFile 0 a.raw", "encode 2", "Progress 50", "pump", "close"};
const Log NoCancel = Cat({{"BeginProcess"},
                          WholeFile(0, "a", Cat({Half, Full})),
                          WholeFile(1, "b", Full),
                          {"EndProcess"}});
// The second file is 4 bytes long, so the one chunk it still gets is also its last and reports
// 100. It is dropped all the same.
const Log SecondFileFirstChunk = Cat({{"BeginProcess"},
                                      WholeFile(0, "a", Cat({Half, Full})),
                                      {"init", "BeginFile 1 b.raw"},
                                      Full,
                                      {"close"}});

// The cases fix when a request counts. One made before Process is forgotten as the run starts, but
// one made in BeginProcess is heard. The request is looked at after a chunk, so a cancel made
// between files still opens the next one and encodes its first chunk. After the last chunk of a
// file it still costs that file, while in the last EndFile nothing is left to stop and the run
// ends as usual.
INSTANTIATE_TEST_SUITE_P(
    Points, Cancelling,
    ::testing::Values(
        CancelCase{"BeforeProcess", [](RunTest&, TLameCoder& C) { C.Cancel(); }, NoCancel,
                   "encencflush", "encflush"},
        CancelCase{"InBeginProcess",
                   [](RunTest&, TLameCoder& C) {
                     auto Old = C.OnBeginProcess;
                     C.OnBeginProcess = [&C, Old](TObject* S) {
                       Old(S);
                       C.Cancel();
                     };
                   },
                   FirstChunkThenStop, std::nullopt, std::nullopt},
        CancelCase{"InProgressMidFile", [](RunTest&, TLameCoder& C) { CancelOnProgress(C, 50); },
                   FirstChunkThenStop, std::nullopt, std::nullopt},
        CancelCase{"InTheMessagePump",
                   [](RunTest& T, TLameCoder& C) {
                     // This takes the place of the fixture's pump, so it has to skip the waiting
                     // passes and write the "pump" entry itself.
                     SetMessagePump([&T, &C] {
                       if (WaitingPass()) return;
                       T.D->Log.push_back("pump");
                       C.Cancel();
                     });
                   },
                   FirstChunkThenStop, std::nullopt, std::nullopt},
        CancelCase{"OnTheLastChunk", [](RunTest&, TLameCoder& C) { CancelOnProgress(C, 100); },
                   Cat({{"BeginProcess", "init", "BeginFile 0 a.raw"}, Half, Full, {"close"}}),
                   std::nullopt, std::nullopt},
        CancelCase{"InBeginFileOfTheNext",
                   [](RunTest&, TLameCoder& C) { CancelOnFile(C.OnBeginFile, C, 1); },
                   SecondFileFirstChunk, "encencflush", std::nullopt},
        CancelCase{"InEndFileBetweenFiles",
                   [](RunTest&, TLameCoder& C) { CancelOnFile(C.OnEndFile, C, 0); },
                   SecondFileFirstChunk, "encencflush", std::nullopt},
        CancelCase{"InTheLastEndFile",
                   [](RunTest&, TLameCoder& C) { CancelOnFile(C.OnEndFile, C, 1); }, NoCancel,
                   "encencflush", "encflush"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A file of more than two channels is read twice: a first pass finds how loud its mix gets,
// without encoding, then the sound goes to the encoder. The percentages climb through both,
// the first pass taking the first tenth, and a cancel is heard in either.
Bytes SixChannels(std::size_t Frames) {
  WavFormat F;
  F.channels = 6;
  std::vector<std::int16_t> Samples(Frames * 6);
  // Channel 1 holds 1000, channel 2 holds 2000 and so on up to 6000, negative in even frames and
  // positive in odd ones. The product is unsigned, so -1 wraps around, but the cast to 16 bits
  // brings back the right value: sample 0 becomes -1000. As all channels of a frame share a sign,
  // a mix adds them up instead of cancelling them.
  for (std::size_t I = 0; I < Samples.size(); ++I)
    Samples[I] = static_cast<std::int16_t>((I % 6 + 1) * 1000 * ((I / 6) % 2 ? 1 : -1));
  return WavBuilder().format(F).samples(Samples).build();
}

TEST_F(RunTest, AMixOfManyChannelsIsReadTwiceAndItsProgressClimbsThroughBoth) {
  // 20580 frames: five blocks of 4096 and one of 100. The first pass reports a tenth of the share
  // done, so block one gives 4096 / 20580 * 10 = 1.99, cut to 1, and the next ones 3, 5, 7 and 9.
  // The last block would reach 10 but is reported as 9.
  Put("a.wav", SixChannels(5 * 4096 + 100));
  Files({"a.wav"}, {"a.mp3"});
  D->Samples = 1152;
  D->KeepPcm = false;
  EXPECT_EQ(Outcome(), "");
  std::vector<int> BeforeEncoding, Encoding;
  bool Encoded = false;
  for (const auto& L : D->Log) {
    // The flag turns at the first encode entry and stays set, which splits the reports: those
    // before it belong to the pass that only measures.
    Encoded = Encoded || L.rfind("encode", 0) == 0;
    if (L.rfind("Progress ", 0) == 0)
      (Encoded ? Encoding : BeforeEncoding).push_back(std::stoi(L.substr(9)));
  }
  // Six blocks of the first pass, each reported, below a tenth.
  EXPECT_EQ(BeforeEncoding, (std::vector<int>{1, 3, 5, 7, 9, 9}));
  ASSERT_FALSE(Encoding.empty());
  EXPECT_TRUE(std::is_sorted(Encoding.begin(), Encoding.end()));
  EXPECT_GE(Encoding.front(), 10);
  EXPECT_EQ(Encoding.back(), 100);
  // Two output channels for each frame, counted once: the first pass must hand nothing to the
  // library.
  EXPECT_EQ(D->SamplesEncoded, 2u * (5 * 4096 + 100));

  // Cancelled in the first pass: nothing encoded, the older MP3 kept.
  Put("a.mp3", Text("older"));
  D->Log.clear();
  // This counter runs on between runs like the log, so it is zeroed to make the check below speak
  // for the second run alone.
  D->SamplesEncoded = 0;
  // 3 is what the second block of the first pass reports, so the cancel falls well before the
  // first encode call.
  CancelOnProgress(*Coder, 3);
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->SamplesEncoded, 0u);
  EXPECT_EQ(Get("a.mp3"), "older");
  EXPECT_EQ(D->Log.back(), "close");
}

// A type the coder cannot know. If it arrives with its own text, the coder has neither swallowed
// nor translated it.
struct HandlerError : std::runtime_error {
  HandlerError() : std::runtime_error("from a handler") {}
};

// One way a file fails: how it is brought about, what leaves Process, what the log shows,
// and what a.mp3 holds afterwards (nullopt: the older MP3 it held before, untouched). a.raw
// holds two chunks unless the case changes it.
struct FailureCase {
  // Each case is armed on a fixture that already has its input, its older MP3 and its lists, so
  // Arm holds just the difference.
  const char* Name;
  std::function<void(RunTest&, TLameCoder&)> Arm;
  std::string Outcome; // "{dir}" stands for the test's folder
  Log Expected;
  std::optional<std::string> A;
  rlim_t WriteLimit = 0; // bytes a file may reach, as on a full disk; 0: no limit
  // Set by the cases whose Arm or handler changes or removes a.raw, since the comparison with the
  // original input would then fail for no fault of the coder.
  bool InputChanged = false;
};

class Failing : public RunTest, public ::testing::WithParamInterface<FailureCase> {};

// After the failure the same coder runs again with the cause removed. The second half matters as
// much as the first: a lock, a stream or a buffer left over from the failed run would show there.
TEST_P(Failing, ReleasesTheFileAndLetsTheErrorThrough) {
  const Bytes Input = Counting(8);
  Put("a.raw", Input);
  Put("a.mp3", Text("older"));
  Files({"a.raw"}, {"a.mp3"});
  const FailureCase& C = GetParam();
  C.Arm(*this, *Coder);
  std::string Got;
  {
    // The limit lives in its own scope, so it is lifted before the checks and the second run write
    // files again. It is made only when the case asks for one.
    std::optional<FileSizeLimit> Limit;
    if (C.WriteLimit) Limit.emplace(C.WriteLimit);
    Got = Outcome();
  }
  std::string Expected = C.Outcome;
  // "{dir}" is five characters long. It is replaced once, which is enough because an expected text
  // here names at most one path.
  if (const auto At = Expected.find("{dir}"); At != std::string::npos) Expected.replace(At, 5, Dir);
  EXPECT_EQ(Got, Expected);
  EXPECT_EQ(D->Log, C.Expected);
  EXPECT_EQ(Get("a.mp3"), C.A.value_or("older"));
  EXPECT_EQ(Strays(), "");
  EXPECT_TRUE(D->OpenStreams.empty());
  if (!C.InputChanged) {
    EXPECT_EQ(wavgen::readFile(Path("a.raw")), Input);
  }

  // The library's latest open or encode answer stays readable afterwards.
  EXPECT_EQ(LastLameResult(), D->InitResult ? D->InitResult : D->EncodeResult);

  // Nothing of the failed run is left to trouble the next one.
  D->InitResult = D->EncodeResult = D->DeinitResult = D->InfoFrameResult = 0;
  // Back to the settings that do not disturb a plain run. A setting that a new case changes on the
  // double has to be put back here too, or the second run would fail for the wrong reason.
  D->InfoFrame.clear();
  D->Samples = 2;
  D->BufferSize = 64;
  // Some cases cut, replace or remove the input, so it is written anew for every one.
  Put("a.raw", Input);
  Files({"a.raw"}, {"a.mp3"});
  // The armed handlers would throw or cut the file again, so they are dropped. The log is not
  // compared after this point.
  Coder->OnBeginFile = nullptr;
  Coder->OnProgress = nullptr;
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(Get("a.mp3"), "encencflush");
}

// The state in which most failures strike: the stream is open and BeginFile is out, but no chunk
// has been encoded.
const Log Opened = {"BeginProcess", "init", "BeginFile 0 a.raw"};

// The write limits follow from the double's bytes. With 4, the first "enc" fits and the second
// runs over; with 2, the 5-byte flush does; with 11, "encencflush" fits exactly and the 12-byte
// info frame, written from the start of the file, passes its end by one. The text is matched to
// the letter: "Write Error" for a chunk, "Write error" for the flush and the info frame. When init
// itself is refused there is no stream, so neither BeginFile nor close appears.
INSTANTIATE_TEST_SUITE_P(Ways, Failing,
                         ::testing::
                             Values(
                                 FailureCase{
                                     "InitRefused",
                                     [](RunTest& T, TLameCoder&) { T.D->InitResult = 0xFFFFFFFEu; },
                                     "ELameError: beInitStream failed 4294967294",
                                     Log({"BeginProcess", "init"}), std::nullopt},
                                 FailureCase{
                                     "InputMissing",
                                     [](RunTest& T, TLameCoder&) { fs::remove(T.Path("a.raw")); },
                                     "EFOpenError: Impossible d'ouvrir le fichier {dir}/a.raw",
                                     Cat({Opened, {"close"}}), std::nullopt, 0, true},
                                 FailureCase{"OutputCannotBeCreated",
                                             [](RunTest& T, TLameCoder& C) {
                                               // The output is swapped for one in a folder that
                                               // does not exist, so creating it has to fail.
                                               C.OutputFiles()->Delete(0);
                                               C.OutputFiles()->Add(T.Path("none/a.mp3"));
                                             },
                                             "EFCreateError: Impossible de créer le fichier "
                                             "{dir}/none/a.mp3",
                                             Cat({Opened, {"close"}}), std::nullopt},
                                 FailureCase{"OutputMissingFromTheList",
                                             [](RunTest& T, TLameCoder& C) {
                                               // A second input without a second output. Index 1 of
                                               // the output list is asked for only after init and
                                               // BeginFile of that file, so both are logged, and
                                               // the finished first MP3 stays.
                                               T.Put("b.raw", Counting(4));
                                               C.InputFiles()->Add(T.Path("b.raw"));
                                             },
                                             "EStringListError: Indice de liste hors limites (1)",
                                             Cat({{"BeginProcess"},
                                                  WholeFile(0, "a", Cat({Half, Full})),
                                                  {"init", "BeginFile 1 b.raw", "close"}}),
                                             "encencflush"},
                                 FailureCase{"ShortRead",
                                             [](RunTest& T, TLameCoder& C) {
                                               // The input shrinks under the run, as on a vanished
                                               // device.
                                               C.OnProgress = [&T](TObject*, std::uint16_t P) {
                                                 T.D->Log.push_back("Progress " +
                                                                    std::to_string(P));
                                                 // Eight bytes were there at the start. After the
                                                 // first chunk of 4 just one more byte remains, so
                                                 // the second read comes up short.
                                                 fs::resize_file(T.Path("a.raw"), 5);
                                               };
                                             },
                                             "ELameError: Read Error",
                                             Cat({Opened, Half, {"close"}}), std::nullopt, 0, true},
                                 FailureCase{
                                     "ShortReadWhileConverting",
                                     [](RunTest& T, TLameCoder& C) {
                                       // 8-bit sound is widened on its way: the
                                       // decoder reads the file, and finds it cut.
                                       T.Put("a.raw", EightBitStereo(Counting(16)));
                                       C.OnProgress = [&T](TObject*, std::uint16_t P) {
                                         T.D->Log.push_back("Progress " + std::to_string(P));
                                         // The header takes 44 bytes, so 8 of the 16 data bytes
                                         // stay. One chunk is 2 frames of 2 bytes, 25 percent of
                                         // the sound; the cut is found before a second encode
                                         // call.
                                         fs::resize_file(T.Path("a.raw"), 44 + 8);
                                       };
                                     },
                                     "ELameError: Read Error",
                                     Cat({Opened, {"encode 4", "Progress 25", "pump", "close"}}),
                                     std::nullopt, 0, true},
                                 FailureCase{"EncodeRefused",
                                             [](RunTest& T, TLameCoder&) {
                                               T.D->EncodeResult = 0x80000001u;
                                               // Lets the first encode call succeed and the second
                                               // one fail, so the error strikes with part of the
                                               // MP3 already written.
                                               T.D->FailingEncode = 2;
                                             },
                                             "ELameError: beEncodeChunk failed 2147483649",
                                             Cat({Opened, Half, {"encode 2", "close"}}),
                                             std::nullopt},
                                 FailureCase{"EncodeOverstatesItsOutput",
                                             [](RunTest& T, TLameCoder&) { T.D->BufferSize = 2; },
                                             "ELameError: beEncodeChunk reported more bytes than "
                                             "its buffer holds",
                                             Cat({Opened, {"encode 2", "close"}}), std::nullopt},
                                 FailureCase{"ShortWriteOfAChunk", [](RunTest&, TLameCoder&) {},
                                             "ELameError: Write Error",
                                             Cat({Opened, Half, {"encode 2", "close"}}),
                                             std::nullopt, 4},
                                 FailureCase{"ShortFlushWrite",
                                             [](RunTest& T, TLameCoder&) { T.Put("a.raw", {}); },
                                             "ELameError: Write error",
                                             Cat({Opened, {"deinit", "close"}}), std::nullopt, 2,
                                             true},
                                 FailureCase{"FlushRefused",
                                             [](RunTest& T, TLameCoder&) { T.D->DeinitResult = 9; },
                                             "ELameError: beDeinitStream failed 9",
                                             Cat({Opened, Half, Full, {"deinit", "close"}}),
                                             std::nullopt},
                                 FailureCase{
                                     "InfoFrameRefused",
                                     [](RunTest& T, TLameCoder&) { T.D->InfoFrameResult = 7; },
                                     "ELameError: beInfoFrame failed 7",
                                     Cat({Opened, Half, Full, {"deinit", "info", "close"}}),
                                     std::nullopt},
                                 FailureCase{
                                     "InfoFrameOverstatesItsSize",
                                     [](RunTest& T, TLameCoder&) { T.D->InfoFrame = Counting(65); },
                                     "ELameError: beInfoFrame reported more bytes than "
                                     "its buffer holds",
                                     Cat({Opened, Half, Full, {"deinit", "info", "close"}}),
                                     std::nullopt},
                                 // The frame runs past the sound here, into a full disk.
                                 FailureCase{
                                     "ShortInfoFrameWrite",
                                     [](
                                         RunTest& T,
                                         TLameCoder&) { T.D->InfoFrame = Text("information!"); },
                                     "ELameError: Write error",
                                     Cat({Opened, Half, Full, {"deinit", "info", "close"}}),
                                     std::nullopt, 11},
                                 FailureCase{
                                     "ZeroBlockSize",
                                     [](RunTest& T, TLameCoder&) { T.D->Samples = 32768; },
                                     "ELameError: Chunk size is 0", Cat({Opened, {"close"}}),
                                     std::nullopt},
                                 FailureCase{"HandlerThrowsInBeginFile",
                                             [](RunTest&, TLameCoder& C) {
                                               auto Old = C.OnBeginFile;
                                               // The old handler runs first and writes the
                                               // BeginFile entry, so the expected log can start
                                               // with Opened as in the other cases.
                                               C.OnBeginFile = [Old](TObject* S, std::uint16_t N,
                                                                     const std::string& F) {
                                                 Old(S, N, F);
                                                 throw HandlerError();
                                               };
                                             },
                                             "other: from a handler", Cat({Opened, {"close"}}),
                                             std::nullopt},
                                 FailureCase{"HandlerThrowsInProgress",
                                             [](RunTest& T, TLameCoder& C) {
                                               C.OnProgress = [&T](TObject*, std::uint16_t P) {
                                                 T.D->Log.push_back("Progress " +
                                                                    std::to_string(P));
                                                 // Thrown before the pump's turn, which is why no
                                                 // "pump" entry stands between the progress report
                                                 // and the close.
                                                 throw HandlerError();
                                               };
                                             },
                                             "other: from a handler",
                                             Cat({Opened, {"encode 2", "Progress 50", "close"}}),
                                             std::nullopt}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A library that fills its whole buffer has said nothing wrong: every byte is written.
TEST_F(RunTest, MP3BytesThatFillTheBufferAreWritten) {
  Put("a.raw", Counting(8));
  Files({"a.raw"}, {"a.mp3"});
  // Both texts are exactly 5 bytes. The bound includes the buffer's full size; one byte more is an
  // error, as the cases that overstate their size show.
  D->BufferSize = 5;
  D->ChunkMp3 = Text("chunk");
  D->FlushMp3 = Text("flush");
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(Get("a.mp3"), "chunkchunkflush");
}

TEST_F(RunTest, AHandlerExceptionLeavesProcessUnchanged) {
  Put("a.raw", Counting(4));
  Files({"a.raw"}, {"a.mp3"});
  Coder->OnProgress = [](TObject*, std::uint16_t) { throw HandlerError(); };
  // Process is called directly, not through Outcome, because the type itself is checked here: an
  // exception of another type with the same text would not pass.
  EXPECT_THROW(Coder->Process(), HandlerError);
}

// A WAV whose header cannot be trusted, or whose sound nothing here decodes: refused, naming
// the file and everything wrong with it, before its output exists.
struct RefusedCase {
  // Every case is written to a.wav, so the rule for that ending applies to all of them.
  const char* Name;
  Bytes File;
  std::string Message;     // what follows the file's name
  std::uint64_t Holes = 0; // the file's size once a hole is added behind its bytes
};

// On Linux ru_maxrss counts KiB and is a high-water mark for the whole process, so a caller
// compares the growth over a call, not the value itself.
long PeakResidentKiB() {
  rusage Usage{};
  ::getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

class RefusedWav : public RunTest, public ::testing::WithParamInterface<RefusedCase> {};

// The refusal comes after init and BeginFile but before the output is touched: the log goes
// straight on to close and the older MP3 keeps its bytes.
TEST_P(RefusedWav, LeavesTheOutputAsItWas) {
  Put("a.wav", GetParam().File);
  // Growing a file this way adds a hole, which reads as zeros but takes no disk space, so even the
  // case of 4 GiB is quick.
  if (GetParam().Holes) fs::resize_file(Path("a.wav"), GetParam().Holes);
  Put("a.mp3", Text("older"));
  Files({"a.wav"}, {"a.mp3"});
  // The growth has to stay below 64 << 10 KiB, which is 64 MiB, while the largest declared chunk
  // is nearly 4 GiB.
  const long PeakBefore = PeakResidentKiB();
  EXPECT_THAT(Outcome(), ::testing::StartsWith("ELameError: Unsupported WAV format in \"" +
                                               Path("a.wav") + "\": " + GetParam().Message));
  EXPECT_EQ(D->Log, Log({"BeginProcess", "init", "BeginFile 0 a.wav", "close"}));
  EXPECT_EQ(Get("a.mp3"), "older");
  // Judged from the header alone: nothing the size of a declared chunk is ever held.
  EXPECT_LT(PeakResidentKiB() - PeakBefore, 64 << 10);
}

// A BlockAlign of 0 is what the builder gets when a case does not care. A header that really has
// to hold 0 there is patched afterwards with WithBlockAlign.
WavFormat Format(std::uint16_t Tag, std::uint16_t Channels, std::uint32_t Rate, std::uint16_t Bits,
                 std::uint16_t BlockAlign = 0) {
  WavFormat F;
  F.formatTag = Tag;
  F.channels = Channels;
  F.sampleRate = Rate;
  F.bitsPerSample = Bits;
  F.blockAlign = BlockAlign;
  return F;
}

// The 16 data bytes are filler: these cases are decided by the header, or by the sound not being
// what the header says.
Bytes Wav(const WavFormat& F) {
  return WavBuilder().format(F).data(Counting(16)).build();
}

// A "fmt " chunk of the given bytes, with the standard fields of 16-bit stereo first.
Bytes FmtChunkOf(std::size_t Size, std::uint16_t Tag = 1) {
  // Takes the 16 standard bytes out of a built WAV and puts them back as a chunk of any size: 14
  // cuts the last field off, 18 adds two zero bytes. The builder's own "fmt " chunk is left out,
  // so this is the only one.
  Bytes Fmt = Slice(Wav(Format(Tag, 2, 44100, 16)), 20, 16);
  Fmt.resize(Size, 0);
  return WavBuilder().omitFmt().chunkBeforeData("fmt ", Fmt).data(Counting(8)).build();
}

// Bytes 32 and 33 of the standard header hold the block align, low byte first. Changing them in
// the finished file leaves all other fields as the builder wrote them.
Bytes WithBlockAlign(Bytes Wav, std::uint16_t BlockAlign) {
  Wav[32] = static_cast<std::uint8_t>(BlockAlign);
  Wav[33] = static_cast<std::uint8_t>(BlockAlign >> 8);
  return Wav;
}

// The standard fields of 16-bit stereo in a "fmt " chunk that declares nearly 4 GiB.
Bytes DeclaringAHugeFmtChunk() {
  // Keeps the header up to the end of the format fields, 36 bytes, and no data chunk. Bytes 16 to
  // 19 are the chunk's size, low byte first: F0 FF FF FF is 4294967280.
  Bytes B = Slice(Wav(Format(1, 2, 44100, 16)), 0, 36);
  B[16] = 0xF0, B[17] = B[18] = B[19] = 0xFF;
  return B;
}

// The messages are compared from their start, so a case may give just the beginning. Some cases
// have a counterpart elsewhere: the five bytes "RIFF\x03" are raw data under the name "b" but
// refused here for their ending. In the 4 GiB case the file is 64 bytes larger than 2^32, so the
// declared chunk ends inside it and is refused for its size, not for being cut.
INSTANTIATE_TEST_SUITE_P(
    Formats, RefusedWav,
    ::testing::Values(
        RefusedCase{"OddBlockAlign", Wav(Format(1, 2, 44100, 16, 6)), "block align 6, expected 4"},
        RefusedCase{"EverythingWrongAtOnce", Wav(Format(1, 0, 0, 16, 4)),
                    "0 channels, sample rate 0 Hz"},
        RefusedCase{"NoBitsPerSample", Wav(Format(3, 2, 48000, 0, 8)), "0 bits per sample"},
        RefusedCase{"Ac3NothingHereDecodes", Wav(Format(0x2000, 2, 48000, 0, 4)),
                    "Dolby AC-3 inside WAV (format code 0x2000)"},
        RefusedCase{"UnknownCode", Wav(Format(0x7A7A, 2, 44100, 16)), "format code 0x7A7A"},
        RefusedCase{"NoDataChunk", WavBuilder().omitData().build(), "missing data chunk"},
        // Under a .wav name a file is judged by what it holds, never taken as raw data.
        RefusedCase{"TextUnderAWavName", Text("Piste 1\r\nPiste 2\r\n"), "not a sound file (text)"},
        RefusedCase{"EmptyUnderAWavName", {}, "not a sound file (empty)"},
        RefusedCase{"TooShortForAFormTag", Text("RIFF\x03"s), "not a sound file"},
        RefusedCase{"AFrameHeaderThatNoFrameFollows",
                    Cat8({{0xFF, 0xFB, 0x90, 0x64}, Counting(5000)}), "not a sound file"},
        // The tag's declared size is followed, not read: 256 MiB of holes behind it.
        RefusedCase{"AnId3TagOverNothing", Text("ID3\x04\0\0\x7F\x7F\x7F\x7F"s), "not a sound file",
                    256u << 20},
        RefusedCase{"NoChunksAtAll", Text("RIFF\x04\0\0\0WAVE"s), "missing fmt chunk"},
        RefusedCase{"DataBeforeFmt",
                    WavBuilder()
                        .omitFmt()
                        .data(Counting(8))
                        .chunkAfterData("fmt ", Slice(Wav(Format(1, 2, 44100, 16)), 20, 16))
                        .build(),
                    "missing fmt chunk before data chunk"},
        RefusedCase{"ShortFmtChunk", FmtChunkOf(14), "truncated fmt chunk"},
        RefusedCase{"ShortExtensibleFmtChunk", FmtChunkOf(18, 0xFFFE), "truncated fmt chunk"},
        RefusedCase{"FmtCutByTheEndOfFile", Slice(Wav(Format(1, 2, 44100, 16)), 0, 30),
                    "truncated fmt chunk"},
        RefusedCase{"ShorterThanAHeaderButWave", Text("RIFF\x20\0\0\0WAVEfmt \x10\0\0\0\x01\0"s),
                    "truncated fmt chunk"},
        // Sparse: 4 GiB of holes after the header, all of it inside the format chunk.
        RefusedCase{"FmtChunkOf4GiB", DeclaringAHugeFmtChunk(),
                    "damaged header: fmt chunk too large (4294967280 bytes, at most 65536)",
                    (std::uint64_t{1} << 32) + 64},
        RefusedCase{"BeyondWhatTheDecodersTake", Wav(Format(1, 1025, 0xFFFFFFFFu, 16)),
                    "1025 channels (at most 1024), sample rate 4294967295 Hz (at most "
                    "2147483647 Hz)"},
        RefusedCase{"FloatOf16Bits", Wav(Format(3, 2, 48000, 16)),
                    "16 bits per sample for float (32 or 64)"},
        RefusedCase{"AdpcmWithoutBlocks", WithBlockAlign(Wav(Format(0x11, 2, 44100, 4)), 0),
                    "block align 0"},
        RefusedCase{"MpegDataThatIsNotMpeg", Wav(Format(0x55, 2, 44100, 0, 1)),
                    "MPEG Layer III data that is not MPEG audio"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A lock that another program holds on a file, by lockf.
class ForeignLock {
public:
  // A lockf lock belongs to the process, and closing any descriptor this process has on the file
  // drops it. A test must not open and close the file between taking the lock and the run.
  explicit ForeignLock(const std::string& Path) : FFd(::open(Path.c_str(), O_RDWR)) {
    // F_TLOCK answers at once instead of waiting, and a length of 0 reaches from the start of the
    // file over whatever it grows to.
    if (FFd < 0 || ::lockf(FFd, F_TLOCK, 0) != 0) throw std::runtime_error("cannot lock " + Path);
  }
  ~ForeignLock() { ::close(FFd); }
  // A copy would close the same descriptor twice. Users build the lock in place with
  // optional::emplace instead.
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

private:
  int FFd;
};

// Inputs and outputs that are not what a run expects: what leaves Process, what is left on
// disk, and that the next run, once the condition is gone, converts.
struct HostileCase {
  const char* Name;
  // Writing "class Hostile" here also declares the class, which is defined further down and itself
  // needs this struct as its parameter.
  std::function<void(class Hostile&)> Arm; // lists the files and sets the condition up
  std::string Outcome;                     // "{dir}" stands for the test's folder
  std::optional<std::string> Mp3;          // a.mp3 afterwards; it held "older"
  // May be null when there is nothing to undo. It often just lists a.raw again, which the test has
  // already written.
  std::function<void(class Hostile&)> Fix; // takes the condition away
};

class Hostile : public RunTest, public ::testing::WithParamInterface<HostileCase> {
public:
  // Kept in the fixture rather than in Arm, so that the condition lasts through the run and Fix
  // can end it with reset.
  std::optional<ForeignLock> Lock;
  std::optional<testsupport::CloseWatch> FailingCloses;
};

// Runs twice with the same coder: once under the condition, where outcome and a.mp3 must be as the
// case says, and once after Fix, where the run must get as far as EndProcess.
TEST_P(Hostile, LosesNothingAndTheNextRunWorks) {
  const HostileCase& C = GetParam();
  Put("a.raw", Counting(8));
  Put("a.mp3", Text("older"));
  Files({"a.raw"}, {"a.mp3"});
  C.Arm(*this);
  std::string Expected = C.Outcome;
  // Replaces every "{dir}", searching from the start again after each one.
  for (std::size_t At; (At = Expected.find("{dir}")) != std::string::npos;)
    Expected.replace(At, 5, Dir);
  EXPECT_EQ(Outcome(), Expected);
  EXPECT_EQ(Get("a.mp3"), C.Mp3);
  EXPECT_TRUE(D->OpenStreams.empty());

  if (C.Fix) C.Fix(*this);
  D->Log.clear();
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->Log.back(), "EndProcess");
}

// A WAV whose data chunk comes after Before, which writes whatever precedes it.
Bytes WavAfter(const std::function<void(Bytes&)>& Before) {
  // Before gets the 12 bytes of the form header and may append any chunks; what it writes has to
  // be whole chunks, since the format chunk follows directly.
  Bytes B = Text("RIFF\0\0\0\0WAVE"s);
  Before(B);
  // Skips the 12-byte form header of a built WAV and takes 40 bytes: 24 for the "fmt " chunk, 8
  // for the header of the data chunk and 8 of sound.
  const Bytes Tail = Slice(WavBuilder().data(Counting(8)).build(), 12, 24 + 8 + 8);
  B.insert(B.end(), Tail.begin(), Tail.end());
  return B;
}

// A FIFO must give the same error as a directory, and at once: a plain open for reading would wait
// for a writer that never comes. Two different inputs may not share an output within a run, so the
// second fails and the first MP3 stays; the same input listed twice with the same output is
// accepted. When closing fails, the older MP3 must still be there, so the name may not change
// hands before the close has succeeded.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Hostile,
    ::testing::Values(
        HostileCase{"DirectoryAsInput",
                    [](Hostile& T) {
                      fs::create_directory(T.Path("a.wav"));
                      T.Files({"a.wav"}, {"a.mp3"});
                    },
                    "EFOpenError: Impossible d'ouvrir le fichier {dir}/a.wav", "older",
                    [](Hostile& T) { T.Files({"a.raw"}, {"a.mp3"}); }},
        HostileCase{"FifoAsInputDoesNotBlock",
                    [](Hostile& T) {
                      ::mkfifo(T.Path("a.wav").c_str(), 0600);
                      T.Files({"a.wav"}, {"a.mp3"});
                    },
                    "EFOpenError: Impossible d'ouvrir le fichier {dir}/a.wav", "older",
                    [](Hostile& T) { T.Files({"a.raw"}, {"a.mp3"}); }},
        // x.wav and x.WAV both become x.mp3: the first MP3 is kept whole.
        HostileCase{"TwoInputsOneOutput",
                    [](Hostile& T) {
                      T.Put("b.raw", Counting(4));
                      T.Files({"a.raw", "b.raw"}, {"a.mp3", "a.mp3"});
                    },
                    "EFCreateError: Impossible de créer le fichier {dir}/a.mp3", "encencflush",
                    [](Hostile& T) {
                      T.Files({"a.raw", "b.raw"}, {"a.mp3", "b.mp3"});
                    }},
        HostileCase{"TheSameInputTwiceConvertsTwice",
                    [](Hostile& T) {
                      T.Files({"a.raw", "a.raw"}, {"a.mp3", "a.mp3"});
                    },
                    "", "encencflush", nullptr},
        HostileCase{"CloseFails", [](Hostile& T) { T.FailingCloses.emplace(T.Dir, true); },
                    "ELameError: Write error", "older",
                    [](Hostile& T) { T.FailingCloses.reset(); }},
        HostileCase{"ChunkFlood",
                    [](Hostile& T) {
                      T.Put("a.wav", WavAfter([](Bytes& B) {
                              // The bound is inclusive, so this writes 1000001 empty chunks of 8
                              // bytes each, one more than the limit.
                              for (int I = 0; I <= 1000000; ++I)
                                B.insert(B.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
                            }));
                      T.Files({"a.wav"}, {"a.mp3"});
                    },
                    "ELameError: Unsupported WAV format in \"{dir}/a.wav\": damaged header: "
                    "more than 1000000 chunks before the data",
                    "older", [](Hostile& T) { T.Files({"a.raw"}, {"a.mp3"}); }},
        HostileCase{"HugeChunkBeforeTheData",
                    [](Hostile& T) {
                      T.Put("a.wav", WavAfter([](Bytes& B) {
                              // Two bytes over 64 MiB. The size is even, so the chunk needs no
                              // padding byte and the format chunk follows exactly behind it.
                              const std::uint32_t Size = (64u << 20) + 2;
                              B.insert(B.end(), {'J', 'U', 'N', 'K'});
                              wavgen::putLe(B, Size, 4);
                              B.resize(B.size() + Size); // mostly zeros, quick to write
                            }));
                      T.Files({"a.wav"}, {"a.mp3"});
                    },
                    "ELameError: Unsupported WAV format in \"{dir}/a.wav\": damaged header: "
                    "more than 64 MiB before the data",
                    "older", [](Hostile& T) { T.Files({"a.raw"}, {"a.mp3"}); }},
        HostileCase{"ForeignLockOnTheInput", [](Hostile& T) { T.Lock.emplace(T.Path("a.raw")); },
                    "EFOpenError: Impossible d'ouvrir le fichier {dir}/a.raw", "older",
                    [](Hostile& T) { T.Lock.reset(); }},
        HostileCase{"ForeignLockOnTheOutput", [](Hostile& T) { T.Lock.emplace(T.Path("a.mp3")); },
                    "EFCreateError: Impossible de créer le fichier {dir}/a.mp3", "older",
                    [](Hostile& T) { T.Lock.reset(); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Whichever name the output gives the input, the input keeps its bytes.
struct SameFileCase {
  // OutputName runs after the input has been written, since a link needs something to point to.
  const char* Name;
  // Makes a second name for the input in the folder, or returns the input's own.
  std::function<std::string(const std::string& Input, const std::string& Dir)> OutputName;
};

class OutputIsTheInput : public RunTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(OutputIsTheInput, FailsToCreateAndKeepsTheInput) {
  const Bytes Input = WavBuilder().data(Counting(16)).build();
  Put("a.wav", Input);
  const std::string Output = GetParam().OutputName(Path("a.wav"), Dir);
  // The output list is left empty here and filled with the exact string on the next line: Files
  // would put the folder in front of it and lose the spelling under test.
  Files({"a.wav"}, {});
  Coder->OutputFiles()->Add(Output);
  // The error names the output as it was listed, not the input it leads to.
  EXPECT_EQ(Outcome(), "EFCreateError: Impossible de créer le fichier " + Output);
  EXPECT_EQ(D->Log, Log({"BeginProcess", "init", "BeginFile 0 a.wav", "close"}));
  EXPECT_EQ(wavgen::readFile(Path("a.wav")), Input);
}

// A comparison of the two strings would find SamePath alone. The hard link has a path of its own
// and no trace of the other name; what it shares with the input is the file itself, its device and
// inode.
INSTANTIATE_TEST_SUITE_P(
    Names, OutputIsTheInput,
    ::testing::Values(
        SameFileCase{"SamePath", [](const std::string& In, const std::string&) { return In; }},
        SameFileCase{"OtherSpelling",
                     [](const std::string&, const std::string& Dir) { return Dir + "/./a.wav"; }},
        SameFileCase{"HardLink",
                     [](const std::string& In, const std::string& Dir) {
                       fs::create_hard_link(In, Dir + "/a.mp3");
                       return Dir + "/a.mp3";
                     }},
        SameFileCase{"SymbolicLink",
                     [](const std::string& In, const std::string& Dir) {
                       fs::create_symlink(In, Dir + "/a.mp3");
                       return Dir + "/a.mp3";
                     }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RunTest, ANestedRunIsRefusedAndTouchesNothing) {
  Put("a.raw", Counting(8));
  Files({"a.raw"}, {"a.mp3"});
  TLameCoder Other(nullptr);
  // Another coder was built after SetUp, so whatever its construction logged is cleared away.
  D->Log.clear();
  Other.OnBeginProcess = [this](TObject*) { D->Log.push_back("other BeginProcess"); };
  Coder->OnProgress = [this, &Other](TObject*, std::uint16_t P) {
    D->Log.push_back("Progress " + std::to_string(P));
    Coder->Cancel(); // a nested run must not clear this
    // Tries the coder that is running and an independent one. Both must be refused, so the guard
    // covers the whole process and not one object. Had the second one started, "other
    // BeginProcess" would stand in the log.
    for (TLameCoder* C : {Coder.get(), &Other}) {
      try {
        C->Process();
        D->Log.push_back("nested ran");
      } catch (const ELameError& E) {
        D->Log.push_back(E.Message());
      }
    }
  };
  EXPECT_EQ(Outcome(), "");
  // The entries show the order: both refusals come inside the progress event, then the outer run
  // goes on to its pump, hears the cancel made before the nested attempts and closes.
  EXPECT_EQ(D->Log, Cat({Opened,
                         {"encode 2", "Progress 50", "A conversion is already running",
                          "A conversion is already running", "pump", "close"}}));
  // Cancelled: the MP3 cut short never took the name.
  EXPECT_EQ(Get("a.mp3"), std::nullopt);

  // Once the outer run is over, runs are welcome again.
  Coder->OnProgress = nullptr;
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(Get("a.mp3"), "encencflush");
}

// A handler's stream steps reach the component's own stream, never the file's: the run goes
// on with its stream, and nothing is left open.
TEST_F(RunTest, StreamStepsFromAHandlerLeaveTheRunAlone) {
  Put("a.raw", Counting(8));
  Files({"a.raw"}, {"a.mp3"});
  // The handler closes streams while the run still holds its files, which the usual check would
  // report, so it is switched off.
  D->CloseCheck = nullptr;
  Coder->OnProgress = [this](TObject*, std::uint16_t P) {
    D->Log.push_back("Progress " + std::to_string(P));
    // The handler runs twice, at 50 and 100 percent. Each time it opens, closes, then opens two
    // more in a row; the stream left over from the first round is replaced by the first InitStream
    // of the second, so one remains at the end.
    EXPECT_EQ(Coder->InitStream(), 0u);
    Coder->CloseStream();
    EXPECT_EQ(Coder->InitStream(), 0u);
    EXPECT_EQ(Coder->InitStream(), 0u); // the one before goes as this one comes
  };
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(Get("a.mp3"), "encencflush");
  for (const auto& L : D->Log)
    EXPECT_EQ(L.find("bad handle"), std::string::npos) << L;
  EXPECT_EQ(D->OpenStreams.size(), 1u); // the handler's last, until the component lets it go
  Coder->CloseStream();
  EXPECT_TRUE(D->OpenStreams.empty());
}

TEST_F(RunTest, NumIsTheIndexReducedTo16Bits) {
  Put("e.raw", {});
  Files({}, {});
  // One file more than 16 bits can number: index 65535 is the last that fits, and 65536 comes out
  // as 0.
  for (int I = 0; I < 65537; ++I) {
    Coder->InputFiles()->Add(Path("e.raw"));
    // The same pair of names every time, which a run accepts, so the folder holds just two files
    // for the whole test.
    Coder->OutputFiles()->Add(Path("e.mp3"));
  }
  std::vector<std::uint16_t> Nums;
  Coder->OnEndFile = [&Nums](TObject*, std::uint16_t Num, const std::string&) {
    Nums.push_back(Num);
  };
  // Both checks walk the folder, and one of them /proc as well; here that would happen 65537
  // times.
  D->CloseCheck = nullptr;
  D->InfoFrameCheck = nullptr;
  D->FlushMp3.clear(); // an empty output is cheap to truncate again
  EXPECT_EQ(Outcome(), "");
  ASSERT_EQ(Nums.size(), 65537u);
  EXPECT_EQ(Nums[65535], 65535);
  EXPECT_EQ(Nums[65536], 0);
}

TEST_F(RunTest, InputsOf4GiBAndMoreAreConvertedWhole) {
  // Kept in 32 bits this size would become 6, and the run would end after three samples with
  // nothing else amiss.
  const std::uint64_t Size = (std::uint64_t{1} << 32) + 6;
  Put("big.raw", {});
  fs::resize_file(Path("big.raw"), Size); // sparse: nothing is written to disk
  Files({"big.raw"}, {"big.mp3"});
  Coder->SetMode(MONO);
  // Raw mono takes as many bytes as the samples value, and 65534 is the largest even count that
  // fits in 16 bits. 65538 full chunks cover 4294967292 bytes, and a last one of 10 bytes
  // completes the file.
  D->Samples = 65534;
  // The double would otherwise hold 4 GiB of input in memory; dropping the chunk bytes below keeps
  // the MP3 down to its flush.
  D->KeepPcm = false;
  D->ChunkMp3.clear();
  std::uint16_t Last = 0;
  // Takes the place of the logging handler, so the log does not grow by one progress entry per
  // chunk. The last value is enough to show that the end was reached.
  Coder->OnProgress = [&Last](TObject*, std::uint16_t P) { Last = P; };
  SetMessagePump(nullptr);
  EXPECT_EQ(Outcome(), "");
  EXPECT_EQ(D->SamplesEncoded, Size / 2);
  EXPECT_EQ(Last, 100);
  EXPECT_EQ(D->Log.back(), "EndProcess");
}

// A WAV file with a title in its INFO chunk and one chunk of sound.
Bytes Titled() {
  // The list holds one INAM entry of 2 bytes, the letter and its terminating zero. The length is
  // even, so no padding is needed.
  Bytes Info = Text("INFOINAM");
  wavgen::putLe(Info, 2, 4);
  Info.push_back('T');
  Info.push_back(0);
  return WavBuilder().data(Counting(8)).chunkAfterData("LIST", Info).build();
}

// Gives the length of the whole tag with its 10-byte header, or 0 when the bytes do not start with
// a version 2.3 tag.
std::size_t Id3Size(const std::string& Mp3) {
  if (Mp3.size() < 10 || Mp3.substr(0, 4) != "ID3\x03"s) return 0;
  std::size_t Size = 10;
  // The size is stored in bytes 6 to 9 with 7 bits in each, highest first, so the shifts are 21,
  // 14, 7 and 0. The bytes 0, 0, 1, 16 mean 128 + 16 = 144, and with the header 154.
  for (int I = 6; I < 10; ++I)
    Size += static_cast<std::size_t>(Mp3[I] & 0x7F) << (7 * (9 - I));
  return Size;
}

// The tag comes first and the sound right behind it; the information frame goes over the
// first audio frame behind the tag while the MP3 is still aside, and the file's end is the
// library's bytes unchanged.
TEST_F(RunTest, TheTagComesFirstAndTheInfoFrameBehindIt) {
  Put("a.wav", Titled());
  Files({"a.wav"}, {"a.mp3"});
  // Three bytes, as long as the "enc" it replaces, so the flush bytes behind it must come out
  // unchanged.
  D->InfoFrame = Text("INF");
  std::optional<std::string> AtInfoFrame;
  // Takes a copy of the MP3 at the moment the info frame is asked for, then still runs the usual
  // check, whose place it has taken.
  D->InfoFrameCheck = [this, &AtInfoFrame] {
    const Bytes B = wavgen::readFile(AsideFile());
    AtInfoFrame = std::string(B.begin(), B.end());
    return InfoFrameProblems();
  };
  EXPECT_EQ(Outcome(), "");
  const std::string Mp3 = Get("a.mp3").value_or("");
  const std::size_t TagSize = Id3Size(Mp3);
  ASSERT_GT(TagSize, 10u);
  // Before the info frame the file already holds the tag, the sound and the flush; after it just
  // the three bytes behind the tag differ.
  EXPECT_EQ(AtInfoFrame, Mp3.substr(0, TagSize) + "encflush");
  // substr throws for a start beyond the end, so the position is held to the size and a wrong tag
  // length shows as a failed comparison.
  EXPECT_EQ(Mp3.substr(std::min(TagSize, Mp3.size())), "INFflush");
  EXPECT_EQ(D->Log, Log({"BeginProcess", "init", "BeginFile 0 a.wav", "encode 4", "Progress 100",
                         "pump", "deinit", "info", "close", "EndFile 0 a.mp3", "EndProcess"}));
}

// A disk that fills anywhere in a tagged MP3 (its tag, its sound, its flush) fails the run
// as any write does, and the name keeps the older MP3 whole; nothing else stays behind.
TEST_F(RunTest, AFullDiskAnywhereInTheMp3KeepsTheOlderOne) {
  Put("a.wav", Titled());
  Files({"a.wav"}, {"a.mp3"});
  // The flush is 3000 bytes here, far more than the usual buffer of the double holds, so the
  // buffer grows with it.
  D->BufferSize = 4096;
  D->FlushMp3 = Counting(3000);
  // A first run without a limit, to learn how long the tag is; the limits below are placed by that
  // length.
  ASSERT_EQ(Outcome(), "");
  const std::size_t TagSize = Id3Size(Get("a.mp3").value_or(""));
  ASSERT_GT(TagSize, 10u);
  // The first limit falls inside the tag, which is longer than 10 bytes; the second inside the 3
  // bytes of sound behind it; the third 1000 bytes into the flush. The capital letter of "Write
  // Error" again marks the write of a chunk.
  const std::pair<rlim_t, std::string> Limits[] = {
      {5, "Write error"}, {TagSize + 2, "Write Error"}, {TagSize + 3 + 1000, "Write error"}};
  for (const auto& [Limit, Error] : Limits) {
    Put("a.mp3", Text("older"));
    D->Log.clear();
    std::string Got;
    {
      // Limited to this block, so that the checks and the next round's older MP3 are not held to
      // it.
      const FileSizeLimit Full(Limit);
      Got = Outcome();
    }
    EXPECT_EQ(Got, "ELameError: " + Error) << "at " << Limit;
    EXPECT_EQ(Get("a.mp3"), "older") << "at " << Limit;
    EXPECT_EQ(Strays(), "") << "at " << Limit;
    // The run ends with the close of its stream: no EndFile and no EndProcess follow a failed
    // write.
    EXPECT_EQ(D->Log.back(), "close") << "at " << Limit;
  }
}

} // namespace
