// The wrapper of one of the engine's byte-stream channels (the control,
// rvideo and data channels over pseudo-TCP) in a call: it keeps the
// session, signalling thread and name with which the engine's channel is
// connected, an enabled flag, and gives the engine's channel back when it
// goes. It takes no part in the RTP packet path.
//
// Threads: created and deleted by the channel manager on the worker thread
// (or the thread that terminates the manager); Connect runs on the
// signalling thread (the call connects when the session is accepted or
// taken); the enabled flag is read and written under the lock from any
// thread.
#ifndef SESSION_CONTROL_CHANNEL_H_
#define SESSION_CONTROL_CHANNEL_H_

#include <string>

#include "talk/base/critical_section.h"
#include "talk/base/sigslot.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class ControlMediaChannel;
class MediaEngine;
class Session;
class SessionDescription;
struct ContentInfo;

class ControlChannel : public sigslot::has_slots {
 public:
  ControlChannel(talk_base::Thread* thread, ControlMediaChannel* media_channel,
                 Session* session, const std::string& name,
                 MediaEngine* media_engine);
  // Gives the engine's channel back; closes nothing itself.
  ~ControlChannel() override;

  virtual ControlMediaChannel* media_channel() const { return media_channel_; }
  // The control content of the description, or null.
  virtual const ContentInfo* GetFirstContent(const SessionDescription* sdesc);

  // Opens the engine's channel on the session: its result.
  bool Connect();
  void Enable(bool enable);
  bool enabled();
  // Waits out any operation of the engine's channel in progress.
  void Synchronize();

  const std::string& name() const { return name_; }
  Session* session() const { return session_; }

 private:
  ControlMediaChannel* media_channel_;
  std::string name_;
  Session* session_;
  bool enabled_;
  talk_base::Thread* thread_;
  talk_base::CriticalSection lock_;
  MediaEngine* media_engine_;
};

}  // namespace cricket

#endif  // SESSION_CONTROL_CHANNEL_H_
