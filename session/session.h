// One Jingle session with one peer, in the session-namespace signalling
// form: its state machine, its description, its transport and the named
// transport channels handed out over it.
//
// Threads: the session belongs to its manager's signalling thread (the
// cloud login thread), where every operation, posted message and signal
// runs, with three exceptions. The sound and video channels call
// CreateChannel and DestroyChannel on the worker thread while the
// signalling thread waits in a synchronous send for them. OnChannelWritable
// State runs on the worker thread, where the transport channels report
// their writability; it posts STATE_CHANNEL_WRITABLE to the signalling
// thread, where it is signalled like every other state. The socket monitor
// calls GetImplementation on the worker thread.
//
// Ownership: only the session manager creates and deletes sessions
// (DestroySession). A session owns its two descriptions, its transports
// and its channel proxies; the transports own the channel implementations.
// A stanza emitted through SignalOutgoingMessage belongs to the session
// and is deleted right after the emission, so a listener copies it.
#ifndef SESSION_SESSION_H_
#define SESSION_SESSION_H_

#include <map>
#include <string>
#include <vector>

#include "session/session_channel_host.h"
#include "session/session_description.h"
#include "session/xml_helpers.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "xmpp/qname.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace cricket {

class SessionClient;
class SessionManager;
class Transport;
class TransportChannel;
class TransportChannelImpl;
class TransportChannelProxy;

// The identity of a session: the id text the initiator chose and the
// initiator's full JID. Ordered by initiator first, then id text, each
// byte-wise.
class SessionID {
 public:
  SessionID() : id_text_("0") {}
  SessionID(const std::string& id_text, const std::string& initiator)
      : id_text_(id_text), initiator_(initiator) {}

  const std::string& id_text() const { return id_text_; }
  const std::string& initiator() const { return initiator_; }

  bool operator<(const SessionID& other) const {
    int by_initiator = initiator_.compare(other.initiator_);
    if (by_initiator != 0) return by_initiator < 0;
    return id_text_ < other.id_text_;
  }
  bool operator==(const SessionID& other) const {
    return id_text_ == other.id_text_ && initiator_ == other.initiator_;
  }

 private:
  std::string id_text_;
  std::string initiator_;
};

class Session : public talk_base::MessageHandler,
                public sigslot::has_slots,
                public SessionChannelHost {
 public:
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE = 1,
    STATE_RECEIVEDINITIATE = 2,
    STATE_SENTACCEPT = 3,
    STATE_RECEIVEDACCEPT = 4,
    STATE_SENTMODIFY = 5,
    STATE_RECEIVEDMODIFY = 6,
    STATE_SENTREJECT = 7,
    STATE_RECEIVEDREJECT = 8,
    STATE_SENTREDIRECT = 9,
    STATE_SENTTERMINATE = 10,
    STATE_RECEIVEDTERMINATE = 11,
    STATE_INPROGRESS = 12,
    STATE_DEINIT = 13,
    STATE_FLAGGED = 14,
    // Signalled when a channel becomes writable (once per change, on the
    // signalling thread); never stored.
    STATE_CHANNEL_WRITABLE = 15,
  };

  enum Error {
    ERROR_NONE = 0,
    // The transport stayed unwritable for the session time-out.
    ERROR_TIME = 1,
    // A fatal error reply to a sent session message.
    ERROR_RESPONSE = 2,
  };

  // "INIT", "SENTINITIATE", ... for log lines.
  static const char* StateName(State state);

  // Only the session manager creates sessions.
  Session(SessionManager* session_manager, const std::string& name,
          const SessionID& id, const std::string& session_type,
          SessionClient* client);
  ~Session() override;

  // Each returns false, sending nothing, in a state that does not allow it.
  // The descriptions pass to the session.
  bool Initiate(const std::string& to, const XmlElements* extra_xml,
                const SessionDescription* description);
  bool Accept(const SessionDescription* description);
  bool Reject();
  bool Redirect(const std::string& target);
  bool Terminate();
  // Sends an "info" message with the elements, which pass to it.
  void SendInfoMessage(const XmlElements& elements);

  // A new channel of that name (null when the name is taken), connected
  // as soon as the session has a transport.
  TransportChannel* CreateChannel(const std::string& name) override;
  TransportChannel* GetChannel(const std::string& name);
  // Removes a channel of this session, stops the worker's signals through
  // it (on the worker thread), raises its SignalDestroyed and deletes it
  // (which destroys the transport's channel behind it). Once the signal is
  // raised nothing reaches the channel's listeners any more.
  void DestroyChannel(TransportChannel* channel) override;
  // The transport's channel behind the proxy of that channel's name.
  TransportChannelImpl* GetImplementation(TransportChannel* channel);

  // From the manager: signalling may proceed.
  void OnSignalingReady();
  // A received session iq routed here by the manager.
  void OnIncomingMessage(const buzz::XmlElement* stanza);
  // An error reply (or the manager's stand-in for a missing answer) to a
  // stanza this session sent.
  void OnFailedSend(const buzz::XmlElement* orig_stanza,
                    const buzz::XmlElement* error_stanza);
  // Receiving side, right after the initiate was delivered: picks the
  // first offered transport this side has and answers it.
  bool ChooseTransport(const buzz::XmlElement* stanza);
  // Enters STATE_FLAGGED when flag is 1.
  void SetFlaggedState(void* unused, int flag);

  State state() const { return state_; }
  Error error() const { return error_; }
  const SessionID& id() const { return id_; }
  const std::string& session_type() const { return session_type_; }
  const std::string& name() const { return name_; }
  const std::string& remote_name() const { return remote_name_; }
  bool is_initiator() const override { return is_initiator_; }
  talk_base::Thread* signaling_thread() override;
  talk_base::Thread* worker_thread() override;
  SessionClient* client() const { return client_; }
  const SessionDescription* description() const { return description_; }
  const SessionDescription* remote_description() const {
    return remote_description_;
  }
  Transport* transport() const { return transport_; }
  SessionManager* session_manager() const { return session_manager_; }
  bool compatibility_mode() const { return compatibility_mode_; }

  void OnMessage(talk_base::Message* msg) override;

  sigslot::signal2<Session*, State> SignalState;
  // One emission per child of a received terminate, with its local name.
  sigslot::signal2<Session*, const std::string&> SignalReceivedTerminateReason;
  sigslot::signal2<Session*, Error> SignalError;
  // Copies of the children of a received info message; the session deletes
  // them after the emission, so a listener copies what it keeps.
  sigslot::signal2<Session*, const XmlElements&> SignalInfoMessage;
  // The peer has no channel of that name.
  sigslot::signal2<Session*, const std::string&> SignalChannelGone;
  sigslot::signal1<Session*> SignalRequestSignaling;
  sigslot::signal2<Session*, const buzz::XmlElement*> SignalOutgoingMessage;
  // An error reply is due for a received stanza.
  sigslot::signal6<Session*, const buzz::XmlElement*, const buzz::QName&,
                   const std::string&, const std::string&,
                   const buzz::XmlElement*>
      SignalErrorMessage;

 private:
  enum {
    MSG_TIMEOUT = 1,
    MSG_ERROR = 2,
    MSG_STATE = 3,
    MSG_CHANNEL_WRITABLE = 4
  };
  typedef std::map<std::string, TransportChannelProxy*> ChannelMap;

  void SetState(State state);
  void SetError(Error error);

  // Transports.
  void CreateTransports();
  void SetPotentialTransports(const std::vector<std::string>& names);
  Transport* GetTransport(const std::string& name);
  void SetTransport(Transport* transport);
  void ConnectDefaultTransportChannels(bool create);
  void CreateDefaultTransportChannel(const std::string& name);
  void OnTransportConnecting(Transport* transport);
  void OnTransportWritable(Transport* transport);
  void OnTransportRequestSignaling(Transport* transport);
  void OnTransportSendMessage(Transport* transport,
                              const std::vector<buzz::XmlElement*>& elements);
  void OnTransportSendError(Transport* transport,
                            const buzz::XmlElement* stanza,
                            const buzz::QName& name, const std::string& type,
                            const std::string& text,
                            const buzz::XmlElement* extra_info);
  void OnTransportChannelGone(Transport* transport, const std::string& name);
  void OnChannelWritableState(TransportChannel* channel);

  // Outgoing messages; the children pass to the message.
  void SendSessionMessage(const std::string& type,
                          const XmlElements& children);
  void SendAcknowledgementMessage(const buzz::XmlElement* stanza,
                                  const std::string& to);

  // Incoming messages: each returns true when handled; false after an
  // error reply was asked for.
  bool OnInitiateMessage(const buzz::XmlElement* stanza,
                         const buzz::XmlElement* session);
  bool OnAcceptMessage(const buzz::XmlElement* stanza,
                       const buzz::XmlElement* session);
  bool OnRejectMessage(const buzz::XmlElement* stanza,
                       const buzz::XmlElement* session);
  bool OnRedirectMessage(const buzz::XmlElement* stanza,
                         const buzz::XmlElement* session);
  bool OnInfoMessage(const buzz::XmlElement* stanza,
                     const buzz::XmlElement* session);
  bool OnTransportAcceptMessage(const buzz::XmlElement* stanza,
                                const buzz::XmlElement* session);
  bool OnTransportInfoMessage(const buzz::XmlElement* stanza,
                              const buzz::XmlElement* session);
  bool OnTerminateMessage(const buzz::XmlElement* stanza,
                          const buzz::XmlElement* session);
  bool OnCandidatesMessage(const buzz::XmlElement* stanza,
                           const buzz::XmlElement* session);

  // The description element of the session type, or null after asking for
  // the missing-child reply.
  const buzz::XmlElement* RequireDescription(const buzz::XmlElement* stanza,
                                             const buzz::XmlElement* session);
  bool CheckState(const buzz::XmlElement* stanza, State state);
  void SendError(const buzz::XmlElement* stanza, const buzz::QName& condition,
                 const std::string& type, const std::string& text);

  SessionManager* session_manager_;
  std::string name_;
  std::string remote_name_;
  bool is_initiator_;
  SessionID id_;
  std::string session_type_;
  SessionClient* client_;
  const SessionDescription* description_;
  const SessionDescription* remote_description_;
  State state_;
  Error error_;
  std::vector<Transport*> potential_transports_;
  Transport* transport_;
  ChannelMap channels_;
  bool compatibility_mode_;
  // Transport-info elements sent before a transport was chosen: an old
  // peer's first "candidates" message needs them again.
  XmlElements candidates_;
};

}  // namespace cricket

#endif  // SESSION_SESSION_H_
