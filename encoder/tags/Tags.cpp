// SPDX-License-Identifier: GPL-3.0-or-later
#include "Tags.h"

#include "Id3Clean.h"
#include "WavHeader.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

namespace {

using TagLib::ByteVector;

// TagLib reads an ID3v2 tag only from a file; this one is the clean tag in memory.
class TMemoryFile final : public TagLib::File {
public:
  explicit TMemoryFile(TagLib::IOStream* Stream) : TagLib::File(Stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

// INFO fields with a frame of their own in ID3v2.3; every other field becomes a TXXX frame
// named by its ID. ITRK is preferred to IPRT. ISFT names what made the WAV, not the MP3, so it
// is no TSSE.
struct TInfoField {
  const char* Id;
  const char* Frame;
};
constexpr std::array<TInfoField, 14> InfoFrames{{{"INAM", "TIT2"},
                                                 {"IART", "TPE1"},
                                                 {"IPRD", "TALB"},
                                                 {"ICRD", "TDRC"},
                                                 {"IGNR", "TCON"},
                                                 {"ITRK", "TRCK"},
                                                 {"IPRT", "TRCK"},
                                                 {"ICMT", "COMM"},
                                                 {"ICOP", "TCOP"},
                                                 {"ISRC", "TSRC"},
                                                 {"ILNG", "TLAN"},
                                                 {"ITCH", "TENC"},
                                                 {"ISBJ", "TIT3"},
                                                 {"IMED", "TMED"}}};

// The Broadcast Wave fields, at their offsets in the chunk.
struct TBextField {
  std::size_t Offset, Size;
};
constexpr TBextField BextDescription{0, 256}, BextOriginator{256, 32}, BextReference{288, 32},
    BextDate{320, 10}, BextTime{330, 8};
constexpr std::size_t BextCodingHistory = 602;

std::uint32_t LittleEndian32(const std::uint8_t* B) {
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

bool Blank(const std::string& S) {
  return S.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string Trimmed(const std::string& S) {
  const auto First = S.find_first_not_of(" \t\r\n");
  if (First == std::string::npos) return {};
  return S.substr(First, S.find_last_not_of(" \t\r\n") - First + 1);
}

std::string Id(std::uint32_t Code) {
  std::string S(4, ' ');
  for (int I = 0; I < 4; ++I)
    S[I] = static_cast<char>(Code >> (8 * I));
  return S;
}

// Empty unless all Size bytes were read: a bad sector, a dropped share or a file cut while
// it is read leaves the chunk out whole.
std::vector<std::uint8_t> ReadChunk(TFileStream& Input, const TWavChunk& Chunk, std::size_t Size) {
  std::vector<std::uint8_t> Bytes(Size);
  if (Input.ReadAt(Chunk.Offset, Bytes.data(), Size) != Size) return {};
  return Bytes;
}

// The tag the WAV is built up in, frame by frame, never past the size a tag may have.
class TTagBuilder {
public:
  // Moves in the frames of a parsed tag, in their order. Its TSSE named what made the WAV
  // file, which did not make the MP3.
  void TakeFrames(TagLib::ID3v2::Tag& From) {
    // Not a copy of TagLib's list: a copy would share its duty to delete the frames.
    const std::vector<TagLib::ID3v2::Frame*> Frames(From.frameList().begin(),
                                                    From.frameList().end());
    for (TagLib::ID3v2::Frame* Frame : Frames) {
      From.removeFrame(Frame, false);
      std::unique_ptr<TagLib::ID3v2::Frame> Owned(Frame);
      if (Frame->frameID() != "TSSE") Add(std::move(Owned));
    }
  }

  bool Has(const char* Frame) const {
    // Looked up with find: TagLib's operator[] would add an empty entry.
    const auto Found = FTag.frameListMap().find(Frame);
    return Found != FTag.frameListMap().end() && !Found->second.isEmpty();
  }
  bool HasUserText(const std::string& Description) const {
    return FUserTexts.count(Description) != 0;
  }

  // Latin-1 where it will do: the oldest players read nothing else.
  void AddText(const char* Frame, const std::string& Utf8) {
    const TagLib::String Value(Utf8, TagLib::String::UTF8);
    const auto Encoding = Value.isLatin1() ? TagLib::String::Latin1 : TagLib::String::UTF16;
    if (std::strcmp(Frame, "COMM") == 0) {
      auto Comment = std::make_unique<TagLib::ID3v2::CommentsFrame>(Encoding);
      Comment->setText(Value);
      Add(std::move(Comment));
      return;
    }
    auto Text = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(Frame, Encoding);
    Text->setText(Value);
    Add(std::move(Text));
  }
  void AddUserText(const std::string& Description, const std::string& Utf8) {
    const TagLib::String Value(Utf8, TagLib::String::UTF8);
    const auto Encoding = Value.isLatin1() ? TagLib::String::Latin1 : TagLib::String::UTF16;
    Add(std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(
        TagLib::String(Description, TagLib::String::UTF8), TagLib::StringList(Value), Encoding));
  }

  // Frames TagLib need not see, already as version 2.3 writes them; they come last.
  void AddLarge(std::vector<std::uint8_t> Frames) {
    if (Frames.size() > TagChunkLimit - 10 - FUsed) return;
    FUsed += Frames.size();
    FLarge = std::move(Frames);
  }

  // Without padding: nothing will be added to the tag in place.
  std::vector<std::uint8_t> Render() {
    if (FTag.frameList().isEmpty() && FLarge.empty()) return {};
    ByteVector Head("ID3\3\0\0\0\0\0\0", 10);
    std::size_t End = 10;
    if (!FTag.frameList().isEmpty()) {
      Head = FTag.render(TagLib::ID3v2::v3);
      // TagLib's frames end where its padding starts.
      while (Head.size() - End >= 10 && Head[End] != 0)
        End += 10 + Head.toUInt(static_cast<unsigned>(End) + 4, true);
      End = std::min<std::size_t>(End, Head.size());
    }
    if (End + FLarge.size() > TagChunkLimit) return {};
    std::vector<std::uint8_t> Out;
    Out.reserve(End + FLarge.size());
    Out.insert(Out.end(), Head.begin(), Head.begin() + static_cast<long>(End));
    Out.insert(Out.end(), FLarge.begin(), FLarge.end());
    const std::size_t Size = Out.size() - 10;
    for (int I = 0; I < 4; ++I)
      Out[6 + I] = static_cast<std::uint8_t>(Size >> (7 * (3 - I)) & 0x7F);
    return Out;
  }

private:
  // Rendered alone as it will be in the tag (TagLib turns some 2.4 frames into others and
  // UTF-8 texts into UTF-16 then), so that the whole stays within the limit.
  void Add(std::unique_ptr<TagLib::ID3v2::Frame> Frame) {
    if (FFrames >= Id3FrameLimit) return;
    FAlone.addFrame(Frame.get());
    const std::size_t Size = FAlone.render(TagLib::ID3v2::v3).size() - Empty;
    FAlone.removeFrame(Frame.get(), false);
    if (Size > TagChunkLimit - 10 - FUsed) return;
    FUsed += Size;
    ++FFrames;
    if (const auto* User = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(Frame.get()))
      FUserTexts.insert(User->description().to8Bit(true));
    FTag.addFrame(Frame.release());
  }
  // A tag of no frames: its header and the padding TagLib gives every tag it renders.
  static constexpr std::size_t Empty = 10 + 1024;

  TagLib::ID3v2::Tag FAlone;
  // A tag of our own: a parsed one would size its padding from the WAV file.
  TagLib::ID3v2::Tag FTag;
  std::vector<std::uint8_t> FLarge;
  std::unordered_set<std::string> FUserTexts;
  std::size_t FUsed = 0;
  std::size_t FFrames = 0;
};

void ReadId3(TFileStream& Input, const TWavChunk& Chunk, TTagBuilder& Tag) {
  if (Chunk.Size > TagChunkLimit) return;
  // One copy at a time where it can be: the tag is up to 16 MiB.
  ByteVector Clean;
  {
    std::vector<std::uint8_t> Bytes = ReadChunk(Input, Chunk, Chunk.Size);
    Bytes = CleanId3v2(Bytes.data(), Bytes.size());
    if (Bytes.empty()) return;
    Tag.AddLarge(TakeLargeFrames(Bytes));
    if (Bytes.size() == 10) return;
    Clean = ByteVector(reinterpret_cast<const char*>(Bytes.data()),
                       static_cast<unsigned>(Bytes.size()));
  }
  TagLib::ByteVectorStream Stream(Clean);
  Clean.clear();
  TMemoryFile File(&Stream);
  TagLib::ID3v2::Tag Parsed(&File, 0);
  Tag.TakeFrames(Parsed);
}

// The entries of an INFO list in their order, the first of each ID, blank ones left out.
std::vector<std::pair<std::uint32_t, std::string>> ReadInfo(const std::vector<std::uint8_t>& Data) {
  std::vector<std::pair<std::uint32_t, std::string>> Fields;
  std::unordered_set<std::uint32_t> Seen;
  // A chunk that could not be read is empty.
  for (std::size_t P = 4; P <= Data.size() && Data.size() - P >= 8;) {
    const std::uint32_t Code = LittleEndian32(Data.data() + P);
    const std::uint32_t Size = LittleEndian32(Data.data() + P + 4);
    if (Size > Data.size() - P - 8) break;
    std::string Text = InfoText(reinterpret_cast<const char*>(Data.data() + P + 8), Size);
    if (!Blank(Text) && Seen.insert(Code).second) Fields.emplace_back(Code, std::move(Text));
    P += 8 + std::size_t{Size} + (Size & 1u);
    if (P > Data.size()) break;
  }
  return Fields;
}

// A language code as ID3 takes it: three letters.
bool LanguageCode(const std::string& S) {
  return S.size() == 3 && std::all_of(S.begin(), S.end(), [](char C) {
           return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
         });
}

bool Digits(const std::string& S, std::size_t At, std::size_t Count) {
  return At + Count <= S.size() &&
         std::all_of(S.begin() + static_cast<long>(At), S.begin() + static_cast<long>(At + Count),
                     [](char C) { return C >= '0' && C <= '9'; });
}

// yyyy, yyyy-mm, yyyy-mm-dd, then Thh, Thh:mm or Thh:mm:ss: what an ID3v2.4 date holds, and
// what TagLib takes apart into the year, date and time frames of version 2.3.
bool IsoDate(const std::string& S) {
  static constexpr struct {
    std::size_t At;
    char Separator;
    int Max;
  } Parts[] = {{4, '-', 12}, {7, '-', 31}, {10, 'T', 23}, {13, ':', 59}, {16, ':', 59}};
  if (!Digits(S, 0, 4)) return false;
  std::size_t End = 4;
  for (const auto& P : Parts) {
    if (S.size() == End) return true;
    if (S[P.At] != P.Separator || !Digits(S, P.At + 1, 2)) return false;
    const int Value = (S[P.At + 1] - '0') * 10 + (S[P.At + 2] - '0');
    if (Value > P.Max || (P.Separator == '-' && Value == 0)) return false;
    End = P.At + 3;
  }
  return S.size() == End;
}

// The first four digits that stand alone in a date written some other way; empty if none.
std::string YearIn(const std::string& S) {
  for (std::size_t I = 0; I + 4 <= S.size(); ++I)
    if (Digits(S, I, 4) && (I == 0 || !Digits(S, I - 1, 1)) && !Digits(S, I + 4, 1))
      return S.substr(I, 4);
  return {};
}

// The frames an id3 chunk already gives win over those of INFO.
void AddInfo(const std::vector<std::pair<std::uint32_t, std::string>>& Fields, TTagBuilder& Tag) {
  const bool HasItrk = std::any_of(Fields.begin(), Fields.end(),
                                   [](const auto& F) { return Id(F.first) == "ITRK"; });
  for (const auto& [Code, Text] : Fields) {
    const std::string Name = Id(Code);
    const char* Frame = nullptr;
    for (const TInfoField& F : InfoFrames)
      if (Name == F.Id) Frame = F.Frame;
    if ((Name == "IPRT" && HasItrk) || (Name == "ILNG" && !LanguageCode(Text))) Frame = nullptr;
    if (Name == "ICRD") {
      // Version 2.3 holds a year, a day and month, an hour and minute: any other date is kept
      // whole beside them, since TagLib would make a year of its first four characters.
      const bool Iso = IsoDate(Text);
      const bool Fits = Iso && (Text.size() == 4 || Text.size() == 10 || Text.size() == 16);
      if (!Fits && !Tag.HasUserText(Name)) Tag.AddUserText(Name, Text);
      if (const std::string Date = Iso ? Text : YearIn(Text); !Date.empty() && !Tag.Has("TDRC"))
        Tag.AddText("TDRC", Date);
    } else if (Frame) {
      if (!Tag.Has(Frame)) Tag.AddText(Frame, Text);
    } else if (!Tag.HasUserText(Name)) {
      Tag.AddUserText(Name, Text);
    }
  }
}

// yyyy-mm-dd and hh:mm:ss, whatever the separators; empty when the text is no such thing.
std::string Normalised(const std::string& S, bool Date) {
  const std::size_t Size = Date ? 10 : 8;
  if (S.size() != Size) return {};
  for (std::size_t I = 0; I < Size; ++I) {
    const bool Separator = Date ? I == 4 || I == 7 : I == 2 || I == 5;
    if (!Separator && (S[I] < '0' || S[I] > '9')) return {};
    if (Separator && S[I] >= '0' && S[I] <= '9') return {};
  }
  const auto Number = [&S](std::size_t At) { return (S[At] - '0') * 10 + (S[At + 1] - '0'); };
  if (Date ? Number(5) < 1 || Number(5) > 12 || Number(8) < 1 || Number(8) > 31
           : Number(0) > 23 || Number(3) > 59 || Number(6) > 59)
    return {};
  std::string Out = S;
  Out[Date ? 4 : 2] = Date ? '-' : ':';
  Out[Date ? 7 : 5] = Date ? '-' : ':';
  return Out;
}

void AddBext(const std::vector<std::uint8_t>& Data, TTagBuilder& Tag) {
  const auto Field = [&Data](TBextField F) {
    if (F.Offset >= Data.size()) return std::string();
    const std::size_t Size = std::min(F.Size, Data.size() - F.Offset);
    return Trimmed(InfoText(reinterpret_cast<const char*>(Data.data() + F.Offset), Size));
  };
  if (const std::string Description = Field(BextDescription);
      !Description.empty() && !Tag.Has("COMM"))
    Tag.AddText("COMM", Description);
  const auto User = [&Tag](const char* Name, const std::string& Text) {
    if (!Text.empty() && !Tag.HasUserText(Name)) Tag.AddUserText(Name, Text);
  };
  User("originator", Field(BextOriginator));
  User("originator_reference", Field(BextReference));
  const std::string Date = Field(BextDate), Time = Field(BextTime);
  const std::string NormalDate = Normalised(Date, true), NormalTime = Normalised(Time, false);
  // TagLib writes a 2.4 date as the 2.3 year, date and time frames.
  if (!NormalDate.empty() && !Tag.Has("TDRC")) {
    Tag.AddText("TDRC", NormalDate + (NormalTime.empty() ? "" : "T" + NormalTime));
    if (NormalTime.empty()) User("origination_time", Time);
  } else {
    User("origination_date", Date);
    User("origination_time", Time);
  }
  User("coding_history", Field({BextCodingHistory, Data.size()}));
}

std::vector<std::uint8_t> Render(TFileStream& Input, const TWavLayout& Layout) {
  const TWavTagChunks Chunks = FindTagChunks(Input, Layout);
  TTagBuilder Tag;
  if (Chunks.Id3) ReadId3(Input, *Chunks.Id3, Tag);
  if (Chunks.Info && Chunks.Info->Size <= InfoChunkLimit)
    AddInfo(ReadInfo(ReadChunk(Input, *Chunks.Info, Chunks.Info->Size)), Tag);
  if (Chunks.Bext) {
    // A coding history past the limit is left out; the fixed fields are still read.
    const std::uint32_t Size = Chunks.Bext->Size;
    AddBext(
        ReadChunk(Input, *Chunks.Bext,
                  Size <= InfoChunkLimit ? Size : std::min<std::size_t>(Size, BextCodingHistory)),
        Tag);
  }
  return Tag.Render();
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

std::vector<std::uint8_t> ReadTags(TFileStream& Input, const TWavLayout& Layout) noexcept {
  try {
    return Render(Input, Layout);
  } catch (...) {
    // Out of memory included: a tag that cannot be read is left out, never the sound.
    return {};
  }
}
