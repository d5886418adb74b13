// SPDX-License-Identifier: GPL-3.0-or-later
// The library's seven exported functions and its table of open streams.
#include <bit>
#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(default)
#include "Lame_dll.h"
#pragma GCC visibility pop

#include "Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace lame_enc {

namespace {

// The largest chunk a caller hands: 65 535 bytes of 16-bit values.
constexpr std::uint32_t kMaxChunkValues = 32767;

struct Stream {
  explicit Stream(LameHandle g) : gfp(std::move(g)) {}

  std::mutex lock; // one call at a time on a stream
  LameHandle gfp;
  StreamShape shape;
  std::uint32_t maxFrames = 0; // per call: what the announced buffer holds
  std::uint32_t bufferSize = 0;
  bool flushed = false;
  // Two channels: an odd value count leaves one value for the next call.
  bool haveCarry = false;
  std::int16_t carry = 0;
  std::vector<std::int16_t> joined; // the carry followed by the next chunk
};

// Handles are plain numbers, never addresses; 0 never names a stream.
class StreamTable {
public:
  std::uint32_t add(std::shared_ptr<Stream> stream) {
    std::lock_guard guard(lock_);
    do {
      ++last_;
    } while (last_ == 0 || streams_.contains(last_));
    streams_.emplace(last_, std::move(stream));
    return last_;
  }
  std::shared_ptr<Stream> find(std::uint32_t handle) {
    std::lock_guard guard(lock_);
    const auto it = streams_.find(handle);
    return it == streams_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Stream> remove(std::uint32_t handle) {
    std::lock_guard guard(lock_);
    const auto it = streams_.find(handle);
    if (it == streams_.end()) return nullptr;
    auto stream = std::move(it->second);
    streams_.erase(it);
    return stream;
  }

private:
  std::mutex lock_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> streams_;
  std::uint32_t last_ = 0;
};

StreamTable& streams() {
  // Never destroyed: a caller's thread still in a call when the process exits must not find
  // the table gone.
  union Kept {
    StreamTable table;
    Kept() : table() {}
    ~Kept() {}
  };
  static Kept kept;
  return kept.table;
}

std::uint32_t lameFailure(int rc) {
  return rc == -1   ? LAME_ENC_BUFFER_SIZE
         : rc == -2 ? LAME_ENC_OUT_OF_MEMORY
                    : LAME_ENC_ENCODER_FAILED;
}

std::uint32_t openStream(const TLameConfig& config, std::uint32_t& samples,
                         std::uint32_t& bufferSize, std::uint32_t& handle) {
  if (const auto rc = checkConfig(config); rc != LAME_ENC_OK) return rc;
  // Owned from the start: a throw before the table holds the stream still closes it.
  LameHandle gfp;
  {
    std::lock_guard guard(setupLock());
    gfp.reset(lame_init());
  }
  if (!gfp) return LAME_ENC_OUT_OF_MEMORY;
  auto stream = std::make_shared<Stream>(std::move(gfp));
  if (const auto rc = configure(stream->gfp.get(), config, stream->shape); rc != LAME_ENC_OK)
    return rc;

  const int channels = stream->shape.channels;
  // A full chunk, plus the value carried over from the call before.
  stream->maxFrames = (kMaxChunkValues + (channels - 1)) / channels;
  stream->bufferSize = worstCaseBytes(stream->maxFrames);
  if (channels == 2) stream->joined.resize(2 * std::size_t{stream->maxFrames});

  samples = kFramesPerChunk * channels;
  bufferSize = stream->bufferSize;
  handle = streams().add(std::move(stream));
  return LAME_ENC_OK;
}

std::uint32_t encode(Stream& s, std::uint32_t count, const std::int16_t* pcm, std::uint8_t* output,
                     std::uint32_t& outputBytes) {
  if (s.flushed) return LAME_ENC_ENCODER_FAILED;
  const int channels = s.shape.channels;
  const std::uint64_t values = std::uint64_t{count} + (s.haveCarry ? 1 : 0);
  const std::uint64_t frames = values / channels;
  // The announced size is the bound for maxFrames; checked before libmp3lame writes anything.
  if (frames > s.maxFrames) return LAME_ENC_BUFFER_SIZE;

  int rc = 0;
  const int n = static_cast<int>(frames);
  const int room = static_cast<int>(s.bufferSize);
  if (frames == 0) {
    // nothing to encode yet
  } else if (channels == 1) {
    rc = lame_encode_buffer(s.gfp.get(), pcm, nullptr, n, output, room);
  } else {
    const std::int16_t* interleaved = pcm;
    if (s.haveCarry) {
      s.joined[0] = s.carry;
      std::copy_n(pcm, 2 * frames - 1, s.joined.begin() + 1);
      interleaved = s.joined.data();
    }
    rc = lame_encode_buffer_interleaved(s.gfp.get(), const_cast<std::int16_t*>(interleaved), n,
                                        output, room);
  }
  if (rc < 0) return lameFailure(rc);
  if (channels == 2 && count > 0) {
    s.haveCarry = values % 2 != 0;
    if (s.haveCarry) s.carry = pcm[count - 1];
  }
  outputBytes = static_cast<std::uint32_t>(rc);
  return LAME_ENC_OK;
}

std::uint32_t flush(Stream& s, std::uint8_t* output, std::uint32_t& outputBytes) {
  if (s.flushed) return LAME_ENC_ENCODER_FAILED;
  s.flushed = true;
  s.haveCarry = false; // half a sample frame cannot be encoded
  const int rc = lame_encode_flush(s.gfp.get(), output, static_cast<int>(s.bufferSize));
  if (rc < 0) return lameFailure(rc);
  outputBytes = static_cast<std::uint32_t>(rc);
  return LAME_ENC_OK;
}

// Where the MP3's first frame starts: 0, or behind an ID3v2 tag at the file's start (its
// header, the size that header gives, and a footer when its flag says so). -1 when the file
// starts like a tag but its header is not one.
off_t firstFrameOffset(int fd) {
  unsigned char h[10];
  const ssize_t n = pread(fd, h, sizeof h, 0);
  if (n < 0) return -1;
  if (n < 3 || std::memcmp(h, "ID3", 3) != 0) return 0;
  if (n < static_cast<ssize_t>(sizeof h) || h[3] == 0xFF || h[4] == 0xFF) return -1;
  off_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return -1; // each size byte holds seven bits
    size = size << 7 | h[i];
  }
  const bool footer = (h[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

// The filled information frame, once the stream is flushed; size is 0 when the stream has none.
std::uint32_t infoFrame(Stream& s, unsigned char (&frame)[kMaxFrameBytes], std::size_t& size) {
  size = 0;
  if (!s.shape.infoFrame) return LAME_ENC_OK;
  if (!s.flushed) return LAME_ENC_ENCODER_FAILED;
  size = lame_get_lametag_frame(s.gfp.get(), frame, sizeof frame);
  if (size < 4 || size > sizeof frame) return LAME_ENC_ENCODER_FAILED;
  return LAME_ENC_OK;
}

// Hands the frame to a caller that writes the MP3 itself; a buffer too small gets nothing but
// the size it needs.
std::uint32_t copyInfoFrame(Stream& s, std::uint8_t* buffer, std::uint32_t room,
                            std::uint32_t& size) {
  unsigned char frame[kMaxFrameBytes];
  std::size_t bytes = 0;
  if (const auto rc = infoFrame(s, frame, bytes); rc != LAME_ENC_OK) return rc;
  size = static_cast<std::uint32_t>(bytes);
  if (bytes > room) return LAME_ENC_BUFFER_SIZE;
  if (bytes > 0) std::memcpy(buffer, frame, bytes);
  return LAME_ENC_OK;
}

// Overwrites the placeholder frame libmp3lame put at the start of the MP3, behind the tag that
// the caller may have written first.
std::uint32_t writeInfoFrame(Stream& s, const char* path) {
  unsigned char frame[kMaxFrameBytes];
  std::size_t size = 0;
  if (const auto rc = infoFrame(s, frame, size); rc != LAME_ENC_OK || size == 0) return rc;

  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return LAME_ENC_FILE_ERROR;
  struct stat st {};
  unsigned char head[2] = {};
  // The frame there must be the placeholder: same frame header, and room for the frame.
  const off_t at = firstFrameOffset(fd);
  bool ok = at >= 0 && fstat(fd, &st) == 0 && st.st_size - at >= static_cast<off_t>(size) &&
            pread(fd, head, sizeof head, at) == sizeof head && std::memcmp(head, frame, 2) == 0;
  std::size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = pwrite(fd, frame + done, size - done, at + static_cast<off_t>(done));
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  if (close(fd) != 0) ok = false;
  return ok ? LAME_ENC_OK : LAME_ENC_FILE_ERROR;
}

// Runs `body` on the stream named by `handle` with the stream locked, and no set-up under way.
template <typename Body> std::uint32_t withStream(std::uint32_t handle, Body body) {
  const auto stream = streams().find(handle);
  if (!stream) return LAME_ENC_BAD_HANDLE;
  std::lock_guard guard(stream->lock);
  std::shared_lock coding(setupLock());
  return body(*stream);
}

} // namespace

} // namespace lame_enc

using namespace lame_enc;

// No exception may cross into a C caller.
extern "C" std::uint32_t beInitStream(TLameConfig* Config, std::uint32_t* Samples,
                                      std::uint32_t* BufferSize, std::uint32_t* Handle) {
  if (Handle) *Handle = 0; // a later close of a failed open names no stream
  if (!Config || !Samples || !BufferSize || !Handle) return LAME_ENC_BAD_CONFIG;
  try {
    return openStream(*Config, *Samples, *BufferSize, *Handle);
  } catch (const std::bad_alloc&) {
    return LAME_ENC_OUT_OF_MEMORY;
  } catch (...) {
    return LAME_ENC_ENCODER_FAILED;
  }
}

extern "C" std::uint32_t beEncodeChunk(std::uint32_t Handle, std::uint32_t Samples,
                                       const std::int16_t* Pcm, std::uint8_t* Output,
                                       std::uint32_t* OutputBytes) {
  if (OutputBytes) *OutputBytes = 0;
  if (!OutputBytes || !Output || (Samples > 0 && !Pcm)) return LAME_ENC_BAD_CONFIG;
  try {
    return withStream(Handle,
                      [&](Stream& s) { return encode(s, Samples, Pcm, Output, *OutputBytes); });
  } catch (...) {
    return LAME_ENC_ENCODER_FAILED;
  }
}

extern "C" std::uint32_t beDeinitStream(std::uint32_t Handle, std::uint8_t* Output,
                                        std::uint32_t* OutputBytes) {
  if (OutputBytes) *OutputBytes = 0;
  if (!OutputBytes || !Output) return LAME_ENC_BAD_CONFIG;
  try {
    return withStream(Handle, [&](Stream& s) { return flush(s, Output, *OutputBytes); });
  } catch (...) {
    return LAME_ENC_ENCODER_FAILED;
  }
}

extern "C" std::uint32_t beCloseStream(std::uint32_t Handle) {
  try {
    std::shared_ptr<Stream> stream = streams().remove(Handle);
    if (!stream) return LAME_ENC_BAD_HANDLE;
    std::lock_guard guard(stream->lock); // let a call in progress finish first
    return LAME_ENC_OK;
  } catch (...) {
    return LAME_ENC_ENCODER_FAILED;
  }
}

extern "C" void beVersion(std::uint8_t* Version) {
  if (!Version) return;
  lame_version_t lame{};
  get_lame_version_numerical(&lame);
  Version[0] = LAME_ENC_VERSION_MAJOR;
  Version[1] = LAME_ENC_VERSION_MINOR;
  Version[2] = static_cast<std::uint8_t>(lame.major);
  Version[3] = static_cast<std::uint8_t>(lame.minor);
  // Then a line of text for people: which encoder does the work.
  char text[LAME_VERSION_RECORD_SIZE - 4];
  std::snprintf(text, sizeof text, "liblame_enc %d.%d on libmp3lame %s", LAME_ENC_VERSION_MAJOR,
                LAME_ENC_VERSION_MINOR, get_lame_version());
  std::memcpy(Version + 4, text, std::strlen(text) + 1);
}

extern "C" std::uint32_t beInfoFrame(std::uint32_t Handle, std::uint8_t* Buffer,
                                     std::uint32_t* Size) {
  if (!Size) return LAME_ENC_BAD_CONFIG;
  const std::uint32_t room = *Size;
  *Size = 0; // a refusal hands out nothing
  if (!Buffer && room > 0) return LAME_ENC_BAD_CONFIG;
  try {
    return withStream(Handle, [&](Stream& s) { return copyInfoFrame(s, Buffer, room, *Size); });
  } catch (...) {
    return LAME_ENC_ENCODER_FAILED;
  }
}

extern "C" std::uint32_t beWriteInfoFrame(std::uint32_t Handle, const char* Mp3FileName) {
  try {
    return withStream(Handle, [&](Stream& s) -> std::uint32_t {
      if (!Mp3FileName && s.shape.infoFrame) return LAME_ENC_BAD_CONFIG;
      return writeInfoFrame(s, Mp3FileName);
    });
  } catch (...) {
    return LAME_ENC_ENCODER_FAILED;
  }
}
