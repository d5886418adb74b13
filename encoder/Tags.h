// SPDX-License-Identifier: GPL-3.0-or-later
// What a WAV file says about itself (its LIST/INFO chunk, an ID3v2 chunk, the description of
// a Broadcast Wave "bext" chunk), carried into the MP3 as an ID3v2.3 tag in front of the
// audio frames.
#pragma once

#include "Classes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Tag data is never held beyond these: a larger chunk is left out whole, and so is an ID3v2
// tag that claims more.
inline constexpr std::size_t TagChunkLimit = 16u << 20;
// INFO texts are short; the limit also keeps a list of countless entries from being walked.
// It is also the limit of a bext chunk's coding history. Room for a field of 1 MiB.
inline constexpr std::size_t InfoChunkLimit = 2u << 20;

struct TWavLayout;

// The tags of a RIFF WAV file whose layout the run has walked, as one ID3v2.3 tag of at most
// TagChunkLimit bytes; empty when it carries none. The tag chunks are found by a bounded walk
// around the sound; TagLib sees only a clean copy of the id3 chunk's tag. Where the id3 chunk
// and INFO or bext give the same field, the id3 one wins. Reads through the run's open input
// in positioned reads, so its position stays, and never throws: a tag that cannot be read is
// left out.
std::vector<std::uint8_t> ReadTags(TFileStream& Input, const TWavLayout& Layout) noexcept;

// The input's tags as one ID3v2.3 tag, ready to go in front of the MP3; empty when the input
// carries none or is not a WAV file. Where the ID3v2 chunk and INFO both give a field, the
// ID3v2 one wins; the bext description is the comment only when nothing else gives one.
// Reads through the run's open input from wherever it stands, and never throws: a tag that
// cannot be read is left out.
std::vector<std::uint8_t> ReadTags(TFileStream& Input) noexcept;

// An INFO text: UTF-8 when it is valid UTF-8, else Windows-1252; it ends at the first NUL.
std::string InfoText(const char* Text, std::size_t Size);

// Inserts Tag in front of the file's bytes, moving them in place from the end backwards. Only
// the first move grows the file, so when the disk refuses the room the file's bytes are still
// all in place. False when a read or write falls short.
bool InsertInFront(TFileStream& File, const std::vector<std::uint8_t>& Tag);

// The tag step of a run: reads the tags while the run holds the input, and after the output
// is finished and closed, puts them in front of it through an unshared open of the same file.
class TTagCopy {
public:
  TTagCopy(TFileStream& Input, const TFileStream& Output);
  // Nothing when there is no tag. Raises ELameError "Write error" when the tag cannot be
  // written, or the output's name no longer leads to the file the run wrote.
  void WriteInto() const;

private:
  std::vector<std::uint8_t> FTag;
  std::string FOutputName;
  TFileIdentity FOutput;
};
