/*
 * Copies exactly four bytes into a state and calls callback(1, state).
 */
#include "cloud/audio_channel_state_callback.h"

#include <cstring>

void AudioChannelState_CallBack::Invoke() {
  if (m_length != 4 || m_data == nullptr || callback == nullptr) return;
  uint32_t state;
  memcpy(&state, m_data, sizeof(state));
  callback(1, state);
}
