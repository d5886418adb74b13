// Reading the configuration record: what is refused, and how the rest maps onto libmp3lame.
#pragma once

#include "Lame_dll.h"

#include <lame/lame.h>

#include <cstdint>

namespace lame_enc {

// What a stream needs beyond libmp3lame's own state.
struct StreamShape {
  int channels = 2;
  bool infoFrame = false; // WriteVBRHeader: a Xing/Info frame starts the MP3
};

// Checks the record; returns LAME_ENC_OK or the code of the first fault found.
std::uint32_t checkConfig(const TLameConfig& config);

// Sets up `gfp` from a checked record and runs lame_init_params. Returns LAME_ENC_OK, or
// LAME_ENC_BAD_SETTING when libmp3lame refuses the settings or would change one of them.
std::uint32_t configure(lame_t gfp, const TLameConfig& config, StreamShape& shape);

} // namespace lame_enc
