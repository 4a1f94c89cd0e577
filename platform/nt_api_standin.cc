// Stand-in for the cloud module until it is built: a module that cannot
// reach the cloud service. A login reports NT_LOGIN_ERROR with code 100 (the
// service cannot be reached) through the context's callback; requests answer
// "not logged in"; calls have no call client; reads and writes fail.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "platform/log.h"
#include "platform/nt_api.h"

VEXA_FILE_LOGGER("nt_api_standin")

namespace {
const int kUnreachable = 100;
}

extern "C" {

nt_ctx* g_ctx = nullptr;

int nt_init(nt_ctx** ctx) {
  if (ctx == nullptr) return 0;
  if (*ctx == nullptr) {
    if (g_ctx == nullptr) {
      g_ctx = new nt_ctx();
    }
    *ctx = g_ctx;
  } else {
    g_ctx = *ctx;
  }
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

int nt_login(nt_ctx* ctx, const char* password, const char* computer_name,
             const char* platform_id, const char* product_id, const char* oem_id,
             const char* version) {
  if (computer_name == nullptr) return 1;
  if (ctx == nullptr) return 0;
  snprintf(ctx->computer_name, sizeof(ctx->computer_name), "%s", computer_name);
  log_print(1, "cloud module not built: login of <%s> cannot reach the service",
            ctx->account_name);
  if (ctx->login_status_cb != nullptr) {
    nt_login_status status;
    memset(&status, 0, sizeof(status));
    status.state = NT_LOGIN_ERROR;
    status.code = kUnreachable;
    ctx->login_status_cb(ctx->session, status);
  }
  return 0;
}

void nt_logout(nt_ctx* ctx) {}

void nt_get_server_list(nt_ctx* ctx, char* out) {
  if (out != nullptr) out[0] = '\0';
}

void nt_set_server_list(nt_ctx* ctx, const char* text) {}

void nt_set_server(nt_ctx* ctx, const char* address) {}

uint32_t nt_request_info(nt_ctx* ctx, const char* jid, int options) {
  if (ctx == nullptr) return ERROR_API_NO_CONTEXT;
  ctx->server_options = 0;
  return ERROR_API_NOT_LOGGED_IN;
}

uint32_t nt_request_upnp_list_multi(nt_ctx* ctx, const char* jid, void* out, int* length) {
  if (ctx == nullptr) return ERROR_API_NO_CONTEXT;
  if (length != nullptr) *length = 0;
  return ERROR_API_NOT_LOGGED_IN;
}

int nt_call_init(nt_ctx* ctx, nt_call** call) { return 1; }

int nt_call_to(nt_ctx* ctx, const char* jid, nt_call** call) { return 1; }

void nt_hang_up(nt_ctx* ctx, nt_call* call) {}

int nt_read(nt_call* call, int channel, void* buffer, int length) {
  if (buffer == nullptr || length < 0) return -1;
  return -2;
}

int nt_write(nt_call* call, int channel, const void* data, int length) { return 0; }

void nt_get_channel_info(nt_call* call, int channel, nt_channel_info* out) {}

}  // extern "C"
