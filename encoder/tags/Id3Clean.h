// SPDX-License-Identifier: GPL-3.0-or-later
// An ID3v2 tag from a WAV file walked by our own bounded reader before TagLib sees it: TagLib
// 1.13 recurses into nested chapters without a limit, inflates compressed frames without one,
// and loads enum fields from bytes it does not check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The clean tag is never larger; inflated bytes count against it, and so do the inflations
// that fail.
inline constexpr std::size_t Id3CleanLimit = 16u << 20;
// TagLib holds text as wide characters and lists of small records one node each: a frame it
// parses into them costs up to about 16 times its size, so such frames share a far smaller
// budget than pictures and other binary frames.
inline constexpr std::size_t Id3TextLimit = 1u << 20;
// Each frame is an object of its own in TagLib, whatever its size.
inline constexpr std::size_t Id3FrameLimit = 10000;
// And so is each entry of a list within a frame: the values of a text frame, the lines of
// timed lyrics, timed events, volume channels. A list of one-letter values would otherwise
// cost TagLib a hundred times its bytes.
inline constexpr std::size_t Id3EntryLimit = 16384;
// TagLib writes involved-people lists (IPLS, TIPL, TMCL) into a 2.3 tag by indexing a linked
// list by position, in time that grows with the square of their entries.
inline constexpr std::size_t Id3PeopleLimit = 2048;
// Pictures and other frames that TagLib would only copy, past this size, are kept from it:
// it renders a frame in several copies, and these need none.
inline constexpr std::size_t Id3LargeFrame = 64u << 10;
// The smaller ones it does see share a budget of their own, for the same reason.
inline constexpr std::size_t Id3SmallBinaryLimit = 4u << 20;
// Chapters and tables of contents nest frames of their own; deeper ones are left out.
inline constexpr int Id3NestingLimit = 4;

// An ID3v2.3 or 2.4 tag rebuilt in the same version (a 2.2 tag as the 2.3 tag it stands for) with
// only the frames TagLib can be trusted with: no unsynchronisation, no extended header, compressed
// frames inflated (only when their inflated size is declared, within the limit, and met exactly),
// frames without flags or extra header bytes. Only frames of the kinds whose every field is
// bounded here are kept; the rest, unknown frames included, are left out. Also left out:
// encrypted frames, containers nested past the limit, frames past a budget, frames whose text
// encoding (for the tag's version), picture type, timestamp format, lyrics content type or
// volume channel is not one that ID3v2 defines. Empty when nothing is left, the tag claims more
// than Size, or it is not a version 2.2, 2.3 or 2.4 tag.
std::vector<std::uint8_t> CleanId3v2(const std::uint8_t* Data, std::size_t Size);

// Takes the frames of Id3LargeFrame or more that TagLib would only copy out of a clean tag
// (which keeps the rest, in order) and gives them as version 2.3 frames ready to write,
// their texts in UTF-16 where they were in an encoding 2.3 lacks.
std::vector<std::uint8_t> TakeLargeFrames(std::vector<std::uint8_t>& Tag);
