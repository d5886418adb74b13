// SPDX-License-Identifier: GPL-3.0-or-later
#include "Classes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

void TPersistent::Assign(const TPersistent* Source) {
  const std::string From = Source ? Source->ClassName() : "nil";
  throw EConvertError("Impossible d'affecter un " + From + " à un " + ClassName());
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Owned components go last-created first; each one unlinks itself as it is destroyed.
  while (!FComponents.empty())
    delete FComponents.back();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* Component) {
  FComponents.push_back(Component);
}

void TComponent::RemoveComponent(TComponent* Component) {
  std::erase(FComponents, Component);
}

void TStrings::Assign(const TPersistent* Source) {
  const auto* Lines = dynamic_cast<const TStrings*>(Source);
  if (!Lines) return TPersistent::Assign(Source);
  if (Lines == this) return;
  Clear();
  for (int I = 0; I < Lines->Count(); ++I)
    Add(Lines->Get(I));
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EStringListError("Indice de liste hors limites (" + std::to_string(Index) + ")");
}

const std::string& TStringList::Get(int Index) const {
  CheckIndex(Index);
  return FItems[static_cast<std::size_t>(Index)];
}

int TStringList::Add(const std::string& S) {
  FItems.push_back(S);
  return Count() - 1;
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  FItems.erase(FItems.begin() + Index);
}

namespace {

// A lock over the whole file, however far it grows, owned by the open file description
// rather than by the process: closing some other handle of the file cannot drop it, and
// it meets the locks of every other opener, this process's own included.
bool LockWholeFile(int Handle, short Type) {
  struct flock Lock {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = 0;
  Lock.l_len = 0;
  return ::fcntl(Handle, F_OFD_SETLK, &Lock) == 0;
}

// Opened without waiting, since a FIFO with no writer, a line that waits for a carrier or
// a file under another program's lease would hold a blocking open for ever or for long.
// Only a regular file is kept, and it is put back into blocking mode. Name is relative to
// Folder, a folder's handle or AT_FDCWD.
int OpenRegularFile(int Folder, const std::string& FileName, int Flags, TFileIdentity& Identity) {
  const int Handle =
      ::openat(Folder, FileName.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (Handle < 0) return -1;
  struct stat St {};
  if (::fstat(Handle, &St) == 0 && S_ISREG(St.st_mode)) {
    const int Status = ::fcntl(Handle, F_GETFL);
    if (Status != -1 && ::fcntl(Handle, F_SETFL, Status & ~O_NONBLOCK) == 0) {
      Identity = {St.st_dev, St.st_ino};
      return Handle;
    }
  }
  ::close(Handle);
  return -1;
}

int OpenRegularFile(const std::string& FileName, int Flags, TFileIdentity& Identity) {
  return OpenRegularFile(AT_FDCWD, FileName, Flags, Identity);
}

// A handle on a folder that the *at calls take. One that cannot be read (write and search
// permission only) can still be written into, though not flushed.
int OpenFolder(const std::string& Folder) {
  const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Handle >= 0 || errno != EACCES) return Handle;
  return ::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

constexpr char HiddenPrefix[] = ".sonoret-";

// A hidden name, unlikely to be taken: the time, the process and a count mixed.
std::string HiddenName() {
  static std::atomic<unsigned> Count{0};
  timespec Now{};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  const auto Mix = static_cast<unsigned long>(Now.tv_nsec) ^
                   (static_cast<unsigned long>(::getpid()) << 20) ^
                   (static_cast<unsigned long>(Count++) << 40);
  return HiddenPrefix + std::to_string(Mix);
}

// Only names HiddenName makes: a file of the user's that merely starts alike is never touched.
bool IsHiddenName(std::string_view Name) {
  if (!Name.starts_with(HiddenPrefix)) return false;
  const std::string_view Digits = Name.substr(sizeof HiddenPrefix - 1);
  return !Digits.empty() &&
         std::all_of(Digits.begin(), Digits.end(), [](char C) { return C >= '0' && C <= '9'; });
}

bool SameFile(int Handle, int Folder, const std::string& Name) {
  struct stat Open {};
  struct stat Named {};
  return ::fstat(Handle, &Open) == 0 &&
         ::fstatat(Folder, Name.c_str(), &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
         Open.st_dev == Named.st_dev && Open.st_ino == Named.st_ino;
}

// Takes the lock that marks a hidden file as in use. False when a run clearing the folder got
// there first, between the making and the lock: that run removes the name. A file system
// without locks has nothing to mark with, and no run there can clear anything either.
bool HoldHiddenFile(int Handle, int Folder, const std::string& Name) {
  if (!LockWholeFile(Handle, F_WRLCK) && (errno == EAGAIN || errno == EACCES)) return false;
  return SameFile(Handle, Folder, Name);
}

// A file in Folder that no name reaches, held with a write lock. Where the file system cannot
// make one, it gets a hidden name, which its owner removes on every way out.
int OpenAsideFile(int Folder, TFileIdentity& Identity, std::string& Hidden) {
  int Handle = ::openat(Folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (Handle >= 0) {
    // Marks it before it ever has a name; with no locks here it is still the run's alone.
    LockWholeFile(Handle, F_WRLCK);
  } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    for (int Try = 0; Try < 100 && Handle < 0; ++Try) {
      Hidden = HiddenName();
      Handle =
          ::openat(Folder, Hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (Handle < 0 && errno != EEXIST) break;
      if (Handle >= 0 && !HoldHiddenFile(Handle, Folder, Hidden))
        ::close(std::exchange(Handle, -1));
    }
    if (Handle < 0) Hidden.clear();
  }
  struct stat St {};
  if (Handle >= 0 && ::fstat(Handle, &St) == 0) Identity = {St.st_dev, St.st_ino};
  return Handle;
}

std::string FolderOf(const std::string& Name) {
  const auto Slash = Name.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Name.substr(0, Slash);
}

std::string LeafOf(const std::string& Name) {
  const auto Slash = Name.rfind('/');
  return Slash == std::string::npos ? Name : Name.substr(Slash + 1);
}

// Links an Aside file as Leaf in Folder, over whatever stands there, in one step a crash
// cannot cut. A file without a name first gets a hidden one beside, which it keeps only
// should the process die before the renaming: its lock, held until then, tells runs apart.
bool PutInPlace(int Handle, int AsideFolder, std::string& Hidden, int Folder,
                const std::string& Leaf) {
  if (!Hidden.empty()) {
    if (::renameat(AsideFolder, Hidden.c_str(), Folder, Leaf.c_str()) != 0) return false;
    Hidden.clear();
    return true;
  }
  // linkat with AT_EMPTY_PATH would need a privilege; through /proc it needs none.
  const std::string Self = "/proc/self/fd/" + std::to_string(Handle);
  std::string Link;
  for (int Try = 0; Try < 100; ++Try) {
    Link = HiddenName();
    if (::linkat(AT_FDCWD, Self.c_str(), Folder, Link.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno != EEXIST) return false;
    Link.clear();
  }
  if (Link.empty()) return false;
  if (::renameat(Folder, Link.c_str(), Folder, Leaf.c_str()) == 0) return true;
  ::unlinkat(Folder, Link.c_str(), 0);
  return false;
}

// Repeats one transfer step (given the bytes done so far) until Count bytes are through, the
// file ends or a real error comes; a signal only cuts a step short.
template <class TStep> std::size_t Whole(std::size_t Count, TStep Step) {
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = Step(Done);
    if (N > 0) {
      Done += static_cast<std::size_t>(N);
    } else if (N == 0 || errno != EINTR) {
      break;
    }
  }
  return Done;
}

} // namespace

std::optional<TFileIdentity> FileIdentity(const std::string& FileName) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) != 0) return std::nullopt;
  return TFileIdentity{St.st_dev, St.st_ino};
}

TFileStream::TFileStream(const std::string& FileName, TMode Mode) : FFileName(FileName) {
  if (Mode == TMode::Peek || Mode == TMode::Aside) {
    if (Mode == TMode::Aside) {
      FFolder = OpenFolder(FileName);
      if (FFolder >= 0) FHandle = OpenAsideFile(FFolder, FIdentity, FHiddenName);
      if (FHandle < 0 && FFolder >= 0) ::close(std::exchange(FFolder, -1));
    } else {
      FHandle = OpenRegularFile(FileName, O_RDONLY, FIdentity);
    }
    if (FHandle >= 0) return;
    if (Mode == TMode::Peek) throw EFOpenError("Impossible d'ouvrir le fichier " + FileName);
    throw EFCreateError::ForFile(FileName);
  }
  const bool Reading = Mode == TMode::OpenRead;
  // No O_TRUNC: the locks must be ours before a single byte is dropped. A read-only handle
  // can hold only a read lock.
  const bool Creating = Mode == TMode::Create;
  FHandle = OpenRegularFile(FileName,
                            Reading    ? O_RDONLY
                            : Creating ? O_RDWR | O_CREAT
                                       : O_RDWR,
                            FIdentity);
  if (FHandle >= 0 && (::flock(FHandle, LOCK_EX | LOCK_NB) != 0 ||
                       !LockWholeFile(FHandle, Reading ? F_RDLCK : F_WRLCK) ||
                       (Creating && ::ftruncate(FHandle, 0) != 0))) {
    ::close(FHandle);
    FHandle = -1;
  }
  if (FHandle >= 0) return;
  if (!Creating) throw EFOpenError("Impossible d'ouvrir le fichier " + FileName);
  throw EFCreateError::ForFile(FileName);
}

TFileStream::~TFileStream() {
  Close();
}

bool TFileStream::Close() {
  // The name goes while the lock still says the file is in use.
  if (!FHiddenName.empty()) ::unlinkat(FFolder, std::exchange(FHiddenName, {}).c_str(), 0);
  if (FFolder >= 0) ::close(std::exchange(FFolder, -1));
  if (FHandle < 0) return true;
  // Linux releases the handle even when close fails, so it is never closed twice; with -1
  // every later call fails on its own instead of reaching a handle reused since.
  return ::close(std::exchange(FHandle, -1)) == 0;
}

std::size_t TFileStream::Read(void* Buffer, std::size_t Count) {
  auto* Out = static_cast<char*>(Buffer);
  const off_t At = FWatch ? ::lseek(FHandle, 0, SEEK_CUR) : 0;
  const std::size_t Got =
      Whole(Count, [&](std::size_t Done) { return ::read(FHandle, Out + Done, Count - Done); });
  if (FWatch && At >= 0 && Got > 0) FWatch->Read(static_cast<std::uint64_t>(At), Out, Got);
  return Got;
}

std::size_t TFileStream::ReadAt(std::uint64_t Position, void* Buffer, std::size_t Count) {
  auto* Out = static_cast<char*>(Buffer);
  const std::size_t Got = Whole(Count, [&](std::size_t Done) -> ssize_t {
    // Past what an offset can say there is nothing to read.
    if (Position + Done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    return ::pread(FHandle, Out + Done, Count - Done, static_cast<off_t>(Position + Done));
  });
  if (FWatch && Got > 0) FWatch->Read(Position, Out, Got);
  return Got;
}

std::size_t TFileStream::Write(const void* Buffer, std::size_t Count) {
  const auto* In = static_cast<const char*>(Buffer);
  return Whole(Count, [&](std::size_t Done) { return ::write(FHandle, In + Done, Count - Done); });
}

std::size_t TFileStream::WriteAt(std::uint64_t Position, const void* Buffer, std::size_t Count) {
  const auto* In = static_cast<const char*>(Buffer);
  return Whole(Count, [&](std::size_t Done) -> ssize_t {
    if (Position + Done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      errno = EFBIG;
      return -1;
    }
    return ::pwrite(FHandle, In + Done, Count - Done, static_cast<off_t>(Position + Done));
  });
}

std::uint64_t TFileStream::Size() const {
  struct stat St {};
  if (::fstat(FHandle, &St) != 0) return 0;
  return static_cast<std::uint64_t>(St.st_size);
}

void TFileStream::Rewind() {
  ::lseek(FHandle, 0, SEEK_SET);
}

bool TFileStream::Seek(std::uint64_t Position) {
  if (Position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(FHandle, static_cast<off_t>(Position), SEEK_SET) >= 0;
}

TAsideFile::TAsideFile(const std::string& Folder) : FStream(Folder, TFileStream::TMode::Aside) {}

template <class TStep>
bool TAsideFile::Through(std::size_t Count, const TMakeRoom& MakeRoom, TStep Step) {
  if (FFailed) return false;
  std::size_t Done = 0;
  for (;;) {
    // A write that stops short without a word from the system is lost all the same.
    errno = 0;
    Done += Step(Done);
    if (Done == Count) return true;
    const int Error = errno != 0 ? errno : EIO;
    if ((Error != ENOSPC && Error != EDQUOT) || !MakeRoom || !MakeRoom()) {
      FFailed = true;
      errno = Error;
      return false;
    }
  }
}

bool TAsideFile::Write(const void* Buffer, std::size_t Count, const TMakeRoom& MakeRoom) {
  const auto* In = static_cast<const char*>(Buffer);
  return Through(Count, MakeRoom,
                 [&](std::size_t Done) { return FStream.Write(In + Done, Count - Done); });
}

bool TAsideFile::WriteAt(std::uint64_t Position, const void* Buffer, std::size_t Count,
                         const TMakeRoom& MakeRoom) {
  const auto* In = static_cast<const char*>(Buffer);
  return Through(Count, MakeRoom, [&](std::size_t Done) {
    return FStream.WriteAt(Position + Done, In + Done, Count - Done);
  });
}

TSaveFile::TSaveFile(const std::string& FileName, std::unique_ptr<TAsideFile> Aside)
    : FFileName(FileName), FTarget(SaveTarget(FileName)), FLeaf(LeafOf(FTarget)),
      FAside(std::move(Aside)) {
  FFolder = OpenFolder(FolderOf(FTarget));
  struct stat St {};
  if (FFolder < 0 || FLeaf.empty()) {
    if (FFolder >= 0) ::close(FFolder);
    throw EFCreateError::ForFile(FileName);
  }
  if (::fstatat(FFolder, FLeaf.c_str(), &St, 0) == 0 || errno != ENOENT) {
    TFileIdentity Earlier;
    FEarlier = OpenRegularFile(FFolder, FLeaf, O_RDWR, Earlier);
    if (FEarlier >= 0 &&
        (::flock(FEarlier, LOCK_EX | LOCK_NB) != 0 || !LockWholeFile(FEarlier, F_WRLCK)))
      ::close(std::exchange(FEarlier, -1));
    if (FEarlier < 0) {
      ::close(FFolder);
      throw EFCreateError::ForFile(FileName);
    }
  }
  try {
    if (!FAside) FAside = std::make_unique<TAsideFile>(FolderOf(FTarget));
  } catch (const EFCreateError&) {
    if (FEarlier >= 0) ::close(FEarlier);
    ::close(FFolder);
    throw EFCreateError::ForFile(FileName);
  }
}

TSaveFile::~TSaveFile() {
  if (FEarlier >= 0) ::close(FEarlier);
  if (FFolder >= 0) ::close(FFolder);
}

bool TSaveFile::Commit() {
  TFileStream& Stream = FAside->FStream;
  const int Handle = Stream.FHandle;
  bool Done = !FAside->Failed() && Handle >= 0 && ::fsync(Handle) == 0;
  // Network and FUSE file systems may report a lost write only at a close, of any handle.
  if (Done) {
    const int Other = ::dup(Handle);
    Done = Other >= 0 && ::close(Other) == 0;
  }
  struct stat St {};
  if (Done && FEarlier >= 0)
    Done = ::fstat(FEarlier, &St) == 0 && ::fchmod(Handle, St.st_mode & 07777) == 0;
  if (Done) Done = PutInPlace(Handle, Stream.FFolder, Stream.FHiddenName, FFolder, FLeaf);
  // The new name lasts only once the folder is on the disk too; some file systems cannot
  // flush a folder, and the file is whole either way.
  if (Done) ::fsync(FFolder);
  if (FEarlier >= 0) ::close(std::exchange(FEarlier, -1));
  Stream.Close();
  return Done;
}

std::string SaveTarget(const std::string& FileName) {
  // As QSaveFile does: each link read in turn, since a link whose file is missing leads to
  // the name where the file is to be made; after too many, a loop, the name itself.
  std::string Name = FileName;
  for (int Depth = 0; Depth < 40; ++Depth) {
    struct stat St {};
    if (::lstat(Name.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return Name;
    std::string Target(static_cast<std::size_t>(St.st_size > 0 ? St.st_size : PATH_MAX) + 1, '\0');
    const ssize_t Length = ::readlink(Name.c_str(), Target.data(), Target.size());
    if (Length <= 0 || static_cast<std::size_t>(Length) >= Target.size()) return FileName;
    Target.resize(static_cast<std::size_t>(Length));
    Name = Target.front() == '/' ? Target : FolderOf(Name) + "/" + Target;
  }
  return FileName;
}

std::string SaveFolder(const std::string& FileName) {
  return FolderOf(SaveTarget(FileName));
}

void RemoveAbandonedFiles(const std::string& Folder) {
  const int Handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Handle < 0) return;
  std::vector<std::string> Found;
  const int Listing = ::fcntl(Handle, F_DUPFD_CLOEXEC, 0);
  if (DIR* List = Listing >= 0 ? ::fdopendir(Listing) : nullptr) {
    while (const dirent* Entry = ::readdir(List))
      if (IsHiddenName(Entry->d_name)) Found.emplace_back(Entry->d_name);
    ::closedir(List);
  } else if (Listing >= 0) {
    ::close(Listing);
  }
  for (const std::string& Name : Found) {
    TFileIdentity Ignored;
    const int File = OpenRegularFile(Handle, Name, O_RDONLY | O_NOFOLLOW, Ignored);
    if (File < 0) continue;
    // A read lock is refused while the owner holds its write lock; once it is ours, no
    // owner is left, and none can come back to the name.
    if (LockWholeFile(File, F_RDLCK) && SameFile(File, Handle, Name))
      ::unlinkat(Handle, Name.c_str(), 0);
    ::close(File);
  }
  ::close(Handle);
}

void TAbandonedFiles::ClearFor(const std::string& FileName) {
  const std::string Folder = SaveFolder(FileName);
  const auto Identity = FileIdentity(Folder);
  if (!Identity || !FCleared.insert(*Identity).second) return;
  RemoveAbandonedFiles(Folder);
}
