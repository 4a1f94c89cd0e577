// The bytes the call's test traffic carries, so that each end can check
// what the other sent without the bytes themselves crossing: byte i of
// stream `seed` is a fixed function of both.
//
// Video messages on channel 1 carry the 16-byte header of the video
// channel (sequence number and payload length, little-endian, then 8 bytes
// the receiver does not interpret) in front of their payload. RTP payloads
// on channel 2 start with their index (two bytes, little-endian).
#ifndef TOOLS_CALL_RESPONDER_TEST_PATTERN_H_
#define TOOLS_CALL_RESPONDER_TEST_PATTERN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "talk/base/byte_order.h"

namespace call_peer {

inline uint8_t PatternByte(uint32_t seed, uint64_t i) {
  uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) << 32 | seed);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint8_t>(x >> 32);
}

inline void FillPattern(uint32_t seed, uint64_t from, uint8_t* out, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = PatternByte(seed, from + k);
}

// The first offset in [from, from + n) where data differs, or -1.
inline int64_t FirstMismatch(uint32_t seed, uint64_t from, const uint8_t* data,
                             size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (data[k] != PatternByte(seed, from + k)) return static_cast<int64_t>(from + k);
  return -1;
}

const int kVideoHeaderBytes = 16;

// Payload of an RTP test packet: the index, then the pattern of the index.
inline std::vector<uint8_t> RtpTestPayload(uint16_t index, size_t n) {
  std::vector<uint8_t> p(n);
  FillPattern(1000u + index, 0, p.data(), n);
  talk_base::SetLE16(p.data(), index);
  return p;
}

}  // namespace call_peer

#endif  // TOOLS_CALL_RESPONDER_TEST_PATTERN_H_
