// Turns the 4-byte audio state a desktop server's sound channel reports
// into a call of the context record's audio_channel_state_cb (server mode).
// The login creates it with the callback the context held at that time and
// installs it in the media engine.
//
// Threads: Invoke runs on the sound channel's thread, or on the thread
// that destroys the channel (its last state).
#ifndef CLOUD_AUDIO_CHANNEL_STATE_CALLBACK_H_
#define CLOUD_AUDIO_CHANNEL_STATE_CALLBACK_H_

#include <cstdint>

#include "session/zel_callback_adapt.h"

class AudioChannelState_CallBack : public cricket::ZEL_CallBackAdapt {
 public:
  typedef void (*Callback)(int one, uint32_t state);

  explicit AudioChannelState_CallBack(Callback callback) : callback(callback) {}

  // Exactly 4 bytes: callback(1, their value); anything else is ignored.
  void Invoke() override;

  Callback callback;
};

#endif  // CLOUD_AUDIO_CHANNEL_STATE_CALLBACK_H_
