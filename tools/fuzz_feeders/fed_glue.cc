/*
 * Stands in for the call's channel layer, serving bytes handed over by give(): each stream channel
 * builds up one string that is read through its own cursor, and the audio channel keeps a queue of
 * whole packets. All channel state sits under one mutex, since a hang-up may come from another
 * thread. After a hang-up, reads return 0, writes -1 and wait_channels false. Feed the channels
 * before the code under test reads them.
 */
#include "tools/fuzz_feeders/fed_glue.h"

#include <string.h>

namespace fuzz_feeders {

fed_glue::fed_glue(int channels) : m_channels(channels) {}

void fed_glue::give(int channel, const std::string& bytes) {
  if (channel < 0 || channel >= kChannels) return;
  std::lock_guard<std::mutex> guard(m_lock);
  if (channel == kAudioChannel)
    m_packets.push_back(bytes);
  else
    m_streams[channel] += bytes;
}

size_t fed_glue::audio_packets_left() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_packets.size();
}

void fed_glue::jingle_hang_up() {
  ++m_hang_ups;
  std::lock_guard<std::mutex> guard(m_lock);
  m_closed = true;
}

bool fed_glue::wait_channels(int seconds, const std::atomic<bool>* abort) {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_closed;
}

int fed_glue::read(int channel, void* buffer, int length) {
  if (channel < 0 || channel >= kChannels || buffer == nullptr || length < 0) return -1;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_closed) return 0;
  if (channel == kAudioChannel) {
    if (m_packets.empty()) return 0;
    // The packet is used up whole: any bytes beyond length are dropped, not kept for the next
    // read.
    const std::string packet = std::move(m_packets.front());
    m_packets.pop_front();
    const int n = static_cast<int>(packet.size()) < length ? static_cast<int>(packet.size())
                                                           : length;
    memcpy(buffer, packet.data(), n);
    return n;
  }
  const std::string& stream = m_streams[channel];
  size_t& at = m_read_at[channel];
  // A request larger than what is left drains the channel: the cursor jumps to the end, so this
  // read and every later one return 0. For example, with 10 bytes held and 4 already read, asking
  // for 8 finds 6 left and returns 0.
  if (stream.size() - at < static_cast<size_t>(length)) {
    at = stream.size();
    return 0;
  }
  memcpy(buffer, stream.data() + at, length);
  at += length;
  return length;
}

int fed_glue::write(int channel, const void* data, int length) {
  if (channel < 0 || channel >= kChannels || data == nullptr || length < 1) return -1;
  std::lock_guard<std::mutex> guard(m_lock);
  return m_closed ? -1 : 1;
}

}  // namespace fuzz_feeders
