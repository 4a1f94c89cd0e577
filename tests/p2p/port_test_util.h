// Pieces shared by the port tests: a watcher of what a port reports, a
// stand-in for the P2P channel's part in connectivity checks, and waits on
// a thread's loop.
#ifndef TESTS_P2P_PORT_TEST_UTIL_H_
#define TESTS_P2P_PORT_TEST_UTIL_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p2p/connection.h"
#include "p2p/port.h"
#include "p2p/stun.h"
#include "talk/base/network.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "talk/base/virtual_socket_server.h"

namespace p2p_test {

// How long a test waits for something that happens at once when all is
// well: a guard against hangs only, generous for a loaded machine.
constexpr int kHangGuardMs = 10000;

// Addresses of the virtual network.
const uint32_t kIpA = 0x0A000001;     // 10.0.0.1
const uint32_t kIpB = 0x0A000002;     // 10.0.0.2
const uint32_t kIpPeer = 0xC6336407;  // 198.51.100.7

// Serves the thread until done() holds (true) or ms have passed on its
// clock (false); in virtual time the wait costs no real time.
inline bool RunUntil(talk_base::Thread* thread, const std::function<bool()>& done,
                     int ms) {
  uint64_t end = talk_base::Time64() + ms;
  while (!done()) {
    uint64_t now = talk_base::Time64();
    if (now >= end) return false;
    thread->ProcessMessages(static_cast<int>(std::min<uint64_t>(end - now, 10)));
  }
  return true;
}

// Everything a port reports. Unknown addresses are answered the way the
// P2P channel answers them when answer_unknown is set: a connection to the
// sender from a "udp" candidate with the sender's fragment, then the
// binding response.
class PortWatcher : public sigslot::has_slots {
 public:
  explicit PortWatcher(cricket::Port* port, bool answer_unknown = false)
      : port_(port), answer_unknown_(answer_unknown) {
    port->SignalAddressReady.connect(this, &PortWatcher::OnReady);
    port->SignalAddressError.connect(this, &PortWatcher::OnError);
    port->SignalUnknownAddress.connect(this, &PortWatcher::OnUnknown);
    port->SignalConnectionCreated.connect(this, &PortWatcher::OnCreated);
    port->SignalDestroyed.connect(this, &PortWatcher::OnDestroyed);
  }

  int ready = 0;
  int errors = 0;
  bool destroyed = false;
  uint64_t destroyed_at = 0;
  std::vector<std::string> unknown_frags;
  std::vector<talk_base::SocketAddress> unknown_addrs;
  std::vector<cricket::Connection*> created;
  std::string protocol = "udp";

 private:
  void OnReady(cricket::Port*) { ++ready; }
  void OnError(cricket::Port*) { ++errors; }
  void OnCreated(cricket::Port*, cricket::Connection* conn) {
    created.push_back(conn);
  }
  void OnDestroyed(cricket::Port*) {
    destroyed = true;
    destroyed_at = talk_base::Time64();
  }
  void OnUnknown(cricket::Port* port, const talk_base::SocketAddress& addr,
                 cricket::StunMessage* msg, const std::string& frag) {
    std::unique_ptr<cricket::StunMessage> owned(msg);
    unknown_frags.push_back(frag);
    unknown_addrs.push_back(addr);
    if (!answer_unknown_) return;
    cricket::Candidate remote;
    remote.name = port->name();
    remote.protocol = protocol;
    remote.address = addr;
    remote.username = frag;
    remote.type = "local";
    cricket::Connection* conn =
        port->CreateConnection(remote, cricket::ORIGIN_THIS_PORT);
    ASSERT_NE(nullptr, conn);
    port->SendBindingResponse(msg, addr);
  }

  cricket::Port* port_;
  bool answer_unknown_;
};

// The remote candidate that signalling would carry for port's first
// candidate.
inline cricket::Candidate Signalled(cricket::Port* port, size_t index = 0) {
  return port->candidates().at(index);
}

// Pings every connected connection of the ports once per interval and
// updates their states, as the P2P channel does, until done() holds or
// limit_ms have passed.
inline bool CheckUntil(talk_base::Thread* thread,
                       const std::vector<cricket::Port*>& ports,
                       const std::function<bool()>& done, int interval_ms,
                       int limit_ms) {
  uint64_t end = talk_base::Time64() + limit_ms;
  while (!done()) {
    uint64_t now = talk_base::Time64();
    if (now >= end) return false;
    for (cricket::Port* port : ports) {
      for (const auto& entry : port->connections()) {
        cricket::Connection* conn = entry.second;
        conn->UpdateState(talk_base::Time());
        if (conn->connected()) conn->Ping(talk_base::Time());
      }
    }
    RunUntil(thread, done, interval_ms);
  }
  return true;
}

// A fixture with two hosts on the virtual network (kIpA on eth0, kIpB on
// eth1) whose packets take delay_ms each way, in virtual time, and the
// thread that serves it.
class TwoHostTest : public ::testing::Test {
 protected:
  explicit TwoHostTest(int delay_ms)
      : ss_(true), thread_(&ss_), net_a_("eth0", kIpA), net_b_("eth1", kIpB) {
    ss_.SetDelay(delay_ms);
  }

  bool Run(const std::function<bool()>& done, int ms = 10000) {
    return RunUntil(&thread_, done, ms);
  }

  talk_base::VirtualSocketServer ss_;
  talk_base::AutoThread thread_;
  talk_base::Network net_a_;
  talk_base::Network net_b_;
};

}  // namespace p2p_test

#endif  // TESTS_P2P_PORT_TEST_UTIL_H_
