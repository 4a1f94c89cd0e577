// Makes one local adapter of a server-mode host reachable from the
// Internet: three STUN bindings over TCP give the public address and three
// public ports, then the external port-mapping program has the gateway map
// those ports to the host's three service ports (the base port, base + 1,
// base + 2). An adapter whose own address is the public one needs no
// mapping: its service ports are used as they are.
//
// One object serves one run on the thread of its binder
// (buzz::CBinaderThreadWrap), which owns it. The binder reads the result
// once state() is 2; Cancel, from any thread, makes a running probe or
// program give up soon, after which the run ends as failed.
//
// The base port is process-wide (nt_set_base_port sets it from the
// application's thread, the runs and the address list read it), so it is
// atomic; until it is set it is the CLOUD_UPNP_BASE_PORT setting (6783).
#ifndef CLOUD_UPNP_ADAPTER_H_
#define CLOUD_UPNP_ADAPTER_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace buzz {

class UpnpAdapter {
 public:
  enum State { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_DONE = 2 };

  UpnpAdapter();
  UpnpAdapter(const UpnpAdapter&) = delete;
  UpnpAdapter& operator=(const UpnpAdapter&) = delete;

  static uint16_t GetBasePort();
  // 1 to 65533, so that all three service ports exist; false (and nothing
  // changes) for any other value.
  static bool SetBasePort(int port);

  // Set by the binder before the run: the adapter's dotted IPv4 text.
  void set_local_address(const std::string& address) { m_local_address = address; }
  const std::string& local_address() const { return m_local_address; }

  // The run; true when the three ports are known.
  bool DetectAndMap();
  // Runs the port-mapping program for the three public ports; 0 success.
  // Nothing runs when an argument fails validation.
  int RunMappingHelper(int port, int video_port, int audio_port);

  void Cancel() { m_cancel.store(true); }
  int state() const { return m_state.load(); }
  // The result, read once state() is 2: the public address (host byte
  // order) and the three public ports, 0 when the mapping failed.
  uint32_t public_address() const { return m_public_address; }
  int port() const { return m_port; }
  int video_port() const { return m_video_port; }
  int audio_port() const { return m_audio_port; }

 private:
  bool Run();

  uint32_t m_public_address;
  int m_port;
  int m_video_port;
  int m_audio_port;
  std::atomic<int> m_state;
  std::string m_local_address;
  std::atomic<bool> m_cancel;
};

}  // namespace buzz

#endif  // CLOUD_UPNP_ADAPTER_H_
