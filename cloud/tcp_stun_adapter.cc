/*
 * Learns the public IPv4 address and port behind a local adapter through STUN binding requests.
 * TryTCPStun walks a copy of the shared server list and calls TryTCPStunOnce for each server. That
 * call binds a non-blocking socket to the adapter, connects, sends one request, reads one
 * length-framed answer and checks it with ReadBindingAnswer. TryUdpStun does the same over a
 * TestClient, resending the request. Every socket wait goes through WaitReady, which applies the
 * probe's deadline and the optional cancel flag.
 */
#include "cloud/tcp_stun_adapter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud/test_client.h"
#include "p2p/stun.h"
#include "platform/self_connect.h"
#include "platform/settings.h"
#include "talk/base/byte_buffer.h"
#include "talk/base/helpers.h"
#include "talk/base/network.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"

namespace buzz {

namespace {

// The most bytes one answer may take.
const size_t kAnswerBytes = 1024;
// Requests of one UDP binding.
const int kUdpStunAttempts = 5;
// A probe with a cancel flag looks at it this often (ms).
const int kCancelSliceMs = 100;

struct StunServers {
  std::mutex lock;
  std::vector<talk_base::SocketAddress> list;
};

StunServers& stun_servers() {
  // Allocated once and never destroyed, so the list and its mutex stay valid for the whole life of
  // the process.
  static StunServers* servers = new StunServers();
  return *servers;
}

// Closes the probe's socket on every return path; a negative fd from a failed socket call is not
// closed.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for events. 1 ready, 0 the deadline passed or
// the owner stops, -1 poll failed.
int WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>* cancel) {
  for (;;) {
    if (cancel != nullptr && cancel->load()) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return 0;
    // With a cancel flag the wait is cut into slices of at most 100 ms, and the flag is read
    // between them; e.g. 350 ms left polls for 100, 100, 100, then 50. Without a flag, one poll
    // covers the whole remainder.
    int slice = static_cast<int>(cancel != nullptr ? std::min<long long>(left, kCancelSliceMs)
                                                   : left);
    pollfd p = {fd, events, 0};
    int ready = poll(&p, 1, slice);
    if (ready > 0) return 1;
    // A poll interrupted by a signal, or a slice that ends with nothing ready, goes round again
    // against the same deadline.
    if (ready < 0 && errno != EINTR) return -1;
  }
}

std::string HexType(int type) {
  char text[8];
  // Masked to 16 bits, so the text is always "0x" plus four hex digits and fits the eight-byte
  // buffer with its terminator.
  snprintf(text, sizeof(text), "0x%04x", type & 0xffff);
  return text;
}

}  // namespace

TCPStunAdapter::TCPStunAdapter(const std::string& local_address, const std::atomic<bool>* cancel)
    : m_local_address(local_address), m_cancel(cancel) {}

cricket::StunMessage* TCPStunAdapter::MakeBindingRequest() {
  cricket::StunMessage* request = new cricket::StunMessage();
  request->SetType(cricket::STUN_BINDING_REQUEST);
  std::string id(cricket::kStunTransactionIdLength, '\0');
  // The transaction id is random, so an answer meant for an earlier or foreign request does not
  // match it.
  cricket::SecureRandomBytes(&id[0], id.size());
  request->SetTransactionID(id);
  return request;
}

bool TCPStunAdapter::ReadBindingAnswer(const char* data, size_t size, const std::string& id,
                                       uint32_t* address, uint16_t* port, std::string* why) {
  talk_base::ByteBuffer buffer(data, size);
  cricket::StunMessage answer;
  // The first failing check names its reason in *why; *address and *port are written only on
  // success.
  if (!answer.Read(&buffer)) {
    *why = "an unreadable STUN message";
    return false;
  }
  if (answer.type() != cricket::STUN_BINDING_RESPONSE) {
    *why = "type " + HexType(answer.type()) + " instead of a binding response";
    return false;
  }
  if (answer.transaction_id() != id) {
    *why = "another transaction id";
    return false;
  }
  const cricket::StunAddressAttribute* mapped =
      answer.GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS);
  if (mapped == nullptr || mapped->family() != cricket::STUN_ADDRESS_IPV4) {
    *why = "no IPv4 MAPPED-ADDRESS";
    return false;
  }
  *address = mapped->ip();
  *port = mapped->port();
  return true;
}

bool TCPStunAdapter::TryTCPStunOnce(const talk_base::SocketAddress& server, uint32_t* address,
                                    uint32_t* port) {
  // One deadline covers connecting, sending and reading the whole answer, not each step
  // separately.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(vexa::settings::cloud_tcp_stun_timeout_ms());
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    ZLOG(LS_WARNING) << " Create socket error on TryTCPStunOnce";
    return false;
  }

  std::string local = m_local_address;
  // Without a configured adapter the host's first network is used; a host with no network gives
  // up.
  if (local.empty()) {
    const std::vector<talk_base::Network*>& networks = talk_base::LocalHost().networks();
    if (networks.empty()) return false;
    local = talk_base::SocketAddress::IPToString(networks[0]->ip());
  }
  sockaddr_in local_addr = {};
  local_addr.sin_family = AF_INET;
  // Binding to the adapter's address makes the probe leave through that adapter; port 0 lets the
  // system pick the local port.
  if (inet_pton(AF_INET, local.c_str(), &local_addr.sin_addr) != 1 ||
      bind(fd.get(), reinterpret_cast<sockaddr*>(&local_addr), sizeof(local_addr)) != 0) {
    ZLOG(LS_WARNING) << " bind socket error on TryTCPStunOnce 1";
    return false;
  }

  sockaddr_in server_addr = {};
  server.ToSockAddr(&server_addr);
  // An ip of 0 (a server whose name did not resolve) counts as a failed connection without any
  // attempt.
  bool connected = server.ip() != 0;
  if (connected &&
      connect(fd.get(), reinterpret_cast<sockaddr*>(&server_addr), sizeof(server_addr)) != 0) {
    // A non-blocking connect normally returns EINPROGRESS; the connection counts only if the
    // socket becomes writable before the deadline and SO_ERROR then reads 0.
    connected = errno == EINPROGRESS && WaitReady(fd.get(), POLLOUT, deadline, m_cancel) == 1;
    int error = 0;
    socklen_t length = sizeof(error);
    if (connected &&
        (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0))
      connected = false;
  }
  if (!connected || vexa::is_self_connected(fd.get())) {
    ZLOG(LS_WARNING) << " connect tcpstun error on TryTCPStunOnce 2";
    return false;
  }

  std::string id;
  talk_base::ByteBuffer request_bytes;
  {
    std::unique_ptr<cricket::StunMessage> request(MakeBindingRequest());
    request->Write(&request_bytes);
    id = request->transaction_id();
  }
  if (request_bytes.Length() == 0) return false;
  // The request goes as it is: STUN over TCP carries no length prefix.
  size_t sent = 0;
  // send may take only part of the buffer; the loop resumes at the first unsent byte and waits for
  // writability on EAGAIN.
  while (sent < request_bytes.Length()) {
    ssize_t n = send(fd.get(), request_bytes.Data() + sent, request_bytes.Length() - sent,
                     MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR) &&
        WaitReady(fd.get(), POLLOUT, deadline, m_cancel) == 1)
      continue;
    ZLOG(LS_WARNING) << " write tcpstun error on TryTCPStunOnce 3";
    return false;
  }

  // One answer: its header, then as many bytes as the header announces.
  char answer[kAnswerBytes];
  size_t have = 0;
  // The loop first needs a whole header. Then need becomes the header size plus the body length
  // from bytes 2 and 3 (big-endian); e.g. a length field of 0x000C gives kStunHeaderSize + 12.
  size_t need = cricket::kStunHeaderSize;
  while (have < need) {
    // A read may fill the rest of the buffer, so bytes past need can arrive; only the first need
    // bytes are parsed.
    ssize_t n = recv(fd.get(), answer + have, kAnswerBytes - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
      if (have >= cricket::kStunHeaderSize) {
        need = cricket::kStunHeaderSize +
               ((static_cast<uint8_t>(answer[2]) << 8) | static_cast<uint8_t>(answer[3]));
        // Refusing here keeps need within the buffer, so nothing past answer's end is parsed.
        if (need > kAnswerBytes) {
          ZLOG(LS_WARNING) << "TCPStun: the answer of " << server.ToString()
                           << " is longer than " << kAnswerBytes << " bytes";
          return false;
        }
      }
      continue;
    }
    // A zero return (peer closed), an error, or a deadline or cancel during the wait ends the
    // probe.
    if (n < 0 && (errno == EAGAIN || errno == EINTR) &&
        WaitReady(fd.get(), POLLIN, deadline, m_cancel) == 1)
      continue;
    ZLOG(LS_WARNING) << "TCPStun: no whole answer from " << server.ToString();
    return false;
  }

  uint32_t ip = 0;
  uint16_t mapped_port = 0;
  std::string why;
  if (!ReadBindingAnswer(answer, need, id, &ip, &mapped_port, &why)) {
    ZLOG(LS_WARNING) << "TCPStun: refused the answer of " << server.ToString() << ": " << why;
    return false;
  }
  *address = ip;
  *port = mapped_port;
  return true;
}

bool TCPStunAdapter::TryTCPStun(int n, uint32_t* address, uint32_t* port) {
  std::vector<talk_base::SocketAddress> servers = StunList();
  // The list is copied once, so no lock is held while probing; an n above the list size is simply
  // capped.
  for (int i = 0; i < n && i < static_cast<int>(servers.size()); ++i) {
    if (m_cancel != nullptr && m_cancel->load()) return false;
    if (TryTCPStunOnce(servers[static_cast<size_t>(i)], address, port)) return true;
  }
  return false;
}

cricket::StunMessage* TCPStunAdapter::TryUdpStun(talk_base::TestClient* client,
                                                 const talk_base::SocketAddress& server) {
  // What came before the first request cannot answer it (its id is new).
  while (talk_base::TestClient::Packet* stale = client->NextPacketWithin(0)) delete stale;

  std::string id;
  talk_base::ByteBuffer request_bytes;
  {
    std::unique_ptr<cricket::StunMessage> request(MakeBindingRequest());
    request->Write(&request_bytes);
    id = request->transaction_id();
  }
  int wait_ms = static_cast<int>(vexa::settings::cloud_test_client_wait_ms());
  // Every attempt resends the same bytes with the same transaction id, so a late answer to an
  // earlier send is still taken.
  for (int attempt = 0; attempt < kUdpStunAttempts; ++attempt) {
    if (client->SendTo(request_bytes.Data(), request_bytes.Length(), server) < 0) return nullptr;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(vexa::settings::cloud_udp_stun_pause_ms()));
    uint64_t start = talk_base::Time64();
    for (;;) {
      // The window starts after the pause, and packets refused below use up the same window.
      int64_t left = wait_ms - static_cast<int64_t>(talk_base::Time64() - start);
      if (left <= 0) break;
      std::unique_ptr<talk_base::TestClient::Packet> packet(
          client->NextPacketWithin(static_cast<int>(left)));
      if (!packet) break;
      uint32_t ip = 0;
      uint16_t port = 0;
      std::string why;
      // Only a packet from the exact address and port that was asked is considered; any other is
      // logged and skipped.
      if (packet->addr.ip() != server.ip() || packet->addr.port() != server.port()) {
        why = "it came from " + packet->addr.ToString();
      } else if (ReadBindingAnswer(packet->buf, packet->size, id, &ip, &port, &why)) {
        talk_base::ByteBuffer bytes(packet->buf, packet->size);
        cricket::StunMessage* answer = new cricket::StunMessage();
        // The accepted bytes are parsed again into a new message for the caller, because
        // ReadBindingAnswer keeps nothing.
        answer->Read(&bytes);
        return answer;
      }
      ZLOG(LS_WARNING) << "UDP STUN: refused a packet for " << server.ToString() << ": "
                       << why;
    }
  }
  return nullptr;
}

void TCPStunAdapter::AddStunServers(const std::vector<talk_base::SocketAddress>& servers) {
  StunServers& list = stun_servers();
  std::lock_guard<std::mutex> lock(list.lock);
  // Logins add the same servers again and again; each keeps one entry, with
  // the address its name resolved to this time, or the one it had when the
  // name did not resolve this time.
  for (const talk_base::SocketAddress& server : servers) {
    // Entries match on host text and port, so the same host at two ports makes two entries.
    auto listed = std::find_if(list.list.begin(), list.list.end(),
                               [&server](const talk_base::SocketAddress& entry) {
                                 return entry.HostAsString() == server.HostAsString() &&
                                        entry.port() == server.port();
                               });
    if (listed == list.list.end())
      list.list.push_back(server);
    else if (server.ip() != 0)
      *listed = server;
  }
  // The generator is reseeded with the current second on each call, then the list is shuffled:
  // each position i from 1 up swaps with a random position from 0 to i. With three entries, i=1
  // picks from 0–1 and i=2 picks from 0–2.
  srand(static_cast<unsigned>(time(nullptr)));
  for (size_t i = 1; i < list.list.size(); ++i)
    std::swap(list.list[i], list.list[static_cast<size_t>(rand()) % (i + 1)]);
}

std::vector<talk_base::SocketAddress> TCPStunAdapter::StunList() {
  StunServers& list = stun_servers();
  std::lock_guard<std::mutex> lock(list.lock);
  // Returns a copy taken under the lock, so callers may walk it while logins change the list.
  return list.list;
}

void TCPStunAdapter::SetStunListForTesting(const std::vector<talk_base::SocketAddress>& servers) {
  StunServers& list = stun_servers();
  std::lock_guard<std::mutex> lock(list.lock);
  list.list = servers;
}

}  // namespace buzz
