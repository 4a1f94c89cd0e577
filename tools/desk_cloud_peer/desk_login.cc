/*
 * Runs the module's server-mode login on a thread of its own and ends it. Start creates the
 * context, fills in the names, and registers the two callbacks, which reach the context through
 * g_login_ctx. It then calls nt_login on m_thread, which sets m_ended when nt_login returns. Stop
 * keeps asking for the logout until then, joins, and destroys the context.
 */
#include "tools/desk_cloud_peer/desk_login.h"

#include <chrono>
#include <cstdio>

#include "cloud/nt_api.h"
#include "tools/desk_cloud_peer/peer_events.h"

namespace desk_cloud_peer {

namespace {

// Set by Start before the login thread exists and cleared by Stop after that thread is joined.
nt_ctx* g_login_ctx = nullptr;  // for the callbacks; set before the login

// Prints every state change with its code, and the context's own JID once the state is
// NT_LOGIN_LOGGED.
void OnLoginStatus(ZEL_DeskShare* session, nt_login_status status) {
  PeerEvent("state " + std::to_string(status.state) + " code=" + std::to_string(status.code));
  if (status.state == NT_LOGIN_LOGGED && g_login_ctx != nullptr)
    PeerEvent(std::string("logged-in jid=") + g_login_ctx->own_jid);
}

// Only the JID (empty when null) and the show value are printed; the computer name and status text
// are ignored.
void OnRoster(nt_ctx* ctx, int show, const char* jid, const char* computer_name,
              const char* status_text) {
  PeerEvent(std::string("presence jid=") + (jid != nullptr ? jid : "") +
            " show=" + std::to_string(show));
}

}  // namespace

bool DeskLogin::Start(const std::string& account, const std::string& resource,
                      const std::string& password, const std::string& computer_name) {
  // False when nt_init reports failure or leaves the context null; no thread has been started
  // then.
  if (nt_init(&m_ctx) != 0 || m_ctx == nullptr) return false;
  g_login_ctx = m_ctx;
  m_ctx->mode = 1;
  // snprintf cuts each name to its field's size and always terminates it.
  snprintf(m_ctx->account_name, sizeof(m_ctx->account_name), "%s", account.c_str());
  snprintf(m_ctx->client_tag, sizeof(m_ctx->client_tag), "%s", resource.c_str());
  snprintf(m_ctx->device_name, sizeof(m_ctx->device_name), "%s", "desk_cloud_peer");
  m_ctx->login_status_cb = &OnLoginStatus;
  m_ctx->roster_cb = &OnRoster;
  nt_ctx* ctx = m_ctx;
  m_ended = false;
  // The password and computer name are copied into the lambda, so the c_str pointers stay valid
  // for the whole nt_login call after Start has returned.
  m_thread = std::thread([this, ctx, password, computer_name] {
    nt_login(ctx, password.c_str(), computer_name.c_str(), "desk_cloud_peer", "desk_cloud_peer",
             "desk_cloud_peer", "1.0.0.0");
    m_ended = true;
  });
  return true;
}

void DeskLogin::Stop() {
  if (m_ctx == nullptr) return;
  // The server-mode login leaves its loop and returns from nt_login; a
  // logout while it is still starting may have to be asked again.
  while (!m_ended) {
    nt_logout(m_ctx);
    for (int i = 0; i < 100 && !m_ended; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (m_thread.joinable()) m_thread.join();
  // The context is destroyed only after the login thread has been joined, so nt_login no longer
  // uses it.
  nt_destroy(m_ctx);
  m_ctx = nullptr;
  g_login_ctx = nullptr;
}

}  // namespace desk_cloud_peer
