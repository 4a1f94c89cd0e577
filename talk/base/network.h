// The machine's IPv4 network interfaces and the local host record.
//
// The port allocator asks a NetworkManager for the current networks and
// starts one allocation sequence per Network object it has not seen before,
// so one interface name always maps to the same object for the manager's
// life. Each network can keep a smoothed quality estimate fed by the
// sessions that run over it. Used from one thread at a time.
#ifndef TALK_BASE_NETWORK_H_
#define TALK_BASE_NETWORK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talk_base {

// A session whose quality feeds its network's estimate.
class NetworkSession {
 public:
  virtual bool HasQuality() = 0;
  virtual float GetCurrentQuality() = 0;

 protected:
  virtual ~NetworkSession() {}
};

class Network {
 public:
  Network(const std::string& name, uint32_t ip);

  const std::string& name() const { return name_; }
  uint32_t ip() const { return ip_; }
  void set_ip(uint32_t ip) { ip_ = ip; }
  double quality() const { return quality_; }

  // The caller never registers a session twice.
  void StartSession(NetworkSession* session);
  void StopSession(NetworkSession* session);

  // Feeds the registered sessions' qualities in and updates quality().
  void EstimateQuality();
  // One data point at time (milliseconds, Time() scale).
  void AddDataPoint(uint32_t time, double quality);

  // "Net[" + name up to its first blank + ":" + dotted IP + "]".
  std::string ToString() const;

  // The estimator state as "{ed=..,en=..,lt=..,ud=..,un=..}".
  std::string GetState() const;
  void SetState(const std::string& str);

 private:
  std::string name_;
  uint32_t ip_;
  std::vector<NetworkSession*> sessions_;
  double uniform_numerator_;
  double uniform_denominator_;
  double exponential_numerator_;
  double exponential_denominator_;
  uint32_t last_data_time_;
  double quality_;
};

class NetworkManager {
 public:
  NetworkManager();
  virtual ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // Lists the interfaces afresh and appends the manager's objects for them
  // (owned by the manager). A known name keeps its object and takes the new
  // address; interfaces no longer listed stay known but are not returned.
  // Virtual so that a manager of given networks (tests, a tool on the
  // loopback interface) can stand in.
  virtual void GetNetworks(std::vector<Network*>& networks);

  // Appends one new Network per IPv4 interface entry except "lo" itself, in
  // the kernel's order; the caller owns them. Failures are logged and give
  // no networks.
  static void CreateNetworks(std::vector<Network*>& networks);

  // "{name=<network state>,...}" in name order.
  std::string GetState();
  void SetState(const std::string& str);

 private:
  std::map<std::string, Network*> networks_;
  // Objects that SetState replaced: callers may still hold them, so they
  // live as long as the manager.
  std::vector<std::unique_ptr<Network>> replaced_;
};

// The local host: its name and its networks (owned by the record).
class Host {
 public:
  Host(const std::string& name, std::vector<Network*>* networks)
      : name_(name), networks_(networks) {}
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<Network*>& networks() const { return *networks_; }

 private:
  std::string name_;
  std::vector<Network*>* networks_;
};

// The node name from uname(). A failing uname is logged and ends the
// process with status 1.
std::string GetHostName();

// The process-wide host record, made on first use and kept for the life of
// the process. Its network list may be empty.
const Host& LocalHost();

}  // namespace talk_base

#endif  // TALK_BASE_NETWORK_H_
