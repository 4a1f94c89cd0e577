// Periodic levels of a sound channel: the engine's input level, the media
// channel's output level and its active streams.
//
// Polls run on the sound channel's worker thread, at least every 100 ms;
// each result is signalled on the monitoring thread (the thread that
// started the monitor). Messages 1 to 3 must arrive on the worker thread and
// 4 on the monitoring thread; anything else is a programming error that
// stops the program. The lock guards the audio information and is never
// held while SignalUpdate is emitted. The destructor waits out a poll or a
// signal in progress on either thread.
#ifndef SESSION_AUDIO_MONITOR_H_
#define SESSION_AUDIO_MONITOR_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class SoundChannel;

struct AudioInfo {
  int input_level = 0;
  int output_level = 0;
  std::vector<std::pair<uint32_t, int> > active_streams;  // ssrc, level
};

class AudioMonitor : public talk_base::MessageHandler,
                     public sigslot::has_slots {
 public:
  enum { MSG_MONITOR_POLL = 1, MSG_MONITOR_START = 2, MSG_MONITOR_STOP = 3,
         MSG_MONITOR_SIGNAL = 4 };
  static constexpr uint32_t kMinRateMs = 100;

  AudioMonitor(SoundChannel* voice_channel,
               talk_base::Thread* monitoring_thread);
  ~AudioMonitor() override;

  void Start(uint32_t ms);
  void Stop();

  void OnMessage(talk_base::Message* msg) override;

  SoundChannel* voice_channel() const { return voice_channel_; }
  talk_base::Thread* monitoring_thread() const { return monitoring_thread_; }

  sigslot::signal2<AudioMonitor*, const AudioInfo&> SignalUpdate;

 private:
  // Worker thread, under the lock.
  void PollVoiceChannel_locked();

  AudioInfo audio_info_;
  SoundChannel* voice_channel_;
  talk_base::Thread* monitoring_thread_;
  talk_base::CriticalSection m_lock;
  uint32_t m_rate;
  bool m_monitoring;
};

}  // namespace cricket

#endif  // SESSION_AUDIO_MONITOR_H_
