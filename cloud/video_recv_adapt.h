// The video channel's receive adapter: cuts the byte stream of channel 1
// into whole video messages and hands each message's payload to an
// application callback.
//
// Every message on the video channel starts with a 16-byte header, integers
// little-endian:
//   0 sequence number (uint32; consecutive messages count up by one)
//   4 payload length (uint32) | 8 eight bytes the module does not read
// and its payload follows at once; the next header follows the payload.
//
// Stream errors end the stream for this adapter: a payload length that
// cannot be held (above kBufferSize - 16), or a message whose successor
// does not carry the next sequence number. The adapter then logs the error
// once, empties its buffer and drops everything that follows; other video
// adapters of the process are not affected.
//
// Threads: Append runs on the one thread that delivers the channel's data;
// the adapter's state needs no lock. The payload pointer handed to the
// callback is valid during the call only.
#ifndef CLOUD_VIDEO_RECV_ADAPT_H_
#define CLOUD_VIDEO_RECV_ADAPT_H_

#include <cstdint>
#include <memory>

#include "cloud/recv_adapt.h"
#include "session/zel_callback_adapt.h"

struct VideoMessageHeader {
  static const int kSize = 16;
  uint32_t sequence;
  uint32_t payload_length;
  uint8_t reserved[8];

  // Reads the header at the start of bytes (kSize of them).
  static VideoMessageHeader Read(const uint8_t* bytes);
  // Writes it as kSize bytes.
  void Write(uint8_t* out) const;
};

class VideoRecvAdapt : public cricket::ZEL_CallBackAdapt {
 public:
  static const uint32_t kBufferSize = 1048576;
  // The largest payload a message may carry.
  static const uint32_t kMaxPayload = kBufferSize - VideoMessageHeader::kSize;

  VideoRecvAdapt(void* user, nt_recv_cb callback);
  ~VideoRecvAdapt() override;

  // Append(1, m_data, m_length).
  void Invoke() override;
  // Takes a block of the stream and delivers every message it completes,
  // with channel as the callback's type.
  void Append(int channel, const void* data, int length);

  // Bytes held of an incomplete message.
  uint32_t held() const { return m_fill; }
  // A stream error happened: nothing more is delivered.
  bool broken() const { return m_broken; }

  void* user;
  int type;
  nt_recv_cb callback;

 private:
  // Delivers the complete messages held; false after a stream error.
  bool DeliverHeld(int channel);
  void Break();

  uint32_t m_fill;
  std::unique_ptr<uint8_t[]> m_buffer;
  bool m_broken;
};

#endif  // CLOUD_VIDEO_RECV_ADAPT_H_
