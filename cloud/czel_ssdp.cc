/*
 * Finds UPnP internet gateways by sending SSDP M-SEARCH datagrams from one UDP socket per local
 * IPv4 adapter, and keeps a class-wide record for each adapter whose gateway answered. Run loops
 * on its own thread: it waits for replies, sends searches on the search interval, rescans adapters
 * on the scan interval, ages silent records and collects finished binders. A reply that passes
 * CheckReply on an adapter without a record may trigger a NAT-level probe; below level 2, a binder
 * thread is started to map ports and a record is made. The adapter map and the record map each
 * have a mutex, and the shown code never holds both at once. Stop wakes every wait through a pipe.
 */
#include "cloud/czel_ssdp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "cloud/binader_thread_wrap.h"
#include "cloud/console_print.h"
#include "cloud/tcp_stun_adapter.h"
#include "cloud/upnp_adapter.h"
#include "cloud/upnp_program.h"
#include "platform/settings.h"
#include "talk/base/network.h"
#include "talk/base/socket_address.h"
#include "talk/base/zel_log_message.h"

namespace buzz {

// Every search names this target, and a reply's ST header must equal it once trailing blanks are
// trimmed.
const char CZEL_SSDP::kSearchTarget[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// Guards the record map for every instance, because the map is class-wide.
std::mutex CZEL_SSDP::m_ScriValiedUpnp;

namespace {

// The MX value of every search.
const unsigned kSearchMx = 3;
// Search passes to wait after a NAT-level probe, by probe step.
const int kProbeBackOff[] = {0, 1, 10, 60, 120, 240, 480};
// This is the last index of kProbeBackOff. BackOffProbe clamps to it, so from step 6 on every
// probe is followed by a wait of 480 passes.
const int kMaxProbeStep = 6;
// Discovery passes a gateway may stay silent (about a minute of 3-second
// passes) before its record goes.
const int kMaxSilentPasses = 20;
// TCP STUN servers the NAT-level probe tries.
const int kNatProbeServers = 2;
// With no adapter the loop looks again this many times, this far apart.
const int kNoAdapterPolls = 20;
const int kNoAdapterPollMs = 100;
// A reply's first twelve bytes must match this, followed by a space, CR, LF or the end of the
// data.
const char kStatusOk[] = "HTTP/1.1 200";

// Returns the address in host byte order, or 0 when the text does not parse. Callers treat 0 as no
// address.
uint32_t ParseIPv4(const std::string& text) {
  in_addr addr;
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return 0;
  return ntohl(addr.s_addr);
}

// A prefix of 0 or less gives 0, so no shift by 32 is ever made. Examples: 24 gives 0xffffff00 and
// 32 gives all ones.
uint32_t PrefixMask(int prefix) {
  return prefix <= 0 ? 0 : 0xffffffffu << (32 - prefix);
}

// One entry of the SSDP_ADAPTERS setting: "A.B.C.D" or "A.B.C.D/prefix".
struct AdapterEntry {
  std::string address;
  int prefix;  // -1: none given
};

std::vector<AdapterEntry> ConfiguredAdapters() {
  std::string setting = vexa::settings::ssdp_adapters();
  std::replace(setting.begin(), setting.end(), ',', ' ');
  std::istringstream words(setting);
  std::vector<AdapterEntry> entries;
  std::string word;
  while (words >> word) {
    AdapterEntry entry = {word, -1};
    size_t slash = word.find('/');
    if (slash != std::string::npos) {
      entry.address = word.substr(0, slash);
      std::string prefix = word.substr(slash + 1);
      bool digits = !prefix.empty() && prefix.size() <= 2 &&
                    prefix.find_first_not_of("0123456789") == std::string::npos;
      entry.prefix = digits ? atoi(prefix.c_str()) : 99;
    }
    if (!IsDottedIPv4(entry.address) || entry.prefix > 32) {
      ZLOG(LS_WARNING) << "SSDP: the adapter entry \"" << word << "\" is ignored";
      continue;
    }
    entries.push_back(entry);
  }
  return entries;
}

// The adapter's subnet mask: the prefix the setting gives, else the mask of
// the interface that holds the address (or, for an address of no interface,
// of the first whose subnet holds it, as 127.0.0.1/8 holds 127.0.6.1), else
// the address alone.
uint32_t AdapterNetmask(const std::string& adapter) {
  for (const AdapterEntry& entry : ConfiguredAdapters())
    if (entry.address == adapter && entry.prefix >= 0) return PrefixMask(entry.prefix);
  uint32_t ip = ParseIPv4(adapter);
  uint32_t exact = 0, holding = 0;
  bool exact_found = false, holding_found = false;
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, an all-ones mask makes the adapter's subnet its own
  // address only.
  if (getifaddrs(&list) != 0) return 0xffffffffu;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr ||
        it->ifa_addr->sa_family != AF_INET)
      continue;
    uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    uint32_t mask =
        ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    // The first interface with exactly this address wins. Otherwise the first interface whose
    // subnet holds it is kept, and later matches never replace either one.
    if (address == ip && !exact_found) {
      exact = mask;
      exact_found = true;
    } else if ((address & mask) == (ip & mask) && !holding_found) {
      holding = mask;
      holding_found = true;
    }
  }
  freeifaddrs(list);
  if (exact_found) return exact;
  return holding_found ? holding : 0xffffffffu;
}

// The length must be equal too, so "LOCATION" matches "location" but "locations" does not.
bool EqualsNoCase(const char* text, size_t length, const char* name) {
  size_t n = strlen(name);
  return length == n && strncasecmp(text, name, n) == 0;
}

// Only spaces and tabs are trimmed; ParseReplyHeaders already ends each value before its CR or LF.
std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

CZEL_SSDP::RecordMap& CZEL_SSDP::m_SmapValiedUpnp() {
  // Class-wide and never destroyed: the records outlive every discovery.
  static RecordMap* records = new RecordMap();
  return *records;
}

// m_reply_size is the longest reply accepted. If the wake pipe cannot be made, both ends are -1:
// Pause then sleeps its whole time and Stop cannot cut a wait short.
CZEL_SSDP::CZEL_SSDP()
    : m_reply_size(1024),
      m_group(vexa::settings::ssdp_group()),
      m_last_search(std::chrono::steady_clock::now()),
      m_last_scan(m_last_search),
      m_group_port(static_cast<uint16_t>(vexa::settings::ssdp_port())),
      m_state(STATE_CREATED),
      m_cancel(false) {
  memset(m_search, 0, sizeof(m_search));
  memset(m_reply, 0, sizeof(m_reply));
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

CZEL_SSDP::~CZEL_SSDP() {
  // Stopping comes first so the thread no longer uses the sockets closed below.
  if (m_thread.joinable()) Stop();
  for (auto& adapter : m_adapters)
    if (adapter.second.socket >= 0) close(adapter.second.socket);
  m_adapters.clear();
  {
    // Running binders give up; what finished before keeps its mapping.
    std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
    RecordMap& records = m_SmapValiedUpnp();
    // All binders are cancelled before any join, so they wind down side by side and the joins
    // below take about as long as the slowest one.
    for (auto& record : records)
      if (record.second.binder != nullptr) record.second.binder->Cancel();
    for (auto it = records.begin(); it != records.end();) {
      if (it->second.binder == nullptr) {
        ++it;
        continue;
      }
      it->second.binder->Join();
      uint32_t address = 0;
      it->second.binder->GetMapping(&it->second.port, &it->second.video_port,
                                    &it->second.audio_port, &address);
      it->second.public_ip = talk_base::SocketAddress::IPToString(address);
      delete it->second.binder;
      it->second.binder = nullptr;
      // This is the same rule as CollectBinders: a mapping without a public address or with any
      // port at 0 is no record.
      if (address == 0 || it->second.port == 0 || it->second.video_port == 0 ||
          it->second.audio_port == 0)
        it = records.erase(it);
      else
        ++it;
    }
  }
  if (m_wake[0] >= 0) close(m_wake[0]);
  if (m_wake[1] >= 0) close(m_wake[1]);
}

// Start does nothing while a thread is still joinable. The state is set before the thread starts,
// so its first Running check can see it.
void CZEL_SSDP::Start() {
  if (m_thread.joinable()) return;
  SetState(STATE_RUNNING);
  m_thread = std::thread(&CZEL_SSDP::ThreadFun, this);
}

void CZEL_SSDP::Stop() {
  // Order: state, cancel flag, a wake byte, binder cancels, then join. The byte ends any poll in
  // Pause or ReceiveReplies at once. Nothing in the shown code reads it, so every later wait also
  // returns at once. m_cancel also reaches a running TCP STUN probe or the NAT-level program.
  SetState(STATE_STOPPING);
  m_cancel.store(true);
  if (m_wake[1] >= 0) {
    char byte = 1;
    ssize_t written = write(m_wake[1], &byte, 1);
    (void)written;
  }
  {
    std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
    // Cancelling under the record lock makes a join the thread is waiting on in DropBinder finish
    // soon.
    for (auto& record : m_SmapValiedUpnp())
      if (record.second.binder != nullptr) record.second.binder->Cancel();
  }
  if (m_thread.joinable()) m_thread.join();
}

void CZEL_SSDP::SetState(int state) {
  std::lock_guard<std::mutex> lock(m_state_lock);
  m_state = state;
}

int CZEL_SSDP::GetState() {
  std::lock_guard<std::mutex> lock(m_state_lock);
  return m_state;
}

void CZEL_SSDP::ThreadFun(CZEL_SSDP* self) { self->Run(); }

long long CZEL_SSDP::MsSince(std::chrono::steady_clock::time_point then) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               then)
      .count();
}

// Waits up to ms, or until the wake pipe is readable. With no pipe, poll gets zero descriptors and
// only sleeps. A false result tells the caller to stop.
bool CZEL_SSDP::Pause(int ms) {
  pollfd wake = {m_wake[0], POLLIN, 0};
  poll(&wake, m_wake[0] >= 0 ? 1 : 0, ms);
  return Running();
}

void CZEL_SSDP::Run() {
  // The intervals are counted from the thread's start, not from construction.
  m_last_search = m_last_scan = std::chrono::steady_clock::now();
  if (!Running()) return;
  RefreshAdapters();
  while (Running()) {
    // With no adapter, up to 20 waits of 100 ms (about two seconds) follow before the pass goes
    // on.
    for (int i = 0; i < kNoAdapterPolls && AdapterNames().empty(); ++i)
      if (!Pause(kNoAdapterPollMs)) return;
    ReceiveReplies();
    if (!Running()) return;
    if (MsSince(m_last_search) > vexa::settings::ssdp_search_interval_ms()) {
      SendSearches();
      if (!Running()) return;
      // Probe delays drop by one per search pass, so a back-off of 10 means ten searches.
      CountDownProbeDelays();
    }
    if (MsSince(m_last_scan) > vexa::settings::ssdp_adapter_scan_ms()) {
      RefreshAdapters();
      if (!Running()) return;
    }
    // Records age once per loop pass, whether or not a search went out.
    AgeValidUpnp();
    if (!Running()) return;
    CollectBinders();
  }
}

// ---- adapters ---------------------------------------------------------------

std::vector<std::string> CZEL_SSDP::ListAdapters() {
  // Configured entries win. Only a blank setting falls back to the system's networks, so a setting
  // whose entries are all invalid leaves no adapter at all.
  std::vector<std::string> texts;
  std::vector<AdapterEntry> configured = ConfiguredAdapters();
  if (!configured.empty()) {
    for (const AdapterEntry& entry : configured) texts.push_back(entry.address);
  } else if (vexa::settings::ssdp_adapters().find_first_not_of(" ,") == std::string::npos) {
    std::vector<talk_base::Network*> networks;
    talk_base::NetworkManager::CreateNetworks(networks);
    for (talk_base::Network* network : networks) {
      // The top octet 127 means loopback, which is left out.
      if ((network->ip() >> 24) != 127)
        texts.push_back(talk_base::SocketAddress::IPToString(network->ip()));
      // The Network objects CreateNetworks made are deleted here.
      delete network;
    }
  }
  // Sorted and without duplicates, as RefreshAdapters' merge with the sorted map keys needs.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

std::vector<std::string> CZEL_SSDP::AdapterNames() {
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  std::vector<std::string> names;
  for (const auto& adapter : m_adapters) names.push_back(adapter.first);
  return names;
}

CZEL_SSDP::AdapterMap CZEL_SSDP::CopyAdapters() {
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  return m_adapters;
}

// This merges two sorted sequences. Example: texts {A, C} and known {A, B}: A is kept, B (less
// than C) is removed, then C is added.
void CZEL_SSDP::RefreshAdapters() {
  std::vector<std::string> texts = ListAdapters();
  AdapterMap known = CopyAdapters();
  bool added = false;
  auto text = texts.begin();
  auto key = known.begin();
  while (text != texts.end() && key != known.end()) {
    if (*text == key->first) {
      ++text;
      ++key;
    } else if (key->first < *text) {
      RemoveAdapter(key->first);
      ++key;
    } else {
      added |= AddAdapter(*text, 0, 1);
      ++text;
    }
  }
  for (; key != known.end(); ++key) RemoveAdapter(key->first);
  for (; text != texts.end(); ++text) added |= AddAdapter(*text, 0, 1);
  // New adapters search at once instead of waiting for the search interval.
  if (added) SendSearches();
  m_last_scan = std::chrono::steady_clock::now();
}

// Delay and step are passed in, so SendSearches keeps an adapter's back-off when it rebuilds the
// socket. A fresh adapter starts at delay 0, step 1, so its first reply is probed at once.
bool CZEL_SSDP::AddAdapter(const std::string& adapter, int probe_delay, int probe_step) {
  {
    std::lock_guard<std::mutex> lock(m_adapter_lock);
    if (m_adapters.count(adapter) != 0) return false;
  }
  uint32_t ip = ParseIPv4(adapter);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd < 0) return false;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(ip);
  int broadcast = 1;
  // Text that does not parse gives ip 0 and is refused. Binding to the adapter's address with port
  // 0 makes searches leave from that interface.
  if (ip == 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof(broadcast)) != 0) {
    ZLOG(LS_WARNING) << "SSDP: adapter " << adapter << " cannot be used: " << strerror(errno);
    close(fd);
    return false;
  }
  Adapter record;
  record.socket = fd;
  record.probe_delay = probe_delay;
  record.probe_step = probe_step;
  record.netmask = AdapterNetmask(adapter);
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  // The lock was released during socket setup, so an adapter added meanwhile wins and the new
  // socket is closed.
  if (!m_adapters.emplace(adapter, record).second) {
    close(fd);
    return false;
  }
  return true;
}

void CZEL_SSDP::RemoveAdapter(const std::string& adapter) {
  {
    // The record goes first: its binder is cancelled and joined under the record lock. The adapter
    // lock is taken only after that lock is released.
    std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
    RecordMap& records = m_SmapValiedUpnp();
    auto record = records.find(adapter);
    if (record != records.end()) {
      DropBinder(&record->second);
      records.erase(record);
    }
  }
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(m_adapter_lock);
    auto it = m_adapters.find(adapter);
    if (it == m_adapters.end()) return;
    fd = it->second.socket;
    m_adapters.erase(it);
  }
  // The socket is closed outside the lock.
  if (fd >= 0) close(fd);
}

// ---- searches and replies ---------------------------------------------------

std::string CZEL_SSDP::FormatSearch(const std::string& group, int port,
                                    const std::string& target, unsigned mx) {
  // snprintf returns the length it wanted, so output longer than the buffer is clipped to 1023
  // bytes.
  char text[1024];
  int n = snprintf(text, sizeof(text),
                   "M-SEARCH * HTTP/1.1\r\nHOST:%s:%d\r\nST:%s\r\nMAN:\"ssdp:discover\"\r\n"
                   "MX:%u\r\n\r\n",
                   group.c_str(), port, target.c_str(), mx);
  if (n < 0) return std::string();
  return std::string(text, std::min(static_cast<size_t>(n), sizeof(text) - 1));
}

void CZEL_SSDP::SendSearches() {
  // The loop runs over a copy, because RemoveAdapter and AddAdapter below change m_adapters.
  AdapterMap adapters = CopyAdapters();
  for (const auto& adapter : adapters) {
    // An adapter without a gateway searches from a new socket each time.
    if (!IsValidUpnp(adapter.first)) {
      // Read before removal, so the back-off survives. If AddAdapter then fails, the lookup below
      // finds no socket and the adapter is gone.
      int delay = GetProbeDelay(adapter.first);
      int step = GetProbeLevel(adapter.first);
      RemoveAdapter(adapter.first);
      AddAdapter(adapter.first, delay, step);
    }
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(m_adapter_lock);
      auto it = m_adapters.find(adapter.first);
      if (it != m_adapters.end()) fd = it->second.socket;
    }
    if (fd >= 0) SendSearch(fd);
  }
  m_last_search = std::chrono::steady_clock::now();
}

void CZEL_SSDP::SendSearch(int socket) {
  // The group must be dotted IPv4; a zero group means no search is sent.
  uint32_t group = IsDottedIPv4(m_group) ? ParseIPv4(m_group) : 0;
  if (group == 0) {
    ZLOG(LS_ERROR) << "SSDP: the group \"" << m_group << "\" is no IPv4 address";
    return;
  }
  std::string search = FormatSearch(m_group, m_group_port, kSearchTarget, kSearchMx);
  memcpy(m_search, search.data(), search.size());
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_group_port);
  to.sin_addr.s_addr = htonl(group);
  // A failed send is not repeated: the next search pass sends again.
  sendto(socket, m_search, search.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
         sizeof(to));
}

// Reads one line at a time; the first colon splits name from value. The name loses trailing spaces
// and the value loses leading ones. Lines without a colon (such as the status line) or with an
// empty value are skipped, a final line with no CR or LF after it is not read, and a later header
// of the same name overwrites an earlier one.
void CZEL_SSDP::ParseReplyHeaders(const char* data, size_t n, std::string* location,
                                  std::string* search_target) {
  location->clear();
  search_target->clear();
  size_t line_start = 0;
  size_t colon = n;  // none in this line yet
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    if (c == ':' && colon == n) {
      colon = i;
      continue;
    }
    // With CRLF, the LF ends an empty line, which has no colon and changes nothing.
    if (c != '\r' && c != '\n') continue;
    if (colon != n) {
      size_t value = colon + 1;
      while (value < i && data[value] == ' ') ++value;
      size_t name_end = colon;
      while (name_end > line_start && data[name_end - 1] == ' ') --name_end;
      const char* name = data + line_start;
      size_t name_length = name_end - line_start;
      if (value < i) {
        if (EqualsNoCase(name, name_length, "location"))
          location->assign(data + value, i - value);
        else if (EqualsNoCase(name, name_length, "st"))
          search_target->assign(data + value, i - value);
      }
    }
    line_start = i + 1;
    colon = n;
  }
}

std::string CZEL_SSDP::CheckReply(const Adapter& adapter, const std::string& adapter_text,
                                  uint32_t source, const char* reply, size_t n,
                                  std::string* location, std::string* search_target) const {
  // The checks run in order and return the first failure's reason; an empty result means accepted.
  // n can exceed the buffer because recvfrom was given MSG_TRUNC.
  if (n > static_cast<size_t>(m_reply_size))
    return "it is longer than " + std::to_string(m_reply_size) + " bytes";
  uint32_t ip = ParseIPv4(adapter_text);
  if ((source & adapter.netmask) != (ip & adapter.netmask))
    return "its source is outside the adapter's subnet";
  size_t status = sizeof(kStatusOk) - 1;
  // "HTTP/1.1 200 OK" passes and "HTTP/1.1 2000" fails.
  if (n < status || memcmp(reply, kStatusOk, status) != 0 ||
      (n > status && reply[status] != ' ' && reply[status] != '\r' && reply[status] != '\n'))
    return "its status is not 200";
  ParseReplyHeaders(reply, n, location, search_target);
  if (TrimRight(*search_target) != kSearchTarget) return "it names another search target";
  if (location->empty()) return "it has no location";
  return std::string();
}

void CZEL_SSDP::ReceiveReplies() {
  AdapterMap adapters = CopyAdapters();
  std::vector<pollfd> fds;
  std::vector<std::string> names;
  // The wake pipe sits in slot 0, so fds[i] belongs to names[i - 1]. poll ignores a -1 descriptor.
  fds.push_back({m_wake[0], POLLIN, 0});
  for (const auto& adapter : adapters) {
    fds.push_back({adapter.second.socket, POLLIN | POLLPRI, 0});
    names.push_back(adapter.first);
  }
  int ready = poll(fds.data(), fds.size(),
                   static_cast<int>(vexa::settings::ssdp_reply_wait_ms()));
  // A time-out, an error or a wake-up (Stop) ends the pass without reading.
  if (ready <= 0 || fds[0].revents != 0) return;

  for (size_t i = 1; i < fds.size(); ++i) {
    if ((fds[i].revents & POLLIN) == 0) continue;
    const std::string& name = names[i - 1];
    sockaddr_in source = {};
    socklen_t length = sizeof(source);
    // MSG_TRUNC: the datagram's whole length, so an over-long one shows.
    ssize_t n = recvfrom(fds[i].fd, m_reply, static_cast<size_t>(m_reply_size), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&source), &length);
    if (n <= 0) continue;
    // The NUL is written only when the whole datagram fit; longer ones fail CheckReply anyway.
    if (n <= m_reply_size) m_reply[n] = '\0';
    std::string location, search_target;
    // name came from this copy, so operator[] finds an existing entry.
    std::string why = CheckReply(adapters[name], name, ntohl(source.sin_addr.s_addr), m_reply,
                                 static_cast<size_t>(n), &location, &search_target);
    if (!why.empty()) {
      ZLOG(LS_INFO) << "SSDP: ignored a reply on " << name << " from "
                    << talk_base::SocketAddress::IPToString(ntohl(source.sin_addr.s_addr))
                    << ": " << why;
      continue;
    }
    // A known gateway only has its silence count reset; it gets no new probe or binder.
    if (IsValidUpnp(name)) {
      RefreshValidUpnp(name);
      continue;
    }
    int level = GetNatLevel(name);
    ZLOG(LS_INFO) << "Receive an UPnP device response, length:" << n
                  << " and NAT level: " << level;
    // GetNatLevel also returns 2 while a probe delay is pending, so replies during the back-off
    // are ignored. Running is checked again because the probe can take long.
    if (level >= 2 || !Running()) continue;
    // Both calls use operator[], so the record exists from here on and later replies only refresh
    // it.
    CreateBinder(name);
    SetValidUpnp(name, location, search_target);
  }
  // Errors are handled after the reads, so a socket with data and an error is read first. Removal
  // also drops the adapter's gateway record.
  for (size_t i = 1; i < fds.size(); ++i) {
    if ((fds[i].revents & (POLLPRI | POLLERR | POLLNVAL)) == 0) continue;
    RemoveAdapter(names[i - 1]);
    ZLOG(LS_WARNING) << "Socket error, this adapter may be unavailable remove it from list "
                     << names[i - 1];
  }
}

// ---- gateway records --------------------------------------------------------

bool CZEL_SSDP::IsValidUpnp(const std::string& adapter) {
  std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
  return m_SmapValiedUpnp().count(adapter) != 0;
}

bool CZEL_SSDP::GetValidUpnp(const std::string& adapter, _stValidUpnp* record) {
  std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
  auto it = m_SmapValiedUpnp().find(adapter);
  if (it == m_SmapValiedUpnp().end()) return false;
  *record = it->second;
  return true;
}

void CZEL_SSDP::RefreshValidUpnp(const std::string& adapter) {
  std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
  RecordMap& records = m_SmapValiedUpnp();
  if (records.count(adapter) == 0)
    ZLOG(LS_INFO) << "get SSDP response " << adapter << " add it to the valied upnp list";
  // operator[] creates a record when none exists, as the log line says.
  records[adapter].silence = 0;
}

void CZEL_SSDP::SetValidUpnp(const std::string& adapter, const std::string& location,
                             const std::string& search_target) {
  std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
  _stValidUpnp& record = m_SmapValiedUpnp()[adapter];
  record.silence = 0;
  record.location = location;
  record.search_target = search_target;
}

// The binder is built outside the lock. An older binder on the same record is cancelled, joined
// and deleted first, and Start runs after the lock is released.
void CZEL_SSDP::CreateBinder(const std::string& adapter) {
  CBinaderThreadWrap* binder = new CBinaderThreadWrap(adapter);
  {
    std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
    _stValidUpnp& record = m_SmapValiedUpnp()[adapter];
    DropBinder(&record);
    record.binder = binder;
  }
  ZLOG(LS_INFO) << "create a binder for " << adapter;
  binder->Start();
}

void CZEL_SSDP::DropBinder(_stValidUpnp* record) {
  if (record->binder == nullptr) return;
  // Cancel before Join keeps the join short.
  record->binder->Cancel();
  record->binder->Join();
  delete record->binder;
  record->binder = nullptr;
}

void CZEL_SSDP::AgeValidUpnp() {
  std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
  RecordMap& records = m_SmapValiedUpnp();
  for (auto it = records.begin(); it != records.end();) {
    // The count is read before it grows. Counts 0 to 20 survive, so a record goes on the 22nd
    // aging pass without a reply.
    int silence = it->second.silence++;
    if (silence <= kMaxSilentPasses) {
      ++it;
      continue;
    }
    ZLOG(LS_INFO) << "One adapter " << it->first
                  << " is silent for a long time, remove it from Valied List";
    CloudConsolePrint(" %s is not avaliable for a log time, remove it !\n", it->first.c_str());
    DropBinder(&it->second);
    it = records.erase(it);
  }
}

void CZEL_SSDP::CollectBinders() {
  std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
  RecordMap& records = m_SmapValiedUpnp();
  for (auto it = records.begin(); it != records.end();) {
    _stValidUpnp& record = it->second;
    // Only finished binders are collected. The mapping is read from the finished worker, then the
    // thread is joined and the binder deleted.
    if (record.binder == nullptr || !record.binder->IsFinished()) {
      ++it;
      continue;
    }
    uint32_t address = 0;
    record.binder->GetMapping(&record.port, &record.video_port, &record.audio_port, &address);
    record.public_ip = talk_base::SocketAddress::IPToString(address);
    record.binder->Join();
    delete record.binder;
    record.binder = nullptr;
    char line[256];
    snprintf(line, sizeof(line), "detect UPNP of %s Done ! stop and join the binder thread.",
             it->first.c_str());
    ZLOG(LS_INFO) << line;
    if (address == 0 || record.port == 0 || record.video_port == 0 || record.audio_port == 0)
      it = records.erase(it);
    else
      ++it;
  }
}

// Appends to list without clearing it. First come mapped entries (type 2) for records whose binder
// has finished; records still binding are skipped. Then come local entries (type 0) for every
// adapter at the base port, base + 1 and base + 2. Returns the list's whole size, counting
// anything it held before.
int CZEL_SSDP::GetAddressList(std::vector<UpnpAddressInfo>* list) {
  {
    std::lock_guard<std::mutex> lock(m_ScriValiedUpnp);
    for (const auto& record : m_SmapValiedUpnp()) {
      const _stValidUpnp& gateway = record.second;
      if (gateway.binder != nullptr) continue;
      UpnpAddressInfo info;
      info.ip = talk_base::SocketAddress::StringToIP(gateway.public_ip, true);
      info.type = 2;
      info.port = static_cast<uint16_t>(gateway.port);
      info.video_port = static_cast<uint16_t>(gateway.video_port);
      info.audio_port = static_cast<uint16_t>(gateway.audio_port);
      list->push_back(info);
    }
  }
  uint16_t base = UpnpAdapter::GetBasePort();
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  for (const auto& adapter : m_adapters) {
    UpnpAddressInfo info;
    info.ip = talk_base::SocketAddress::StringToIP(adapter.first, true);
    info.type = 0;
    info.port = base;
    info.video_port = static_cast<uint16_t>(base + 1);
    info.audio_port = static_cast<uint16_t>(base + 2);
    list->push_back(info);
  }
  return static_cast<int>(list->size());
}

// ---- the NAT-level probe ----------------------------------------------------

int CZEL_SSDP::GetProbeDelay(const std::string& adapter) {
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  auto it = m_adapters.find(adapter);
  // An adapter that is already gone reports 1.
  return it == m_adapters.end() ? 1 : it->second.probe_delay;
}

int CZEL_SSDP::GetProbeLevel(const std::string& adapter) {
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  auto it = m_adapters.find(adapter);
  return it == m_adapters.end() ? 1 : it->second.probe_step;
}

// Example: step 1 sets a delay of 1 and step 2; the next probe sets a delay of 10 and step 3; from
// step 6 on the delay is 480 and the step stays 6.
void CZEL_SSDP::BackOffProbe(const std::string& adapter) {
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  auto it = m_adapters.find(adapter);
  if (it == m_adapters.end()) return;
  Adapter& record = it->second;
  int step = std::max(0, std::min(record.probe_step, kMaxProbeStep));
  record.probe_delay = kProbeBackOff[step];
  record.probe_step = std::min(step + 1, kMaxProbeStep);
}

void CZEL_SSDP::CountDownProbeDelays() {
  std::lock_guard<std::mutex> lock(m_adapter_lock);
  for (auto& adapter : m_adapters)
    if (adapter.second.probe_delay > 0) --adapter.second.probe_delay;
}

// Returns 2 without probing for an unknown adapter or a pending delay. The back-off is set before
// the probe runs, so a failed probe also waits.
int CZEL_SSDP::GetNatLevel(const std::string& adapter) {
  {
    std::lock_guard<std::mutex> lock(m_adapter_lock);
    auto it = m_adapters.find(adapter);
    if (it == m_adapters.end() || it->second.probe_delay != 0) return 2;
  }
  BackOffProbe(adapter);

  uint32_t address = 0;
  uint32_t port = 0;
  TCPStunAdapter probe(adapter, &m_cancel);
  // A failed TCP STUN probe returns 0, which is below 2, so a binder is still made.
  if (!probe.TryTCPStun(kNatProbeServers, &address, &port)) return 0;

  std::string public_ip = talk_base::SocketAddress::IPToString(address);
  if (!IsDottedIPv4(adapter) || !IsDottedIPv4(public_ip)) {
    ZLOG(LS_ERROR) << "NAT-level probe not run: \"" << adapter << "\" or \"" << public_ip
                   << "\" is no dotted IPv4 address";
    return 1;
  }
  // The level comes from this run's file alone: the one an earlier run
  // left goes first, and no file is read after a run that did not end by
  // itself (not started, ended at the time-out or by a signal).
  const std::string file = vexa::settings::cloud_nat_level_file();
  // ENOENT only means no earlier file existed, which is fine.
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    ZLOG(LS_ERROR) << "NAT-level probe not run: the earlier NAT-level file " << file
                   << " cannot be removed: " << strerror(errno);
    return 1;
  }
  std::vector<std::string> args = {vexa::settings::cloud_upnp_program(), "-m", adapter, "-b",
                                   public_ip};
  std::string error;
  // The program's exit status is not used: its result is the file.
  int status = RunUpnpProgram(args, &m_cancel, &error);
  if (!error.empty()) ZLOG(LS_ERROR) << error;
  // Cancellation overrides every other result, so no binder is made while stopping.
  if (m_cancel.load()) return 2;
  if (status == kUpnpProgramNotRun) return 1;

  int level = 1;
  // Every failure after a run falls back to level 1.
  if (ReadNatLevelFile(file, adapter, &level, &error)) return level;
  if (!error.empty()) ZLOG(LS_ERROR) << error;
  return 1;
}

}  // namespace buzz
