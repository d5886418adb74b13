// SPDX-License-Identifier: GPL-3.0-or-later
#include "Id3Clean.h"

#include <taglib/tstring.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace {

using TBytes = std::vector<std::uint8_t>;

std::uint32_t BigEndian32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}

bool SyncSafe(const std::uint8_t* P) {
  return ((P[0] | P[1] | P[2] | P[3]) & 0x80) == 0;
}

std::uint32_t SyncSafe32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 21 | std::uint32_t{P[1]} << 14 | std::uint32_t{P[2]} << 7 | P[3];
}

void PutSize(TBytes& Out, std::size_t At, std::size_t Size, bool SyncSafeSize) {
  for (int I = 0; I < 4; ++I)
    Out[At + I] = static_cast<std::uint8_t>(SyncSafeSize ? Size >> (7 * (3 - I)) & 0x7F
                                                         : Size >> (8 * (3 - I)) & 0xFF);
}

// The writer put a 0 after every FF that could be taken for a sync; these go.
TBytes Resynchronised(const std::uint8_t* In, std::size_t N) {
  TBytes Out;
  Out.reserve(N);
  for (std::size_t I = 0; I < N; ++I) {
    Out.push_back(In[I]);
    if (In[I] == 0xFF && I + 1 < N && In[I + 1] == 0) ++I;
  }
  return Out;
}

bool ValidId(const std::uint8_t* Id) {
  return std::all_of(
      Id, Id + 4, [](std::uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'); });
}

bool Is(const std::uint8_t* Id, const char* Name) {
  return std::memcmp(Id, Name, 4) == 0;
}

// Where the NUL that ends a Latin-1 field starting at From lies; N when there is none.
std::size_t NulFrom(const std::uint8_t* B, std::size_t N, std::size_t From) {
  if (From >= N) return N;
  const auto* End = std::find(B + From, B + N, 0);
  return static_cast<std::size_t>(End - B);
}

// Where a text in Encoding starting at From ends, past its terminator; N when it has none.
std::size_t TextEnd(const std::uint8_t* B, std::size_t N, std::size_t From, std::uint8_t Encoding) {
  if (Encoding == 0 || Encoding == 3) return std::min(N, NulFrom(B, N, From) + 1);
  for (std::size_t I = From; I + 1 < N; I += 2)
    if (B[I] == 0 && B[I + 1] == 0) return I + 2;
  return N;
}

// What TagLib makes of each frame it is handed, which says how the frame is bounded. Frames
// of no kind here are left out: TagLib would parse or copy them unchecked.
enum class TKind {
  Text,    // a list of texts, in wide characters
  People,  // involved people: a list that TagLib indexes by position when it writes 2.3
  Url,     // a Latin-1 link
  Encoded, // an encoding byte, then texts TagLib parses: links, comments, lyrics, ownership
  Lyrics,  // timed lyrics: a list of texts with times
  Records, // lists of small records: event timings, volume channels
  Rating,  // an e-mail address, a rating and a count
  Picture, // kept as bytes, with a short text part
  Object,  // kept as bytes, with short text parts
  Private, // kept as bytes, behind a short owner text
  Bytes,   // kept as bytes, no field checked: a CD's table of contents, a play count
  Terms,   // terms of use: kept as bytes, so written as they come, encoding byte included
  Container,
};

struct TAllowed {
  const char* Id;
  TKind Kind;
};

constexpr TAllowed Allowed[] = {
    // Every text frame of versions 2.3 and 2.4, and those iTunes writes; version 2.3's date
    // parts TagLib reads and leaves out of what it writes.
    {"TALB", TKind::Text},      {"TBPM", TKind::Text},      {"TCAT", TKind::Text},
    {"TCMP", TKind::Text},      {"TCOM", TKind::Text},      {"TCON", TKind::Text},
    {"TCOP", TKind::Text},      {"TDAT", TKind::Text},      {"TDEN", TKind::Text},
    {"TDES", TKind::Text},      {"TDLY", TKind::Text},      {"TDOR", TKind::Text},
    {"TDRC", TKind::Text},      {"TDRL", TKind::Text},      {"TDTG", TKind::Text},
    {"TENC", TKind::Text},      {"TEXT", TKind::Text},      {"TFLT", TKind::Text},
    {"TGID", TKind::Text},      {"TIME", TKind::Text},      {"TIT1", TKind::Text},
    {"TIT2", TKind::Text},      {"TIT3", TKind::Text},      {"TKEY", TKind::Text},
    {"TKWD", TKind::Text},      {"TLAN", TKind::Text},      {"TLEN", TKind::Text},
    {"TMED", TKind::Text},      {"TMOO", TKind::Text},      {"TOAL", TKind::Text},
    {"TOFN", TKind::Text},      {"TOLY", TKind::Text},      {"TOPE", TKind::Text},
    {"TORY", TKind::Text},      {"TOWN", TKind::Text},      {"TPE1", TKind::Text},
    {"TPE2", TKind::Text},      {"TPE3", TKind::Text},      {"TPE4", TKind::Text},
    {"TPOS", TKind::Text},      {"TPRO", TKind::Text},      {"TPUB", TKind::Text},
    {"TRCK", TKind::Text},      {"TRDA", TKind::Text},      {"TRSN", TKind::Text},
    {"TRSO", TKind::Text},      {"TSIZ", TKind::Text},      {"TSO2", TKind::Text},
    {"TSOA", TKind::Text},      {"TSOC", TKind::Text},      {"TSOP", TKind::Text},
    {"TSOT", TKind::Text},      {"TSRC", TKind::Text},      {"TSSE", TKind::Text},
    {"TSST", TKind::Text},      {"TXXX", TKind::Text},      {"TYER", TKind::Text},
    {"GRP1", TKind::Text},      {"MVIN", TKind::Text},      {"MVNM", TKind::Text},
    {"WFED", TKind::Text},      {"IPLS", TKind::People},    {"TIPL", TKind::People},
    {"TMCL", TKind::People},    {"WCOM", TKind::Url},       {"WCOP", TKind::Url},
    {"WOAF", TKind::Url},       {"WOAR", TKind::Url},       {"WOAS", TKind::Url},
    {"WORS", TKind::Url},       {"WPAY", TKind::Url},       {"WPUB", TKind::Url},
    {"WXXX", TKind::Encoded},   {"COMM", TKind::Encoded},   {"USLT", TKind::Encoded},
    {"OWNE", TKind::Encoded},   {"SYLT", TKind::Lyrics},    {"ETCO", TKind::Records},
    {"RVA2", TKind::Records},   {"POPM", TKind::Rating},    {"APIC", TKind::Picture},
    {"GEOB", TKind::Object},    {"PRIV", TKind::Private},   {"UFID", TKind::Private},
    {"MCDI", TKind::Bytes},     {"PCNT", TKind::Bytes},     {"USER", TKind::Terms},
    {"CHAP", TKind::Container}, {"CTOC", TKind::Container},
};

const TAllowed* AllowedFrame(const std::uint8_t* Id, int Version) {
  for (const TAllowed& A : Allowed)
    if (Is(Id, A.Id))
      // In a 2.4 tag TagLib takes IPLS for a frame it does not know, and copies it.
      return A.Kind == TKind::People && Is(Id, "IPLS") && Version == 4 ? nullptr : &A;
  return nullptr;
}

// Whether TagLib keeps the frame as bytes: it parses the others into wide strings and lists,
// which share the text budget (see Id3TextLimit).
bool Binary(TKind Kind) {
  return Kind == TKind::Picture || Kind == TKind::Object || Kind == TKind::Private ||
         Kind == TKind::Bytes || Kind == TKind::Terms;
}

bool Binary(const std::uint8_t* Id) {
  const TAllowed* A = AllowedFrame(Id, 3);
  return A && Binary(A->Kind);
}

// The entries TagLib makes of a text frame: its values between terminators, empty ones left
// out, as it splits them.
std::size_t Values(const std::uint8_t* B, std::size_t N) {
  if (N < 2) return 0;
  const std::size_t Width = B[0] == 1 || B[0] == 2 ? 2 : 1;
  std::size_t Count = 0, Length = 0;
  for (std::size_t I = 1; I + Width <= N; I += Width) {
    const bool Nul = B[I] == 0 && (Width == 1 || B[I + 1] == 0);
    if (!Nul) {
      ++Length;
    } else {
      Count += Length != 0;
      Length = 0;
    }
  }
  return Count + (Length != 0);
}

// The fields TagLib loads into enums, checked against what each may hold; and the text part
// of frames that are mostly bytes, kept short. TagLib reads the four encodings in any version
// and writes a 2.3 tag in the two it defines, so a tagger's UTF-8 in a 2.3 tag is kept; terms
// of use are written as they come, so only 2.3's Latin-1 and UTF-16 pass for them.
bool FieldsValid(const std::uint8_t* Id, TKind Kind, const std::uint8_t* B, std::size_t N) {
  constexpr std::size_t TextPartLimit = 64u << 10;
  const bool Encoded = Kind == TKind::Text || Kind == TKind::People || Kind == TKind::Encoded ||
                       Kind == TKind::Lyrics || Kind == TKind::Picture || Kind == TKind::Object ||
                       Kind == TKind::Terms;
  const std::uint8_t MaxEncoding = Kind != TKind::Terms ? 3 : 1;
  if (Encoded && B[0] > MaxEncoding) return false;
  if (Is(Id, "APIC")) {
    const std::size_t Type = NulFrom(B, N, 1) + 1;
    return Type < N && B[Type] <= 0x14 && TextEnd(B, N, Type + 1, B[0]) <= TextPartLimit;
  }
  if (Is(Id, "GEOB")) {
    const std::size_t Name = NulFrom(B, N, 1) + 1;
    const std::size_t Description = TextEnd(B, N, Name, B[0]);
    return TextEnd(B, N, Description, B[0]) <= TextPartLimit;
  }
  if (Is(Id, "PRIV") || Is(Id, "UFID")) return NulFrom(B, N, 0) <= TextPartLimit;
  if (Is(Id, "SYLT")) return N >= 7 && B[4] <= 2 && B[5] <= 8;
  if (Is(Id, "ETCO")) return B[0] <= 2;
  if (Is(Id, "RVA2")) {
    // As TagLib reads it: channel entries of at least four bytes after the identification.
    const std::size_t Nul = NulFrom(B, N, 0);
    for (std::size_t P = Nul < N ? Nul + 1 : 0; N >= 4 && P <= N - 4;) {
      if (B[P] > 8) return false;
      P += 4 + (B[P + 3] + 7u) / 8u;
    }
  }
  return true;
}

class TCleaner {
public:
  TCleaner(int Version, bool AllUnsynchronised, TBytes& Out)
      : FVersion(Version), FAllUnsynchronised(AllUnsynchronised), FOut(Out) {}

  // The frames in [P, P + N), those kept appended to the output.
  void Frames(const std::uint8_t* P, std::size_t N, int Depth) {
    for (std::size_t Pos = 0; N - Pos >= 10;) {
      const std::uint8_t* Head = P + Pos;
      // Padding, or bytes that are no frame: TagLib stops there too.
      if (!ValidId(Head)) return;
      // Some writers put plain sizes into version 2.4 frames.
      const std::uint32_t Size =
          FVersion == 4 && SyncSafe(Head + 4) ? SyncSafe32(Head + 4) : BigEndian32(Head + 4);
      Pos += 10;
      if (Size > N - Pos) return;
      const std::size_t Mark = FOut.size();
      const std::size_t Text = FText, Entries = FEntries, People = FPeople,
                        SmallBinary = FSmallBinary;
      const TAllowed* Kind = AllowedFrame(Head, FVersion);
      if (Kind && FFrames < Id3FrameLimit && Frame(Head, Kind->Kind, P + Pos, Size, Depth)) {
        ++FFrames;
      } else {
        FOut.resize(Mark);
        FText = Text;
        FEntries = Entries;
        FPeople = People;
        FSmallBinary = SmallBinary;
      }
      Pos += Size;
    }
  }

private:
  bool Frame(const std::uint8_t* Head, TKind Kind, const std::uint8_t* Body, std::size_t N,
             int Depth) {
    const std::uint16_t Flags = static_cast<std::uint16_t>(Head[8] << 8 | Head[9]);
    const bool V4 = FVersion == 4;
    const bool Compressed = Flags & (V4 ? 0x0008 : 0x0080);
    const bool Encrypted = Flags & (V4 ? 0x0004 : 0x0040);
    const bool Grouped = Flags & (V4 ? 0x0040 : 0x0020);
    const bool Unsynchronised = V4 && (FAllUnsynchronised || (Flags & 0x0002));
    const bool Sized = V4 ? (Flags & 0x0001) != 0 : Compressed;
    if (Encrypted) return false;
    // The extra header bytes: version 2.3 puts the size first, 2.4 the group first.
    std::size_t Skip = 0;
    std::uint32_t Inflated = 0;
    if (Sized) {
      const std::size_t At = V4 && Grouped ? 1 : 0;
      if (N < At + 4) return false;
      Inflated = V4 ? SyncSafe32(Body + At) : BigEndian32(Body + At);
      Skip += 4;
    }
    if (Grouped) Skip += 1;
    if (Skip > N) return false;
    Body += Skip;
    N -= Skip;
    TBytes Plain;
    if (Unsynchronised) {
      Plain = Resynchronised(Body, N);
      Body = Plain.data();
      N = Plain.size();
    }
    const bool Container = Kind == TKind::Container;
    if (Compressed && (!Sized || Container)) return false;

    FOut.insert(FOut.end(), Head, Head + 4);
    FOut.resize(FOut.size() + 6, 0);
    const std::size_t Start = FOut.size();
    if (Compressed) {
      if (!Inflate(Body, N, Inflated)) return false;
    } else if (Container) {
      if (!Nested(Head, Body, N, Depth)) return false;
    } else {
      if (N > Id3CleanLimit - std::min(Id3CleanLimit, FOut.size())) return false;
      FOut.insert(FOut.end(), Body, Body + N);
    }
    const std::size_t Length = FOut.size() - Start;
    if (Length == 0 || FOut.size() > Id3CleanLimit) return false;
    const std::uint8_t* Fields = FOut.data() + Start;
    if (!FieldsValid(Head, Kind, Fields, Length)) return false;
    if (!Container && !Binary(Kind)) {
      if (Length > Id3TextLimit - FText) return false;
      FText += Length;
    } else if (Binary(Kind) && Length < Id3LargeFrame) {
      if (Length > Id3SmallBinaryLimit - FSmallBinary) return false;
      FSmallBinary += Length;
    }
    // Each entry of a list is an object of its own in TagLib: texts, timed lyrics (one
    // terminator each at least), timed events (five bytes each).
    const std::size_t Entries = Kind == TKind::Text || Kind == TKind::People
                                    ? Values(Fields, Length)
                                : Kind == TKind::Lyrics  ? Length / 5
                                : Kind == TKind::Records ? Length / 4
                                                         : 0;
    if (Entries > Id3EntryLimit - FEntries) return false;
    FEntries += Entries;
    if (Kind == TKind::People) {
      if (Entries > Id3PeopleLimit - FPeople) return false;
      FPeople += Entries;
    }
    PutSize(FOut, Start - 6, Length, V4);
    return true;
  }

  // Only into the room left, so a frame that inflates to more than it declared costs no more
  // than what it declared.
  bool Inflate(const std::uint8_t* In, std::size_t N, std::uint32_t Declared) {
    const std::size_t Room = Id3CleanLimit - std::min(Id3CleanLimit, FOut.size());
    if (Declared == 0 || Declared > Room || Declared > Id3CleanLimit - FInflated) return false;
    const std::size_t Start = FOut.size();
    FOut.resize(Start + Declared);
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) return false;
    Z.next_in = const_cast<std::uint8_t*>(In);
    Z.avail_in = static_cast<uInt>(N);
    Z.next_out = FOut.data() + Start;
    Z.avail_out = Declared;
    const int Result = inflate(&Z, Z_FINISH);
    FInflated += Declared - Z.avail_out;
    inflateEnd(&Z);
    return Result == Z_STREAM_END && Z.avail_out == 0;
  }

  // A chapter or a table of contents: its own fields, then frames of its own.
  bool Nested(const std::uint8_t* Head, const std::uint8_t* B, std::size_t N, int Depth) {
    if (Depth + 1 >= Id3NestingLimit) return false;
    std::size_t Fields = NulFrom(B, N, 0) + 1;
    if (Is(Head, "CHAP")) {
      Fields += 16;
    } else {
      if (Fields + 2 > N) return false;
      const unsigned Children = B[Fields + 1];
      Fields += 2;
      for (unsigned I = 0; I < Children; ++I)
        Fields = NulFrom(B, N, Fields) + 1;
    }
    if (Fields > N || Fields > Id3TextLimit - FText) return false;
    FOut.insert(FOut.end(), B, B + Fields);
    FText += Fields;
    Frames(B + Fields, N - Fields, Depth + 1);
    return true;
  }

  const int FVersion;
  const bool FAllUnsynchronised;
  TBytes& FOut;
  std::size_t FInflated = 0;
  std::size_t FText = 0;
  std::size_t FEntries = 0;
  std::size_t FPeople = 0;
  std::size_t FSmallBinary = 0;
  std::size_t FFrames = 0;
};

// Version 2.3 has no UTF-8 and no big-endian UTF-16 without a mark: such a text becomes UTF-16
// with its mark.
void PutText(TBytes& Out, const std::uint8_t* B, std::size_t Begin, std::size_t End,
             std::uint8_t Encoding) {
  const std::size_t Terminator = Encoding == 0 || Encoding == 3 ? 1 : 2;
  const std::size_t Length = End - Begin >= Terminator ? End - Begin - Terminator : 0;
  if (Encoding == 0 || Encoding == 1) {
    Out.insert(Out.end(), B + Begin, B + End);
    return;
  }
  const TagLib::String Text(
      TagLib::ByteVector(reinterpret_cast<const char*>(B + Begin), static_cast<unsigned>(Length)),
      Encoding == 3 ? TagLib::String::UTF8 : TagLib::String::UTF16BE);
  const TagLib::ByteVector Utf16 = Text.data(TagLib::String::UTF16);
  Out.insert(Out.end(), Utf16.begin(), Utf16.end());
  Out.insert(Out.end(), {0, 0});
}

// A large frame as version 2.3 writes it.
void PutPlain(TBytes& Out, const std::uint8_t* Id, const std::uint8_t* B, std::size_t N) {
  const std::size_t Head = Out.size();
  Out.insert(Out.end(), Id, Id + 4);
  Out.resize(Out.size() + 6, 0);
  const std::size_t Start = Out.size();
  if (Is(Id, "APIC") || Is(Id, "GEOB")) {
    // The encoding, the type (Latin-1), and one text (two for an object) in that encoding.
    const std::uint8_t Encoding = B[0];
    Out.push_back(Encoding == 0 ? 0 : 1);
    std::size_t P = NulFrom(B, N, 1) + 1;
    if (Is(Id, "APIC")) ++P;
    P = std::min(P, N);
    Out.insert(Out.end(), B + 1, B + P);
    for (int Texts = Is(Id, "APIC") ? 1 : 2; Texts > 0; --Texts) {
      const std::size_t End = TextEnd(B, N, P, Encoding);
      PutText(Out, B, P, End, Encoding);
      P = End;
    }
    Out.insert(Out.end(), B + P, B + N);
  } else {
    Out.insert(Out.end(), B, B + N);
  }
  PutSize(Out, Head + 4, Out.size() - Start, false);
}

} // namespace

std::vector<std::uint8_t> TakeLargeFrames(std::vector<std::uint8_t>& Tag) {
  TBytes Out;
  if (Tag.size() < 10) return Out;
  const bool V4 = Tag[3] == 4;
  // Frames only version 2.4 has; TagLib leaves them out of a 2.3 tag.
  const auto Only24 = [](const std::uint8_t* Id) {
    return Is(Id, "ASPI") || Is(Id, "EQU2") || Is(Id, "SEEK") || Is(Id, "SIGN");
  };
  std::size_t Kept = 10;
  for (std::size_t Pos = 10; Tag.size() - Pos >= 10;) {
    const std::uint8_t* Head = Tag.data() + Pos;
    const std::size_t Size = V4 ? SyncSafe32(Head + 4) : BigEndian32(Head + 4);
    const std::size_t Next = Pos + 10 + Size;
    if (Size >= Id3LargeFrame && Binary(Head) && !Only24(Head)) {
      // Room for all of them, unless their texts grow in UTF-16.
      if (Out.empty()) Out.reserve(Tag.size() - Pos + 4096);
      PutPlain(Out, Head, Head + 10, Size);
    } else {
      std::memmove(Tag.data() + Kept, Head, Next - Pos);
      Kept += Next - Pos;
    }
    Pos = Next;
  }
  Tag.resize(Kept);
  PutSize(Tag, 6, Kept - 10, true);
  return Out;
}

namespace {

// The version 2.3 names of the version 2.2 frames that have one.
constexpr std::pair<const char*, const char*> Names22[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
    {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"SLT", "SYLT"}, {"STC", "SYTC"},
    {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"},
    {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"},
    {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
    {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"},
    {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
    {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"},
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"},
    {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"},
    {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"}};

// An ID3v2.2 tag as the version 2.3 tag it stands for, which the walk below then cleans as
// any other: frames renamed, a picture's image format made its MIME type; frames 2.3 has no
// name for are left out. Empty for a compressed tag, which version 2.2 never defined.
TBytes FromVersion22(const std::uint8_t* Data, std::size_t Size) {
  const std::uint8_t Flags = Data[5];
  std::size_t Length = SyncSafe32(Data + 6);
  if ((Flags & 0x40) || Length > Size - 10) return {};
  const std::uint8_t* Body = Data + 10;
  TBytes Plain;
  if (Flags & 0x80) {
    Plain = Resynchronised(Body, Length);
    Body = Plain.data();
    Length = Plain.size();
  }
  TBytes Out{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  Out.reserve(Length + 10);
  for (std::size_t P = 0; Length - P >= 6 && Body[P] != 0;) {
    const std::uint8_t* Head = Body + P;
    const std::size_t FrameSize = std::size_t{Head[3]} << 16 | std::size_t{Head[4]} << 8 | Head[5];
    if (FrameSize > Length - P - 6) break;
    const auto Name = std::find_if(std::begin(Names22), std::end(Names22), [Head](const auto& N) {
      return std::memcmp(Head, N.first, 3) == 0;
    });
    const std::uint8_t* Frame = Head + 6;
    const bool Picture = Name != std::end(Names22) && std::strcmp(Name->first, "PIC") == 0;
    if (Name != std::end(Names22) && FrameSize > 0 && (!Picture || FrameSize >= 5)) {
      TBytes Mime;
      if (Picture) {
        std::string Format(Frame + 1, Frame + 4);
        std::transform(Format.begin(), Format.end(), Format.begin(),
                       [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
        if (Format == "jpg") Format = "jpeg";
        const std::string Type = "image/" + Format;
        Mime.assign(Type.begin(), Type.end());
        Mime.push_back(0);
      }
      const std::size_t Size23 = Picture ? FrameSize - 3 + Mime.size() : FrameSize;
      Out.insert(Out.end(), Name->second, Name->second + 4);
      for (int I = 3; I >= 0; --I)
        Out.push_back(static_cast<std::uint8_t>(Size23 >> (8 * I)));
      Out.push_back(0);
      Out.push_back(0);
      if (Picture) {
        Out.push_back(Frame[0]);
        Out.insert(Out.end(), Mime.begin(), Mime.end());
        Out.insert(Out.end(), Frame + 4, Frame + FrameSize);
      } else {
        Out.insert(Out.end(), Frame, Frame + FrameSize);
      }
    }
    P += 6 + FrameSize;
  }
  // Pictures' longer names can take it past what a size field holds.
  if (Out.size() - 10 >= (1u << 28)) return {};
  PutSize(Out, 6, Out.size() - 10, true);
  return Out;
}

} // namespace

std::vector<std::uint8_t> CleanId3v2(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 10 || std::memcmp(Data, "ID3", 3) != 0) return {};
  const int Version = Data[3];
  const std::uint8_t Flags = Data[5];
  if (Version == 2 && SyncSafe(Data + 6)) {
    const TBytes Tag = FromVersion22(Data, Size);
    return Tag.size() > 10 ? CleanId3v2(Tag.data(), Tag.size()) : TBytes{};
  }
  if ((Version != 3 && Version != 4) || !SyncSafe(Data + 6)) return {};
  std::size_t Length = SyncSafe32(Data + 6);
  if (Length > Size - 10) return {};
  const std::uint8_t* Body = Data + 10;
  TBytes Plain;
  // Version 2.3 unsynchronises the whole tag after its header, 2.4 each frame.
  if (Version == 3 && (Flags & 0x80)) {
    Plain = Resynchronised(Body, Length);
    Body = Plain.data();
    Length = Plain.size();
  }
  if (Flags & 0x40) {
    if (Length < 4) return {};
    const std::size_t Extended =
        Version == 3 ? std::size_t{BigEndian32(Body)} + 4 : std::size_t{SyncSafe32(Body)};
    if (Extended > Length) return {};
    Body += Extended;
    Length -= Extended;
  }
  TBytes Out{'I', 'D', '3', static_cast<std::uint8_t>(Version), 0, 0, 0, 0, 0, 0};
  // Growing past a large frame would cost a copy of it; only inflated frames make the clean
  // tag larger than the tag.
  Out.reserve(std::min(Length, Id3CleanLimit) + 10);
  TCleaner(Version, Version == 4 && (Flags & 0x80), Out).Frames(Body, Length, 0);
  if (Out.size() == 10) return {};
  PutSize(Out, 6, Out.size() - 10, true);
  return Out;
}
