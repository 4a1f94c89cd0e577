/*
 * Reads length-prefixed packet files into memory and paces their packets out through a caller's
 * callback. It also converts byte arrays to and from lower-case hexadecimal text. Both test
 * servers load the files once and replay them with the same pacing loop.
 */
#include "tools/desk_media/desk_media.h"

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace desk_media {

bool load_packets(const std::string& path, std::vector<std::string>* packets) {
  packets->clear();
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char len_raw[4];
  while (in.read(reinterpret_cast<char*>(len_raw), 4)) {
    // Decodes a little-endian length: bytes 05 00 00 00 give 5. The top byte is widened to
    // uint32_t first, because shifting an int by 24 could overflow.
    const uint32_t length = len_raw[0] | len_raw[1] << 8 | len_raw[2] << 16 |
                            static_cast<uint32_t>(len_raw[3]) << 24;
    std::string payload(length, '\0');
    // A record whose payload is cut short ends the loop. Earlier records are kept, and the result
    // is still true.
    if (!in.read(&payload[0], static_cast<std::streamsize>(payload.size()))) break;
    packets->push_back(std::move(payload));
  }
  return true;
}

void play_packets(const std::vector<std::string>& packets, int interval_ms, bool loop,
                  const std::function<bool(int index, const std::string& packet)>& send,
                  const std::atomic<bool>* stop) {
  int index = 0;
  bool again = true;
  // An empty packet list returns at once, even with loop set.
  while (again && !packets.empty()) {
    for (const std::string& packet : packets) {
      if (interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
      // The stop flag is checked after each pause and before each send.
      if (stop != nullptr && stop->load()) return;
      if (!send(++index, packet)) return;
    }
    again = loop;
  }
}

std::string to_hex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Writes the high nibble, then the low one: 0xA5 becomes "a5".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

bool from_hex(const std::string& text, uint8_t* bytes, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    if (sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
    bytes[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace desk_media
