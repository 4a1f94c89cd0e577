// The cloud module's C interface: plain functions with the nt_ prefix, one
// context record (nt_ctx) and one call handle (nt_call). The viewer's cloud
// glue is its only client.
//
// Threads: the application calls in from any of its threads. nt_init,
// nt_login, nt_register, nt_logout, nt_destroy and the server-list calls act
// on the session controller (cloud/zel_desk_share.h), which runs each login
// on a login thread of its own and reports through the record's callbacks:
// login states on the module's status thread, presence on the login thread.
// nt_logout returns once the login thread has ended (or after the logout
// time-out of a login that is still starting). The context record belongs to
// the module from nt_init to nt_destroy; the application writes the fields
// marked "application" before nt_login and reads the module's fields after
// the callback or request that filled them.
//
// Calls: nt_call_init or nt_call_to link a call handle with the current
// login's call client; nt_call_to places the call, whose session states
// reach the handle's channel_state_cb on the module's login thread. The
// application's threads then read and write the call's channels: nt_read
// blocks until the channel delivers the whole request (channel 2: one audio
// payload, or 0 when none is due) and returns 0 at once when the channel is
// closed, reset, hung up or gone; nt_write copies the data and never blocks
// on the network.
//
// The requests to a desktop server block their caller until the answer
// came or the time ran out (nt_request_info 10 s, the address lists 30 s;
// settings CLOUD_INFO_WAIT_MS and CLOUD_UPNP_LIST_WAIT_MS). Only the answer
// of the JID asked is taken; a time-out reports an empty answer (options 0,
// "0.0.0.0", zero ports, no entries), never an earlier one.
#ifndef CLOUD_NT_API_H_
#define CLOUD_NT_API_H_

#include <stdint.h>

#include "cloud/recv_adapt.h"
#include "session/nt_channel_info.h"

class ZEL_DeskShare;
class ZEL_CallClient;
namespace cricket {
class ZEL_CallBackAdapt;
}

// Result codes of the interface.
const uint32_t ERROR_API_WAIT_FAILED = 0xa0030001;
const uint32_t ERROR_API_NO_CONTEXT = 0xa0030002;
const uint32_t ERROR_API_NO_SESSION = 0xa0030003;
const uint32_t ERROR_API_NOT_LOGGED_IN = 0xa0030004;
const uint32_t ERROR_API_NO_CALL_CLIENT = 0xa0030005;
const uint32_t ERROR_API_QUERY_RUNNING = 0xa0030006;
// The JID of a request is missing or no JID a stanza can be sent to.
const uint32_t ERROR_API_BAD_JID = 0xa0030007;

// Login states reported through login_status_cb. The module never reports
// NT_LOGIN_REGISTERING; NT_LOGIN_ERROR also means "closed" (code 0).
enum nt_login_state {
  NT_LOGIN_START = 1,
  NT_LOGIN_LOGGING = 2,
  NT_LOGIN_LOGGED = 3,
  NT_LOGIN_ERROR = 4,
  NT_LOGIN_REGISTERING = 5,
  NT_LOGIN_REGISTERED = 6,
  NT_LOGIN_QUIT = 7,
};

// Passed by value to login_status_cb (132 bytes). code: an XMPP engine
// error number (4 not authorized, 1001 name taken, ...), 101 when the peer
// of an accepted call went away, or a product error code (0xa1020004 logout
// time-out).
struct nt_login_status {
  uint32_t reserved;
  int32_t state;
  int32_t code;
  uint8_t reserved_tail[120];
};

// One entry of a desktop server's local address list (24 bytes).
struct UpnpAddressEntry {
  uint32_t address;  // IPv4, network order
  uint32_t unused;
  uint16_t type;     // 0 local adapter, 2 gateway mapping; up to 4
  uint16_t port;     // host order
  uint16_t video_port;
  uint16_t audio_port;
  uint8_t unused_tail[8];
};

struct nt_ctx;

typedef void (*nt_login_status_cb)(ZEL_DeskShare* session, nt_login_status status);
// show: 0 none, 1 offline, 2 extended away, 3 away, 4 busy, 5 online, 6 chat.
// The texts are the module's, valid during the call.
typedef void (*nt_roster_cb)(nt_ctx* ctx, int show, const char* jid, const char* computer_name,
                             const char* status_text);
typedef void (*nt_channel_state_cb)(ZEL_CallClient* client, int channel, int state, int reserved);
typedef void (*nt_audio_channel_state_cb)(int one, uint32_t state);
typedef void (*nt_log_cb)(int level, const char* text);
typedef void (*nt_allocator_phase_cb)(const char* session_name, int phase);

struct nt_ctx {
  ZEL_DeskShare* session;       // module
  char account_name[128];       // application: bare JID
  char own_jid[128];            // module: full JID while the stream is open
  char device_name[64];         // application
  char computer_name[128];      // module (from nt_login)
  char client_tag[64];          // application: the XMPP resource
  int32_t mode;                 // application: 0 viewer, 1 server
  uint32_t server_options;      // module: last information answer
  nt_login_status_cb login_status_cb;  // application; null: not called
  nt_roster_cb roster_cb;
  nt_audio_channel_state_cb audio_channel_state_cb;
  nt_log_cb log_cb;
  nt_allocator_phase_cb allocator_phase_cb;
  char peer_address[64];        // module
  int32_t peer_port;
  int32_t peer_video_port;
  int32_t peer_audio_port;
  UpnpAddressEntry upnp_list[16];
  int32_t use_port_443;         // module: set once a login fell back to direct TLS
};

struct nt_call {
  ZEL_CallClient* client;
  nt_channel_state_cb channel_state_cb;
};

// Longest text nt_get_server_list writes, terminator included.
const int kNtServerListBytes = 512;

extern "C" {

extern nt_ctx* g_ctx;

// Context and account.
int nt_init(nt_ctx** ctx);
void nt_destroy(nt_ctx* ctx);
int nt_login(nt_ctx* ctx, const char* password, const char* computer_name,
             const char* platform_id, const char* product_id, const char* oem_id,
             const char* version);
int nt_register(nt_ctx* ctx, const char* password, const char* email,
                const char* computer_name);
void nt_logout(nt_ctx* ctx);
// Writes the active server list, each name followed by a blank, into out:
// at most kNtServerListBytes - 1 characters and a terminator; names that do
// not fit whole are left out.
void nt_get_server_list(nt_ctx* ctx, char* out);
void nt_set_server_list(nt_ctx* ctx, const char* text);
void nt_set_server(nt_ctx* ctx, const char* address);
// Server mode: the first of the desktop server's three service ports that
// port mappings and address lists name (default 6783); a port from 1 to
// 65533, else nothing changes.
void nt_set_base_port(nt_ctx* ctx, int port);

// Calls and channels.
int nt_call_init(nt_ctx* ctx, nt_call** call);
int nt_call_to(nt_ctx* ctx, const char* jid, nt_call** call);
void nt_hang_up(nt_ctx* ctx, nt_call* call);
// Bytes read (the whole length on 0, 1, 3 and 4; one audio payload on 2);
// 0 when the channel closed, was reset or hung up, or the logout detached
// the engine; -1 when no channel of that number is open (none yet, or gone
// after a hang-up), for a null buffer or a negative length; -2 without a
// handle or call client.
int nt_read(nt_call* call, int channel, void* buffer, int length);
// 1 (the module copied the data, or there is no engine to send it to); 0
// without a handle or call client.
int nt_write(nt_call* call, int channel, const void* data, int length);
void nt_get_channel_info(nt_call* call, int channel, nt_channel_info* out);
int nt_set_recv_adapter(nt_call* call, int type, cricket::ZEL_CallBackAdapt* adapter);
// Registers callback(user = the call handle, type, data, length) for the
// channel type's channels made afterwards: a whole-message video adapter
// for 1, a plain one for 0, 2, 3 and 4 (others register nothing). 0; 1
// without a handle or call client.
int nt_set_recv_callback(nt_call* call, int type, nt_recv_cb callback);

// Requests to a desktop server.
uint32_t nt_request_info(nt_ctx* ctx, const char* jid, int options);
uint32_t nt_request_upnp_list(nt_ctx* ctx, const char* jid);
uint32_t nt_request_upnp_list_multi(nt_ctx* ctx, const char* jid, void* out, int* length);
uint32_t nt_request_upnp_list_ctx(nt_ctx* ctx, const char* jid);

// The audio filter's switches and cipher calls.
void nt_set_aes_filter(int encrypt_control, int audio_encrypted, int option);
void nt_get_aes_filter(int* encrypt_control, int* audio_encrypted, int* option);
int nt_aes_decrypt(const void* in, int length, void* out, int* out_length);
int nt_aes_encrypt(const void* in, int length, void* out, int* out_length);

}  // extern "C"

#endif  // CLOUD_NT_API_H_
