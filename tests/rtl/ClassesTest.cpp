// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime layer's errors and its unshared file streams.
#include "Classes.h"
#include "Forms.h"

#include "CloseWatch.h"
#include "DiskFull.h"
#include "FileCalls.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

template <typename E, typename F> std::string MessageOf(F&& Action) {
  try {
    Action();
  } catch (const E& Error) {
    return Error.Message();
  }
  return "(nothing raised)";
}

TEST(StringList, ReadingOutsideTheListNamesTheIndex) {
  TStringList L;
  L.Add("a");
  EXPECT_EQ(L[0], "a");
  EXPECT_EQ(MessageOf<EStringListError>([&] { L.Get(1); }), "Indice de liste hors limites (1)");
  EXPECT_EQ(MessageOf<EStringListError>([&] { L.Get(-1); }), "Indice de liste hors limites (-1)");
  EXPECT_EQ(MessageOf<EStringListError>([&] { L.Delete(3); }), "Indice de liste hors limites (3)");
}

TEST(Persistent, AssignCopiesLinesAndRefusesOtherSources) {
  TStringList From, To;
  From.Add("x");
  From.Add("y");
  To.Add("old");
  To.Assign(&From);
  ASSERT_EQ(To.Count(), 2);
  EXPECT_EQ(To[1], "y");
  To.Assign(&To);
  EXPECT_EQ(To.Count(), 2);

  TComponent Component(nullptr);
  EXPECT_EQ(MessageOf<EConvertError>([&] { To.Assign(&Component); }),
            "Impossible d'affecter un TComponent à un TStringList");
  EXPECT_EQ(MessageOf<EConvertError>([&] { To.Assign(nullptr); }),
            "Impossible d'affecter un nil à un TStringList");
  EXPECT_EQ(MessageOf<EConvertError>([&] { Component.Assign(&To); }),
            "Impossible d'affecter un TStringList à un TComponent");
}

struct Tracked : TComponent {
  Tracked(TComponent* Owner, std::vector<int>& Gone, int Id)
      : TComponent(Owner), FGone(Gone), FId(Id) {}
  ~Tracked() override { FGone.push_back(FId); }
  std::vector<int>& FGone;
  int FId;
};

TEST(Component, OwnerDestroysWhatItOwnsAndForgetsWhatDiesFirst) {
  std::vector<int> Gone;
  auto Owner = std::make_unique<TComponent>(nullptr);
  new Tracked(Owner.get(), Gone, 1);
  delete new Tracked(Owner.get(), Gone, 2);
  new Tracked(Owner.get(), Gone, 3);
  EXPECT_EQ(Owner->ComponentCount(), 2u);
  Owner.reset();
  EXPECT_EQ(Gone, std::vector<int>({2, 3, 1}));
}

TEST(MessagePump, RunsTheInstalledPumpOrNothing) {
  int Runs = 0;
  ProcessMessages();
  SetMessagePump([&] { ++Runs; });
  ProcessMessages();
  SetMessagePump(nullptr);
  ProcessMessages();
  EXPECT_EQ(Runs, 1);
}

class FileStreamTest : public ::testing::Test {
protected:
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }
  void Put(const std::string& Name, const std::string& Text) const {
    std::ofstream(Path(Name), std::ios::binary) << Text;
  }
  std::string Get(const std::string& Name) const {
    std::ifstream F(Path(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
  }

  const testsupport::TempDir Folder;
  const std::string Dir = Folder.path().string();
};

TEST_F(FileStreamTest, OpenAndCreateFailuresNameTheFile) {
  EXPECT_EQ(
      MessageOf<EFOpenError>([&] { TFileStream(Path("none"), TFileStream::TMode::OpenRead); }),
      "Impossible d'ouvrir le fichier " + Path("none"));
  EXPECT_EQ(
      MessageOf<EFCreateError>([&] { TFileStream(Path("no/x.mp3"), TFileStream::TMode::Create); }),
      "Impossible de créer le fichier " + Path("no/x.mp3"));
  // Both are stream errors for a caller that does not care which.
  EXPECT_THROW(TFileStream(Dir, TFileStream::TMode::Create), EStreamError);
}

TEST_F(FileStreamTest, ReadsWritesSeeksAndReplacesAnExistingFile) {
  Put("out", "a much longer earlier content");
  {
    TFileStream Out(Path("out"), TFileStream::TMode::Create);
    EXPECT_EQ(Out.Size(), 0u);
    EXPECT_EQ(Out.Write("abcdef", 6), 6u);
  }
  EXPECT_EQ(Get("out"), "abcdef");

  TFileStream In(Path("out"), TFileStream::TMode::OpenRead);
  EXPECT_EQ(In.Size(), 6u);
  char Buffer[8] = {};
  EXPECT_EQ(In.Read(Buffer, 4), 4u);
  EXPECT_EQ(In.Read(Buffer, 8), 2u); // short at the end
  EXPECT_EQ(std::string(Buffer, 2), "ef");
  ASSERT_TRUE(In.Seek(3));
  EXPECT_EQ(In.Read(Buffer, 8), 3u);
  EXPECT_EQ(std::string(Buffer, 3), "def");
  // Read at a place of its own, the stream's position stays put.
  ASSERT_TRUE(In.Seek(1));
  EXPECT_EQ(In.ReadAt(4, Buffer, 8), 2u);
  EXPECT_EQ(std::string(Buffer, 2), "ef");
  EXPECT_EQ(In.ReadAt(6, Buffer, 1), 0u);
  EXPECT_EQ(In.Read(Buffer, 1), 1u);
  EXPECT_EQ(Buffer[0], 'b');
  In.Rewind();
  EXPECT_EQ(In.Read(Buffer, 1), 1u);
  EXPECT_EQ(Buffer[0], 'a');
  EXPECT_EQ(In.Write("x", 1), 0u); // opened for reading only
}

// A peek goes unnoticed: the file can still be opened and created unshared, by this process
// or another, while it is peeked at, and a file held unshared can still be peeked at.
TEST_F(FileStreamTest, APeekTakesNoLockAndIsKeptOutByNone) {
  Put("in", "sound");
  {
    TFileStream Held(Path("in"), TFileStream::TMode::OpenRead);
    TFileStream Peek(Path("in"), TFileStream::TMode::Peek);
    char Buffer[8] = {};
    EXPECT_EQ(Peek.Read(Buffer, 8), 5u);
    EXPECT_EQ(std::string(Buffer, 5), "sound");
    EXPECT_EQ(Peek.Identity(), Held.Identity());
    EXPECT_EQ(Peek.Write("x", 1), 0u);
  }
  TFileStream Peek(Path("in"), TFileStream::TMode::Peek);
  EXPECT_NO_THROW(TFileStream(Path("in"), TFileStream::TMode::Create));
  const int Fd = ::open(Path("in").c_str(), O_RDWR);
  ASSERT_GE(Fd, 0);
  EXPECT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
  ::close(Fd);
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream(Path("none"), TFileStream::TMode::Peek); }),
            "Impossible d'ouvrir le fichier " + Path("none"));
}

// Names in the folder, hidden ones included.
std::vector<std::string> Names(const std::string& Dir) {
  std::vector<std::string> Found;
  for (const auto& E : fs::directory_iterator(Dir))
    Found.push_back(E.path().filename().string());
  std::sort(Found.begin(), Found.end());
  return Found;
}

bool IsHidden(const std::string& Name) {
  return Name.starts_with(".sonoret-");
}

// Names in the folder but the hidden ones a file made aside has.
std::vector<std::string> Visible(const std::string& Dir) {
  std::vector<std::string> Found = Names(Dir);
  std::erase_if(Found, IsHidden);
  return Found;
}

std::size_t HiddenCount(const std::string& Dir) {
  const auto Found = Names(Dir);
  return static_cast<std::size_t>(std::count_if(Found.begin(), Found.end(), IsHidden));
}

// A file made aside shows in its folder only where the file system cannot make unnamed
// files, and then under one hidden name.
std::size_t HiddenWhileAside() {
  return testsupport::TmpfileRefused() ? 1 : 0;
}

// An unnamed file lives in its folder's file system, but no name there leads to it, and it
// is gone once closed.
TEST_F(FileStreamTest, AnUnnamedFileIsNowhereInItsFolder) {
  {
    TFileStream Unnamed(Dir, TFileStream::TMode::Aside);
    EXPECT_EQ(Unnamed.Write("abcdef", 6), 6u);
    Unnamed.Rewind();
    char Buffer[8] = {};
    EXPECT_EQ(Unnamed.Read(Buffer, 8), 6u);
    EXPECT_EQ(std::string(Buffer, 6), "abcdef");
    struct stat Folder {};
    ASSERT_EQ(::stat(Dir.c_str(), &Folder), 0);
    EXPECT_EQ(Unnamed.Identity().Device, Folder.st_dev);
    EXPECT_TRUE(Visible(Dir).empty());
    EXPECT_EQ(HiddenCount(Dir), HiddenWhileAside());
  }
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream(Path("no"), TFileStream::TMode::Aside); }),
            "Impossible de créer le fichier " + Path("no"));
}

// A save file's name keeps what it had until the commit: the earlier file or nothing, and
// nothing else appears in the folder. The commit puts the new bytes under the name, or under
// the file a link at the name leads to, with the earlier file's permission bits.
TEST_F(FileStreamTest, ASaveFileTakesItsNameOnlyWhenCommitted) {
  struct TCase {
    const char* Name;
    bool Earlier;
    bool Link;
    bool Commit;
  };
  const TCase Cases[] = {{"new, committed", false, false, true},
                         {"new, dropped", false, false, false},
                         {"over an earlier one, committed", true, false, true},
                         {"over an earlier one, dropped", true, false, false},
                         {"through a link, committed", true, true, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(Dir);
    fs::create_directory(Dir);
    if (C.Earlier) {
      Put(C.Link ? "target.mp3" : "a.mp3", "older");
      ::chmod(Path(C.Link ? "target.mp3" : "a.mp3").c_str(), 0640);
      if (C.Link) fs::create_symlink("target.mp3", Path("a.mp3"));
    }
    const std::vector<std::string> Before = Names(Dir);
    {
      TSaveFile Save(Path("a.mp3"));
      EXPECT_TRUE(Save.File().Write("new bytes", 9));
      EXPECT_EQ(Visible(Dir), Before);
      EXPECT_EQ(HiddenCount(Dir), HiddenWhileAside());
      if (C.Earlier) {
        EXPECT_EQ(Get(C.Link ? "target.mp3" : "a.mp3"), "older");
      }
      if (C.Commit) {
        EXPECT_TRUE(Save.Commit());
      }
    }
    EXPECT_EQ(Names(Dir), Before.empty() && C.Commit ? std::vector<std::string>{"a.mp3"} : Before);
    const std::string Held = C.Link ? "target.mp3" : "a.mp3";
    if (C.Commit) {
      EXPECT_EQ(Get(Held), "new bytes");
      struct stat St {};
      ASSERT_EQ(::stat(Path(Held).c_str(), &St), 0);
      if (C.Earlier) {
        EXPECT_EQ(St.st_mode & 07777, 0640u);
      }
      if (C.Link) {
        EXPECT_TRUE(fs::is_symlink(Path("a.mp3")));
      }
    } else if (C.Earlier) {
      EXPECT_EQ(Get(Held), "older");
    }
  }
}

// The earlier file is held as Create would hold it: another opener, a record lock or the
// input itself under another name keep the save file out, and the earlier file keeps its
// bytes; the name of a missing folder cannot be saved to.
TEST_F(FileStreamTest, ASaveFileIsKeptOutWhereCreateIsAndNamesTheFile) {
  Put("a.mp3", "older");
  {
    TFileStream Input(Path("a.mp3"), TFileStream::TMode::OpenRead);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { TSaveFile Save(Path("a.mp3")); }),
              "Impossible de créer le fichier " + Path("a.mp3"));
  }
  {
    const int Fd = ::open(Path("a.mp3").c_str(), O_RDWR);
    ASSERT_EQ(::lockf(Fd, F_TLOCK, 0), 0);
    EXPECT_THROW(TSaveFile Save(Path("a.mp3")), EFCreateError);
    ::close(Fd);
  }
  EXPECT_EQ(Get("a.mp3"), "older");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TSaveFile Save(Path("no/a.mp3")); }),
            "Impossible de créer le fichier " + Path("no/a.mp3"));
  EXPECT_EQ(Names(Dir), std::vector<std::string>{"a.mp3"});
}

// A close that reports a lost write, as network and FUSE file systems may, fails the commit
// before the name changes.
TEST_F(FileStreamTest, ASaveFileWhoseCloseFailsLeavesTheNameAsItWas) {
  Put("a.mp3", "older");
  TSaveFile Save(Path("a.mp3"));
  ASSERT_TRUE(Save.File().Write("new", 3));
  const testsupport::CloseWatch Failing(Dir, true);
  EXPECT_FALSE(Save.Commit());
  EXPECT_GE(Failing.calls(), 1);
  EXPECT_EQ(Get("a.mp3"), "older");
  EXPECT_EQ(Names(Dir), std::vector<std::string>{"a.mp3"});
}

// As QSaveFile does, a save file remembers a write that fell short, on a disk full for good or
// past the file-size limit, whether made at the position or at an offset, before the file's
// save took it over or after: every later write does nothing, even one with room, and the
// commit is refused, the name keeping what it had byte for byte. Only a full disk asks for
// room.
TEST_F(FileStreamTest, ASaveFileThatLostAWriteKeepsTheEarlierFile) {
  struct TCase {
    const char* Name;
    bool Earlier;    // a file at the name before
    bool BeforeSave; // lost in the file made aside, before the save took it over
    bool At;         // WriteAt rather than Write
    bool DiskFull;   // ENOSPC with no room made, rather than the file-size limit's EFBIG
  };
  const TCase Cases[] = {{"write past the limit", true, false, false, false},
                         {"write at an offset past the limit", true, false, true, false},
                         {"write on a full disk", true, false, false, true},
                         {"write at an offset on a full disk", false, false, true, true},
                         {"aside, before the save", true, true, false, false},
                         {"aside, at an offset on a full disk", false, true, true, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(Dir);
    fs::create_directory(Dir);
    const std::string Older = "older bytes, kept";
    if (C.Earlier) Put("a.mp3", Older);
    const std::vector<std::string> Before = Names(Dir);

    auto Aside = std::make_unique<TAsideFile>(Dir);
    std::optional<TSaveFile> Save;
    if (!C.BeforeSave) Save.emplace(Path("a.mp3"), std::move(Aside));
    TAsideFile& File = Save ? Save->File() : *Aside;
    ASSERT_TRUE(File.Write("0123456789", 10));
    EXPECT_FALSE(File.Failed());
    int Asked = 0;
    const auto NoRoom = [&Asked] {
      ++Asked;
      return false;
    };
    {
      std::optional<testsupport::FileSizeLimit> Limit;
      std::optional<testsupport::DiskFull> Full;
      if (C.DiskFull)
        Full.emplace(Dir, 12);
      else
        Limit.emplace(12);
      errno = 0;
      EXPECT_FALSE(C.At ? File.WriteAt(8, "abcdef", 6, NoRoom) : File.Write("abcdef", 6, NoRoom));
      EXPECT_EQ(errno, C.DiskFull ? ENOSPC : EFBIG);
    }
    EXPECT_EQ(Asked, C.DiskFull ? 1 : 0);
    EXPECT_TRUE(File.Failed());
    // Room now, and the failure stays.
    EXPECT_FALSE(File.Write("x", 1, NoRoom));
    EXPECT_FALSE(File.WriteAt(0, "y", 1, NoRoom));
    EXPECT_EQ(Asked, C.DiskFull ? 1 : 0);
    EXPECT_TRUE(File.Failed());

    if (!Save) Save.emplace(Path("a.mp3"), std::move(Aside));
    EXPECT_TRUE(Save->File().Failed());
    EXPECT_FALSE(Save->Commit());
    Save.reset();
    EXPECT_EQ(Names(Dir), Before);
    if (C.Earlier) {
      EXPECT_EQ(Get("a.mp3"), Older);
    }
  }
}

// A write that finds the disk full asks for room and goes on from where it stopped once room
// is made, however often; the file is then whole, and put in place.
TEST_F(FileStreamTest, AWriteThatFindsTheDiskFullGoesOnOnceRoomIsMade) {
  Put("a.mp3", "older");
  TSaveFile Save(Path("a.mp3"));
  int Asked = 0;
  {
    testsupport::DiskFull Full(Dir, 4);
    const auto MakeRoom = [&] {
      ++Asked;
      Full.makeRoom(3);
      return true;
    };
    EXPECT_TRUE(Save.File().Write("new bytes", 9, MakeRoom));
    EXPECT_EQ(Asked, 2);
    EXPECT_TRUE(Save.File().WriteAt(8, "STS", 3, MakeRoom));
    EXPECT_TRUE(Save.File().WriteAt(0, "N", 1, MakeRoom));
    EXPECT_EQ(Asked, 3);
  }
  EXPECT_FALSE(Save.File().Failed());
  EXPECT_EQ(Get("a.mp3"), "older");
  EXPECT_TRUE(Save.Commit());
  EXPECT_EQ(Get("a.mp3"), "New byteSTS");
}

// A name of Length bytes in Dir, made of nested folders created one at a time through their
// parents' handles, since the whole path is too long for some calls to take.
std::string LongName(const std::string& Dir, std::size_t Length, const std::string& Leaf) {
  std::string Name = Dir;
  int Parent = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (Name.size() + 1 + Leaf.size() < Length) {
    const std::size_t Room = Length - Name.size() - 1 - Leaf.size();
    // Leaves room for one more slash and at least a one-byte folder after this one.
    const std::size_t Part = Room <= 255 ? Room - 1 : std::min<std::size_t>(200, Room - 3);
    const std::string Sub(std::max<std::size_t>(Part, 1), 'd');
    if (Room == 1) break;
    ::mkdirat(Parent, Sub.c_str(), 0755);
    const int Child = ::openat(Parent, Sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(Parent);
    Parent = Child;
    Name += "/" + Sub;
  }
  ::close(Parent);
  return Name + "/" + Leaf;
}

// Where the bytes of a save land, for the ways users name an output: through symbolic links,
// at the end of a path near the system's limit, or on a file system that cannot make unnamed
// files. Links stay links, and an earlier file's permission bits stay.
TEST_F(FileStreamTest, ASaveFileWritesWhereTheNameLeads) {
  struct TCase {
    const char* Name;
    // Lays out the folder; gives the name to save to and the file the bytes must reach.
    std::function<std::pair<std::string, std::string>(const std::string& Dir)> Make;
    unsigned Permissions; // the file's afterwards; 0 for a file made anew
    bool Refused = false; // no unnamed files
  };
  const TCase Cases[] = {
      {"dangling link, relative",
       [](const std::string& Dir) {
         fs::create_symlink("made.mp3", Dir + "/a.mp3");
         return std::pair{Dir + "/a.mp3", Dir + "/made.mp3"};
       },
       0},
      {"dangling link, absolute, into another folder",
       [](const std::string& Dir) {
         fs::create_directory(Dir + "/sub");
         fs::create_symlink(Dir + "/sub/made.mp3", Dir + "/a.mp3");
         return std::pair{Dir + "/a.mp3", Dir + "/sub/made.mp3"};
       },
       0},
      {"dangling link, relative, from a link's folder",
       [](const std::string& Dir) {
         fs::create_directory(Dir + "/sub");
         fs::create_symlink("../made.mp3", Dir + "/sub/a.mp3");
         return std::pair{Dir + "/sub/a.mp3", Dir + "/made.mp3"};
       },
       0},
      {"link to a link to an earlier file",
       [](const std::string& Dir) {
         std::ofstream(Dir + "/c.mp3") << "older";
         ::chmod((Dir + "/c.mp3").c_str(), 0640);
         fs::create_symlink("c.mp3", Dir + "/b.mp3");
         fs::create_symlink(Dir + "/b.mp3", Dir + "/a.mp3");
         return std::pair{Dir + "/a.mp3", Dir + "/c.mp3"};
       },
       0640},
      {"link to a dangling link",
       [](const std::string& Dir) {
         fs::create_symlink("c.mp3", Dir + "/b.mp3");
         fs::create_symlink("b.mp3", Dir + "/a.mp3");
         return std::pair{Dir + "/a.mp3", Dir + "/c.mp3"};
       },
       0},
      {"earlier file with its own permissions",
       [](const std::string& Dir) {
         std::ofstream(Dir + "/a.mp3") << "older";
         ::chmod((Dir + "/a.mp3").c_str(), 0604);
         return std::pair{Dir + "/a.mp3", Dir + "/a.mp3"};
       },
       0604},
      {"path one byte short of the limit",
       [](const std::string& Dir) {
         const std::string Name = LongName(Dir, PATH_MAX - 1, "a.mp3");
         return std::pair{Name, Name};
       },
       0},
      {"path near the limit, earlier file, no unnamed files",
       [](const std::string& Dir) {
         const std::string Name = LongName(Dir, PATH_MAX - 20, "a.mp3");
         std::ofstream(Name) << "older";
         ::chmod(Name.c_str(), 0600);
         return std::pair{Name, Name};
       },
       0600, true},
      {"no unnamed files",
       [](const std::string& Dir) {
         return std::pair{Dir + "/a.mp3", Dir + "/a.mp3"};
       },
       0, true},
      {"dangling link, no unnamed files",
       [](const std::string& Dir) {
         fs::create_symlink("made.mp3", Dir + "/a.mp3");
         return std::pair{Dir + "/a.mp3", Dir + "/made.mp3"};
       },
       0, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(Dir);
    fs::create_directory(Dir);
    const auto [Name, Target] = C.Make(Dir);
    ASSERT_LT(Name.size(), static_cast<std::size_t>(PATH_MAX));
    const bool Earlier = fs::exists(Target);
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    std::optional<testsupport::RefuseTmpfile> Refuse;
    if (C.Refused) Refuse.emplace();
    {
      TSaveFile Save(Name);
      EXPECT_TRUE(Save.File().Write("new bytes", 9));
      EXPECT_EQ(fs::exists(Target), Earlier);
      EXPECT_TRUE(Save.Commit());
    }
    std::ifstream In(Target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "new bytes");
    EXPECT_EQ(fs::is_symlink(Name), Name != Target);
    struct stat St {};
    if (::stat(Target.c_str(), &St) != 0) {
      ADD_FAILURE() << "nothing at " << Target;
      continue;
    }
    EXPECT_EQ(St.st_mode & 07777, C.Permissions ? C.Permissions : 0666 & ~Mask);
    for (const auto& E : fs::recursive_directory_iterator(Dir))
      EXPECT_FALSE(IsHidden(E.path().filename().string())) << E.path();
  }
}

// A file made aside is on the disk before any name reaches it, and its folder is flushed
// once the name has changed.
TEST_F(FileStreamTest, ASaveFileIsOnTheDiskBeforeItIsNamed) {
  TSaveFile Save(Path("a.mp3"));
  ASSERT_TRUE(Save.File().Write("new", 3));
  const testsupport::FileCallLog Log;
  ASSERT_TRUE(Save.Commit());
  const std::vector<std::string> Named{"fsync file", "rename", "fsync folder"};
  const std::vector<std::string> Linked{"fsync file", "link", "rename", "fsync folder"};
  EXPECT_EQ(Log.calls(), testsupport::TmpfileRefused() ? Named : Linked);
}

// What one process does to its hidden file, told by the test through a pipe.
struct TChild {
  pid_t Pid = -1;
  int Go = -1;    // the test writes a byte: commit
  int Ready = -1; // the child writes a byte when its file is made aside, another when done
};

// A run in a process of its own that makes a file aside in Dir and, when told, puts it at Name.
TChild StartRun(const std::string& Dir, const std::string& Name) {
  int Go[2], Ready[2];
  if (::pipe(Go) != 0 || ::pipe(Ready) != 0) return {};
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    char Byte = 0;
    auto Aside = std::make_unique<TAsideFile>(Dir);
    const bool Written = Aside->Write("whole", 5);
    (void)!::write(Ready[1], "r", 1);
    if (::read(Go[0], &Byte, 1) != 1) ::_exit(3);
    TSaveFile Save(Name, std::move(Aside));
    const bool Done = Written && Save.Commit();
    ::_exit(Done ? 0 : 1);
  }
  ::close(Go[0]);
  ::close(Ready[1]);
  return {Pid, Go[1], Ready[0]};
}

// Hidden files of runs killed before they could remove them go when a run clears the folder;
// the hidden file another run still uses stays, and that run puts it in place; the files of
// the user's that only look alike stay too.
TEST_F(FileStreamTest, OnlyTheHiddenFilesNoOneHoldsAreRemoved) {
  const testsupport::RefuseTmpfile Refuse;
  Put(".sonoret-notes", "mine");
  Put(".sonoret-", "mine");
  fs::create_directory(Path(".sonoret-1234"));
  TChild Running = StartRun(Dir, Path("running.mp3"));
  TChild Killed = StartRun(Dir, Path("killed.mp3"));
  ASSERT_GT(Running.Pid, 0);
  ASSERT_GT(Killed.Pid, 0);
  char Byte = 0;
  ASSERT_EQ(::read(Running.Ready, &Byte, 1), 1);
  ASSERT_EQ(::read(Killed.Ready, &Byte, 1), 1);
  EXPECT_EQ(HiddenCount(Dir), 5u);
  ::kill(Killed.Pid, SIGKILL);
  int Status = 0;
  ::waitpid(Killed.Pid, &Status, 0);
  EXPECT_EQ(HiddenCount(Dir), 5u); // nothing removes it by itself

  RemoveAbandonedFiles(Dir);
  EXPECT_EQ(HiddenCount(Dir), 4u);
  EXPECT_EQ(Get(".sonoret-notes"), "mine");
  EXPECT_TRUE(fs::is_directory(Path(".sonoret-1234")));

  ASSERT_EQ(::write(Running.Go, "g", 1), 1);
  ::waitpid(Running.Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the running one failed";
  EXPECT_EQ(Get("running.mp3"), "whole");
  EXPECT_EQ(Visible(Dir), std::vector<std::string>{"running.mp3"});
  EXPECT_EQ(HiddenCount(Dir), 3u);
  for (int Fd : {Running.Go, Running.Ready, Killed.Go, Killed.Ready})
    ::close(Fd);
}

// A run clears each folder it writes into once, whichever name leads there.
TEST_F(FileStreamTest, ARunClearsEachFolderOnce) {
  fs::create_directory(Path("sub"));
  fs::create_symlink("sub/x.mp3", Path("link.mp3"));
  TAbandonedFiles Abandoned;
  Put("sub/.sonoret-1", "left");
  Abandoned.ClearFor(Path("link.mp3"));
  EXPECT_FALSE(fs::exists(Path("sub/.sonoret-1")));
  Put("sub/.sonoret-2", "left");
  Abandoned.ClearFor(Path("sub/y.mp3"));
  EXPECT_TRUE(fs::exists(Path("sub/.sonoret-2")));
  Put(".sonoret-3", "left");
  Abandoned.ClearFor(Path("a.mp3"));
  EXPECT_FALSE(fs::exists(Path(".sonoret-3")));
}

// Update changes a file in place, as unshared as Create, and never makes one.
TEST_F(FileStreamTest, UpdateKeepsTheBytesAndTheFileToItself) {
  EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream(Path("none"), TFileStream::TMode::Update); }),
            "Impossible d'ouvrir le fichier " + Path("none"));
  EXPECT_FALSE(std::filesystem::exists(Path("none")));
  Put("out", "abcdef");
  {
    TFileStream Out(Path("out"), TFileStream::TMode::Update);
    EXPECT_EQ(Out.Size(), 6u);
    ASSERT_TRUE(Out.Seek(4));
    EXPECT_EQ(Out.Write("XYZ", 3), 3u);
    ASSERT_TRUE(Out.Seek(1));
    char Buffer[2] = {};
    EXPECT_EQ(Out.Read(Buffer, 2), 2u);
    EXPECT_EQ(std::string(Buffer, 2), "bc");
    EXPECT_THROW(TFileStream(Path("out"), TFileStream::TMode::OpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Path("out"), TFileStream::TMode::Update), EFOpenError);
    EXPECT_THROW(TFileStream(Path("out"), TFileStream::TMode::Create), EFCreateError);
  }
  EXPECT_EQ(Get("out"), "abcdXYZ");
  TFileStream Held(Path("out"), TFileStream::TMode::OpenRead);
  EXPECT_THROW(TFileStream(Path("out"), TFileStream::TMode::Update), EFOpenError);
}

// Each way of naming a file that is already open unshared.
struct SecondName {
  const char* Name;
  std::function<std::string(const std::string& Dir)> Make; // returns the second name
};

// Names the case in test output instead of dumping the object's bytes.
void PrintTo(const SecondName& N, std::ostream* Os) {
  *Os << N.Name;
}

class OpenFile : public FileStreamTest, public ::testing::WithParamInterface<SecondName> {};

TEST_P(OpenFile, HasTheIdentityOfEachOfItsNames) {
  Put("in", "sample bytes");
  Put("twin", "sample bytes");
  const std::string Other = GetParam().Make(Dir);
  TFileStream In(Path("in"), TFileStream::TMode::OpenRead);
  EXPECT_EQ(FileIdentity(Other), In.Identity());
  EXPECT_NE(FileIdentity(Path("twin")), In.Identity()); // same bytes, another file
  ASSERT_TRUE(In.Close());
  EXPECT_EQ(FileIdentity(Other), In.Identity()); // still known after the close
}

TEST_P(OpenFile, CannotBeCreatedOrOpenedAgainAndKeepsItsBytes) {
  Put("in", "sample bytes");
  const std::string Other = GetParam().Make(Dir);
  {
    TFileStream Held(Path("in"), TFileStream::TMode::OpenRead);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream(Other, TFileStream::TMode::Create); }),
              "Impossible de créer le fichier " + Other);
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream(Other, TFileStream::TMode::OpenRead); }),
              "Impossible d'ouvrir le fichier " + Other);
    EXPECT_EQ(Get("in"), "sample bytes");
  }
  // Released on close.
  TFileStream(Other, TFileStream::TMode::Create);
  EXPECT_EQ(Get("in"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, OpenFile,
    ::testing::Values(SecondName{"SamePath", [](const std::string& Dir) { return Dir + "/in"; }},
                      SecondName{"OtherSpelling",
                                 [](const std::string& Dir) {
                                   return Dir + "/../" + fs::path(Dir).filename().string() + "/in";
                                 }},
                      SecondName{"HardLink",
                                 [](const std::string& Dir) {
                                   fs::create_hard_link(Dir + "/in", Dir + "/hard");
                                   return Dir + "/hard";
                                 }},
                      SecondName{"SymbolicLink",
                                 [](const std::string& Dir) {
                                   fs::create_symlink(Dir + "/in", Dir + "/soft");
                                   return Dir + "/soft";
                                 }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FileStreamTest, AnOutputHeldOpenCannotBeCreatedAgain) {
  TFileStream Held(Path("out"), TFileStream::TMode::Create);
  Held.Write("kept", 4);
  EXPECT_THROW(TFileStream(Path("out"), TFileStream::TMode::Create), EFCreateError);
  EXPECT_EQ(Get("out"), "kept");
}

TEST_F(FileStreamTest, IdentityTellsFilesApartWhateverTheirNames) {
  Put("x.wav", "a");
  Put("x.WAV", "a");
  EXPECT_NE(FileIdentity(Path("x.wav")), FileIdentity(Path("x.WAV")));
  EXPECT_FALSE(FileIdentity(Path("none")).has_value());
  fs::create_symlink(Path("none"), Path("dangling"));
  EXPECT_FALSE(FileIdentity(Path("dangling")).has_value()); // links are followed

  TFileStream Out(Path("x.mp3"), TFileStream::TMode::Create);
  EXPECT_EQ(FileIdentity(Path("x.mp3")), Out.Identity());
  EXPECT_NE(FileIdentity(Path("x.wav")), Out.Identity());
}

// The lowest free descriptor: the one the next open gets, and the same again after
// anything that leaks none.
int LowestFreeDescriptor() {
  const int Handle = ::dup(STDERR_FILENO);
  ::close(Handle);
  return Handle;
}

// Runs Action on a thread of its own and gives it a few seconds. An Action that hangs is
// set free by Release, so that a fault fails the test instead of hanging it.
bool FinishesPromptly(const std::function<void()>& Action, const std::function<void()>& Release) {
  std::packaged_task<void()> Task(Action);
  auto Done = Task.get_future();
  std::thread Runner(std::move(Task));
  const bool InTime = Done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!InTime) Release();
  Runner.join();
  return InTime;
}

// A name that reaches something other than a regular file.
struct NonFile {
  const char* Name;
  std::function<std::string(const std::string& Dir)> Make; // empty when it cannot be made here
  std::function<void(const std::string& Path)> Release;    // frees an open that waits on it
};

class NotARegularFile : public FileStreamTest, public ::testing::WithParamInterface<NonFile> {};

TEST_P(NotARegularFile, IsRefusedAtOnceAndLeftAsItWas) {
  const std::string Name = GetParam().Make(Dir);
  if (Name.empty()) GTEST_SKIP() << "cannot be made here";
  const auto Kind = fs::status(Name).type();
  const auto Release = [&] { GetParam().Release(Name); };
  const int FreeBefore = LowestFreeDescriptor();

  std::string Message;
  EXPECT_TRUE(FinishesPromptly(
      [&] {
        Message = MessageOf<EFOpenError>([&] { TFileStream(Name, TFileStream::TMode::OpenRead); });
      },
      Release));
  EXPECT_EQ(Message, "Impossible d'ouvrir le fichier " + Name);

  EXPECT_TRUE(FinishesPromptly(
      [&] {
        Message = MessageOf<EFCreateError>([&] { TFileStream(Name, TFileStream::TMode::Create); });
      },
      Release));
  EXPECT_EQ(Message, "Impossible de créer le fichier " + Name);

  EXPECT_EQ(fs::status(Name).type(), Kind);
  EXPECT_EQ(LowestFreeDescriptor(), FreeBefore);
}

const auto NothingToRelease = [](const std::string&) {};

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(
        NonFile{"Folder",
                [](const std::string& Dir) {
                  fs::create_directory(Dir + "/folder.wav");
                  return Dir + "/folder.wav";
                },
                NothingToRelease},
        // Opening its reading end waits for a writer unless told not to.
        NonFile{"FifoWithNoWriter",
                [](const std::string& Dir) {
                  const std::string Name = Dir + "/fifo.wav";
                  return ::mkfifo(Name.c_str(), 0600) == 0 ? Name : "";
                },
                [](const std::string& Name) {
                  const int Writer = ::open(Name.c_str(), O_WRONLY | O_NONBLOCK);
                  if (Writer >= 0) ::close(Writer);
                }},
        NonFile{"CharacterDevice", [](const std::string&) { return std::string("/dev/null"); },
                NothingToRelease},
        NonFile{"BlockDevice",
                [](const std::string& Dir) {
                  const std::string Name = Dir + "/disk.wav";
                  return ::mknod(Name.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0 ? Name : "";
                },
                NothingToRelease},
        NonFile{"Socket",
                [](const std::string& Dir) {
                  sockaddr_un Address{};
                  Address.sun_family = AF_UNIX;
                  const std::string Name = Dir + "/socket.wav";
                  if (Name.size() >= sizeof Address.sun_path) return std::string();
                  Name.copy(Address.sun_path, Name.size());
                  const int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
                  const bool Bound =
                      ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
                  ::close(Socket); // the name stays behind
                  return Bound ? Name : std::string();
                },
                NothingToRelease}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// SIGIO tells a lease holder that an opener waits; its default would end the tests.
class IgnoreLeaseBreaks {
public:
  IgnoreLeaseBreaks() {
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &Ignore, &FPrevious);
  }
  ~IgnoreLeaseBreaks() { ::sigaction(SIGIO, &FPrevious, nullptr); }

private:
  struct sigaction FPrevious {};
};

// A lease lets its holder finish before another opener gets in: a blocking open waits for
// it, by default for 45 seconds.
struct Lease {
  const char* Name;
  int Type;
  bool KeepsInputOut;
};

class LeasedFile : public FileStreamTest, public ::testing::WithParamInterface<Lease> {};

TEST_P(LeasedFile, IsRefusedAtOnceAndKeepsItsBytes) {
  const IgnoreLeaseBreaks Guard;
  Put("in", "sample bytes");
  for (const auto Mode : {TFileStream::TMode::OpenRead, TFileStream::TMode::Create}) {
    const int Holder = ::open(Path("in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Holder, 0);
    if (::fcntl(Holder, F_SETLEASE, GetParam().Type) != 0) {
      ::close(Holder);
      GTEST_SKIP() << "no leases here";
    }
    bool Refused = false;
    EXPECT_TRUE(FinishesPromptly(
        [&] {
          try {
            TFileStream(Path("in"), Mode);
          } catch (const EStreamError&) {
            Refused = true;
          }
        },
        [&] { ::fcntl(Holder, F_SETLEASE, F_UNLCK); }));
    ::close(Holder);
    EXPECT_EQ(Refused, Mode == TFileStream::TMode::Create || GetParam().KeepsInputOut);
    EXPECT_EQ(Get("in"), "sample bytes");
  }
}

INSTANTIATE_TEST_SUITE_P(Types, LeasedFile,
                         ::testing::Values(Lease{"Read", F_RDLCK, false},
                                           Lease{"Write", F_WRLCK, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Another program's lock on the file, taken here on a descriptor of its own: record locks
// belong to the process, but those of an open file description meet them all the same.
struct ForeignLock {
  const char* Name;
  std::function<bool(int Handle)> Take; // true when taken
  bool MeetsTheInput;                   // the input's lock and this one exclude each other
};

bool RecordLock(int Handle, int Command, short Type, off_t Start, off_t Length) {
  struct flock Lock {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = Start;
  Lock.l_len = Length;
  return ::fcntl(Handle, Command, &Lock) == 0;
}

class LockedFile : public FileStreamTest, public ::testing::WithParamInterface<ForeignLock> {
protected:
  void SetUp() override { Put("in", "sample bytes"); }
  bool Meets(TFileStream::TMode Mode) const {
    return Mode != TFileStream::TMode::OpenRead || GetParam().MeetsTheInput;
  }
  // Opens the file as the other program, with the lock taken.
  int LockFromOutside() const {
    const int Handle = ::open(Path("in").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(Handle, 0);
    EXPECT_TRUE(GetParam().Take(Handle));
    return Handle;
  }
};

constexpr TFileStream::TMode Modes[] = {TFileStream::TMode::OpenRead, TFileStream::TMode::Create,
                                        TFileStream::TMode::Update};

TEST_P(LockedFile, KeepsSonoretOutAndKeepsItsBytes) {
  // Closing any descriptor of the file drops the process's record locks, a refused open's
  // included: the lock is taken afresh for each attempt.
  {
    const int Other = LockFromOutside();
    if (Meets(TFileStream::TMode::OpenRead))
      EXPECT_EQ(
          MessageOf<EFOpenError>([&] { TFileStream(Path("in"), TFileStream::TMode::OpenRead); }),
          "Impossible d'ouvrir le fichier " + Path("in"));
    else
      EXPECT_NO_THROW(TFileStream(Path("in"), TFileStream::TMode::OpenRead));
    ::close(Other);
  }
  {
    const int Other = LockFromOutside();
    EXPECT_EQ(
        MessageOf<EFCreateError>([&] { TFileStream(Path("in"), TFileStream::TMode::Create); }),
        "Impossible de créer le fichier " + Path("in"));
    ::close(Other);
  }
  EXPECT_EQ(Get("in"), "sample bytes");
  // With the lock gone, so is the refusal.
  EXPECT_NO_THROW(TFileStream(Path("in"), TFileStream::TMode::OpenRead));
}

TEST_P(LockedFile, IsKeptOutWhileSonoretHoldsTheFile) {
  for (const auto Mode : Modes) {
    {
      TFileStream Held(Path("in"), Mode);
      const int Other = ::open(Path("in").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(Other, 0);
      EXPECT_EQ(GetParam().Take(Other), !Meets(Mode))
          << (Mode == TFileStream::TMode::OpenRead ? "input" : "output");
      ::close(Other);
    }
    const int Other = ::open(Path("in").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_TRUE(GetParam().Take(Other)) << "still locked after the stream is gone";
    ::close(Other);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LockedFile,
    ::testing::Values(
        ForeignLock{"Lockf", [](int Handle) { return ::lockf(Handle, F_TLOCK, 0) == 0; }, true},
        ForeignLock{"WriteLockOnARange",
                    [](int Handle) { return RecordLock(Handle, F_SETLK, F_WRLCK, 2, 3); }, true},
        // The stream's lock runs past the end, however far the file grows.
        ForeignLock{"WriteLockPastTheEnd",
                    [](int Handle) { return RecordLock(Handle, F_SETLK, F_WRLCK, 4096, 1); }, true},
        ForeignLock{"ReadLock",
                    [](int Handle) { return RecordLock(Handle, F_SETLK, F_RDLCK, 0, 0); }, false},
        ForeignLock{"OpenFileDescriptionWriteLock",
                    [](int Handle) { return RecordLock(Handle, F_OFD_SETLK, F_WRLCK, 0, 0); },
                    true},
        ForeignLock{"SharedFlock",
                    [](int Handle) { return ::flock(Handle, LOCK_SH | LOCK_NB) == 0; }, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct Closing {
  const char* Name;
  bool Explicit; // Close() called, otherwise only the destructor closes
  bool Fails;
};

class ClosedStream : public FileStreamTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(ClosedStream, ReportsTheCloseOnceAndLetsGoOfTheFile) {
  const testsupport::CloseWatch Closes(Path("out"), GetParam().Fails);
  const int Handle = LowestFreeDescriptor(); // the stream's, once created
  {
    TFileStream Out(Path("out"), TFileStream::TMode::Create);
    EXPECT_EQ(Out.Write("abc", 3), 3u);
    if (GetParam().Explicit) {
      EXPECT_EQ(Out.Close(), !GetParam().Fails);
      EXPECT_EQ(Closes.calls(), 1);
      EXPECT_TRUE(Out.Close()); // nothing left to close
      EXPECT_EQ(Closes.calls(), 1);

      // The old handle is reused by the next open; the closed stream must not reach it.
      const int Reused = ::open(Path("other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_EQ(Reused, Handle);
      char Byte = 0;
      EXPECT_EQ(Out.Write("x", 1), 0u);
      EXPECT_EQ(Out.Read(&Byte, 1), 0u);
      EXPECT_EQ(Out.ReadAt(0, &Byte, 1), 0u);
      EXPECT_EQ(Out.Size(), 0u);
      EXPECT_FALSE(Out.Seek(0));
      Out.Rewind();
      ::close(Reused);
      EXPECT_EQ(Get("other"), "");
    }
  }
  EXPECT_EQ(Closes.calls(), 1);
  EXPECT_EQ(Get("out"), "abc");
  EXPECT_EQ(LowestFreeDescriptor(), Handle);
  EXPECT_NO_THROW(TFileStream(Path("out"), TFileStream::TMode::Create)); // lock released
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosedStream,
                         ::testing::Values(Closing{"Close", true, false},
                                           Closing{"CloseThatFails", true, true},
                                           Closing{"DestructorThatFailsSilently", false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
