/*
 * Rebuilds multichannel frames from blocks cut anywhere, and writes their headers. Feed loops over
 * one block and keeps its progress in members between calls: m_skip discards a dropped frame, and
 * m_in_frame completes a checked frame in m_frame. Otherwise the marks are matched byte by byte
 * and the full header goes to TakeHeader. Deliver hands each payload to an attached adapter or to
 * the sub-channel's SubChannelBuffer, which is created on demand under m_lock and drained by Read.
 */
#include "session/data_channel_remap.h"

#include <algorithm>
#include <cstring>

#include "talk/base/byte_order.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

const uint8_t kFirstMark = 0xAA;
const uint8_t kSecondMark = 0x55;

}  // namespace

// For sub-channel 3 and 100 payload bytes the header is AA 55 03 01 64 00 00 00, and the payload
// follows these 8 bytes.
void WriteMultiChannelHeader(uint8_t* out, int sub_channel, int len) {
  out[0] = kFirstMark;
  out[1] = kSecondMark;
  out[2] = static_cast<uint8_t>(sub_channel);
  out[3] = 1;
  talk_base::SetLE32(out + 4, static_cast<uint32_t>(len));
}

DataChannelRemap::DataChannelRemap()
    : m_held(0),
      m_payload(0),
      m_skip(0),
      m_in_frame(false),
      m_framed(true),
      m_closed(false) {}

DataChannelRemap::~DataChannelRemap() {}

void DataChannelRemap::Invoke() {
  // m_data and m_length must be set just before each call.
  Feed(static_cast<const uint8_t*>(m_data), m_length);
}

void DataChannelRemap::Feed(const uint8_t* data, int len) {
  const int H = kMultiChannelHeaderSize;
  int pos = 0;
  while (pos < len) {
    const int rest = len - pos;
    // Skipping comes first, so marks inside a dropped frame's payload are never taken for a
    // header.
    if (m_skip > 0) {
      int n = std::min(m_skip, rest);
      m_skip -= n;
      pos += n;
      continue;
    }
    if (m_in_frame) {
      // Example: with payload 100, 50 bytes held and 200 left in the block, 108 - 50 = 58 bytes
      // finish the frame and 142 stay for the loop.
      int n = std::min(H + m_payload - m_held, rest);
      memcpy(m_frame + m_held, data + pos, n);
      m_held += n;
      pos += n;
      if (m_held == H + m_payload) {
        m_in_frame = false;
        m_held = 0;
        Deliver(m_frame[2], m_frame + H, m_payload);
      }
      continue;
    }
    // A header that fails any check here, including one whose payload is not wholly in this block,
    // falls through and is copied byte by byte, so TakeHeader decides on it later.
    if (m_held == 0 && rest >= H && data[pos] == kFirstMark &&
        data[pos + 1] == kSecondMark) {
      // A whole frame in this block: delivered in place, without a copy.
      uint32_t payload = talk_base::GetLE32(data + pos + 4);
      int sub_channel = data[pos + 2];
      if (payload <= static_cast<uint32_t>(kMultiChannelMaxPayload) &&
          IsKnownSubChannel(sub_channel) &&
          static_cast<uint32_t>(rest - H) >= payload) {
        m_framed = true;
        Deliver(sub_channel, data + pos + H, static_cast<int>(payload));
        pos += H + static_cast<int>(payload);
        continue;
      }
    }
    // The header, a byte at a time for the marks.
    if (m_held == 0) {
      if (data[pos] == kFirstMark)
        m_frame[m_held++] = data[pos];
      else
        LoseFraming();
      ++pos;
      continue;
    }
    if (m_held == 1) {
      if (data[pos] == kSecondMark) {
        m_frame[m_held++] = data[pos++];
      } else {
        // This byte may itself be a first mark: look at it again.
        LoseFraming();
        m_held = 0;
      }
      continue;
    }
    int n = std::min(H - m_held, rest);
    memcpy(m_frame + m_held, data + pos, n);
    m_held += n;
    pos += n;
    if (m_held == H && !TakeHeader()) {
      // A new frame may start inside the refused header, after its marks.
      uint8_t again[H - 2];
      memcpy(again, m_frame + 2, sizeof(again));
      m_held = 0;
      Feed(again, sizeof(again));  // too short to refuse a header again
    }
  }
}

bool DataChannelRemap::TakeHeader() {
  uint32_t payload = talk_base::GetLE32(m_frame + 4);
  int sub_channel = m_frame[2];
  // 8 header bytes plus 32,759 payload bytes fill m_frame but for one byte. Only the first refusal
  // after framed data is logged.
  if (payload > static_cast<uint32_t>(kMultiChannelMaxPayload)) {
    if (m_framed) {
      ZLOG_ERROR_CODE(0xA2000401)
          << "MultiChannel err: too much data , buffer overflow!";
    }
    m_framed = false;
    return false;
  }
  m_framed = true;
  if (!IsKnownSubChannel(sub_channel)) {
    ZLOG(LS_WARNING) << " MultiChannel frame of unknown sub-channel "
                     << sub_channel << " dropped.";
    m_skip = static_cast<int>(payload);
    m_held = 0;
    return true;
  }
  m_payload = static_cast<int>(payload);
  // An empty payload is delivered now, instead of waiting for another byte to let the m_in_frame
  // branch finish it.
  if (m_payload == 0) {
    m_held = 0;
    Deliver(sub_channel, m_frame + kMultiChannelHeaderSize, 0);
  } else {
    m_in_frame = true;
  }
  return true;
}

void DataChannelRemap::LoseFraming() {
  if (m_framed) {
    ZLOG_ERROR_CODE(0xA2000400)
        << " MultiChannel resolve header err, 0xaa55 flag not found.";
  }
  m_framed = false;
}

void DataChannelRemap::Deliver(int sub_channel, const uint8_t* payload,
                               int len) {
  auto it = m_adapters.find(sub_channel);
  // A null adapter counts as none. The payload may point into m_frame, which the next frame
  // overwrites.
  if (it != m_adapters.end() && it->second != nullptr) {
    it->second->m_data = const_cast<uint8_t*>(payload);
    it->second->m_length = len;
    it->second->Invoke();
    return;
  }
  Buffer(sub_channel)->Append(payload, len);
}

void DataChannelRemap::AttachAdapter(int sub_channel,
                                     ZEL_CallBackAdapt* adapter) {
  m_adapters[sub_channel] = adapter;
}

int DataChannelRemap::Read(int sub_channel, void* buf, int len) {
  if (len <= 0)
    return 0;
  SubChannelBuffer* buffer;
  {
    talk_base::CritScope lock(&m_lock);
    buffer = BufferLocked(sub_channel);
    // insert().second is true only on the sub-channel's first read, so the marking runs once per
    // sub-channel.
    if (m_read.insert(sub_channel).second) {
      // The application reads this sub-channel: the ones it has never
      // read must not hold the stream back.
      for (auto& entry : m_buffers)
        if (m_read.count(entry.first) == 0) entry.second->MarkUnread();
    }
  }
  return buffer->Read(buf, len);
}

void DataChannelRemap::CloseAll() {
  talk_base::CritScope lock(&m_lock);
  m_closed = true;
  for (auto& entry : m_buffers)
    entry.second->Close();
}

SubChannelBuffer* DataChannelRemap::Buffer(int sub_channel) {
  talk_base::CritScope lock(&m_lock);
  return BufferLocked(sub_channel);
}

SubChannelBuffer* DataChannelRemap::BufferLocked(int sub_channel) {
  std::unique_ptr<SubChannelBuffer>& buffer = m_buffers[sub_channel];
  if (!buffer) {
    buffer.reset(new SubChannelBuffer);
    // A buffer created after CloseAll, or after another sub-channel got a reader, starts closed or
    // marked unread, as the existing ones were.
    if (m_closed)
      buffer->Close();
    if (!m_read.empty() && m_read.count(sub_channel) == 0)
      buffer->MarkUnread();
  }
  return buffer.get();
}

}  // namespace cricket
