/*
 * Forwards a session's channel calls to a transport channel that is attached later, and raises
 * that channel's signals again as the proxy's own. SetImplementation stores the pointer in the
 * atomic impl_, connects the five forwarding slots on the transport's worker thread through
 * RunOnWorker, then replays the options queued while nothing was attached.
 * DisconnectImplementation removes those connections the same way but keeps impl_, so sends still
 * go through. Until a channel is attached, SendPacket fails with ENOTCONN, recorded in error_, and
 * SetOption queues into pending_options_. The destructor hands the implementation back to its
 * transport by name.
 */
#include "p2p/transport_channel_proxy.h"

#include <errno.h>

#include <functional>

#include "p2p/transport.h"
#include "p2p/transport_channel_impl.h"
#include "talk/base/message_handler.h"
#include "talk/base/thread.h"

namespace cricket {

namespace {

// Runs the work on the implementation's worker thread: at once when that is
// the calling thread, else as a synchronous message.
void RunOnWorker(TransportChannelImpl* impl, const std::function<void()>& work) {
  // The handler keeps only a reference to work. That is enough because Send below is synchronous:
  // it returns after OnMessage has run, while both work and handler are still alive.
  struct Handler : public talk_base::MessageHandler {
    explicit Handler(const std::function<void()>& work) : work(work) {}
    void OnMessage(talk_base::Message* msg) override { work(); }
    const std::function<void()>& work;
  } handler(work);
  // With no transport there is no worker to switch to, so the work runs inline on the caller's
  // thread. It also runs inline when the caller already is the worker, which keeps a thread from
  // sending a synchronous message to itself.
  talk_base::Thread* worker =
      impl->GetTransport() != nullptr ? impl->GetTransport()->worker_thread() : nullptr;
  if (worker == nullptr || worker->IsCurrent())
    work();
  else
    worker->Send(&handler);
}

}  // namespace

TransportChannelProxy::TransportChannelProxy(const std::string& name,
                                             const std::string& session_type)
    : TransportChannel(name, session_type), impl_(nullptr), error_(0) {}

TransportChannelProxy::~TransportChannelProxy() {
  TransportChannelImpl* impl = impl_;
  // The transport owns the implementation, so the proxy does not delete it; it asks the transport
  // to destroy the channel of that name.
  if (impl) impl->GetTransport()->DestroyChannel(impl->name());
}

void TransportChannelProxy::SetImplementation(TransportChannelImpl* impl) {
  impl_ = impl;
  RunOnWorker(impl, [this, impl] {
    impl->SignalReadableState.connect(this,
                                      &TransportChannelProxy::OnReadableState);
    impl->SignalWritableState.connect(this,
                                      &TransportChannelProxy::OnWritableState);
    impl->SignalReadPacket.connect(this, &TransportChannelProxy::OnReadPacket);
    impl->SignalRouteChange.connect(this,
                                    &TransportChannelProxy::OnRouteChange);
    impl->SignalBestConnectChanged.connect(
        this, &TransportChannelProxy::OnBestConnnectChanged);
  });
  // Options are replayed in the order they were set. Their return values are not reported, because
  // each caller already got 0 when its option was queued.
  for (const OptionPair& option : pending_options_)
    impl->SetOption(option.first, option.second);
  pending_options_.clear();
}

void TransportChannelProxy::DisconnectImplementation() {
  TransportChannelImpl* impl = impl_;
  // Nothing attached means nothing is connected. impl_ is left as it is, so SendPacket keeps
  // reaching the implementation.
  if (impl == nullptr) return;
  RunOnWorker(impl, [this, impl] {
    impl->SignalReadableState.disconnect(this);
    impl->SignalWritableState.disconnect(this);
    impl->SignalReadPacket.disconnect(this);
    impl->SignalRouteChange.disconnect(this);
    impl->SignalBestConnectChanged.disconnect(this);
  });
}

int TransportChannelProxy::SendPacket(const char* data, size_t len) {
  // impl_ is read once into a local, so the null test and the call use the same pointer even if
  // another thread attaches meanwhile.
  TransportChannelImpl* impl = impl_;
  if (impl == nullptr) {
    error_ = ENOTCONN;
    return -1;
  }
  return impl->SendPacket(data, len);
}

int TransportChannelProxy::SetOption(talk_base::Socket::Option opt,
                                     int value) {
  if (TransportChannelImpl* impl = impl_) return impl->SetOption(opt, value);
  pending_options_.push_back(OptionPair(opt, value));
  return 0;
}

int TransportChannelProxy::GetError() {
  TransportChannelImpl* impl = impl_;
  // error_ only describes sends made while nothing was attached; once a channel is attached, its
  // own error is reported.
  return impl ? impl->GetError() : static_cast<int>(error_);
}

void TransportChannelProxy::OnReadableState(TransportChannel* channel) {
  // The state is copied from impl_ rather than from the channel argument; while the slots are
  // connected, the two are the same object.
  set_readable(impl_.load()->readable());
}

void TransportChannelProxy::OnWritableState(TransportChannel* channel) {
  set_writable(impl_.load()->writable());
}

void TransportChannelProxy::OnReadPacket(TransportChannel* channel,
                                         const char* data, size_t len) {
  // Each forwarder replaces the sender with this, so listeners see the proxy and never the
  // implementation.
  SignalReadPacket(this, data, len);
}

void TransportChannelProxy::OnRouteChange(
    TransportChannel* channel, const talk_base::SocketAddress& remote_address) {
  SignalRouteChange(this, remote_address);
}

void TransportChannelProxy::OnBestConnnectChanged(std::string text) {
  SignalBestConnectChanged(text);
}

}  // namespace cricket
