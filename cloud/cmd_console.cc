/*
 * Builds and reads the records the cloud module posts between threads, and dispatches each posted
 * message to the ZEL_DeskShare session by its id. OnMessage casts the message data to the record
 * type its id expects, runs the matching session call, then deletes the data; ids it does not know
 * return early and leave the data alone. The watchdog and logged-in ids share a per-login
 * generation number, so a late watchdog of an older login does nothing.
 */
#include "cloud/cmd_console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cloud/upnp_callback.h"
#include "cloud/zel_desk_share.h"
#include "session/control_data.h"

namespace {

// Two pointer-sized slots: the caller's output pointer, then its length pointer.
const size_t kQueryRecordHeader = 2 * sizeof(void*);

}  // namespace

// Example with 8-byte pointers and JID "a@b": 16 + 3 + 1 = 20 bytes. calloc zero-fills, so the
// terminator is already in place. If the allocation fails, an empty ControlData is returned, which
// QueryUpnpMultiJid reads as an empty JID.
cricket::ControlData* MakeQueryUpnpMultiRecord(void* out, int* length, const std::string& jid) {
  size_t size = kQueryRecordHeader + jid.size() + 1;
  char* record = static_cast<char*>(calloc(size, 1));
  if (record == nullptr) return new cricket::ControlData(0, nullptr);
  // These copy the pointer values themselves, not the data they point to.
  memcpy(record, &out, sizeof(out));
  memcpy(record + sizeof(out), &length, sizeof(length));
  memcpy(record + kQueryRecordHeader, jid.data(), jid.size());
  return new cricket::ControlData(static_cast<int>(size), record);
}

std::string QueryUpnpMultiJid(const cricket::ControlData* record) {
  // A record no longer than its header holds no JID.
  if (record == nullptr || record->m_data == nullptr || record->m_length <= 0 ||
      static_cast<size_t>(record->m_length) <= kQueryRecordHeader)
    return std::string();
  const char* text = static_cast<const char*>(record->m_data) + kQueryRecordHeader;
  // strnlen is bounded by the bytes after the header, so a record without a terminator still stops
  // at its end.
  return std::string(text, strnlen(text, record->m_length - kQueryRecordHeader));
}

UpnpQueryEnd::~UpnpQueryEnd() { delete query; }

CmdConsole::CmdConsole(ZEL_DeskShare* session)
    : m_session(session), m_logged_in_generation(0) {}

CmdConsole::~CmdConsole() {}

bool CmdConsole::SplitRequestInfo(char* text, uint32_t* options, std::string* jid) {
  if (text == nullptr || strlen(text) < 10) return false;
  *jid = text + 10;
  text[10] = '\0';
  unsigned int value = 0;
  // %X stops at the new NUL, so at most the eight digits are read. If no hex digit is found, the
  // result is false, with *jid already set.
  if (sscanf(text + 2, "%X", &value) != 1) return false;
  *options = value;
  return true;
}

void CmdConsole::OnMessage(talk_base::Message* msg) {
  talk_base::MessageData* data = msg->pdata;
  cricket::ControlData* command = dynamic_cast<cricket::ControlData*>(data);
  // Missing data or a null buffer becomes "", so the session calls never get a null text.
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
    case MSG_QUERY_UPNP_MULTI:
      // The caller's pointers are not used here.
      m_session->DoQueryUpnpMulti(QueryUpnpMultiJid(command));
      break;
    case MSG_END_QUERY: {
      UpnpQueryEnd* end = dynamic_cast<UpnpQueryEnd*>(data);
      if (end != nullptr) m_session->DoEndQuery(end->query, end->jid);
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
  // Every handled id ends here, including those posted with no data.
  delete data;
}

// Example: a watchdog for generation 3 that arrives after login 4 has started is ignored, and so
// is one for login 4 once MSG_LOGGED_IN has recorded 4.
void CmdConsole::OnWatchdog(uint32_t generation) {
  // Only the login the watchdog was posted for, and only when it never
  // reached the logged-in state.
  if (generation != m_session->login_generation()) return;
  if (m_logged_in_generation == generation) return;
  m_session->OnXmppSocketStatusUpdate(100);
}
