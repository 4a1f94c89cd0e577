// A viewing session with a desktop server over a cloud call: the LAN
// session with every connection replaced by a numbered channel of the call
// (0 control, 1 video, 2 audio, 3 command channel), which the cloud glue
// (jingle_client) reads and writes through the cloud module.
//
// connect_to_server (main thread) waits for the cloud login, places the
// call, waits for every channel to open (the UI's cancel, stop and quit end
// the wait at once through abort_connect), authenticates on channel 0 and
// reads the audio format there. The controller then starts the session
// thread, which only waits on the session pipe: a word 1 (every channel
// closed, or a lost video or command stream) ends the session with
// on_disconnect, a word 0 (the controller's close) quietly.
//
// Each channel is read by one thread: video by decoder 0, audio by the
// audio player, commands by the command-channel receiver; the reads block
// inside the module until data come or the call is hung up, which is what
// ends them (the controller hangs up before it joins the readers). The
// control channel is written by the main thread (input) and decoder 0
// (acknowledgements); the module copies every write. During the connect the
// replies on channel 0 are awaited under a guard that hangs the call up when
// they do not come in time or the connect is aborted, since a module read
// has no time-out of its own.
#ifndef VIEWER_CONTROL_MANAGER_WAN_H_
#define VIEWER_CONTROL_MANAGER_WAN_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "viewer/control_manager.h"

class jingle_client;

class control_manager_wan : public control_manager {
 public:
  // Channel numbers of a call.
  static constexpr int kControlChannel = 0;
  static constexpr int kVideoChannel = 1;
  static constexpr int kAudioChannel = 2;
  static constexpr int kCommandChannel = 3;

  control_manager_wan();
  // Halts and joins the session thread.
  ~control_manager_wan() override;

  // The controller's cloud glue, set before each connect; null detaches.
  void set_jingle_client(jingle_client* glue) { m_jingle_client.store(glue); }

  // 0 connected, 1..6 rejected by the desktop server, 7 failed (the caller
  // hangs the call up), -1 an unreadable authentication reply (the call is
  // already hung up).
  connect_status connect_to_server(_server_info* server) override;
  void set_keepalive(bool on) override {}
  // Command-channel receiver: the module's count, 0 without a glue; a lost
  // command stream ends the session with notification.
  int read_cmd_data(void* buffer, int length) override;
  // Nothing reads the control channel during a session.
  int read_control_data(void* buffer, int length) override { return 0; }
  // Decoder 0 (the band is not used: one channel carries the picture): the
  // payload of the next video message, 0 when not connected, -1 when the
  // video stream is lost, which also ends the session with notification.
  int read_video_data(int band, void* buffer, int capacity) override;
  // Audio player: one CELT frame, 0 for nothing this time, -1 when the audio
  // stream is lost.
  int read_audio_data(void* buffer, int capacity) override;
  void send_control_msg(int kind, control_msg* msg, int length) override;
  // The acknowledgement word as a control message on channel 0; the glue's
  // write result, 0 without a glue.
  int send_video_ack() override;
  bool is_lan_session() override { return false; }
  void abort(bool notify) override;
  int send_cmd_msg(const void* buffer, int length) override;
  // Also ends a wait for the channels or for a reply of the desktop server.
  void abort_connect() override;

 protected:
  connect_status do_auth() override { return do_wan_auth(); }
  connect_status do_wan_auth();
  bool connect_video() override;
  // The cloud audio format on channel 0.
  bool connect_audio(audio_format* format) override;
  void do_close(bool abort) override;

  void run() override;
  void on_halt(bool wait) override;

 private:
  // Polls the login state once a second for up to the login-wait setting,
  // unless the cloud login has just been made.
  void wait_for_login(jingle_client* glue);
  // Exactly length bytes of channel 0, or false.
  bool read_control_exactly(jingle_client* glue, void* buffer, int length);
  // The reply guard: from arm to disarm, a thread that hangs the call up
  // when the replies take longer than the reply time-out or the connect is
  // aborted, which ends the blocked read on channel 0.
  void arm_reply_guard(jingle_client* glue);
  void disarm_reply_guard();
  // A reader found its stream lost: end the session with notification.
  void lost_stream(const char* what);
  void reset_audio_packet();

  std::atomic<jingle_client*> m_jingle_client;
  uint8_t m_cipher_buffer[2048];
  uint8_t m_packet_buffer[2048];

  // The audio packet being handed out (audio player's thread only): where it
  // is (null for none), its size, the read offset and the frames handed out.
  uint8_t* m_audio_packet;
  int m_audio_size;
  int m_audio_offset;
  int m_audio_frames;
  bool m_encrypted_audio_logged;

  std::mutex m_guard_lock;
  std::condition_variable m_guard_cond;
  bool m_guard_done;  // under m_guard_lock
  std::atomic<bool> m_guard_fired;  // the guard hung up this connect's call
  std::thread m_guard;
};

#endif  // VIEWER_CONTROL_MANAGER_WAN_H_
