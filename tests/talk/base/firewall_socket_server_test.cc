// The firewall socket server over real loopback sockets, its manager, and
// an HTTP exchange filtered through it.
#include "talk/base/firewall_socket_server.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "talk/base/async_http_request.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/stream.h"
#include "talk/base/thread.h"
#include "talk/base/time_utils.h"
#include "tests/talk/base/run_loop.h"

namespace talk_base {
namespace {

// Port 0 lets the system pick a free port at Bind; each case reads the real port back with
// GetLocalAddress before it builds its rules.
const SocketAddress kLoopback(0x7f000001, 0);

// How long a case waits for traffic it expects, and for traffic it expects
// never to come.
const int kExpectMs = 2000;
// Rows expected to be blocked wait only this long, which keeps the many denied rows of the table
// quick.
const int kSettleMs = 100;

// What one case does; the firewall stands on the side named first.
enum Op {
  kTcpConnect,   // a filtered client connects to a plain listener
  kTcpAccept,    // a plain client connects to a filtered listener
  kUdpSendTo,    // filtered sender, plain receiver
  kUdpSend,      // the same over a connected datagram socket
  kUdpRecvFrom,  // plain sender, filtered receiver
  kUdpRecv,      // the same, the receiver connected to the sender
};

// A rule's address, relative to the address the firewall checks in the
// case (the listener, the client, the receiver or the sender).
enum Where { kAnyAddress, kPeer, kPeerIp, kOtherPort, kOtherIp };

// One rule for AddRule, with its address given as a Where, so that it can be resolved only once
// the case's sockets are bound and their ports are known.
struct RuleSpec {
  bool allow;
  FirewallProtocol p;
  FirewallDirection d;
  Where where;
};

SocketAddress Resolve(Where where, const SocketAddress& peer) {
  switch (where) {
    case kAnyAddress: return SocketAddress(0u, 0);
    case kPeer: return peer;
    case kPeerIp: return SocketAddress(peer.ip(), 0);
    case kOtherPort: return SocketAddress(peer.ip(), peer.port() ^ 1);
    case kOtherIp: return SocketAddress(0x7f000002u, peer.port());
  }
  // Reached only for a value outside the enum; it also gives the function a return on every path.
  return peer;
}

// Plain sockets and firewall sockets are all built on ss_, so one RunUntil on ss_ moves the
// traffic of both sides of a case.
class FirewallSocketServerTest : public ::testing::Test {
 protected:
  // Waits for done(); up to kExpectMs when it should happen, kSettleMs when
  // it should not.
  bool Await(bool expected, const std::function<bool()>& done) {
    // expected only picks the length of the wait; the result is still whether done() came true, so
    // a row expected to pass but blocked reports false after 2 s.
    return RunUntil(&ss_, done, expected ? kExpectMs : kSettleMs);
  }

  // Makes a socket from f (ss_ itself or a firewall over it) bound to loopback; it uses EXPECT
  // rather than ASSERT because gtest's fatal assertions need a void function.
  std::unique_ptr<AsyncSocket> Bound(SocketFactory* f, int type) {
    std::unique_ptr<AsyncSocket> s(f->CreateAsyncSocket(type));
    EXPECT_TRUE(s);
    EXPECT_EQ(0, s->Bind(kLoopback));
    return s;
  }

  // Runs op under rules; true when its traffic got through.
  bool Exercise(Op op, const std::vector<RuleSpec>& rules, bool expected) {
    // A fresh firewall with no manager for each call, so that rules from one row never reach the
    // next; it wraps ss_, so its sockets share ss_'s loop.
    FirewallSocketServer fw(&ss_, nullptr);
    // Rules are added in table order, and the "first" rows show that order decides the outcome;
    // they are resolved against whichever address the firewall checks in this op.
    auto add_rules = [&](const SocketAddress& peer) {
      for (const RuleSpec& r : rules)
        fw.AddRule(r.allow, r.p, r.d, Resolve(r.where, peer));
    };
    char buf[16];
    switch (op) {
      case kTcpConnect: {
        auto listener = Bound(&ss_, SOCK_STREAM);
        EXPECT_EQ(0, listener->Listen(5));
        std::unique_ptr<AsyncSocket> client(fw.CreateAsyncSocket(SOCK_STREAM));
        add_rules(listener->GetLocalAddress());
        // A denied outbound connect fails synchronously with EHOSTUNREACH; the check below
        // requires this to happen exactly when the connection never reaches Accept.
        bool denied_at_once =
            client->Connect(listener->GetLocalAddress()) == -1 &&
            client->GetError() == EHOSTUNREACH;
        std::unique_ptr<Socket> accepted;
        // Accept is polled until it yields a socket; a denied connect leaves the listener with
        // nothing to accept.
        bool passed = Await(expected, [&] {
          accepted.reset(listener->Accept(nullptr));
          return accepted != nullptr;
        });
        EXPECT_EQ(!passed, denied_at_once);
        return passed;
      }
      case kTcpAccept: {
        auto listener = Bound(&fw, SOCK_STREAM);
        EXPECT_EQ(0, listener->Listen(5));
        auto client = Bound(&ss_, SOCK_STREAM);
        // Here the firewall is on the listener, so the rules are resolved against the connecting
        // client's address.
        add_rules(client->GetLocalAddress());
        client->Connect(listener->GetLocalAddress());
        SocketAddress from;
        std::unique_ptr<Socket> accepted;
        bool passed = Await(expected, [&] {
          accepted.reset(listener->Accept(&from));
          return accepted != nullptr;
        });
        if (passed) {
          // The address Accept reports must be the plain client's own.
          EXPECT_EQ(client->GetLocalAddress(), from);
        }
        return passed;
      }
      case kUdpSendTo:
      case kUdpSend: {
        auto sender = Bound(&fw, SOCK_DGRAM);
        auto receiver = Bound(&ss_, SOCK_DGRAM);
        SocketAddress to = receiver->GetLocalAddress();
        // The firewall checks the destination of outgoing datagrams, so the rules are resolved
        // against the receiver's address.
        add_rules(to);
        // A denied datagram is reported as sent either way.
        if (op == kUdpSendTo) {
          EXPECT_EQ(4, sender->SendTo("ping", 4, to));
        } else {
          EXPECT_EQ(0, sender->Connect(to));
          EXPECT_EQ(4, sender->Send("ping", 4));
        }
        // Passing means the plain receiver got the full 4-byte "ping" before the wait ended.
        return Await(expected, [&] {
          return receiver->RecvFrom(buf, sizeof(buf), nullptr) == 4;
        });
      }
      case kUdpRecvFrom:
      case kUdpRecv: {
        auto receiver = Bound(&fw, SOCK_DGRAM);
        auto sender = Bound(&ss_, SOCK_DGRAM);
        SocketAddress from_addr = sender->GetLocalAddress();
        // For kUdpRecv the receiver is connected to the sender first, so the rules apply to a
        // connected datagram socket as well.
        if (op == kUdpRecv) {
          EXPECT_EQ(0, receiver->Connect(from_addr));
        }
        add_rules(from_addr);
        // The plain sender always reports 4 bytes; whether they are delivered to the caller is up
        // to the filtered receiver.
        EXPECT_EQ(4, sender->SendTo("ping", 4, receiver->GetLocalAddress()));
        SocketAddress from;
        bool passed = Await(expected, [&] {
          int n = op == kUdpRecv ? receiver->Recv(buf, sizeof(buf))
                                 : receiver->RecvFrom(buf, sizeof(buf), &from);
          // A denied datagram must look like "nothing yet" (EWOULDBLOCK) and not like some other
          // error.
          if (n < 0) {
            EXPECT_EQ(EWOULDBLOCK, receiver->GetError());
          }
          return n == 4;
        });
        // RecvFrom must report the plain sender's address as the source.
        if (passed && op == kUdpRecvFrom) {
          EXPECT_EQ(from_addr, from);
        }
        return passed;
      }
    }
    return false;
  }

  PhysicalSocketServer ss_;
};

TEST_F(FirewallSocketServerTest, RulesAllowAndDenyLoopbackTraffic) {
  // The "other port" and "other ip" rows show that a rule for a nearby address leaves the peer
  // alone; the "first" rows show that the first matching rule wins (allow_peer before deny_all
  // passes, deny_peer before allow_all fails).
  const RuleSpec deny_udp = {false, FP_UDP, FD_ANY, kAnyAddress};
  const RuleSpec deny_tcp = {false, FP_TCP, FD_ANY, kAnyAddress};
  const RuleSpec deny_tcp_out = {false, FP_TCP, FD_OUT, kPeer};
  const RuleSpec deny_tcp_in = {false, FP_TCP, FD_IN, kPeer};
  const RuleSpec deny_udp_out = {false, FP_UDP, FD_OUT, kAnyAddress};
  const RuleSpec deny_udp_in = {false, FP_UDP, FD_IN, kAnyAddress};
  const RuleSpec deny_peer = {false, FP_ANY, FD_ANY, kPeer};
  const RuleSpec deny_peer_ip = {false, FP_ANY, FD_ANY, kPeerIp};
  const RuleSpec deny_other_port = {false, FP_ANY, FD_ANY, kOtherPort};
  const RuleSpec deny_other_ip = {false, FP_ANY, FD_ANY, kOtherIp};
  const RuleSpec allow_peer = {true, FP_ANY, FD_ANY, kPeer};
  const RuleSpec deny_all = {false, FP_ANY, FD_ANY, kAnyAddress};
  const RuleSpec allow_all = {true, FP_ANY, FD_ANY, kAnyAddress};
  struct Case {
    const char* name;
    Op op;
    std::vector<RuleSpec> rules;
    bool passes;
  } cases[] = {
      {"no rules: connect", kTcpConnect, {}, true},
      {"no rules: accept", kTcpAccept, {}, true},
      {"no rules: sendto", kUdpSendTo, {}, true},
      {"no rules: send", kUdpSend, {}, true},
      {"no rules: recvfrom", kUdpRecvFrom, {}, true},
      {"no rules: recv", kUdpRecv, {}, true},
      {"deny udp: connect", kTcpConnect, {deny_udp}, true},
      {"deny udp: accept", kTcpAccept, {deny_udp}, true},
      {"deny udp: sendto", kUdpSendTo, {deny_udp}, false},
      {"deny udp: send", kUdpSend, {deny_udp}, false},
      {"deny udp: recvfrom", kUdpRecvFrom, {deny_udp}, false},
      {"deny udp: recv", kUdpRecv, {deny_udp}, false},
      {"deny tcp: sendto", kUdpSendTo, {deny_tcp}, true},
      {"deny tcp: recv", kUdpRecv, {deny_tcp}, true},
      {"deny tcp out: connect", kTcpConnect, {deny_tcp_out}, false},
      {"deny tcp out: accept", kTcpAccept, {deny_tcp_out}, true},
      {"deny tcp in: accept", kTcpAccept, {deny_tcp_in}, false},
      {"deny tcp in: connect", kTcpConnect, {deny_tcp_in}, true},
      {"deny udp out: sendto", kUdpSendTo, {deny_udp_out}, false},
      {"deny udp out: recvfrom", kUdpRecvFrom, {deny_udp_out}, true},
      {"deny udp in: recv", kUdpRecv, {deny_udp_in}, false},
      {"deny udp in: send", kUdpSend, {deny_udp_in}, true},
      {"deny peer: connect", kTcpConnect, {deny_peer}, false},
      {"deny peer: recvfrom", kUdpRecvFrom, {deny_peer}, false},
      {"deny peer ip: accept", kTcpAccept, {deny_peer_ip}, false},
      {"deny peer ip: sendto", kUdpSendTo, {deny_peer_ip}, false},
      {"deny other port: connect", kTcpConnect, {deny_other_port}, true},
      {"deny other port: sendto", kUdpSendTo, {deny_other_port}, true},
      {"deny other ip: accept", kTcpAccept, {deny_other_ip}, true},
      {"deny other ip: recvfrom", kUdpRecvFrom, {deny_other_ip}, true},
      {"allow peer first: sendto", kUdpSendTo, {allow_peer, deny_all}, true},
      {"allow peer first: accept", kTcpAccept, {allow_peer, deny_all}, true},
      {"deny peer first: connect", kTcpConnect, {deny_peer, allow_all}, false},
      {"deny peer first: recv", kUdpRecv, {deny_peer, allow_all}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c.passes is passed both as the expected result and as the wait selector, so rows expected to
    // fail spend only kSettleMs.
    EXPECT_EQ(c.passes, Exercise(c.op, c.rules, c.passes));
  }
}

TEST_F(FirewallSocketServerTest, DeniedDatagramsAreDroppedOnArrival) {
  FirewallSocketServer fw(&ss_, nullptr);
  auto receiver = Bound(&fw, SOCK_DGRAM);
  auto denied = Bound(&ss_, SOCK_DGRAM);
  auto allowed = Bound(&ss_, SOCK_DGRAM);
  // Only inbound UDP from denied's address is blocked; allowed uses the same receiver and is not
  // matched.
  fw.AddRule(false, FP_UDP, FD_IN, denied->GetLocalAddress());
  SocketAddress to = receiver->GetLocalAddress();
  ASSERT_EQ(2, denied->SendTo("d1", 2, to));
  ASSERT_EQ(2, denied->SendTo("d2", 2, to));
  // All three datagrams are queued at the receiver before the first read, the two denied ones
  // ahead of the allowed one.
  ASSERT_EQ(2, allowed->SendTo("a1", 2, to));

  // RecvFrom skips what the rules deny and returns the next allowed one.
  char buf[8];
  SocketAddress from;
  int n = -1;
  ASSERT_TRUE(RunUntil(&ss_, [&] {
    n = receiver->RecvFrom(buf, sizeof(buf), &from);
    return n > 0;
  }));
  EXPECT_EQ("a1", std::string(buf, n));
  EXPECT_EQ(allowed->GetLocalAddress(), from);
  // The two denied datagrams were consumed by the earlier call, so the queue is now empty.
  EXPECT_EQ(-1, receiver->RecvFrom(buf, sizeof(buf), &from));
  EXPECT_EQ(EWOULDBLOCK, receiver->GetError());

  // Recv from a denied peer drains everything that came; nothing of it
  // shows up once the rule is gone.
  ASSERT_EQ(0, receiver->Connect(denied->GetLocalAddress()));
  ASSERT_EQ(2, denied->SendTo("d3", 2, to));
  ASSERT_EQ(2, denied->SendTo("d4", 2, to));
  // 20 ms lets d3 and d4 arrive before Recv looks, so that the empty result below comes from
  // discarding them and not from their absence.
  RunFor(&ss_, 20);
  EXPECT_EQ(-1, receiver->Recv(buf, sizeof(buf)));
  EXPECT_EQ(EWOULDBLOCK, receiver->GetError());
  fw.ClearRules();
  ASSERT_EQ(2, denied->SendTo("d5", 2, to));
  ASSERT_TRUE(RunUntil(&ss_, [&] {
    n = receiver->Recv(buf, sizeof(buf));
    return n > 0;
  }));
  // Reading "d5" first shows that d3 and d4 were really consumed and not just held back.
  EXPECT_EQ("d5", std::string(buf, n));
}

TEST_F(FirewallSocketServerTest, AcceptClosesDeniedConnections) {
  FirewallSocketServer fw(&ss_, nullptr);
  auto listener = Bound(&fw, SOCK_STREAM);
  ASSERT_EQ(0, listener->Listen(5));
  auto denied = Bound(&ss_, SOCK_STREAM);
  auto allowed = Bound(&ss_, SOCK_STREAM);
  fw.AddRule(false, FP_TCP, FD_IN, denied->GetLocalAddress());
  // Counts the signals of one client; has_slots lets the signal connections be undone when the
  // watcher goes out of scope.
  struct Watch : sigslot::has_slots {
    int connects = 0, closes = 0;
    void OnConnect(AsyncSocket*) { ++connects; }
    void OnClose(AsyncSocket*, int) { ++closes; }
  } watch_denied, watch_allowed;
  denied->SignalConnectEvent.connect(&watch_denied, &Watch::OnConnect);
  denied->SignalCloseEvent.connect(&watch_denied, &Watch::OnClose);
  allowed->SignalConnectEvent.connect(&watch_allowed, &Watch::OnConnect);
  denied->Connect(listener->GetLocalAddress());
  // The kernel completes the handshake of both clients before anything is accepted, so even the
  // denied one sees its connect event; the firewall acts only when Accept takes it off the
  // backlog.
  ASSERT_TRUE(RunUntil(&ss_, [&] { return watch_denied.connects == 1; }));
  allowed->Connect(listener->GetLocalAddress());
  ASSERT_TRUE(RunUntil(&ss_, [&] { return watch_allowed.connects == 1; }));

  // Both wait in the backlog, the denied one first.
  SocketAddress from;
  std::unique_ptr<Socket> accepted(listener->Accept(&from));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(allowed->GetLocalAddress(), from);
  // The denied connection was dropped by the first Accept, so the backlog is now empty.
  EXPECT_EQ(nullptr, listener->Accept(&from));
  // The dropped connection is closed, and the denied client sees it as a close event.
  EXPECT_TRUE(RunUntil(&ss_, [&] { return watch_denied.closes == 1; }));
}

// A socket server that makes no sockets and counts what reaches it.
class NullServer : public SocketServer {
 public:
  Socket* CreateSocket(int) override { return nullptr; }
  AsyncSocket* CreateAsyncSocket(int) override { return nullptr; }
  // Records each timeout and returns !process_io, so forwarding shows both in the values returned
  // and in waits.
  bool Wait(int cms, bool process_io) override {
    waits.push_back(cms);
    return !process_io;
  }
  void WakeUp() override { ++wakeups; }
  std::vector<int> waits;
  int wakeups = 0;
};

TEST_F(FirewallSocketServerTest, PlainSocketsAndForwarding) {
  NullServer null;
  FirewallSocketServer over_null(&null, nullptr);
  EXPECT_EQ(nullptr, over_null.CreateSocket(SOCK_STREAM));
  EXPECT_EQ(nullptr, over_null.CreateAsyncSocket(SOCK_DGRAM));
  EXPECT_TRUE(over_null.Wait(7, false));
  EXPECT_FALSE(over_null.Wait(-1, true));
  over_null.WakeUp();
  // Both calls reached the inner server in order, with their timeouts unchanged, and so did the
  // single WakeUp.
  EXPECT_EQ((std::vector<int>{7, -1}), null.waits);
  EXPECT_EQ(1, null.wakeups);

  // A blocking socket is checked the same way and fails at once.
  FirewallSocketServer fw(&ss_, nullptr);
  auto listener = Bound(&ss_, SOCK_STREAM);
  ASSERT_EQ(0, listener->Listen(5));
  // The listener's address is denied for outbound TCP only.
  fw.AddRule(false, FP_TCP, FD_OUT, listener->GetLocalAddress());
  std::unique_ptr<Socket> plain(fw.CreateSocket(SOCK_STREAM));
  ASSERT_TRUE(plain);
  // The blocking socket fails the same way as the async one in kTcpConnect and is left in
  // CS_CLOSED.
  EXPECT_EQ(-1, plain->Connect(listener->GetLocalAddress()));
  EXPECT_EQ(EHOSTUNREACH, plain->GetError());
  EXPECT_EQ(Socket::CS_CLOSED, plain->GetState());
  fw.ClearRules();
  // Once the rules are cleared, the same socket connects, and being blocking it is connected at
  // once.
  EXPECT_EQ(0, plain->Connect(listener->GetLocalAddress()));
  EXPECT_EQ(Socket::CS_CONNECTED, plain->GetState());
}

TEST(FirewallManagerTest, RulesReachTheServersRegisteredNow) {
  const SocketAddress peer(0x7f000001, 4000);
  // The manager is declared before its servers, so it is destroyed after all of them, which the
  // death test below requires.
  FirewallManager manager;
  // The servers wrap no socket server; only Check is called on them.
  FirewallSocketServer first(nullptr, &manager);
  auto second = std::make_unique<FirewallSocketServer>(nullptr, &manager);
  manager.AddRule(false, FP_UDP, FD_OUT, SocketAddress(0u, 0));
  FirewallSocketServer later(nullptr, &manager);
  // first and second were registered when the rule was added, so they have it; later was
  // registered afterwards and does not, and an FD_IN check does not match the FD_OUT rule.
  EXPECT_FALSE(first.Check(FP_UDP, FD_OUT, peer));
  EXPECT_FALSE(second->Check(FP_UDP, FD_OUT, peer));
  EXPECT_TRUE(later.Check(FP_UDP, FD_OUT, peer));
  EXPECT_TRUE(first.Check(FP_UDP, FD_IN, peer));

  // A destroyed server is no longer reached (ASan would see a use after
  // free), and the manager may go once every server has.
  second.reset();
  // Once second is gone, this rule reaches first and later, and reaching the freed server would be
  // a use after free.
  manager.AddRule(false, FP_TCP, FD_ANY, SocketAddress(0u, 0));
  EXPECT_FALSE(later.Check(FP_TCP, FD_IN, peer));
  // ClearRules empties every registered server, including the UDP rule first got before later
  // existed.
  manager.ClearRules();
  EXPECT_TRUE(first.Check(FP_UDP, FD_OUT, peer));
  EXPECT_TRUE(later.Check(FP_TCP, FD_IN, peer));
}

TEST(FirewallManagerDeathTest, ServersMustUnregisterFirst) {
  // The block runs in a child process that dies at the delete; the server is still registered
  // there, and the expected message must contain "servers_.empty()" (the parentheses are escaped
  // for the regex).
  EXPECT_DEATH(
      {
        FirewallManager* manager = new FirewallManager();
        new FirewallSocketServer(nullptr, manager);
        delete manager;
      },
      "servers_.empty\\(\\)");
}

TEST(FirewallManagerTest, ThreadedRulesChangeWhileSocketsCheck) {
  PhysicalSocketServer ss;
  FirewallManager manager;
  FirewallSocketServer fw(&ss, &manager);
  std::unique_ptr<AsyncSocket> sender(fw.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, sender->Bind(kLoopback));
  std::unique_ptr<AsyncSocket> sink(ss.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, sink->Bind(kLoopback));
  SocketAddress to = sink->GetLocalAddress();

  std::atomic<bool> stop(false);
  // Adds and clears the same rule as fast as it can while the main thread sends, so Check runs
  // while the rule list is changing.
  std::thread changer([&] {
    while (!stop) {
      manager.AddRule(false, FP_UDP, FD_OUT, to);
      manager.ClearRules();
    }
  });
  char buf[8];
  for (int i = 0; i < 500; ++i) {
    // A datagram is reported as sent whether or not the rule blocks it, so the count is fixed even
    // though delivery depends on the race.
    EXPECT_EQ(1, sender->SendTo("x", 1, to));
    // The result is ignored because whether each datagram gets through is decided by the race;
    // this only keeps the sink from filling.
    sink->RecvFrom(buf, sizeof(buf), nullptr);
  }
  // The changer is stopped and joined before the manager and sockets go out of scope.
  stop = true;
  changer.join();
}

// An HTTP server on a raw socket that answers its first request with a
// redirect once the test lets it. Its waits only guard against a hang.
class RedirectServer {
 public:
  // Binds a raw socket to loopback with port 0 and reads the chosen port back; port_ is set before
  // the thread starts, so port() is valid once the constructor returns.
  explicit RedirectServer(int redirect_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listen_fd_, 4);
    thread_ = std::thread([this, redirect_port] { Serve(redirect_port); });
  }
  // stop_ ends any WaitFor in Serve, the join waits for Serve to return, and only then is the
  // listening socket closed, since Serve uses it until then.
  ~RedirectServer() {
    stop_ = true;
    thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  bool got_request() const { return got_request_; }
  void Answer() { answer_ = true; }

 private:
  // Waits up to 20 s for flag.
  bool WaitFor(const std::atomic<bool>& flag) {
    // 2000 tries of 10 ms each make 20 s; the loop also ends early on stop_, and the result is
    // then false unless flag was set.
    for (int i = 0; i < 2000 && !flag && !stop_; ++i)
      usleep(10000);
    return flag;
  }
  void Serve(int redirect_port) {
    pollfd p = {listen_fd_, POLLIN, 0};
    // Serves one connection at most; if none comes within 20 s it returns without setting
    // got_request_.
    if (poll(&p, 1, 20000) != 1)
      return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    std::string request;
    char buf[512];
    // Reads until the blank line that ends the headers, stopping on end of stream, an error, or 20
    // s of silence.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q = {fd, POLLIN, 0};
      ssize_t n = poll(&q, 1, 20000) == 1 ? read(fd, buf, sizeof(buf)) : 0;
      if (n <= 0)
        break;
      request.append(buf, n);
    }
    // Set even if the headers were incomplete, so the test never waits its full 20 s on a half
    // request.
    got_request_ = true;
    if (WaitFor(answer_)) {
      // The 302 points to redirect_port, and Content-Length 0 means the client has no body to
      // read.
      std::string reply = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                          std::to_string(redirect_port) +
                          "/next\r\nContent-Length: 0\r\n\r\n";
      (void)!write(fd, reply.data(), reply.size());
    }
    // The connection is held open until the destructor, so the client sees only the redirect and
    // never a close from this side.
    WaitFor(stop_);
    close(fd);
  }

  int listen_fd_;
  int port_;
  // The three flags are shared by the test thread and the Serve thread.
  std::atomic<bool> got_request_{false};
  std::atomic<bool> answer_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FirewallHttpTest : public ::testing::Test, public sigslot::has_slots {
 public:
  // The cast holds because only AsyncHttpRequest's SignalWorkDone is connected here; status_ keeps
  // the last scode.
  void OnDone(SignalThread* thread) {
    ++done_;
    status_ = static_cast<AsyncHttpRequest*>(thread)->response().scode;
  }

 protected:
  // Processes owner_'s messages in 10 ms slices until the predicate holds or ms have passed, so
  // callbacks such as OnDone run on the test thread.
  void Pump(const std::function<bool()>& until, int ms) {
    uint32_t start = Time();
    while (!until() && TimeDiff(Time(), start) < ms)
      owner_.ProcessMessages(10);
  }

  AutoThread owner_;
  int done_ = 0;
  uint32_t status_ = 0;
};

// Rules the manager adds while the exchange runs reach its sockets: the
// redirect's second connection is refused without leaving the process.
// Allowed, it reaches the redirect target, which reads the request and
// hangs up without an answer. The exchange's time-out is far away: each
// case ends on its own.
TEST_F(FirewallHttpTest, ThreadedRulesReachARunningExchange) {
  // A denied redirect ends in HE_SOCKET_ERROR with no second connection; an allowed one reaches
  // the target, which hangs up and gives HE_DISCONNECTED.
  struct Case {
    bool deny;
    uint32_t status;
    bool second_connection;
  } cases[] = {
      {true, HE_SOCKET_ERROR, false},
      {false, HE_DISCONNECTED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deny ? "denied" : "allowed");
    // Reset for each row, because OnDone counts completions across rows.
    done_ = 0;
    // The redirect target: the test takes its connections.
    std::unique_ptr<AsyncSocket> target(
        owner_.socketserver()->CreateAsyncSocket(SOCK_STREAM));
    ASSERT_EQ(0, target->Bind(kLoopback));
    ASSERT_EQ(0, target->Listen(4));
    SocketAddress target_addr = target->GetLocalAddress();
    // The redirect sends the client to the target's port.
    RedirectServer server(target_addr.port());

    // Kept (leaked) when the exchange does not end: its worker's firewall
    // server would still be registered.
    FirewallManager* manager = new FirewallManager();
    AsyncHttpRequest* request = new AsyncHttpRequest("vexa-test");
    // The request's sockets are checked against this manager's rules, so a rule added later
    // reaches it.
    request->set_firewall(manager);
    request->set_host("127.0.0.1");
    request->set_port(server.port());
    request->set_timeout(600000);
    request->request().path = "/first";
    request->response().document.reset(new MemoryStream());
    request->SignalWorkDone.connect(this, &FirewallHttpTest::OnDone);
    request->Start();
    request->Release();

    // The first request has arrived, so the exchange's sockets exist by now; the rule added next
    // must still reach them.
    Pump([&] { return server.got_request(); }, 20000);
    ASSERT_TRUE(server.got_request());
    // The rule is added before Answer, so it is in place when the redirect's connect is checked.
    if (c.deny)
      manager->AddRule(false, FP_TCP, FD_OUT, target_addr);
    server.Answer();
    std::unique_ptr<Socket> second;
    std::string second_request;
    Pump(
        [&] {
          if (!second)
            second.reset(target->Accept(nullptr));
          char buf[512];
          int n;
          // Reads the second request until its headers end, then closes without a reply.
          while (second && second->GetState() == Socket::CS_CONNECTED &&
                 (n = second->Recv(buf, sizeof(buf))) > 0) {
            second_request.append(buf, n);
            if (second_request.find("\r\n\r\n") != std::string::npos)
              second->Close();
          }
          return done_ == 1;
        },
        20000);
    ASSERT_EQ(1, done_);
    // Deleted only after the exchange ended, since its server must be unregistered first, as the
    // death test shows.
    delete manager;
    EXPECT_EQ(c.status, status_);
    EXPECT_EQ(c.second_connection, second != nullptr);
    if (c.second_connection) {
      // The second request line must start with "GET /next ", showing that the redirect's path was
      // followed.
      EXPECT_EQ(0u, second_request.find("GET /next ")) << second_request;
    }
  }
}

}  // namespace
}  // namespace talk_base
