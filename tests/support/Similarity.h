// SPDX-License-Identifier: GPL-3.0-or-later
// How closely decoded audio follows its source, allowing for the encoder's delay and padding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace testsupport {

struct Similarity {
  long lag = 0;            // decoded sample frame i matches source frame i - lag
  double correlation = 0;  // Pearson coefficient over the overlap, the worst channel
  double snrDb = 0;        // source power over difference power, the worst channel
  std::size_t overlap = 0; // sample frames compared
};

// Both signals interleaved with `channels` channels. The lag is searched in [-maxLag, maxLag]
// by cross-correlating a stretch from the middle of the source, summed over channels. A
// periodic signal matches equally at lags one period apart: of equal scores, the lag nearest
// zero wins.
inline Similarity compareAudio(const std::vector<std::int16_t>& source,
                               const std::vector<std::int16_t>& decoded, int channels,
                               long maxLag = 4096) {
  const long srcFrames = static_cast<long>(source.size()) / channels;
  const long decFrames = static_cast<long>(decoded.size()) / channels;
  auto src = [&](long i, int c) { return double(source[std::size_t(i * channels + c)]); };
  auto dec = [&](long i, int c) { return double(decoded[std::size_t(i * channels + c)]); };

  const long window = std::min<long>(8192, srcFrames / 2);
  const long start = std::max<long>(0, (srcFrames - window) / 2);
  Similarity best;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (long step = 0; step <= 2 * maxLag; ++step) {
    const long lag = step % 2 ? (step + 1) / 2 : -step / 2; // 0, 1, -1, 2, -2, ...
    if (start + lag < 0 || start + window + lag > decFrames) continue;
    double score = 0;
    for (long i = start; i < start + window; ++i)
      for (int c = 0; c < channels; ++c)
        score += src(i, c) * dec(i + lag, c);
    if (score > bestScore) {
      bestScore = score;
      best.lag = lag;
    }
  }
  if (bestScore == -std::numeric_limits<double>::infinity()) return best;

  const long from = std::max<long>(0, -best.lag);
  const long to = std::min(srcFrames, decFrames - best.lag);
  best.overlap = to > from ? std::size_t(to - from) : 0;
  best.correlation = 1;
  best.snrDb = std::numeric_limits<double>::infinity();
  for (int c = 0; c < channels; ++c) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, noise = 0;
    for (long i = from; i < to; ++i) {
      const double x = src(i, c), y = dec(i + best.lag, c);
      sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
      noise += (x - y) * (x - y);
    }
    const double n = double(to - from);
    const double cov = sxy - sx * sy / n;
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    const double r = vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
    const double snr =
        noise > 0 ? 10 * std::log10(sxx / noise) : std::numeric_limits<double>::infinity();
    best.correlation = std::min(best.correlation, r);
    best.snrDb = std::min(best.snrDb, snr);
  }
  return best;
}

} // namespace testsupport
