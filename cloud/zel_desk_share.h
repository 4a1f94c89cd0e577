// The cloud module's session controller: one per process, created by
// nt_init. It runs one login (or one in-band registration) at a time on a
// login thread of its own, chooses the XMPP server, probes the XMPP port and
// falls back to direct TLS on the TLS port, builds the login's objects (the
// XMPP thread object, XmppPump, ZEL_CallClient, XmppSocket), runs the XMPP
// message loop until logout, and reports login states to the application.
// (Each login also creates the media engine of its cloud calls.)
//
// Threads and ownership:
// - The application's threads call Login, Register, Logout, the server-list
//   calls and the requests. Login and Register return at once; Logout
//   returns when the login thread has ended (joined), or after the logout
//   time-out while a login is still starting, which then goes on.
// - The login thread runs the login body and then the XMPP message loop,
//   which carries the XMPP client, every XMPP task, the call client and the
//   console's login-thread commands. It alone creates and deletes the
//   login's objects (ReleaseLogin, under the call-client lock). Logout ends
//   it by posting MSG_STOP, whose handler disconnects and leaves the loop;
//   nothing of a login is touched from another thread while it runs.
// - The status thread (started by the constructor) delivers login states to
//   the application's login-status callback, runs the login watchdog, and
//   runs the logout that an error state asks for before it reports it.
// - The controller owns the status thread, the command console and the
//   thread registry for its whole life; the destructor stops and deletes
//   them in that order. Destroy it only with no login running (nt_destroy
//   logs out first).
// Locks, in order: the logout lock before the login-state lock; the
// call-client lock is taken alone, or under the logout lock alone, or
// under the request lock (which serialises the single-target requests and
// is held during their waits, never by the login thread). The module-wide
// server lists have a lock of their own, never held with another.
#ifndef CLOUD_ZEL_DESK_SHARE_H_
#define CLOUD_ZEL_DESK_SHARE_H_

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"
#include "xmpp/jid.h"

struct nt_ctx;
struct nt_call;
class AudioChannelState_CallBack;
class CmdConsole;
class LoginState;
class XmppPump;
class XmppSocket;
class ZEL_CallClient;
namespace buzz {
class UpnpCallback;
struct XmppClientSettings;
}
namespace cricket {
class ZEL_MediaEngine;
}
namespace talk_base {
class Thread;
class ThreadManager;
}  // namespace talk_base

// An int behind a mutex of its own.
class FlagCell {
 public:
  void set(int value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_value = value;
  }
  int get() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_value;
  }

 private:
  std::mutex m_lock;
  int m_value = 0;
};

class ZEL_DeskShare : public sigslot::has_slots {
 public:
  // Login states.
  enum { LOGIN_IDLE = 0, LOGIN_STARTING = 1, LOGIN_RUNNING = 2 };

  // Adopts the calling thread as a message thread and starts the status
  // thread.
  ZEL_DeskShare();
  ~ZEL_DeskShare() override;

  void set_context(nt_ctx* ctx) { m_ctx = ctx; }
  nt_ctx* context() const { return m_ctx; }

  // 1 when a login thread was started, 0 when refused (a login or
  // registration is starting or running, or the account is invalid).
  int Login(const char* account, const char* password, const char* platform_id,
            const char* product_id, const char* oem_id, const char* version);
  int Register(const char* account, const char* password, const char* email);
  void Logout();
  // Logs out until no login thread is left (for the destruction).
  void LogoutAll();

  // The socket's status signal and the watchdog: a logout.
  void OnXmppSocketStatusUpdate(int status);
  // Status thread: logs out first for an error state, then reports.
  void OnLoginState(LoginState* state);
  // Login thread: a server list received at login.
  void OnServerListChange(const std::vector<std::string>& servers);

  // Module-wide server lists (any thread).
  static void GetServerList(char* out, size_t size);
  static void SetServerList(const char* text);
  static void SetServer(const char* address);
  // The server a login of a maker account takes next (rotation).
  static std::string NextServer();
  // Forgets the lists and the fixed server (tests).
  static void ResetServerLists();

  // Commands of the C interface, posted to the login thread.
  bool PostCall(const std::string& jid);
  void PostHangUp();
  // Requests to a desktop server, by its full JID; the ERROR_API_ code, or
  // 0 once an answer came or the time ran out. Channel options and the
  // single address list go into the context record (one such request at a
  // time; a second caller waits for the first); the per-JID list into out
  // (*length bytes of room in, the bytes copied out).
  uint32_t RequestInfo(const char* jid, int options);
  uint32_t RequestUpnpList(const char* jid);
  uint32_t RequestUpnpListMulti(const char* jid, void* out, int* length);
  // A JID text a request can be sent to: a valid JID that fits a stanza's
  // address.
  static bool IsRequestJid(const char* jid);
  // Links the handle (a new one when *call is null) with the current
  // login's call client, both ways; false when no call client can place
  // calls.
  bool LinkCallHandle(nt_call** call);
  // Sends the bytes on the current call's control channel (the call
  // client's SendControl, which copies them): its result, or -1 without a
  // login's call client. With a call client the buffer (from malloc) is
  // taken over and freed; at -1 the caller keeps it. Any thread.
  int SendData(int channel, void* data, int length);

  // Command handlers, on the login thread.
  void DoCall(const std::string& jid);
  void DoHangUp();
  void DoRequestInfo(const std::string& jid, uint32_t options);
  void DoQueryUpnp(const std::string& jid);
  void DoQueryUpnpMulti(const std::string& jid);
  // A query whose waiter is done: query (null: the call client's own) ends.
  void DoEndQuery(buzz::UpnpCallback* query, const std::string& jid);
  // MSG_STOP: Stop, then the login loop ends.
  void StopLogin();
  // Both keep-alive flags off, the call hung up, the stream closed.
  void Stop();
  int SendPing();
  int SendHeartBeat();
  void Refresh();

  // Call client signals, on the login thread.
  void OnPingStart();
  void OnPingStop();
  void OnPresentStart();
  void OnPresentStop();
  void OnLoggedIn();

  // The generation of the login started last (0 before the first).
  uint32_t login_generation();
  int login_state();
  bool has_login_thread();
  talk_base::Thread* status_thread() { return m_status_thread; }
  CmdConsole* console() { return m_console; }
  int ping_flag() { return m_ping_flag.get(); }
  int heart_beat_flag() { return m_heart_beat_flag.get(); }

  // The XMPP password of an account: the MD5 digest of the password and the
  // salt for a tagged account, else the password itself.
  static std::string XmppPassword(const std::string& account, const std::string& password);
  // 1 when a TCP connection to address opened within the probe time, else
  // 0 (a refused connection, or one that reached the probe's own socket on
  // loopback, counts as no answer).
  static int ProbeXmppPort(const talk_base::SocketAddress& address);

 private:
  // Refuses (false, logged) while a login or registration is starting or
  // running; else the login is starting under a new generation.
  bool BeginStart(bool register_mode);
  // Checks the account and starts the login thread (or, in server mode,
  // runs the body here); on an invalid account reports {4, 4} and {7, 0}.
  int StartBody(const char* account, bool register_mode);
  // Keeps a start's arguments for the login thread (null as empty); the
  // password held before is wiped first.
  void StoreStartArguments(const char* account, const char* password, const char* email,
                           const char* platform_id, const char* product_id, const char* oem_id,
                           const char* version);
  static void* startLogin(void* self);
  static void* startRegister(void* self);
  // Login thread: the stored start arguments into settings (user, host,
  // resource, e-mail, identity strings) and password; the stored password
  // is wiped. Returns the account.
  std::string TakeStartArguments(buzz::XmppClientSettings* settings, std::string* password);
  int RunLogin();
  int RunRegister();
  // Thread object, pump and call client of a login, on the login thread.
  void CreateLoginObjects();
  // The message loop until MSG_STOP, then the release.
  void RunLoop();
  void ReleaseLogin();
  void PostLoginState(int type, int code);
  // One state and code to the application's login_status_cb, if it set one.
  void ReportLoginStatus(int32_t state, int32_t code);
  // The computer name the application gave nt_login, or empty.
  std::string ComputerName() const;
  // One ping or heart-beat stanza through the call client's XMPP client.
  void SendPackage(int kind, const std::string& computer_name);
  void SetLoginState(int state);
  void WipeSecrets();
  int StartLoginThread(void* (*entry)(void*));
  // With the logout lock: joins a login thread whose body has ended.
  void JoinEndedLoginLocked();
  // A channel-options (info) or single address-list request.
  uint32_t RequestSingle(const char* jid, bool info, uint32_t options);
  // With the call-client lock: has the login thread end query (see
  // DoEndQuery), which it then deletes.
  void PostEndQueryLocked(buzz::UpnpCallback* query, const std::string& jid);

  nt_ctx* m_ctx;
  pthread_t m_login_thread;
  bool m_has_login_thread;  // under the logout lock
  buzz::Jid m_jid;          // login thread while a login runs
  XmppPump* m_pump;
  ZEL_CallClient* m_call_client;
  XmppSocket* m_socket;
  // One login's; the call client's media session client takes it at
  // stream open.
  cricket::ZEL_MediaEngine* m_media_engine;
  // Server mode: the audio-state adapter of the login's engine.
  std::unique_ptr<AudioChannelState_CallBack> m_audio_state_callback;
  talk_base::Thread* m_xmpp_thread;
  talk_base::Thread* m_previous_thread;  // the login thread's current before
  CmdConsole* m_console;
  talk_base::Thread* m_status_thread;
  talk_base::ThreadManager* m_thread_manager;
  int m_login_state;  // under m_login_state_lock
  uint32_t m_generation;  // under m_login_state_lock
  std::mutex m_call_client_lock;
  std::mutex m_request_lock;  // one single-target request at a time
  std::mutex m_logout_lock;
  std::mutex m_login_state_lock;
  FlagCell m_heart_beat_flag;
  FlagCell m_ping_flag;
  // The start arguments; the password is wiped once the login body has
  // taken it, and at logout.
  std::mutex m_secret_lock;
  std::string m_account;
  std::string m_password;
  std::string m_email;
  std::string m_platform_id;
  std::string m_product_id;
  std::string m_oem_id;
  std::string m_version;
};

#endif  // CLOUD_ZEL_DESK_SHARE_H_
