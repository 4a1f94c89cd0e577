// The session-manager interface: one viewing session with one desktop
// server, driven by the application controller and reporting back through
// control_manager_handler. control_manager_lan runs it over TCP sockets, the
// cloud session manager over the channels of a cloud call. The video decoder
// threads, the audio player and the command-channel receiver read and write
// through the same operations whichever implementation runs the session.
//
// The base also carries what both share: the session pipe that stops the
// session thread, the copy of the connection's record, the scale and
// switch-screen requests that ride on the next video acknowledgement, the
// command-channel writers and the parallel reachability probe.
//
// The discovery sweep (do_probe; nothing in the program starts it) runs on
// its caller's thread: a TCP probe of every host of a /24 on the discovery
// port, while a broadcaster thread sends one UDP probe to the discovery
// interface's broadcast address and a listener thread it starts takes the
// 136-byte answers from that interface's subnet. Every desktop server found
// goes into the found queue, which pop_found_server reads on any thread.
// The sweep owns its sockets, its two threads and the stop pipe it makes:
// close and destroy write the stop word into that pipe from any thread, the
// scan and the listener both watch it, and do_probe joins the broadcaster
// (which joins the listener) and closes everything before it returns.
#ifndef VIEWER_CONTROL_MANAGER_H_
#define VIEWER_CONTROL_MANAGER_H_

#include <stdint.h>

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/media_source.h"
#include "runtime/lock_mutex.h"
#include "runtime/pipe_stream.h"
#include "runtime/sync_queue.h"
#include "runtime/thread.h"
#include "viewer/lan_protocol.h"
#include "viewer/server_info.h"

class benchmark_collector;
class socket_stream;

// Result of a connect: 0 accepted, 1..6 the desktop server's rejection codes,
// 7 any connect failure, -1 a cancelled connect, -2 a dropped session.
typedef int32_t connect_status;

// The 12-byte control message, little-endian on the wire.
using control_msg = lan_protocol::control_msg;

// The parameters of a session's audio stream as connect_audio fills them.
struct audio_format {
  int32_t sample_rate;  // 0: the desktop server sends no audio
  int32_t bits_per_sample;
  int32_t frame_size;
  int32_t channels;  // always 2
};

// Implemented by the application controller. The session managers call
// on_video_init, then on_cmd_channel_init (only when both command-channel
// connections exist), then on_audio_init on the connecting (main) thread at
// the end of a successful connect, and on_disconnect from the session
// thread when a session ends with notification.
class control_manager_handler {
 public:
  virtual ~control_manager_handler() {}
  virtual void on_audio_init(int sample_rate, int bits_per_sample, int frame_size,
                             int channels) = 0;
  virtual void on_video_init() = 0;
  virtual void on_cmd_channel_init() = 0;
  virtual void on_disconnect() = 0;
};

class control_manager : public thread, public media_source {
 public:
  // Words of the session pipe.
  static constexpr int kQuitQuietly = 0;
  static constexpr int kQuitAndNotify = 1;

  control_manager();
  // Closes the pipes. The owner halts the session thread first (close).
  ~control_manager() override;

  // Ends the session: stops a running discovery sweep, then
  // do_close(abort). Main thread.
  virtual void close(bool abort);
  // Connects and authenticates; calls the handler at the end of a success.
  virtual connect_status connect_to_server(_server_info* server) = 0;
  virtual void set_keepalive(bool on) = 0;
  // Readers: bytes read, 0 for "nothing this time", below 0 for a lost path
  // (each implementation says which). The video and sound readers and
  // send_video_ack (which consumes a pending scale or switch request) are
  // media_source's.
  virtual int read_cmd_data(void* buffer, int length) = 0;
  virtual int read_control_data(void* buffer, int length) = 0;
  // kind 1 sends the message (a double click twice), kind 3 sends it and
  // then its type-9 twin; the message is changed in place.
  virtual void send_control_msg(int kind, control_msg* msg, int length) = 0;
  virtual bool is_lan_session() = 0;
  // Ends the session from any thread: notify raises on_disconnect.
  virtual void abort(bool notify) = 0;
  // A spare operation that neither session manager overrides and nothing
  // in the program calls; true.
  virtual bool spare_op() { return true; }
  virtual int send_cmd_msg(const void* buffer, int length) = 0;

  // Creates the interrupt pipe afresh (controller's init). Also re-arms the
  // probe after destroy.
  void init_pipe();
  // Ends a running reachability probe and every later one until init_pipe,
  // stops a running discovery sweep and wakes a reader of the found queue.
  void destroy();

  // The UI's stop, cancel and quit, from the kit's thread: the connect that
  // is going on, or the next one, fails (7): a pause between retries and a
  // wait for a connect end at once, and every later step fails at its
  // start. A running session is left to the controller's close. Cleared by
  // allow_connect, which the UI's next "start" calls. A manager whose
  // connect waits elsewhere than on the session pipe wakes that wait too.
  virtual void abort_connect();
  void allow_connect();

  _server_info* server_info() { return &m_server; }
  void set_handler(control_manager_handler* handler) { m_handler = handler; }
  void set_benchmark(benchmark_collector* collector) { m_benchmark = collector; }
  benchmark_collector* benchmark() const { return m_benchmark; }
  void set_scale_request(int mode) { m_scale_request.store(mode); }
  void set_switch_request(int mode) { m_switch_request.store(mode); }
  void set_skip_login_wait(bool skip) { m_skip_login_wait.store(skip); }
  bool skip_login_wait() const { return m_skip_login_wait.load(); }

  // The server-upgrade notice after an accepted authentication, from the
  // record's version: sends it when asked for and the version is one that
  // needs it, and sets or clears g_upgrade_pending.
  void notify_need_upgrade();

  // Command-channel writers: one 64-byte message each through send_cmd_msg.
  void send_cmd_sync();
  void send_cmd_ping(uint32_t ms, uint32_t rtt);
  void send_cmd_heartbeat();
  void send_cmd_frame_rate(uint32_t a, uint32_t b);
  void send_cmd_switch(bool on);

  // The 12-byte probe; false for a null socket, one with a pending error, one
  // connected to itself (its connect failed) or a short send.
  bool send_probe(socket_stream* socket);
  // One server information reply, read within timeout_ms (-1: no bound).
  // Null for a null or failed socket and any malformed or truncated reply.
  // The caller owns the record.
  _server_info* read_server_info(socket_stream* socket, int timeout_ms = -1);

  // Probes the records' addr:port in parallel for at most `seconds` and
  // returns the index of the first that answers with the identity (`uid`)
  // of the last record, or -1. An empty identity matches nothing. Ended at
  // once by destroy. Runs on the caller's thread.
  int do_xf_handshake(_server_info** records, int count, int seconds);

  // ---- discovery sweep ------------------------------------------------
  // Sweeps the /24 of addr (network order; hosts 1 to 254) on the discovery
  // port for at most `seconds`, and broadcasts the probe once on the
  // discovery interface; every desktop server found goes into the found
  // queue, which is emptied first. Returns once the scan has ended (every
  // host answered or failed, the time-out, or a stop word) and the
  // broadcaster has ended (its listening time, or the stop word); the queue
  // then ends with a null (see pop_found_server). A second sweep started
  // while one runs returns at once.
  void do_probe(uint32_t addr, int seconds);
  // The scan: probes every candidate's addr:port in parallel for at most
  // `seconds`. Records found go into queue, or, without one, into the list
  // returned; a stop word ends the scan and drops the list. Only replies of
  // the specified form and size are taken, and each from the address its
  // connection went to.
  std::vector<std::unique_ptr<_server_info>> do_handshake(
      std::vector<std::unique_ptr<_server_info>> candidates, int seconds,
      sync_queue<_server_info>* queue);
  // The next desktop server the sweep found (the caller owns it), waiting
  // while none is queued; null once a sweep has ended and everything it
  // found was taken, and for a reader waiting when destroy runs.
  _server_info* pop_found_server();

  // The IPv4 figures of a network interface that the broadcast needs.
  struct inet_subnet {
    struct in_addr broadcast;
    struct in_addr address;
    struct in_addr netmask;
  };
  // False (errno set) when the interface does not exist, has no IPv4
  // address or cannot broadcast.
  static bool get_inet_boardcast(const std::string& name, inet_subnet* out);
  // A record from a 136-byte broadcast answer, addressed as its sender;
  // null for any other size. The caller owns it.
  static _server_info* wrap_server_info(const uint8_t* data, int length,
                                        const struct sockaddr_in& from);

 protected:
  // Session-manager steps the implementations override.
  virtual bool connect_auth(_server_info* server) { return true; }
  virtual void do_close(bool abort) {}
  virtual connect_status do_auth() = 0;
  virtual bool connect_control() { return true; }
  virtual bool connect_video() { return true; }
  virtual bool connect_audio(audio_format* format) { return true; }

  void run() override {}

  // The next acknowledgement word; clears the request it carries.
  uint32_t take_ack_word();

  // A control message by its kind (send_control_msg), each copy through
  // send_one, the message changed in place: kind 1 sends it, a double click
  // (type 4) as type 5 and twice unless the server type is 5; kind 3 sends
  // it, then its type-9 twin; other kinds send nothing. The last send's
  // result, 0 when nothing was sent.
  int send_by_kind(int kind, control_msg* msg,
                   const std::function<int(const control_msg&)>& send_one);

  // Joins a session thread that ended on its own (a lost session nobody
  // closed), so that the next session can start its own; the connect calls
  // it first.
  void join_ended_session_thread();
  // Marks the session thread started (thread's hook).
  void on_start() override;

  // The session pipe: renewed at every connect and read by the session
  // thread; any thread may write a word into it. False when the word was
  // not delivered.
  bool renew_session_pipe();
  bool write_session_word(int word);

  // Bracket a connect: begin_connect makes the session pipe afresh (see
  // renew_session_pipe) and takes over a pending abort_connect; from then
  // on an abort_connect also writes a word into the pipe to wake the
  // connect's waits.
  void begin_connect();
  void end_connect();
  // After a connect that succeeded: tells the handler the session's video,
  // command channel (when there is one) and audio format, and gives the
  // caller's record the server's type and version.
  void announce_session(bool cmd_channel, const audio_format& format, _server_info* server);

  // Waits ms unless the connect is aborted first (abort_connect, or any word
  // on the session pipe, which then counts as one); true when it was not.
  bool pause_unless_aborted(int64_t ms);

  // Monotonic milliseconds, for deadlines.
  static int64_t monotonic_ms();
  // Sleeps ms (nothing for 0 or less), also through signals.
  static void sleep_ms(long long ms);
  // ms as a poll time-out: 0 for less, at most INT_MAX.
  static int clamp_ms(long long ms);

  // Receives exactly `length` bytes within timeout_ms (-1: no bound), also on
  // a non-blocking socket: length, 0 when the peer closed, -1 on an error or
  // when the time ran out.
  static int recv_within(int fd, void* buffer, int length, int timeout_ms);

  std::atomic<bool> m_abort;
  std::atomic<bool> m_destroyed;
  std::atomic<bool> m_abort_requested;  // abort_connect until allow_connect
  std::atomic<bool> m_connecting;       // between begin_connect and end_connect
  control_manager_handler* m_handler;
  pipe_stream m_session_pipe;
  // Guards the session pipe's descriptors: the session thread renews them
  // while other threads write words.
  lock_mutex m_session_pipe_lock;
  pipe_stream m_interrupt_pipe;
  _server_info m_server;
  std::atomic<int> m_scale_request;
  std::atomic<int> m_switch_request;
  std::atomic<bool> m_skip_login_wait;
  benchmark_collector* m_benchmark;
  // Set when the session thread is started, cleared once it is joined.
  std::atomic<bool> m_thread_started;
  // Set by the session thread's body when it is about to return.
  std::atomic<bool> m_run_ended;

 private:
  // The sweep's threads; stop_fd is the read end of the sweep's stop pipe
  // (-1: none), open until do_probe has joined them.
  void boardcaster(int stop_fd);
  void boardcast_listener(int fd, inet_subnet subnet, int stop_fd);
  // Writes the stop word into whichever sweep pipe exists. Any thread.
  void write_stop_words();

  std::thread m_broadcast_thread;  // started and joined by do_probe
  std::atomic<bool> m_sweeping;
  // The stop pipes of a sweep (the scan of do_probe, and a scan without a
  // queue): opened and closed by the sweep, written by close and destroy;
  // the lock guards their descriptors.
  pipe_stream m_probe_queue_pipe;
  pipe_stream m_probe_list_pipe;
  lock_mutex m_probe_pipe_lock;
  const int m_discovery_port;
  sync_queue<_server_info> m_found;
};

#endif  // VIEWER_CONTROL_MANAGER_H_
