// The application's side of the cloud: drives the cloud module through its
// C interface (platform/nt_api.h) and turns what the module reports into the
// application's terms.
//
// This holds what the controller and the UI need for login, logout, the
// channel-options request, the wait for a call's channels and hang-up. The
// presence records, the local-address probes and the channel reads and
// writes of a cloud session arrive with the cloud module.
#ifndef VIEWER_JINGLE_CLIENT_H_
#define VIEWER_JINGLE_CLIENT_H_

#include <atomic>
#include <cstdint>

#include "platform/nt_api.h"
#include "runtime/lock_cond.h"
#include "runtime/lock_mutex.h"
#include "runtime/sync_queue.h"

class control_manager;
struct _server_info;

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
  // Without wait the last state; with wait the next one reported (0 once the
  // listening is switched off).
  int get_login_status(bool wait);
  // Asks which channels the desktop server offers.
  void request_info(const char* jid);
  int channel_count() const { return m_channel_count; }
  void jingle_hang_up();
  // Waits (whole seconds) until every expected channel is open.
  bool wait_channels(int seconds);
  // Wakes a wait_channels (the UI's "cancel").
  void cancel_channel_wait();
  // Two letters "x-y" naming the channel's connection, or null; the caller
  // frees it with delete[].
  char* get_connection_type(int channel);
  void destroy();

  // The module's login-status callback; reaches the one instance.
  static void on_login_status(ZEL_DeskShare* session, nt_login_status status);

 private:
  struct Status {
    int32_t state;
  };

  void handle_login_status(int state, int code);
  void push_state();
  void free_secrets();
  void refresh_server_list();

  nt_ctx* m_ctx;
  nt_call* m_call;
  char* m_account;
  char* m_password;  // wiped before it is freed
  std::atomic<int32_t> m_login_state;
  std::atomic<bool> m_status_listen;
  uint8_t m_feature_a;
  uint8_t m_feature_b;
  std::atomic<int32_t> m_login_code;
  char m_server_list[512];
  std::atomic<bool> m_all_ready;
  int32_t m_channel_count;
  control_manager* m_lan_manager;
  jingle_client_handler* m_handler;
  sync_queue<Status> m_status_queue;
  lock_mutex m_channel_lock;
  lock_cond m_channel_cond;
};

#endif  // VIEWER_JINGLE_CLIENT_H_
