// SPDX-License-Identifier: GPL-3.0-or-later
// A run cut short, killed at one of its writes, out of room at one of them or cancelled at
// one of its chunks, never leaves a damaged MP3 under a name: each output name holds what it
// held before the run (here an older MP3), or the whole MP3 of an undisturbed run, and nothing
// else is left in the folder. The run goes in a process of its own (sonoret_run_files), with
// a shim preloaded (WriteFaults.c) that brings the faults on at the system's interface.
#include "SmallDisk.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;

constexpr std::uint32_t Rate = 44100;

struct TExit {
  bool Killed = false; // by SIGKILL
  int Code = -1;       // when it exited
  std::string Output;  // its stdout and stderr
  std::vector<std::string> Lines;
  // How the run ended: "ok", "cancelled" or the error's text.
  std::string Last() const { return Lines.empty() ? "" : Lines.back(); }
};

void PrintTo(const TExit& E, std::ostream* Os) {
  if (E.Killed)
    *Os << "killed";
  else
    *Os << "exit " << E.Code << " \"" << E.Last() << '"';
}

// Runs the driver with Args; Fault is the shim's setting ("count", "kill:N", "full:N"), empty
// for a run without the shim.
TExit RunDriver(const std::vector<std::string>& Args, const std::string& Fault = "",
                const std::string& CountFile = "") {
  std::vector<std::string> Env;
  std::string Preload, Asan;
  for (char** E = environ; *E; ++E) {
    const std::string V = *E;
    if (V.starts_with("LD_PRELOAD="))
      Preload = V.substr(11);
    else if (V.starts_with("ASAN_OPTIONS="))
      Asan = V.substr(13);
    else if (!V.starts_with("SONORET_FAULT"))
      Env.push_back(V);
  }
  if (!Fault.empty()) {
    Preload = SONORET_WRITE_FAULTS + (Preload.empty() ? "" : ":" + Preload);
    // Under AddressSanitizer its runtime would refuse to come after the shim.
    Asan += (Asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    Env.push_back("SONORET_FAULT=" + Fault);
    if (!CountFile.empty()) Env.push_back("SONORET_FAULT_COUNT=" + CountFile);
  }
  if (!Preload.empty()) Env.push_back("LD_PRELOAD=" + Preload);
  if (!Asan.empty()) Env.push_back("ASAN_OPTIONS=" + Asan);

  std::vector<std::string> Argv{SONORET_RUN_FILES};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  const auto Pointers = [](std::vector<std::string>& Strings) {
    std::vector<char*> P;
    for (auto& S : Strings)
      P.push_back(S.data());
    P.push_back(nullptr);
    return P;
  };
  std::vector<char*> ArgP = Pointers(Argv), EnvP = Pointers(Env);

  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 2);
  pid_t Child = 0;
  const int Spawned = posix_spawn(&Child, ArgP[0], &Actions, nullptr, ArgP.data(), EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  TExit E;
  if (Spawned != 0) {
    ::close(Pipe[0]);
    throw std::runtime_error("cannot start " + Argv[0]);
  }
  char Buffer[4096];
  for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) != 0;)
    if (N > 0)
      E.Output.append(Buffer, static_cast<std::size_t>(N));
    else if (errno != EINTR)
      break;
  ::close(Pipe[0]);
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  E.Killed = WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
  E.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  std::istringstream Lines(E.Output);
  for (std::string L; std::getline(Lines, L);)
    E.Lines.push_back(L);
  return E;
}

// An ID3v2.4 tag as a tagger writes it into a WAV file, with a cover picture.
Bytes Id3() {
  TagLib::ID3v2::Tag Tag;
  for (const auto& [Id, Text] : {std::pair{"TIT2", "Piste un"}, std::pair{"TPE1", "Quelqu'un"}}) {
    auto* Frame = new TagLib::ID3v2::TextIdentificationFrame(Id, TagLib::String::UTF8);
    Frame->setText(TagLib::String(Text, TagLib::String::UTF8));
    Tag.addFrame(Frame);
  }
  auto* Cover = new TagLib::ID3v2::AttachedPictureFrame;
  Cover->setMimeType("image/png");
  Cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  TagLib::ByteVector Picture(20000u, 0);
  for (unsigned I = 0; I < Picture.size(); ++I)
    Picture[I] = static_cast<char>(I * 7 + I / 253);
  Cover->setPicture(Picture);
  Tag.addFrame(Cover);
  const TagLib::ByteVector B = Tag.render(TagLib::ID3v2::v4);
  return Bytes(B.begin(), B.end());
}

Bytes InfoList() {
  Bytes Info{'I', 'N', 'F', 'O'};
  for (const auto& [Id, Text] : {std::pair{"INAM", "Piste un"}, std::pair{"IART", "Quelqu'un"}}) {
    putTag(Info, Id);
    const std::string T = std::string(Text) + '\0';
    putLe(Info, T.size(), 4);
    Info.insert(Info.end(), T.begin(), T.end());
    if (T.size() % 2) Info.push_back(0);
  }
  return Info;
}

// The run's list: a tagged file, then a shorter untagged one, which two jobs convert before its
// turn.
struct TInput {
  std::string Wav;
  std::string Mp3;
  Bytes Content;
};

const std::vector<TInput>& Inputs() {
  static const std::vector<TInput> List{
      {"tagged.wav", "tagged.mp3",
       WavBuilder()
           .samples(stereoSweep(200, 4000, 0.5, Rate, Rate))
           .chunkBeforeData("LIST", InfoList())
           .chunkAfterData("id3 ", Id3())
           .build()},
      {"plain.wav", "plain.mp3",
       WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate / 2)).build()},
  };
  return List;
}

std::vector<std::string> InputNames(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const TInput& In : Inputs())
    Names.push_back(Dir + "/" + In.Wav);
  return Names;
}

// An MP3 of another sound, as an earlier run left it.
const Bytes& OldMp3() {
  static const Bytes Mp3 = [] {
    const TempDir Scratch;
    WavBuilder().samples(stereoSine(523, 659, 0.4, Rate, Rate / 3)).writeTo(Scratch.file("o.wav"));
    const TExit E = RunDriver({Scratch.file("o.wav")});
    if (E.Last() != "ok") throw std::runtime_error("the older MP3 was not made: " + E.Output);
    return readFile(Scratch.file("o.mp3"));
  }();
  return Mp3;
}

// The older MP3s' permissions, which an MP3 put in their place takes over.
constexpr fs::perms OldPermissions = fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read |
                                     fs::perms::others_write;

// The inputs, and the older MP3 at both output names.
void Prepare(const std::string& Dir) {
  for (const TInput& In : Inputs()) {
    writeFile(Dir + "/" + In.Wav, In.Content);
    writeFile(Dir + "/" + In.Mp3, OldMp3());
    fs::permissions(Dir + "/" + In.Mp3, OldPermissions);
  }
}

void Clear(const std::string& Dir) {
  for (const auto& Entry : fs::directory_iterator(Dir))
    fs::remove_all(Entry.path());
}

std::vector<std::string> With(std::vector<std::string> Args, const std::vector<std::string>& More) {
  Args.insert(Args.end(), More.begin(), More.end());
  return Args;
}

// An undisturbed run at a job count: its MP3s, its writes to files, the progress event
// (counted from 1 over the run) that ends each file, and the size each output had on disk
// when its end was announced.
struct TReference {
  std::vector<Bytes> Mp3;
  long Writes = 0;
  std::vector<long> LastChunk;
  std::vector<long> SizeAtEnd;
};

const TReference& Reference(unsigned Jobs) {
  static std::map<unsigned, TReference> Known;
  if (const auto Found = Known.find(Jobs); Found != Known.end()) return Found->second;
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  Prepare(Dir);
  const TempDir CountFolder;
  const std::string CountFile = CountFolder.file("count");
  const TExit E = RunDriver(With({"--jobs", std::to_string(Jobs), "--events"}, InputNames(Dir)),
                            "count", CountFile);
  if (E.Last() != "ok") throw std::runtime_error("the undisturbed run failed: " + E.Output);
  TReference R;
  for (const TInput& In : Inputs())
    R.Mp3.push_back(readFile(Dir + "/" + In.Mp3));
  std::ifstream(CountFile) >> R.Writes;
  long Chunks = 0;
  for (const std::string& L : E.Lines) {
    if (L.starts_with("progress ")) ++Chunks;
    if (L.starts_with("end ")) {
      R.LastChunk.push_back(Chunks);
      R.SizeAtEnd.push_back(std::stol(L.substr(L.rfind(' ') + 1)));
    }
  }
  return Known[Jobs] = R;
}

// Count points from 1 to Count, evenly spread, with the extra ones that are in range.
std::vector<long> Spread(long Count, long Points, const std::vector<long>& Extra) {
  std::set<long> At;
  for (long P : Extra)
    if (P >= 1 && P <= Count) At.insert(P);
  for (long I = 0; I < Points; ++I)
    At.insert(1 + I * (Count - 1) / std::max(1L, Points - 1));
  return {At.begin(), At.end()};
}

// What an output name holds after the run.
enum class THolds { Nothing, Old, New, Other };

void PrintTo(THolds H, std::ostream* Os) {
  *Os << (H == THolds::Nothing ? "nothing"
          : H == THolds::Old   ? "the older MP3"
          : H == THolds::New   ? "the new MP3"
                               : "other bytes");
}

bool IsHidden(const std::string& Name) {
  return Name.starts_with(".sonoret-");
}

// The hidden files in the folder, with their bytes.
std::map<std::string, Bytes> HiddenFiles(const std::string& Dir) {
  std::map<std::string, Bytes> Found;
  for (const auto& Entry : fs::directory_iterator(Dir))
    if (IsHidden(Entry.path().filename().string()))
      Found[Entry.path().filename().string()] = readFile(Entry.path().string());
  return Found;
}

// Checks the folder after a run cut short: the inputs as they were, each output name holding
// nothing, the older MP3 or the whole new one, a later name the new MP3 only when every earlier
// one does, and nothing else, but the hidden files a killed run may leave when Hidden says so.
// Gives what each name holds.
std::vector<THolds> ExpectUndamaged(const std::string& Dir, const TReference& Ref,
                                    const std::string& Context, bool Hidden = false) {
  SCOPED_TRACE(Context);
  std::set<std::string> Expected;
  std::vector<THolds> Holds;
  for (std::size_t I = 0; I < Inputs().size(); ++I) {
    const TInput& In = Inputs()[I];
    Expected.insert(In.Wav);
    Expected.insert(In.Mp3);
    EXPECT_TRUE(readFile(Dir + "/" + In.Wav) == In.Content) << In.Wav << " was changed";
    const std::string Mp3 = Dir + "/" + In.Mp3;
    if (!fs::exists(Mp3)) {
      Holds.push_back(THolds::Nothing);
      continue;
    }
    const Bytes B = readFile(Mp3);
    EXPECT_EQ(fs::status(Mp3).permissions(), OldPermissions) << In.Mp3;
    Holds.push_back(B == Ref.Mp3[I] ? THolds::New : B == OldMp3() ? THolds::Old : THolds::Other);
    const bool PartOfNew =
        B.size() < Ref.Mp3[I].size() && std::equal(B.begin(), B.end(), Ref.Mp3[I].begin());
    EXPECT_NE(Holds.back(), THolds::Other)
        << In.Mp3 << " holds " << B.size() << " bytes, neither the older MP3 (" << OldMp3().size()
        << ") nor the whole new one (" << Ref.Mp3[I].size() << ")"
        << (PartOfNew && !B.empty() ? ": the start of the new one" : "");
  }
  for (std::size_t I = 1; I < Holds.size(); ++I) {
    if (Holds[I] == THolds::New) {
      EXPECT_EQ(Holds[I - 1], THolds::New)
          << Inputs()[I].Mp3 << " is in place before " << Inputs()[I - 1].Mp3;
    }
  }
  for (const auto& Entry : fs::directory_iterator(Dir)) {
    const std::string Name = Entry.path().filename().string();
    EXPECT_TRUE(Expected.contains(Name) || (Hidden && IsHidden(Name)))
        << "left in the folder: " << Name << " (" << fs::file_size(Entry.path()) << " bytes)";
  }
  return Holds;
}

bool AllNew(const std::vector<THolds>& Holds) {
  return std::all_of(Holds.begin(), Holds.end(), [](THolds H) { return H == THolds::New; });
}

// The run's words for a write the disk refused.
bool IsWriteFailure(const std::string& Text) {
  return Text == "Write Error" || Text == "Write error";
}

class Faults : public ::testing::TestWithParam<unsigned> {
protected:
  const TReference& Ref() { return Reference(GetParam()); }
  std::vector<std::string> Args(const std::string& Dir) const {
    return With({"--jobs", std::to_string(GetParam())}, InputNames(Dir));
  }
};

// The undisturbed runs that the cases are measured against: the same MP3s at any job count,
// new ones, and enough writes and chunks to cut the run at many places.
TEST_P(Faults, TheUndisturbedRunIsWhatTheCasesAreMeasuredAgainst) {
  const TReference& R = Ref();
  EXPECT_TRUE(R.Mp3 == Reference(1).Mp3) << "the MP3s differ from those of one job";
  ASSERT_EQ(R.LastChunk.size(), Inputs().size());
  EXPECT_GE(R.LastChunk[0], 20);
  EXPECT_GE(R.LastChunk[1] - R.LastChunk[0], 10);
  EXPECT_GT(R.Writes, R.LastChunk.back());
  for (const Bytes& Mp3 : R.Mp3)
    EXPECT_FALSE(Mp3 == OldMp3());
  // Each file is in place, whole, when its end is announced.
  ASSERT_EQ(R.SizeAtEnd.size(), R.Mp3.size());
  for (std::size_t I = 0; I < R.Mp3.size(); ++I)
    EXPECT_EQ(R.SizeAtEnd[I], static_cast<long>(R.Mp3[I].size())) << Inputs()[I].Mp3;
  EXPECT_EQ(std::string(R.Mp3[0].begin(), R.Mp3[0].begin() + 3), "ID3");
  EXPECT_NE(std::string(R.Mp3[1].begin(), R.Mp3[1].begin() + 3), "ID3");
}

// After a kill, the next run into the folder: it converts the list whole, and leaves nothing
// of the killed one behind.
void ExpectTheNextRunClears(const std::string& Dir, const TReference& Ref,
                            const std::vector<std::string>& Args, const std::string& Context) {
  const TExit Next = RunDriver(Args);
  const std::string Then = Context + ", then " + testing::PrintToString(Next);
  EXPECT_EQ(Next.Last(), "ok") << Then;
  EXPECT_TRUE(AllNew(ExpectUndamaged(Dir, Ref, Then))) << Then;
}

// A fault at the Nth write of the run, N spread over all its writes (Points of them and the
// last few): the process killed as it makes it, with no chance to clean up, or that write and
// every one after it failing with ENOSPC, as on a disk that is full. A kill leaves at most a
// hidden file per job, only where the file system cannot make unnamed files; the next run
// removes it. Gives how many kills left one.
long FaultsAtWrites(const std::string& Dir, const TReference& R, unsigned Jobs,
                    const std::vector<std::string>& Args, long Points) {
  long LeftHidden = 0;
  for (const std::string Fault : {"kill", "full"}) {
    for (long N : Spread(R.Writes, Points, {R.Writes - 3, R.Writes - 2, R.Writes - 1, R.Writes})) {
      Clear(Dir);
      Prepare(Dir);
      const TExit E = RunDriver(Args, Fault + ":" + std::to_string(N));
      const std::string Context = Fault + " at write " + std::to_string(N) + " of " +
                                  std::to_string(R.Writes) + ": " + testing::PrintToString(E);
      const auto Holds = ExpectUndamaged(Dir, R, Context, Fault == "kill");
      const bool Failed = Fault == "kill" ? E.Killed : E.Code == 1;
      // One job writes the same every time; with more, a run may happen to write less.
      if (Jobs == 1) {
        EXPECT_TRUE(Failed) << Context;
      }
      if (!Failed) {
        EXPECT_EQ(E.Last(), "ok") << Context;
        EXPECT_TRUE(AllNew(Holds)) << Context;
      } else if (Fault == "full") {
        EXPECT_TRUE(IsWriteFailure(E.Last())) << Context;
      }
      if (const auto Hidden = HiddenFiles(Dir); !Hidden.empty()) {
        EXPECT_LE(Hidden.size(), Jobs) << Context;
        ++LeftHidden;
        ExpectTheNextRunClears(Dir, R, Args, Context);
      }
    }
  }
  return LeftHidden;
}

TEST_P(Faults, AtAWrite) {
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  // Here files are made aside without a name: a kill leaves none.
  EXPECT_EQ(FaultsAtWrites(Dir, Ref(), GetParam(), Args(Dir), 64), 0);
}

// Killed as it renames a file made aside into its place: where the file system makes unnamed
// files, the whole new MP3 has a hidden name by then. It is no output, and the next run into
// the folder removes it.
TEST_P(Faults, KilledBetweenTheHiddenNameAndTheOutputName) {
  const TReference& R = Ref();
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  for (std::size_t K = 1; K <= Inputs().size(); ++K) {
    Clear(Dir);
    Prepare(Dir);
    const TExit E = RunDriver(Args(Dir), "killrename:" + std::to_string(K));
    const std::string Context =
        "killed at rename " + std::to_string(K) + ": " + testing::PrintToString(E);
    EXPECT_TRUE(E.Killed) << Context;
    const auto Holds = ExpectUndamaged(Dir, R, Context, true);
    std::vector<THolds> Expected(Inputs().size(), THolds::Old);
    for (std::size_t I = 0; I + 1 < K; ++I)
      Expected[I] = THolds::New;
    EXPECT_EQ(Holds, Expected) << Context;
    const auto Hidden = HiddenFiles(Dir);
    ASSERT_EQ(Hidden.size(), 1u) << Context;
    EXPECT_TRUE(Hidden.begin()->second == R.Mp3[K - 1]) << Context << ": not the whole MP3";
    ExpectTheNextRunClears(Dir, R, Args(Dir), Context);
  }
}

// Cancelled at the Kth chunk of the run: every file whose last chunk came before is in place,
// and the others keep the older MP3, the file in hand included.
TEST_P(Faults, CancelledAtAChunk) {
  const TReference& R = Ref();
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  std::vector<long> Edges;
  for (long Last : R.LastChunk)
    for (long K : {Last - 1, Last, Last + 1})
      Edges.push_back(K);
  Edges.push_back(1);
  for (long K : Spread(R.LastChunk.back(), 20, Edges)) {
    Clear(Dir);
    Prepare(Dir);
    const TExit E = RunDriver(With({"--cancel-after", std::to_string(K)}, Args(Dir)));
    const std::string Context =
        "cancelled at chunk " + std::to_string(K) + ": " + testing::PrintToString(E);
    const auto Holds = ExpectUndamaged(Dir, R, Context);
    EXPECT_EQ(E.Last(), "cancelled") << Context;
    std::vector<THolds> Expected;
    for (long Last : R.LastChunk)
      Expected.push_back(Last < K ? THolds::New : THolds::Old);
    EXPECT_EQ(Holds, Expected) << Context;
  }
}

// A real file system that fills: a tmpfs given from no room at all to enough for the run,
// beyond what the inputs and the older MP3s take.
TEST_P(Faults, OnASmallTmpfs) {
  const TReference& R = Ref();
  const TempDir Mount;
  const std::string Dir = Mount.path().string();
  constexpr std::uint64_t Large = 64u << 20;
  std::string Why;
  const SmallDisk Disk = SmallDisk::Tmpfs(Dir, Large, Why);
  if (!Why.empty()) GTEST_SKIP() << "a real full disk is not tried: " << Why;
  const auto Page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // Room for the new MP3s beside the old ones and every file converted ahead.
  std::uint64_t Enough = 4 * Page;
  for (const Bytes& Mp3 : R.Mp3)
    Enough += 2 * SmallDisk::Pages(Mp3.size());
  const long Steps = static_cast<long>(Enough / Page);
  for (long Pages : Spread(Steps + 1, 20, {})) {
    const std::uint64_t Room = static_cast<std::uint64_t>(Pages - 1) * Page;
    ASSERT_TRUE(Disk.Resize(Large));
    Clear(Dir);
    Prepare(Dir);
    ASSERT_TRUE(Disk.Resize(Disk.Used() + Room));
    const TExit E = RunDriver(Args(Dir));
    const std::string Context =
        "a tmpfs with " + std::to_string(Room) + " bytes free: " + testing::PrintToString(E);
    const auto Holds = ExpectUndamaged(Dir, R, Context);
    if (E.Code == 1) {
      EXPECT_TRUE(IsWriteFailure(E.Last())) << Context;
    } else {
      EXPECT_EQ(E.Last(), "ok") << Context;
      EXPECT_TRUE(AllNew(Holds)) << Context;
    }
    if (Room == Enough) {
      EXPECT_EQ(E.Last(), "ok") << Context;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Run, Faults, ::testing::Values(1u, 2u),
                         [](const auto& Info) { return std::to_string(Info.param) + "Jobs"; });

// The same faults on a FUSE file system, which cannot make unnamed files: files are made aside
// under hidden names there, which a kill leaves.
class FuseFaults : public Faults {};

TEST_P(FuseFaults, AtAWrite) {
  const TempDir Mount, Source;
  const std::string Dir = Mount.path().string();
  std::string Why;
  const SmallDisk Disk = SmallDisk::Fuse(Dir, Source.path().string(), Why);
  if (!Why.empty()) GTEST_SKIP() << "no FUSE file system to try: " << Why;
  if (const int Unnamed = ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); Unnamed >= 0) {
    ::close(Unnamed);
    GTEST_SKIP() << "this bindfs makes unnamed files: no hidden name is ever used";
  }
  EXPECT_GT(FaultsAtWrites(Dir, Ref(), GetParam(), Args(Dir), 24), 0)
      << "no kill left a hidden file: nothing was cleared";
}

INSTANTIATE_TEST_SUITE_P(Run, FuseFaults, ::testing::Values(1u, 2u),
                         [](const auto& Info) { return std::to_string(Info.param) + "Jobs"; });

// A name of Length bytes in Dir, made of nested folders created one at a time through their
// parents' handles.
std::string LongName(const std::string& Dir, std::size_t Length, const std::string& Leaf) {
  std::string Name = Dir;
  int Parent = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (Parent >= 0 && Name.size() + 1 + Leaf.size() + 1 < Length) {
    const std::size_t Room = Length - Name.size() - 1 - Leaf.size();
    const std::string Sub(Room <= 255 ? Room - 1 : std::min<std::size_t>(200, Room - 3), 'd');
    ::mkdirat(Parent, Sub.c_str(), 0755);
    const int Child = ::openat(Parent, Sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(Parent);
    Parent = Child;
    Name += "/" + Sub;
  }
  if (Parent >= 0) ::close(Parent);
  return Name + "/" + Leaf;
}

// A run converts into the output names as users mean them: through a link at the name to a
// file still to be made, at a path near the system's limit, on a file system that makes
// unnamed files and on one that cannot. The MP3 is the one made anywhere else, and nothing
// hidden is left.
TEST(OutputNames, AreWrittenWhereTheyLead) {
  const TReference& R = Reference(1);
  const TInput& In = Inputs()[1];
  struct TCase {
    const char* Name;
    // Lays out the folder; gives the input and the file its MP3 must reach.
    std::function<std::pair<std::string, std::string>(const std::string& Dir)> Make;
  };
  const TCase Cases[] = {
      {"dangling link at the output name",
       [](const std::string& Dir) {
         fs::create_directory(Dir + "/out");
         fs::create_symlink("out/made.mp3", Dir + "/x.mp3");
         return std::pair{Dir + "/x.wav", Dir + "/out/made.mp3"};
       }},
      {"path one byte short of the limit",
       [](const std::string& Dir) {
         const std::string Wav = LongName(Dir, PATH_MAX - 1, "x.wav");
         return std::pair{Wav, Wav.substr(0, Wav.size() - 3) + "mp3"};
       }},
  };
  const TempDir Plain, Mount, Source;
  std::string Why;
  const SmallDisk Fuse = SmallDisk::Fuse(Mount.path().string(), Source.path().string(), Why);
  std::vector<std::pair<std::string, std::string>> Places{{"here", Plain.path().string()}};
  if (Why.empty())
    Places.emplace_back("on FUSE", Mount.path().string());
  else
    std::cout << "not tried on a FUSE file system: " << Why << '\n';
  for (const auto& [Place, Dir] : Places) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + ", " + Place);
      Clear(Dir);
      const auto [Wav, Mp3] = C.Make(Dir);
      ASSERT_LT(Wav.size(), static_cast<std::size_t>(PATH_MAX));
      writeFile(Wav, In.Content);
      const TExit E = RunDriver({Wav});
      EXPECT_EQ(E.Last(), "ok") << E.Output;
      EXPECT_TRUE(fs::exists(Mp3) && readFile(Mp3) == R.Mp3[1]) << Mp3;
      for (const auto& Entry : fs::recursive_directory_iterator(Dir))
        EXPECT_FALSE(IsHidden(Entry.path().filename().string())) << Entry.path();
    }
  }
}

// On a disk that has room for the first MP3 and half the second, two jobs convert the first
// and fail on the second, as one job does: the conversion ahead of its turn does not take the
// room the file in turn needs.
TEST(FullTmpfs, TheFileInTurnIsConvertedWhereOneJobConvertsIt) {
  const TempDir Mount;
  const std::string Dir = Mount.path().string();
  constexpr std::uint64_t Large = 64u << 20;
  std::string Why;
  const SmallDisk Disk = SmallDisk::Tmpfs(Dir, Large, Why);
  if (!Why.empty()) GTEST_SKIP() << "a real full disk is not tried: " << Why;
  const auto Write = [&] {
    WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, Rate)).writeTo(Dir + "/a.wav");
    WavBuilder().samples(stereoSine(440, 660, 0.5, Rate, Rate)).writeTo(Dir + "/b.wav");
  };
  const std::vector<std::string> Names{Dir + "/a.wav", Dir + "/b.wav"};
  Write();
  ASSERT_EQ(RunDriver(Names).Last(), "ok");
  const Bytes A = readFile(Dir + "/a.mp3"), B = readFile(Dir + "/b.mp3");
  ASSERT_GT(SmallDisk::Pages(B.size()), 4 * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));

  using TFolder = std::map<std::string, Bytes>;
  std::map<unsigned, std::pair<std::string, TFolder>> Outcome;
  for (unsigned Jobs : {1u, 2u}) {
    ASSERT_TRUE(Disk.Resize(Large));
    Clear(Dir);
    Write();
    ASSERT_TRUE(
        Disk.Resize(Disk.Used() + SmallDisk::Pages(A.size()) + SmallDisk::Pages(B.size() / 2)));
    const TExit E = RunDriver(With({"--jobs", std::to_string(Jobs)}, Names));
    TFolder Left;
    for (const auto& Entry : fs::directory_iterator(Dir))
      Left[Entry.path().filename().string()] = readFile(Entry.path().string());
    Outcome[Jobs] = {E.Last(), Left};
  }
  const auto& [Error, Left] = Outcome[1];
  EXPECT_TRUE(IsWriteFailure(Error)) << Error;
  EXPECT_TRUE(Left.count("a.mp3") && Left.at("a.mp3") == A) << "a.mp3 is not the whole MP3";
  EXPECT_FALSE(Left.count("b.mp3")) << "b.mp3 holds " << Left.at("b.mp3").size() << " bytes";
  EXPECT_EQ(Left.size(), 3u);
  EXPECT_EQ(Outcome[2].first, Error);
  for (const auto& [Name, Content] : Outcome[2].second)
    if (!Left.count(Name) || Left.at(Name) != Content) {
      ADD_FAILURE() << "with two jobs " << Name << " holds " << Content.size() << " bytes"
                    << (Left.count(Name) ? ", with one job " + std::to_string(Left.at(Name).size())
                                         : ", with one job nothing");
    }
  for (const auto& [Name, Content] : Left)
    if (!Outcome[2].second.count(Name)) ADD_FAILURE() << "with two jobs there is no " << Name;
}

} // namespace
