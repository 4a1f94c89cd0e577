// What the media pipeline needs of the session manager: the packets of the
// video bands and of the sound, and the acknowledgement after each video
// packet. The session managers of the viewer (LAN and cloud) implement it;
// the decoders hold a borrowed pointer that their controller sets.
#ifndef MEDIA_MEDIA_SOURCE_H_
#define MEDIA_MEDIA_SOURCE_H_

class media_source {
 public:
  // One packet's payload of video band `band` into buffer: its size, 0 for
  // "nothing this time", below 0 for a lost stream. Decoder thread of that
  // band; blocks until a packet arrives.
  virtual int read_video_data(int band, void* buffer, int capacity) = 0;
  // One sound packet, with the same results. Audio decoder's thread.
  virtual int read_audio_data(void* buffer, int capacity) = 0;
  // Decoder 0 after each video packet; the manager chooses the word. Bytes
  // sent, or 0.
  virtual int send_video_ack() = 0;

 protected:
  // Not deleted through this interface: the controller owns the manager.
  ~media_source() {}
};

#endif  // MEDIA_MEDIA_SOURCE_H_
