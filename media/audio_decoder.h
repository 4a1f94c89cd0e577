// One CELT decoder: turns one packet of the desktop server's sound into
// 16-bit PCM.
//
// Packets come from the session manager's read_audio_data; decode() reads
// exactly one per call. CELT frames are decoded through the custom-mode
// (pre-standard CELT compatible) layer of opus, so frames from encoders older
// than opus are not decodable.
#ifndef MEDIA_AUDIO_DECODER_H_
#define MEDIA_AUDIO_DECODER_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/media_source.h"

struct OpusCustomMode;
struct OpusCustomDecoder;

class audio_decoder {
 public:
  audio_decoder();
  virtual ~audio_decoder();
  audio_decoder(const audio_decoder&) = delete;
  audio_decoder& operator=(const audio_decoder&) = delete;

  // Creates the CELT mode and decoder; false (logged) when either is refused.
  virtual bool init(int sample_rate, int sample_bits, int frame_size, int channels);
  virtual void close();

  // Reads one packet and decodes it into pcm (or the decoder's own buffer
  // when pcm is null). Returns the PCM with *bytes set to its size; null with
  // *bytes 0 when there was nothing to play this time (no manager, an empty
  // read, a packet that does not decode), or null with *bytes -1 when the
  // stream is lost. pcm must hold frame size x channels samples.
  void* decode(int* bytes, void* pcm);

  void release();
  bool is_stopped() const { return m_stopped; }
  // While set, decoded sound is discarded.
  void set_stopped(bool stopped) { m_stopped = stopped; }
  // Borrowed; set by the controller before init.
  void set_manager(media_source* manager) { m_manager = manager; }

 protected:
  int32_t m_sample_rate;
  int32_t m_sample_bits;
  int32_t m_frame_size;
  int32_t m_channels;

 private:
  OpusCustomMode* m_mode;
  OpusCustomDecoder* m_decoder;
  std::vector<uint8_t> m_packet;
  std::vector<int16_t> m_pcm;
  media_source* m_manager;
  std::atomic<bool> m_stopped;
};

#endif  // MEDIA_AUDIO_DECODER_H_
