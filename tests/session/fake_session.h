// Two ends of a call in one process, for the channel tests.
//
// FakeNetwork carries datagrams between the transport channels of two
// FakeSessions (sides 0 and 1) by name, with seeded loss and reordering
// (a reordered datagram is held back a few milliseconds, so later ones
// overtake it), or with a one-way delay that keeps their order. Each datagram is delivered on the receiving side's worker
// thread, where a real transport raises its signals; a pair of channels of
// one name becomes writable once both sides have created it, also on the
// worker threads. A FakeSession creates and destroys its channels on its
// signalling thread as cricket::Session does: SignalDestroyed first, then the
// channel is dropped from the network and deleted on its worker thread, so
// that no delivery reaches a deleted channel.
#ifndef TESTS_SESSION_FAKE_SESSION_H_
#define TESTS_SESSION_FAKE_SESSION_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "p2p/transport_channel.h"
#include "session/session_channel_host.h"
#include "talk/base/message_handler.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"

namespace session_test {

// Runs f on the thread and returns when it has run.
void RunOn(talk_base::Thread* thread, const std::function<void()>& f);

class FakeNetwork;
namespace fake_session_detail {
struct PacketData;
}

class FakeTransportChannel : public cricket::TransportChannel {
 public:
  FakeTransportChannel(FakeNetwork* network, int side, const std::string& name)
      : cricket::TransportChannel(name, "test"),
        m_network(network),
        m_side(side) {}

  int SendPacket(const char* data, size_t len) override;
  int SetOption(talk_base::Socket::Option opt, int value) override { return 0; }
  int GetError() override { return 0; }

  // Worker thread.
  void SetWritable() { set_writable(true); }
  int side() const { return m_side; }

 private:
  FakeNetwork* m_network;
  int m_side;
};

class FakeNetwork : public talk_base::MessageHandler {
 public:
  struct Link {
    double loss;     // share of datagrams dropped
    double reorder;  // share of datagrams held back (without a delay)
    int delay_ms = 0;  // one-way delay of every datagram, in order
  };

  FakeNetwork(talk_base::Thread* worker0, talk_base::Thread* worker1,
              uint32_t seed)
      : m_rng(seed), m_link{0, 0} {
    m_workers[0] = worker0;
    m_workers[1] = worker1;
  }
  ~FakeNetwork() override;

  void SetLink(const Link& link);
  // Signalling thread of the side, after the channel's slots are connected.
  void Register(FakeTransportChannel* channel);
  // Worker thread of the side.
  void Unregister(FakeTransportChannel* channel);
  // Any thread. Reports every datagram as sent.
  int Send(int from_side, const std::string& name, const char* data,
           size_t len);

  int delivered();
  int dropped();

  void OnMessage(talk_base::Message* msg) override;

 private:
  FakeTransportChannel* Find(int side, const std::string& name);

  // Worker thread of the side: delivers the delayed datagrams that are due.
  void DeliverDue(int side);
  void Deliver(fake_session_detail::PacketData* packet);

  struct Delayed {
    uint64_t due;
    fake_session_detail::PacketData* packet;
  };

  talk_base::Thread* m_workers[2];
  std::deque<Delayed> m_delayed[2];  // by receiving side, in sending order
  std::mutex m_mutex;
  std::mt19937 m_rng;
  Link m_link;
  std::map<std::pair<int, std::string>, FakeTransportChannel*> m_channels;
  int m_delivered = 0;
  int m_dropped = 0;
};

class FakeSession : public cricket::SessionChannelHost,
                    public talk_base::MessageHandler {
 public:
  FakeSession(FakeNetwork* network, int side, talk_base::Thread* signaling,
              talk_base::Thread* worker, bool initiator)
      : m_network(network),
        m_side(side),
        m_signaling(signaling),
        m_worker(worker),
        m_initiator(initiator) {}
  ~FakeSession() override;

  talk_base::Thread* signaling_thread() override { return m_signaling; }
  talk_base::Thread* worker_thread() override { return m_worker; }
  bool is_initiator() const override { return m_initiator; }
  cricket::TransportChannel* CreateChannel(const std::string& name) override;
  void DestroyChannel(cricket::TransportChannel* channel) override;

  // Signalling thread: what the session does when the call ends.
  void DestroyAllChannels();
  // Worker thread: a route change of the named channel.
  void RaiseRouteChange(const std::string& name,
                        const talk_base::SocketAddress& remote);
  void RaiseBestConnection(const std::string& name, const std::string& text);
  int channel_count();

  void OnMessage(talk_base::Message* msg) override;

 private:
  FakeNetwork* m_network;
  int m_side;
  talk_base::Thread* m_signaling;
  talk_base::Thread* m_worker;
  bool m_initiator;
  std::mutex m_mutex;  // the map; the channels themselves live on threads
  std::map<std::string, FakeTransportChannel*> m_channels;
};

namespace fake_session_detail {

class FunctionHandler : public talk_base::MessageHandler {
 public:
  explicit FunctionHandler(const std::function<void()>& f) : m_f(f) {}
  void OnMessage(talk_base::Message* msg) override { m_f(); }

 private:
  std::function<void()> m_f;
};

enum { MSG_PACKET = 1, MSG_WRITABLE = 2, MSG_REGISTER = 3, MSG_DUE = 4 };

struct PacketData : public talk_base::MessageData {
  PacketData(int side, const std::string& name, const char* data, size_t len)
      : side(side), name(name), bytes(data, len) {}
  int side;
  std::string name;
  std::string bytes;
};

}  // namespace fake_session_detail

inline void RunOn(talk_base::Thread* thread, const std::function<void()>& f) {
  fake_session_detail::FunctionHandler handler(f);
  thread->Send(&handler);
}

inline int FakeTransportChannel::SendPacket(const char* data, size_t len) {
  return m_network->Send(m_side, name(), data, len);
}

inline FakeNetwork::~FakeNetwork() {
  for (talk_base::Thread* worker : m_workers) worker->Clear(this);
  for (std::deque<Delayed>& delayed : m_delayed)
    for (Delayed& entry : delayed) delete entry.packet;
}

inline void FakeNetwork::SetLink(const Link& link) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_link = link;
}

inline void FakeNetwork::Register(FakeTransportChannel* channel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_channels[{channel->side(), channel->name()}] = channel;
  if (m_channels.count({1 - channel->side(), channel->name()}) == 0)
    return;
  for (int side = 0; side < 2; ++side) {
    m_workers[side]->Post(this, fake_session_detail::MSG_WRITABLE,
                          new fake_session_detail::PacketData(side, channel->name(), nullptr, 0));
  }
}

inline void FakeNetwork::Unregister(FakeTransportChannel* channel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_channels.find({channel->side(), channel->name()});
  if (it != m_channels.end() && it->second == channel)
    m_channels.erase(it);
}

inline int FakeNetwork::Send(int from_side, const std::string& name, const char* data,
                      size_t len) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  if (roll(m_rng) < m_link.loss) {
    ++m_dropped;
    return static_cast<int>(len);
  }
  int to = 1 - from_side;
  fake_session_detail::PacketData* packet = new fake_session_detail::PacketData(to, name, data, len);
  if (m_link.delay_ms > 0) {
    m_delayed[to].push_back({talk_base::Time64() + m_link.delay_ms, packet});
    if (m_delayed[to].size() == 1)
      m_workers[to]->PostDelayed(m_link.delay_ms, this, fake_session_detail::MSG_DUE,
                                 new fake_session_detail::PacketData(to, "", nullptr, 0));
    return static_cast<int>(len);
  }
  if (roll(m_rng) < m_link.reorder)
    m_workers[to]->PostDelayed(1 + m_rng() % 3, this, fake_session_detail::MSG_PACKET, packet);
  else
    m_workers[to]->Post(this, fake_session_detail::MSG_PACKET, packet);
  return static_cast<int>(len);
}

inline FakeTransportChannel* FakeNetwork::Find(int side, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_channels.find({side, name});
  return it != m_channels.end() ? it->second : nullptr;
}

inline int FakeNetwork::delivered() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_delivered;
}

inline int FakeNetwork::dropped() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped;
}

inline void FakeNetwork::DeliverDue(int side) {
  for (;;) {
    fake_session_detail::PacketData* packet;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_delayed[side].empty()) return;
      uint64_t now = talk_base::Time64();
      if (m_delayed[side].front().due > now) {
        m_workers[side]->PostDelayed(static_cast<int>(m_delayed[side].front().due - now), this,
                                     fake_session_detail::MSG_DUE,
                                     new fake_session_detail::PacketData(side, "", nullptr, 0));
        return;
      }
      packet = m_delayed[side].front().packet;
      m_delayed[side].pop_front();
    }
    Deliver(packet);
  }
}

inline void FakeNetwork::OnMessage(talk_base::Message* msg) {
  fake_session_detail::PacketData* packet = static_cast<fake_session_detail::PacketData*>(msg->pdata);
  if (msg->message_id == fake_session_detail::MSG_DUE) {
    DeliverDue(packet->side);
    delete packet;
    return;
  }
  if (msg->message_id == fake_session_detail::MSG_WRITABLE) {
    // Channels are deleted on this same thread, so one found here stays.
    if (FakeTransportChannel* channel = Find(packet->side, packet->name))
      channel->SetWritable();
    delete packet;
    return;
  }
  Deliver(packet);
}

inline void FakeNetwork::Deliver(fake_session_detail::PacketData* packet) {
  if (FakeTransportChannel* channel = Find(packet->side, packet->name)) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_delivered;
    }
    channel->SignalReadPacket(channel, packet->bytes.data(), packet->bytes.size());
  }
  delete packet;
}

inline FakeSession::~FakeSession() {
  m_signaling->Clear(this);
  std::vector<FakeTransportChannel*> left;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_channels) left.push_back(entry.second);
    m_channels.clear();
  }
  for (FakeTransportChannel* channel : left) {
    RunOn(m_worker, [&] {
      m_network->Unregister(channel);
      delete channel;
    });
  }
}

inline cricket::TransportChannel* FakeSession::CreateChannel(const std::string& name) {
  FakeTransportChannel* channel = new FakeTransportChannel(m_network, m_side, name);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels[name] = channel;
  }
  // Joins the network once the caller (on this thread) has connected its
  // slots.
  m_signaling->Post(this, fake_session_detail::MSG_REGISTER,
                    new talk_base::TypedMessageData<FakeTransportChannel*>(channel));
  return channel;
}

inline void FakeSession::DestroyChannel(cricket::TransportChannel* channel) {
  FakeTransportChannel* fake = static_cast<FakeTransportChannel*>(channel);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_channels.find(channel->name());
    if (it == m_channels.end() || it->second != fake)
      return;
    m_channels.erase(it);
  }
  m_signaling->Clear(this, fake_session_detail::MSG_REGISTER);
  channel->SignalDestroyed(channel);
  RunOn(m_worker, [&] {
    m_network->Unregister(fake);
    delete fake;
  });
}

inline void FakeSession::DestroyAllChannels() {
  std::vector<FakeTransportChannel*> channels;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_channels) channels.push_back(entry.second);
  }
  for (FakeTransportChannel* channel : channels) DestroyChannel(channel);
}

inline void FakeSession::RaiseRouteChange(const std::string& name,
                                   const talk_base::SocketAddress& remote) {
  FakeTransportChannel* channel;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    channel = m_channels.count(name) ? m_channels[name] : nullptr;
  }
  if (channel != nullptr) channel->SignalRouteChange(channel, remote);
}

inline void FakeSession::RaiseBestConnection(const std::string& name,
                                      const std::string& text) {
  FakeTransportChannel* channel;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    channel = m_channels.count(name) ? m_channels[name] : nullptr;
  }
  if (channel != nullptr) channel->SignalBestConnectChanged(text);
}

inline int FakeSession::channel_count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_channels.size());
}

inline void FakeSession::OnMessage(talk_base::Message* msg) {
  auto* data =
      static_cast<talk_base::TypedMessageData<FakeTransportChannel*>*>(msg->pdata);
  if (msg->message_id == fake_session_detail::MSG_REGISTER) m_network->Register(data->data());
  delete data;
}

}  // namespace session_test

#endif  // TESTS_SESSION_FAKE_SESSION_H_
