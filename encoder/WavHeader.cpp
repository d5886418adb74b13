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
// Bounds what a fmt or fact chunk's stated size can make the reader allocate.
constexpr std::uint32_t MaxFmtBytes = 1 << 16;

// Reads the header through one buffer: a flood of tiny chunks costs a memcpy each, not a
// seek and a read.
class TBufferedReader {
public:
  explicit TBufferedReader(TFileStream& In) : FIn(In), FSize(In.Size()) {}

  std::uint64_t Size() const { return FSize; }

  // False when the file holds fewer than Count bytes from Pos on.
  bool ReadAt(std::uint64_t Pos, void* Out, std::size_t Count) {
    // Pos is compared first, so the subtraction cannot wrap below zero.
    if (Pos > FSize || FSize - Pos < Count) return false;
    auto* To = static_cast<std::uint8_t*>(Out);
    while (Count > 0) {
      if (Pos < FStart || Pos >= FStart + FFill) {
        if (!FIn.Seek(Pos)) return false;
        FStart = Pos;
        // The fill may come up short near the end or on a partial read; the loop then refills from
        // the new Pos. A fill of nothing leaves FFill at 0, so no later call takes stale bytes.
        FFill = FIn.Read(FBuffer.data(), FBuffer.size());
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

// Carries the file's byte order, so the parser and the header writer share one set of offsets for
// RIFF and RIFX.
class TFields {
public:
  explicit TFields(bool BigEndian) : FBig(BigEndian) {}
  // Builds the value from its lowest byte up. The bytes 12 34 (hex) give 0x3412 in little-endian
  // order and 0x1234 in big-endian, where the last byte is taken first.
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

void PutTag(std::vector<std::uint8_t>& Out, const char* Tag) {
  Out.insert(Out.end(), Tag, Tag + 4);
}

std::string Join(const std::vector<std::string>& Parts) {
  std::string Out;
  for (const auto& P : Parts)
    Out += (Out.empty() ? "" : ", ") + P;
  return Out;
}

// Needs at least 16 bytes in L.Fmt, and 40 when the tag is WAVE_FORMAT_EXTENSIBLE; ReadWavLayout
// checks both before calling.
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
    // An extensible format names its real coding in the GUID's first two bytes, which count only
    // if the other 14 are the standard ones; otherwise Encoding is 0.
    L.Encoding = Standard ? F.U16(P + 24) : 0;
  }
}

// What makes the format itself impossible, all at once.
std::vector<std::string> FormatProblems(const TWavLayout& L) {
  std::vector<std::string> Problems;
  if (L.Channels == 0) Problems.push_back("0 channels");
  if (L.SampleRate == 0) Problems.push_back("sample rate 0 Hz");
  const bool Plain = L.Encoding == WAVE_FORMAT_PCM || L.Encoding == WAVE_FORMAT_IEEE_FLOAT ||
                     L.Encoding == WAVE_FORMAT_ALAW || L.Encoding == WAVE_FORMAT_MULAW;
  if (Plain && L.BitsPerSample == 0) Problems.push_back("0 bits per sample");
  if (Plain && L.Channels != 0 && L.BitsPerSample != 0) {
    // Each sample takes whole bytes: 2 channels of 24 bits give 2 * 3 = 6, and 12-bit samples take
    // 2 bytes each.
    const unsigned Expected = L.Channels * ((L.BitsPerSample + 7u) / 8u);
    if (L.BlockAlign != Expected)
      Problems.push_back("block align " + std::to_string(L.BlockAlign) + ", expected " +
                         std::to_string(Expected));
  }
  return Problems;
}

} // namespace

// Goes by Encoding, not FormatTag, so PCM inside an extensible format counts too.
bool TWavLayout::IsPcm(std::uint16_t Bits) const {
  return Encoding == WAVE_FORMAT_PCM && BitsPerSample == Bits;
}

std::string UnsupportedWav(const std::string& FileName, const std::string& Problems) {
  return "Unsupported WAV format in \"" + FileName + "\": " + Problems;
}

// Walks the chunks in file order, collecting fmt, fact and ds64, and returns at the first data
// chunk; whatever follows the sound is not looked at. Each way out other than that return raises
// ELameError.
TWavLayout ReadWavLayout(TFileStream& In, const std::string& FileName) {
  const auto Refuse = [&FileName](const std::string& Problems) {
    throw ELameError(UnsupportedWav(FileName, Problems));
  };
  TBufferedReader R(In);
  std::uint8_t Riff[4] = {};
  // A file too short for this leaves Riff zeroed, and the walk below then ends at once with
  // "missing fmt chunk".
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
    if (std::memcmp(Head, "fmt ", 4) == 0) {
      if (Size < 16 || Size > Left || Size > MaxFmtBytes) Refuse("truncated fmt chunk");
      L.Fmt.resize(Size);
      if (!R.ReadAt(Pos, L.Fmt.data(), Size)) Refuse("truncated fmt chunk");
      // The sub-format GUID ends at byte 26 + 14 = 40, and ReadFormat reads that far.
      if (F.U16(L.Fmt.data()) == WAVE_FORMAT_EXTENSIBLE && Size < 40) Refuse("truncated fmt chunk");
      ReadFormat(L, F);
      HaveFmt = true;
    } else if (std::memcmp(Head, "fact", 4) == 0 && Size <= Left && Size <= MaxFmtBytes) {
      L.Fact.resize(Size);
      R.ReadAt(Pos, L.Fact.data(), Size);
      if (Size >= 4) L.FactSamples = F.U32(L.Fact.data());
    } else if (std::memcmp(Head, "ds64", 4) == 0 && Size >= 16 && Size <= Left) {
      std::uint8_t Ds64[16];
      R.ReadAt(Pos, Ds64, sizeof Ds64);
      // The data size is the second 8-byte field, after the RIFF size.
      Ds64DataBytes = F.Get(Ds64 + 8, 8);
    } else if (std::memcmp(Head, "data", 4) == 0) {
      if (!HaveFmt) Refuse("missing fmt chunk before data chunk");
      // The ds64 size counts only when the chunk's own size is all ones, and only if ds64 came
      // before data.
      const std::uint64_t Declared =
          Size == 0xFFFFFFFFu && Ds64DataBytes != 0 ? Ds64DataBytes : Size;
      L.DataStart = Pos;
      // Writers that stream leave the size at 0 or all ones; a cut file claims more than it has.
      L.DataBytes = Declared == 0 || Declared == 0xFFFFFFFFu || Declared > Left ? Left : Declared;
      if (const auto Problems = FormatProblems(L); !Problems.empty()) Refuse(Join(Problems));
      return L;
    }
    // Chunks start on even offsets: a size of 5 moves on by 6. The sum is 64-bit, so a size near 4
    // GiB cannot wrap and send the walk backwards; it passes the end and stops the loop.
    Pos += std::uint64_t{Size} + (Size & 1u);
  }
  throw ELameError(UnsupportedWav(FileName, HaveFmt ? "missing data chunk" : "missing fmt chunk"));
}

// Rebuilds a minimal header that ends exactly where the sound begins. Fmt and Fact are copied as
// raw bytes, so the sizes around them must be written in the same byte order.
std::vector<std::uint8_t> CanonicalHeader(const TWavLayout& L) {
  const TFields F(L.BigEndian);
  const auto Padded = [](std::size_t N) { return N + (N & 1u); };
  const std::uint64_t Chunks =
      8 + Padded(L.Fmt.size()) + (L.Fact.empty() ? 0 : 8 + Padded(L.Fact.size()));
  // Counts everything after the first 8 bytes: "WAVE", the chunks, the data chunk's head and the
  // sound. With a 16-byte fmt, no fact and 1000 sound bytes that is 4 + 24 + 8 + 1000 = 1036.
  const std::uint64_t RiffBytes = 4 + Chunks + 8 + L.DataBytes;
  const bool Rf64 = RiffBytes > 0xFFFFFFFFu;

  std::vector<std::uint8_t> H;
  PutTag(H, Rf64 ? "RF64" : L.BigEndian ? "RIFX" : "RIFF");
  F.Put(H, Rf64 ? 0xFFFFFFFFu : RiffBytes, 4);
  PutTag(H, "WAVE");
  if (Rf64) {
    PutTag(H, "ds64");
    F.Put(H, 28, 4);
    // The ds64 chunk itself adds 8 bytes of head and 28 of body, which RiffBytes left out.
    F.Put(H, RiffBytes + 36, 8);
    F.Put(H, L.DataBytes, 8);
    F.Put(H, L.BlockAlign ? L.DataBytes / L.BlockAlign : 0, 8);
    F.Put(H, 0, 4);
  }
  const auto PutChunk = [&](const char* Tag, const std::vector<std::uint8_t>& Body) {
    PutTag(H, Tag);
    F.Put(H, Body.size(), 4);
    H.insert(H.end(), Body.begin(), Body.end());
    // The pad byte is not part of the size written above, but Padded has counted it in RiffBytes.
    if (Body.size() & 1u) H.push_back(0);
  };
  PutChunk("fmt ", L.Fmt);
  if (!L.Fact.empty()) PutChunk("fact", L.Fact);
  PutTag(H, "data");
  F.Put(H, Rf64 ? 0xFFFFFFFFu : L.DataBytes, 4);
  return H;
}
