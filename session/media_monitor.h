// Periodic statistics of a running media channel.
//
// A media monitor polls its media channel's statistics on the worker
// thread, at least every 100 ms, and signals each result on the monitoring
// thread (the thread that started it). Start and Stop post to the worker
// thread and are handled in order. The lock guards the statistics record
// between the two threads and is never held while SignalUpdate is emitted,
// so a slot may stop the monitor. The monitor is destroyed on the
// monitoring thread; its destructor removes its messages from both threads.
#ifndef SESSION_MEDIA_MONITOR_H_
#define SESSION_MEDIA_MONITOR_H_

#include <algorithm>
#include <cstdint>

#include "session/media_channel.h"
#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/thread.h"

namespace cricket {

// Nine statistics of a media channel; the channels of this system fill none
// of them, so only the ninth is meaningful: -1 when the channel gave no
// value (which is always).
struct MediaInfo {
  int32_t fields[9] = {0, 0, 0, 0, 0, 0, 0, 0, -1};
};

class MediaMonitor : public talk_base::MessageHandler,
                     public sigslot::has_slots {
 public:
  enum { MSG_MONITOR_POLL = 1, MSG_MONITOR_START = 2, MSG_MONITOR_STOP = 3,
         MSG_MONITOR_SIGNAL = 4 };
  static constexpr uint32_t kMinRateMs = 100;

  MediaMonitor(talk_base::Thread* worker_thread,
               talk_base::Thread* monitoring_thread);
  ~MediaMonitor() override;

  // Polls every ms milliseconds (at least 100) until Stop.
  void Start(uint32_t ms);
  void Stop();

  void OnMessage(talk_base::Message* msg) override;

 protected:
  // Worker thread, under the lock: fills the record; false when the
  // channel gave nothing.
  virtual bool GetStats() = 0;
  // Monitoring thread, lock held on entry: copies the record, releases the
  // lock around the emission.
  virtual void Update() = 0;
  // Stops monitoring and waits out a poll or signal in progress; the most
  // derived destructor calls it before its members go.
  void Shutdown();

  talk_base::CriticalSection m_lock;
  talk_base::Thread* m_worker_thread;
  talk_base::Thread* m_monitoring_thread;
  bool m_monitoring;
  uint32_t m_rate;

 private:
  void PollMediaChannel_locked();
};

// The monitor of one kind of media channel (SoundMediaChannel or
// VideoMediaChannel).
template <class MC, class MI>
class MediaMonitorT : public MediaMonitor {
 public:
  MediaMonitorT(MC* media_channel, talk_base::Thread* worker_thread,
                talk_base::Thread* monitoring_thread)
      : MediaMonitor(worker_thread, monitoring_thread),
        m_media_channel(media_channel) {}
  ~MediaMonitorT() override { Shutdown(); }

  sigslot::signal2<MC*, const MI&> SignalUpdate;

 protected:
  bool GetStats() override {
    m_info.fields[8] = -1;
    if (m_media_channel->GetStats(&m_info)) return true;
    m_info.fields[8] = -1;
    return false;
  }
  void Update() override {
    MI copy = m_info;
    m_lock.Leave();
    SignalUpdate(m_media_channel, copy);
    m_lock.Enter();
  }

 private:
  MC* m_media_channel;
  MI m_info;
};

typedef MediaMonitorT<SoundMediaChannel, MediaInfo> SoundMediaMonitor;
typedef MediaMonitorT<VideoMediaChannel, MediaInfo> VideoMediaMonitor;

}  // namespace cricket

#endif  // SESSION_MEDIA_MONITOR_H_
