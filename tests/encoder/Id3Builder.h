// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v2 frames and tags laid out byte by byte, as no tagger would write them: for the tag
// tests and the tag fuzzer.
#pragma once

#include "WavBuilder.h"

#include <zlib.h>

#include <initializer_list>
#include <string>

namespace id3gen {

using wavgen::Bytes;

// Version 3 sizes are plain, version 4 ones sync-safe.
inline void PutBig(Bytes& Out, std::uint32_t Value, bool SyncSafe) {
  for (int I = 3; I >= 0; --I)
    Out.push_back(static_cast<std::uint8_t>(SyncSafe ? Value >> (7 * I) & 0x7F : Value >> (8 * I)));
}

Bytes Frame(const std::string& Id, const Bytes& Body, int Version = 3, std::uint16_t Flags = 0) {
  Bytes Out = Bytes(Id.begin(), Id.end());
  PutBig(Out, static_cast<std::uint32_t>(Body.size()), Version == 4);
  Out.push_back(static_cast<std::uint8_t>(Flags >> 8));
  Out.push_back(static_cast<std::uint8_t>(Flags));
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes TextFrame(const std::string& Id, const std::string& Text, std::uint8_t Encoding = 0) {
  Bytes Body{Encoding};
  Body.insert(Body.end(), Text.begin(), Text.end());
  return Frame(Id, Body);
}

Bytes Tag(const Bytes& Frames, int Version = 3, std::uint8_t Flags = 0) {
  Bytes Out = Bytes{'I', 'D', '3'};
  Out.push_back(static_cast<std::uint8_t>(Version));
  Out.push_back(0);
  Out.push_back(Flags);
  PutBig(Out, static_cast<std::uint32_t>(Frames.size()), true);
  Out.insert(Out.end(), Frames.begin(), Frames.end());
  return Out;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts)
    Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Raw deflate of Size zero bytes, made in pieces: 300 MiB never sits in memory.
inline Bytes DeflatedZeros(std::size_t Size) {
  z_stream Z{};
  deflateInit(&Z, 9);
  const Bytes Zeros(1 << 20, 0);
  Bytes Out;
  Bytes Block(1 << 16);
  for (std::size_t Left = Size;;) {
    const std::size_t N = std::min(Left, Zeros.size());
    Z.next_in = const_cast<std::uint8_t*>(Zeros.data());
    Z.avail_in = static_cast<uInt>(N);
    Left -= N;
    const int Flush = Left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int Result;
    do {
      Z.next_out = Block.data();
      Z.avail_out = static_cast<uInt>(Block.size());
      Result = deflate(&Z, Flush);
      Out.insert(Out.end(), Block.data(), Block.data() + (Block.size() - Z.avail_out));
    } while (Z.avail_out == 0);
    if (Result == Z_STREAM_END) break;
  }
  deflateEnd(&Z);
  return Out;
}

Bytes Deflated(const Bytes& In) {
  uLongf Size = compressBound(static_cast<uLong>(In.size()));
  Bytes Out(Size);
  compress(Out.data(), &Size, In.data(), static_cast<uLong>(In.size()));
  Out.resize(Size);
  return Out;
}

// A version 2.3 compressed frame: the declared inflated size, then the zlib stream.
inline Bytes CompressedFrame(const std::string& Id, const Bytes& Stream, std::uint32_t Declared) {
  Bytes Body;
  PutBig(Body, Declared, false);
  Body.insert(Body.end(), Stream.begin(), Stream.end());
  return Frame(Id, Body, 3, 0x0080);
}

} // namespace id3gen
