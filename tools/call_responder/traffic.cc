/*
 * Drives test traffic through the engine's numbered channels on the calling thread. Byte streams
 * and video payloads are generated from, and checked against, the seed pattern at their running
 * offset, so StreamResult.bytes is also the pattern offset and a receiver can name the first bad
 * byte. Video adds a sequence-numbered header to each message. RTP payloads are counted per
 * distinct intact index within a deadline.
 */
#include "tools/call_responder/traffic.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "session/zel_media_engine.h"
#include "talk/base/byte_order.h"
#include "talk/base/time_utils.h"
#include "tools/call_responder/test_pattern.h"

namespace call_peer {

std::string StreamResult::Text() const {
  std::string text = "bytes=" + std::to_string(bytes);
  // A result that stopped early with no mismatch reads, for example, "bytes=8192 short".
  if (complete) return text + " ok";
  if (mismatch >= 0) return text + " bad at=" + std::to_string(mismatch);
  return text + " short";
}

namespace {

// Checks n received bytes at the stream's current offset against the
// pattern and counts them; false, with the offset of the first bad byte
// noted, when they differ.
bool TakeChecked(StreamResult* result, uint32_t seed, const uint8_t* data, size_t n) {
  // The offsets checked are result->bytes onward, and bytes is advanced only when all n match.
  int64_t bad = FirstMismatch(seed, result->bytes, data, n);
  if (bad >= 0) {
    result->mismatch = bad;
    return false;
  }
  result->bytes += n;
  return true;
}

}  // namespace

StreamResult SendStream(cricket::ZEL_MediaEngine* engine, int channel,
                        uint32_t seed, int64_t total, int piece) {
  StreamResult result;
  while (result.bytes < total) {
    // Example: total 40000 with piece 16384 gives pieces of 16384, 16384 and 7232.
    int n = static_cast<int>(std::min<int64_t>(piece, total - result.bytes));
    uint8_t* data = static_cast<uint8_t*>(malloc(n));
    FillPattern(seed, result.bytes, data, n);
    // A short send ends the stream with complete left false.
    if (engine->Send(channel, data, n) != n) return result;
    result.bytes += n;
  }
  result.complete = true;
  return result;
}

StreamResult ReceiveStream(cricket::ZEL_MediaEngine* engine, int channel,
                           uint32_t seed, int64_t total, int piece) {
  StreamResult result;
  std::vector<uint8_t> buffer(piece);
  while (result.bytes < total) {
    int n = static_cast<int>(std::min<int64_t>(piece, total - result.bytes));
    // A short read or a mismatch ends the stream at once.
    if (engine->Read(channel, buffer.data(), n) != n ||
        !TakeChecked(&result, seed, buffer.data(), n))
      return result;
  }
  result.complete = true;
  return result;
}

StreamResult SendVideo(cricket::ZEL_MediaEngine* engine, uint32_t seed,
                       int64_t total, int payload) {
  StreamResult result;
  uint32_t sequence = 1;
  while (result.bytes < total) {
    // Example: total 100000 with payload 65536 gives two messages, of 65536 and 34464 payload
    // bytes, with sequence numbers 1 and 2.
    int n = static_cast<int>(std::min<int64_t>(payload, total - result.bytes));
    int size = kVideoHeaderBytes + n;
    // calloc leaves header bytes 8 to 15 at zero.
    uint8_t* message = static_cast<uint8_t*>(calloc(size, 1));
    talk_base::SetLE32(message, sequence++);
    talk_base::SetLE32(message + 4, static_cast<uint32_t>(n));
    FillPattern(seed, result.bytes, message + kVideoHeaderBytes, n);
    if (engine->Send(1, message, size) != size) return result;
    result.bytes += n;
  }
  result.complete = true;
  return result;
}

StreamResult ReceiveVideo(cricket::ZEL_MediaEngine* engine, uint32_t seed,
                          int64_t total) {
  StreamResult result;
  uint32_t expected = 1;
  std::vector<uint8_t> payload;
  while (result.bytes < total) {
    uint8_t header[kVideoHeaderBytes];
    if (engine->Read(1, header, kVideoHeaderBytes) != kVideoHeaderBytes)
      return result;
    uint32_t length = talk_base::GetLE32(header + 4);
    // A sequence break, or a length over 1 MiB, records a mismatch at the current payload offset.
    if (talk_base::GetLE32(header) != expected++ || length > (1u << 20)) {
      result.mismatch = result.bytes;
      return result;
    }
    payload.resize(length);
    // A zero-length message skips the read; the check that follows then moves nothing.
    if (length > 0 &&
        engine->Read(1, payload.data(), static_cast<int>(length)) !=
            static_cast<int>(length))
      return result;
    if (!TakeChecked(&result, seed, payload.data(), length)) return result;
  }
  result.complete = true;
  return result;
}

int SendRtpPayloads(cricket::ZEL_MediaEngine* engine, int count,
                    int interval_ms, int size) {
  int taken = 0;
  uint64_t start = talk_base::Time64();
  for (int i = 1; i <= count; ++i) {
    // The index is cast to 16 bits, matching the two-byte prefix.
    std::vector<uint8_t> p = RtpTestPayload(static_cast<uint16_t>(i), size);
    void* data = malloc(size);
    memcpy(data, p.data(), size);
    // Each payload counts as taken when Send returns a positive value.
    if (engine->Send(2, data, size) > 0) ++taken;
    // Paced against the start, so that a late wake-up does not add up.
    int64_t wait = static_cast<int64_t>(start + uint64_t(i) * interval_ms) -
                   static_cast<int64_t>(talk_base::Time64());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  return taken;
}

int ReceiveRtpPayloads(cricket::ZEL_MediaEngine* engine, int count, int size,
                       int ms) {
  std::set<int> seen;
  std::vector<uint8_t> buffer(2048);
  uint64_t end = talk_base::Time64() + ms;
  // The loop ends when count distinct indexes have been seen or the deadline passes.
  while (static_cast<int>(seen.size()) < count && talk_base::Time64() < end) {
    int n = engine->Read(2, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) {
      // No sound channel (yet, or any more).
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Reads of any other length are skipped.
    if (n != size) continue;
    // The expected payload is rebuilt from its index and compared in full; the set counts a
    // repeated index only once.
    int index = talk_base::GetLE16(buffer.data());
    std::vector<uint8_t> want = RtpTestPayload(static_cast<uint16_t>(index), size);
    if (memcmp(want.data(), buffer.data(), size) == 0) seen.insert(index);
  }
  return static_cast<int>(seen.size());
}

}  // namespace call_peer
