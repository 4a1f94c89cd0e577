// Integers read from and written to a byte pointer in big-endian (network)
// or little-endian order, whatever the host's own order; the pointer need
// not be aligned. Get and Set take char or uint8_t buffers alike and never
// sign-extend a byte.
#ifndef TALK_BASE_BYTE_ORDER_H_
#define TALK_BASE_BYTE_ORDER_H_

#include <cstdint>

namespace talk_base {

inline uint16_t GetBE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}
inline uint32_t GetBE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint64_t GetBE64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return uint64_t(GetBE32(b)) << 32 | GetBE32(b + 4);
}

inline void SetBE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void SetBE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}
inline void SetBE64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  SetBE32(b, static_cast<uint32_t>(v >> 32));
  SetBE32(b + 4, static_cast<uint32_t>(v));
}

inline uint16_t GetLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint32_t GetLE32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void SetLE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void SetLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace talk_base

#endif  // TALK_BASE_BYTE_ORDER_H_
