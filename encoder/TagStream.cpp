// SPDX-License-Identifier: GPL-3.0-or-later
#include "TagStream.h"

#include <algorithm>
#include <limits>

// Serves TagLib's reads from the program's own file stream. FPosition is the only position TagLib
// sees: seek sets it, never below zero, and readBlock moves it on and places the file there before
// reading.
TagLib::ByteVector TTagStream::readBlock(unsigned long Length) {
  const long Size = length();
  if (FPosition >= Size) return {};
  Length = std::min(Length, static_cast<unsigned long>(Size - FPosition));
  if (Length > FReadLimit) {
    // Skipped as if read: what follows is still found where TagLib expects it.
    FPosition += static_cast<long>(Length);
    return {};
  }
  TagLib::ByteVector Block(static_cast<unsigned int>(Length));
  if (!FFile.Seek(static_cast<std::uint64_t>(FPosition))) return {};
  const std::size_t Got = FFile.Read(Block.data(), Length);
  Block.resize(static_cast<unsigned int>(Got));
  FPosition += static_cast<long>(Got);
  return Block;
}

void TTagStream::seek(long Offset, Position From) {
  const long Base = From == Beginning ? 0 : From == Current ? FPosition : length();
  FPosition = std::max(0L, Base + Offset);
}

long TTagStream::length() {
  // A long may have only 32 bits, so a larger file is reported as the greatest long.
  return static_cast<long>(std::min<std::uint64_t>(FFile.Size(), std::numeric_limits<long>::max()));
}
