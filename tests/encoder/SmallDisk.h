// SPDX-License-Identifier: GPL-3.0-or-later
// File systems a test mounts for itself: a tmpfs of a chosen size (a disk that fills), an
// ext4 image with 128-byte inodes (times kept to the second), and a FUSE file system (bindfs),
// which cannot make unnamed files (O_TMPFILE). They are mounted in a mount
// namespace of the test process's own, so none outlives it, and only where the test may mount
// (as root); elsewhere the test is told why not and skips.
#pragma once

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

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

  // Source seen at Folder through bindfs, a FUSE file system whose process is this test's
  // child for as long as the mount lasts.
  static SmallDisk Fuse(const std::string& Folder, const std::string& Source, std::string& Why) {
    SmallDisk Disk(Folder);
    Why = PrivateMounts();
    if (Why.empty() && ::access("/dev/fuse", R_OK | W_OK) != 0)
      Why = std::string("no /dev/fuse to use: ") + std::strerror(errno);
    struct stat Before {};
    if (Why.empty() && ::stat(Folder.c_str(), &Before) != 0) Why = "no folder to mount on";
    if (Why.empty()) {
      std::string Program = "bindfs", Foreground = "-f", From = Source, At = Folder;
      char* Argv[] = {Program.data(), Foreground.data(), From.data(), At.data(), nullptr};
      if (::posix_spawnp(&Disk.Daemon, "bindfs", nullptr, nullptr, Argv, environ) != 0) {
        Disk.Daemon = -1;
        Why = "bindfs cannot be started (Debian's bindfs and fuse3 packages)";
      }
    }
    // Mounted once the folder is on another device.
    for (int Wait = 0; Why.empty() && !Disk.Mounted; ++Wait) {
      struct stat Now {};
      int Status = 0;
      if (::stat(Folder.c_str(), &Now) == 0 && Now.st_dev != Before.st_dev)
        Disk.Mounted = true;
      else if (::waitpid(Disk.Daemon, &Status, WNOHANG) == Disk.Daemon) {
        Disk.Daemon = -1;
        Why = "bindfs could not mount";
      } else if (Wait == 1000)
        Why = "bindfs did not mount within 10 s";
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Disk;
  }

  SmallDisk(SmallDisk&& Other) noexcept
      : Folder(Other.Folder), Mounted(Other.Mounted), Daemon(Other.Daemon) {
    Other.Mounted = false;
    Other.Daemon = -1;
  }
  SmallDisk& operator=(SmallDisk&&) = delete;
  ~SmallDisk() {
    if (Mounted) ::umount2(Folder.c_str(), MNT_DETACH);
    if (Daemon > 0) {
      // Unmounted, the FUSE process ends by itself; one that does not is ended.
      int Status = 0;
      for (int Wait = 0; Wait < 500; ++Wait) {
        if (::waitpid(Daemon, &Status, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(Daemon, SIGKILL);
      ::waitpid(Daemon, &Status, 0);
    }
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
  pid_t Daemon = -1;
};

} // namespace testsupport
