// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tags.h"

#include "LameError.h"
#include "TagStream.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/rifffile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using TagLib::ByteVector;

// TagLib keeps the chunk list of a RIFF file to its subclasses.
class TRiffChunks final : public TagLib::RIFF::File {
public:
  explicit TRiffChunks(TagLib::IOStream* Stream) : TagLib::RIFF::File(Stream, LittleEndian) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
  using TagLib::RIFF::File::chunkCount;
  using TagLib::RIFF::File::chunkData;
  using TagLib::RIFF::File::chunkDataSize;
  using TagLib::RIFF::File::chunkName;
  using TagLib::RIFF::File::chunkOffset;
};

// The INFO entries that have an ID3v2 frame, with that frame; ITRK is preferred to IPRT.
struct TInfoField {
  const char* Id;
  const char* Frame;
};
constexpr std::array<TInfoField, 9> InfoFields{{{"INAM", "TIT2"},
                                                {"IART", "TPE1"},
                                                {"IPRD", "TALB"},
                                                {"ICRD", "TDRC"},
                                                {"IGNR", "TCON"},
                                                {"ITRK", "TRCK"},
                                                {"IPRT", "TRCK"},
                                                {"ICMT", "COMM"},
                                                {"ICOP", "TCOP"}}};

std::uint32_t LittleEndian32(const char* P) {
  const auto* B = reinterpret_cast<const unsigned char*>(P);
  return B[0] | B[1] << 8 | B[2] << 16 | static_cast<std::uint32_t>(B[3]) << 24;
}

bool ValidUtf8(const unsigned char* S, std::size_t N) {
  std::size_t I = 0;
  while (I < N) {
    const unsigned char C = S[I];
    std::size_t More = 0;
    std::uint32_t Min = 0, Code = 0;
    if (C < 0x80) {
      ++I;
      continue;
    } else if ((C & 0xE0) == 0xC0) {
      More = 1, Min = 0x80, Code = C & 0x1F;
    } else if ((C & 0xF0) == 0xE0) {
      More = 2, Min = 0x800, Code = C & 0x0F;
    } else if ((C & 0xF8) == 0xF0) {
      More = 3, Min = 0x10000, Code = C & 0x07;
    } else {
      return false;
    }
    if (N - I <= More) return false;
    for (std::size_t K = 1; K <= More; ++K) {
      if ((S[I + K] & 0xC0) != 0x80) return false;
      Code = Code << 6 | (S[I + K] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return false;
    I += More + 1;
  }
  return true;
}

void AppendUtf8(std::string& Out, std::uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | Code >> 6);
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | Code >> 12);
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Windows-1252 at 0x80..0x9F; its five unassigned bytes keep their own code, as Windows maps
// them.
constexpr std::array<std::uint16_t, 32> Cp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

TagLib::String Text(const ByteVector& Data) {
  return TagLib::String(InfoText(Data.data(), Data.size()), TagLib::String::UTF8);
}

// Up to the limit, so that a tag that claims more than its chunk is not taken.
std::unique_ptr<TagLib::ID3v2::Tag> ReadId3(TRiffChunks& Riff, unsigned I) {
  Riff.seek(Riff.chunkOffset(I));
  const ByteVector Head = Riff.readBlock(TagLib::ID3v2::Header::size());
  if (Head.size() != TagLib::ID3v2::Header::size() ||
      !Head.startsWith(TagLib::ID3v2::Header::fileIdentifier()))
    return nullptr;
  const TagLib::ID3v2::Header Header(Head);
  if (Header.tagSize() == 0 || Header.completeTagSize() > Riff.chunkDataSize(I)) return nullptr;
  return std::make_unique<TagLib::ID3v2::Tag>(&Riff, Riff.chunkOffset(I));
}

std::array<TagLib::String, InfoFields.size()> ReadInfo(const ByteVector& Data) {
  std::array<TagLib::String, InfoFields.size()> Fields;
  for (unsigned P = 4; Data.size() - P >= 8;) {
    const std::uint32_t Size = LittleEndian32(Data.data() + P + 4);
    if (Size > Data.size() - P - 8) break;
    for (std::size_t F = 0; F < InfoFields.size(); ++F)
      if (Fields[F].isEmpty() && std::memcmp(Data.data() + P, InfoFields[F].Id, 4) == 0)
        Fields[F] = Text(ByteVector(Data, P + 8, Size));
    P += 8 + Size + (Size & 1);
    if (P > Data.size()) break;
  }
  return Fields;
}

// Looked up with find: TagLib's operator[] would add an empty entry.
bool HasFrame(const TagLib::ID3v2::Tag& Tag, const char* Frame) {
  const auto Found = Tag.frameListMap().find(Frame);
  return Found != Tag.frameListMap().end() && !Found->second.isEmpty();
}

void AddText(TagLib::ID3v2::Tag& Tag, const char* Frame, const TagLib::String& Value) {
  // Latin-1 where it will do: the oldest players read nothing else.
  const TagLib::String::Type Encoding =
      Value.isLatin1() ? TagLib::String::Latin1 : TagLib::String::UTF16;
  if (std::strcmp(Frame, "COMM") == 0) {
    auto* Comment = new TagLib::ID3v2::CommentsFrame(Encoding);
    Comment->setText(Value);
    Tag.addFrame(Comment);
    return;
  }
  auto* Field = new TagLib::ID3v2::TextIdentificationFrame(Frame, Encoding);
  Field->setText(Value);
  Tag.addFrame(Field);
}

std::vector<std::uint8_t> Render(TFileStream& Input) {
  TTagStream Stream(Input, TagChunkLimit);
  const ByteVector Head = Stream.readBlock(12);
  if (Head.size() != 12 || !Head.startsWith("RIFF") || Head.mid(8, 4) != "WAVE") return {};

  // TagLib walks the chunks from where the stream stands.
  Stream.seek(0);
  TRiffChunks Riff(&Stream);
  std::unique_ptr<TagLib::ID3v2::Tag> Id3;
  std::optional<std::array<TagLib::String, InfoFields.size()>> Info;
  TagLib::String Description;
  for (unsigned I = 0; I < Riff.chunkCount(); ++I) {
    const ByteVector Name = Riff.chunkName(I);
    const unsigned Size = Riff.chunkDataSize(I);
    if ((Name == "id3 " || Name == "ID3 ") && !Id3 && Size <= TagChunkLimit) {
      Id3 = ReadId3(Riff, I);
    } else if (Name == "LIST" && !Info && Size <= InfoChunkLimit) {
      const ByteVector Data = Riff.chunkData(I);
      if (Data.startsWith("INFO")) Info = ReadInfo(Data);
    } else if (Name == "bext" && Description.isEmpty()) {
      // The description is the chunk's first 256 bytes.
      Riff.seek(Riff.chunkOffset(I));
      Description = Text(Riff.readBlock(std::min(Size, 256u)));
    }
  }

  // A tag of our own: the parsed one would size its padding from the WAV file.
  TagLib::ID3v2::Tag Tag;
  if (Id3) {
    // Not a copy of TagLib's list: a copy would share its duty to delete the frames.
    const std::vector<TagLib::ID3v2::Frame*> Frames(Id3->frameList().begin(),
                                                    Id3->frameList().end());
    for (TagLib::ID3v2::Frame* Frame : Frames) {
      Id3->removeFrame(Frame, false);
      Tag.addFrame(Frame);
    }
  }
  if (Info)
    for (std::size_t F = 0; F < InfoFields.size(); ++F)
      if (!(*Info)[F].isEmpty() && !HasFrame(Tag, InfoFields[F].Frame))
        AddText(Tag, InfoFields[F].Frame, (*Info)[F]);
  if (!Description.isEmpty() && !HasFrame(Tag, "COMM")) AddText(Tag, "COMM", Description);
  if (Tag.frameList().isEmpty()) return {};

  const ByteVector Bytes = Tag.render(TagLib::ID3v2::v3);
  return std::vector<std::uint8_t>(Bytes.begin(), Bytes.end());
}

} // namespace

std::string InfoText(const char* Text, std::size_t Size) {
  const auto* S = reinterpret_cast<const unsigned char*>(Text);
  const std::size_t N = std::find(S, S + Size, 0) - S;
  if (ValidUtf8(S, N)) return std::string(Text, N);
  std::string Out;
  Out.reserve(2 * N);
  for (std::size_t I = 0; I < N; ++I)
    AppendUtf8(Out, S[I] >= 0x80 && S[I] < 0xA0 ? Cp1252High[S[I] - 0x80] : S[I]);
  return Out;
}

std::vector<std::uint8_t> ReadTags(TFileStream& Input) noexcept {
  try {
    return Render(Input);
  } catch (...) {
    // Out of memory included: the sound is already in the MP3.
    return {};
  }
}

bool InsertInFront(TFileStream& File, const std::vector<std::uint8_t>& Tag) {
  if (Tag.empty()) return true;
  const std::uint64_t Size = File.Size();
  std::vector<std::uint8_t> Block(
      static_cast<std::size_t>(std::min<std::uint64_t>(Size, 1u << 20)));
  for (std::uint64_t End = Size; End > 0;) {
    // The first move lands wholly past the old end, so it alone grows the file.
    const std::uint64_t Room = End == Size ? Tag.size() : Block.size();
    const auto Length =
        static_cast<std::size_t>(std::min({std::uint64_t{Block.size()}, End, Room}));
    const std::uint64_t From = End - Length;
    if (!File.Seek(From) || File.Read(Block.data(), Length) != Length) return false;
    if (!File.Seek(From + Tag.size()) || File.Write(Block.data(), Length) != Length) return false;
    End = From;
  }
  return File.Seek(0) && File.Write(Tag.data(), Tag.size()) == Tag.size();
}

TTagCopy::TTagCopy(TFileStream& Input, const TFileStream& Output)
    : FTag(ReadTags(Input)), FOutputName(Output.FileName()), FOutput(Output.Identity()) {}

void TTagCopy::WriteInto() const {
  if (FTag.empty()) return;
  try {
    TFileStream Output(FOutputName, TFileStream::TMode::Update);
    // Another file put under the output's name since it was closed is not ours to change.
    if (Output.Identity() == FOutput && InsertInFront(Output, FTag) && Output.Close()) return;
  } catch (const EStreamError&) {
  }
  throw ELameError("Write error");
}
