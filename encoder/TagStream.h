// SPDX-License-Identifier: GPL-3.0-or-later
// TagLib reading a file through the run's own open of it, so the file stays locked and
// unshared while its tags are read.
#pragma once

#include "Classes.h"

#include <taglib/tiostream.h>

// Read-only. A read is cut at the end of the file, and one longer than the limit gives
// nothing, so a size read from a damaged or hostile file never becomes an allocation past
// the limit.
class TTagStream final : public TagLib::IOStream {
public:
  TTagStream(TFileStream& File, unsigned long ReadLimit) : FFile(File), FReadLimit(ReadLimit) {}

  TagLib::FileName name() const override { return FFile.FileName().c_str(); }
  TagLib::ByteVector readBlock(unsigned long Length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void seek(long Offset, Position From = Beginning) override;
  long tell() const override { return FPosition; }
  long length() override;
  void truncate(long) override {}

private:
  TFileStream& FFile;
  const unsigned long FReadLimit;
  long FPosition = 0;
};
