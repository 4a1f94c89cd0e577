// A desktop server on loopback for the viewer-side fuzz targets, whose
// every answer is a piece of the input: each connection it takes gets the
// bytes given for its port, and then the end of the stream (the server
// shuts its writing half down), so that the viewer's reads end where the
// input ends and no input waits for a time-out.
//
// It listens on 127.0.0.1 on four free ports, once per process: the
// authentication port, the video port (control, video and command
// connections), the audio port and an information port for the server
// information replies of the probes. A thread of its own takes the
// connections of the authentication, audio and information ports as they
// come, since the viewer waits for their answers while it connects, and
// answers each with what serve() last gave its port. The video port's
// connections wait in the listening queue until the harness takes them in
// the order they came (feed_video_port), once the connect has returned.
// finish() closes every connection of the input; by then the viewer's
// calls have returned, so nothing of that input is still to come.
//
// Whatever does not fit the connection's buffers at once is dropped (the
// inputs are far smaller); what the viewer sends is never read.
#ifndef TOOLS_FUZZ_FEEDERS_LAN_DESK_H_
#define TOOLS_FUZZ_FEEDERS_LAN_DESK_H_

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer/server_info.h"

namespace fuzz_feeders {

class lan_desk {
 public:
  enum port_id { kAuthPort, kVideoPort, kAudioPort, kInfoPort, kPorts };

  lan_desk();
  ~lan_desk();
  lan_desk(const lan_desk&) = delete;
  lan_desk& operator=(const lan_desk&) = delete;

  // False when a port could not be opened.
  bool ok() const;
  int port(port_id which) const { return m_ports[which]; }
  // A LAN record of this desktop server, asking for 1024x768 and the given
  // number of video bands.
  _server_info record(int bands) const;

  // From now on every connection on the authentication, audio and
  // information ports is answered with bytes[port]; the video port's entry
  // is not used.
  void serve(const std::string (&bytes)[kPorts]);
  // Takes the connections waiting on the video port, oldest first, and
  // gives the n-th pieces[n] (nothing when there are fewer pieces); the
  // number taken.
  int feed_video_port(const std::vector<std::string>& pieces);
  // Closes every connection taken and drops those still waiting, so that
  // the next input starts with none.
  void finish();

 private:
  void run();
  // Takes the connections waiting on the port and answers them; under
  // m_lock.
  void answer_locked(port_id which);

  int m_listeners[kPorts];
  int m_ports[kPorts];
  int m_stop[2];
  std::thread m_thread;
  std::mutex m_lock;
  std::string m_bytes[kPorts];  // under m_lock
  std::vector<int> m_taken;     // every connection taken; under m_lock
};

}  // namespace fuzz_feeders

#endif  // TOOLS_FUZZ_FEEDERS_LAN_DESK_H_
