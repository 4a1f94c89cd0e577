// The one application controller of the process.
//
// It owns both session managers, the cloud glue, the system monitor, the
// statistics collector, the command-channel receiver, the display with its
// renderer (from the first session to the end) and, per session, the video
// decoder threads and the audio player. The entry point calls it on the main
// thread; the session managers call back through control_manager_handler
// (on_video_init, on_cmd_channel_init, on_audio_init from inside a connect on
// the main thread, on_disconnect from the session thread); the cloud glue
// through jingle_client_handler (its roster and probe threads); the status
// monitor through status_tick once a second.
//
// Lock order: m_session_lock, then m_server_lock; m_audio_format_lock alone.
#ifndef VIEWER_VEXA_CLIENT_H_
#define VIEWER_VEXA_CLIENT_H_

#include <atomic>
#include <list>

#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"
#include "runtime/ring_buffer.h"
#include "viewer/benchmark_collector.h"
#include "viewer/command_channel_recver.h"
#include "viewer/control_manager.h"
#include "viewer/jingle_client.h"
#include "viewer/key_table.h"
#include "viewer/server_info.h"
#include "viewer/system_monitor.h"

class audio_decoder_SDL;
class control_manager_lan;
class control_manager_wan;
class video_decoder_h264;
class video_display;
class video_render_gl2;

// Events a media thread may hand the controller; nothing sends them yet.
class handler {
 public:
  virtual void on_notify(int event) = 0;

 protected:
  ~handler() {}
};

class vexa_client : public handler, public control_manager_handler, public jingle_client_handler {
 public:
  // Session status.
  static const int kIdle = -1;
  static const int kConnecting = 0;
  static const int kStarted = 1;
  static const int kStopping = 2;

  vexa_client();
  ~vexa_client() override;
  vexa_client(const vexa_client&) = delete;
  vexa_client& operator=(const vexa_client&) = delete;

  // Starts the system monitor and the LAN manager's interrupt pipe.
  void init();
  void client_close();

  // Results: 0 accepted, 1..6 rejected by the desktop server, 7 failed, -1
  // for a null record or a session stopped during the connect. The record
  // stays the caller's.
  int connect_to_lan_server(_server_info* record);
  int connect_to_wwan_server(_server_info* record);
  int connect_to_upnp_server(_server_info* record);

  void session_start();
  void session_stop(bool abort);
  void open_display_session();
  void start_statistics();
  void video_set_surface_info(int width, int height);
  // One UI input report (main thread).
  void event_loop(int x, int y, int kind, float extra);
  void ignore_server_ver_continue();

  int login_state(bool wait);
  void jingle_login(const char* account, const char* password);
  void jingle_logout();
  void jingle_set_feature(uint8_t a, uint8_t b, const char* text);
  void jingle_enable_st_listen(bool on);
  // The UI's "cancel", on the kit's thread: wakes a wait for a call's channels.
  void cancel_wait();
  // The UI's stop, cancel and quit, on the kit's thread: the connect going
  // on (or the next) fails at once, also while it waits for a cloud call's
  // channels or replies; the UI's next "start" allows connects again
  // (control_manager::abort_connect).
  void abort_connect();
  void allow_connect();

  // Once a second from the status monitor's thread.
  void status_tick(int period_ms);

  _server_info* server_info();
  int status() const { return m_status.load(); }

  // handler
  void on_notify(int event) override;
  // control_manager_handler
  void on_audio_init(int sample_rate, int bits_per_sample, int frame_size,
                     int channels) override;
  void on_video_init() override;
  void on_cmd_channel_init() override;
  void on_disconnect() override;
  // jingle_client_handler
  void on_xf_handshake_handler(_server_info* record) override;
  bool add_server(_server_info* record) override;

 private:
  control_manager* current_manager() const;
  void on_close();
  void audio_close();
  void video_close();
  void set_cmd_switch(bool on);
  void send_control_heartbeat();
  void keyboard_shift(bool shown, int height);
  bool input_ready() const;
  void copy_session_size(const _server_info* record);

  control_manager_lan* m_lan_manager;
  system_monitor m_system_monitor;
  control_manager_wan* m_wan_manager;
  jingle_client m_jingle_client;
  lock_cond* m_xf_cond;
  lock_mutex m_server_lock;
  _server_info* m_xf_target;
  bool m_xf_answered;  // the probe of m_xf_target has reported
  std::list<_server_info*> m_upnp_servers;
  int32_t m_xf_wait_seconds;
  int32_t m_audio_format[4];
  lock_cond m_audio_format_cond;
  lock_mutex m_audio_format_lock;
  key_entry m_key_table[kKeyTableSize];
  lock_cond m_session_cond;
  lock_mutex m_session_lock;
  std::atomic<bool> m_heartbeat;
  int32_t m_video_width;
  int32_t m_video_height;
  float m_last_x;
  float m_last_y;
  std::atomic<int32_t> m_status;
  int32_t m_input_enabled;
  std::atomic<bool> m_use_lan;
  audio_decoder_SDL* m_audio_decoder;
  int32_t m_thread_number;
  ring_buffer m_rings[4];
  video_decoder_h264* m_video_decoder[2];
  video_display* m_video_display;
  video_render_gl2* m_renderer;
  bool m_cmd_switch;
  command_channel_recver m_cmd_recver;
  benchmark_collector m_benchmark;
  int m_audio_delay_us;
};

#endif  // VIEWER_VEXA_CLIENT_H_
