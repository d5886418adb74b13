// SPDX-License-Identifier: GPL-3.0-or-later
// What a WAV file says about itself (its LIST/INFO chunk, an ID3v2 chunk, its Broadcast Wave
// "bext" chunk), carried into the MP3 as an ID3v2.3 tag, the first of the MP3's bytes.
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

// An INFO text: UTF-8 when it is valid UTF-8, else Windows-1252; it ends at the first NUL.
std::string InfoText(const char* Text, std::size_t Size);
