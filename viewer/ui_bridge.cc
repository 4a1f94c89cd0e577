/*
 * Handlers registered with the PDL kit run on the kit's thread, turn the UI's parameters into heap
 * records and push them as SDL user events; viewer_main's loop on the main thread takes each event
 * and dispatch hands it to g_client. Once pushed, a record belongs to its event and is freed on
 * the main thread after handling. Stop, cancel and quit also act on the client directly, since the
 * main thread may be blocked inside a connect. Results return to the UI through PDL_CallJS.
 */
#include "viewer/ui_bridge.h"

#include <SDL/SDL.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <climits>

#include "platform/log.h"
#include "platform/pdl.h"
#include "runtime/lock_auto_mutex.h"
#include "runtime/upgrade_notice.h"
#include "viewer/bench_monitor.h"
#include "viewer/password.h"
#include "viewer/vexa_client.h"

VEXA_FILE_LOGGER("ui_bridge")

vexa_client* g_client = nullptr;
// Main thread only: a new one after each successful session start, halted and freed before the
// next start or at stop, cancel or quit.
bench_monitor* g_bench_monitor = nullptr;
// Guards g_cancel_requested, written on the kit's thread and polled on the main thread by
// connect_start.
lock_mutex g_connect_lock;
bool g_cancel_requested = false;
// True from a successful connect's return until the session has started; accept_cancel clears it
// while refusing one cancel, and js_start and js_stop clear it too.
std::atomic<bool> g_connect_returned{false};
// Zero makes connect_start use a 768 by 1024 surface, any other value 1024 by 768.
std::atomic<int32_t> g_orientation{0};

namespace {

// Copies text into a fixed field, cut to the field and always terminated.
void copy_cut(char* field, size_t size, const char* text) {
  // size must be at least 1; a 10-character text into a 4-byte field keeps 3 characters, and a
  // null text gives an empty field.
  size_t n = text ? strnlen(text, size - 1) : 0;
  memcpy(field, text ? text : "", n);
  field[n] = 0;
}

// Set by the main thread only; the loop ends when it is cleared.
bool g_running = true;

// strtol reads the leading decimal digits and ignores the rest, so "12px" gives 12 and "abc" gives
// 0; out-of-range values clamp to INT_MAX or INT_MIN.
int text_to_int(const char* text) {
  if (text == nullptr) return 0;
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The record travels in data1, so from here on the event's handler in dispatch owns and frees it.
void push_event(int type, user_event_record* record) {
  SDL_Event event;
  memset(&event, 0, sizeof(event));
  event.type = static_cast<Uint8>(type);
  if (record != nullptr) event.user.data1 = record;
  SDL_PushEvent(&event);
}

user_event_record* new_record() {
  user_event_record* record = new user_event_record();
  memset(record, 0, sizeof(*record));
  return record;
}

// The password digest is wiped before the server record is deleted; a null record or payload is
// allowed.
void free_start_record(user_event_record* record) {
  if (record == nullptr) return;
  _server_info* info = static_cast<_server_info*>(record->data);
  if (info != nullptr) {
    wipe_secret(info->pwd, sizeof(info->pwd));
    delete info;
  }
  delete record;
}

void send_connect_ret_line(const char* status, const char* server_type,
                           const char* server_version) {
  const char* params[] = {status, server_type, server_version};
  PDL_CallJS("connect_ret_cb", params, 3);
}

// ---- handlers, on the kit's thread -----------------------------------------

// A handler whose event carries no record.
PDL_bool post_plain(const char* arrival, int type) {
  log_print(3, "%s", arrival);
  push_event(type, nullptr);
  return PDL_TRUE;
}

// Resets the cancel flag and the connected window first, so a cancel left from an earlier connect
// cannot end this one.
PDL_bool js_start(PDL_JSParameters* params) {
  log_print(3, "receive js start");
  {
    lock_auto_mutex guard(g_connect_lock);
    g_cancel_requested = false;
  }
  g_connect_returned.store(false);
  if (g_client != nullptr) g_client->allow_connect();
  int count = PDL_GetNumJSParams(params);
  // Ten parameters are required; an eleventh is the version-check flag and any further ones are
  // not read.
  if (count < 10) {
    log_print(1, "start param failed:param nums<10");
    return PDL_FALSE;
  }
  const char* texts[11] = {nullptr};
  int used = count > 11 ? 11 : count;
  for (int i = 0; i < used; ++i) texts[i] = PDL_GetJSParamString(params, i);
  _server_info* info = new _server_info();
  int32_t orientation = 0;
  bool check_version = true;
  // The digest may already be decoded, so it is wiped before the record is deleted.
  if (!build_start_record(used, texts, info, &orientation, &check_version)) {
    wipe_secret(info->pwd, sizeof(info->pwd));
    delete info;
    return PDL_FALSE;
  }
  needCheckServerVer.store(check_version);
  g_orientation.store(orientation);
  user_event_record* record = new_record();
  record->data = info;
  // info now belongs to the record; connect_start frees both on every path.
  push_event(kEventStart, record);
  return PDL_TRUE;
}

// Stop, cancel and quit end a connect that is going on at once: the main
// thread, busy in it, handles their events only once it has returned.
void abort_connect() {
  if (g_client != nullptr) g_client->abort_connect();
}

PDL_bool js_stop(PDL_JSParameters* params) {
  // Closing the connected window first means a cancel that follows is not refused.
  g_connect_returned.store(false);
  abort_connect();
  return post_plain("receive js stop", kEventStop);
}

PDL_bool js_cancel(PDL_JSParameters* params) {
  // A refused cancel still reports success but queues nothing; an accepted one also ends the
  // client's wait and any connect in progress.
  if (!accept_cancel()) return PDL_TRUE;
  if (g_client != nullptr) g_client->cancel_wait();
  abort_connect();
  push_event(kEventCancel, nullptr);
  return PDL_TRUE;
}

PDL_bool js_event_loop(PDL_JSParameters* params) {
  log_print(3, "receive js event");
  if (PDL_GetNumJSParams(params) < 3) {
    log_print(1, "vexa_client:event_loop input params invaild");
    return PDL_FALSE;
  }
  int x = PDL_GetJSParamInt(params, 0);
  int y = PDL_GetJSParamInt(params, 1);
  int kind = PDL_GetJSParamInt(params, 2);
  user_event_record* record = new_record();
  record->kind = kind;
  // Kind 5 also carries a fourth parameter in extra; kind 20 turns x into a screen size, 1024 by
  // 768 for nonzero x and 768 by 1024 for zero.
  if (kind == 5) {
    record->x = x;
    record->y = y;
    record->extra = static_cast<float>(PDL_GetJSParamDouble(params, 3));
  } else if (kind == 20) {
    log_print(3, "x1:%d", x);
    record->x = x != 0 ? 1024 : 768;
    record->y = x != 0 ? 768 : 1024;
  } else {
    record->x = x;
    record->y = y;
  }
  push_event(kEventInput, record);
  return PDL_TRUE;
}

PDL_bool js_quit(PDL_JSParameters* params) {
  abort_connect();
  // On SDL_QUIT dispatch stops the session, calls cancel_cb and ends the main loop.
  return post_plain("receive js quit", SDL_QUIT);
}

PDL_bool js_internet_login(PDL_JSParameters* params) {
  log_print(3, "receive js jingle login");
  if (PDL_GetNumJSParams(params) < 2) {
    log_print(1, "vexa_client:jingle login input params invaild");
    return PDL_FALSE;
  }
  const char* account = PDL_GetJSParamString(params, 0);
  // Room for 128 plaintext characters and the terminator; when decryption fails it stays empty and
  // the login request is built anyway.
  char password[129];
  decrypt_password(account, PDL_GetJSParamString(params, 1), password, sizeof(password));
  login_request* request = new login_request();
  memset(request, 0, sizeof(*request));
  copy_cut(request->account, sizeof(request->account), account);
  copy_cut(request->password, sizeof(request->password), password);
  // The plaintext is wiped once copied; the request is wiped in turn by free_login_request.
  wipe_secret(password, sizeof(password));
  user_event_record* record = new_record();
  record->data = request;
  push_event(kEventLogin, record);
  return PDL_TRUE;
}

PDL_bool js_internet_logout(PDL_JSParameters* params) {
  return post_plain("receive js jingle logout", kEventLogout);
}

PDL_bool js_ignore_server_ver_continue(PDL_JSParameters* params) {
  return post_plain("receive js ignore_server_ver_continue", kEventIgnoreServerVer);
}

// ---- work, on the main thread -----------------------------------------------

void stop_bench_monitor() {
  if (g_bench_monitor == nullptr) return;
  // Halted before deletion; clearing the pointer makes a second call do nothing.
  g_bench_monitor->halt(true);
  delete g_bench_monitor;
  g_bench_monitor = nullptr;
}

void stop_session(const char* first, const char* second, const char* last) {
  log_print(3, "%s", first);
  if (g_client != nullptr) {
    // The bench monitor, which holds the client, is stopped before the session.
    stop_bench_monitor();
    log_print(3, "%s", second);
    g_client->session_stop(true);
  }
  log_print(3, "%s", last);
}

void connect_stop() { stop_session("qx connect stop +", "qx session stop", "qx connect stop -"); }

void connect_cancel() { stop_session("connect cancel +", "session cancel", "connect cancel -"); }

bool cancel_requested() {
  lock_auto_mutex guard(g_connect_lock);
  return g_cancel_requested;
}

// Runs on the main thread and blocks through the whole connect; every return after the record is
// read frees it.
void connect_start(user_event_record* record) {
  log_print(3, "qx connect start +");
  if (record == nullptr) return;
  _server_info* info = static_cast<_server_info*>(record->data);
  if (info == nullptr || g_client == nullptr) {
    free_start_record(record);
    return;
  }
  // A session that was lost on its own is still open until a "stop": end it
  // before the next one starts.
  if (g_client->status() == vexa_client::kStarted) connect_stop();
  bool cloud = info->jid[0] != '\0';
  info->thread_number = 2;
  info->best_resolution = 0;
  log_print(3, "qx connect to server");
  // A cancel that arrived before connecting drops the start without reporting any result.
  if (cancel_requested()) {
    log_print(3, "cancel connection 1!");
    free_start_record(record);
    return;
  }
  int result;
  if (!cloud) {
    result = g_client->connect_to_lan_server(info);
  } else if (g_client->login_state(false) != 3) {
    result = 7;
  } else if (info->is_upnp) {
    result = g_client->connect_to_upnp_server(info);
  } else {
    result = g_client->connect_to_wwan_server(info);
  }
  if (cancel_requested()) {
    // The queued cancel event stops the session and confirms it.
    log_print(3, "cancel connection 2!");
    free_start_record(record);
    return;
  }
  if (result != 0) {
    log_print(1, "qx connect to server failed!");
    free_start_record(record);
    notify_connect_result(result, nullptr);
    return;
  }
  // Opens the window in which accept_cancel refuses a cancel; it closes again once the session and
  // its monitor have started.
  g_connect_returned.store(true);
  // The client's own record carries the server type and version from the authentication response.
  notify_connect_result(0, g_client->server_info());
  g_client->open_display_session();
  log_print(3, "qx set surface info");
  if (g_orientation.load() == 0) g_client->video_set_surface_info(768, 1024);
  else g_client->video_set_surface_info(1024, 768);
  log_print(3, "qx session start");
  g_client->session_start();
  g_client->start_statistics();
  stop_bench_monitor();
  g_bench_monitor = new bench_monitor();
  g_bench_monitor->set_client(g_client);
  g_bench_monitor->start();
  g_connect_returned.store(false);
  free_start_record(record);
  log_print(3, "qx connect start -");
}

// The login request is wiped and freed and the record deleted even when no client exists.
void jingle_event(int type, user_event_record* record) {
  if (type == kEventLogout) {
    log_print(3, "qx jingle logout");
    if (g_client != nullptr) g_client->jingle_logout();
    return;
  }
  if (record == nullptr) return;
  login_request* request = static_cast<login_request*>(record->data);
  if (request != nullptr && g_client != nullptr) {
    log_print(3, "qx jingle login");
    g_client->jingle_login(request->account, request->password);
    g_client->jingle_set_feature(0, 0, nullptr);
    g_client->jingle_enable_st_listen(true);
  }
  free_login_request(request);
  delete record;
}

void call_cancel_cb() { PDL_CallJS("cancel_cb", nullptr, 0); }

void dispatch(const SDL_Event& event) {
  // Only start, input and login events carry a record.
  user_event_record* record = static_cast<user_event_record*>(event.user.data1);
  switch (event.type) {
    case SDL_QUIT:
      log_print(3, "sdl receive quit event");
      connect_stop();
      call_cancel_cb();
      // Cleared last, so the loop ends after this event.
      g_running = false;
      break;
    case kEventStart:
      connect_start(record);
      break;
    case kEventStop:
      connect_stop();
      break;
    case kEventInput:
      if (record != nullptr && g_client != nullptr)
        g_client->event_loop(record->x, record->y, record->kind, record->extra);
      delete record;
      break;
    case kEventLogin:
    case kEventLogout:
      jingle_event(event.type, record);
      break;
    case kEventCancel:
      log_print(3, "sdl receive cancel event");
      connect_cancel();
      call_cancel_cb();
      break;
    case kEventIgnoreServerVer:
      if (g_client != nullptr) g_client->ignore_server_ver_continue();
      break;
    default:
      break;
  }
}

}  // namespace

// exchange reads and clears in one step, so only one cancel in the window is refused; an accepted
// cancel sets the flag connect_start checks before and after connecting.
bool accept_cancel() {
  // Between a successful connect's return and the end of the session start,
  // one cancel is refused; the refusal ends that state.
  if (g_connect_returned.exchange(false)) {
    log_print(3, "cancel rejected, already connected");
    return false;
  }
  log_print(3, "receive js stop");
  lock_auto_mutex guard(g_connect_lock);
  g_cancel_requested = true;
  return true;
}

void free_login_request(login_request* request) {
  if (request == nullptr) return;
  // Wipes the account as well as the password.
  wipe_secret(request, sizeof(*request));
  delete request;
}

const char* connect_result_name(int code) {
  switch (code) {
    case 0: return "CONNECT_AUTH_ACCEPT";
    case 1: return "CONNECT_AUTH_REJECT";
    case 2: return "CONNECT_AUTH_BUSY";
    case 3: return "CONNECT_AUTH_FEAT_NOT_SUPPORT";
    case 4: return "CONNECT_AUTH_PLUGIN_NOT_SUPPORT";
    case 5: return "CONNECT_AUTH_CAMERA_NONE";
    case 6: return "CONNECT_AUTH_CAMERA_USED";
    case 7: return "CONNECT_ACK_FAILED";
    case -1: return "CONNECT_CANCEL";
    case -2: return "CONNECT_DROP";
    default: return "UNKNOWN";
  }
}

void notify_connect_result(int code, const _server_info* record) {
  char server_type[16] = "";
  char server_version[16] = "";
  if (code == 0 && record != nullptr) {
    snprintf(server_type, sizeof(server_type), "%d", record->server_type);
    // Printed signed, so a version word of 0x80000000 shows as -2147483648.
    snprintf(server_version, sizeof(server_version), "%d",
             static_cast<int32_t>(record->server_version));
  }
  const char* name = connect_result_name(code);
  log_print(3, "call pdljs connet_cb,status:%s,server_type:%s,server_version:%s", name,
            server_type, server_version);
  send_connect_ret_line(name, server_type, server_version);
}

bool get_hostip(const char* name, char* destination, size_t size) {
  // size must fit the longest dotted IPv4 text and its terminator, 16 bytes; an empty or null name
  // fails with no lookup.
  if (name == nullptr || *name == '\0' || destination == nullptr || size < 16) return false;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
    log_print(1, "get hostip: gethostbyname error for host:%s\n", name);
    return false;
  }
  if (found->ai_family != AF_INET) {
    log_print(1, "get hostip: unknown address type\n");
    freeaddrinfo(found);
    return false;
  }
  char text[INET_ADDRSTRLEN];
  const struct sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
  freeaddrinfo(found);
  log_print(3, "get hostip: %s\n", text);
  snprintf(destination, size, "%s", text);
  return true;
}

// Parameter order: 0 host, 1 digest, 2 port, 3 vport, 4 aport, 5 resolution, 6 orientation, 7 jid,
// 8 sid, 9 upnp flag, 10 optional version-check flag.
bool build_start_record(int count, const char* const* p, _server_info* info,
                        int32_t* orientation, bool* check_version) {
  if (count < 10) {
    log_print(1, "start param failed:param nums<10");
    return false;
  }
  *check_version = true;
  if (count >= 11) {
    *check_version = text_to_int(p[10]) != 0;
    log_print(3, "start param:++needCheckServerVerStr=%s,needCheckServerVer=%d++", p[10],
              *check_version ? 1 : 0);
  }
  log_print(3, "start param:++addr=%s,port=%s,vport=%s,aport=%s++", p[0], p[2], p[3], p[4]);
  log_print(3, "start param:++resolution=%s,orientation=%s++", p[5], p[6]);
  log_print(3, "start param:++jid=%s,sid=%s,isupnp=%s++", p[7], p[8], p[9]);
  if (!decode_password_digest(p[1], info->pwd)) {
    log_print(1, "start param failed:the password digest is not 40 hexadecimal characters");
    return false;
  }
  // A name that does not resolve is kept as given, cut to 15 characters.
  if (!get_hostip(p[0], info->addr, sizeof(info->addr)))
    SERVER_INFO_SET_TEXT(info->addr, p[0]);
  int port = text_to_int(p[2]);
  // A missing, zero or negative port gives 6783, and the next two follow, so 6783 yields vport
  // 6784 and aport 6785.
  info->port = port > 0 ? port : 6783;
  info->vport = info->port + 1;
  info->aport = info->port + 2;
  int resolution = text_to_int(p[5]);
  // Resolution 0 asks for 800 by 600, 1 for 1024 by 768, anything else for 0 by 0.
  info->width = resolution == 0 ? 800 : resolution == 1 ? 1024 : 0;
  info->height = resolution == 0 ? 600 : resolution == 1 ? 768 : 0;
  *orientation = text_to_int(p[6]);
  if (p[7] != nullptr && p[7][0] != '\0') {
    log_print(3, "is jingle record");
    SERVER_INFO_SET_TEXT(info->jid, p[7]);
    info->sid = text_to_int(p[8]);
    info->is_upnp = text_to_int(p[9]) != 0;
    // A cloud record takes vport and aport as given, replacing the derived ones.
    info->vport = text_to_int(p[3]);
    info->aport = text_to_int(p[4]);
  }
  return true;
}

// Returns -1 or -2 when SDL or PDL fails to initialise, -3 when the client cannot be allocated,
// and 0 after a quit.
int viewer_main() {
  log_print(3, "----ZEL----:Dezididava load");
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_EVENTTHREAD) < 0) {
    log_print(0, "----ZEL----: SDL init failed");
    log_print(0, "SDL: %s", SDL_GetError());
    return -1;
  }
  atexit(SDL_Quit);
  if (PDL_Init(0) != PDL_NOERROR) {
    log_print(0, "----ZEL----: PDL init failed");
    SDL_Quit();
    return -2;
  }
  // The lambda captures nothing, so it converts to the function pointer atexit takes.
  atexit([] { PDL_Quit(); });

  g_client = new (std::nothrow) vexa_client();
  if (g_client == nullptr) {
    log_print(0, "----ZEL----: QX new failed");
    return -3;
  }
  log_print(3, "----ZEL----: QX new");
  log_print(3, "----ZEL----: QX client init");
  g_client->init();

  // SDL_EventState drops every pending event, so it runs before the UI's
  // calls can start to arrive.
  const Uint8 kIgnored[] = {SDL_ACTIVEEVENT,     SDL_SYSWMEVENT,   SDL_MOUSEMOTION,
                            SDL_MOUSEBUTTONUP,   SDL_MOUSEBUTTONDOWN, SDL_VIDEORESIZE,
                            SDL_VIDEOEXPOSE,     SDL_KEYUP,        SDL_KEYDOWN};
  for (Uint8 type : kIgnored) SDL_EventState(type, SDL_IGNORE);

  // Registered after the client is initialised, so no handler runs before g_client is set.
  PDL_RegisterJSHandler("start", js_start);
  PDL_RegisterJSHandler("stop", js_stop);
  PDL_RegisterJSHandler("cancel", js_cancel);
  PDL_RegisterJSHandler("event_loop", js_event_loop);
  PDL_RegisterJSHandler("quit", js_quit);
  PDL_RegisterJSHandler("internet_login", js_internet_login);
  PDL_RegisterJSHandler("internet_logout", js_internet_logout);
  PDL_RegisterJSHandler("ignore_server_ver_continue", js_ignore_server_ver_continue);
  PDL_JSRegistrationComplete();

  g_running = true;
  while (g_running) {
    SDL_Event event;
    memset(&event, 0, sizeof(event));
    if (SDL_WaitEvent(&event) == 0) {
      SDL_Delay(10);  // no busy loop should the queue fail
      continue;
    }
    log_print(3, "sdl event !!!!!!!!!!!!!!!!!");
    dispatch(event);
  }

  // A cloud login still active at quit is logged out before the client closes.
  if (g_client->login_state(false) == 3) {
    log_print(3, "qx jingle logout");
    g_client->jingle_logout();
  }
  log_print(3, "----ZEL----: QX client close");
  g_client->client_close();
  delete g_client;
  log_print(3, "----ZEL----: QX release");
  g_client = nullptr;
  SDL_Quit();
  log_print(3, "----ZEL----: Dezididava exit");
  return 0;
}
