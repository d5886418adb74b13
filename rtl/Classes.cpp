// SPDX-License-Identifier: GPL-3.0-or-later
#include "Classes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
// Only a regular file is kept, and it is put back into blocking mode.
int OpenRegularFile(const std::string& FileName, int Flags, TFileIdentity& Identity) {
  const int Handle = ::open(FileName.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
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

// A hidden name in Folder, unlikely to be taken: the time, the process and a count mixed.
std::string HiddenName(const std::string& Folder) {
  static std::atomic<unsigned> Count{0};
  timespec Now{};
  ::clock_gettime(CLOCK_MONOTONIC, &Now);
  const auto Mix = static_cast<unsigned long>(Now.tv_nsec) ^
                   (static_cast<unsigned long>(::getpid()) << 20) ^
                   (static_cast<unsigned long>(Count++) << 40);
  return Folder + "/.sonoret-" + std::to_string(Mix);
}

// A file in Folder that no name reaches. Where the file system cannot make one, it gets a
// hidden name, which its owner removes on every way out.
int OpenAsideFile(const std::string& Folder, TFileIdentity& Identity, std::string& Hidden) {
  int Handle = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (Handle < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int Try = 0; Try < 100 && Handle < 0; ++Try) {
      Hidden = HiddenName(Folder);
      Handle = ::open(Hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (Handle < 0 && errno != EEXIST) break;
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

// Links an Aside file under Name, over whatever stands there, in one step a crash cannot cut.
bool PutInPlace(int Handle, std::string& Hidden, const std::string& Name) {
  if (!Hidden.empty()) {
    if (::rename(Hidden.c_str(), Name.c_str()) != 0) return false;
    Hidden.clear();
    return true;
  }
  // linkat with AT_EMPTY_PATH would need a privilege; through /proc it needs none.
  const std::string Self = "/proc/self/fd/" + std::to_string(Handle);
  std::string Link;
  for (int Try = 0; Try < 100; ++Try) {
    Link = HiddenName(FolderOf(Name));
    if (::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Link.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno != EEXIST) return false;
    Link.clear();
  }
  if (Link.empty()) return false;
  if (::rename(Link.c_str(), Name.c_str()) == 0) return true;
  ::unlink(Link.c_str());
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
    FHandle = Mode == TMode::Peek ? OpenRegularFile(FileName, O_RDONLY, FIdentity)
                                  : OpenAsideFile(FileName, FIdentity, FHiddenName);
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
  if (!FHiddenName.empty()) ::unlink(std::exchange(FHiddenName, {}).c_str());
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

std::string TFileStream::Path() const {
  return FHiddenName.empty() ? "/proc/self/fd/" + std::to_string(FHandle) : FHiddenName;
}

TSaveFile::TSaveFile(const std::string& FileName, std::unique_ptr<TFileStream> Aside)
    : FFileName(FileName), FTarget(SaveTarget(FileName)), FAside(std::move(Aside)) {
  struct stat St {};
  if (::stat(FTarget.c_str(), &St) == 0 || errno != ENOENT) {
    TFileIdentity Earlier;
    FEarlier = OpenRegularFile(FTarget, O_RDWR, Earlier);
    if (FEarlier >= 0 &&
        (::flock(FEarlier, LOCK_EX | LOCK_NB) != 0 || !LockWholeFile(FEarlier, F_WRLCK)))
      ::close(std::exchange(FEarlier, -1));
    if (FEarlier < 0) throw EFCreateError::ForFile(FileName);
  }
  try {
    if (!FAside)
      FAside = std::make_unique<TFileStream>(FolderOf(FTarget), TFileStream::TMode::Aside);
  } catch (const EFCreateError&) {
    ::close(FEarlier);
    throw EFCreateError::ForFile(FileName);
  }
}

TSaveFile::~TSaveFile() {
  if (FEarlier >= 0) ::close(FEarlier);
}

bool TSaveFile::Commit() {
  const int Handle = FAside->FHandle;
  bool Done = Handle >= 0 && ::fsync(Handle) == 0;
  // Network and FUSE file systems may report a lost write only at a close, of any handle.
  if (Done) {
    const int Other = ::dup(Handle);
    Done = Other >= 0 && ::close(Other) == 0;
  }
  struct stat St {};
  if (Done && FEarlier >= 0)
    Done = ::fstat(FEarlier, &St) == 0 && ::fchmod(Handle, St.st_mode & 07777) == 0;
  if (Done) Done = PutInPlace(Handle, FAside->FHiddenName, FTarget);
  if (Done) {
    // The new name lasts only once the folder is on the disk too; some file systems cannot
    // flush a folder, and the file is whole either way.
    const int Folder = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Folder >= 0) {
      ::fsync(Folder);
      ::close(Folder);
    }
  }
  if (FEarlier >= 0) ::close(std::exchange(FEarlier, -1));
  FAside->Close();
  return Done;
}

std::string SaveTarget(const std::string& FileName) {
  struct stat St {};
  if (::lstat(FileName.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return FileName;
  char* Real = ::realpath(FileName.c_str(), nullptr);
  if (!Real) return FileName;
  std::string Target = Real;
  std::free(Real);
  return Target;
}

std::string SaveFolder(const std::string& FileName) {
  return FolderOf(SaveTarget(FileName));
}
