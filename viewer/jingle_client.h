// The application's side of the cloud: drives the cloud module through its
// C interface (cloud/nt_api.h) and turns what the module reports into the
// application's terms: login states for the UI ("internet_login_cb"), the
// presence of the user's desktop servers as _server_info records for the UI
// ("internet_update_roster_cb") and the controller, and a probe of the local
// addresses of a desktop server that publishes them.
//
// Threads: the controller calls in from the main thread; login states
// arrive on the module's status thread, presence on its login thread; each
// local-address probe runs on a thread of its own. The module's callbacks
// reach the one instance under a lock that its destructor also takes, so a
// late callback never meets a half-destroyed glue; destroy() first refuses
// new probes, then waits for the running ones.
//
// Calls: the main thread places and hangs up the call and waits for its
// channels; the module reports channel states on its login and worker
// threads (on_channel_state); the cloud session's readers (decoder threads,
// audio player, command-channel receiver) block inside the module's reads,
// which the call's hang-up ends. The channel flags change under the
// channel-state lock, and every change that matters to a waiting connect
// (all open, a close, a cancel) wakes it. When every channel of a running
// call has closed, the glue ends the cloud session through the cloud
// session manager's abort. A state names its call client and channel but
// not its call: the sessions of earlier calls, whose ends can come after
// the next call is placed, are told apart by counting (set_channel_state).
#ifndef VIEWER_JINGLE_CLIENT_H_
#define VIEWER_JINGLE_CLIENT_H_

#include <atomic>
#include <cstdint>

#include "cloud/nt_api.h"
#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"
#include "runtime/sync_queue.h"
#include "viewer/server_info.h"

class control_manager;

// Implemented by the application controller.
class jingle_client_handler {
 public:
  // A probe of a desktop server's local addresses ended; takes the record.
  virtual void on_xf_handshake_handler(_server_info* record) = 0;
  // Keeps the record (true) unless one with the same uid is listed.
  virtual bool add_server(_server_info* record) = 0;

 protected:
  ~jingle_client_handler() {}
};

class jingle_client {
 public:
  jingle_client();
  virtual ~jingle_client();
  jingle_client(const jingle_client&) = delete;
  jingle_client& operator=(const jingle_client&) = delete;

  void set_handler(jingle_client_handler* handler) { m_handler = handler; }
  void set_lan_manager(control_manager* manager) { m_lan_manager = manager; }
  // The cloud session manager, aborted (with notification) when every
  // channel of its call has closed.
  void set_wan_manager(control_manager* manager) { m_wan_manager = manager; }
  void set_features(uint8_t a, uint8_t b) {
    m_feature_a = a;
    m_feature_b = b;
  }

  // Keeps copies of the account and the password for the next login.
  void init(const char* account, const char* password);
  // Creates (once per process) or reuses the module's context and installs
  // the account, device name and callbacks.
  void jingle_init();
  // Logs out when logged in or logging in, else logs in.
  void service_login_request();
  bool jingle_login(const char* account, const char* password);
  void jingle_logout();
  void enable_st_listen(bool on);
  void set_server_list_buffer(const char* text);
  const char* server_list_buffer() const { return m_server_list; }
  // The module's server choice for the next logins, module-wide: a fixed
  // server (an address, or "auto" to rotate over the built-in list again),
  // or a new blank-separated rotation list. Nothing in the program calls
  // them.
  void set_server_to_cloud(const char* address);
  void set_serverlist_to_cloud(const char* text);
  // Without wait the last state; with wait the next one reported (0 once the
  // listening is switched off).
  virtual int get_login_status(bool wait);
  // Asks which channels the desktop server offers.
  void request_info(const char* jid);
  virtual int channel_count() const { return m_channel_count; }

  // The call's operations, virtual so that the cloud session manager can be
  // tested without a cloud. Main thread, except read and write (any
  // application thread, one reader per channel).
  virtual void jingle_call_init();
  // Places the call; the channel flags start afresh for it, and what the
  // sessions of earlier calls still report no longer counts. False when no
  // call could be placed (no cloud login, or the module has no call client):
  // no channel of it will ever open.
  virtual bool jingle_call_to(const char* jid);
  // Posts the hang-up and returns at once; the module then closes the
  // channels, which ends every blocked read.
  virtual void jingle_hang_up();
  // 0 seconds: whether every expected channel is open, at once. Otherwise
  // waits (whole seconds) until every expected channel is open, a channel
  // reports closed, cancel_channel_wait is called, or *abort (when given) is
  // found set; then tells whether every expected channel is open.
  virtual bool wait_channels(int seconds, const std::atomic<bool>* abort = nullptr);
  // Wakes a wait_channels (the UI's "cancel", stop and quit).
  virtual void cancel_channel_wait();
  // While every expected channel is open: the module's result (bytes read,
  // blocking until the channel delivers; 1 for a write, whose data the
  // module copies). Otherwise, or when the module fails: -1.
  virtual int read(int channel, void* buffer, int length);
  virtual int write(int channel, const void* data, int length);
  // The module's channel-state callback; reaches the one instance.
  static void on_channel_state(ZEL_CallClient* client, int channel, int state, int reserved);
  // Two letters "x-y" naming the channel's connection, or null; the caller
  // frees it with delete[].
  char* get_connection_type(int channel);
  void destroy();

  // The module's login-status callback; reaches the one instance.
  static void on_login_status(ZEL_DeskShare* session, nt_login_status status);
  // The module's roster callback; reaches the one instance.
  static void on_roster(nt_ctx* ctx, int show, const char* jid, const char* computer_name,
                        const char* status_text);

  // The next presence record (waiting), null once the queue is closed. The
  // caller frees it.
  _server_info* pop_server_info();
  // Local-address probes still running.
  int running_probes();

  // The type text after the jid's first '/' up to the next ':', and bit 0
  // of the hexadecimal number after that ':' as the local-address flag.
  static void parse_jingle_type(const char* jid, char* type, size_t type_size, uint8_t* is_upnp);

 protected:
  // Channels expected for the next call: 3, or 4 with the command and data
  // channels (request_info's answer).
  void set_channel_count(int count);

 private:
  struct Status {
    int32_t state;
  };

  void handle_login_status(int state, int code);
  void handle_roster(int show, const char* jid, const char* computer_name,
                     const char* status_text);
  void notify_roster(const _server_info* record);
  void start_request_upnp_list(_server_info* record);
  void request_upnp_list_multi(_server_info* record);
  struct probe_start {
    jingle_client* glue;
    _server_info* record;
  };
  static void* probe_main(void* arg);
  void push_state();
  void free_secrets();
  void refresh_server_list();
  // One session state of a call client's call, as the module reports it.
  void set_channel_state(ZEL_CallClient* client, int channel, int state);
  // Under m_channel_lock: the current call's channel opened or closed;
  // true when that closed the running call.
  bool apply_channel_state(int channel, bool open);
  // The flags start afresh for a call of that call client.
  void begin_call(ZEL_CallClient* client);
  // A login's end: the flags, and no session of its call client counts.
  void clear_channel_flags();

  nt_ctx* m_ctx;
  nt_call* m_call;
  char* m_account;
  char* m_password;  // wiped once the login has it, and before it is freed
  std::atomic<int32_t> m_login_state;
  std::atomic<bool> m_status_listen;
  uint8_t m_feature_a;
  uint8_t m_feature_b;
  std::atomic<int32_t> m_login_code;
  char m_server_list[kNtServerListBytes];  // always terminated
  uint8_t m_channel_ready[4];  // under m_channel_lock
  std::atomic<bool> m_all_ready;
  int32_t m_channel_count;
  // Counts the closes and cancels that end a channel wait; under
  // m_channel_lock.
  uint64_t m_channel_wakes;
  // A channel of the current call closed (also before a wait began); under
  // m_channel_lock, cleared when a call is placed.
  bool m_channel_lost;
  // The current call's call client, as its states name it; under
  // m_channel_lock.
  ZEL_CallClient* m_call_client;
  // That call client's sessions per channel that have begun (their first
  // state) and not ended (13), and of these the ones of calls before the
  // current one; under m_channel_lock.
  int m_open_sessions[4];
  int m_earlier_sessions[4];
  control_manager* m_lan_manager;
  control_manager* m_wan_manager;
  jingle_client_handler* m_handler;
  sync_queue<_server_info> m_servers;
  sync_queue<Status> m_status_queue;
  lock_mutex m_probe_lock;
  lock_cond m_probe_cond;
  int m_probes;  // under m_probe_lock
  // Under m_probe_lock: destroy() has begun; no probe starts (until the
  // next init).
  bool m_closing;
  lock_mutex m_channel_lock;
  lock_cond m_channel_cond;
};

#endif  // VIEWER_JINGLE_CLIENT_H_
