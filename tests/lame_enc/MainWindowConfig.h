// SPDX-License-Identifier: GPL-3.0-or-later
// The stream the main window asks for, as the library's tests open it.
#pragma once

#include "Lame_dll.h"

// VBR 4 from 128 to 320 kbit/s, stereo, CRC, original, with the information frame.
inline TLameConfig mainWindowConfig() {
  TLameConfig c{};
  c.Kind = LAME_CONFIG_KIND;
  c.LayoutVersion = LAME_CONFIG_LAYOUT;
  c.Size = LAME_CONFIG_SIZE;
  c.SampleRate = 44100;
  c.Mode = LAME_MODE_STEREO;
  c.Bitrate = 128;
  c.MaxBitrate = 320;
  c.Quality = NORMAL_QUALITY;
  c.MpegVersion = LAME_MPEG1;
  c.CRC = -1;
  c.Original = -1;
  c.WriteVBRHeader = -1;
  c.EnableVBR = -1;
  c.VBRQuality = 4;
  return c;
}
