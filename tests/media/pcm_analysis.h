// Measures played sound: the frequency and level of a tone in 16-bit PCM,
// looking only at the stretches that are not silence.
#ifndef TESTS_MEDIA_PCM_ANALYSIS_H_
#define TESTS_MEDIA_PCM_ANALYSIS_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pcm_analysis {

struct tone_measure {
  double frequency = 0;    // Hz, from rising zero crossings
  double rms = 0;          // over the sounding samples
  double sound_seconds = 0;
};

// Channel `channel` of interleaved samples.
inline std::vector<int16_t> channel_of(const std::vector<int16_t>& pcm, int channels,
                                       int channel) {
  std::vector<int16_t> out;
  out.reserve(pcm.size() / channels);
  for (size_t i = channel; i < pcm.size(); i += channels) out.push_back(pcm[i]);
  return out;
}

// Runs of silence at least `min_silence` samples long split the signal; each
// sounding run contributes its rising zero crossings (interpolated) and its
// samples to the level.
inline tone_measure measure(const std::vector<int16_t>& mono, int sample_rate,
                            int min_silence = 16) {
  tone_measure m;
  double cycles = 0, span = 0, energy = 0;
  size_t sounding = 0;
  const size_t n = mono.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && mono[i] == 0) ++i;
    if (i >= n) break;
    const size_t start = i;
    size_t zeros = 0;
    while (i < n && zeros < static_cast<size_t>(min_silence)) {
      zeros = mono[i] == 0 ? zeros + 1 : 0;
      ++i;
    }
    const size_t end = i - zeros;
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t k = start + 1; k < end; ++k) {
      if (mono[k - 1] < 0 && mono[k] >= 0) {
        const double t = (k - 1) + double(-mono[k - 1]) / (double(mono[k]) - mono[k - 1]);
        if (first < 0) first = t;
        last = t;
        ++crossings;
      }
    }
    if (crossings >= 2) {
      cycles += crossings - 1;
      span += last - first;
    }
    for (size_t k = start; k < end; ++k) energy += double(mono[k]) * mono[k];
    sounding += end - start;
  }
  if (span > 0) m.frequency = cycles / span * sample_rate;
  if (sounding > 0) m.rms = std::sqrt(energy / sounding);
  m.sound_seconds = double(sounding) / sample_rate;
  return m;
}

inline std::vector<int16_t> read_s16_file(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  int16_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0) {
    out.insert(out.end(), buffer, buffer + n);
  }
  std::fclose(f);
  return out;
}

}  // namespace pcm_analysis

#endif  // TESTS_MEDIA_PCM_ANALYSIS_H_
