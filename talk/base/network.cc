/*
 * Lists the machine's IPv4 interfaces with the SIOCGIFCONF ioctl and keeps one Network object per
 * interface name, each with a quality estimate that blends a running mean and an exponentially
 * decaying mean of the values its sessions report. NetworkManager merges each fresh listing into
 * its name-keyed map, so repeated GetNetworks calls hand out the same objects. GetState and
 * SetState turn the estimator sums into nested brace maps and back, using the local BuildMap and
 * ParseMap helpers.
 */
#include "talk/base/network.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "talk/base/logging.h"
#include "talk/base/socket_address.h"
#include "talk/base/time_utils.h"

namespace talk_base {

namespace {

const double kAlpha = 0.5;           // weight of the uniform part
const double kBeta = 0.5;            // weight of the exponential part
const double kLambda = 0.00034657359027997266;  // ln 2 / 2000 ms half-life
const double kDefaultQuality = 3.35;
const double kEpsilon = 2.220446049250313e-16;
const int kMaxInterfaces = 64;

typedef std::map<std::string, std::string> StrMap;

// Default stream formatting keeps six significant digits, so 1.23456789 is saved as 1.23457 and a
// GetState/SetState round trip can lose precision.
std::string DoubleToString(double value) {
  std::ostringstream ost;
  ost << value;
  return ost.str();
}

// Pairs come out in the map's sorted key order with no escaping; a value may itself be a braced
// map, which ParseToken later keeps whole.
void BuildMap(const StrMap& map, std::string& str) {
  str.append("{");
  bool first = true;
  for (const auto& entry : map) {
    if (!first) str.append(",");
    str.append(entry.first).append("=").append(entry.second);
    first = false;
  }
  str.append("}");
}

// On a mismatch it only logs and leaves pos where it is, so the caller goes on parsing from the
// same character.
void Expect(const std::string& str, size_t& pos, char ch) {
  if (pos < str.size() && str[pos] == ch) {
    ++pos;
  } else {
    LOG(LS_ERROR) << "Expecting '" << ch << "'";
  }
}

// Reads up to a ',', '=' or '}' at brace depth 0 (nested maps are kept whole).
std::string ParseToken(const std::string& str, size_t& pos) {
  size_t start = pos;
  int depth = 0;
  // Example: after the opening brace of "{eth0={lt=5,un=1}}" the key is "eth0" and the value is
  // "{lt=5,un=1}", because the inner ',' and '}' are met at depth 1.
  while (pos < str.size()) {
    char ch = str[pos];
    if (depth == 0 && (ch == ',' || ch == '=' || ch == '}')) break;
    if (ch == '{') {
      ++depth;
    } else if (ch == '}') {
      --depth;
    }
    ++pos;
  }
  return str.substr(start, pos - start);
}

// Parses one brace level only; nested maps stay as strings for a later ParseMap. An empty string
// leaves the map untouched, and a repeated key keeps its last value.
void ParseMap(const std::string& str, StrMap& map) {
  if (str.empty()) return;
  size_t pos = 0;
  Expect(str, pos, '{');
  for (;;) {
    std::string key = ParseToken(str, pos);
    Expect(str, pos, '=');
    std::string value = ParseToken(str, pos);
    map[key] = value;
    // Only a ',' leads to another pair; anything else ends the list and must be the closing brace.
    if (pos < str.size() && str[pos] == ',') {
      ++pos;
      continue;
    }
    break;
  }
  Expect(str, pos, '}');
  if (pos < str.size()) LOG(LS_ERROR) << "Unexpected characters at end";
}

// Missing or unreadable values read as 0.
double ReadDouble(const StrMap& map, const char* key) {
  auto it = map.find(key);
  // strtod gives 0 for text that does not start with a number.
  return it == map.end() ? 0.0 : strtod(it->second.c_str(), nullptr);
}

}  // namespace

// The sums start at zero, so quality() reads kDefaultQuality until EstimateQuality finds a
// denominator of at least kEpsilon; the decay clock starts at construction.
Network::Network(const std::string& name, uint32_t ip)
    : name_(name),
      ip_(ip),
      uniform_numerator_(0),
      uniform_denominator_(0),
      exponential_numerator_(0),
      exponential_denominator_(0),
      last_data_time_(Time()),
      quality_(kDefaultQuality) {}

void Network::StartSession(NetworkSession* session) {
  sessions_.push_back(session);
}

// Removes the first match only; a session that was never registered is ignored.
void Network::StopSession(NetworkSession* session) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (*it == session) {
      sessions_.erase(it);
      return;
    }
  }
}

void Network::EstimateQuality() {
  // Each session with a quality adds a point at now, which moves last_data_time_ to now and makes
  // the decay below 1. With no points, the stored exponential sums are decayed for display only
  // and are not written back.
  uint32_t now = Time();
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i]->HasQuality())
      AddDataPoint(now, sessions_[i]->GetCurrentQuality());
  }
  // The difference is taken in uint32_t before conversion, so a wrap of the Time() counter still
  // yields the elapsed milliseconds.
  double exp_shift = exp(-kLambda * static_cast<double>(now - last_data_time_));
  double numerator =
      uniform_numerator_ + exp_shift * exponential_numerator_;
  double denominator =
      uniform_denominator_ + exp_shift * exponential_denominator_;
  // Example: from zero sums, a point of 4 taken 2000 ms after construction gives un=2, ud=0.5,
  // en=2, ed=0.5 and a quality of 4. 2000 ms later with no new point, (2+1)/(0.5+0.25) is still 4,
  // but the exponential part now weighs half as much.
  quality_ = denominator < kEpsilon ? kDefaultQuality : numerator / denominator;
}

// The uniform sums never decay; the exponential sums are decayed by the gap since the previous
// point before the new point is added.
void Network::AddDataPoint(uint32_t time, double quality) {
  uniform_numerator_ += kAlpha * quality;
  uniform_denominator_ += kAlpha;
  double exp_shift = exp(-kLambda * static_cast<double>(time - last_data_time_));
  exponential_numerator_ = kBeta * quality + exp_shift * exponential_numerator_;
  exponential_denominator_ = kBeta + exp_shift * exponential_denominator_;
  last_data_time_ = time;
}

std::string Network::ToString() const {
  // Example: "eth0 alias" gives "Net[eth0:…]"; when the name has no blank, find returns npos and
  // substr keeps the whole name.
  return "Net[" + name_.substr(0, name_.find(' ')) + ":" +
         SocketAddress::IPToString(ip_) + "]";
}

std::string Network::GetState() const {
  StrMap map;
  // The time is written as an integer so that SetState can read it back with strtoul.
  map["lt"] = std::to_string(last_data_time_);
  map["un"] = DoubleToString(uniform_numerator_);
  map["ud"] = DoubleToString(uniform_denominator_);
  map["en"] = DoubleToString(exponential_numerator_);
  map["ed"] = DoubleToString(exponential_denominator_);
  std::string str;
  BuildMap(map, str);
  return str;
}

// Missing keys read as zero. quality_ and the sessions are left as they are, so quality() changes
// only at the next EstimateQuality.
void Network::SetState(const std::string& str) {
  StrMap map;
  ParseMap(str, map);
  auto lt = map.find("lt");
  last_data_time_ = lt == map.end()
                        ? 0
                        : static_cast<uint32_t>(strtoul(lt->second.c_str(), nullptr, 10));
  uniform_numerator_ = ReadDouble(map, "un");
  uniform_denominator_ = ReadDouble(map, "ud");
  exponential_numerator_ = ReadDouble(map, "en");
  exponential_denominator_ = ReadDouble(map, "ed");
}

NetworkManager::NetworkManager() {}

// Only current map entries are deleted here; the objects in replaced_ are freed by their
// unique_ptr.
NetworkManager::~NetworkManager() {
  for (auto& entry : networks_) delete entry.second;
}

// A fresh object for a known name is deleted after its address is copied into the kept object. If
// one listing names an interface twice, the same object is appended twice.
void NetworkManager::GetNetworks(std::vector<Network*>& result) {
  std::vector<Network*> list;
  CreateNetworks(list);
  for (Network* network : list) {
    auto it = networks_.find(network->name());
    if (it != networks_.end()) {
      it->second->set_ip(network->ip());
      delete network;
      network = it->second;
    } else {
      networks_[network->name()] = network;
    }
    result.push_back(network);
  }
}

void NetworkManager::CreateNetworks(std::vector<Network*>& networks) {
  // A UDP IPv4 socket serves only as the handle for the interface ioctl.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    LOG_ERR(LS_ERROR) << "socket";
    return;
  }
  // Entries have the platform's own size (40 bytes on x86_64), whatever
  // size older code assumed.
  std::vector<struct ifreq> entries(kMaxInterfaces);
  struct ifconf conf;
  memset(&conf, 0, sizeof(conf));
  // The kernel fills at most kMaxInterfaces entries and sets ifc_len to the number of bytes it
  // wrote.
  conf.ifc_len = static_cast<int>(entries.size() * sizeof(struct ifreq));
  conf.ifc_req = entries.data();
  if (ioctl(fd, SIOCGIFCONF, &conf) < 0) {
    LOG_ERR(LS_ERROR) << "ioctl";
    close(fd);
    return;
  }
  // A full buffer may have cut the list short; what came is used as it is.
  size_t count = static_cast<size_t>(conf.ifc_len) / sizeof(struct ifreq);
  // The bound on entries.size() keeps the loop inside the buffer whatever ifc_len reports.
  for (size_t i = 0; i < count && i < entries.size(); ++i) {
    const struct ifreq& entry = entries[i];
    // ifr_name is not terminated when it fills all IFNAMSIZ bytes, so it is copied into a buffer
    // one byte longer.
    char name[IFNAMSIZ + 1];
    memcpy(name, entry.ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = '\0';
    // Only the exact name "lo" is skipped; an interface such as "lo:1" passes.
    if (strcmp(name, "lo") == 0) continue;
    if (entry.ifr_addr.sa_family != AF_INET) continue;
    struct sockaddr_in addr;
    memcpy(&addr, &entry.ifr_addr, sizeof(addr));
    // ntohl leaves ip() in host byte order.
    networks.push_back(new Network(name, ntohl(addr.sin_addr.s_addr)));
  }
  close(fd);
}

std::string NetworkManager::GetState() {
  StrMap map;
  for (const auto& entry : networks_) map[entry.first] = entry.second->GetState();
  std::string str;
  BuildMap(map, str);
  return str;
}

// Each saved name gets a new object with address 0, which it keeps until GetNetworks next lists
// that interface. A replaced object moves to replaced_, so pointers handed out earlier stay valid.
void NetworkManager::SetState(const std::string& str) {
  StrMap map;
  ParseMap(str, map);
  for (const auto& entry : map) {
    Network* network = new Network(entry.first, 0);
    network->SetState(entry.second);
    auto it = networks_.find(entry.first);
    if (it != networks_.end()) replaced_.emplace_back(it->second);
    networks_[entry.first] = network;
  }
}

Host::~Host() {
  // The record owns both the vector and every Network in it.
  for (Network* network : *networks_) delete network;
  delete networks_;
}

std::string GetHostName() {
  struct utsname info;
  if (uname(&info) < 0) {
    LOG_ERR(LS_ERROR) << "uname";
    exit(1);
  }
  return info.nodename;
}

const Host& LocalHost() {
  // Made once, even when the first calls race; never deleted.
  static Host* host = [] {
    std::vector<Network*>* networks = new std::vector<Network*>;
    // CreateNetworks is static, so no manager is made, and these objects are separate from any
    // manager's.
    NetworkManager::CreateNetworks(*networks);
    return new Host(GetHostName(), networks);
  }();
  return *host;
}

}  // namespace talk_base
