// A known tone encoded as CELT frames with opus's custom-mode encoder: the
// desktop server's sound for tests and for the test desktop server.
#ifndef TOOLS_CELT_TONE_CELT_TONE_H_
#define TOOLS_CELT_TONE_CELT_TONE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace celt_tone {

struct tone {
  int sample_rate = 48000;
  int frame_size = 256;  // samples per channel per frame
  int channels = 2;
  double frequency = 1000.0;
  double amplitude = 0.5;  // of full scale
  double seconds = 2.0;
  int bitrate = 128000;  // bits per second, constant
};

// The tone's 16-bit interleaved PCM, whole frames only.
std::vector<int16_t> pcm(const tone& t);

// One CELT packet per frame; empty when the encoder refuses the format.
std::vector<std::vector<uint8_t>> encode(const tone& t);

// Writes the test desktop server's packet file: each packet as a 32-bit
// little-endian length followed by its bytes. False when it cannot.
bool write_packet_file(const std::string& path, const std::vector<std::vector<uint8_t>>& packets);

}  // namespace celt_tone

#endif  // TOOLS_CELT_TONE_CELT_TONE_H_
