/*
 * Wraps one engine byte-stream channel for a call. The constructor stores its arguments, Connect
 * passes the session, thread and name to the engine channel's Connect, and the destructor returns
 * the channel to the engine. The enabled flag is only stored and read under lock_.
 */
#include "session/control_channel.h"

#include "session/control_media_channel.h"
#include "session/media_content_description.h"
#include "session/media_engine.h"
#include "session/session.h"

namespace cricket {

ControlChannel::ControlChannel(talk_base::Thread* thread,
                               ControlMediaChannel* media_channel,
                               Session* session, const std::string& name,
                               MediaEngine* media_engine)
    : media_channel_(media_channel),
      name_(name),
      session_(session),
      enabled_(false),
      thread_(thread),
      media_engine_(media_engine) {}

ControlChannel::~ControlChannel() {
  // Destroy comes before Release on the same pointer, and media_channel_ is not valid after these
  // two calls.
  media_engine_->DestroyChannel(media_channel_);
  media_engine_->ReleaseChannel(media_channel_);
}

const ContentInfo* ControlChannel::GetFirstContent(
    const SessionDescription* sdesc) {
  return GetFirstControlContent(sdesc);
}

bool ControlChannel::Connect() {
  return media_channel_->Connect(session_, thread_, name_);
}

void ControlChannel::Enable(bool enable) {
  talk_base::CritScope lock(&lock_);
  enabled_ = enable;
}

bool ControlChannel::enabled() {
  talk_base::CritScope lock(&lock_);
  return enabled_;
}

void ControlChannel::Synchronize() { media_channel_->Synchronize(); }

}  // namespace cricket
