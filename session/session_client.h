// The interface a session client implements: the owner of one or more
// session types (description namespaces) at the session manager.
//
// The manager calls everything here on its signalling thread.
#ifndef SESSION_SESSION_CLIENT_H_
#define SESSION_SESSION_CLIENT_H_

namespace buzz {
class Jid;
class XmlElement;
}  // namespace buzz

namespace cricket {

class Session;
class SessionDescription;

class SessionClient {
 public:
  // A session of the client's type was created, for a received initiate
  // when received_initiate is set.
  virtual void OnSessionCreate(Session* session, bool received_initiate) = 0;
  // The session is about to be deleted.
  virtual void OnSessionDestroy(Session* session) = 0;
  // Reads a received description element; the session owns the result.
  virtual const SessionDescription* CreateSessionDescription(
      const buzz::XmlElement* element) = 0;
  // Writes the description element of an outgoing initiate or accept (null
  // when there is nothing to write); the stanza owns the result.
  virtual buzz::XmlElement* TranslateSessionDescription(
      const SessionDescription* description) = 0;
  virtual ~SessionClient() {}

  // Whether an initiate from this sender (the address the XMPP server
  // stamped on it) may open a session of the client's types. A refused
  // initiate is answered with an error and creates nothing.
  virtual bool AllowsIncomingSession(const buzz::Jid& sender) = 0;
};

}  // namespace cricket

#endif  // SESSION_SESSION_CLIENT_H_
