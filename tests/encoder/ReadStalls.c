// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a run (LD_PRELOAD), it makes one file stand on a share that stalls and never
// comes back: every read of it waits for ever.
//   SONORET_STALL=FILE        the file, known by its device and inode when the process starts
//   SONORET_STALL_MARK=FILE   made when the first read of it is held
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int Active = 0;
static dev_t Device;
static ino_t Inode;

static ssize_t (*RealRead)(int, void*, size_t);
static ssize_t (*RealPread)(int, void*, size_t, off_t);
static ssize_t (*RealPread64)(int, void*, size_t, off64_t);
static ssize_t (*RealReadv)(int, const struct iovec*, int);
static ssize_t (*RealPreadv)(int, const struct iovec*, int, off_t);
static ssize_t (*RealPreadv64)(int, const struct iovec*, int, off64_t);

__attribute__((constructor)) static void Start(void) {
  RealRead = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  RealPread = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  RealPread64 = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
  RealReadv = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "readv");
  RealPreadv = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "preadv");
  RealPreadv64 = (ssize_t(*)(int, const struct iovec*, int, off64_t))dlsym(RTLD_NEXT, "preadv64");
  const char* Name = getenv("SONORET_STALL");
  struct stat St;
  if (!Name || stat(Name, &St) != 0) return;
  Device = St.st_dev;
  Inode = St.st_ino;
  Active = 1;
}

static void HoldIfStalled(int Fd) {
  struct stat St;
  if (!Active || fstat(Fd, &St) != 0 || St.st_dev != Device || St.st_ino != Inode) return;
  const char* Mark = getenv("SONORET_STALL_MARK");
  if (Mark) {
    const int M = open(Mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (M >= 0) close(M);
  }
  for (;;)
    pause();
}

ssize_t read(int Fd, void* Buffer, size_t Count) {
  HoldIfStalled(Fd);
  return RealRead(Fd, Buffer, Count);
}

ssize_t pread(int Fd, void* Buffer, size_t Count, off_t Offset) {
  HoldIfStalled(Fd);
  return RealPread(Fd, Buffer, Count, Offset);
}

ssize_t pread64(int Fd, void* Buffer, size_t Count, off64_t Offset) {
  HoldIfStalled(Fd);
  return RealPread64(Fd, Buffer, Count, Offset);
}

ssize_t readv(int Fd, const struct iovec* Vector, int Count) {
  HoldIfStalled(Fd);
  return RealReadv(Fd, Vector, Count);
}

ssize_t preadv(int Fd, const struct iovec* Vector, int Count, off_t Offset) {
  HoldIfStalled(Fd);
  return RealPreadv(Fd, Vector, Count, Offset);
}

ssize_t preadv64(int Fd, const struct iovec* Vector, int Count, off64_t Offset) {
  HoldIfStalled(Fd);
  return RealPreadv64(Fd, Vector, Count, Offset);
}
