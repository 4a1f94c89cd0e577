/*
 * Runs a scripted session peer on a thread of its own. Start spawns Run, which builds a plain
 * client on that thread and pumps its messages in 10 ms slices until Stop raises the flag or the
 * connection closes. On the first open state it starts a task that queues each session iq, then
 * sends a presence like a desktop server's. Stop joins the thread, and by then Run has
 * disconnected and pumped once more.
 */
#include "tools/desk_cloud_peer/session_answerer.h"

#include <memory>

#include "cloud/presence_out_task.h"
#include "cloud/status.h"
#include "session/session_messages.h"
#include "talk/base/thread.h"
#include "tools/desk_cloud_peer/peer_events.h"
#include "tools/desk_cloud_peer/plain_client.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_client.h"
#include "xmpp/xmpp_task.h"

namespace desk_cloud_peer {

namespace {

// Takes every session message before the client's default error answer.
class SessionScript : public buzz::XmppTask {
 public:
  SessionScript(talk_base::Task* parent, const std::string& mode)
      : buzz::XmppTask(parent, buzz::XmppEngine::HL_SINGLE), m_mode(mode) {}

  // Claims only iq stanzas of type set that carry a session element, and queues them for
  // ProcessStart. Returning true keeps other handlers from seeing them; anything else is passed on
  // with false.
  bool HandleStanza(const buzz::XmlElement* stanza) override {
    if (stanza->Name() != buzz::QN_IQ || stanza->Attr(buzz::QN_TYPE) != buzz::STR_SET)
      return false;
    if (stanza->FirstNamed(cricket::QN_SESSION) == nullptr) return false;
    QueueStanza(stanza);
    return true;
  }

 protected:
  // Handles one queued stanza per run. STATE_BLOCKED waits for the next stanza to arrive, and
  // STATE_START runs the task again for the next one.
  int ProcessStart() override {
    const buzz::XmlElement* stanza = NextStanza();
    if (stanza == nullptr) return STATE_BLOCKED;
    const buzz::XmlElement* session = stanza->FirstNamed(cricket::QN_SESSION);
    const std::string& from = stanza->Attr(buzz::QN_FROM);
    const std::string& type = session->Attr(buzz::QN_TYPE);
    const std::string& sid = session->Attr(buzz::QN_ID);
    const std::string& initiator = session->Attr(cricket::QN_INITIATOR);
    PeerEvent("session-message type=" + type + " from=" + from + " sid=" + sid);
    if (m_mode == "ignore") return STATE_START;
    // The acknowledgement carries the request's own iq id, so the viewer can match it to its
    // message.
    Send(cricket::NewAcknowledgement(from, stanza->Attr(buzz::QN_ID)));
    if (type == cricket::kMsgInitiate) {
      // Only "reject" and "terminate" can reach this point, because "ignore" returned above.
      const char* answer = m_mode == "reject" ? cricket::kMsgReject : cricket::kMsgTerminate;
      Send(cricket::NewSessionMessage(from, answer, sid, initiator));
      PeerEvent(std::string(m_mode == "reject" ? "rejected" : "terminated") + " sid=" + sid);
    }
    return STATE_START;
  }

 private:
  // Takes ownership of the stanza, so it is deleted when Send returns. The counter starts at 0, so
  // the ids it gives run "ans1", "ans2", and so on.
  void Send(buzz::XmlElement* stanza) {
    std::unique_ptr<buzz::XmlElement> owned(stanza);
    // An iq needs an id: the session messages get one of this task's.
    if (!owned->HasAttr(buzz::QN_ID)) owned->SetAttr(buzz::QN_ID, "ans" + std::to_string(++m_sent));
    SendStanza(owned.get());
  }
  std::string m_mode;
  int m_sent = 0;
};

}  // namespace

// Matches exactly these three names, case-sensitively; main checks the mode with it before Start.
bool SessionAnswerer::KnownMode(const std::string& mode) {
  return mode == "ignore" || mode == "reject" || mode == "terminate";
}

// The flag is reset so that an answerer can be started again after Stop. std::thread copies the
// options into the new thread.
void SessionAnswerer::Start(const Options& options) {
  m_stop = false;
  m_thread = std::thread(&SessionAnswerer::Run, this, options);
}

void SessionAnswerer::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void SessionAnswerer::Run(Options options) {
  PlainClient plain(options.account, options.resource, options.password);
  buzz::XmppClient* client = plain.client();
  talk_base::Thread& thread = plain.thread();

  // Ensures the script and the presence are set up only once per login.
  bool open = false;
  while (!m_stop) {
    // The 10 ms bound means m_stop is checked about every 10 ms, even when nothing arrives.
    thread.ProcessMessages(10);
    buzz::XmppEngine::State state = client->GetState();
    if (state == buzz::XmppEngine::STATE_CLOSED) {
      PeerEvent("answerer closed");
      return;
    }
    if (state != buzz::XmppEngine::STATE_OPEN || open) continue;
    open = true;
    SessionScript* script = new SessionScript(client, options.mode);
    script->Start();
    // Announced as a desktop server is, so that the viewer may call it.
    buzz::Status status;
    status.jid = client->jid();
    status.available = true;
    status.show = buzz::Status::SHOW_ONLINE;
    status.caps_known = true;
    status.caps_node = true;
    // The presence's version field carries the computer name.
    status.version = options.computer_name;
    buzz::PresenceOutTask* presence = new buzz::PresenceOutTask(client);
    presence->Send(status);
    presence->Start();
    PeerEvent("logged-in jid=" + client->jid().ToString() + " answer=" + options.mode);
  }
  // Reached only through Stop. The single ProcessMessages pass lets the disconnect run before the
  // client is destroyed on this thread.
  client->Disconnect();
  thread.ProcessMessages(0);
}

}  // namespace desk_cloud_peer
