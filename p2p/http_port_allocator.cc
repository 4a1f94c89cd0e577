/*
 * Lets a port-allocator session get a relay configuration from an HTTP relay service. The
 * allocator keeps the STUN hosts, relay hosts and relay token under its mutex, and CreateSession
 * hands a copy of each to a new session. The session shuffles its relay hosts and asks one host
 * per RequestConfiguration call. A non-200 reply moves it on to the next host. A 200 reply body is
 * parsed into key=value pairs, then into a PortConfiguration that carries the first STUN host and
 * whichever relay ports the reply names. Once every host has been tried, the session posts a
 * STUN-only configuration and raises the exhausted phase.
 */
#include "p2p/http_port_allocator.h"

#include <stdlib.h>
#include <time.h>

#include <map>
#include <utility>

#include "platform/settings.h"
#include "talk/base/async_http_request.h"
#include "talk/base/stream.h"
#include "talk/base/zel_log_message.h"

namespace cricket {

namespace {

// Product error codes: a relay-session request failed (or all did), and
// no STUN server is known.
const uint32_t kErrorRelayRequest = 0xA2000101;
const uint32_t kErrorNoStunAddress = 0xA2000102;

const char kCreateSessionPath[] = "/create_session";

// Strips blanks, tabs and line ends at both ends.
std::string Trim(const std::string& text) {
  // An all-blank or empty text returns empty, so "  x \t" gives "x" and " \r\n" gives "".
  const char* const kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The reply's "key=value" lines; a later key replaces an earlier one, and
// lines without "=" or with an empty side are skipped.
std::map<std::string, std::string> ParseKeyValues(const std::string& body) {
  std::map<std::string, std::string> map;
  size_t pos = 0;
  // For example, "a = 1\r\nb=\nnoequals\nc=3" yields {a:"1", c:"3"}. The line "b=" is dropped
  // because its value is empty, and "noequals" is dropped because it has no '=' before its line
  // end.
  while (pos < body.size()) {
    pos = body.find_first_not_of("\r\n", pos);
    if (pos == std::string::npos) break;
    size_t end = body.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = body.size();
    // The '=' must lie before this line's end; otherwise an '=' on a later line would be taken for
    // this one.
    size_t equals = body.find('=', pos);
    if (equals != std::string::npos && equals < end) {
      std::string key = Trim(body.substr(pos, equals - pos));
      std::string value = Trim(body.substr(equals + 1, end - equals - 1));
      if (!key.empty() && !value.empty()) map[key] = value;
    }
    pos = end;
  }
  return map;
}

// Returns an empty string for a missing key. Because ParseKeyValues never stores an empty value,
// an empty result always means the key was absent.
std::string Lookup(const std::map<std::string, std::string>& map,
                   const char* key) {
  std::map<std::string, std::string>::const_iterator it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

// ---- HttpPortAllocator -----------------------------------------------------------

HttpPortAllocator::HttpPortAllocator(talk_base::NetworkManager* network_manager,
                                     const std::string& user_agent)
    : BasicPortAllocator(network_manager), agent_(user_agent) {
  // The defaults hold exactly one relay host and one STUN host until SetRelayHosts or SetStunHosts
  // replaces them.
  relay_hosts_.push_back(vexa::settings::p2p_relay_host());
  stun_hosts_.push_back(talk_base::SocketAddress(
      vexa::settings::p2p_stun_host(),
      static_cast<int>(vexa::settings::p2p_stun_port()), true));
}

HttpPortAllocator::~HttpPortAllocator() {}

void HttpPortAllocator::SetStunHosts(
    const std::vector<talk_base::SocketAddress>& hosts) {
  talk_base::CritScope cs(&crit_);
  stun_hosts_ = hosts;
}

void HttpPortAllocator::SetRelayHosts(const std::vector<std::string>& hosts) {
  talk_base::CritScope cs(&crit_);
  relay_hosts_ = hosts;
}

void HttpPortAllocator::SetRelayToken(const std::string& relay) {
  talk_base::CritScope cs(&crit_);
  relay_token_ = relay;
}

std::vector<talk_base::SocketAddress> HttpPortAllocator::stun_hosts() {
  talk_base::CritScope cs(&crit_);
  return stun_hosts_;
}

std::vector<std::string> HttpPortAllocator::relay_hosts() {
  talk_base::CritScope cs(&crit_);
  return relay_hosts_;
}

PortAllocatorSession* HttpPortAllocator::CreateSession(
    const std::string& name, const std::string& session_type) {
  // The lock makes the session get one consistent snapshot of hosts and token. Later setter calls
  // do not affect sessions already created.
  talk_base::CritScope cs(&crit_);
  HttpPortAllocatorSession* session =
      new HttpPortAllocatorSession(this, name, session_type, stun_hosts_,
                                   relay_hosts_, relay_token_, agent_);
  // Each session's phase changes are re-raised as the allocator's own signal, keyed by the session
  // name.
  session->SignalAllocatorPhaseChanged.connect(
      this, &HttpPortAllocator::OnAllocatorPhaseChanged);
  return session;
}

void HttpPortAllocator::OnAllocatorPhaseChanged(const std::string& name,
                                                int code) {
  SignalAllocatorPhaseChanged(name, code);
}

// ---- HttpPortAllocatorSession ------------------------------------------------------

HttpPortAllocatorSession::HttpPortAllocatorSession(
    HttpPortAllocator* allocator, const std::string& name,
    const std::string& session_type,
    const std::vector<talk_base::SocketAddress>& stun_hosts,
    const std::vector<std::string>& relay_hosts,
    const std::string& relay_token, const std::string& agent)
    : BasicPortAllocatorSession(allocator, name, session_type),
      relay_hosts_(relay_hosts),
      stun_hosts_(stun_hosts),
      relay_token_(relay_token),
      agent_(agent),
      attempts_(0) {
  // Spreads the sessions of many clients over the relay hosts.
  srand(static_cast<unsigned>(time(nullptr)));
  // This is a Fisher-Yates shuffle: each position i is swapped with a random position in 0..i.
  // With two hosts, for example, host 1 either stays or trades places with host 0.
  for (size_t i = 1; i < relay_hosts_.size(); ++i) {
    size_t j = static_cast<size_t>(rand()) % (i + 1);
    std::swap(relay_hosts_[i], relay_hosts_[j]);
  }
  // One attempt per host. With no relay hosts this is 0, so the first RequestConfiguration goes
  // straight to the STUN-only branch and never reaches the modulo by zero further down.
  max_attempts_ = static_cast<int>(relay_hosts_.size());
}

HttpPortAllocatorSession::~HttpPortAllocatorSession() {}

void HttpPortAllocatorSession::RequestConfiguration() {
  // This branch is checked before the empty-STUN fix-up below, so it handles an empty STUN list
  // itself by using a default address.
  if (attempts_ == max_attempts_) {
    ZLOG_ERROR_CODE(kErrorRelayRequest)
        << "HttpPortAllocator: maximum number of requests reached";
    talk_base::SocketAddress stun =
        stun_hosts_.empty() ? talk_base::SocketAddress() : stun_hosts_[0];
    PostConfiguration(new PortConfiguration(stun, "", "", ""));
    SignalAllocatorPhaseChanged(name(), ALLOCATOR_PHASE_RELAY_REQUESTS_EXHAUSTED);
    return;
  }
  if (stun_hosts_.empty()) {
    ZLOG_ERROR_CODE(kErrorNoStunAddress)
        << "HTTP port allocator: Stun Address is empty!";
    // Ensures stun_hosts_[0] exists when ParseReply later builds the configuration.
    stun_hosts_.push_back(talk_base::SocketAddress("0.0.0.0", 0, true));
  }
  // Because attempts_ is below max_attempts_, which equals the host count, this picks the hosts in
  // shuffled order. With three hosts, calls 1 to 3 use hosts 0, 1 and 2, and call 4 takes the
  // exhausted branch.
  const std::string host = relay_hosts_[attempts_ % relay_hosts_.size()];
  ++attempts_;
  ZLOG(LS_INFO) << "HTTP port allocator sent request to host " << host;
  SignalAllocatorPhaseChanged(name(), ALLOCATOR_PHASE_RELAY_REQUEST_SENT);

  talk_base::AsyncHttpRequest* request =
      new talk_base::AsyncHttpRequest(agent_);
  request->SignalWorkDone.connect(this,
                                  &HttpPortAllocatorSession::OnRequestDone);
  request->set_proxy(allocator()->proxy());
  // The reply body is collected into a memory stream, which OnRequestDone rewinds and reads.
  request->response().document.reset(new talk_base::MemoryStream);
  request->request().verb = talk_base::HV_GET;
  request->request().path = kCreateSessionPath;
  request->request().ChangeHeader("X-Talk-Google-Relay-Auth", relay_token_,
                                  talk_base::HttpData::HC_AUTO);
  request->request().ChangeHeader("X-Google-Relay-Auth", relay_token_,
                                  talk_base::HttpData::HC_AUTO);
  request->request().ChangeHeader("X-Session-Type", session_type(),
                                  talk_base::HttpData::HC_AUTO);
  request->set_secure(false);
  request->set_host(host);
  request->set_port(static_cast<int>(vexa::settings::p2p_http_relay_port()));
  // The request runs on its own worker thread. SignalWorkDone is delivered back to the network
  // thread, and Release lets the request delete itself after delivery.
  request->Start();
  request->Release();
}

void HttpPortAllocatorSession::OnRequestDone(talk_base::SignalThread* thread) {
  talk_base::AsyncHttpRequest* request =
      static_cast<talk_base::AsyncHttpRequest*>(thread);
  uint32_t status = request->response().scode;
  if (status != talk_base::HC_OK) {
    // The stream stays hexadecimal: a 404 reads 194.
    ZLOG_ERROR_CODE(kErrorRelayRequest)
        << "HTTP port allocator request " << " received error " << status;
    // Any non-200 status moves to the next host. When all hosts are used up, this posts the
    // STUN-only configuration.
    RequestConfiguration();
    return;
  }
  std::string body;
  talk_base::StreamInterface* document = request->response().document.get();
  // Rewind is needed because the stream was written to its end. The read loop stops at the first
  // result other than success, such as end of stream.
  if (document != nullptr && document->Rewind()) {
    char buffer[1024];
    size_t read;
    while (document->Read(buffer, sizeof(buffer), &read, nullptr) ==
           talk_base::SR_SUCCESS)
      body.append(buffer, read);
  }
  PostConfiguration(ParseReply(body));
}

PortConfiguration* HttpPortAllocatorSession::ParseReply(
    const std::string& body) {
  // The username, password and magic_cookie values become empty strings when the reply lacks them.
  std::map<std::string, std::string> map = ParseKeyValues(body);
  PortConfiguration* config = new PortConfiguration(
      stun_hosts_[0], Lookup(map, "username"), Lookup(map, "password"),
      Lookup(map, "magic_cookie"));
  const std::string relay_ip = Lookup(map, "relay.ip");
  struct PortKey {
    const char* key;
    ProtocolType proto;
    const char* log;
  };
  const PortKey kPorts[] = {
      {"relay.udp_port", PROTO_UDP, "HTTP port allocator get a UDP relay port"},
      {"relay.tcp_port", PROTO_TCP, "HTTP port allocator get a TCP relay port"},
      {"relay.ssltcp_port", PROTO_SSLTCP,
       "HTTP port allocator get a SSLTCP relay port"},
  };
  std::vector<ProtocolAddress> ports;
  // Only the protocols whose port key is present are added, so a reply with just relay.udp_port
  // yields one UDP address at relay.ip. A port value that is not a number parses as 0 through
  // atoi.
  for (const PortKey& port : kPorts) {
    const std::string value = Lookup(map, port.key);
    if (value.empty()) continue;
    talk_base::SocketAddress address(relay_ip, atoi(value.c_str()), true);
    ports.push_back(ProtocolAddress(address, port.proto));
    ZLOG(LS_INFO) << port.log << address.ToString();
  }
  // The relay ports are added as one relay server with preference 0, even when the list is empty.
  config->AddRelayServer(ports, 0.0f);
  return config;
}

}  // namespace cricket
