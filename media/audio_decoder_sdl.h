// The audio player of a session: a thread that reads and decodes the
// desktop server's CELT packets into a ring of PCM slots, and the SDL audio
// callback that plays the committed slots in order.
//
// Order of use (the controller, once per session): construct, set_manager,
// init, start only when init returned true; at session end, after the
// session manager was closed (so that a pending read returns): close, then
// delete.
//
// The decoder never waits for playback: when it laps the callback, the
// queued slots are dropped and the newest sound wins. The callback never
// waits for sound either (it runs under SDL's audio lock, which the decode
// thread takes to pause the device): what the ring cannot give it this time
// is played as silence.
#ifndef MEDIA_AUDIO_DECODER_SDL_H_
#define MEDIA_AUDIO_DECODER_SDL_H_

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "media/audio_decoder.h"
#include "runtime/lock_mutex.h"
#include "runtime/thread.h"

class ring_buffer;

class audio_decoder_SDL : public thread, public audio_decoder {
 public:
  audio_decoder_SDL();
  ~audio_decoder_SDL() override;

  // Opens the audio device (paused until the thread runs), builds the ring
  // and the CELT decoder. False when the device or the decoder is refused;
  // close() undoes what was done either way.
  bool init(int sample_rate, int sample_bits, int frame_size, int channels) override;
  // Halts and joins the thread, closes the ring and the device, frees
  // everything. Returns promptly once the session manager's stream is closed.
  void close() override;

  // SDL's audio callback; plays through g_audio_player (user data unused).
  static void audio_callback(void* userdata, Uint8* stream, int length);

 protected:
  void run() override;

 private:
  // Frees the ring and the slot storage (the device must be closed).
  void release();

  ring_buffer* m_ring;
  int32_t m_sample_rate;
  int32_t m_sample_bits;
  int32_t m_frame_size;
  int32_t m_channels;
  std::vector<int16_t> m_slots;
  lock_mutex m_lock;
  bool m_device_open;
};

// The player most recently initialised; the callback plays through it.
extern std::atomic<audio_decoder_SDL*> g_audio_player;

#endif  // MEDIA_AUDIO_DECODER_SDL_H_
