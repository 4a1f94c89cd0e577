/*
 * Decodes one opus custom-mode (CELT) packet per call from the borrowed media_source into 16-bit
 * PCM. init frees any previous decoder, builds the mode from the sample rate and frame size, then
 * builds the decoder from that mode and the channel count. decode reads into m_packet and writes
 * into the caller's buffer or into m_pcm. release destroys the decoder before the mode it was
 * built on.
 */
#include "media/audio_decoder.h"

#include <opus_custom.h>

#include "platform/log.h"
#include "platform/settings.h"

VEXA_FILE_LOGGER("audio_decoder")

audio_decoder::audio_decoder()
    : m_sample_rate(0),
      m_sample_bits(0),
      m_frame_size(0),
      m_channels(0),
      m_mode(nullptr),
      m_decoder(nullptr),
      m_packet(static_cast<size_t>(vexa::settings::audio_packet_bytes())),
      m_pcm(static_cast<size_t>(vexa::settings::audio_pcm_bytes()) / sizeof(int16_t)),
      m_manager(nullptr),
      m_stopped(false) {}

audio_decoder::~audio_decoder() { release(); }

bool audio_decoder::init(int sample_rate, int sample_bits, int frame_size, int channels) {
  log_print(2, "audio_decoder::init+");
  m_sample_rate = sample_rate;
  m_sample_bits = sample_bits;
  m_frame_size = frame_size;
  m_channels = channels;
  release();  // a second init replaces the decoder instead of leaking it
  bool ok = true;
  int error = OPUS_OK;
  // A refused pairing of rate and frame size leaves a null mode or an error code, and no decoder
  // is then created.
  m_mode = opus_custom_mode_create(sample_rate, frame_size, &error);
  if (error != OPUS_OK || !m_mode) {
    log_print(0, "audio_decoder::init celt_mode_create failed:%d", error);
    m_mode = nullptr;
    ok = false;
  } else {
    m_decoder = opus_custom_decoder_create(m_mode, channels, &error);
    if (error != OPUS_OK || !m_decoder) {
      log_print(0, "audio_decoder::init celt_decoder_create failed:%d", error);
      m_decoder = nullptr;
      ok = false;
    }
  }
  // The decoder's own buffer must hold one whole frame.
  if (ok && static_cast<size_t>(frame_size) * channels > m_pcm.size()) {
    // The buffer only grows: frame_size 480 with 2 channels needs 960 samples (1920 bytes), even
    // if the setting gave fewer.
    m_pcm.resize(static_cast<size_t>(frame_size) * channels);
  }
  log_print(2, "audio_decoder::init- sample_rate:%d sample_bits:%d frame_size:%d channels:%d",
            sample_rate, sample_bits, frame_size, channels);
  return ok;
}

void* audio_decoder::decode(int* bytes, void* pcm) {
  *bytes = 0;
  if (!m_manager) return nullptr;
  if (!pcm) pcm = m_pcm.data();
  int n = m_manager->read_audio_data(m_packet.data(), static_cast<int>(m_packet.size()));
  if (n > 0) {
    // With no decoder the packet is still consumed and counts as a failed decode, giving null with
    // *bytes 0, not -1.
    int samples = m_decoder ? opus_custom_decode(m_decoder, m_packet.data(), n,
                                                 static_cast<opus_int16*>(pcm), m_frame_size)
                            : OPUS_INVALID_STATE;
    // Samples are per channel: 480 stereo samples give 480 x 2 x 2 = 1920 bytes.
    if (samples > 0) {
      *bytes = samples * m_channels * static_cast<int>(sizeof(int16_t));
      return pcm;
    }
    log_print(1, "audio_decoder::decode failed");
    return nullptr;
  }
  // A read of 0 falls through to null with *bytes left at 0.
  if (n < 0) {
    log_print(1, "audio_decoder::decode read socket size:%ld", static_cast<long>(n));
    *bytes = -1;
  }
  return nullptr;
}

void audio_decoder::release() {
  log_print(3, "audio_decoder::release+");
  if (m_decoder) {
    opus_custom_decoder_destroy(m_decoder);
    m_decoder = nullptr;
  }
  if (m_mode) {
    opus_custom_mode_destroy(m_mode);
    m_mode = nullptr;
  }
  log_print(3, "audio_decoder::release-");
}

void audio_decoder::close() {
  log_print(2, "audio_decoder::close+");
  release();
  log_print(2, "audio_decoder::close-");
}
