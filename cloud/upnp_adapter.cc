/*
 * Carries out one adapter's run: TCP STUN probes over the configured servers collect the public
 * address and three public ports, then the external mapping program pairs each service port with a
 * public port. DetectAndMap brackets Run with the state changes, so the result fields are written
 * before state() reads 2. The cancel flag goes to both the probe and the program.
 */
#include "cloud/upnp_adapter.h"

#include <ios>
#include <vector>

#include "cloud/tcp_stun_adapter.h"
#include "cloud/upnp_program.h"
#include "platform/settings.h"
#include "talk/base/socket_address.h"
#include "talk/base/zel_log_message.h"

namespace buzz {

namespace {

const uint32_t kUpnpFailedCode = 0xa0040009;
// Public ports a mapping needs.
const int kMappedPorts = 3;
const uint16_t kDefaultBasePort = 6783;

// -1 until nt_set_base_port sets it: the setting applies.
std::atomic<int> g_base_port{-1};

// Takes long long so that a setting far outside int range is judged, not truncated; 65533 gives
// ports 65533 to 65535, while 65534 is refused.
bool IsBasePort(long long port) { return port >= 1 && port <= 65535 - 2; }

}  // namespace

UpnpAdapter::UpnpAdapter()
    : m_public_address(0),
      m_port(0),
      m_video_port(0),
      m_audio_port(0),
      m_state(STATE_IDLE),
      m_cancel(false) {}

uint16_t UpnpAdapter::GetBasePort() {
  int port = g_base_port.load();
  // An override of 0 or more wins; otherwise a setting outside 1 to 65533, such as 0 or 70000,
  // falls back to 6783.
  if (port >= 0) return static_cast<uint16_t>(port);
  long long setting = vexa::settings::cloud_upnp_base_port();
  return IsBasePort(setting) ? static_cast<uint16_t>(setting) : kDefaultBasePort;
}

bool UpnpAdapter::SetBasePort(int port) {
  if (!IsBasePort(port)) {
    ZLOG(LS_WARNING) << "base port " << port << " refused: the three service ports must be 1 to "
                     << 65535;
    return false;
  }
  g_base_port.store(port);
  return true;
}

bool UpnpAdapter::DetectAndMap() {
  m_state.store(STATE_RUNNING);
  bool mapped = Run();
  m_state.store(STATE_DONE);
  return mapped;
}

bool UpnpAdapter::Run() {
  std::vector<talk_base::SocketAddress> servers = TCPStunAdapter::StunList();
  TCPStunAdapter probe(m_local_address, &m_cancel);
  int ports[kMappedPorts] = {0, 0, 0};
  int found = 0;
  size_t index = 0;
  // A server that answers is asked again (each time from a new local
  // port) until three public ports are known; one that fails is left.
  while (found < kMappedPorts && index < servers.size()) {
    // Checked before each probe, so a cancel fails the run without asking another server.
    if (m_cancel.load()) return false;
    uint32_t address = 0;
    uint32_t port = 0;
    if (!probe.TryTCPStunOnce(servers[index], &address, &port)) {
      ZLOG(LS_WARNING) << "TCPStun: " << "server " << index + 1 << " is not available now";
      ++index;
      continue;
    }
    m_public_address = address;
    // When an answer's public address equals the adapter's own, the host is reached directly and
    // the run ends with the service ports themselves, such as 6783, 6784 and 6785.
    if (talk_base::SocketAddress::StringToIP(m_local_address, true) == address) {
      uint16_t base = GetBasePort();
      m_port = base;
      m_video_port = base + 1;
      m_audio_port = base + 2;
      ZLOG(LS_INFO) << "detect real IP do not do upnp in this case. IP:" << m_local_address;
      return true;
    }
    ports[found++] = static_cast<int>(port);
    ZLOG(LS_INFO) << "TCPStun: " << "server " << index + 1 << " works fine! port: " << port;
  }
  // Running out of servers with fewer than three ports fails the run without starting the program;
  // an empty server list is one such case.
  if (found < kMappedPorts) return false;

  int result = RunMappingHelper(ports[0], ports[1], ports[2]);
  if (result != 0) {
    ZLOG(LS_WARNING) << "0x" << std::hex << kUpnpFailedCode << ":" << std::dec
                     << "UPNP FAILED with error code: " << result;
    return false;
  }
  // The ports are written only after the program returns 0, in probe order: first answer session,
  // second video, third audio.
  m_port = ports[0];
  m_video_port = ports[1];
  m_audio_port = ports[2];
  ZLOG(LS_INFO) << "UPNP.exe works successfully port mapping set";
  return true;
}

int UpnpAdapter::RunMappingHelper(int port, int video_port, int audio_port) {
  int base = GetBasePort();
  std::vector<std::string> args = {vexa::settings::cloud_upnp_program()};
  if (!m_local_address.empty()) {
    if (!IsDottedIPv4(m_local_address)) {
      ZLOG(LS_ERROR) << "port mapping not run: the adapter \"" << m_local_address
                     << "\" is no dotted IPv4 address";
      return kUpnpProgramNotRun;
    }
    args.insert(args.end(), {"-c", "-m", m_local_address});
  }
  args.push_back("-a");
  const int numbers[] = {base, port, base + 1, video_port, base + 2, audio_port};
  for (int number : numbers) {
    if (!IsPortNumber(number)) {
      ZLOG(LS_ERROR) << "port mapping not run: " << number << " is no port";
      return kUpnpProgramNotRun;
    }
    args.push_back(std::to_string(number));
  }

  ZLOG(LS_INFO) << "Start binding UPnP ports ...";
  std::string error;
  // Error text is only logged; Run treats any nonzero status as failure.
  int status = RunUpnpProgram(args, &m_cancel, &error);
  if (!error.empty()) ZLOG(LS_ERROR) << error;
  ZLOG(LS_INFO) << "Process zlupnp.exe done!";
  return status;
}

}  // namespace buzz
