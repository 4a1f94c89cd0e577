#include "cloud/cmd_console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cloud/zel_desk_share.h"
#include "session/control_data.h"

CmdConsole::CmdConsole(ZEL_DeskShare* session)
    : m_session(session), m_logged_in_generation(0) {}

CmdConsole::~CmdConsole() {}

bool CmdConsole::SplitRequestInfo(char* text, uint32_t* options, std::string* jid) {
  if (text == nullptr || strlen(text) < 10) return false;
  *jid = text + 10;
  text[10] = '\0';
  unsigned int value = 0;
  if (sscanf(text + 2, "%X", &value) != 1) return false;
  *options = value;
  return true;
}

void CmdConsole::OnMessage(talk_base::Message* msg) {
  talk_base::MessageData* data = msg->pdata;
  cricket::ControlData* command = dynamic_cast<cricket::ControlData*>(data);
  const char* text =
      command != nullptr && command->m_data != nullptr ? static_cast<char*>(command->m_data) : "";
  switch (msg->message_id) {
    case MSG_CALL:
      m_session->DoCall(text);
      break;
    case MSG_HANG_UP:
      m_session->DoHangUp();
      break;
    case MSG_STOP:
      m_session->StopLogin();
      break;
    case MSG_QUERY_UPNP:
      m_session->DoQueryUpnp(text);
      break;
    case MSG_LOGIN_WATCHDOG: {
      LoginGeneration* generation = dynamic_cast<LoginGeneration*>(data);
      if (generation != nullptr) OnWatchdog(generation->data());
      break;
    }
    case MSG_LOGGED_IN: {
      LoginGeneration* generation = dynamic_cast<LoginGeneration*>(data);
      if (generation != nullptr) m_logged_in_generation = generation->data();
      break;
    }
    case MSG_REQUEST_INFO: {
      uint32_t options = 0;
      std::string jid;
      if (command != nullptr &&
          SplitRequestInfo(static_cast<char*>(command->m_data), &options, &jid))
        m_session->DoRequestInfo(jid, options);
      break;
    }
    case MSG_QUERY_UPNP_MULTI: {
      // Two 32-bit words (the caller's pointers, not used here), then the
      // JID with its terminator.
      std::string jid;
      if (command != nullptr && command->m_data != nullptr && command->m_length > 8)
        jid.assign(static_cast<char*>(command->m_data) + 8,
                   strnlen(static_cast<char*>(command->m_data) + 8, command->m_length - 8));
      m_session->DoQueryUpnpMulti(jid);
      break;
    }
    case MSG_PING:
      m_session->SendPing();
      break;
    case MSG_HEART_BEAT:
      m_session->SendHeartBeat();
      break;
    case MSG_REFRESH:
      m_session->Refresh();
      break;
    case MSG_LOGIN_STATE: {
      LoginState* state = dynamic_cast<LoginState*>(data);
      if (state != nullptr) m_session->OnLoginState(state);
      break;
    }
    default:
      // Not ours: the data stays with whoever posted it.
      return;
  }
  delete data;
}

void CmdConsole::OnWatchdog(uint32_t generation) {
  // Only the login the watchdog was posted for, and only when it never
  // reached the logged-in state.
  if (generation != m_session->login_generation()) return;
  if (m_logged_in_generation == generation) return;
  m_session->OnXmppSocketStatusUpdate(100);
}
