// The XMPP engine: stream state, header and footer, stanza dispatch, the
// product identity element, iq tracking, and the login and registration
// tasks that it creates with itself and runs inside its calls.
//
// Threads and lifetime: see XmppEngine. The engine owns its SASL handler,
// its tasks, the kept stream error and the outstanding iq entries; the
// output, session and stanza handlers are the caller's. Destroying the
// engine calls none of them.
#ifndef XMPP_XMPP_ENGINE_IMPL_H_
#define XMPP_XMPP_ENGINE_IMPL_H_

#include <string>
#include <vector>

#include "talk/base/scoped_ptr.h"
#include "xmpp/jid.h"
#include "xmpp/xmpp_engine.h"
#include "xmpp/xmpp_stanza_parser.h"

namespace buzz {

class SaslMechanism;
class XmppLoginTask;
class XmppRegisterTask;

// One outstanding iq request.
struct XmppIqEntry {
  std::string id;
  std::string to;
  XmppEngine* engine;
  XmppIqHandler* handler;
};

class XmppEngineImpl : public XmppEngine {
 public:
  XmppEngineImpl();
  ~XmppEngineImpl() override;
  XmppEngineImpl(const XmppEngineImpl&) = delete;
  XmppEngineImpl& operator=(const XmppEngineImpl&) = delete;

  XmppReturnStatus SetOutputHandler(XmppOutputHandler* handler) override;
  XmppReturnStatus HandleInput(const char* bytes, size_t len) override;
  XmppReturnStatus ConnectionClosed(int subcode) override;
  XmppReturnStatus SetUser(const Jid& jid) override;
  const Jid& GetUser() override { return user_jid_; }
  XmppReturnStatus SetSaslHandler(SaslHandler* handler) override;
  XmppReturnStatus SetUseTls(bool use_tls) override;
  XmppReturnStatus SetTlsServer(const std::string& stream_domain,
                                const std::string& tls_server) override;
  bool GetUseTls() override { return tls_needed_; }
  XmppReturnStatus SetRequestedResource(const std::string& resource) override;
  const std::string& GetRequestedResource() override {
    return requested_resource_;
  }
  XmppReturnStatus SetLanguage(const std::string& lang) override;
  XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) override;
  XmppReturnStatus Connect() override;
  State GetState() override { return state_; }
  bool IsEncrypted() override { return encrypted_; }
  Error GetError(int* subcode) override;
  const XmlElement* GetStreamError() override { return stream_error_.get(); }
  XmppReturnStatus Disconnect() override;
  XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler,
                                    int level) override;
  XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) override;
  XmppReturnStatus SendStanza(const XmlElement* stanza) override;
  XmppReturnStatus SendRaw(const std::string& text) override;
  XmppReturnStatus SendIq(const XmlElement* iq, XmppIqHandler* handler,
                          XmppIqCookie* cookie) override;
  XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie,
                                   XmppIqHandler** handler) override;
  XmppReturnStatus SendStanzaError(const XmlElement* original,
                                   XmppStanzaError code,
                                   const std::string& text) override;
  const Jid& FullJid() override { return bound_jid_; }
  std::string NextId() override;

  void SetRegisterMode() override { register_mode_ = true; }
  void SetRegisterData(const std::string& user, const std::string& password,
                       const std::string& email) override;
  void SetIdentity(const std::string& platform_id,
                   const std::string& product_id, const std::string& oem_id,
                   const std::string& version) override;
  void SetServerDomain(const std::string& host) override {
    server_host_ = host;
  }
  void SetAllowPlain(bool allow_plain) override { allow_plain_ = allow_plain; }

 private:
  friend class XmppLoginTask;
  friend class XmppRegisterTask;

  // Forwards the stream reader's events; all four do nothing once an error
  // is recorded or a stream restart is pending.
  class StanzaParseHandler : public XmppStanzaParseHandler {
   public:
    explicit StanzaParseHandler(XmppEngineImpl* outer) : outer_(outer) {}
    void StartStream(const XmlElement* header) override;
    void Stanza(const XmlElement* stanza) override;
    void EndStream() override;
    void XmlError() override;

   private:
    XmppEngineImpl* outer_;
  };

  // Wraps every operation that may write or change state; see LeaveCall.
  class CallGuard {
   public:
    explicit CallGuard(XmppEngineImpl* engine)
        : engine_(engine), state_(engine->state_) {
      ++engine->entry_depth_;
    }
    ~CallGuard() { engine_->LeaveCall(state_); }

   private:
    XmppEngineImpl* engine_;
    State state_;
  };

  // The end of a guarded call: flushes the output when this is the
  // outermost call or the stream just closed (then closes the connection
  // and drops the output handler); the outermost call then resets the
  // reader when a restart is pending and reports a state change.
  void LeaveCall(State entry_state);
  bool Stopped() const { return error_code_ != ERROR_NONE || reset_pending_; }

  void OnStreamStart(const XmlElement* header);
  void OnStanza(const XmlElement* stanza);
  void OnStreamEnd(bool is_error);
  void DeleteFinishedTasks();

  // Services for the login and registration tasks.
  void WriteStanza(const XmlElement* stanza);
  void SendStreamHeader(const std::string& domain);
  void SendIdentity();
  // False when TLS could not be started (the caller fails the stream).
  bool StartTls(const std::string& domain);
  void OnBound(const Jid& full_jid);
  void CloseWithError(int code, int subcode);
  std::string SelectSaslMechanism(const std::vector<std::string>& mechanisms,
                                  bool encrypted);
  SaslMechanism* MakeSaslMechanism(const std::string& mechanism);

  // Iq tracking.
  bool HandleIqResponse(const XmlElement* stanza);
  void DeleteIqEntries();

  StanzaParseHandler stanza_parse_handler_;
  XmppStanzaParser stanza_parser_;
  std::string platform_id_;
  std::string product_id_;
  std::string oem_id_;
  std::string version_;
  std::string server_host_;
  bool register_mode_;
  talk_base::scoped_ptr<XmppRegisterTask> register_task_;
  std::string register_user_;
  std::string register_password_;
  std::string register_email_;
  bool allow_plain_;
  int entry_depth_;
  Jid user_jid_;
  std::string requested_resource_;
  bool tls_needed_;
  std::string stream_domain_;
  std::string tls_server_;
  talk_base::scoped_ptr<XmppLoginTask> login_task_;
  std::string lang_;
  int next_id_;
  Jid bound_jid_;
  State state_;
  bool encrypted_;
  Error error_code_;
  int subcode_;
  talk_base::scoped_ptr<XmlElement> stream_error_;
  bool reset_pending_;
  XmppOutputHandler* output_handler_;
  XmppSessionHandler* session_handler_;
  static const int kHandlerLevels = 6;
  std::vector<XmppStanzaHandler*> stanza_handlers_[kHandlerLevels];
  std::vector<XmppIqEntry*> iq_entries_;
  talk_base::scoped_ptr<SaslHandler> sasl_handler_;
  std::string output_;
};

}  // namespace buzz

#endif  // XMPP_XMPP_ENGINE_IMPL_H_
