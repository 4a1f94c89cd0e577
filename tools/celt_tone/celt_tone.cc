#include "tools/celt_tone/celt_tone.h"

#include <opus_custom.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace celt_tone {

namespace {

int frame_count(const tone& t) {
  return static_cast<int>(t.seconds * t.sample_rate / t.frame_size);
}

}  // namespace

std::vector<int16_t> pcm(const tone& t) {
  const int samples = frame_count(t) * t.frame_size;
  std::vector<int16_t> out(static_cast<size_t>(samples) * t.channels);
  const double peak = t.amplitude * 32767.0;
  for (int i = 0; i < samples; ++i) {
    const double v = peak * std::sin(2.0 * M_PI * t.frequency * i / t.sample_rate);
    for (int c = 0; c < t.channels; ++c) {
      out[static_cast<size_t>(i) * t.channels + c] = static_cast<int16_t>(std::lround(v));
    }
  }
  return out;
}

std::vector<std::vector<uint8_t>> encode(const tone& t) {
  std::vector<std::vector<uint8_t>> packets;
  int error = OPUS_OK;
  OpusCustomMode* mode = opus_custom_mode_create(t.sample_rate, t.frame_size, &error);
  if (!mode) return packets;
  OpusCustomEncoder* encoder = opus_custom_encoder_create(mode, t.channels, &error);
  if (!encoder) {
    opus_custom_mode_destroy(mode);
    return packets;
  }
  const int bytes = std::clamp(
      static_cast<int>(static_cast<int64_t>(t.bitrate) * t.frame_size / t.sample_rate / 8), 20,
      1275);
  const std::vector<int16_t> samples = pcm(t);
  const int frames = frame_count(t);
  std::vector<uint8_t> packet(static_cast<size_t>(bytes));
  for (int f = 0; f < frames; ++f) {
    const int16_t* in = samples.data() + static_cast<size_t>(f) * t.frame_size * t.channels;
    const int n = opus_custom_encode(encoder, in, t.frame_size, packet.data(), bytes);
    if (n <= 0) {
      packets.clear();
      break;
    }
    packets.emplace_back(packet.begin(), packet.begin() + n);
  }
  opus_custom_encoder_destroy(encoder);
  opus_custom_mode_destroy(mode);
  return packets;
}

bool write_packet_file(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const auto& p : packets) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    ok = ok && std::fwrite(length, 1, 4, f) == 4 && std::fwrite(p.data(), 1, n, f) == n;
  }
  return std::fclose(f) == 0 && ok;
}

}  // namespace celt_tone
