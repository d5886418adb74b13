// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundFile.h"

#include "Classes.h"
#include "LameError.h"
#include "MpegSound.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// The file as libsndfile is shown it: the canonical header, then the file's sound bytes.
struct TView {
  TFileStream& In;
  std::vector<std::uint8_t> Header;
  std::uint64_t DataStart;
  std::uint64_t Length;
  std::uint64_t Pos = 0;
  std::uint64_t Reached = 0; // how far the decoder has read
  // The file gave fewer bytes than it held when it was judged: cut short or unreadable.
  bool Failed = false;
};

TView& ViewOf(void* User) {
  return *static_cast<TView*>(User);
}

sf_count_t ViewLength(void* User) {
  return static_cast<sf_count_t>(ViewOf(User).Length);
}

sf_count_t ViewSeek(sf_count_t Offset, int Whence, void* User) {
  TView& V = ViewOf(User);
  const sf_count_t Base = Whence == SEEK_CUR   ? static_cast<sf_count_t>(V.Pos)
                          : Whence == SEEK_END ? static_cast<sf_count_t>(V.Length)
                                               : 0;
  if (Base + Offset < 0) return -1;
  V.Pos = static_cast<std::uint64_t>(Base + Offset);
  return static_cast<sf_count_t>(V.Pos);
}

sf_count_t ViewRead(void* Out, sf_count_t Count, void* User) {
  TView& V = ViewOf(User);
  auto* To = static_cast<std::uint8_t*>(Out);
  std::uint64_t Want = V.Pos >= V.Length ? 0 : std::min<std::uint64_t>(Count, V.Length - V.Pos);
  std::uint64_t Done = 0;
  if (V.Pos < V.Header.size() && Want > 0) {
    const auto N = std::min<std::uint64_t>(Want, V.Header.size() - V.Pos);
    std::memcpy(To, V.Header.data() + V.Pos, N);
    Done += N;
  }
  if (Done < Want) {
    const std::uint64_t At = V.DataStart + (V.Pos + Done - V.Header.size());
    const auto Rest = static_cast<std::size_t>(Want - Done);
    const std::size_t Got = V.In.ReadAt(At, To + Done, Rest);
    if (Got != Rest) V.Failed = true;
    Done += Got;
  }
  V.Pos += Done;
  V.Reached = std::max(V.Reached, V.Pos);
  return static_cast<sf_count_t>(Done);
}

sf_count_t ViewWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t ViewTell(void* User) {
  return static_cast<sf_count_t>(ViewOf(User).Pos);
}

// Why a WAV's sound cannot be decoded. libsndfile's own reason is given only where the
// format is not one of the codecs it is known not to decode: for those it says nothing useful.
std::string Undecodable(std::uint16_t Code, const char* Reason) {
  struct TName {
    std::uint16_t Code;
    const char* Name;
  };
  static constexpr TName Names[] = {
      {0x0050, "MPEG audio"},          {0x0092, "Dolby AC-3"},
      {0x00FF, "AAC audio"},           {0x1610, "AAC audio"},
      {0x0160, "Windows Media Audio"}, {0x0161, "Windows Media Audio"},
      {0x0162, "Windows Media Audio"}, {0x0163, "Windows Media Audio"},
      {0x2000, "Dolby AC-3"},          {0x2001, "DTS audio"},
      {0xF1AC, "FLAC audio"},
  };
  char Hex[8];
  std::snprintf(Hex, sizeof Hex, "0x%X", Code);
  for (const auto& N : Names)
    if (N.Code == Code) return std::string(N.Name) + " inside WAV (format code " + Hex + ")";
  return std::string("format code ") + Hex + " not decoded (" + Reason + ")";
}

// Reading these as 16-bit integers loses nothing.
bool HoldsIn16Bits(int Format) {
  switch (Format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_PCM_16:
  case SF_FORMAT_ULAW:
  case SF_FORMAT_ALAW:
  case SF_FORMAT_IMA_ADPCM:
  case SF_FORMAT_MS_ADPCM:
  case SF_FORMAT_GSM610:
  case SF_FORMAT_G721_32:
  case SF_FORMAT_G723_24:
  case SF_FORMAT_G723_40:
    return true;
  default:
    return false;
  }
}

} // namespace

struct TSoundFile::TImpl {
  TView View;
  SF_VIRTUAL_IO Io{ViewLength, ViewSeek, ViewRead, ViewWrite, ViewTell};
  SF_INFO Info{};
  SNDFILE* File = nullptr;
  std::uint32_t Mask = 0;
  std::uint64_t Frames = 0;
  std::uint64_t Limit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t Read = 0;
  std::uint16_t BlockAlign = 0;
};

std::unique_ptr<TSoundSource> OpenSound(TFileStream& In, const TWavLayout& Layout,
                                        const std::string& FileName) {
  if (Layout.Encoding == WAVE_FORMAT_MPEGLAYER3)
    return std::make_unique<TMpegSound>(In, Layout, FileName);
  return std::make_unique<TSoundFile>(In, Layout, FileName);
}

TSoundFile::TSoundFile(TFileStream& In, const TWavLayout& Layout, const std::string& FileName)
    : F(new TImpl{TView{In, CanonicalHeader(Layout), Layout.DataStart, 0}}) {
  F->View.Length = F->View.Header.size() + Layout.DataBytes;
  F->Mask = Layout.ChannelMask;
  std::string Reason;
  {
    // libsndfile's open writes its process-wide error state, which sf_strerror(nullptr) reads:
    // files opened on several threads take turns, and each is given its own reason.
    static std::mutex OpenLock;
    std::lock_guard Guard(OpenLock);
    F->File = sf_open_virtual(&F->Io, SFM_READ, &F->Info, &F->View);
    if (!F->File) Reason = sf_strerror(nullptr);
  }
  if (!F->File) {
    throw ELameError(
        UnsupportedWav(FileName, Undecodable(Layout.Encoding ? Layout.Encoding : Layout.FormatTag,
                                             Reason.c_str())));
  }
  F->Frames = F->Info.frames < 0 ? 0 : static_cast<std::uint64_t>(F->Info.frames);
  F->BlockAlign = Layout.BlockAlign;
  // A codec's last block is decoded whole; the fact chunk says where the sound really ends.
  const bool Coded =
      Layout.Encoding != WAVE_FORMAT_PCM && Layout.Encoding != WAVE_FORMAT_IEEE_FLOAT;
  if (Coded && Layout.FactSamples != 0) {
    F->Limit = Layout.FactSamples;
    F->Frames = std::min<std::uint64_t>(F->Frames, F->Limit);
  }
}

TSoundFile::~TSoundFile() {
  if (F->File) sf_close(F->File);
}

unsigned TSoundFile::Channels() const {
  return static_cast<unsigned>(F->Info.channels);
}

double TSoundFile::SampleRate() const {
  return F->Info.samplerate;
}

std::uint64_t TSoundFile::Frames() const {
  return F->Frames;
}

std::uint32_t TSoundFile::ChannelMask() const {
  return F->Mask;
}

bool TSoundFile::Exact16() const {
  return HoldsIn16Bits(F->Info.format);
}

sf_count_t TSoundFile::Allowed(std::size_t Count) const {
  return static_cast<sf_count_t>(std::min<std::uint64_t>(Count, F->Limit - F->Read));
}

std::size_t TSoundFile::Checked(sf_count_t Asked, sf_count_t Frames) {
  if (F->View.Failed) throw ELameError("Read Error");
  const std::size_t N = Frames < 0 ? 0 : static_cast<std::size_t>(Frames);
  F->Read += N;
  // Read until the decoder gives no more, then judge how far into the data it got.
  if (Asked > 0 && N == 0) {
    const TView& V = F->View;
    const std::uint64_t Reached = std::max<std::uint64_t>(V.Reached, V.Header.size());
    if (SoundStoppedShort(V.Length - std::min(Reached, V.Length), F->BlockAlign))
      throw ELameError("Read Error");
  }
  return N;
}

std::size_t TSoundFile::ReadFloat(float* Frames, std::size_t Count) {
  const sf_count_t Asked = Allowed(Count);
  return Checked(Asked, sf_readf_float(F->File, Frames, Asked));
}

std::size_t TSoundFile::ReadShort(std::int16_t* Frames, std::size_t Count) {
  const sf_count_t Asked = Allowed(Count);
  return Checked(Asked, sf_readf_short(F->File, Frames, Asked));
}
