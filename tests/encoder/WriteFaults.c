// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a run (LD_PRELOAD), it counts the writes the process makes to regular files
// and brings a fault on at one of them, as the system would:
//   SONORET_FAULT=count          only counts
//   SONORET_FAULT=kill:N         the process is killed (SIGKILL) as it makes its Nth write
//   SONORET_FAULT=full:N         the Nth write and every later one fail with ENOSPC
//   SONORET_FAULT=killrename:N   the process is killed as it makes its Nth rename, when a
//                                file made aside may already have a hidden name
//   SONORET_FAULT_COUNT=FILE     the count is written there when the process exits
// Writes to pipes and terminals (the run's messages) are not counted.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Mode { Count, Kill, Full, KillRename };

static enum Mode FaultMode = Count;
static long FaultAt = 0;
static long Writes = 0;
static long Renames = 0;

static ssize_t (*RealWrite)(int, const void*, size_t);
static ssize_t (*RealPwrite)(int, const void*, size_t, off_t);
static ssize_t (*RealPwrite64)(int, const void*, size_t, off64_t);
static ssize_t (*RealWritev)(int, const struct iovec*, int);
static ssize_t (*RealPwritev)(int, const struct iovec*, int, off_t);
static ssize_t (*RealPwritev2)(int, const struct iovec*, int, off_t, int);
static ssize_t (*RealPwritev64)(int, const struct iovec*, int, off64_t);
static ssize_t (*RealPwritev64v2)(int, const struct iovec*, int, off64_t, int);
static int (*RealRename)(const char*, const char*);
static int (*RealRenameat)(int, const char*, int, const char*);
static int (*RealRenameat2)(int, const char*, int, const char*, unsigned);

__attribute__((constructor)) static void Start(void) {
  RealWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  RealPwrite = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  RealPwrite64 = (ssize_t(*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
  RealWritev = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
  RealPwritev = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "pwritev");
  RealPwritev2 =
      (ssize_t(*)(int, const struct iovec*, int, off_t, int))dlsym(RTLD_NEXT, "pwritev2");
  RealPwritev64 = (ssize_t(*)(int, const struct iovec*, int, off64_t))dlsym(RTLD_NEXT, "pwritev64");
  RealPwritev64v2 =
      (ssize_t(*)(int, const struct iovec*, int, off64_t, int))dlsym(RTLD_NEXT, "pwritev64v2");
  RealRename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  RealRenameat = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  RealRenameat2 =
      (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  const char* Setting = getenv("SONORET_FAULT");
  if (!Setting) return;
  if (strncmp(Setting, "kill:", 5) == 0) {
    FaultMode = Kill;
    FaultAt = atol(Setting + 5);
  } else if (strncmp(Setting, "killrename:", 11) == 0) {
    FaultMode = KillRename;
    FaultAt = atol(Setting + 11);
  } else if (strncmp(Setting, "full:", 5) == 0) {
    FaultMode = Full;
    FaultAt = atol(Setting + 5);
  }
}

__attribute__((destructor)) static void Stop(void) {
  const char* Name = getenv("SONORET_FAULT_COUNT");
  if (!Name || !RealWrite) return;
  const int Fd = open(Name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return;
  char Text[32];
  const int Length =
      snprintf(Text, sizeof Text, "%ld\n", __atomic_load_n(&Writes, __ATOMIC_SEQ_CST));
  if (Length > 0) (void)RealWrite(Fd, Text, (size_t)Length);
  close(Fd);
}

// Whether this write may go ahead; when not, errno says why.
static int Allowed(int Fd) {
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) return 1;
  const long N = __atomic_add_fetch(&Writes, 1, __ATOMIC_SEQ_CST);
  if (FaultMode == Kill && N == FaultAt) kill(getpid(), SIGKILL);
  if (FaultMode == Full && N >= FaultAt) {
    errno = ENOSPC;
    return 0;
  }
  return 1;
}

ssize_t write(int Fd, const void* Buffer, size_t Count) {
  return Allowed(Fd) ? RealWrite(Fd, Buffer, Count) : -1;
}

ssize_t pwrite(int Fd, const void* Buffer, size_t Count, off_t Offset) {
  return Allowed(Fd) ? RealPwrite(Fd, Buffer, Count, Offset) : -1;
}

ssize_t pwrite64(int Fd, const void* Buffer, size_t Count, off64_t Offset) {
  return Allowed(Fd) ? RealPwrite64(Fd, Buffer, Count, Offset) : -1;
}

ssize_t writev(int Fd, const struct iovec* Vector, int Count) {
  return Allowed(Fd) ? RealWritev(Fd, Vector, Count) : -1;
}

ssize_t pwritev(int Fd, const struct iovec* Vector, int Count, off_t Offset) {
  return Allowed(Fd) ? RealPwritev(Fd, Vector, Count, Offset) : -1;
}

ssize_t pwritev2(int Fd, const struct iovec* Vector, int Count, off_t Offset, int Flags) {
  return Allowed(Fd) ? RealPwritev2(Fd, Vector, Count, Offset, Flags) : -1;
}

ssize_t pwritev64(int Fd, const struct iovec* Vector, int Count, off64_t Offset) {
  return Allowed(Fd) ? RealPwritev64(Fd, Vector, Count, Offset) : -1;
}

ssize_t pwritev64v2(int Fd, const struct iovec* Vector, int Count, off64_t Offset, int Flags) {
  return Allowed(Fd) ? RealPwritev64v2(Fd, Vector, Count, Offset, Flags) : -1;
}

static void Renaming(void) {
  const long N = __atomic_add_fetch(&Renames, 1, __ATOMIC_SEQ_CST);
  if (FaultMode == KillRename && N == FaultAt) kill(getpid(), SIGKILL);
}

int rename(const char* From, const char* To) {
  Renaming();
  return RealRename(From, To);
}

int renameat(int FromFolder, const char* From, int ToFolder, const char* To) {
  Renaming();
  return RealRenameat(FromFolder, From, ToFolder, To);
}

int renameat2(int FromFolder, const char* From, int ToFolder, const char* To, unsigned Flags) {
  Renaming();
  return RealRenameat2(FromFolder, From, ToFolder, To, Flags);
}
