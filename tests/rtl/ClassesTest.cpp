// The runtime layer's errors and its unshared file streams.
#include "rtl/Classes.h"
#include "rtl/Forms.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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
  In.Rewind();
  EXPECT_EQ(In.Read(Buffer, 1), 1u);
  EXPECT_EQ(Buffer[0], 'a');
  EXPECT_EQ(In.Write("x", 1), 0u); // opened for reading only
}

// Each way of naming a file that is already open unshared.
struct SecondName {
  const char* Name;
  std::function<std::string(const std::string& Dir)> Make; // returns the second name
};

class OpenFile : public FileStreamTest, public ::testing::WithParamInterface<SecondName> {};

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

} // namespace
