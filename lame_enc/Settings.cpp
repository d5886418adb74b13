// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include <algorithm>
#include <cstdarg>
#include <mutex>

namespace lame_enc {

namespace {

enum class Mpeg { None, V1, V2, V25 };

Mpeg mpegFor(std::uint32_t rate) {
  switch (rate) {
  case 32000:
  case 44100:
  case 48000:
    return Mpeg::V1;
  case 16000:
  case 22050:
  case 24000:
    return Mpeg::V2;
  case 8000:
  case 11025:
  case 12000:
    return Mpeg::V25;
  default:
    return Mpeg::None;
  }
}

bool contains(const auto& table, std::uint32_t value) {
  return std::ranges::find(table, value) != std::ranges::end(table);
}

// The frame header's bit rate tables: libmp3lame would round anything else to its nearest
// entry without a word.
bool bitrateFits(Mpeg mpeg, std::uint32_t kbps) {
  static constexpr std::uint32_t mpeg1[] = {32,  40,  48,  56,  64,  80,  96,
                                            112, 128, 160, 192, 224, 256, 320};
  static constexpr std::uint32_t mpeg2[] = {8,  16, 24, 32,  40,  48,  56,
                                            64, 80, 96, 112, 128, 144, 160};
  switch (mpeg) {
  case Mpeg::V1:
    return contains(mpeg1, kbps);
  case Mpeg::V2:
    return contains(mpeg2, kbps);
  case Mpeg::V25:
    return kbps <= 64 && contains(mpeg2, kbps);
  default:
    return false;
  }
}

MPEG_mode lameMode(std::int32_t mode) {
  switch (mode) {
  case LAME_MODE_JSTEREO:
    return JOINT_STEREO;
  case LAME_MODE_DUALCHANNEL:
    return DUAL_CHANNEL;
  case LAME_MODE_MONO:
    return MONO;
  default: // LAME_MODE_STEREO: checkConfig lets no other value through
    return STEREO;
  }
}

// libmp3lame's VBR folds algorithm levels 0-4 into 0 and 8-9 into 7, so NORMAL keeps its
// default (3, what the lame program uses). In constant bit rate on two channels levels
// below 4 sound worse than 4, so HIGH is 4 there; mono may use 2.
int algorithmQuality(std::uint32_t quality, bool vbr, int channels) {
  switch (quality) {
  case HIGH_QUALITY:
    return vbr ? 0 : channels == 1 ? 2 : 4;
  case NORMAL_QUALITY:
    return vbr ? 3 : 5;
  case LOW_QUALITY:
    return 7;
  default: // VOICE_QUALITY
    return 5;
  }
}

// Speech needs little above 12 kHz; never raise the cutoff libmp3lame would pick itself.
constexpr int kVoiceLowpassHz = 12000;

void quiet(const char*, va_list) {}

void applySettings(lame_t gfp, const TLameConfig& c, int channels) {
  lame_set_errorf(gfp, quiet);
  lame_set_debugf(gfp, quiet);
  lame_set_msgf(gfp, quiet);
  lame_set_num_channels(gfp, channels);
  lame_set_in_samplerate(gfp, static_cast<int>(c.SampleRate));
  lame_set_out_samplerate(gfp, static_cast<int>(c.SampleRate));
  lame_set_mode(gfp, lameMode(c.Mode));
  if (c.EnableVBR) {
    lame_set_VBR(gfp, vbr_default);
    lame_set_VBR_q(gfp, c.VBRQuality);
    lame_set_VBR_min_bitrate_kbps(gfp, static_cast<int>(c.Bitrate));
    lame_set_VBR_max_bitrate_kbps(gfp, static_cast<int>(c.MaxBitrate));
  } else {
    lame_set_VBR(gfp, vbr_off);
    lame_set_brate(gfp, static_cast<int>(c.Bitrate));
  }
  lame_set_quality(gfp, algorithmQuality(c.Quality, c.EnableVBR != 0, channels));
  lame_set_error_protection(gfp, c.CRC != 0);
  lame_set_copyright(gfp, c.Copyright != 0);
  lame_set_original(gfp, c.Original != 0);
  lame_set_extension(gfp, c.Private != 0);
  lame_set_bWriteVbrTag(gfp, c.WriteVBRHeader != 0);
  lame_set_write_id3tag_automatic(gfp, 0);
}

// A throw-away encoder with the same settings, to learn what libmp3lame makes of them.
class Probe {
public:
  Probe(const TLameConfig& c, int channels) : gfp_(lame_init()) {
    if (!gfp_) return;
    applySettings(gfp_.get(), c, channels);
    ok_ = lame_init_params(gfp_.get()) >= 0;
  }

  // The cutoff libmp3lame picks itself, or -1.
  int lowpass() const { return ok_ ? lame_get_lowpassfreq(gfp_.get()) : -1; }

  // Whether a one-frame stream ends with a filled information frame.
  bool writesInfoFrame() {
    if (!ok_) return false;
    static const short silence[kFramesPerChunk] = {};
    unsigned char out[worstCaseBytes(kFramesPerChunk)];
    if (lame_encode_buffer(gfp_.get(), silence, silence, kFramesPerChunk, out, sizeof out) < 0 ||
        lame_encode_flush(gfp_.get(), out, sizeof out) < 0)
      return false;
    unsigned char frame[kMaxFrameBytes];
    const std::size_t size = lame_get_lametag_frame(gfp_.get(), frame, sizeof frame);
    return size > 0 && size <= sizeof frame;
  }

private:
  LameHandle gfp_;
  bool ok_ = false;
};

} // namespace

std::uint32_t checkConfig(const TLameConfig& c) {
  if (c.Kind != LAME_CONFIG_KIND || c.LayoutVersion != LAME_CONFIG_LAYOUT ||
      c.Size != LAME_CONFIG_SIZE)
    return LAME_ENC_BAD_CONFIG;
  // Room for later layouts: whatever they put there, this one cannot honour.
  if (std::ranges::any_of(c.Reserved, [](std::uint8_t b) { return b != 0; }))
    return LAME_ENC_BAD_CONFIG;

  const Mpeg mpeg = mpegFor(c.SampleRate);
  // No resampling: the output rate is the input rate, and the MPEG version follows from it.
  // The version field holds the 1 every caller writes, whatever the rate.
  const bool fixedFieldsOk = (c.OutSampleRate == 0 || c.OutSampleRate == c.SampleRate) &&
                             c.MpegVersion == LAME_MPEG1 && c.PsyModel == 0 && c.Emphasis == 0;
  if (!fixedFieldsOk || mpeg == Mpeg::None) return LAME_ENC_BAD_SETTING;
  if (c.Mode < LAME_MODE_STEREO || c.Mode > LAME_MODE_MONO || c.Quality > VOICE_QUALITY)
    return LAME_ENC_BAD_SETTING;
  if (!bitrateFits(mpeg, c.Bitrate)) return LAME_ENC_BAD_SETTING;
  if (c.EnableVBR && (!bitrateFits(mpeg, c.MaxBitrate) || c.Bitrate > c.MaxBitrate ||
                      c.VBRQuality < 0 || c.VBRQuality > 9))
    return LAME_ENC_BAD_SETTING;
  return LAME_ENC_OK;
}

SetupLock::SetupLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

SetupLock::~SetupLock() {
  pthread_rwlock_destroy(&lock_);
}

void SetupLock::lock() {
  pthread_rwlock_wrlock(&lock_);
}

void SetupLock::unlock() {
  pthread_rwlock_unlock(&lock_);
}

void SetupLock::lock_shared() {
  pthread_rwlock_rdlock(&lock_);
}

void SetupLock::unlock_shared() {
  pthread_rwlock_unlock(&lock_);
}

SetupLock& setupLock() {
  static SetupLock lock;
  return lock;
}

std::uint32_t configure(lame_t gfp, const TLameConfig& c, StreamShape& shape) {
  // The probes' lame_init and lame_init_params included.
  std::lock_guard guard(setupLock());
  shape.channels = c.Mode == LAME_MODE_MONO ? 1 : 2;
  shape.infoFrame = c.WriteVBRHeader != 0;
  applySettings(gfp, c, shape.channels);
  if (c.Quality == VOICE_QUALITY) {
    const int own = Probe(c, shape.channels).lowpass();
    if (own < 0) return LAME_ENC_BAD_SETTING;
    lame_set_lowpassfreq(gfp, std::min(own, kVoiceLowpassHz));
  }
  // A constant-rate frame can be too small for the information frame, and libmp3lame then
  // drops it silently. VBR streams use a frame size that always holds it.
  if (shape.infoFrame && !c.EnableVBR && !Probe(c, shape.channels).writesInfoFrame())
    return LAME_ENC_BAD_SETTING;
  if (lame_init_params(gfp) < 0) return LAME_ENC_BAD_SETTING;

  // libmp3lame adjusts some settings silently; a changed one is a refusal.
  const bool kept =
      lame_get_out_samplerate(gfp) == static_cast<int>(c.SampleRate) &&
      lame_get_num_channels(gfp) == shape.channels && lame_get_mode(gfp) == lameMode(c.Mode) &&
      (c.EnableVBR ? lame_get_VBR_min_bitrate_kbps(gfp) == static_cast<int>(c.Bitrate) &&
                         lame_get_VBR_max_bitrate_kbps(gfp) == static_cast<int>(c.MaxBitrate)
                   : lame_get_brate(gfp) == static_cast<int>(c.Bitrate));
  return kept ? LAME_ENC_OK : LAME_ENC_BAD_SETTING;
}

} // namespace lame_enc
