// SPDX-License-Identifier: GPL-3.0-or-later
// Object model of the runtime layer: persistence, ownership, string lists, file streams.
#pragma once

#include "SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
public:
  std::string ClassName() const override { return "TPersistent"; }
  // The base refuses every source with EConvertError; classes that can copy override it.
  virtual void Assign(const TPersistent* Source);
};

// A component destroys the components it owns when it is destroyed itself.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  std::string ClassName() const override { return "TComponent"; }
  TComponent* Owner() const noexcept { return FOwner; }
  std::size_t ComponentCount() const noexcept { return FComponents.size(); }

private:
  void InsertComponent(TComponent* Component);
  void RemoveComponent(TComponent* Component);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
};

class TStrings : public TPersistent {
public:
  std::string ClassName() const override { return "TStrings"; }
  virtual int Count() const = 0;
  // Raises EStringListError "Indice de liste hors limites (i)" outside 0..Count()-1.
  virtual const std::string& Get(int Index) const = 0;
  const std::string& operator[](int Index) const { return Get(Index); }
  virtual int Add(const std::string& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  // Copies the lines of another string list; any other source raises EConvertError.
  void Assign(const TPersistent* Source) override;
};

class TStringList final : public TStrings {
public:
  std::string ClassName() const override { return "TStringList"; }
  int Count() const override { return static_cast<int>(FItems.size()); }
  const std::string& Get(int Index) const override;
  int Add(const std::string& S) override;
  void Delete(int Index) override;
  void Clear() override { FItems.clear(); }

private:
  void CheckIndex(int Index) const;
  std::vector<std::string> FItems;
};

// Which file a name reaches, whatever the spelling or link that leads there.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  friend auto operator<=>(const TFileIdentity&, const TFileIdentity&) = default;
};

// The identity of the file that FileName names, symbolic links followed; none when
// nothing can be found under that name.
std::optional<TFileIdentity> FileIdentity(const std::string& FileName);

// Told of every byte a stream reads, with where it stood in the file.
class TReadWatch {
public:
  virtual void Read(std::uint64_t Position, const void* Data, std::size_t Count) = 0;

protected:
  ~TReadWatch() = default;
};

// A regular file opened for the stream's whole life, with no other opener allowed: an
// exclusive flock, and a lock on the open file description that keeps out programs that
// use POSIX record locks (lockf, fcntl) and that such programs' locks keep out. The input
// can only take a read lock, so a program may still read-lock it, never write-lock it.
// Creating takes both locks before truncating, so a file that is already open unshared,
// under any of its names, or record-locked by another program, keeps its bytes. Anything
// but a regular file (a folder, a FIFO, a device, a socket) is refused, and no open waits.
class TFileStream final : public TObject {
public:
  // Update opens an existing file for reading and writing, locked as Create locks it, and
  // keeps its bytes. Peek reads without any lock, so no other opener can tell. Aside takes a
  // folder's name and makes a file there that no name reaches (a hidden one where the file
  // system cannot do without), gone when closed unless put in place by a TSaveFile (through a
  // TAsideFile). It holds a write lock on its file for its whole life, which tells any run
  // that the file is in use (see RemoveAbandonedFiles).
  enum class TMode { OpenRead, Create, Update, Peek, Aside };

  // Raises EFOpenError "Impossible d'ouvrir le fichier <name>" (OpenRead, Update) or
  // EFCreateError "Impossible de créer le fichier <name>".
  TFileStream(const std::string& FileName, TMode Mode);
  // Closes silently when Close() was not called.
  ~TFileStream() override;
  std::string ClassName() const override { return "TFileStream"; }

  // Both return the count transferred; a failure counts as a short transfer, and so does
  // any transfer after Close(). After a short write, errno says why.
  std::size_t Read(void* Buffer, std::size_t Count);
  std::size_t Write(const void* Buffer, std::size_t Count);
  std::uint64_t Size() const;
  void Rewind();
  // False when the position cannot be set.
  bool Seek(std::uint64_t Position);
  // Reads from Position and leaves the stream's position where it was: one call instead of a
  // seek and a read. Gives the count read, as Read does.
  std::size_t ReadAt(std::uint64_t Position, void* Buffer, std::size_t Count);
  // Writes at Position, the same way.
  std::size_t WriteAt(std::uint64_t Position, const void* Buffer, std::size_t Count);
  // Releases the file and its locks. False when the system reports a failure at the close:
  // network and FUSE file systems may report only there that written bytes did not reach
  // the file. The stream is closed either way; closing it again does nothing and gives true.
  bool Close();
  const std::string& FileName() const noexcept { return FFileName; }
  // The file opened, still known after Close().
  const TFileIdentity& Identity() const noexcept { return FIdentity; }
  // Every read from now on is told to Watch, which must outlive the stream; null stops it.
  void SetReadWatch(TReadWatch* Watch) noexcept { FWatch = Watch; }

private:
  friend class TSaveFile;
  std::string FFileName;
  int FHandle = -1;
  TFileIdentity FIdentity;
  // An Aside file's folder, which its hidden name (where it has one) is relative to; the name
  // is removed with the file unless put in place.
  int FFolder = -1;
  std::string FHiddenName;
  TReadWatch* FWatch = nullptr;
};

// Where a TSaveFile for FileName puts its file: the name, or where a symbolic link at the name
// leads, through links to links and whether or not a file is there yet; and the folder it
// makes the file in.
std::string SaveTarget(const std::string& FileName);
std::string SaveFolder(const std::string& FileName);

// Removes from Folder the hidden files that Aside streams made there and that no stream holds
// any more: those of a process killed before it could remove them, a whole MP3 among them
// when the kill came between its two names. A file another process still uses is held, and
// stays.
void RemoveAbandonedFiles(const std::string& Folder);

// The folders a run writes into, each cleared of abandoned files (RemoveAbandonedFiles) once,
// before the run's first file goes there.
class TAbandonedFiles {
public:
  // Clears the folder where a TSaveFile for FileName would put its file, unless already done.
  void ClearFor(const std::string& FileName);

private:
  std::set<TFileIdentity> FCleared;
};

// A file made aside in a folder (TFileStream's Aside mode) for one writer, until a TSaveFile
// puts it in place. As QSaveFile does, it remembers a write that failed or fell short: every
// later write does nothing, and the file is never put in place. No writer can close it: it
// goes with its owner, or with the commit of the TSaveFile that takes it over.
class TAsideFile final : public TObject {
public:
  // Asked when a write finds the disk full; true when it made room, so the write goes on.
  // The write is lost only when no room is made.
  using TMakeRoom = std::function<bool()>;

  // Raises EFCreateError "Impossible de créer le fichier <Folder>".
  explicit TAsideFile(const std::string& Folder);
  std::string ClassName() const override { return "TAsideFile"; }

  // True when all Count bytes are written, at the position or at Position (which leaves the
  // position where it was). False when they, or bytes of an earlier write, were lost; when
  // they were, errno says why.
  bool Write(const void* Buffer, std::size_t Count, const TMakeRoom& MakeRoom = {});
  bool WriteAt(std::uint64_t Position, const void* Buffer, std::size_t Count,
               const TMakeRoom& MakeRoom = {});
  bool Failed() const noexcept { return FFailed; }
  const TFileIdentity& Identity() const noexcept { return FStream.Identity(); }

private:
  friend class TSaveFile;
  // Runs Step (given the bytes done so far, it gives the count it wrote) until Count bytes are
  // through, room is made for them, or they are lost.
  template <class TStep> bool Through(std::size_t Count, const TMakeRoom& MakeRoom, TStep Step);

  TFileStream FStream;
  bool FFailed = false;
};

// An output made aside in its folder and put under its name only when whole, as QSaveFile
// does: until then the name keeps what it had, the earlier file or nothing, however the
// process ends. The earlier file is held with the locks Create takes, and never truncated,
// so whatever keeps Create out (another opener, a record lock, the input under another of
// its names) keeps this out too. A symbolic link at the name is followed, and the file it
// leads to made when missing. Every step in the folder goes through a handle of the folder,
// so a name that can be created can be saved to, however long. Its file is written through
// File(), and closed only by Commit or the destructor; a write lost there is remembered, and
// the commit refused.
class TSaveFile final : public TObject {
public:
  // Makes the new file aside, or takes over Aside, a file made aside in the same folder
  // beforehand. Raises EFCreateError "Impossible de créer le fichier <name>".
  explicit TSaveFile(const std::string& FileName, std::unique_ptr<TAsideFile> Aside = nullptr);
  ~TSaveFile() override;
  std::string ClassName() const override { return "TSaveFile"; }

  TAsideFile& File() noexcept { return *FAside; }
  const std::string& FileName() const noexcept { return FFileName; }
  // The new file's, which the name reaches once it is in place.
  const TFileIdentity& Identity() const noexcept { return FAside->Identity(); }
  // Flushes the new file to the disk, gives it the earlier file's permission bits, puts it
  // under the name over whatever stood there and flushes the folder. False when a write to it
  // was lost, or a step before the renaming fails, the close's report of lost writes included:
  // the name then keeps what it had. Either way both files are released.
  bool Commit();

private:
  std::string FFileName;
  // Where the new file goes: the name, or the file a link at the name leads to; its folder,
  // and its name there.
  std::string FTarget;
  int FFolder = -1;
  std::string FLeaf;
  int FEarlier = -1;
  std::unique_ptr<TAsideFile> FAside;
};
