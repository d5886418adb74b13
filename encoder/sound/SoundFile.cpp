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

// The speaker a libsndfile channel position stands for; 0 for none that a mix knows.
std::uint32_t SpeakerOf(int Position) {
  switch (Position) {
  case SF_CHANNEL_MAP_MONO:
  case SF_CHANNEL_MAP_CENTER:
  case SF_CHANNEL_MAP_FRONT_CENTER:
    return 0x4;
  case SF_CHANNEL_MAP_LEFT:
  case SF_CHANNEL_MAP_FRONT_LEFT:
    return 0x1;
  case SF_CHANNEL_MAP_RIGHT:
  case SF_CHANNEL_MAP_FRONT_RIGHT:
    return 0x2;
  case SF_CHANNEL_MAP_LFE:
    return 0x8;
  case SF_CHANNEL_MAP_REAR_LEFT:
    return 0x10;
  case SF_CHANNEL_MAP_REAR_RIGHT:
    return 0x20;
  case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    return 0x40;
  case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    return 0x80;
  case SF_CHANNEL_MAP_REAR_CENTER:
    return 0x100;
  case SF_CHANNEL_MAP_SIDE_LEFT:
    return 0x200;
  case SF_CHANNEL_MAP_SIDE_RIGHT:
    return 0x400;
  case SF_CHANNEL_MAP_TOP_CENTER:
    return 0x800;
  case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    return 0x1000;
  case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    return 0x2000;
  case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    return 0x4000;
  case SF_CHANNEL_MAP_TOP_REAR_LEFT:
    return 0x8000;
  case SF_CHANNEL_MAP_TOP_REAR_CENTER:
    return 0x10000;
  case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
    return 0x20000;
  default:
    return 0;
  }
}

// Ogg Vorbis and Opus keep their own order: L C R, surrounds, then LFE.
std::vector<std::uint32_t> OggSpeakers(int Channels) {
  constexpr std::uint32_t FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, BC = 0x100,
                          SL = 0x200, SR = 0x400;
  switch (Channels) {
  case 3:
    return {FL, FC, FR};
  case 4:
    return {FL, FR, BL, BR};
  case 5:
    return {FL, FC, FR, BL, BR};
  case 6:
    return {FL, FC, FR, BL, BR, LFE};
  case 7:
    return {FL, FC, FR, SL, SR, BC, LFE};
  case 8:
    return {FL, FC, FR, SL, SR, BL, BR, LFE};
  default:
    return {};
  }
}

// Where each channel plays, from the file's own channel map when it has a sound one (some
// headers give back noise for a map they do not hold), else Ogg's order for Ogg; empty: the
// usual order of the count.
std::vector<std::uint32_t> SpeakersOfFile(SNDFILE* File, const SF_INFO& Info) {
  std::vector<int> Map(static_cast<std::size_t>(Info.channels));
  std::vector<std::uint32_t> Speakers = {};
  if (sf_command(File, SFC_GET_CHANNEL_MAP_INFO, Map.data(),
                 static_cast<int>(Map.size() * sizeof(int))) == SF_TRUE) {
    std::uint32_t Seen = 0;
    for (const int Position : Map) {
      const std::uint32_t Speaker = SpeakerOf(Position);
      if (Speaker == 0 || (Seen & Speaker) != 0) {
        Speakers.clear();
        break;
      }
      Seen |= Speaker;
      Speakers.push_back(Speaker);
    }
  }
  if (Speakers.empty() && (Info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
    Speakers = OggSpeakers(Info.channels);
  return Speakers;
}

// Valid UTF-8 (ASCII included) with no control characters but layout ones: text. A sequence
// cut by the end of the sample is given the benefit of the doubt.
bool IsText(const std::uint8_t* P, std::size_t N) {
  if (N == 0) return false;
  for (std::size_t I = 0; I < N;) {
    const std::uint8_t C = P[I];
    if (C < 0x80) {
      if (C < 0x20 && C != '\t' && C != '\n' && C != '\r' && C != '\f') return false;
      if (C == 0x7F) return false;
      ++I;
      continue;
    }
    const std::size_t Length = C >= 0xF0 && C <= 0xF4 ? 4 : C >= 0xE0 ? 3 : C >= 0xC2 ? 2 : 0;
    if (Length == 0 || C > 0xF4) return false;
    for (std::size_t K = 1; K < Length; ++K) {
      if (I + K == N) return true;
      if ((P[I + K] & 0xC0) != 0x80) return false;
    }
    I += Length;
  }
  return true;
}

// What a file that holds no sound seems to hold, from its first bytes, where that is plain.
std::string WhatItHolds(TFileStream& In) {
  if (In.Size() == 0) return "empty";
  std::uint8_t Start[4096];
  const std::size_t N = In.ReadAt(0, Start, sizeof Start);
  const auto Begins = [&](const char* Magic, std::size_t Bytes) {
    return N >= Bytes && std::memcmp(Start, Magic, Bytes) == 0;
  };
  if (Begins("\x89PNG\r\n\x1A\n", 8)) return "PNG picture";
  if (Begins("\xFF\xD8\xFF", 3)) return "JPEG picture";
  if (Begins("GIF87a", 6) || Begins("GIF89a", 6)) return "GIF picture";
  if (Begins("%PDF-", 5)) return "PDF document";
  if (Begins("PK\x03\x04", 4)) return "ZIP archive";
  const std::size_t Bom = Begins("\xEF\xBB\xBF", 3) ? 3 : 0;
  if (IsText(Start + Bom, N - Bom)) return "text";
  return "";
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
  // The file as it is, not a WAV's sound behind a header made for it.
  bool Whole = false;
  std::vector<std::uint32_t> Speakers = {};
};

std::unique_ptr<TSoundSource> OpenSound(TFileStream& In, const TWavLayout& Layout,
                                        const std::string& FileName) {
  if (Layout.Encoding == WAVE_FORMAT_MPEGLAYER3)
    return std::make_unique<TMpegSound>(In, Layout, FileName);
  return std::make_unique<TSoundFile>(In, Layout, FileName);
}

std::unique_ptr<TSoundSource> OpenSoundByContent(TFileStream& In, const std::string& FileName) {
  const TMpegProbe Mpeg = ProbeMpeg(In);
  if (Mpeg.Frames)
    return std::make_unique<TMpegSound>(In, Mpeg.Start, In.Size() - Mpeg.Start, FileName);
  // A sync word whose frames do not follow is not handed to libsndfile, which would take it
  // for MPEG audio all the same.
  if (!Mpeg.Sync && In.Size() != 0)
    if (auto Sound = TSoundFile::ByContent(In)) return Sound;
  const std::string Found = WhatItHolds(In);
  throw ELameError(
      UnsupportedWav(FileName, "not a sound file" + (Found.empty() ? "" : " (" + Found + ")")));
}

TSoundFile::TSoundFile(TFileStream& In, const TWavLayout& Layout, const std::string& FileName)
    : F(new TImpl{TView{In, CanonicalHeader(Layout), Layout.DataStart, 0}}) {
  F->View.Length = F->View.Header.size() + Layout.DataBytes;
  F->Mask = Layout.ChannelMask;
  std::string Reason;
  if (!Open(Reason)) {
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

bool TSoundFile::Open(std::string& Reason) {
  F->Info = {};
  // libsndfile's open writes its process-wide error state, which sf_strerror(nullptr) reads:
  // files opened on several threads take turns, and each is given its own reason.
  static std::mutex OpenLock;
  std::lock_guard Guard(OpenLock);
  F->File = sf_open_virtual(&F->Io, SFM_READ, &F->Info, &F->View);
  if (!F->File) Reason = sf_strerror(nullptr);
  return F->File != nullptr;
}

std::unique_ptr<TSoundFile> TSoundFile::ByContent(TFileStream& In) {
  std::unique_ptr<TSoundFile> Sound(new TSoundFile);
  Sound->F.reset(new TImpl{TView{In, {}, 0, In.Size()}});
  TImpl& I = *Sound->F;
  I.Whole = true;
  std::string Reason;
  if (!Sound->Open(Reason)) return nullptr;
  const int Container = I.Info.format & SF_FORMAT_TYPEMASK;
  // MPEG is told apart more strictly than libsndfile does (it takes random bytes for it), and
  // headerless data is no sound by its content.
  if (Container == SF_FORMAT_MPEG || Container == SF_FORMAT_RAW || I.Info.channels < 1 ||
      I.Info.channels > WAV_MAX_CHANNELS || I.Info.samplerate < 1)
    return nullptr;
  I.Frames = I.Info.frames < 0 ? 0 : static_cast<std::uint64_t>(I.Info.frames);
  I.Speakers = SpeakersOfFile(I.File, I.Info);
  return Sound;
}

bool TSoundFile::Rewind() {
  // Opened again rather than sought: the same decoder from the same start gives the same
  // sound, whatever seeking a format offers.
  if (F->File) sf_close(F->File);
  F->File = nullptr;
  const SF_INFO Before = F->Info;
  F->View.Pos = 0;
  F->View.Reached = 0;
  F->Read = 0;
  std::string Reason;
  return Open(Reason) && F->Info.channels == Before.channels &&
         F->Info.samplerate == Before.samplerate;
}

std::vector<std::uint32_t> TSoundFile::Speakers() const {
  return F->Speakers;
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
    const bool Short = SoundStoppedShort(V.Length - std::min(Reached, V.Length), F->BlockAlign);
    // A file as it is may hold more than its sound after it (tags, other chunks): the decoder
    // gave up only when it also gave less than the header announced.
    const bool Announced = F->Info.frames > 0 && F->Info.frames < SF_COUNT_MAX;
    if (Short && (!F->Whole || (Announced && F->Read < F->Frames))) throw ELameError("Read Error");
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
