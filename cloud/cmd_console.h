// The one handler of every command the cloud module hands to another
// thread. Commands for the XMPP side are posted to the login thread and run
// there next to the XMPP client and its tasks; login states, the logged-in
// mark and the login watchdog are posted to the controller's status thread.
//
// Data: the console deletes the data of MSG_CALL, MSG_QUERY_UPNP,
// MSG_REQUEST_INFO, MSG_QUERY_UPNP_MULTI, MSG_END_QUERY and MSG_LOGIN_STATE
// after the command has run, and the login generation records of MSG_LOGIN_WATCHDOG
// and MSG_LOGGED_IN; a message with an id outside the table is left alone,
// data and all.
//
// The watchdog works per login: every login start takes a new generation
// number, the watchdog and the logged-in mark carry it, and a watchdog logs
// out only the login it was posted for, and only when that login never
// reached the logged-in state. The console's record of the last logged-in
// generation is read and written on the status thread only.
#ifndef CLOUD_CMD_CONSOLE_H_
#define CLOUD_CMD_CONSOLE_H_

#include <cstdint>
#include <string>

#include "talk/base/message_data.h"
#include "talk/base/message_handler.h"

class ZEL_DeskShare;
namespace buzz {
class UpnpCallback;
}
namespace cricket {
class ControlData;
}

enum CmdConsoleMessage {
  MSG_CALL = 1,
  MSG_HANG_UP = 2,
  MSG_STOP = 3,
  MSG_QUERY_UPNP = 4,
  MSG_LOGIN_WATCHDOG = 5,
  MSG_LOGGED_IN = 6,
  MSG_REQUEST_INFO = 7,
  MSG_QUERY_UPNP_MULTI = 8,
  MSG_PING = 9,
  MSG_HEART_BEAT = 10,
  MSG_REFRESH = 11,
  // A request's waiter is done; its query ends on the login thread.
  MSG_END_QUERY = 12,
  MSG_LOGIN_STATE = 100,
};

// MSG_QUERY_UPNP_MULTI's record, the text of a cricket::ControlData whose
// length is the record's: the caller's output pointer and length pointer
// (pointer-sized each), then the JID with its terminator.
cricket::ControlData* MakeQueryUpnpMultiRecord(void* out, int* length, const std::string& jid);
// The JID of such a record; empty when the record holds none.
std::string QueryUpnpMultiJid(const cricket::ControlData* record);

// MSG_END_QUERY's data: the query object (null: the call client's own) and
// the JID it asked. It owns the object, so that one whose message never
// runs is still deleted with it, on the login thread that owns the queue.
class UpnpQueryEnd : public talk_base::MessageData {
 public:
  UpnpQueryEnd(buzz::UpnpCallback* query, const std::string& jid) : query(query), jid(jid) {}
  ~UpnpQueryEnd() override;
  UpnpQueryEnd(const UpnpQueryEnd&) = delete;
  UpnpQueryEnd& operator=(const UpnpQueryEnd&) = delete;

  buzz::UpnpCallback* query;
  std::string jid;
};

// A login state on its way to the application: type (the login state) and
// code.
class LoginState : public talk_base::MessageData {
 public:
  LoginState(int type, int code) : type(type), code(code) {}
  int32_t type;
  int32_t code;
};

// The login generation a watchdog or logged-in mark belongs to.
typedef talk_base::TypedMessageData<uint32_t> LoginGeneration;

class CmdConsole : public talk_base::MessageHandler {
 public:
  explicit CmdConsole(ZEL_DeskShare* session);
  ~CmdConsole() override;

  void OnMessage(talk_base::Message* msg) override;

  // MSG_REQUEST_INFO's text: "0x", eight hexadecimal digits of the options,
  // then the JID. Cuts the text after the digits. False when it is shorter.
  static bool SplitRequestInfo(char* text, uint32_t* options, std::string* jid);

  // Status thread only: the last generation that reached the logged-in
  // state (0: none yet).
  uint32_t logged_in_generation() const { return m_logged_in_generation; }

 private:
  void OnWatchdog(uint32_t generation);
  void OnRequestInfo(char* text);

  ZEL_DeskShare* m_session;
  uint32_t m_logged_in_generation;
};

#endif  // CLOUD_CMD_CONSOLE_H_
