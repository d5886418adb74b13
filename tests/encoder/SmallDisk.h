// SPDX-License-Identifier: GPL-3.0-or-later
// File systems a test mounts for itself: a tmpfs of a chosen size (a disk that fills), and an
// ext4 image with 128-byte inodes (times kept to the second). They are mounted in a mount
// namespace of the test process's own, so none outlives it, and only where the test may mount
// (as root); elsewhere the test is told why not and skips.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

// "" once this process has mounts of its own, else why it cannot have them.
inline const std::string& PrivateMounts() {
  static const std::string Why = []() -> std::string {
    if (::geteuid() != 0) return "the test does not run as root";
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return "";
  }();
  return Why;
}

class SmallDisk {
public:
  // A tmpfs at Folder of Bytes (whole pages); Why says what went wrong when it is not mounted.
  static SmallDisk Tmpfs(const std::string& Folder, std::uint64_t Bytes, std::string& Why) {
    SmallDisk Disk(Folder);
    Why = PrivateMounts();
    if (Why.empty() &&
        ::mount("sonoret-test", Folder.c_str(), "tmpfs", 0, Size(Bytes).c_str()) != 0)
      Why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    Disk.Mounted = Why.empty();
    return Disk;
  }

  // An ext4 file system with 128-byte inodes, made in the file Image and mounted at Folder.
  static SmallDisk CoarseExt4(const std::string& Folder, const std::string& Image,
                              std::string& Why) {
    SmallDisk Disk(Folder);
    Why = PrivateMounts();
    if (Why.empty() && std::system(("truncate -s 16M '" + Image + "' && mkfs.ext4 -q -F -I 128 '" +
                                    Image + "' 2>/dev/null")
                                       .c_str()) != 0)
      Why = "cannot make an ext4 image with mkfs.ext4 -I 128";
    if (Why.empty() &&
        std::system(("mount -o loop '" + Image + "' '" + Folder + "' 2>/dev/null").c_str()) != 0)
      Why = "cannot mount an ext4 image through a loop device";
    Disk.Mounted = Why.empty();
    return Disk;
  }

  SmallDisk(SmallDisk&& Other) noexcept : Folder(Other.Folder), Mounted(Other.Mounted) {
    Other.Mounted = false;
  }
  SmallDisk& operator=(SmallDisk&&) = delete;
  ~SmallDisk() {
    if (Mounted) ::umount2(Folder.c_str(), MNT_DETACH);
  }

  // A tmpfs takes a new size at once, as long as what it holds fits.
  bool Resize(std::uint64_t Bytes) const {
    return ::mount(nullptr, Folder.c_str(), nullptr, MS_REMOUNT, Size(Bytes).c_str()) == 0;
  }

  std::uint64_t Used() const {
    struct statvfs St {};
    if (::statvfs(Folder.c_str(), &St) != 0) return 0;
    return (St.f_blocks - St.f_bfree) * St.f_frsize;
  }

  static std::uint64_t Pages(std::uint64_t Bytes) {
    const auto Page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return (Bytes + Page - 1) / Page * Page;
  }

private:
  explicit SmallDisk(std::string AFolder) : Folder(std::move(AFolder)) {}
  static std::string Size(std::uint64_t Bytes) { return "size=" + std::to_string(Bytes); }

  std::string Folder;
  bool Mounted = false;
};

} // namespace testsupport
