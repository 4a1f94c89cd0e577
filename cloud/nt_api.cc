/*
 * Maps the module's C calls onto the session controller, the call clients and their media engines.
 * nt_init adopts or makes a context record, publishes it in g_ctx and as the log source, and gives
 * it a ZEL_DeskShare session; nt_destroy logs out, frees both and unpublishes them. Login and
 * register copy the computer name into the record and then forward to the session. Each channel
 * call borrows the call client's media engine through EngineUse for as long as it runs. The
 * desktop-server requests forward to the session, and the filter calls read and write the
 * process-wide aes_filter switches.
 */
#include "cloud/nt_api.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "cloud/console_print.h"
#include "cloud/context_text.h"
#include "cloud/recv_adapt.h"
#include "cloud/upnp_adapter.h"
#include "cloud/video_recv_adapt.h"
#include "cloud/zel_call_client.h"
#include "cloud/zel_desk_share.h"
#include "session/aes_filter.h"
#include "session/zel_media_engine.h"
#include "talk/base/zel_log_message.h"

namespace {

// The record whose log_cb HostLogCallback returns. It is atomic so the callback can read it while
// nt_init or nt_destroy replaces it.
std::atomic<nt_ctx*> g_log_ctx{nullptr};

// The product log's host callback: the current record's log_cb.
ZelHostLogCallback HostLogCallback() {
  nt_ctx* ctx = g_log_ctx.load();
  return ctx != nullptr ? ctx->log_cb : nullptr;
}

void CopyCut(char* field, size_t size, const char* text) {
  memset(field, 0, size);
  // At most size - 1 bytes are copied, so the field stays terminated: with size 128, a
  // 200-character text keeps its first 127. A null text leaves the field all zeros.
  if (text != nullptr) memcpy(field, text, strnlen(text, size - 1));
}

}  // namespace

extern "C" {

nt_ctx* g_ctx = nullptr;

int nt_init(nt_ctx** ctx) {
  // A record handed in through *ctx, with its application fields already set, is adopted; a null
  // ctx or a null *ctx gets a new zeroed record.
  nt_ctx* record = ctx != nullptr ? *ctx : nullptr;
  if (record == nullptr) {
    record = new nt_ctx;
    memset(record, 0, sizeof(*record));
  }
  g_ctx = record;
  g_log_ctx.store(record);
  ZelSetHostLogSource(&HostLogCallback);
  // An adopted record that already has a session keeps it.
  if (record->session == nullptr) {
    record->session = new ZEL_DeskShare();
    record->session->set_context(record);
  }
  // Ignoring SIGPIPE process-wide makes writes on closed sockets fail with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (ctx != nullptr) *ctx = record;
  return 0;
}

void nt_destroy(nt_ctx* ctx) {
  if (ctx == nullptr) return;
  ZEL_DeskShare* session = ctx->session;
  if (session != nullptr) {
    // Also a login whose logout timed out while it was starting.
    session->LogoutAll();
    ctx->session = nullptr;
    delete session;
  }
  if (g_ctx == ctx) g_ctx = nullptr;
  nt_ctx* expected = ctx;
  // The log source is cleared only if it still points at this record, so a record from a later
  // nt_init stays published.
  g_log_ctx.compare_exchange_strong(expected, nullptr);
  // Records handed to nt_init are freed here as well, so they must have been made with new.
  delete ctx;
}

int nt_login(nt_ctx* ctx, const char* password, const char* computer_name,
             const char* platform_id, const char* product_id, const char* oem_id,
             const char* version) {
  // A null computer name returns 1 before the context is checked; a null context returns 0 and
  // does nothing.
  if (computer_name == nullptr) return 1;
  if (ctx == nullptr) return 0;
  CopyCut(ctx->computer_name, sizeof(ctx->computer_name), computer_name);
  if (ctx->session != nullptr) {
    // The account name is the application's bare JID field of the record.
    ctx->session->Login(ContextText(ctx->account_name).c_str(), password, platform_id,
                        product_id, oem_id, version);
  }
  return 0;
}

int nt_register(nt_ctx* ctx, const char* password, const char* email,
                const char* computer_name) {
  if (computer_name == nullptr) return 1;
  if (ctx == nullptr) return 0;
  CopyCut(ctx->computer_name, sizeof(ctx->computer_name), computer_name);
  if (ctx->session != nullptr) {
    ctx->session->Register(ContextText(ctx->account_name).c_str(), password, email);
  }
  return 0;
}

void nt_logout(nt_ctx* ctx) {
  if (ctx != nullptr && ctx->session != nullptr) ctx->session->Logout();
}

void nt_get_server_list(nt_ctx* ctx, char* out) {
  CloudConsolePrint("nt_get_server_list\n");
  ZEL_DeskShare::GetServerList(out, kNtServerListBytes);
}

void nt_set_server_list(nt_ctx* ctx, const char* text) {
  CloudConsolePrint("nt_set_server_list: %s \n", text != nullptr ? text : "");
  ZEL_DeskShare::SetServerList(text);
}

void nt_set_server(nt_ctx* ctx, const char* address) {
  CloudConsolePrint("nt_set_server\n");
  ZEL_DeskShare::SetServer(address);
}

void nt_set_base_port(nt_ctx* ctx, int port) {
  // The base port is a static setting of UpnpAdapter shared by all contexts; the context only
  // gates the call on having a session.
  if (ctx != nullptr && ctx->session != nullptr) buzz::UpnpAdapter::SetBasePort(port);
}

// ---- calls and channels --------------------------------------------------------

int nt_call_init(nt_ctx* ctx, nt_call** call) {
  if (ctx == nullptr || ctx->session == nullptr || call == nullptr) return 1;
  // 0 when the handle was linked, otherwise 1.
  return ctx->session->LinkCallHandle(call) ? 0 : 1;
}

int nt_call_to(nt_ctx* ctx, const char* jid, nt_call** call) {
  if (ctx == nullptr || ctx->session == nullptr) return 1;
  // Linked before the call is posted, so that the call's first states find
  // the handle's callback.
  if (call == nullptr || !ctx->session->LinkCallHandle(call)) {
    // On failure the session's pending call is hung up before 1 is returned.
    nt_hang_up(ctx, call != nullptr ? *call : nullptr);
    return 1;
  }
  ctx->session->PostCall(jid != nullptr ? jid : "");
  return 0;
}

void nt_hang_up(nt_ctx* ctx, nt_call* call) {
  // The handle is not used: the session's current call is hung up.
  if (ctx != nullptr && ctx->session != nullptr) ctx->session->PostHangUp();
}

namespace {

// The call's media engine for the duration of one call of the interface.
class EngineUse {
 public:
  // The engine is acquired only through a non-null client, and the destructor releases it only if
  // the acquire returned one. This pairs every acquire with one release on every return path.
  explicit EngineUse(nt_call* call)
      : client_(call != nullptr ? call->client : nullptr),
        engine_(client_ != nullptr ? ZEL_CallClient::AcquireEngine(client_) : nullptr) {}
  ~EngineUse() {
    if (engine_ != nullptr) ZEL_CallClient::ReleaseEngine(client_);
  }
  EngineUse(const EngineUse&) = delete;
  EngineUse& operator=(const EngineUse&) = delete;

  cricket::ZEL_MediaEngine* engine() const { return engine_; }

 private:
  ZEL_CallClient* client_;
  cricket::ZEL_MediaEngine* engine_;
};

}  // namespace

int nt_read(nt_call* call, int channel, void* buffer, int length) {
  // Argument checks come before the handle check, so a null buffer with a null handle gives -1,
  // not -2.
  if (buffer == nullptr || length < 0) return -1;
  if (call == nullptr || call->client == nullptr) return -2;
  EngineUse use(call);
  // No engine means the logout detached it, which reads as a closed channel (0).
  if (use.engine() == nullptr) return 0;
  return use.engine()->Read(channel, buffer, length);
}

int nt_write(nt_call* call, int channel, const void* data, int length) {
  if (call == nullptr || call->client == nullptr) return 0;
  EngineUse use(call);
  // No engine, null data or an empty write also answer 1, the same as a send.
  if (use.engine() == nullptr || data == nullptr || length < 1) return 1;
  // The engine gets a heap copy, so the caller's buffer is free again once nt_write returns.
  void* copy = malloc(static_cast<size_t>(length));
  if (copy == nullptr) return 1;
  memcpy(copy, data, static_cast<size_t>(length));
  // The engine takes the copy whatever it does with it.
  use.engine()->Send(channel, copy, length);
  return 1;
}

void nt_get_channel_info(nt_call* call, int channel, nt_channel_info* out) {
  // Only channels 0 to 4 are served; otherwise out is left untouched.
  if (out == nullptr || channel < 0 || channel > 4) return;
  EngineUse use(call);
  if (use.engine() == nullptr) return;
  // The info is read into a local, so out changes only when the engine finds the channel.
  nt_channel_info info;
  // Sub-channel 4 shares the data channel registered under 3.
  if (use.engine()->GetChannelInfo(channel == 4 ? 3 : channel, &info)) *out = info;
}

int nt_set_recv_adapter(nt_call* call, int type, cricket::ZEL_CallBackAdapt* adapter) {
  if (call == nullptr || call->client == nullptr) return 1;
  // A type outside 0..4 is ignored and still answers 0.
  if (type < 0 || type > 4) return 0;
  EngineUse use(call);
  if (use.engine() != nullptr) use.engine()->SetRecvAdapter(type, adapter);
  return 0;
}

int nt_set_recv_callback(nt_call* call, int type, nt_recv_cb callback) {
  if (call == nullptr || call->client == nullptr) return 1;
  cricket::ZEL_CallBackAdapt* adapter;
  if (type == 1)
    adapter = new VideoRecvAdapt(call, callback);
  else if (type == 0 || (type >= 2 && type <= 4))
    adapter = new RecvAdapt(call, type, callback);
  else
    return 0;
  EngineUse use(call);
  // The adapter is deleted when there is no engine, so nothing is registered and nothing is left
  // behind; 0 is still returned.
  if (use.engine() == nullptr) {
    delete adapter;
    return 0;
  }
  call->client->AddRecvAdapter(type, adapter);
  return 0;
}

// ---- requests to a desktop server ---------------------------------------------------

uint32_t nt_request_info(nt_ctx* ctx, const char* jid, int options) {
  if (ctx == nullptr) return ERROR_API_NO_CONTEXT;
  // server_options is cleared before the session check, so a request that fails leaves it at 0.
  ctx->server_options = 0;
  if (ctx->session == nullptr) return ERROR_API_NO_SESSION;
  return ctx->session->RequestInfo(jid, options);
}

uint32_t nt_request_upnp_list(nt_ctx* ctx, const char* jid) {
  if (ctx == nullptr) return ERROR_API_NO_CONTEXT;
  if (ctx->session == nullptr) return ERROR_API_NO_SESSION;
  return ctx->session->RequestUpnpList(jid);
}

uint32_t nt_request_upnp_list_multi(nt_ctx* ctx, const char* jid, void* out, int* length) {
  if (ctx == nullptr) return ERROR_API_NO_CONTEXT;
  if (ctx->session == nullptr) return ERROR_API_NO_SESSION;
  uint32_t result = ctx->session->RequestUpnpListMulti(jid, out, length);
  // On any error the length is set to 0, so the caller sees no entries.
  if (result != 0 && length != nullptr) *length = 0;
  return result;
}

uint32_t nt_request_upnp_list_ctx(nt_ctx* ctx, const char* jid) {
  if (ctx == nullptr) return ERROR_API_NO_CONTEXT;
  // The record's list holds 16 entries of 24 bytes, so length starts at 384.
  int length = static_cast<int>(sizeof(ctx->upnp_list));
  return nt_request_upnp_list_multi(ctx, jid, ctx->upnp_list, &length);
}

// ---- the audio filter --------------------------------------------------------------

void nt_set_aes_filter(int encrypt_control, int audio_encrypted, int option) {
  // Each switch is stored as a bool, so any nonzero argument reads back as 1.
  aes_filter.encrypt_control.store(encrypt_control != 0);
  aes_filter.audio_encrypted.store(audio_encrypted != 0);
  aes_filter.option.store(option != 0);
}

void nt_get_aes_filter(int* encrypt_control, int* audio_encrypted, int* option) {
  if (encrypt_control != nullptr) *encrypt_control = aes_filter.encrypt_control.load() ? 1 : 0;
  if (audio_encrypted != nullptr) *audio_encrypted = aes_filter.audio_encrypted.load() ? 1 : 0;
  if (option != nullptr) *option = aes_filter.option.load() ? 1 : 0;
}

int nt_aes_decrypt(const void* in, int length, void* out, int* out_length) {
  // The filter has no cipher here and writes nothing: an enciphered audio
  // packet comes out empty and the caller drops it.
  if (aes_filter.audio_encrypted.load()) {
    // exchange makes only the first call while audio is enciphered log the warning, once per
    // process.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      ZLOG(LS_WARNING) << "nt_aes_decrypt: no cipher in this build; enciphered audio is"
                       << " dropped";
  }
  return aes_filter.DecryptWithDefaultKey(in, length, out, out_length);
}

int nt_aes_encrypt(const void* in, int length, void* out, int* out_length) {
  return aes_filter.EncryptWithDefaultKey(in, length, out, out_length);
}

}  // extern "C"
