/*
 * Start, stop and poll are all posted as messages to the sound channel's worker thread. There each
 * poll reads the levels under the lock, posts a signal message to the monitoring thread and
 * schedules the next poll after m_rate milliseconds. m_monitoring keeps a single poll chain alive
 * at a time.
 */
#include "session/audio_monitor.h"

#include <algorithm>

#include "session/handler_sync.h"
#include "session/sound_channel.h"
#include "talk/base/check.h"
#include "talk/base/thread.h"

namespace cricket {

AudioMonitor::AudioMonitor(SoundChannel* voice_channel,
                           talk_base::Thread* monitoring_thread)
    : voice_channel_(voice_channel),
      monitoring_thread_(monitoring_thread),
      m_rate(0),
      m_monitoring(false) {}

AudioMonitor::~AudioMonitor() {
  {
    talk_base::CritScope lock(&m_lock);
    m_monitoring = false;
  }
  WaitOutHandler(this, voice_channel_->worker_thread(), monitoring_thread_);
}

void AudioMonitor::Start(uint32_t ms) {
  {
    talk_base::CritScope lock(&m_lock);
    // Rates under 100 ms are raised, so Start(30) polls every 100 ms.
    m_rate = std::max(ms, kMinRateMs);
  }
  voice_channel_->worker_thread()->Post(this, MSG_MONITOR_START);
}

void AudioMonitor::Stop() {
  voice_channel_->worker_thread()->Post(this, MSG_MONITOR_STOP);
}

void AudioMonitor::OnMessage(talk_base::Message* msg) {
  talk_base::CritScope lock(&m_lock);
  switch (msg->message_id) {
    case MSG_MONITOR_POLL:
      TB_CHECK(talk_base::Thread::Current() == voice_channel_->worker_thread(),
               "audiomonitor.cc");
      PollVoiceChannel_locked();
      break;
    case MSG_MONITOR_START:
      TB_CHECK(talk_base::Thread::Current() == voice_channel_->worker_thread(),
               "audiomonitor.cc");
      // A repeated start does not begin a second poll chain.
      if (!m_monitoring) {
        m_monitoring = true;
        PollVoiceChannel_locked();
      }
      break;
    case MSG_MONITOR_STOP:
      TB_CHECK(talk_base::Thread::Current() == voice_channel_->worker_thread(),
               "audiomonitor.cc");
      if (m_monitoring) {
        m_monitoring = false;
        // Dropping this handler's queued messages cancels the delayed poll that would continue the
        // chain.
        voice_channel_->worker_thread()->Clear(this);
      }
      break;
    case MSG_MONITOR_SIGNAL: {
      TB_CHECK(talk_base::Thread::Current() == monitoring_thread_,
               "audiomonitor.cc");
      // The copy keeps the snapshot fixed while the lock is dropped for the signal, since a poll
      // on the worker thread may rewrite audio_info_ meanwhile.
      AudioInfo copy = audio_info_;
      m_lock.Leave();
      SignalUpdate(this, copy);
      m_lock.Enter();
      break;
    }
    default:
      break;
  }
}

void AudioMonitor::PollVoiceChannel_locked() {
  audio_info_.input_level = voice_channel_->GetInputLevel_w();
  audio_info_.output_level = voice_channel_->GetOutputLevel_w();
  voice_channel_->GetActiveStreams_w(&audio_info_.active_streams);
  monitoring_thread_->Post(this, MSG_MONITOR_SIGNAL);
  voice_channel_->worker_thread()->PostDelayed(static_cast<int>(m_rate), this,
                                               MSG_MONITOR_POLL);
}

}  // namespace cricket
