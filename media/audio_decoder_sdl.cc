#include "media/audio_decoder_sdl.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"
#include "platform/settings.h"
#include "runtime/lock_auto_mutex.h"
#include "runtime/ring_buffer.h"

VEXA_FILE_LOGGER("audio_decoder_SDL")

std::atomic<audio_decoder_SDL*> g_audio_player{nullptr};

audio_decoder_SDL::audio_decoder_SDL()
    : m_ring(nullptr),
      m_sample_rate(0),
      m_sample_bits(0),
      m_frame_size(0),
      m_channels(0),
      m_device_open(false) {}

audio_decoder_SDL::~audio_decoder_SDL() {
  if (m_ring || m_device_open) close();
  audio_decoder_SDL* self = this;
  g_audio_player.compare_exchange_strong(self, nullptr);
}

bool audio_decoder_SDL::init(int sample_rate, int sample_bits, int frame_size, int channels) {
  lock_auto_mutex guard(m_lock);
  const int n = frame_size * channels;  // samples per slot
  const int slots = std::max<int>(2, static_cast<int>(vexa::settings::audio_ring_slots()));
  m_sample_rate = sample_rate;
  m_sample_bits = sample_bits;
  m_frame_size = frame_size;
  m_channels = channels;

  // The device buffer holds half the ring's sound: since the callback never
  // waits, a buffer larger than the ring could never be filled, and the
  // other half covers the decoder running late.
  SDL_AudioSpec desired;
  SDL_AudioSpec obtained;
  std::memset(&desired, 0, sizeof(desired));
  std::memset(&obtained, 0, sizeof(obtained));
  desired.freq = sample_rate;
  desired.format = AUDIO_S16;
  desired.channels = 2;
  desired.samples = static_cast<Uint16>(frame_size * (slots / 2));
  desired.callback = &audio_decoder_SDL::audio_callback;
  desired.userdata = nullptr;
  if (n <= 0 || SDL_OpenAudio(&desired, &obtained) < 0) {
    log_print(0, "\nOpening audio failed: %s\n", n <= 0 ? "bad audio format" : SDL_GetError());
    return false;
  }
  m_device_open = true;

  log_print(3, "audio_decoder_SDL::init+ ring_buffer");
  m_ring = new ring_buffer();
  m_slots.assign(static_cast<size_t>(slots) * n, 0);
  for (int i = 0; i < slots; ++i) {
    int16_t* buffer = m_slots.data() + static_cast<size_t>(n) * i;
    log_print(3, "audio_decoder_SDL::init pre-alloc output pcm:%p size:%ld",
              static_cast<void*>(buffer), static_cast<long>(n));
    m_ring->add_slot(buffer, n * static_cast<int>(sizeof(int16_t)));
  }
  g_audio_player.store(this);

  log_print(3, "Obtained Audio Spec -- sample=%d, sample2=%d, frame=%d\n", n, obtained.freq,
            obtained.samples);
  log_print(3, "audio_decoder_SDL::init sample_rate:%d sample_bits:%d frame_size:%d channels:%d",
            sample_rate, sample_bits, frame_size, channels);
  log_print(3, "audio_decoder_SDL::init-");
  return audio_decoder::init(sample_rate, sample_bits, frame_size, channels);
}

void audio_decoder_SDL::run() {
  log_print(2, "audio_decoder_SDL::run+");
  if (!m_ring) return;  // not initialised: nothing to decode into
  SDL_PauseAudio(0);
  while (!is_halting()) {
    void* slot = m_ring->get_tail(nullptr);
    if (!slot) continue;
    int bytes = 0;
    void* pcm = decode(&bytes, slot);
    if (pcm && !is_stopped()) {
      m_ring->tail_post(slot, bytes, nullptr);
    } else {
      m_ring->tail_post(slot);
      if (bytes == -1) break;  // stream lost
    }
  }
  SDL_PauseAudio(1);
  log_print(2, "audio_decoder_SDL::run-");
}

void audio_decoder_SDL::audio_callback(void*, Uint8* stream, int length) {
  audio_decoder_SDL* player = g_audio_player.load();
  int copied = 0;
  if (player && player->m_ring) {
    while (copied < length && !player->is_halting()) {
      int size = 0;
      void* buffer = player->m_ring->get_head(&size, false);
      if (!buffer) break;
      // A slot larger than the space left plays as far as it fits; the rest
      // is dropped with the slot.
      const int n = std::min(size, length - copied);
      std::memcpy(stream + copied, buffer, static_cast<size_t>(n));
      player->m_ring->head_post(nullptr);
      copied += n;
    }
  }
  if (copied < length) std::memset(stream + copied, 0, static_cast<size_t>(length - copied));
}

void audio_decoder_SDL::close() {
  lock_auto_mutex guard(m_lock);
  log_print(2, "audio_decoder_SDL::close+");
  halt(true);
  if (m_ring) m_ring->close();
  // Also after a failed open: SDL keeps its audio part half started then,
  // and only this resets it for the next session.
  SDL_CloseAudio();
  m_device_open = false;
  release();
  audio_decoder::close();
  log_print(2, "audio_decoder_SDL::close-");
}

void audio_decoder_SDL::release() {
  log_print(3, "audio_decoder_SDL::release+");
  if (m_ring) {
    m_ring->clear();
    delete m_ring;
    m_ring = nullptr;
  }
  std::vector<int16_t>().swap(m_slots);
  log_print(3, "audio_decoder_SDL::release-");
}
