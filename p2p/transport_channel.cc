/*
 * Base of every channel: holds its name, its session type and the readable and writable flags,
 * which the setters change and signal only when the value actually differs.
 */
#include "p2p/transport_channel.h"

namespace cricket {

TransportChannel::TransportChannel(const std::string& name,
                                   const std::string& session_type)
    : name_(name),
      session_type_(session_type),
      readable_(false),
      writable_(false) {}

TransportChannel::~TransportChannel() {}

std::string TransportChannel::ToString() const {
  // Example: name "rtp", readable and not writable, gives "Channel[rtp|R_]".
  std::string text = "Channel[" + name_ + "|";
  text += readable_ ? 'R' : '_';
  text += writable_ ? 'W' : '_';
  text += "]";
  return text;
}

void TransportChannel::set_readable(bool readable) {
  if (readable_ == readable) return;
  readable_ = readable;
  SignalReadableState(this);
}

void TransportChannel::set_writable(bool writable) {
  if (writable_ == writable) return;
  writable_ = writable;
  SignalWritableState(this);
}

}  // namespace cricket
