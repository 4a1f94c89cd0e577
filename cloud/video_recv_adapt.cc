/*
 * Reassembles video messages from a byte stream in one fixed buffer of kBufferSize bytes. Append
 * copies as much of each block as fits and calls DeliverHeld. DeliverHeld hands out every complete
 * message at the front of the buffer and shifts the remaining bytes down. After a stream error,
 * Break empties the buffer and m_broken stops all further work.
 */
#include "cloud/video_recv_adapt.h"

#include <algorithm>
#include <cstring>

#include "talk/base/byte_order.h"
#include "talk/base/zel_log_message.h"

VideoMessageHeader VideoMessageHeader::Read(const uint8_t* bytes) {
  VideoMessageHeader header;
  header.sequence = talk_base::GetLE32(bytes);
  header.payload_length = talk_base::GetLE32(bytes + 4);
  memcpy(header.reserved, bytes + 8, sizeof(header.reserved));
  return header;
}

void VideoMessageHeader::Write(uint8_t* out) const {
  talk_base::SetLE32(out, sequence);
  talk_base::SetLE32(out + 4, payload_length);
  memcpy(out + 8, reserved, sizeof(reserved));
}

VideoRecvAdapt::VideoRecvAdapt(void* user, nt_recv_cb callback)
    : user(user),
      type(1),
      callback(callback),
      m_fill(0),
      m_buffer(new uint8_t[kBufferSize]),
      m_broken(false) {}

VideoRecvAdapt::~VideoRecvAdapt() {}

void VideoRecvAdapt::Invoke() { Append(1, m_data, m_length); }

void VideoRecvAdapt::Append(int channel, const void* data, int length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // A negative length counts as an empty block.
  uint32_t rest = length > 0 ? static_cast<uint32_t>(length) : 0;
  // A block may hold the end of one message and the start of the next, so
  // it goes in as far as it fits, again and again as messages make room.
  while (rest > 0 && !m_broken) {
    // No payload may exceed kMaxPayload, so a full buffer always holds one whole message and each
    // round frees room. With 1,048,000 bytes held, a 1,000-byte block goes in as 576 bytes first
    // and then the remaining 424.
    uint32_t n = std::min(rest, kBufferSize - m_fill);
    memcpy(m_buffer.get() + m_fill, bytes, n);
    m_fill += n;
    bytes += n;
    rest -= n;
    if (!DeliverHeld(channel)) return;
  }
}

bool VideoRecvAdapt::DeliverHeld(int channel) {
  const uint32_t H = VideoMessageHeader::kSize;
  while (m_fill >= H) {
    VideoMessageHeader header = VideoMessageHeader::Read(m_buffer.get());
    if (header.payload_length > kMaxPayload) {
      ZLOG(LS_ERROR) << "Video stream error: message " << header.sequence
                     << " announces " << header.payload_length
                     << " payload bytes, more than " << kMaxPayload
                     << "; the stream is dropped";
      Break();
      return false;
    }
    uint32_t size = H + header.payload_length;
    // The header is read again on the next call, once more bytes have arrived.
    if (size > m_fill) return true;
    if (callback != nullptr)
      callback(user, channel, m_buffer.get() + H,
               static_cast<int>(header.payload_length));
    // A header that follows whole must carry the next number.
    if (m_fill > size + H) {
      VideoMessageHeader next = VideoMessageHeader::Read(m_buffer.get() + size);
      // Unsigned arithmetic wraps, so sequence 0xFFFFFFFF may be followed by 0.
      if (next.sequence != header.sequence + 1) {
        ZLOG(LS_ERROR) << ">>Video buffer: m_datapos(" << m_fill << "), seq("
                       << header.sequence << ")[" << std::hex << header.sequence
                       << "]. Video stream error: sequence " << std::dec
                       << next.sequence << " follows; the stream is dropped";
        Break();
        return false;
      }
    }
    // With 40 bytes held and a message of size 20 (payload 4), the other 20 bytes move to the
    // front and m_fill becomes 20.
    memmove(m_buffer.get(), m_buffer.get() + size, m_fill - size);
    m_fill -= size;
  }
  return true;
}

void VideoRecvAdapt::Break() {
  m_fill = 0;
  m_broken = true;
}
