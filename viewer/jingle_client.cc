/*
 * Connects the viewer to the cloud module. It holds the module's context and call handle, logs in
 * and out, places and hangs up calls, and passes channel reads and writes through. The module's
 * static callbacks reach the one registered instance under g_instance_lock. Login states become a
 * status queue and a UI callback, presence reports become server records on a queue, and channel
 * states become readiness flags that wait_channels blocks on. An online desktop server whose
 * address carries the local-address bit gets a detached probe thread; the probe waits for the
 * login, asks for the server's address list and lets the LAN manager pick a reachable entry.
 * destroy stops new probes and waits for the running ones before it drops the context.
 */
#include "viewer/jingle_client.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "platform/log.h"
#include "platform/pdl.h"
#include "platform/settings.h"
#include "runtime/clock.h"
#include "runtime/lock_auto_mutex.h"
#include "viewer/control_manager.h"
#include "viewer/password.h"

VEXA_FILE_LOGGER("jingle_client")

namespace {

// The one instance the module's callbacks reach; the lock is held for the
// whole of each callback and while the instance unregisters.
std::mutex g_instance_lock;
// Set by each constructor, so a newer instance replaces an older one. Cleared by a destructor only
// if it still points at that instance.
jingle_client* g_instance = nullptr;

// Entries of a desktop server's local address list the probe asks for.
const int kUpnpEntries = 16;

const char* state_name(int state) {
  switch (state) {
    case 1: return "start";
    case 2: return "logging";
    case 3: return "logged";
    case 4: return "error";
    case 5: return "registering";
    case 6: return "registered";
    case 7: return "quit";
    default: return "unkown";
  }
}

// Started and not yet ended: logging in, or logged in.
bool login_running(int state) { return state >= 1 && state <= 3; }

// These texts go to the UI callback. State 5 and any state not listed give the empty text.
const char* state_text(int state) {
  switch (state) {
    case 1: return "INTERNET_START";
    case 2: return "INTERNET_LOGGING";
    case 3: return "INTERNET_LOGGED";
    case 4: return "INTERNET_ERROR";
    case 6: return "INTERNET_REGISTERED";
    case 7: return "INTERNET_QUIT";
    default: return "";
  }
}

// Only state 4 carries an error text, and any code not listed gives NONE, as every other state
// does.
const char* error_text(int state, int code) {
  if (state != 4) return "NONE";
  switch (code) {
    case 4:
    case 1001:
    case 1002: return "AUTH_FAILED";
    case 100:
    case 101: return "CONNECT_FAILED";
    case 1000: return "UNKNOWN";
    default: return "NONE";
  }
}

// A hexadecimal digit's value; any other character counts as 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// 32 characters read as 16 bytes, written as 32 lower-case digits.
void identity_from(const char* text, char uid[33]) {
  // Reads text[0] to text[31], so the caller must supply 32 characters. Non-hex characters count
  // as 0, so the output is always 32 lower-case digits. Example: "AB" gives "ab", and "zz" gives
  // "00".
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    int byte = hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]);
    uid[2 * i] = digits[byte >> 4];
    uid[2 * i + 1] = digits[byte & 15];
  }
  uid[32] = '\0';
}

// The caller owns the copy and frees it with delete[].
char* copy_text(const char* text) {
  size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

// The login state starts at 4, which is outside 1..3, so the first service_login_request logs in.
// Three channels are assumed until request_info finds the command channel.
jingle_client::jingle_client()
    : m_ctx(nullptr),
      m_call(nullptr),
      m_account(nullptr),
      m_password(nullptr),
      m_login_state(4),
      m_status_listen(false),
      m_feature_a(0),
      m_feature_b(0),
      m_login_code(0),
      m_all_ready(false),
      m_channel_count(3),
      m_channel_wakes(0),
      m_channel_lost(false),
      m_call_client(nullptr),
      m_lan_manager(nullptr),
      m_wan_manager(nullptr),
      m_handler(nullptr),
      m_probes(0),
      m_closing(false) {
  log_print(3, "Init jingle");
  memset(m_server_list, 0, sizeof(m_server_list));
  memset(m_channel_ready, 0, sizeof(m_channel_ready));
  memset(m_open_sessions, 0, sizeof(m_open_sessions));
  memset(m_earlier_sessions, 0, sizeof(m_earlier_sessions));
  // The instance registers only after every member is set, so a callback never finds it half
  // built.
  std::lock_guard<std::mutex> lock(g_instance_lock);
  g_instance = this;
}

jingle_client::~jingle_client() {
  log_print(3, "Destory jingle");
  {
    std::lock_guard<std::mutex> lock(g_instance_lock);
    // Unregistering comes before destroy, so no callback reaches an instance that is being torn
    // down. The lock also waits out a callback that is running now.
    if (g_instance == this) g_instance = nullptr;
  }
  destroy();
}

void jingle_client::free_secrets() {
  // The password is wiped before it is freed, so released memory does not keep it. The account is
  // freed without a wipe.
  if (m_password != nullptr) {
    wipe_secret(m_password, strlen(m_password));
    delete[] m_password;
    m_password = nullptr;
  }
  delete[] m_account;
  m_account = nullptr;
}

void jingle_client::init(const char* account, const char* password) {
  LOG_SCOPE("jingle_client::init");
  // Each init forgets the channel states, replaces the credentials with copies (null becomes ""),
  // empties both queues and lets probes start again after a destroy.
  clear_channel_flags();
  free_secrets();
  m_account = copy_text(account != nullptr ? account : "");
  m_password = copy_text(password != nullptr ? password : "");
  m_status_queue.clear();
  m_status_queue.reset();
  m_servers.clear();
  m_servers.reset();
  // m_closing is only changed under the probe lock, like its readers in destroy,
  // start_request_upnp_list and probe_main.
  lock_auto_mutex guard(m_probe_lock);
  m_closing = false;
}

void jingle_client::jingle_init() {
  log_print(3, "jingle_client::jingle_init+");
  nt_init(&m_ctx);
  // The callbacks are installed only when nt_init gave a context. Without one, jingle_login
  // returns false and the calls guarded by m_ctx do nothing.
  if (m_ctx != nullptr) {
    m_ctx->mode = 0;
    snprintf(m_ctx->device_name, sizeof(m_ctx->device_name), "%s", "DuzovAve");
    snprintf(m_ctx->account_name, sizeof(m_ctx->account_name), "%s",
             m_account != nullptr ? m_account : "");
    m_ctx->login_status_cb = &jingle_client::on_login_status;
    m_ctx->roster_cb = &jingle_client::on_roster;
  }
  log_print(3, "jingle_client::jingle_init- nctx: %p roster: %p", static_cast<void*>(m_ctx),
            m_ctx != nullptr ? reinterpret_cast<void*>(m_ctx->roster_cb) : nullptr);
  log_print(3, "jingle_client::jingle_init-");
}

void jingle_client::service_login_request() {
  LOG_SCOPE("jingle_client::service_login_request");
  int state = m_login_state.load();
  // This is a toggle: states 1 to 3 (started, logging, logged) mean log out. Error, registering,
  // registered, quit and the initial state mean log in.
  if (state == 1 || state == 2 || state == 3) jingle_logout();
  else jingle_login(m_account, m_password);
  // The module has its own copy now; nothing here needs the password again.
  if (m_password != nullptr) wipe_secret(m_password, strlen(m_password));
}

bool jingle_client::jingle_login(const char* account, const char* password) {
  LOG_SCOPE("jingle_client::jingle_login");
  // Returns false without calling the module when either text or the context is missing.
  if (account == nullptr || password == nullptr || m_ctx == nullptr) return false;
  snprintf(m_ctx->account_name, sizeof(m_ctx->account_name), "%s", account);
  log_print(3, "jingle_client::account name=<%s>", m_ctx->account_name);
  snprintf(m_ctx->client_tag, sizeof(m_ctx->client_tag), "%s", "rizizedu");
  nt_login(m_ctx, password, "zedID DuzovAve", "Zari-DuzovAve", "DuzovAve-ZEL", "OEM-Tessaline",
           "1.0.0.0");
  return true;
}

void jingle_client::jingle_logout() {
  LOG_SCOPE("jingle_client::jingle_logout");
  if (m_ctx != nullptr) {
    nt_logout(m_ctx);
    log_print(3, "jingle_client::nt_logout success");
  }
  // After a logout the next call starts with no counted sessions and no call client, and assumes
  // three channels until request_info says otherwise.
  clear_channel_flags();
  set_channel_count(3);
}

void jingle_client::enable_st_listen(bool on) {
  // push_state reads this flag, so states that arrive while listening is off are not queued.
  m_status_listen.store(on);
  if (on) m_status_queue.reset();
  else m_status_queue.close();
}

void jingle_client::set_server_list_buffer(const char* text) {
  // Clearing first leaves an empty list for null or empty text. Longer text is cut to fit and
  // always terminated.
  memset(m_server_list, 0, sizeof(m_server_list));
  if (text != nullptr && *text != '\0')
    snprintf(m_server_list, sizeof(m_server_list), "%s", text);
}

void jingle_client::set_server_to_cloud(const char* address) {
  nt_set_server(m_ctx, address);
}

void jingle_client::set_serverlist_to_cloud(const char* text) {
  nt_set_server_list(m_ctx, text);
}

int jingle_client::get_login_status(bool wait) {
  // Without wait this is the latest state. With wait it is the next queued state, in arrival
  // order, and 0 when the pop yields no entry.
  if (!wait) return m_login_state.load();
  Status* next = m_status_queue.pop(true);
  if (next == nullptr) return 0;
  int state = next->state;
  delete next;
  return state;
}

void jingle_client::request_info(const char* jid) {
  // The channel count decides how many channels must open before the call counts as ready. Options
  // of exactly 3 give four channels, with the command channel; any other value, or a failed
  // request, gives three.
  uint32_t result = nt_request_info(m_ctx, jid != nullptr ? jid : "", 3);
  if (result != 0) {
    log_print(1, "jingle_client::request info failed");
    set_channel_count(3);
    return;
  }
  uint32_t options = m_ctx->server_options;
  log_print(3, "jingle_client::request info options=<0x%08X>", options);
  if (options == 3) {
    set_channel_count(4);
    log_print(3, "jingle_client::server has feature to support CMD + DATA Channnel");
  } else {
    set_channel_count(3);
    log_print(3, "jingle_client::server doesn't support CMD + DATA Channnel");
  }
}

void jingle_client::set_channel_count(int count) {
  // Under the channel lock because apply_channel_state reads the count on the module's threads.
  lock_auto_mutex guard(m_channel_lock);
  m_channel_count = count;
}

void jingle_client::clear_channel_flags() {
  lock_auto_mutex guard(m_channel_lock);
  memset(m_channel_ready, 0, sizeof(m_channel_ready));
  m_all_ready.store(false);
  m_channel_lost = false;
  m_call_client = nullptr;
  memset(m_open_sessions, 0, sizeof(m_open_sessions));
  memset(m_earlier_sessions, 0, sizeof(m_earlier_sessions));
}

void jingle_client::begin_call(ZEL_CallClient* client) {
  // Clears readiness for a new call. The open-session counts survive while the call client stays
  // the same, and they are copied into m_earlier_sessions. Example: channel 1 has a session that
  // began (state 1) and did not end (13), so earlier[1] becomes 1. Its next state 15 is ignored,
  // its 13 takes both counts to 0 and is ignored too, and only then do states count for this call.
  lock_auto_mutex guard(m_channel_lock);
  memset(m_channel_ready, 0, sizeof(m_channel_ready));
  m_all_ready.store(false);
  m_channel_lost = false;
  if (client != m_call_client) {
    // Another login's call client: the sessions counted were its own.
    m_call_client = client;
    memset(m_open_sessions, 0, sizeof(m_open_sessions));
  }
  // Whatever has begun and not ended belongs to an earlier call.
  memcpy(m_earlier_sessions, m_open_sessions, sizeof(m_earlier_sessions));
}

void jingle_client::jingle_call_init() {
  LOG_SCOPE("jingle_client::jingle_call_init");
  if (m_ctx != nullptr) nt_call_init(m_ctx, &m_call);
}

bool jingle_client::jingle_call_to(const char* jid) {
  log_print(3, "jingle_client::jingle_call_to+");
  log_print(3, "jingle_client:: jid: %s", jid != nullptr ? jid : "");
  // What the last call's channels reported says nothing about this call's.
  // The call client is the one the call handle was linked with.
  ZEL_CallClient* client = m_call != nullptr ? m_call->client : nullptr;
  // Runs before the call is placed, so channel states reported while nt_call_to runs are judged
  // against the fresh snapshot.
  begin_call(client);
  bool placed = false;
  if (m_ctx != nullptr && m_call != nullptr && jid != nullptr) {
    // Installed on the handle before placing, so this call's channel states reach
    // set_channel_state.
    m_call->channel_state_cb = &jingle_client::on_channel_state;
    // Only a module result of 0 counts as placed. m_call is passed by address and is read again
    // afterwards to see which client it is now linked with.
    placed = nt_call_to(m_ctx, jid, &m_call) == 0;
    // Linked again: a login made since has another call client.
    if (m_call->client != client) begin_call(m_call->client);
  }
  if (!placed) log_print(1, "jingle_client::jingle_call_to no call placed");
  log_print(3, "jingle_client::jingle_call_to-");
  return placed;
}

void jingle_client::jingle_hang_up() {
  LOG_SCOPE("jingle_client::jingle_hang_up");
  // Hanging up is what ends the reads that block inside nt_read.
  if (m_ctx != nullptr && m_call != nullptr) nt_hang_up(m_ctx, m_call);
}

bool jingle_client::wait_channels(int seconds, const std::atomic<bool>* abort) {
  // Zero or negative seconds means no wait, only the current readiness.
  if (seconds <= 0) return m_all_ready.load();
  const int64_t deadline = monotonic_ms() + static_cast<int64_t>(seconds) * 1000;
  lock_auto_mutex guard(m_channel_lock);
  // Only wakes that come after this snapshot end the wait. A cancel made before the wait took its
  // snapshot does not end it.
  const uint64_t wakes = m_channel_wakes;
  for (;;) {
    // A close that came between placing the call and this wait ends it
    // as one during the wait does.
    if (m_all_ready.load() || m_channel_lost || m_channel_wakes != wakes) break;
    if (abort != nullptr && abort->load()) break;
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    // The condition's deadline is in whole calendar seconds and may come
    // early; the loop keeps the monotonic one.
    m_channel_cond.timed_wait(m_channel_lock, static_cast<int>((left + 999) / 1000));
  }
  // The result is readiness alone, so a wait ended by a cancel or an abort still returns true if
  // every channel had opened.
  return m_all_ready.load();
}

void jingle_client::cancel_channel_wait() {
  lock_auto_mutex guard(m_channel_lock);
  // Bumping the counter under the lock makes any waiter that holds an older snapshot leave on its
  // next check.
  ++m_channel_wakes;
  m_channel_cond.broadcast();
}

int jingle_client::read(int channel, void* buffer, int length) {
  // Reads and writes give -1 while the channels are not all open, including after any counted
  // channel closes. This is how a stream lost mid-session shows up to its reader.
  if (!m_all_ready.load()) {
    log_print(1, "jingle_client::read channel not ready");
    return -1;
  }
  int got = nt_read(m_call, channel, buffer, length);
  if (got < 0) {
    log_print(1, "Failed to get data: channel: %d", channel);
    return -1;
  }
  return got;
}

int jingle_client::write(int channel, const void* data, int length) {
  if (!m_all_ready.load()) {
    log_print(1, "jingle_client::write channel not ready");
    return -1;
  }
  int sent = nt_write(m_call, channel, data, length);
  // A write that sends 0 bytes counts as a failure, just as a negative result does.
  if (sent < 1) {
    log_print(1, "Failed to send data: channel: %d", channel);
    return -1;
  }
  return sent;
}

void jingle_client::on_channel_state(ZEL_CallClient* client, int channel, int state,
                                     int reserved) {
  log_print(3, "Channel(%d), State=(%d)", channel, state);
  // Channels outside 0..3 are dropped before locking, so the per-channel arrays are only ever
  // indexed by 0 to 3.
  if (channel < 0 || channel > 3) return;
  // The lock is held across the call, so the destructor cannot unregister the instance in the
  // middle of it.
  std::lock_guard<std::mutex> lock(g_instance_lock);
  if (g_instance != nullptr) g_instance->set_channel_state(client, channel, state);
}

void jingle_client::set_channel_state(ZEL_CallClient* client, int channel, int state) {
  // State 15 is open, and 11 and 13 are closed. Other states only move the session counts.
  const bool open = state == 15;
  const bool closed = state == 11 || state == 13;
  bool all_closed = false;
  {
    lock_auto_mutex guard(m_channel_lock);
    // States from another call client change nothing, not even the counts.
    if (client != m_call_client) {
      if (open || closed)
        log_print(1, "jingle_client::Channel(%d) State=(%d) of another call client ignored",
                  channel, state);
      return;
    }
    // Every session reports its first state (1 initiated, 2 received) and
    // ends with 13; the sessions of a channel end in the order they began.
    // So while sessions of earlier calls are open on the channel, its
    // other states are theirs.
    bool earlier = m_earlier_sessions[channel] > 0;
    if (state == 1 || state == 2) {
      ++m_open_sessions[channel];
    } else if (state == 13 && m_open_sessions[channel] > 0) {
      --m_open_sessions[channel];
      if (earlier) --m_earlier_sessions[channel];
    }
    if (!open && !closed) return;
    if (earlier) {
      log_print(3, "jingle_client::Channel(%d) State=(%d) of an earlier call ignored", channel,
                state);
      return;
    }
    // True only when this close ended a set of channels that were all ready.
    all_closed = apply_channel_state(channel, open);
  }
  // Outside the lock: the abort only writes a word to the session thread.
  if (all_closed && m_wan_manager != nullptr) m_wan_manager->abort(true);
  log_print(3, "jingle_client::set_channel_state-");
}

bool jingle_client::apply_channel_state(int channel, bool open) {
  log_print(3, "jingle_client::set_channel_state+ channel: %d state: %s", channel,
            open ? "true" : "false");
  // The flag is kept even for a channel beyond the count, but such a channel never changes
  // readiness. Example: with three channels, channel 3 opening or closing only sets its flag and
  // returns false.
  m_channel_ready[channel] = open ? 1 : 0;
  if (channel >= m_channel_count) {
    log_print(1, "jingle_client::Server doesn't support CMD or DATA Channel[%d] !!", channel);
    return false;
  }
  if (open) {
    bool all = true;
    // Example: with a count of 4, channels 0 to 3 must all be flagged; with 3, channel 3 is
    // ignored. Readiness is set and broadcast only on the change from not ready.
    for (int i = 0; i < m_channel_count && i < 4; ++i) all = all && m_channel_ready[i] != 0;
    if (all && !m_all_ready.load()) {
      m_all_ready.store(true);
      log_print(3, "all channel is ready to use");
      m_channel_cond.broadcast();
    }
    return false;
  }
  // A connect waiting for the channels wakes and finds them not ready.
  const bool was_ready = m_all_ready.load();
  // Any close of a counted channel marks the call lost, even if it was never ready. Only the first
  // close after readiness returns true, because later ones find was_ready false.
  m_channel_lost = true;
  if (was_ready) {
    m_all_ready.store(false);
    log_print(3, "all channel is closed");
  }
  ++m_channel_wakes;
  m_channel_cond.broadcast();
  return was_ready;
}

char* jingle_client::get_connection_type(int channel) {
  // Returns a new[] array for the caller to delete, or null when there is no call or either letter
  // is missing.
  if (m_call == nullptr) return nullptr;
  nt_channel_info info;
  memset(&info, 0, sizeof(info));
  nt_get_channel_info(m_call, channel, &info);
  info.connection[sizeof(info.connection) - 1] = '\0';
  // Fields count only when a ':' follows them.
  char first[2] = {0, 0};
  int field = 0;
  const char* start = info.connection;
  // Example: "a:udp:x:y:relay:" gives 'u' from field 1 and 'r' from field 4, so the result is
  // "u-r". An empty field, or a last field with no ':' after it, leaves its letter 0.
  for (const char* p = info.connection; *p != '\0'; ++p) {
    if (*p != ':') continue;
    if (p > start) {
      if (field == 1) first[0] = *start;
      if (field == 4) first[1] = *start;
    }
    ++field;
    start = p + 1;
  }
  if (first[0] == 0 || first[1] == 0) return nullptr;
  // Two letters, the dash and the terminator.
  char* text = new char[4];
  snprintf(text, 4, "%c-%c", first[0], first[1]);
  return text;
}

void jingle_client::destroy() {
  LOG_SCOPE("jingle_client::destroy");
  {
    // From here on no probe starts: a presence that comes meanwhile hands
    // its record back at once.
    lock_auto_mutex guard(m_probe_lock);
    m_closing = true;
    m_probe_cond.broadcast();
  }
  // The closing flag is set first, so no probe starts between these closes and the wait below.
  m_status_queue.close();
  m_servers.close();
  {
    // A probe uses the context, the handler and the LAN manager.
    lock_auto_mutex guard(m_probe_lock);
    while (m_probes > 0) m_probe_cond.wait(m_probe_lock);
  }
  {
    // The module's callbacks read the context under this lock on its
    // threads (the server list at a login state).
    std::lock_guard<std::mutex> lock(g_instance_lock);
    // After this, handle_roster and refresh_server_list find no context and do no module work.
    m_ctx = nullptr;
    m_call = nullptr;
  }
  free_secrets();
  m_feature_a = m_feature_b = 0;
  m_status_listen.store(false);
  m_login_code.store(0);
}

void jingle_client::on_login_status(ZEL_DeskShare* session, nt_login_status status) {
  std::lock_guard<std::mutex> lock(g_instance_lock);
  if (g_instance != nullptr) g_instance->handle_login_status(status.state, status.code);
}

void jingle_client::on_roster(nt_ctx* ctx, int show, const char* jid, const char* computer_name,
                              const char* status_text) {
  std::lock_guard<std::mutex> lock(g_instance_lock);
  if (g_instance != nullptr) g_instance->handle_roster(show, jid, computer_name, status_text);
}

void jingle_client::refresh_server_list() {
  // The module writes a terminated list of at most the buffer's size.
  if (m_ctx != nullptr) nt_get_server_list(m_ctx, m_server_list);
  else m_server_list[0] = '\0';
}

void jingle_client::push_state() {
  if (!m_status_listen.load()) return;
  // Each entry is a new Status that get_login_status deletes once popped.
  m_status_queue.push(new Status{m_login_state.load()});
  log_print(3, "jingle_client::update_login_status_list:st=<%d>-", m_login_state.load());
}

void jingle_client::handle_login_status(int state, int code) {
  log_print(3, "jingle_client::xmpp login status changed -> <%s>", state_name(state));
  // Stored before the broadcast, so the woken probes see the new state when they check again.
  m_login_state.store(state);
  m_login_code.store(code);
  {
    // Probes started by a presence that came before this state wait for it.
    lock_auto_mutex guard(m_probe_lock);
    m_probe_cond.broadcast();
  }
  // Only state 3, state 4 with code 100, 101 or 4, and state 7 are queued. Every state, including
  // unknown ones, still reaches the UI callback below.
  if (state == 3) {
    log_print(3, "jingle_client::st_handle_logged+");
    refresh_server_list();
    log_print(3, "jingle_client::<%s> login to <%s> successfully",
              m_account != nullptr ? m_account : "", m_server_list);
    push_state();
    log_print(3, "jingle_client::st_handle_logged-");
  } else if (state == 4) {
    log_print(1, "jingle_client::First login error with ERROR_CODE: <%d>", code);
    log_print(3, "jingle_client::st_handle_error+");
    refresh_server_list();
    if (code == 100 || code == 101) {
      push_state();
    } else if (code == 4) {
      log_print(1, "jingle_client::login failed, password removed!!!");
      push_state();
    }
    log_print(3, "jingle_client::st_handle_error-");
    log_print(1, "jingle_client::xmpp is error..., err_code=<%d>", code);
  } else if (state == 7) {
    log_print(3, "jingle_client::st_handle_quit+");
    push_state();
    // A marker for a consumer of the presence queue.
    _server_info* marker = new _server_info();
    // pop_server_info hands the marker out like any presence record, and its consumer owns it.
    SERVER_INFO_SET_TEXT(marker->jid, "CLEAN_ALL");
    m_servers.push(marker);
    log_print(3, "jingle_client::st_handle_quit-");
  }
  const char* text = state_text(state);
  log_print(3, "call pdljs internet_login_cb,str:%s", text);
  const char* params[] = {text, error_text(state, code)};
  PDL_CallJS("internet_login_cb", params, 2);
}

// Blocks for the next record. The caller owns it.
_server_info* jingle_client::pop_server_info() { return m_servers.pop(true); }

int jingle_client::running_probes() {
  lock_auto_mutex guard(m_probe_lock);
  return m_probes;
}

void jingle_client::parse_jingle_type(const char* jid, char* type, size_t type_size,
                                      uint8_t* is_upnp) {
  // The type is the text between the first '/' and the next ':', cut to type_size - 1. is_upnp is
  // the low bit of the hex number after that ':'. Example: "u@h/zel:1f" gives "zel" and 1. With no
  // '/', no ':' or no hex digit, the result is "" and 0.
  if (type_size > 0) type[0] = '\0';
  *is_upnp = 0;
  const char* slash = jid != nullptr ? strchr(jid, '/') : nullptr;
  if (slash == nullptr) return;
  const char* colon = strchr(slash + 1, ':');
  if (colon == nullptr) return;
  size_t length = static_cast<size_t>(colon - slash - 1);
  if (type_size > 0) {
    if (length > type_size - 1) length = type_size - 1;
    memcpy(type, slash + 1, length);
    type[length] = '\0';
  }
  // Only the lowest bit of the number matters: its last digit tells it.
  const char* p = colon + 1;
  int last = -1;
  while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))
    last = hex_value(*p++);
  *is_upnp = last >= 0 ? static_cast<uint8_t>(last & 1) : 0;
}

void jingle_client::handle_roster(int show, const char* jid, const char* computer_name,
                                  const char* status_text) {
  log_print(3, "jingle_client::sid=<%d>, jid=<%s>, pcname=<%s> status=<%s>", show,
            jid != nullptr ? jid : "", computer_name != nullptr ? computer_name : "",
            status_text != nullptr ? status_text : "");
  // Only the user's own desktop servers: the own bare address and "/zel".
  char pattern[sizeof(m_ctx->own_jid) + 8] = "";
  const char* slash = nullptr;
  if (m_ctx != nullptr) {
    char own[sizeof(m_ctx->own_jid)];
    memcpy(own, m_ctx->own_jid, sizeof(own));
    own[sizeof(own) - 1] = '\0';
    slash = strchr(own, '/');
    if (slash != nullptr) {
      snprintf(pattern, sizeof(pattern), "%.*s/zel", static_cast<int>(slash - own), own);
      log_print(3, "jingle_client::pattern=<%s>", pattern);
    }
  }
  if (jid == nullptr || slash == nullptr || strncmp(jid, pattern, strlen(pattern)) != 0) {
    log_print(1, "jingle_client::jid is unvalid");
    return;
  }

  _server_info* record = new _server_info();
  record->sid = show;
  const char* name = computer_name != nullptr ? computer_name : "";
  size_t name_length = strlen(name);
  const char* uuid = strstr(jid, "uuid=");
  // A name longer than 32 characters keeps its last 32 as the identity and the rest as the name.
  // Otherwise, "uuid=" followed by at least 32 characters takes the identity from the jid's last
  // 32 characters, and no name is copied.
  if (name_length > 32) {
    identity_from(name + name_length - 32, record->uid);
    size_t kept = name_length - 32;
    if (kept > sizeof(record->name) - 1) kept = sizeof(record->name) - 1;
    memcpy(record->name, name, kept);
    record->name[kept] = '\0';
    record->has_uid = 1;
    log_print(3, "online uuid=<%s>", record->uid);
  } else if (uuid != nullptr && strlen(uuid + 5) >= 32) {
    identity_from(jid + strlen(jid) - 32, record->uid);
    record->has_uid = 1;
    log_print(3, "offline uuid=<%s>", record->uid);
  } else {
    SERVER_INFO_SET_TEXT(record->name, name);
    record->has_uid = 0;
  }
  SERVER_INFO_SET_TEXT(record->jid, jid);
  parse_jingle_type(jid, record->jingle_type, sizeof(record->jingle_type), &record->is_upnp);
  log_print(3, "jingle_client:the server upnp support:%d", record->is_upnp);

  // Shows 0, 1 and 5 end with the record on the queue, which takes ownership. Any other show
  // deletes it.
  switch (show) {
    case 0:
      log_print(3, "jingle_client::the server is ShowNone...");
      // Reported like an offline server.
      [[fallthrough]];
    case 1:
      log_print(3, "jingle_client::the server is OFF-Line ...");
      notify_roster(record);
      m_servers.push(record);
      break;
    case 5:
      log_print(3, "jingle_client::the server is ON-Line ...");
      if (record->is_upnp && strlen(jid) >= sizeof(record->jid)) {
        // The record holds a cut address: asking it would ask someone else.
        log_print(1, "jingle_client::jid too long to ask for its local addresses");
      } else if (record->is_upnp) {
        // The handler gets a separate copy. If add_server accepts it, the probe owns it; otherwise
        // it is deleted here. The original record is queued either way.
        _server_info* copy = new _server_info(*record);
        if (m_handler != nullptr && m_handler->add_server(copy))
          start_request_upnp_list(copy);
        else
          delete copy;
      }
      notify_roster(record);
      m_servers.push(record);
      break;
    default:
      delete record;
      break;
  }
  log_print(3, "jingle_client::RsCallback-");
}

void jingle_client::notify_roster(const _server_info* record) {
  std::string port = std::to_string(record->port);
  std::string vport = std::to_string(record->vport);
  std::string aport = std::to_string(record->aport);
  std::string sid = std::to_string(record->sid);
  const char* has_uid = record->has_uid ? "1" : "0";
  const char* is_upnp = record->is_upnp ? "1" : "0";
  log_print(3,
            "call pdljs internet_update_roster_cb--name:%s,addr:%s,port:%s,vport:%s,aport:%s,"
            "uid:%s,mac:%s,netdevtype:%s--",
            record->name, record->addr, port.c_str(), vport.c_str(), aport.c_str(),
            record->uid, "", "2");
  log_print(3, "call pdljs internet_update_roster_cb--jid:%s,sid:%s,has_uid:%s,jingle_type:%s,"
               "is_upnp:%s--",
            record->jid, sid.c_str(), has_uid, record->jingle_type, is_upnp);
  // Thirteen texts in a fixed order; the seventh and eighth are constants.
  const char* params[] = {record->name, record->addr,  port.c_str(), vport.c_str(),
                          aport.c_str(), record->uid,  "",           "2",
                          record->jid,  sid.c_str(),   has_uid,      record->jingle_type,
                          is_upnp};
  PDL_CallJS("internet_update_roster_cb", params, 13);
}

void jingle_client::start_request_upnp_list(_server_info* record) {
  uint8_t is_upnp = 0;
  char type[64];
  parse_jingle_type(record->jid, type, sizeof(type), &is_upnp);
  // A probe starts only while the login is in states 1 to 3 and the jid's bit is set. On every
  // other path, including a closing instance or a failed thread start, the record goes straight to
  // the handler, or is deleted when there is none.
  if (login_running(m_login_state.load()) && is_upnp) {
    bool closing;
    {
      lock_auto_mutex guard(m_probe_lock);
      closing = m_closing;
      // The probe is counted before its thread exists, so destroy also waits for a thread that has
      // not started yet.
      if (!closing) ++m_probes;
    }
    if (closing) {
      log_print(1, "jingle_client::closing: no probe of <%s>", record->name);
    } else {
      pthread_t thread;
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      probe_start* start = new probe_start{this, record};
      int result = pthread_create(&thread, &attr, &jingle_client::probe_main, start);
      pthread_attr_destroy(&attr);
      // The thread now owns start and the record.
      if (result == 0) return;
      delete start;
      lock_auto_mutex guard(m_probe_lock);
      // Undoes the count and wakes a destroy that may be waiting for it.
      --m_probes;
      m_probe_cond.broadcast();
    }
  }
  if (m_handler != nullptr) m_handler->on_xf_handshake_handler(record);
  else delete record;
}

void* jingle_client::probe_main(void* arg) {
  probe_start* start = static_cast<probe_start*>(arg);
  jingle_client* glue = start->glue;
  {
    // The module reports presence on its login thread and login states on
    // its status thread: a desktop server can be reported online before the
    // login is reported done. Ask once it is (or has failed).
    lock_auto_mutex guard(glue->m_probe_lock);
    // Leaves on state 3, when the login leaves states 1 to 3 (error, quit and so on), or on
    // closing. handle_login_status and destroy broadcast on this condition.
    while (glue->m_login_state.load() != 3 && login_running(glue->m_login_state.load()) &&
           !glue->m_closing)
      glue->m_probe_cond.wait(glue->m_probe_lock);
  }
  glue->request_upnp_list_multi(start->record);
  delete start;
  lock_auto_mutex guard(glue->m_probe_lock);
  --glue->m_probes;
  glue->m_probe_cond.broadcast();
  return nullptr;
}

void jingle_client::request_upnp_list_multi(_server_info* record) {
  log_print(3, "jingle_client::request_upnp_list_multi+");
  // The module is asked only if the login is done when the probe runs. Otherwise the record goes
  // straight to the handler.
  if (m_login_state.load() == 3 && m_ctx != nullptr) {
    UpnpAddressEntry entries[kUpnpEntries];
    memset(entries, 0, sizeof(entries));
    // The length is in bytes on the way in and out. It is clamped to the array, and only whole
    // entries are counted.
    int length = static_cast<int>(sizeof(entries));
    uint32_t result = nt_request_upnp_list_multi(m_ctx, record->jid, entries, &length);
    if (result != 0 || length <= 0) {
      log_print(1, "jingle_client::<%s> request iplist failed!!", record->name);
    } else {
      if (length > static_cast<int>(sizeof(entries))) length = sizeof(entries);
      int count = length / static_cast<int>(sizeof(UpnpAddressEntry));
      log_print(3, "jingle_client::request streamer<%s> IP list size=<%d>, num=<%d>",
                record->name, length, count);
      // Usable entries, by type 0 to 4 and in list order within a type.
      const UpnpAddressEntry* usable[kUpnpEntries];
      int usable_count = 0;
      // Entries with a type above 4 or any zero address or port are skipped. Example: complete
      // entries of types 2, 0, 2 are tried in the order of index 1, 0, 2.
      for (int type = 0; type <= 4; ++type) {
        for (int i = 0; i < count; ++i) {
          const UpnpAddressEntry& e = entries[i];
          if (e.type != type || e.address == 0 || e.port == 0 || e.video_port == 0 ||
              e.audio_port == 0)
            continue;
          char text[INET_ADDRSTRLEN] = "";
          inet_ntop(AF_INET, &e.address, text, sizeof(text));
          log_print(3, "jingle_client::server<%s> upnp[%d] Addr=<%s> Port=<%d>", record->name,
                    i, text, e.port);
          usable[usable_count++] = &e;
        }
      }
      if (usable_count == 0) {
        log_print(1, "jingle_client::upnp request return empty list, server=<%s> !!",
                  record->name);
      } else {
        // Each candidate copies the record with one entry's address and port. The copies are
        // deleted once the LAN manager has answered.
        _server_info* candidates[kUpnpEntries];
        for (int i = 0; i < usable_count; ++i) {
          candidates[i] = new _server_info(*record);
          inet_ntop(AF_INET, &usable[i]->address, candidates[i]->addr,
                    sizeof(candidates[i]->addr));
          candidates[i]->port = usable[i]->port;
        }
        int winner = -1;
        if (m_lan_manager != nullptr) {
          log_print(3, "jingle_client::do_xf_handshake...");
          winner = m_lan_manager->do_xf_handshake(
              candidates, usable_count, static_cast<int>(vexa::settings::probe_timeout_sec()));
        }
        for (int i = 0; i < usable_count; ++i) delete candidates[i];
        // Any index outside the candidates, including -1 when there is no LAN manager, means
        // nothing was reached. The record keeps its addresses.
        if (winner < 0 || winner >= usable_count) {
          log_print(1, "jingle_client::upnp IP address list can't reachable!!");
        } else {
          const UpnpAddressEntry& e = *usable[winner];
          inet_ntop(AF_INET, &e.address, record->addr, sizeof(record->addr));
          record->port = e.port;
          record->vport = e.video_port;
          record->aport = e.audio_port;
          log_print(3, "jingle_client::XF reach UPNP Address=<%s>, Type=<%d>, Port=<%d>, "
                       "Name=<%s>",
                    record->addr, e.type, e.port, record->name);
          // Reported online with an identity only if the login is still done after the handshake.
          // That copy goes on the queue, and the record itself goes to the handler.
          if (m_login_state.load() == 3) {
            _server_info* reached = new _server_info(*record);
            reached->sid = 5;
            reached->has_uid = 1;
            notify_roster(reached);
            m_servers.push(reached);
          }
        }
      }
    }
  }
  // Each record given to the probe ends here, with the handler, or deleted when there is none.
  if (m_handler != nullptr) m_handler->on_xf_handshake_handler(record);
  else delete record;
  log_print(3, "jingle_client::request_upnp_list_multi-");
}
