// The desktop server's side of a viewing session over the channels of a
// cloud call (the cloud forms of the desktop-server protocol): the
// authentication answer with the cloud flags and the audio format on the
// control channel (0), video messages behind their 16-byte header on the
// video channel (1), CELT frames in RTP packets on the audio channel (2)
// and command messages on the command channel (3), from the same packet
// files as the LAN test desktop server. Every control message the viewer
// sends (acknowledgements, touches, keys) and every command message is
// reported as one event line.
//
// Threads: start() runs the control channel on a thread of its own, which
// answers the authentication and, once it accepted, starts one thread each
// for the video, the audio, the command reads and the command pings. The
// reads block in the channels: the owner ends them by closing the call's
// channels (hang-up) before stop(), which then joins every thread. Events
// are handed to the owner's function from these threads, one call per line.
#ifndef TOOLS_DESK_CLOUD_PEER_DESK_SESSION_H_
#define TOOLS_DESK_CLOUD_PEER_DESK_SESSION_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desk_cloud_peer {

// The numbered channels of one accepted call, as the desktop side uses them.
class desk_channels {
 public:
  virtual ~desk_channels() {}
  // Exactly length bytes of a stream channel (0, 1, 3), or one packet of
  // the audio channel (2) of at most length bytes: the count, below 1 once
  // the channel is gone. Blocks until then.
  virtual int read(int channel, void* buffer, int length) = 0;
  // Hands the bytes to the channel (which copies them); false when it
  // cannot take them.
  virtual bool write(int channel, const void* data, int length) = 0;
};

struct desk_session_options {
  // Run the session on every call (--desk-session).
  bool enabled = false;
  // Authentication answer.
  std::string digest;         // 40 hex digits; empty accepts any digest
  int status = 0;             // status byte for the right digest
  uint8_t cloud_flags = 0;    // 0x01 encrypt control, 0x04 audio encrypted, 0x08 two frames
  uint32_t caps = 0;          // capability word
  int server_type = 1;
  uint32_t version1 = 0x00020000;
  uint32_t version2 = 0x00000008;
  uint32_t resolution = 0;    // high 16 bits width, low 16 bits height
  // Media.
  uint32_t audio_rate = 0;    // 0: no audio
  uint32_t audio_bits = 16;
  uint32_t audio_frame = 480;
  std::string video_packets;
  std::string audio_packets;
  bool loop = false;
  int video_interval_ms = 33;
  int audio_interval_ms = 20;
  int cmd_ping_ms = 0;        // 0: no pings
  uint32_t cmd_ping_stamp = 0;
  // Misbehaviour: video message K (from 1) announces this payload length
  // and carries none.
  int oversize_video_at = 0;
  uint32_t oversize_video_length = 0xFFFFFFF8u;

  // Takes argv[*i] (and its value, advancing *i) when it is one of the
  // options above; false for any other argument. A bad value is reported
  // in *error.
  bool parse(int argc, char** argv, int* i, std::string* error);
  static const char kUsage[];
};

class desk_session {
 public:
  typedef std::function<void(const std::string& line)> event_sink;

  desk_session(const desk_session_options& options, desk_channels* channels, event_sink events);
  // stop().
  ~desk_session();
  desk_session(const desk_session&) = delete;
  desk_session& operator=(const desk_session&) = delete;

  void start();
  // Ends the pacing threads and joins every thread; the reads must have been
  // ended by closing the channels first.
  void stop();

 private:
  void serve_control();
  bool answer_auth();
  void send_video();
  void send_audio();
  void read_commands();
  void send_pings();
  // Waits ms unless stop() comes first; true when it did not.
  bool pause(int ms);
  void event(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  desk_session_options m_options;
  desk_channels* m_channels;
  event_sink m_events;
  std::atomic<bool> m_stop;
  std::mutex m_lock;
  std::condition_variable m_wake;  // stop() wakes the pauses
  std::thread m_control;
  std::vector<std::thread> m_media;  // under m_lock
};

}  // namespace desk_cloud_peer

#endif  // TOOLS_DESK_CLOUD_PEER_DESK_SESSION_H_
