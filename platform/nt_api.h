// The cloud module's C interface: plain functions with the nt_ prefix, one
// context record and one call handle. The viewer's cloud glue is its only
// client.
//
// Until the cloud module is built, nt_api_standin.cc answers every call as a
// module that cannot log in: a login reports the error state at once, and
// every request that needs a login answers "not logged in".
#ifndef PLATFORM_NT_API_H_
#define PLATFORM_NT_API_H_

#include <stdint.h>

class ZEL_DeskShare;
class ZEL_CallClient;

// Result codes of the interface.
const uint32_t ERROR_API_WAIT_FAILED = 0xa0030001;
const uint32_t ERROR_API_NO_CONTEXT = 0xa0030002;
const uint32_t ERROR_API_NO_SESSION = 0xa0030003;
const uint32_t ERROR_API_NOT_LOGGED_IN = 0xa0030004;
const uint32_t ERROR_API_NO_CALL_CLIENT = 0xa0030005;
const uint32_t ERROR_API_BUSY = 0xa0030006;

// Login states reported through login_status_cb.
enum nt_login_state {
  NT_LOGIN_START = 1,
  NT_LOGIN_LOGGING = 2,
  NT_LOGIN_LOGGED = 3,
  NT_LOGIN_ERROR = 4,
  NT_LOGIN_REGISTERING = 5,
  NT_LOGIN_REGISTERED = 6,
  NT_LOGIN_QUIT = 7,
};

// Passed by value to login_status_cb (132 bytes).
struct nt_login_status {
  uint32_t reserved;
  int32_t state;
  int32_t code;
  uint8_t reserved_tail[120];
};

struct UpnpAddressEntry {
  uint32_t address;  // IPv4, network order
  uint32_t unused;
  uint16_t type;     // 0 local adapter, 2 gateway mapping; up to 4
  uint16_t port;     // host order
  uint16_t video_port;
  uint16_t audio_port;
  uint8_t unused_tail[8];
};

struct nt_channel_info {
  uint32_t counters[7];
  char connection[128];  // best connection, ':'-separated fields
};

struct nt_ctx;

typedef void (*nt_login_status_cb)(ZEL_DeskShare* session, nt_login_status status);
typedef void (*nt_roster_cb)(nt_ctx* ctx, int show, const char* jid, const char* computer_name,
                             const char* status_text);
typedef void (*nt_channel_state_cb)(ZEL_CallClient* client, int channel, int state, int reserved);
typedef void (*nt_audio_channel_state_cb)(int one, uint32_t state);
typedef void (*nt_log_cb)(int level, const char* text);
typedef void (*nt_allocator_phase_cb)(const char* session_name, int phase);

struct nt_ctx {
  ZEL_DeskShare* session;
  char account_name[128];
  char own_jid[128];
  char device_name[64];
  char computer_name[128];
  char client_tag[64];
  int32_t mode;  // 0 viewer, 1 server
  uint32_t server_options;
  nt_login_status_cb login_status_cb;
  nt_roster_cb roster_cb;
  nt_audio_channel_state_cb audio_channel_state_cb;
  nt_log_cb log_cb;
  nt_allocator_phase_cb allocator_phase_cb;
  char peer_address[64];
  int32_t peer_port;
  int32_t peer_video_port;
  int32_t peer_audio_port;
  UpnpAddressEntry upnp_list[16];
  int32_t use_port_443;
};

struct nt_call {
  ZEL_CallClient* client;
  nt_channel_state_cb channel_state_cb;
};

extern "C" {

extern nt_ctx* g_ctx;

int nt_init(nt_ctx** ctx);
int nt_login(nt_ctx* ctx, const char* password, const char* computer_name,
             const char* platform_id, const char* product_id, const char* oem_id,
             const char* version);
void nt_logout(nt_ctx* ctx);
void nt_get_server_list(nt_ctx* ctx, char* out);
void nt_set_server_list(nt_ctx* ctx, const char* text);
void nt_set_server(nt_ctx* ctx, const char* address);
uint32_t nt_request_info(nt_ctx* ctx, const char* jid, int options);
uint32_t nt_request_upnp_list_multi(nt_ctx* ctx, const char* jid, void* out, int* length);
int nt_call_init(nt_ctx* ctx, nt_call** call);
int nt_call_to(nt_ctx* ctx, const char* jid, nt_call** call);
void nt_hang_up(nt_ctx* ctx, nt_call* call);
int nt_read(nt_call* call, int channel, void* buffer, int length);
int nt_write(nt_call* call, int channel, const void* data, int length);
void nt_get_channel_info(nt_call* call, int channel, nt_channel_info* out);

}  // extern "C"

#endif  // PLATFORM_NT_API_H_
