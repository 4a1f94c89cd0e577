/*
 * Drives one desk-share login or registration from start to logout. Login and Register check and
 * mark the state under the logout and state locks and store their arguments under the secret lock.
 * The body then runs on a new login thread or, in server mode (mode 1), on the caller's own
 * thread. The body builds the XMPP pump, the call client and the media engine, connects the call
 * client's signals and runs the login thread's loop until a stop, after which ReleaseLogin takes
 * everything down. C-interface commands reach the login thread as messages posted to the console,
 * request calls wait on events shared with the call client, and a process-wide set of server lists
 * picks the XMPP server by rotation.
 */
#include "cloud/zel_desk_share.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "cloud/audio_channel_state_callback.h"
#include "cloud/cloud_constants.h"
#include "cloud/cmd_console.h"
#include "cloud/console_print.h"
#include "cloud/context_text.h"
#include "session/control_data.h"
#include "session/zel_media_engine.h"
#include "cloud/nt_api.h"
#include "cloud/package_sender_task.h"
#include "cloud/upnp_address_info.h"
#include "cloud/upnp_callback.h"
#include "cloud/wiping_crypt_string.h"
#include "cloud/xmpp_pump.h"
#include "cloud/xmpp_socket.h"
#include "cloud/zel_call_client.h"
#include "platform/self_connect.h"
#include "platform/settings.h"
#include "talk/base/md5.h"
#include "talk/base/ssl_adapter.h"
#include "talk/base/thread.h"
#include "talk/base/thread_manager.h"
#include "talk/base/time_utils.h"
#include "talk/base/zel_log_message.h"
#include "xmpp/constants.h"
#include "xmpp/xmpp_client.h"
#include "xmpp/xmpp_client_settings.h"

namespace {

// Codes given to LogXmppRelatedError; the logout time-out is also reported to the login status
// callback as the code of an NT_LOGIN_ERROR.
const uint32_t ERROR_XMPP_ACCOUNT_INVALID = 0xA1020001;
const uint32_t ERROR_XMPP_LOGIN_ALREADY = 0xA1020002;
const uint32_t ERROR_XMPP_REGISTER_ALREADY = 0xA1020003;
const uint32_t ERROR_XMPP_LOGOUT_TIMEOUT = 0xA1020004;

// The server lists, shared by every controller of the process.
struct ServerLists {
  // Guards every field below; each function here that reads or writes the lists takes it for its
  // whole body.
  std::mutex lock;
  // A server named by SetServer: while it is non-empty, NextServer returns it and the server's own
  // list changes are ignored.
  std::string fixed;
  // The rotation list, filled from the server's list (defaults appended), from SetServerList, or
  // from the defaults when empty.
  std::vector<std::string> active;
  std::vector<std::string> defaults;
  // Index of the next active server; NextServer takes it modulo the list's size, so a list
  // shortened by SetServerList cannot push it out of range.
  unsigned rotation = 0;
};

ServerLists& server_lists() {
  // Allocated once and never deleted, so the lists stay usable by any thread that reaches them
  // while the process exits; the function-local static is initialised once even under concurrent
  // first calls.
  static ServerLists* lists = new ServerLists();
  return *lists;
}

// With the lists' lock: the two bridge hosts, once.
void FillDefaultsLocked(ServerLists& lists) {
  // Filled only while empty; ResetServerLists empties them, so the next call reads both settings
  // again.
  if (!lists.defaults.empty()) return;
  lists.defaults.push_back(vexa::settings::cloud_bridge_host_1());
  lists.defaults.push_back(vexa::settings::cloud_bridge_host_2());
}

// Turns a ping or heart-beat loop's flag on (1) or off (0) and prints the
// switched line; false, with the already line, when it was so before.
bool SwitchLoop(FlagCell* flag, int on, const char* already_line, const char* switched_line) {
  // Compared as booleans, so any non-zero flag counts as on; a request for the state the flag
  // already has changes nothing.
  if ((flag->get() != 0) == (on != 0)) {
    CloudConsolePrint("%s", already_line);
    return false;
  }
  CloudConsolePrint("%s", switched_line);
  flag->set(on);
  return true;
}

}  // namespace

// Only the thread manager, the console and a running status thread live as long as this object;
// the pump, call client, engine and XMPP thread are made per login.
ZEL_DeskShare::ZEL_DeskShare()
    : m_ctx(nullptr),
      m_login_thread(),
      m_has_login_thread(false),
      m_pump(nullptr),
      m_call_client(nullptr),
      m_socket(nullptr),
      m_media_engine(nullptr),
      m_xmpp_thread(nullptr),
      m_previous_thread(nullptr),
      m_console(nullptr),
      m_status_thread(nullptr),
      m_thread_manager(nullptr),
      m_login_state(LOGIN_IDLE),
      m_generation(0) {
  m_thread_manager = new talk_base::ThreadManager();
  m_console = new CmdConsole(this);
  m_status_thread = new talk_base::Thread();
  m_status_thread->Start();
}

ZEL_DeskShare::~ZEL_DeskShare() {
  // The status thread stops before the console is deleted, so no login state still queued for the
  // console is handled after it is gone.
  m_status_thread->Stop();
  delete m_status_thread;
  m_status_thread = nullptr;
  delete m_console;
  m_console = nullptr;
  delete m_thread_manager;
  m_thread_manager = nullptr;
  WipeSecrets();
}

// Grows by one at each accepted start; the watchdog and logged-in messages carry the value read
// when they were posted.
uint32_t ZEL_DeskShare::login_generation() {
  std::lock_guard<std::mutex> lock(m_login_state_lock);
  return m_generation;
}

int ZEL_DeskShare::login_state() {
  std::lock_guard<std::mutex> lock(m_login_state_lock);
  return m_login_state;
}

bool ZEL_DeskShare::has_login_thread() {
  // Read under the logout lock because StartLoginThread and JoinEndedLoginLocked change the flag
  // under that lock.
  std::lock_guard<std::mutex> lock(m_logout_lock);
  return m_has_login_thread;
}

void ZEL_DeskShare::SetLoginState(int state) {
  std::lock_guard<std::mutex> lock(m_login_state_lock);
  m_login_state = state;
}

void ZEL_DeskShare::PostLoginState(int type, int code) {
  // Nothing is posted while the status thread or console is missing; the LoginState travels with
  // the message.
  if (m_status_thread != nullptr && m_console != nullptr)
    m_status_thread->Post(m_console, MSG_LOGIN_STATE, new LoginState(type, code));
}

void ZEL_DeskShare::WipeSecrets() {
  std::lock_guard<std::mutex> lock(m_secret_lock);
  WipeText(&m_password);
}

void ZEL_DeskShare::JoinEndedLoginLocked() {
  // The caller holds m_logout_lock. A thread cannot join itself, so when this runs on the login
  // thread (a logout started from its own handlers) the join is skipped and the flag stays set for
  // a later start or logout.
  if (!m_has_login_thread) return;
  if (pthread_equal(pthread_self(), m_login_thread)) return;
  pthread_join(m_login_thread, nullptr);
  m_has_login_thread = false;
}

int ZEL_DeskShare::StartLoginThread(void* (*entry)(void*)) {
  std::lock_guard<std::mutex> lock(m_logout_lock);
  // The flag is set only when pthread_create succeeds; the new thread gets this object as its
  // argument.
  if (pthread_create(&m_login_thread, nullptr, entry, this) != 0) return 0;
  m_has_login_thread = true;
  return 1;
}

// ---- login and registration start ------------------------------------------

bool ZEL_DeskShare::BeginStart(bool register_mode) {
  // The same lock order as Logout (logout lock, then state lock). Only an idle login may start:
  // the state becomes STARTING and the generation grows by one, so the third accepted start since
  // construction carries generation 3.
  std::lock_guard<std::mutex> logout(m_logout_lock);
  std::lock_guard<std::mutex> lock(m_login_state_lock);
  if (m_login_state != LOGIN_IDLE) {
    if (register_mode)
      LogXmppRelatedError(ERROR_XMPP_REGISTER_ALREADY, "ERROR_XMPP_REGISTER_ALREADY");
    else
      LogXmppRelatedError(ERROR_XMPP_LOGIN_ALREADY, "ERROR_XMPP_LOGIN_ALREADY");
    return false;
  }
  // The previous login's thread has left its loop; let it finish.
  JoinEndedLoginLocked();
  m_login_state = LOGIN_STARTING;
  ++m_generation;
  return true;
}

// Only a valid JID with a node goes on, so "user@host/res" starts and "host" alone takes the error
// branch with NT_LOGIN_ERROR code 4. In server mode the body runs here, so Login returns only
// after that login's loop has ended.
int ZEL_DeskShare::StartBody(const char* account, bool register_mode) {
  buzz::Jid jid(account != nullptr ? account : "");
  if (jid.IsValid() && !jid.Node().empty()) {
    if (m_ctx != nullptr && m_ctx->mode == 1) {
      if (register_mode)
        RunRegister();
      else
        RunLogin();
      return 1;
    }
    if (StartLoginThread(register_mode ? &ZEL_DeskShare::startRegister
                                       : &ZEL_DeskShare::startLogin))
      return 1;
    // No thread started: the stored password is wiped and the state returns to idle, so a later
    // Login may try again.
    ZLOG(LS_ERROR) << "the login thread could not be started";
    WipeSecrets();
    PostLoginState(NT_LOGIN_QUIT, 0);
    SetLoginState(LOGIN_IDLE);
    return 0;
  }
  PostLoginState(NT_LOGIN_ERROR, 4);
  WipeSecrets();
  // With no login objects made yet, ReleaseLogin deletes nothing that exists but still posts
  // NT_LOGIN_QUIT, so the console sees the error followed by a quit.
  ReleaseLogin();
  SetLoginState(LOGIN_IDLE);
  LogXmppRelatedError(ERROR_XMPP_ACCOUNT_INVALID, "ERROR_XMPP_ACCOUNT_INVALID");
  return 0;
}

void ZEL_DeskShare::StoreStartArguments(const char* account, const char* password,
                                        const char* email, const char* platform_id,
                                        const char* product_id, const char* oem_id,
                                        const char* version) {
  // Null arguments become empty strings; the old password is wiped before the new one replaces it.
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  std::lock_guard<std::mutex> lock(m_secret_lock);
  m_account = text(account);
  WipeText(&m_password);
  m_password = text(password);
  m_email = text(email);
  m_platform_id = text(platform_id);
  m_product_id = text(product_id);
  m_oem_id = text(oem_id);
  m_version = text(version);
}

int ZEL_DeskShare::Login(const char* account, const char* password, const char* platform_id,
                         const char* product_id, const char* oem_id, const char* version) {
  // Only Login posts NT_LOGIN_START; a registration reports no start state.
  if (!BeginStart(false)) return 0;
  PostLoginState(NT_LOGIN_START, 0);
  StoreStartArguments(account, password, nullptr, platform_id, product_id, oem_id, version);
  return StartBody(account, false);
}

int ZEL_DeskShare::Register(const char* account, const char* password, const char* email) {
  if (!BeginStart(true)) return 0;
  StoreStartArguments(account, password, email, nullptr, nullptr, nullptr, nullptr);
  return StartBody(account, true);
}

void* ZEL_DeskShare::startLogin(void* self) {
  static_cast<ZEL_DeskShare*>(self)->RunLogin();
  return nullptr;
}

void* ZEL_DeskShare::startRegister(void* self) {
  static_cast<ZEL_DeskShare*>(self)->RunRegister();
  return nullptr;
}

std::string ZEL_DeskShare::XmppPassword(const std::string& account,
                                        const std::string& password) {
  // Accounts whose text contains kCloudAccountTag log in with the MD5 digest of the password
  // followed by the salt setting; any other account uses the password as given. The salted text is
  // wiped once hashed.
  if (account.find(kCloudAccountTag) == std::string::npos) return password;
  std::string salted = password + vexa::settings::cloud_password_salt();
  std::string digest = talk_base::MD5(salted);
  WipeText(&salted);
  return digest;
}

// ---- the login body ------------------------------------------------------------

std::string ZEL_DeskShare::TakeStartArguments(buzz::XmppClientSettings* settings,
                                              std::string* password) {
  // Runs at the head of each login or register body, on the thread that will run the loop.
  talk_base::InitializeSSL();
  std::string account;
  {
    std::lock_guard<std::mutex> lock(m_secret_lock);
    account = m_account;
    // The swap hands the stored password to the caller without a copy; the member then holds the
    // caller's old value, which is wiped at once.
    password->swap(m_password);
    WipeText(&m_password);
    settings->register_email = m_email;
    settings->platform_id = m_platform_id;
    settings->product_id = m_product_id;
    settings->oem_id = m_oem_id;
    settings->version = m_version;
  }
  // m_jid is written here, outside the secret lock, by the thread running the body.
  m_jid = buzz::Jid(account);
  settings->user = m_jid.Node();
  settings->host = m_jid.Domain();
  if (m_ctx != nullptr)
    settings->resource = ContextText(m_ctx->client_tag);
  settings->protocol = 0;  // TCP
  settings->proxy_port = 80;
  return account;
}

int ZEL_DeskShare::RunLogin() {
  buzz::XmppClientSettings settings;
  std::string password;
  std::string account = TakeStartArguments(&settings, &password);
  {
    std::string xmpp_password = XmppPassword(account, password);
    WipeText(&password);
    settings.pass = talk_base::CryptString(WipingCryptStringImpl(xmpp_password));
    WipeText(&xmpp_password);
  }
  bool server_mode = m_ctx != nullptr && m_ctx->mode == 1;
  bool use_port_443 = m_ctx != nullptr && m_ctx->use_port_443 != 0;
  // Port 443 goes without TLS and allows plain authentication; the non-443 path keeps TLS on
  // unless its probe fails below.
  settings.use_tls = !use_port_443;
  settings.allow_plain = use_port_443;

  std::string server;
  std::string maker_domain =
      buzz::Jid("", vexa::settings::cloud_account_domain(), "").Domain();
  // Accounts outside the cloud account domain use the public talk server. Inside it, client mode
  // takes the next server of the rotation and server mode leaves the host empty.
  if (m_jid.Domain() != maker_domain)
    server = buzz::STR_PUBLIC_TALK_SERVER;
  else if (!server_mode)
    server = NextServer();

  talk_base::SocketAddress address;
  // A server that gives no connection on the XMPP port within the probe time switches this login
  // to port 443.
  if (!use_port_443) {
    talk_base::SocketAddress probe(server, static_cast<int>(vexa::settings::cloud_xmpp_port()),
                                   true);
    if (ProbeXmppPort(probe))
      address = probe;
    else
      use_port_443 = true;
  }
  if (use_port_443) {
    // Written back to the context, so every later login of this context starts on port 443 without
    // probing.
    if (m_ctx != nullptr) m_ctx->use_port_443 = 1;
    settings.use_tls = false;
    settings.allow_plain = true;
    address = talk_base::SocketAddress(
        server, static_cast<int>(vexa::settings::cloud_xmpp_tls_port()), true);
  }
  settings.server = address;

  ZLOG(LS_INFO) << "xmpp server address: " << server;
  CloudConsolePrint("Logging in as %s [server = %s] \n", m_jid.ToString().c_str(),
                    server.c_str());

  CreateLoginObjects();
  m_call_client->SignalPresentStart.connect(this, &ZEL_DeskShare::OnPresentStart);
  m_call_client->SignalPresentStop.connect(this, &ZEL_DeskShare::OnPresentStop);
  m_call_client->SignalPingStart.connect(this, &ZEL_DeskShare::OnPingStart);
  m_call_client->SignalPingStop.connect(this, &ZEL_DeskShare::OnPingStop);
  m_call_client->SignalLoggedIn.connect(this, &ZEL_DeskShare::OnLoggedIn);
  m_call_client->set_context(m_ctx);
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    // The engine is made under the call-client lock together with its link to the call client, so
    // C-interface threads see both or neither. Only server mode gets the audio channel-state
    // callback.
    m_media_engine = new cricket::ZEL_MediaEngine(m_ctx != nullptr ? m_ctx->mode : 0);
    if (m_ctx != nullptr && m_ctx->mode == 1) {
      m_audio_state_callback.reset(
          new AudioChannelState_CallBack(m_ctx->audio_channel_state_cb));
      m_media_engine->SetAudioChannelStateCallBack(m_audio_state_callback.get());
    }
    m_call_client->set_media_engine(m_media_engine);
  }

  m_socket = new XmppSocket(0, use_port_443 ? 1 : 0);
  // Direct TLS is verified for the account's domain, as STARTTLS is.
  m_socket->set_tls_host(m_jid.Domain());
  m_call_client->set_socket(m_socket);
  m_socket->SignalStatusUpdate.connect(this, &ZEL_DeskShare::OnXmppSocketStatusUpdate);
  m_pump->client()->SignalServerListChange.connect(this, &ZEL_DeskShare::OnServerListChange);

  // The watchdog goes to the console on the status thread after the watchdog time and carries the
  // generation read now.
  m_status_thread->PostDelayed(static_cast<int>(vexa::settings::cloud_login_watchdog_ms()),
                               m_console, MSG_LOGIN_WATCHDOG,
                               new LoginGeneration(login_generation()));

  m_pump->DoLogin(settings, m_socket, nullptr);
  // Gateway discovery starts only after DoLogin, and only in server mode.
  if (server_mode) m_call_client->StartSsdp();
  // Blocks until the login thread's loop stops and the login objects are released; the result is
  // always 1.
  RunLoop();
  return 1;
}

int ZEL_DeskShare::RunRegister() {
  buzz::XmppClientSettings settings;
  std::string password;
  TakeStartArguments(&settings, &password);
  // The registration password goes both into the crypt string and, plainly, into
  // register_password, which is wiped as soon as DoRegister has it.
  settings.pass = talk_base::CryptString(WipingCryptStringImpl(password));
  settings.register_password = password;
  WipeText(&password);
  settings.use_tls = false;

  std::string server;
  {
    ServerLists& lists = server_lists();
    std::lock_guard<std::mutex> lock(lists.lock);
    FillDefaultsLocked(lists);
    // Registration always uses the first default host on the XMPP port without TLS; neither the
    // rotation nor a fixed server applies.
    server = lists.defaults[0];
  }
  settings.server =
      talk_base::SocketAddress(server, static_cast<int>(vexa::settings::cloud_xmpp_port()), true);
  CloudConsolePrint("Register %s\n", m_jid.ToString().c_str());

  // No signals, engine or call handlers are connected for a registration, so ReleaseLogin finds no
  // engine to delete.
  CreateLoginObjects();
  m_socket = new XmppSocket(0, 0);
  m_call_client->set_socket(m_socket);
  m_pump->DoRegister(settings, m_socket, nullptr);
  WipeText(&settings.register_password);
  RunLoop();
  return 1;
}

void ZEL_DeskShare::CreateLoginObjects() {
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  // The new thread becomes this OS thread's current thread before the pump and call client are
  // made, so everything made after it finds it as the current thread. The previous one is kept for
  // ReleaseLogin to restore. The lock lets commands see the thread, pump and call client only
  // together.
  m_xmpp_thread = new talk_base::Thread();
  m_previous_thread = talk_base::ThreadManager::CurrentThread();
  talk_base::ThreadManager::SetCurrent(m_xmpp_thread);
  m_pump = new XmppPump();
  m_call_client = new ZEL_CallClient(m_pump->client(), m_console, m_status_thread);
}

void ZEL_DeskShare::RunLoop() {
  // Run returns when StopLogin stops the thread. The state is idle before the release runs; a
  // start that comes meanwhile in the threaded mode joins this thread in BeginStart, and so waits
  // until the release has ended.
  SetLoginState(LOGIN_RUNNING);
  m_xmpp_thread->Run();
  SetLoginState(LOGIN_IDLE);
  ReleaseLogin();
}

void ZEL_DeskShare::ReleaseLogin() {
  ZEL_CallClient* call_client;
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    call_client = m_call_client;
    m_call_client = nullptr;
  }
  // The call client ends its call and serves this thread until the call's
  // channels are gone, so no lock is held here; the commands that come
  // meanwhile find no call client. Once its media session client has the
  // engine, the engine goes with it.
  bool engine_taken = call_client != nullptr && m_media_engine != nullptr &&
                      call_client->session_engine() == m_media_engine;
  delete call_client;
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    delete m_pump;
    m_pump = nullptr;
    if (!engine_taken) delete m_media_engine;
    m_media_engine = nullptr;
    m_audio_state_callback.reset();
    // The previous current thread is restored before the XMPP thread is deleted, so the thread
    // manager is never left pointing at a freed thread.
    if (m_xmpp_thread != nullptr) {
      if (talk_base::ThreadManager::CurrentThread() == m_xmpp_thread)
        talk_base::ThreadManager::SetCurrent(m_previous_thread);
      delete m_xmpp_thread;
      m_xmpp_thread = nullptr;
    }
  }
  // The XMPP client owned and deleted the socket.
  m_socket = nullptr;
  PostLoginState(NT_LOGIN_QUIT, 0);
}

int ZEL_DeskShare::ProbeXmppPort(const talk_base::SocketAddress& address) {
  // Only IPv4 is probed; a socket that cannot be made, or an address whose IP is 0 (not resolved),
  // gives 0 and sends the login to port 443.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int answered = 0;
  if (address.ip() != 0) {
    // Non-blocking, so connect returns at once with EINPROGRESS and select bounds the wait.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in peer;
    address.ToSockAddr(&peer);
    int result = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    if (result == 0) {
      answered = !vexa::is_self_connected(fd);
    } else if (errno == EINPROGRESS) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(fd, &writable);
      // The probe time in milliseconds is split for select: 2500 ms becomes 2 seconds and 500000
      // microseconds.
      long long ms = vexa::settings::cloud_probe_timeout_ms();
      struct timeval timeout;
      timeout.tv_sec = static_cast<time_t>(ms / 1000);
      timeout.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
      if (select(fd + 1, nullptr, &writable, nullptr, &timeout) > 0) {
        // Writable also when the connection was refused: only a connection
        // that opened, to another socket than itself, counts.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
          answered = !vexa::is_self_connected(fd);
      }
    }
  }
  // Closed in every case: the probe only tests that the port answers, and the XMPP socket makes
  // its own connection later.
  close(fd);
  if (!answered)
    ZLOG(LS_WARNING) << "XMPP Server Connection via " << address.port()
                     << " timeout, will connection XmppServer:443";
  return answered;
}

// ---- logout ------------------------------------------------------------------------

void ZEL_DeskShare::Logout() {
  // Unique locks, because the state lock is dropped and taken again while polling. An idle login
  // only joins an ended thread. A starting one is polled up to cloud_logout_polls times, a poll
  // interval apart (50 polls of 100 ms wait about 5 s); it goes on to the stop once it runs, or
  // returns after a time-out report if it never does.
  std::unique_lock<std::mutex> logout(m_logout_lock);
  WipeSecrets();
  std::unique_lock<std::mutex> state(m_login_state_lock);
  if (m_login_state == LOGIN_IDLE) {
    state.unlock();
    JoinEndedLoginLocked();
    return;
  }
  if (m_login_state == LOGIN_STARTING) {
    state.unlock();
    bool running = false;
    long long polls = vexa::settings::cloud_logout_polls();
    for (long long i = 0; i < polls && !running; ++i) {
      usleep(static_cast<useconds_t>(vexa::settings::cloud_logout_poll_ms() * 1000));
      state.lock();
      if (m_login_state == LOGIN_IDLE) {
        state.unlock();
        JoinEndedLoginLocked();
        return;
      }
      running = m_login_state == LOGIN_RUNNING;
      state.unlock();
    }
    if (!running) {
      // The login is still starting and goes on; a later logout ends it.
      ReportLoginStatus(NT_LOGIN_ERROR, static_cast<int32_t>(ERROR_XMPP_LOGOUT_TIMEOUT));
      LogXmppRelatedError(ERROR_XMPP_LOGOUT_TIMEOUT, "ERROR_XMPP_LOGOUT_TIMEOUT");
      return;
    }
  } else {
    state.unlock();
  }
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    // Detaching the engine first makes the C interface's channel calls find no engine before the
    // loop is asked to stop.
    if (m_call_client != nullptr) m_call_client->set_media_engine(nullptr);
    if (m_xmpp_thread != nullptr) m_xmpp_thread->Post(m_console, MSG_STOP);
  }
  // Held under the logout lock, so no start can slip in before the login thread has ended; in
  // server mode there is no thread to join and this returns at once.
  JoinEndedLoginLocked();
}

void ZEL_DeskShare::LogoutAll() {
  // A logout that times out while the login is still starting is simply tried again. A server-mode
  // login, which has no thread flag, is waited for every 10 ms until its state is idle.
  for (;;) {
    Logout();
    if (!has_login_thread() && login_state() == LOGIN_IDLE) return;
    // A login that runs on its caller's thread (server mode) is ending.
    usleep(10000);
  }
}

// Every status the socket reports ends the login; the value is not read.
void ZEL_DeskShare::OnXmppSocketStatusUpdate(int status) { Logout(); }

void ZEL_DeskShare::OnLoginState(LoginState* state) {
  // An error starts the logout before the state is reported to the application.
  if (state->type == NT_LOGIN_ERROR) Logout();
  ReportLoginStatus(state->type, state->code);
}

void ZEL_DeskShare::ReportLoginStatus(int32_t state, int32_t code) {
  if (m_ctx == nullptr || m_ctx->login_status_cb == nullptr) return;
  nt_login_status status;
  // Zeroed, so every field not set here reads 0.
  memset(&status, 0, sizeof(status));
  status.state = state;
  status.code = code;
  // This session, not the context's field: nt_destroy clears that field
  // while the logout it started still reports its states from here.
  m_ctx->login_status_cb(this, status);
}

// ---- server lists --------------------------------------------------------------------

void ZEL_DeskShare::OnServerListChange(const std::vector<std::string>& servers) {
  // Server mode, an empty list and a fixed server all leave the lists unchanged. Otherwise the
  // server's list becomes active with each missing default appended: servers {a,b} with defaults
  // {b,c} give {a,b,c}, rotation back to 0.
  if (m_ctx != nullptr && m_ctx->mode == 1) return;
  if (servers.empty()) return;
  ServerLists& lists = server_lists();
  std::lock_guard<std::mutex> lock(lists.lock);
  if (!lists.fixed.empty()) return;
  lists.active = servers;
  for (const std::string& name : lists.defaults) {
    bool listed = false;
    for (const std::string& have : lists.active) listed = listed || have == name;
    if (!listed) lists.active.push_back(name);
  }
  lists.rotation = 0;
}

// Names separated by spaces, each followed by one, so the text ends with a space. A name that
// would not fit with its space and the final NUL ends the copy: size 10 holds "ab cde x " (9 bytes
// plus NUL).
void ZEL_DeskShare::GetServerList(char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  ServerLists& lists = server_lists();
  std::lock_guard<std::mutex> lock(lists.lock);
  size_t used = 0;
  out[0] = '\0';
  for (const std::string& name : lists.active) {
    if (used + name.size() + 1 > size - 1) break;
    memcpy(out + used, name.data(), name.size());
    used += name.size();
    out[used++] = ' ';
    out[used] = '\0';
  }
}

// Splits at whitespace; null or empty text leaves an empty list, which NextServer refills from the
// defaults. The rotation is kept and taken modulo the new size.
void ZEL_DeskShare::SetServerList(const char* text) {
  ServerLists& lists = server_lists();
  std::lock_guard<std::mutex> lock(lists.lock);
  lists.active.clear();
  if (text == nullptr) return;
  std::istringstream words(text);
  std::string word;
  while (words >> word) lists.active.push_back(word);
}

// "auto" returns to the defaults and drops the fixed server. Any other text, empty included,
// becomes the fixed server, and an empty one means no fixed server while the active list stays as
// it is.
void ZEL_DeskShare::SetServer(const char* address) {
  ServerLists& lists = server_lists();
  std::lock_guard<std::mutex> lock(lists.lock);
  std::string text = address != nullptr ? address : "";
  if (text == "auto") {
    lists.active = lists.defaults;
    lists.fixed.clear();
  } else {
    lists.fixed = text;
  }
}

// With active {a,b,c} and rotation 2 this returns c and wraps the rotation to 0, so the next login
// tries a.
std::string ZEL_DeskShare::NextServer() {
  ServerLists& lists = server_lists();
  std::lock_guard<std::mutex> lock(lists.lock);
  if (!lists.fixed.empty()) return lists.fixed;
  FillDefaultsLocked(lists);
  if (lists.active.empty()) {
    lists.active = lists.defaults;
    lists.rotation = 0;
  }
  std::string name = lists.active[lists.rotation % lists.active.size()];
  if (++lists.rotation >= lists.active.size()) lists.rotation = 0;
  return name;
}

// The defaults are emptied too, so the next fill reads the host settings again.
void ZEL_DeskShare::ResetServerLists() {
  ServerLists& lists = server_lists();
  std::lock_guard<std::mutex> lock(lists.lock);
  lists.fixed.clear();
  lists.active.clear();
  lists.defaults.clear();
  lists.rotation = 0;
}

// ---- commands of the C interface -------------------------------------------------------

bool ZEL_DeskShare::PostCall(const std::string& jid) {
  // Needs only a login thread; DoCall checks the call client there. The JID is copied into a
  // zero-terminated buffer whose length goes with it in the message.
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_xmpp_thread == nullptr || m_console == nullptr) return false;
  char* text = static_cast<char*>(calloc(jid.size() + 1, 1));
  if (text == nullptr) return false;
  memcpy(text, jid.data(), jid.size());
  m_xmpp_thread->Post(m_console, MSG_CALL,
                      new cricket::ControlData(static_cast<int>(jid.size()), text));
  return true;
}

void ZEL_DeskShare::PostHangUp() {
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_xmpp_thread != nullptr && m_console != nullptr && m_call_client != nullptr)
    m_xmpp_thread->Post(m_console, MSG_HANG_UP);
}

// -1 without a call client; otherwise SendControl's result, 1 when the bytes were sent and 0
// without a call or control channel.
int ZEL_DeskShare::SendData(int channel, void* data, int length) {
  // A 12-byte message meets the audio filter's encrypt_control in the
  // engine's send of the control channel, like every control write; the
  // filter gives no output here, so the message goes out as it is.
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_call_client == nullptr) return -1;
  // The send takes a copy of its own; the caller's buffer is ours to free.
  int sent = m_call_client->SendControl(channel, data, length);
  free(data);
  return sent;
}

// A null *call gets a new zeroed handle. Both links are made under the call-client lock, so the
// call client cannot go between them; false when no login is running.
bool ZEL_DeskShare::LinkCallHandle(nt_call** call) {
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_call_client == nullptr) return false;
  if (*call == nullptr) {
    *call = new nt_call;
    memset(*call, 0, sizeof(**call));
  }
  (*call)->client = m_call_client;
  m_call_client->set_call_handle(*call);
  return true;
}

// strnlen reads at most 3072 bytes, so text without a terminator within that bound is refused
// without being read further.
bool ZEL_DeskShare::IsRequestJid(const char* jid) {
  // The longest JID a stanza may name: three parts of at most 1023 bytes
  // and two separators.
  const size_t kMaxJidText = 3 * 1023 + 2;
  if (jid == nullptr || strnlen(jid, kMaxJidText + 1) > kMaxJidText) return false;
  return buzz::Jid(jid).IsValid();
}

uint32_t ZEL_DeskShare::RequestInfo(const char* jid, int options) {
  return RequestSingle(jid, true, static_cast<uint32_t>(options));
}

uint32_t ZEL_DeskShare::RequestUpnpList(const char* jid) { return RequestSingle(jid, false, 0); }

// The info form prefixes the options in hex, so options 5 send "0x00000005user@host/res", while
// the message's length counts the JID alone. m_request_lock lets one single-target request run at
// a time, since they share one wait and one query object.
uint32_t ZEL_DeskShare::RequestSingle(const char* jid, bool info, uint32_t options) {
  if (!has_login_thread()) return ERROR_API_NOT_LOGGED_IN;
  if (!IsRequestJid(jid)) return ERROR_API_BAD_JID;
  std::string peer(jid);
  char prefix[16];
  snprintf(prefix, sizeof(prefix), "0x%08X", options);
  std::string text = info ? prefix + peer : peer;

  std::lock_guard<std::mutex> serial(m_request_lock);
  std::shared_ptr<ZEL_Event> wait;
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    if (m_call_client == nullptr || m_pump == nullptr) return ERROR_API_NO_CALL_CLIENT;
    wait = m_call_client->request_wait();
  }
  // Uses up a signal that an earlier request's late answer left.
  if (!wait->Wait(static_cast<unsigned>(vexa::settings::cloud_request_prewait_ms())))
    return ERROR_API_WAIT_FAILED;
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    // The wait identifies the login: a new login has another.
    if (m_call_client == nullptr || m_call_client->request_wait() != wait ||
        m_xmpp_thread == nullptr)
      return ERROR_API_WAIT_FAILED;
    // Cleared before the post, so an earlier request's answer cannot be taken for this one.
    m_call_client->BeginSingleQuery();
    char* copy = static_cast<char*>(calloc(text.size() + 1, 1));
    if (copy == nullptr) return ERROR_API_WAIT_FAILED;
    memcpy(copy, text.data(), text.size());
    m_xmpp_thread->Post(m_console, info ? MSG_REQUEST_INFO : MSG_QUERY_UPNP,
                        new cricket::ControlData(static_cast<int>(peer.size()), copy));
  }
  // A limit of 3000 ms read at Time64 10000 gives deadline 13000; a wake at 11000 without the
  // answer waits 2000 ms more. A negative limit waits no time.
  long long limit =
      info ? vexa::settings::cloud_info_wait_ms() : vexa::settings::cloud_upnp_list_wait_ms();
  // A call's hang-up signals this wait too: woken without the answer, the
  // request waits on for the rest of its time.
  const uint64_t deadline = talk_base::Time64() + static_cast<uint64_t>(limit > 0 ? limit : 0);
  int waited;
  for (;;) {
    uint64_t now = talk_base::Time64();
    waited = wait->Wait(static_cast<unsigned>(deadline > now ? deadline - now : 0));
    if (waited == 0 || talk_base::Time64() >= deadline) break;
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    if (m_call_client == nullptr || m_call_client->request_wait() != wait ||
        m_call_client->HasAnswer(peer))
      break;
  }
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (waited == 0 || m_call_client == nullptr || m_call_client->request_wait() != wait)
    return ERROR_API_WAIT_FAILED;
  m_call_client->CopyAnswer(peer);
  // The listener stops with the wait: a late answer finds nobody.
  PostEndQueryLocked(nullptr, peer);
  return 0;
}

// Each JID has its own query object and wait, so requests for different JIDs may run at once; a
// second one for the same JID gets ERROR_API_QUERY_RUNNING.
uint32_t ZEL_DeskShare::RequestUpnpListMulti(const char* jid, void* out, int* length) {
  if (!has_login_thread()) return ERROR_API_NOT_LOGGED_IN;
  if (!IsRequestJid(jid)) return ERROR_API_BAD_JID;
  std::string peer(jid);
  std::shared_ptr<ZEL_Event> wait;
  std::shared_ptr<ZEL_Event> login;
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    if (m_call_client == nullptr || m_pump == nullptr || m_xmpp_thread == nullptr)
      return ERROR_API_NO_CALL_CLIENT;
    uint32_t started = m_call_client->PreQueryStart_Multi(peer, &wait);
    if (started != 0) return started;
    // The single-target wait is kept only to recognise this login afterwards.
    login = m_call_client->request_wait();
    m_xmpp_thread->Post(m_console, MSG_QUERY_UPNP_MULTI,
                        MakeQueryUpnpMultiRecord(out, length, peer));
  }
  // A time-out counts as an answer (with what came: nothing).
  int waited = wait->Wait(static_cast<unsigned>(vexa::settings::cloud_upnp_list_wait_ms()));
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  // A login that ended took its queries with it.
  if (m_call_client == nullptr || m_call_client->request_wait() != login)
    return ERROR_API_WAIT_FAILED;
  uint32_t result =
      waited != 0 ? m_call_client->GetAnswer_Multi(peer, out, length) : ERROR_API_WAIT_FAILED;
  // The JID's entry is removed under the lock and its query object goes to the login thread to be
  // stopped there.
  PostEndQueryLocked(m_call_client->CleanUpQuery_Multi(peer), peer);
  return result;
}

void ZEL_DeskShare::PostEndQueryLocked(buzz::UpnpCallback* query, const std::string& jid) {
  // The login thread exists as long as the call client does.
  if (m_xmpp_thread != nullptr && m_console != nullptr)
    m_xmpp_thread->Post(m_console, MSG_END_QUERY, new UpnpQueryEnd(query, jid));
  else
    delete query;
}

// ---- command handlers, on the login thread --------------------------------------------

void ZEL_DeskShare::DoCall(const std::string& jid) {
  // Runs on the login thread, which is the only thread that sets or clears m_call_client
  // (CreateLoginObjects and ReleaseLogin run there), so it is read without the lock. The call is
  // placed with video 0.
  if (m_call_client != nullptr) m_call_client->MakeCallTo(jid, 0);
}

void ZEL_DeskShare::DoHangUp() {
  if (m_call_client != nullptr) m_call_client->HangUp();
}

void ZEL_DeskShare::DoRequestInfo(const std::string& jid, uint32_t options) {
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_call_client == nullptr || m_pump == nullptr) return;
  // The options become the flag mask of an info query; the answer is taken later by RequestSingle.
  m_call_client->QueryUpnp(jid, buzz::UPNP_QUERY_INFO, options);
}

void ZEL_DeskShare::DoQueryUpnp(const std::string& jid) {
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_call_client == nullptr || m_pump == nullptr) return;
  m_call_client->QueryUpnp(jid, buzz::UPNP_QUERY_LIST, 0);
}

void ZEL_DeskShare::DoQueryUpnpMulti(const std::string& jid) {
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_call_client == nullptr || m_pump == nullptr) return;
  m_call_client->QueryStart_Multi(jid, buzz::UPNP_QUERY_LIST, 0);
}

void ZEL_DeskShare::DoEndQuery(buzz::UpnpCallback* query, const std::string& jid) {
  // A per-JID query object stops asking jid; a null one ends the call client's own single-target
  // query instead.
  if (query != nullptr) {
    query->StopQuery(jid);
    return;
  }
  std::lock_guard<std::mutex> lock(m_call_client_lock);
  if (m_call_client != nullptr) m_call_client->EndSingleQuery();
}

void ZEL_DeskShare::StopLogin() {
  // The call ends first, while the stream is open: its terminates go out,
  // and its channels close through messages of this thread (and of the
  // worker). The loop goes on, asking again shortly, until they are gone.
  if (m_call_client != nullptr && m_xmpp_thread != nullptr && m_console != nullptr &&
      !m_call_client->ReleaseCalls()) {
    m_xmpp_thread->PostDelayed(10, m_console, MSG_STOP);
    return;
  }
  Stop();
  // Leaves the message loop of this login thread.
  if (m_xmpp_thread != nullptr) m_xmpp_thread->Stop();
}

void ZEL_DeskShare::Stop() {
  // Cleared first, so a pending ping or heart beat finds its flag off and schedules nothing more.
  // The hang-up runs directly on the login thread and is posted from any other.
  m_heart_beat_flag.set(0);
  m_ping_flag.set(0);
  if (m_xmpp_thread != nullptr && m_xmpp_thread->IsCurrent())
    DoHangUp();
  else
    PostHangUp();
  if (m_pump != nullptr) m_pump->DoDisconnect();
}

std::string ZEL_DeskShare::ComputerName() const {
  return m_ctx != nullptr ? ContextText(m_ctx->computer_name) : "";
}

void ZEL_DeskShare::SendPackage(int kind, const std::string& computer_name) {
  // Needs a call client; SendPing and SendHeartBeat check for one before calling this.
  buzz::PackageSenderTask* task =
      new buzz::PackageSenderTask(m_call_client->xmpp_client(), computer_name, kind);
  task->MakeStanza();
  task->Start();
}

int ZEL_DeskShare::SendPing() {
  // Each ping schedules the next one at the ping interval, so the chain ends at the first ping
  // after the flag is cleared.
  if (!m_ping_flag.get()) {
    CloudConsolePrint("#####  Detected Ping Stopped\n");
    return 0;
  }
  if (m_call_client == nullptr || m_xmpp_thread == nullptr) return 0;
  SendPackage(buzz::PackageSenderTask::KIND_PING, ComputerName());
  m_xmpp_thread->PostDelayed(static_cast<int>(vexa::settings::cloud_ping_interval_ms()),
                             m_console, MSG_PING);
  return 1;
}

int ZEL_DeskShare::SendHeartBeat() {
  if (!m_heart_beat_flag.get()) {
    CloudConsolePrint("#####  Detected Heart Beat Stopped\n");
    return 0;
  }
  // Unlike SendPing, schedules no next heart beat.
  if (m_call_client == nullptr || m_xmpp_thread == nullptr) return 0;
  std::string computer_name = ComputerName();
  CloudConsolePrint("-------> get computer name%s\n", computer_name.c_str());
  SendPackage(buzz::PackageSenderTask::KIND_HEART_BEAT, computer_name);
  CloudConsolePrint("heart beat sent: call client %p, xmpp thread %p, jid %s\n",
                    static_cast<void*>(m_call_client), static_cast<void*>(m_xmpp_thread),
                    m_jid.ToString().c_str());
  return 1;
}

void ZEL_DeskShare::Refresh() {
  {
    std::lock_guard<std::mutex> lock(m_call_client_lock);
    if (m_call_client != nullptr) m_call_client->RefreshJingleInfo();
  }
  // Schedules itself again at the refresh interval while the login thread exists, whatever the
  // ping flag.
  if (m_xmpp_thread != nullptr)
    m_xmpp_thread->PostDelayed(static_cast<int>(vexa::settings::cloud_refresh_interval_ms()),
                               m_console, MSG_REFRESH);
}

// ---- call client signals, on the login thread ----------------------------------------

void ZEL_DeskShare::OnPingStart() {
  // The ping and refresh chains start only when the flag actually switches on, so a second ping
  // start adds no second chain.
  if (!SwitchLoop(&m_ping_flag, 1, "####ERROR Ping Already Started !!!!\n",
                  "#### Ping  Loop  Started\n"))
    return;
  if (m_xmpp_thread != nullptr && m_console != nullptr) {
    m_xmpp_thread->PostDelayed(static_cast<int>(vexa::settings::cloud_ping_interval_ms()),
                               m_console, MSG_PING);
    m_xmpp_thread->PostDelayed(static_cast<int>(vexa::settings::cloud_refresh_interval_ms()),
                               m_console, MSG_REFRESH);
  }
}

void ZEL_DeskShare::OnPingStop() {
  SwitchLoop(&m_ping_flag, 0, "####ERROR Ping Already Stopped !!!!\n",
             "#### Ping Message Loop Stopped\n");
}

void ZEL_DeskShare::OnPresentStart() {
  // Switches only the heart-beat flag; no message is scheduled here.
  SwitchLoop(&m_heart_beat_flag, 1, "####ERROR Heart Beat Already Started !!!!\n",
             "#### Heart Beat Message Loop Started\n");
}

void ZEL_DeskShare::OnPresentStop() {
  SwitchLoop(&m_heart_beat_flag, 0, "####ERROR Heart Beat Already Stopped !!!!\n",
             "#### Heart Beat Message Loop Stopped\n");
}

void ZEL_DeskShare::OnLoggedIn() {
  // Carries the generation read now, as the watchdog does.
  if (m_status_thread != nullptr && m_console != nullptr)
    m_status_thread->Post(m_console, MSG_LOGGED_IN, new LoginGeneration(login_generation()));
}
