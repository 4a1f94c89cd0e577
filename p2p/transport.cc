/*
 * Runs a session's transport across two threads. Public calls on the signalling thread become
 * messages to the worker: create, destroy and destroy-all are sent, and the caller waits on a
 * stack ChannelParams; connect, reset, signalling-ready and received elements are posted.
 * OnMessage dispatches both those messages and the ones the worker posts back. Channel callbacks
 * on the worker record flags or queue outgoing elements under crit_ and then post to the
 * signalling thread, whose handler re-reads the shared state, so several posts may yield one
 * signal. connect_requested_ decides whether new channels connect at once and whether queued
 * elements are flushed.
 */
#include "p2p/transport.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include "p2p/transport_channel_impl.h"
#include "platform/settings.h"
#include "talk/base/logging.h"
#include "talk/base/thread.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace cricket {

ChannelParams::~ChannelParams() { delete elem; }

Transport::Transport(talk_base::Thread* signaling_thread,
                     talk_base::Thread* worker_thread, const std::string& type)
    : signaling_thread_(signaling_thread),
      worker_thread_(worker_thread ? worker_thread : signaling_thread),
      type_(type),
      readable_(false),
      writable_(false),
      connect_requested_(false) {}

Transport::~Transport() {
  // Clearing both queues drops any message still addressed to this handler, so none runs after the
  // transport is gone.
  signaling_thread_->Clear(this);
  worker_thread_->Clear(this);
  for (buzz::XmlElement* elem : messages_) delete elem;
}

// ---- signalling thread ------------------------------------------------------

TransportChannelImpl* Transport::CreateChannel(
    const std::string& name, const std::string& session_type) {
  ChannelParams params(name, session_type);
  // Send blocks until CreateChannel_w has run, which keeps the stack params alive and already
  // filled in when they are read on the next line.
  worker_thread_->Send(this, MSG_CREATECHANNEL, &params);
  return params.channel;
}

void Transport::DestroyChannel(const std::string& name) {
  ChannelParams params(name, std::string());
  worker_thread_->Send(this, MSG_DESTROYCHANNEL, &params);
}

void Transport::DestroyAllChannels() {
  worker_thread_->Send(this, MSG_DESTROYALLCHANNELS);
}

void Transport::ConnectChannels() {
  worker_thread_->Post(this, MSG_CONNECTCHANNELS);
}

void Transport::ResetChannels() {
  worker_thread_->Post(this, MSG_RESETCHANNELS);
}

void Transport::OnSignalingReady() {
  worker_thread_->Post(this, MSG_ONSIGNALINGREADY);
  // The worker part is only posted, so this hook may run before the channels have seen
  // signalling-ready.
  OnTransportSignalingReady();
}

bool Transport::HasChannels() {
  talk_base::CritScope cs(&crit_);
  return !channels_.empty();
}

TransportChannelImpl* Transport::GetChannel(const std::string& name) {
  talk_base::CritScope cs(&crit_);
  ChannelMap::iterator iter = channels_.find(name);
  return iter == channels_.end() ? nullptr : iter->second.channel;
}

void Transport::ForwardChannelMessage(const std::string& name,
                                      buzz::XmlElement* elem) {
  // The heap params travel with the post, and ForwardChannelMessage_w deletes them together with
  // the element.
  worker_thread_->Post(this, MSG_FORWARDCHANNELMESSAGE,
                       new ChannelParams(name, elem));
}

bool Transport::BadRequest(const buzz::XmlElement* stanza,
                           const std::string& text,
                           const buzz::XmlElement* extra_info) {
  if (stanza)
    SignalTransportError(this, stanza, buzz::QN_STANZA_BAD_REQUEST, "modify",
                         text, extra_info);
  return false;
}

bool Transport::ParseAddress(const buzz::XmlElement* stanza,
                             const buzz::XmlElement* elem,
                             talk_base::SocketAddress* address) {
  // Numeric forms only: resolving a name the peer chose would block this
  // thread on a look-up the peer controls. A name stays unresolved (0).
  const std::string& host = elem->Attr(QN_ADDRESS);
  in_addr numeric;
  address->SetIP(host, false);
  if (address->ip() == 0 && !host.empty() &&
      inet_aton(host.c_str(), &numeric) == 0) {
    LOG(LS_WARNING) << "Candidate address is a name, not looked up: " << host;
  }
  // "As read": leading blanks and a sign are taken, a text without a number
  // reads 0, and the range checks below see the value before its cut to 16
  // bits.
  long long port = strtoll(elem->Attr(QN_PORT).c_str(), nullptr, 10);
  address->SetPort(static_cast<int>(port & 0xffff));

  if (address->ip() == 0)
    return BadRequest(stanza, "candidate has address of zero", nullptr);
  // Loopback candidates exist only where the allow-loopback setting lets
  // ports offer them (tests on one machine).
  if (address->IsLoopbackIP() && !vexa::settings::p2p_allow_loopback())
    return BadRequest(stanza, "candidate has local IP address", nullptr);
  if (port < 1024) {
    if (port != 80 && port != 443)
      return BadRequest(stanza,
                        "candidate has port below 1024, but not 80 or 443",
                        nullptr);
    if (address->IsPrivateIP())
      return BadRequest(
          stanza, "candidate has port of 80 or 443 with private IP address",
          nullptr);
  }
  return true;
}

void Transport::OnTransportChannelMessages(
    const std::vector<buzz::XmlElement*>& msgs) {
  std::vector<buzz::XmlElement*> wrapped;
  for (buzz::XmlElement* msg : msgs) {
    // Each element gets its own wrapper in the transport's namespace and becomes the wrapper's
    // child, so the receiver is handed only the wrappers.
    buzz::XmlElement* transport =
        new buzz::XmlElement(buzz::QName(true, type_, "transport"));
    transport->AddElement(msg);
    wrapped.push_back(transport);
  }
  SignalTransportMessage(this, wrapped);
}

void Transport::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_CREATECHANNEL:
      // Create and destroy carry the sender's stack params, which must not be deleted here; only
      // the forwarded params are deleted, by their handler.
      CreateChannel_w(static_cast<ChannelParams*>(msg->pdata));
      break;
    case MSG_DESTROYCHANNEL:
      DestroyChannel_w(static_cast<ChannelParams*>(msg->pdata)->name);
      break;
    case MSG_DESTROYALLCHANNELS:
      DestroyAllChannels_w();
      break;
    case MSG_CONNECTCHANNELS:
      ConnectChannels_w();
      break;
    case MSG_RESETCHANNELS:
      ResetChannels_w();
      break;
    case MSG_ONSIGNALINGREADY:
      OnSignalingReady_w();
      break;
    case MSG_FORWARDCHANNELMESSAGE:
      ForwardChannelMessage_w(static_cast<ChannelParams*>(msg->pdata));
      break;
    case MSG_READSTATE:
      OnChannelReadableState_s();
      break;
    case MSG_WRITESTATE:
      OnChannelWritableState_s();
      break;
    case MSG_REQUESTSIGNALING:
      SignalRequestSignaling(this);
      break;
    case MSG_ONCHANNELMESSAGE:
      OnChannelMessage_s();
      break;
    case MSG_CONNECTING:
      SignalConnecting(this);
      break;
  }
}

void Transport::OnChannelReadableState_s() {
  bool readable = AnyChannel(&ChannelEntry::readable);
  // Compares with the last raised value, not with each post. If a channel turns readable and back
  // before this runs, nothing is raised.
  if (readable == readable_) return;
  readable_ = readable;
  SignalReadableState(this);
}

void Transport::OnChannelWritableState_s() {
  bool writable = AnyChannel(&ChannelEntry::writable);
  if (writable == writable_) return;
  writable_ = writable;
  SignalWritableState(this);
}

bool Transport::AnyChannel(bool ChannelEntry::*flag) {
  // The lock is taken because the worker updates the entries while this thread reads them.
  talk_base::CritScope cs(&crit_);
  for (const auto& entry : channels_)
    if (entry.second.*flag) return true;
  return false;
}

void Transport::OnChannelMessage_s() {
  std::vector<buzz::XmlElement*> msgs;
  {
    talk_base::CritScope cs(&crit_);
    // Swapping under the lock and flushing outside it lets channels queue more elements meanwhile.
    // A later post that finds the queue empty raises nothing.
    msgs.swap(messages_);
  }
  if (!msgs.empty()) OnTransportChannelMessages(msgs);
}

// ---- worker thread ------------------------------------------------------------

std::vector<TransportChannelImpl*> Transport::Channels() {
  std::vector<TransportChannelImpl*> channels;
  // The copy is made under the lock, so callers can run channel code on the snapshot without
  // holding crit_.
  talk_base::CritScope cs(&crit_);
  for (const auto& entry : channels_) channels.push_back(entry.second.channel);
  return channels;
}

void Transport::CreateChannel_w(ChannelParams* params) {
  // The session makes each name once; a repeated name must not leak or
  // orphan the channel the map already holds.
  params->channel = GetChannel(params->name);
  if (params->channel) return;
  TransportChannelImpl* impl =
      CreateTransportChannel(params->name, params->session_type);
  // These are connected before the entry exists. RecordState ignores names missing from the map,
  // so the entry starts from the channel's flags as they are at insertion.
  impl->SignalReadableState.connect(this, &Transport::OnChannelReadableState);
  impl->SignalWritableState.connect(this, &Transport::OnChannelWritableState);
  impl->SignalRequestSignaling.connect(this,
                                       &Transport::OnChannelRequestSignaling);
  impl->SignalChannelMessage.connect(this, &Transport::OnChannelMessage);
  size_t count;
  {
    talk_base::CritScope cs(&crit_);
    channels_[params->name] = ChannelEntry{impl, impl->readable(),
                                           impl->writable()};
    count = channels_.size();
  }
  if (connect_requested_) {
    impl->Connect();
    // A count of 1 means this is the first channel after a connect that found none, so connecting
    // starts now.
    if (count == 1) signaling_thread_->Post(this, MSG_CONNECTING);
  }
  params->channel = impl;
}

void Transport::DestroyChannel_w(const std::string& name) {
  TransportChannelImpl* impl;
  bool empty;
  {
    talk_base::CritScope cs(&crit_);
    ChannelMap::iterator iter = channels_.find(name);
    if (iter == channels_.end()) return;
    impl = iter->second.channel;
    channels_.erase(iter);
    empty = channels_.empty();
  }
  // Only while connecting: when the last channel leaves, SignalConnecting is raised, and
  // HasChannels then reports false.
  if (connect_requested_ && empty)
    signaling_thread_->Post(this, MSG_CONNECTING);
  // The channel is destroyed outside the lock because it may call back into GetChannel while it
  // goes.
  DestroyTransportChannel(impl);
}

void Transport::DestroyAllChannels_w() {
  std::vector<TransportChannelImpl*> channels = Channels();
  {
    talk_base::CritScope cs(&crit_);
    channels_.clear();
  }
  for (TransportChannelImpl* impl : channels) DestroyTransportChannel(impl);
  // Drops worker messages still pending for this transport, such as elements forwarded to channels
  // that are now gone.
  worker_thread_->Clear(this);
}

void Transport::ConnectChannels_w() {
  // A second connect without a reset in between does nothing.
  if (connect_requested_) return;
  connect_requested_ = true;
  // Elements the channels queued before now go out first.
  signaling_thread_->Post(this, MSG_ONCHANNELMESSAGE);
  std::vector<TransportChannelImpl*> channels = Channels();
  for (TransportChannelImpl* impl : channels) impl->Connect();
  if (!channels.empty()) signaling_thread_->Post(this, MSG_CONNECTING);
}

void Transport::ResetChannels_w() {
  // Cleared first, so elements queued by the resets wait for the next connect instead of being
  // flushed.
  connect_requested_ = false;
  std::vector<buzz::XmlElement*> dropped;
  {
    talk_base::CritScope cs(&crit_);
    dropped.swap(messages_);
  }
  for (buzz::XmlElement* elem : dropped) delete elem;
  // Without the lock: a channel's reset may queue new elements.
  for (TransportChannelImpl* impl : Channels()) impl->Reset();
}

void Transport::OnSignalingReady_w() {
  for (TransportChannelImpl* impl : Channels()) impl->OnSignalingReady();
}

void Transport::ForwardChannelMessage_w(ChannelParams* params) {
  // The element is deleted with params once the channel returns, so the channel must not keep it.
  // An unknown name drops the element.
  if (TransportChannelImpl* impl = GetChannel(params->name))
    impl->OnChannelMessage(params->elem);
  delete params;
}

void Transport::RecordState(TransportChannel* channel) {
  talk_base::CritScope cs(&crit_);
  ChannelMap::iterator iter = channels_.find(channel->name());
  // A channel no longer in the map, or one whose name now maps to another channel, changes
  // nothing.
  if (iter == channels_.end() || iter->second.channel != channel) return;
  iter->second.readable = channel->readable();
  iter->second.writable = channel->writable();
}

void Transport::OnChannelReadableState(TransportChannel* channel) {
  RecordState(channel);
  signaling_thread_->Post(this, MSG_READSTATE);
}

void Transport::OnChannelWritableState(TransportChannel* channel) {
  RecordState(channel);
  signaling_thread_->Post(this, MSG_WRITESTATE);
}

void Transport::OnChannelRequestSignaling() {
  signaling_thread_->Post(this, MSG_REQUESTSIGNALING);
}

void Transport::OnChannelMessage(TransportChannelImpl* channel,
                                 buzz::XmlElement* msg) {
  talk_base::CritScope cs(&crit_);
  // The queue owns msg from here until the flush hands it over.
  messages_.push_back(msg);
  // Before the first connect the elements wait in the queue.
  if (connect_requested_) signaling_thread_->Post(this, MSG_ONCHANNELMESSAGE);
}

}  // namespace cricket
