// SPDX-License-Identifier: GPL-3.0-or-later
#include "WavHeader.h"

#include "Classes.h"
#include "LameError.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The rest of the standard sub-format GUID, after its two-byte format code.
constexpr std::uint8_t SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads the header through one buffer: a flood of tiny chunks costs a memcpy each, not a
// system call. Positioned reads leave the stream where the run has it.
class TBufferedReader {
public:
  explicit TBufferedReader(TFileStream& In) : FIn(In), FSize(In.Size()) {}

  std::uint64_t Size() const { return FSize; }

  // False when the file holds fewer than Count bytes from Pos on.
  bool ReadAt(std::uint64_t Pos, void* Out, std::size_t Count) {
    if (Pos > FSize || FSize - Pos < Count) return false;
    auto* To = static_cast<std::uint8_t*>(Out);
    while (Count > 0) {
      if (Pos < FStart || Pos >= FStart + FFill) {
        FStart = Pos;
        FFill = FIn.ReadAt(Pos, FBuffer.data(), FBuffer.size());
        if (FFill == 0) return false;
      }
      const std::size_t Offset = static_cast<std::size_t>(Pos - FStart);
      const std::size_t N = std::min(Count, FFill - Offset);
      std::memcpy(To, FBuffer.data() + Offset, N);
      To += N;
      Pos += N;
      Count -= N;
    }
    return true;
  }

private:
  TFileStream& FIn;
  std::uint64_t FSize;
  std::uint64_t FStart = 0;
  std::size_t FFill = 0;
  std::array<std::uint8_t, 64 * 1024> FBuffer;
};

class TFields {
public:
  explicit TFields(bool BigEndian) : FBig(BigEndian) {}
  std::uint64_t Get(const std::uint8_t* P, int Bytes) const {
    std::uint64_t V = 0;
    for (int I = 0; I < Bytes; ++I)
      V |= std::uint64_t{P[FBig ? Bytes - 1 - I : I]} << (8 * I);
    return V;
  }
  std::uint16_t U16(const std::uint8_t* P) const { return static_cast<std::uint16_t>(Get(P, 2)); }
  std::uint32_t U32(const std::uint8_t* P) const { return static_cast<std::uint32_t>(Get(P, 4)); }
  void Put(std::vector<std::uint8_t>& Out, std::uint64_t V, int Bytes) const {
    for (int I = 0; I < Bytes; ++I)
      Out.push_back(static_cast<std::uint8_t>(V >> (8 * (FBig ? Bytes - 1 - I : I))));
  }

private:
  bool FBig;
};

// Byte by byte, as Put does: a range insert into the empty header makes GCC 12 at -O3 see a
// copy into a zero-sized buffer on a path that never runs, and warn.
void PutTag(std::vector<std::uint8_t>& Out, const char* Tag) {
  for (int I = 0; I < 4; ++I)
    Out.push_back(static_cast<std::uint8_t>(Tag[I]));
}

std::string Join(const std::vector<std::string>& Parts) {
  std::string Out;
  for (const auto& P : Parts)
    Out += (Out.empty() ? "" : ", ") + P;
  return Out;
}

// What the canonical header's RIFF size counts: "WAVE", the chunks kept, and the sound.
std::uint64_t CanonicalRiffBytes(const TWavLayout& L) {
  const auto Padded = [](std::size_t N) { return N + (N & 1u); };
  const std::uint64_t Chunks =
      8 + Padded(L.Fmt.size()) + (L.Fact.empty() ? 0 : 8 + Padded(L.Fact.size()));
  return 4 + Chunks + 8 + L.DataBytes;
}

void ReadFormat(TWavLayout& L, const TFields& F) {
  const std::uint8_t* P = L.Fmt.data();
  L.FormatTag = F.U16(P);
  L.Channels = F.U16(P + 2);
  L.SampleRate = F.U32(P + 4);
  L.BlockAlign = F.U16(P + 12);
  L.BitsPerSample = F.U16(P + 14);
  L.Encoding = L.FormatTag;
  if (L.FormatTag == WAVE_FORMAT_EXTENSIBLE) {
    L.ChannelMask = F.U32(P + 20);
    const bool Standard = std::memcmp(P + 26, SubFormatTail, sizeof SubFormatTail) == 0;
    L.Encoding = Standard ? F.U16(P + 24) : 0;
  }
}

// The codings whose fields can be judged before anything is decoded: the sample widths each
// one takes, and whether its samples come in blocks of their own.
struct TCoding {
  std::uint16_t Code;
  const char* Name;
  std::uint16_t MinBits, MaxBits; // 0, 0: the field is not looked at
  bool FloatWidths;               // 32 or 64 only
  bool Blocks;
};

constexpr TCoding Codings[] = {
    {WAVE_FORMAT_PCM, "PCM", 1, 32, false, false},
    {WAVE_FORMAT_IEEE_FLOAT, "float", 32, 64, true, false},
    {WAVE_FORMAT_ALAW, "A-law", 8, 8, false, false},
    {WAVE_FORMAT_MULAW, "u-law", 8, 8, false, false},
    {WAVE_FORMAT_MS_ADPCM, "MS ADPCM", 4, 4, false, true},
    {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", 4, 4, false, true},
    {WAVE_FORMAT_GSM610, "GSM 6.10", 0, 0, false, true},
};

const TCoding* CodingOf(std::uint16_t Code) {
  for (const TCoding& C : Codings)
    if (C.Code == Code) return &C;
  return nullptr;
}

std::string BitsAllowed(const TCoding& C) {
  if (C.FloatWidths) return "32 or 64";
  if (C.MinBits == C.MaxBits) return std::to_string(C.MinBits);
  return std::to_string(C.MinBits) + " to " + std::to_string(C.MaxBits);
}

// What makes the format itself impossible, all at once.
std::vector<std::string> FormatProblems(const TWavLayout& L) {
  std::vector<std::string> Problems;
  if (L.Channels == 0) Problems.push_back("0 channels");
  if (L.Channels > WAV_MAX_CHANNELS)
    Problems.push_back(std::to_string(L.Channels) + " channels (at most " +
                       std::to_string(WAV_MAX_CHANNELS) + ")");
  if (L.SampleRate == 0) Problems.push_back("sample rate 0 Hz");
  if (L.SampleRate > WAV_MAX_SAMPLE_RATE)
    Problems.push_back("sample rate " + std::to_string(L.SampleRate) + " Hz (at most " +
                       std::to_string(WAV_MAX_SAMPLE_RATE) + " Hz)");
  const TCoding* C = CodingOf(L.Encoding);
  if (!C) return Problems;
  const unsigned Bits = L.BitsPerSample;
  const bool BitsFit =
      C->MaxBits == 0 ||
      (C->FloatWidths ? Bits == 32 || Bits == 64 : Bits >= C->MinBits && Bits <= C->MaxBits);
  if (!BitsFit)
    Problems.push_back(std::to_string(Bits) + " bits per sample for " + C->Name + " (" +
                       BitsAllowed(*C) + ")");
  if (C->Blocks) {
    if (L.BlockAlign == 0) Problems.push_back("block align 0");
  } else if (BitsFit && L.Channels != 0) {
    const unsigned Expected = L.Channels * ((Bits + 7u) / 8u);
    if (L.BlockAlign != Expected)
      Problems.push_back("block align " + std::to_string(L.BlockAlign) + ", expected " +
                         std::to_string(Expected));
  }
  return Problems;
}

} // namespace

bool TWavLayout::IsPcm16LittleEndian() const {
  return Encoding == WAVE_FORMAT_PCM && BitsPerSample == 16 && !BigEndian;
}

bool SoundStoppedShort(std::uint64_t Undecoded, std::uint16_t BlockAlign) {
  return Undecoded > std::max<std::uint64_t>(8 << 10, BlockAlign);
}

std::string UnsupportedWav(const std::string& FileName, const std::string& Problems) {
  return "Unsupported WAV format in \"" + FileName + "\": " + Problems;
}

TWavLayout ReadWavLayout(TFileStream& In, const std::string& FileName) {
  const auto Refuse = [&FileName](const std::string& Problems) {
    throw ELameError(UnsupportedWav(FileName, Problems));
  };
  TBufferedReader R(In);
  std::uint8_t Riff[4] = {};
  R.ReadAt(0, Riff, 4);
  TWavLayout L;
  L.BigEndian = std::memcmp(Riff, "RIFX", 4) == 0;
  const TFields F(L.BigEndian);
  // RF64 and BW64 keep the real sizes of a large file in "ds64"; all ones in "data" points there.
  std::uint64_t Ds64DataBytes = 0;
  bool HaveFmt = false;
  std::uint64_t Chunks = 0;
  std::uint64_t Pos = 12;
  std::uint8_t Head[8];
  while (R.ReadAt(Pos, Head, sizeof Head)) {
    if (++Chunks > WAV_MAX_CHUNKS_BEFORE_DATA)
      Refuse("damaged header: more than " + std::to_string(WAV_MAX_CHUNKS_BEFORE_DATA) +
             " chunks before the data");
    if (Pos > WAV_MAX_BYTES_BEFORE_DATA)
      Refuse("damaged header: more than " + std::to_string(WAV_MAX_BYTES_BEFORE_DATA >> 20) +
             " MiB before the data");
    const std::uint32_t Size = F.U32(Head + 4);
    Pos += 8;
    const std::uint64_t Left = R.Size() - Pos;
    // The chunks read into memory: judged by their declared size before anything is allocated.
    const auto ReadBody = [&](const char* Tag, std::vector<std::uint8_t>& Body) {
      if (Size > WAV_MAX_CHUNK_IN_MEMORY)
        Refuse(std::string("damaged header: ") + Tag + " chunk too large (" + std::to_string(Size) +
               " bytes, at most " + std::to_string(WAV_MAX_CHUNK_IN_MEMORY) + ")");
      if (Size > Left) Refuse(std::string("truncated ") + Tag + " chunk");
      Body.resize(Size);
      if (!R.ReadAt(Pos, Body.data(), Size)) Refuse(std::string("truncated ") + Tag + " chunk");
    };
    if (std::memcmp(Head, "fmt ", 4) == 0) {
      ReadBody("fmt", L.Fmt);
      if (Size < 16) Refuse("truncated fmt chunk");
      if (F.U16(L.Fmt.data()) == WAVE_FORMAT_EXTENSIBLE && Size < 40) Refuse("truncated fmt chunk");
      ReadFormat(L, F);
      HaveFmt = true;
    } else if (std::memcmp(Head, "fact", 4) == 0) {
      ReadBody("fact", L.Fact);
      if (Size >= 4) L.FactSamples = F.U32(L.Fact.data());
    } else if (std::memcmp(Head, "ds64", 4) == 0 && Size >= 16 && Size <= Left) {
      std::uint8_t Ds64[16];
      if (R.ReadAt(Pos, Ds64, sizeof Ds64)) Ds64DataBytes = F.Get(Ds64 + 8, 8);
    } else if (std::memcmp(Head, "data", 4) == 0) {
      if (!HaveFmt) Refuse("missing fmt chunk before data chunk");
      const std::uint64_t Declared =
          Size == 0xFFFFFFFFu && Ds64DataBytes != 0 ? Ds64DataBytes : Size;
      L.DataStart = Pos;
      // Writers that stream leave the size at 0 or all ones; a cut file claims more than it has.
      L.DataBytes = Declared == 0 || Declared == 0xFFFFFFFFu || Declared > Left ? Left : Declared;
      auto Problems = FormatProblems(L);
      // RIFX has no ds64: a header for more sound than its 32-bit sizes count cannot be made.
      if (L.BigEndian && CanonicalRiffBytes(L) > 0xFFFFFFFFu)
        Problems.push_back(std::to_string(L.DataBytes) +
                           " bytes of sound in a big-endian (RIFX) file (its sizes count at most "
                           "4 GiB)");
      if (!Problems.empty()) Refuse(Join(Problems));
      return L;
    }
    Pos += std::uint64_t{Size} + (Size & 1u);
  }
  throw ELameError(UnsupportedWav(FileName, HaveFmt ? "missing data chunk" : "missing fmt chunk"));
}

TWavTagChunks FindTagChunks(TFileStream& In, const TWavLayout& Layout) {
  TWavTagChunks Found;
  TBufferedReader R(In);
  std::uint8_t Head[12];
  if (Layout.BigEndian || !R.ReadAt(0, Head, 12) || std::memcmp(Head, "RIFF", 4) != 0 ||
      std::memcmp(Head + 8, "WAVE", 4) != 0)
    return Found;
  std::uint64_t Chunks = 0;
  const auto Walk = [&](std::uint64_t Pos, std::uint64_t End) {
    while (Pos < End && End - Pos >= 8 && R.ReadAt(Pos, Head, 8)) {
      if (++Chunks > WAV_MAX_TAG_WALK_CHUNKS) return;
      const std::uint32_t Size = static_cast<std::uint32_t>(Head[4] | Head[5] << 8 | Head[6] << 16 |
                                                            std::uint32_t{Head[7]} << 24);
      Pos += 8;
      // A chunk cut by the end of the file is damage; nothing can follow it.
      if (Size > R.Size() - Pos) return;
      const TWavChunk Chunk{Pos, Size};
      const auto Is = [&Head](const char* Id) { return std::memcmp(Head, Id, 4) == 0; };
      if ((Is("id3 ") || Is("ID3 ")) && !Found.Id3) {
        Found.Id3 = Chunk;
      } else if (Is("bext") && !Found.Bext) {
        Found.Bext = Chunk;
      } else if (Is("LIST") && !Found.Info && Size >= 4) {
        std::uint8_t Type[4];
        if (R.ReadAt(Pos, Type, 4) && std::memcmp(Type, "INFO", 4) == 0) Found.Info = Chunk;
      }
      Pos += std::uint64_t{Size} + (Size & 1u);
    }
  };
  if (Layout.DataStart >= 8) Walk(12, Layout.DataStart - 8);
  const std::uint64_t AfterData = Layout.DataStart + Layout.DataBytes + (Layout.DataBytes & 1u);
  Walk(AfterData, R.Size());
  return Found;
}

std::vector<std::uint8_t> CanonicalHeader(const TWavLayout& L) {
  const TFields F(L.BigEndian);
  const std::uint64_t RiffBytes = CanonicalRiffBytes(L);
  const bool Rf64 = RiffBytes > 0xFFFFFFFFu;

  std::vector<std::uint8_t> H;
  PutTag(H, Rf64 ? "RF64" : L.BigEndian ? "RIFX" : "RIFF");
  F.Put(H, Rf64 ? 0xFFFFFFFFu : RiffBytes, 4);
  PutTag(H, "WAVE");
  if (Rf64) {
    PutTag(H, "ds64");
    F.Put(H, 28, 4);
    F.Put(H, RiffBytes + 36, 8);
    F.Put(H, L.DataBytes, 8);
    F.Put(H, L.BlockAlign ? L.DataBytes / L.BlockAlign : 0, 8);
    F.Put(H, 0, 4);
  }
  const auto PutChunk = [&](const char* Tag, const std::vector<std::uint8_t>& Body) {
    PutTag(H, Tag);
    F.Put(H, Body.size(), 4);
    H.insert(H.end(), Body.begin(), Body.end());
    if (Body.size() & 1u) H.push_back(0);
  };
  PutChunk("fmt ", L.Fmt);
  if (!L.Fact.empty()) PutChunk("fact", L.Fact);
  PutTag(H, "data");
  F.Put(H, Rf64 ? 0xFFFFFFFFu : L.DataBytes, 4);
  return H;
}
