#include "viewer/jingle_client.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "platform/log.h"
#include "platform/pdl.h"
#include "runtime/lock_auto_mutex.h"
#include "viewer/password.h"

VEXA_FILE_LOGGER("jingle_client")

namespace {

std::atomic<jingle_client*> g_instance{nullptr};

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

char* copy_text(const char* text) {
  size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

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
      m_lan_manager(nullptr),
      m_handler(nullptr) {
  log_print(3, "Init jingle");
  memset(m_server_list, 0, sizeof(m_server_list));
  g_instance.store(this);
}

jingle_client::~jingle_client() {
  log_print(3, "Destory jingle");
  destroy();
  jingle_client* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

void jingle_client::free_secrets() {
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
  m_all_ready.store(false);
  free_secrets();
  m_account = copy_text(account != nullptr ? account : "");
  m_password = copy_text(password != nullptr ? password : "");
  m_status_queue.clear();
  m_status_queue.reset();
}

void jingle_client::jingle_init() {
  log_print(3, "jingle_client::jingle_init+");
  nt_init(&m_ctx);
  if (m_ctx != nullptr) {
    m_ctx->mode = 0;
    snprintf(m_ctx->device_name, sizeof(m_ctx->device_name), "%s", "DuzovAve");
    snprintf(m_ctx->account_name, sizeof(m_ctx->account_name), "%s",
             m_account != nullptr ? m_account : "");
    m_ctx->login_status_cb = &jingle_client::on_login_status;
    // Presence records arrive with the cloud module; until then none come.
    m_ctx->roster_cb = nullptr;
  }
  log_print(3, "jingle_client::jingle_init- nctx: %p roster: %p", static_cast<void*>(m_ctx),
            m_ctx != nullptr ? reinterpret_cast<void*>(m_ctx->roster_cb) : nullptr);
  log_print(3, "jingle_client::jingle_init-");
}

void jingle_client::service_login_request() {
  LOG_SCOPE("jingle_client::service_login_request");
  int state = m_login_state.load();
  if (state == 1 || state == 2 || state == 3) jingle_logout();
  else jingle_login(m_account, m_password);
}

bool jingle_client::jingle_login(const char* account, const char* password) {
  LOG_SCOPE("jingle_client::jingle_login");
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
  m_all_ready.store(false);
  m_channel_count = 3;
}

void jingle_client::enable_st_listen(bool on) {
  m_status_listen.store(on);
  if (on) m_status_queue.reset();
  else m_status_queue.close();
}

void jingle_client::set_server_list_buffer(const char* text) {
  memset(m_server_list, 0, sizeof(m_server_list));
  if (text != nullptr && *text != '\0')
    snprintf(m_server_list, sizeof(m_server_list), "%s", text);
}

int jingle_client::get_login_status(bool wait) {
  if (!wait) return m_login_state.load();
  Status* next = m_status_queue.pop(true);
  if (next == nullptr) return 0;
  int state = next->state;
  delete next;
  return state;
}

void jingle_client::request_info(const char* jid) {
  uint32_t result = nt_request_info(m_ctx, jid != nullptr ? jid : "", 3);
  if (result != 0) {
    log_print(1, "jingle_client::request info failed");
    m_channel_count = 3;
    return;
  }
  uint32_t options = m_ctx->server_options;
  log_print(3, "jingle_client::request info options=<0x%08X>", options);
  if (options == 3) {
    m_channel_count = 4;
    log_print(3, "jingle_client::server has feature to support CMD + DATA Channnel");
  } else {
    m_channel_count = 3;
    log_print(3, "jingle_client::server doesn't support CMD + DATA Channnel");
  }
}

void jingle_client::jingle_hang_up() {
  LOG_SCOPE("jingle_client::jingle_hang_up");
  if (m_ctx != nullptr && m_call != nullptr) nt_hang_up(m_ctx, m_call);
}

bool jingle_client::wait_channels(int seconds) {
  if (seconds == 0) return m_all_ready.load();
  lock_auto_mutex guard(m_channel_lock);
  if (!m_all_ready.load()) m_channel_cond.timed_wait(m_channel_lock, seconds);
  return m_all_ready.load();
}

void jingle_client::cancel_channel_wait() {
  lock_auto_mutex guard(m_channel_lock);
  m_channel_cond.signal();
}

char* jingle_client::get_connection_type(int channel) {
  if (m_call == nullptr) return nullptr;
  nt_channel_info info;
  memset(&info, 0, sizeof(info));
  nt_get_channel_info(m_call, channel, &info);
  info.connection[sizeof(info.connection) - 1] = '\0';
  // Fields count only when a ':' follows them.
  char first[2] = {0, 0};
  int field = 0;
  const char* start = info.connection;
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
  char* text = new char[4];
  snprintf(text, 4, "%c-%c", first[0], first[1]);
  return text;
}

void jingle_client::destroy() {
  LOG_SCOPE("jingle_client::destroy");
  m_status_queue.close();
  m_ctx = nullptr;
  m_call = nullptr;
  free_secrets();
  m_feature_a = m_feature_b = 0;
  m_status_listen.store(false);
  m_login_code.store(0);
}

void jingle_client::on_login_status(ZEL_DeskShare* session, nt_login_status status) {
  jingle_client* self = g_instance.load();
  if (self != nullptr) self->handle_login_status(status.state, status.code);
}

void jingle_client::refresh_server_list() {
  memset(m_server_list, 0, sizeof(m_server_list));
  if (m_ctx != nullptr) nt_get_server_list(m_ctx, m_server_list);
  m_server_list[sizeof(m_server_list) - 1] = '\0';
}

void jingle_client::push_state() {
  if (!m_status_listen.load()) return;
  m_status_queue.push(new Status{m_login_state.load()});
  log_print(3, "jingle_client::update_login_status_list:st=<%d>-", m_login_state.load());
}

void jingle_client::handle_login_status(int state, int code) {
  log_print(3, "jingle_client::xmpp login status changed -> <%s>", state_name(state));
  m_login_state.store(state);
  m_login_code.store(code);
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
    log_print(3, "jingle_client::st_handle_quit-");
  }
  const char* text = state_text(state);
  log_print(3, "call pdljs internet_login_cb,str:%s", text);
  const char* params[] = {text, error_text(state, code)};
  PDL_CallJS("internet_login_cb", params, 2);
}
