// The byte-level core of an XMPP client stream.
//
// The engine is given the bytes read from the connection (HandleInput) and
// hands the bytes to write, the request to start TLS and the request to
// close to its output handler; it never touches a socket. In between it
// keeps the stream state, runs the login (or registration) and offers every
// stanza that arrives after login to the stanza handlers, level by level.
//
// Threads: everything runs on the thread that calls the engine (the login
// thread). Handlers may call back into the engine; output produced by one
// outermost call leaves in one WriteOutput when that call returns, and the
// session handler hears of a state change then too.
#ifndef XMPP_XMPP_ENGINE_H_
#define XMPP_XMPP_ENGINE_H_

#include <string>
#include <vector>

#include "xmpp/jid.h"

namespace buzz {

class SaslHandler;
class XmlElement;

// Result of engine, client and task operations.
enum XmppReturnStatus {
  XMPP_RETURN_OK = 0,
  XMPP_RETURN_BADARGUMENT = 1,
  XMPP_RETURN_BADSTATE = 2,
};

// Stanza error conditions of SendStanzaError (the reply's code and type
// follow from the condition).
enum XmppStanzaError {
  XSE_BAD_REQUEST = 0,
  XSE_CONFLICT,
  XSE_FEATURE_NOT_IMPLEMENTED,
  XSE_FORBIDDEN,
  XSE_GONE,
  XSE_INTERNAL_SERVER_ERROR,
  XSE_ITEM_NOT_FOUND,
  XSE_JID_MALFORMED,
  XSE_NOT_ACCEPTABLE,
  XSE_NOT_ALLOWED,
  XSE_PAYMENT_REQUIRED,
  XSE_RECIPIENT_UNAVAILABLE,
  XSE_REDIRECT,
  XSE_REGISTRATION_REQUIRED,
  XSE_SERVER_NOT_FOUND,
  XSE_SERVER_TIMEOUT,
  XSE_RESOURCE_CONSTRAINT,
  XSE_SERVICE_UNAVAILABLE,
  XSE_SUBSCRIPTION_REQUIRED,
  XSE_UNDEFINED_CONDITION,
  XSE_UNEXPECTED_REQUEST,
};

// Where the engine writes. Implemented by the XMPP client.
class XmppOutputHandler {
 public:
  virtual void WriteOutput(const char* bytes, size_t len) = 0;
  // Starts TLS on the connection for server_name; false when it could not
  // be started (the stream then fails: nothing is written in clear after a
  // STARTTLS proceed).
  virtual bool StartTls(const std::string& server_name) = 0;
  virtual void CloseConnection() = 0;

 protected:
  virtual ~XmppOutputHandler() {}
};

// Told of state changes and of the server list received at login.
class XmppSessionHandler {
 public:
  virtual void OnStateChange(int state) = 0;
  virtual void OnServerListChange(const std::vector<std::string>& servers) = 0;

 protected:
  virtual ~XmppSessionHandler() {}
};

// Offered the stanzas that arrive after login.
class XmppStanzaHandler {
 public:
  // True when the handler took the stanza. The stanza lives only for the
  // call; keep a copy.
  virtual bool HandleStanza(const XmlElement* stanza) = 0;

 protected:
  virtual ~XmppStanzaHandler() {}
};

// The handle of an iq request sent with SendIq.
typedef void* XmppIqCookie;

// Receives the result or error of an iq request sent with SendIq.
class XmppIqHandler {
 public:
  // The cookie is invalid after the call.
  virtual void IqResponse(XmppIqCookie cookie, const XmlElement* stanza) = 0;

 protected:
  virtual ~XmppIqHandler() {}
};

class XmppEngine {
 public:
  enum State {
    STATE_NONE = 0,  // no engine (reported by the client)
    STATE_START,     // created, being configured
    STATE_OPENING,   // stream, TLS, SASL and binding (or registration)
    STATE_OPEN,      // bound and session established
    STATE_CLOSED,    // final
  };

  enum Error {
    ERROR_NONE = 0,
    ERROR_XML,                // malformed XML, or an unexpected header
    ERROR_STREAM,             // a stream error arrived (GetStreamError)
    ERROR_VERSION,            // bad stream header or no features
    ERROR_UNAUTHORIZED,       // the server refused the authentication
    ERROR_TLS,                // TLS required and not offered, or refused
    ERROR_AUTH,               // no usable mechanism, SASL broke down
    ERROR_BIND,               // binding, session or server list failed
    ERROR_CONNECTION_CLOSED,  // the connection closed (subcode 0)
    ERROR_DOCUMENT_CLOSED,    // the server ended the stream
    ERROR_SOCKET,             // the connection failed (subcode: error)
    ERROR_NETWORK_TIMEOUT,    // never raised by the engine itself
    ERROR_MISSING_USERNAME,   // SASL failure naming the user name
    ERROR_REGISTER_FAILED = 1000,
    ERROR_REGISTER_USER_EXISTS = 1001,
    ERROR_REGISTER_EMAIL_EXISTS = 1002,
  };

  // Stanza handler levels: 1 sees every stanza and cannot take it; 2 to 5
  // are offered in turn until one takes it; 0 is never offered anything.
  enum HandlerLevel {
    HL_NONE = 0,
    HL_PEEK,
    HL_SINGLE,
    HL_SENDER,
    HL_TYPE,
    HL_ALL,
  };

  static XmppEngine* Create();
  virtual ~XmppEngine() {}

  // Configuration; unless said otherwise only in START (else 2).
  virtual XmppReturnStatus SetOutputHandler(XmppOutputHandler* handler) = 0;
  // In OPENING or OPEN.
  virtual XmppReturnStatus HandleInput(const char* bytes, size_t len) = 0;
  // The connection closed: error 10 with a non-zero subcode, else 8.
  virtual XmppReturnStatus ConnectionClosed(int subcode) = 0;
  virtual XmppReturnStatus SetUser(const Jid& jid) = 0;
  virtual const Jid& GetUser() = 0;
  // Owns the handler from now on.
  virtual XmppReturnStatus SetSaslHandler(SaslHandler* handler) = 0;
  virtual XmppReturnStatus SetUseTls(bool use_tls) = 0;
  // The stream header's "to" and the TLS server name, instead of the user's
  // domain, when not empty.
  virtual XmppReturnStatus SetTlsServer(const std::string& stream_domain,
                                        const std::string& tls_server) = 0;
  virtual bool GetUseTls() = 0;
  virtual XmppReturnStatus SetRequestedResource(
      const std::string& resource) = 0;
  virtual const std::string& GetRequestedResource() = 0;
  // In any state.
  virtual XmppReturnStatus SetLanguage(const std::string& lang) = 0;
  virtual XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) = 0;
  virtual XmppReturnStatus Connect() = 0;

  virtual State GetState() = 0;
  // True once TLS has been started on the connection.
  virtual bool IsEncrypted() = 0;
  virtual Error GetError(int* subcode) = 0;
  // The received stream error element, null when none (engine keeps it).
  virtual const XmlElement* GetStreamError() = 0;
  virtual XmppReturnStatus Disconnect() = 0;

  virtual XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler,
                                            int level) = 0;
  virtual XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) = 0;
  // The caller keeps the element. During login it is queued and sent once
  // the session is open.
  virtual XmppReturnStatus SendStanza(const XmlElement* stanza) = 0;
  virtual XmppReturnStatus SendRaw(const std::string& text) = 0;
  virtual XmppReturnStatus SendIq(const XmlElement* iq, XmppIqHandler* handler,
                                  XmppIqCookie* cookie) = 0;
  virtual XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie,
                                           XmppIqHandler** handler) = 0;
  virtual XmppReturnStatus SendStanzaError(const XmlElement* original,
                                           XmppStanzaError code,
                                           const std::string& text) = 0;
  // The address the server bound (empty until OPEN).
  virtual const Jid& FullJid() = 0;
  // "0", "1", ... shared by every user of the engine.
  virtual std::string NextId() = 0;

  // The product's additions; in any state.
  virtual void SetRegisterMode() {}
  virtual void SetRegisterData(const std::string& user,
                               const std::string& password,
                               const std::string& email) {}
  virtual void SetIdentity(const std::string& platform_id,
                           const std::string& product_id,
                           const std::string& oem_id,
                           const std::string& version) {}
  // The host name (or address text) of the server the connection goes to.
  virtual void SetServerDomain(const std::string& host) {}
  // Lets a registration send the password on a stream without TLS.
  virtual void SetAllowPlain(bool allow_plain) {}
};

}  // namespace buzz

#endif  // XMPP_XMPP_ENGINE_H_
