// Peers of the server mode's tests: the scripted STUN server over TCP and
// the scripted SSDP responder of tools/cloud_peers (run as ScriptPeers), and
// the stand-in port-mapping program with the settings that point the module
// at it, its run log and its NAT-level file in a private folder.
#ifndef TESTS_CLOUD_SERVER_MODE_SUPPORT_H_
#define TESTS_CLOUD_SERVER_MODE_SUPPORT_H_

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/tcp_stun_adapter.h"
#include "talk/base/socket_address.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/p2p/p2p_peers.h"

namespace server_mode_test {

using cloud_test::kHangGuardMs;
using cloud_test::ScopedSettings;
using p2p_test::ScriptPeer;
using p2p_test::ToolPath;

// Waits for done() (true) or the guard (false).
inline bool WaitUntil(const std::function<bool()>& done, int ms = kHangGuardMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A peer script of tools/cloud_peers with options; its port, 0 when it did
// not start.
inline int StartPeer(ScriptPeer* peer, const std::string& script,
                     std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {net_test::kPython, ToolPath(script)};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!peer->Start(argv)) return 0;
  return peer->ReadyValue("port");
}

inline talk_base::SocketAddress Loopback(int port) {
  return talk_base::SocketAddress("127.0.0.1", port, false);
}

// Points the process's TCP-STUN list at the given loopback ports.
inline void UseStunPorts(const std::vector<int>& ports) {
  std::vector<talk_base::SocketAddress> servers;
  for (int port : ports) servers.push_back(Loopback(port));
  buzz::TCPStunAdapter::SetStunListForTesting(servers);
}

// The value of key=... in an event line, up to the next blank.
inline std::string Field(const std::string& line, const std::string& key) {
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return std::string();
  at += key.size() + 1;
  return line.substr(at, line.find(' ', at) - at);
}

// The port of an "ip:port" text.
inline int PortOf(const std::string& address) {
  size_t colon = address.rfind(':');
  return colon == std::string::npos ? 0 : atoi(address.c_str() + colon + 1);
}

// The stand-in port-mapping program, configured through settings for the
// object's life: it runs in a private folder, where the module reads its
// NAT-level file.
class StubProgram {
 public:
  struct Run {
    std::string cwd;
    std::vector<std::string> argv;
  };

  StubProgram() {
    settings_.Set("CLOUD_UPNP_PROGRAM", ToolPath("zlupnp_stub.py"));
    settings_.Set("CLOUD_NAT_LEVEL_FILE", LevelFile());
    settings_.Set("ZLUPNP_STUB_LOG", dir_.File("runs.log"));
  }

  std::string LevelFile() const { return dir_.File("zelNatLevel.dat"); }
  const std::string& folder() const { return dir_.path(); }
  // What the next NAT-level run writes as its result file.
  void WriteLevels(const std::string& text) { settings_.Set("ZLUPNP_STUB_LEVELS", text); }
  void ExitWith(int status) { settings_.Set("ZLUPNP_STUB_EXIT", std::to_string(status)); }
  void SleepMs(int ms) { settings_.Set("ZLUPNP_STUB_SLEEP_MS", std::to_string(ms)); }
  // Only the mapping runs (-a) pause.
  void MapSleepMs(int ms) { settings_.Set("ZLUPNP_STUB_MAP_SLEEP_MS", std::to_string(ms)); }
  ScopedSettings& settings() { return settings_; }

  std::vector<Run> Runs() const {
    std::vector<Run> runs;
    std::ifstream in(dir_.File("runs.log"));
    std::string line;
    while (std::getline(in, line)) {
      Run run;
      run.cwd = Field(line, "cwd");
      // argv=["-a", "6783", ...]: plain words, no quotes or commas inside.
      size_t open = line.find("argv=[");
      std::string list = line.substr(open + 6, line.rfind(']') - open - 6);
      size_t at = 0;
      while ((at = list.find('"', at)) != std::string::npos) {
        size_t end = list.find('"', at + 1);
        run.argv.push_back(list.substr(at + 1, end - at - 1));
        at = end + 1;
      }
      runs.push_back(run);
    }
    return runs;
  }

 private:
  net_test::TempDir dir_;
  ScopedSettings settings_;
};

// The public ports a scripted STUN server over TCP reported, in order.
inline std::vector<int> MappedPorts(ScriptPeer* server) {
  std::vector<int> ports;
  for (const std::string& line : server->Events("answer mapped="))
    ports.push_back(PortOf(Field(line, "mapped")));
  return ports;
}

// The peers of one gateway for a whole discovery: the stand-in program,
// which gives the NAT level written in levels, the scripted STUN server
// over TCP as the only TCP-STUN server, reporting kPublicIp, and the SSDP
// responder.
struct GatewayPeers {
  static constexpr const char* kPublicIp = "198.51.100.7";

  // False when a peer did not start.
  bool Start(const std::string& levels, std::vector<std::string> responder_options = {}) {
    stub.WriteLevels(levels);
    stun_port = StartPeer(&stun, "tcp_stun_server.py", {"--mapped-ip", kPublicIp});
    UseStunPorts({stun_port});
    ssdp_port = StartPeer(&responder, "ssdp_responder.py", responder_options);
    return stun_port != 0 && ssdp_port != 0;
  }

  StubProgram stub;
  ScriptPeer stun;
  ScriptPeer responder;
  int stun_port = 0;
  int ssdp_port = 0;
};

}  // namespace server_mode_test

#endif  // TESTS_CLOUD_SERVER_MODE_SUPPORT_H_
