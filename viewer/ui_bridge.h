// The program's entry point and the bridge to the JavaScript UI.
//
// The UI's eight handlers run on the kit's own thread: they read their
// parameters, do the little that must happen at once (conversions, host-name
// resolution, password decryption, the cancel flag) and hand the rest to the
// main thread as SDL user events carrying heap records. The main thread does
// the work in its event loop and reports connect results through
// "connect_ret_cb" and the end of a cancel or quit through "cancel_cb".
#ifndef VIEWER_UI_BRIDGE_H_
#define VIEWER_UI_BRIDGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/lock_mutex.h"
#include "viewer/server_info.h"

class bench_monitor;
class vexa_client;

// SDL 1.2 user events of the bridge (24 is SDL_USEREVENT).
enum ui_event {
  kEventStart = 25,
  kEventStop = 26,
  kEventInput = 27,
  kEventLogin = 28,
  kEventLogout = 29,
  kEventCancel = 30,
  kEventIgnoreServerVer = 31,
};

// Allocated zero-filled by a handler; owned and freed by the main thread once
// pushed.
struct user_event_record {
  void* data;  // the _server_info of "start" or the login_request of "internet_login"
  int32_t x;
  int32_t y;
  int32_t kind;
  float extra;  // the zoom scale of kind 5, else 0
};

// Both fields always end with a zero byte. The password is wiped before the
// record is freed (free_login_request).
struct login_request {
  char account[128];
  char password[64];
};
void free_login_request(login_request* request);

extern vexa_client* g_client;
extern bench_monitor* g_bench_monitor;
extern lock_mutex g_connect_lock;
extern bool g_cancel_requested;  // guarded by g_connect_lock
// A successful connect has returned and the session is not started yet:
// "cancel" is refused once while it is set.
extern std::atomic<bool> g_connect_returned;
// 0 gives a 768 x 1024 surface, any other value 1024 x 768.
extern std::atomic<int32_t> g_orientation;

// The name "connect_ret_cb" carries for a connect result.
const char* connect_result_name(int code);

// Sends "connect_ret_cb": the result's name and, for 0, the record's server
// type and version in signed decimal (two empty strings otherwise). Any
// thread.
void notify_connect_result(int code, const _server_info* record);

// The "cancel" rule: refused (false) once while g_connect_returned is set,
// which the refusal clears; otherwise sets g_cancel_requested.
bool accept_cancel();

// Resolves a host name to dotted IPv4 text; size must be at least 16.
bool get_hostip(const char* name, char* destination, size_t size);

// Fills a zero-filled record from the texts of "start" (at least 10) and
// tells the orientation and whether the version check is asked for. False,
// with the reason logged, for fewer than 10 parameters or a password digest
// that is not at least 40 hexadecimal characters.
bool build_start_record(int count, const char* const* params, _server_info* record,
                        int32_t* orientation, bool* check_version);

// The whole program: 0 after a normal quit, -1 when SDL cannot start, -2
// when the kit cannot, -3 when the controller cannot be created.
int viewer_main();

#endif  // VIEWER_UI_BRIDGE_H_
