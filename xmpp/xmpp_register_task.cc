/*
 * Runs in-band account registration as a state machine that the engine steps with each incoming
 * element: IncomingStanza parks the element in pending_stanza_, Advance takes it through
 * NextStanza, and the current state decides what to send next. The stream is opened, the features
 * are awaited, and the stream may restart through STARTTLS. Then the identity element goes out,
 * the registration form is requested, a filled data form is submitted, and the iq answering that
 * submission is awaited. Failure closes the engine with a mapped error and marks the task done,
 * and iq_id_ ties each request to its answer.
 */
#include "xmpp/xmpp_register_task.h"

#include "platform/settings.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine_impl.h"

namespace buzz {

XmppRegisterTask::XmppRegisterTask(XmppEngineImpl* engine)
    : engine_(engine), state_(REGISTERSTATE_INIT), pending_stanza_(nullptr) {}

void XmppRegisterTask::IncomingStanza(const XmlElement* element,
                                      bool is_start) {
  // The element is only borrowed for this one call to Advance; clearing it afterwards means no
  // later step can see an element from a past call.
  pending_stanza_ = element;
  Advance();
  pending_stanza_ = nullptr;
}

// Hands out the pending element at most once. A second read in the same step gets null, so Advance
// returns and waits for the next element instead of reprocessing this one.
const XmlElement* XmppRegisterTask::NextStanza() {
  const XmlElement* element = pending_stanza_;
  pending_stanza_ = nullptr;
  return element;
}

// Marks the task done before closing, so IsDone is true from here on. It returns false so that
// Advance can return its result directly.
bool XmppRegisterTask::Failure(XmppEngine::Error reason) {
  state_ = REGISTERSTATE_DONE;
  engine_->CloseWithError(reason, 0);
  return false;
}

// An empty setting means no override. For example, with no setting and a user JID in domain D,
// both requests are addressed to D.
std::string XmppRegisterTask::ServiceDomain() const {
  std::string domain = vexa::settings::xmpp_register_domain();
  return domain.empty() ? engine_->user_jid_.Domain() : domain;
}

void XmppRegisterTask::SendFormRequest() {
  // An iq get with an empty register query asks for the form; the fresh id is kept in iq_id_ only
  // until the submission replaces it.
  XmlElement iq(QN_IQ, true);
  iq.AddAttr(QN_TYPE, STR_GET);
  iq_id_ = engine_->NextId();
  iq.AddAttr(QN_ID, iq_id_);
  iq.AddAttr(QN_TO, ServiceDomain());
  iq.AddElement(new XmlElement(QN_REGISTER_QUERY, true));
  engine_->WriteStanza(&iq);
}

void XmppRegisterTask::SendSubmission() {
  static const QName kField(true, NS_XDATA(), "field");
  static const QName kValue(true, NS_XDATA(), "value");
  // The table gives one data-form field per row with a single value each. The hidden FORM_TYPE
  // names the register namespace, and the user name fills both the username and the name fields.
  const struct {
    const char* type;
    const char* var;
    const std::string& value;
  } fields[] = {
      {"hidden", "FORM_TYPE", NS_REGISTER()},
      {"text-single", "username", engine_->register_user_},
      {"text-single", "name", engine_->register_user_},
      {"text-single", "email", engine_->register_email_},
      {"text-private", "password", engine_->register_password_},
  };
  XmlElement iq(QN_IQ, true);
  iq.AddAttr(QN_TYPE, STR_SET);
  // A new id replaces the form request's id, so in FORM_SENT only the answer to this submission
  // matches.
  iq_id_ = engine_->NextId();
  iq.AddAttr(QN_ID, iq_id_);
  iq.AddAttr(QN_TO, ServiceDomain());
  XmlElement* query = new XmlElement(QN_REGISTER_QUERY, true);
  XmlElement* form = new XmlElement(QN_XDATA, true);
  for (const auto& f : fields) {
    XmlElement* field = new XmlElement(kField);
    field->AddAttr(QN_TYPE, f.type);
    field->AddAttr(QN_VAR, f.var);
    XmlElement* value = new XmlElement(kValue);
    value->AddText(f.value);
    field->AddElement(value);
    form->AddElement(field);
  }
  query->AddElement(form);
  iq.AddElement(query);
  engine_->WriteStanza(&iq);
}

XmppEngine::Error XmppRegisterTask::ErrorOfAnswer(
    const XmlElement* answer) const {
  // Every error child is scanned in order, and the first specific match wins. An answer with no
  // error child, or with other codes, gives ERROR_REGISTER_FAILED. For example, code 410 with no
  // conflict child gives the e-mail error.
  for (const XmlElement* error = answer->FirstNamed(QN_ERROR); error;
       error = error->NextNamed(QN_ERROR)) {
    // The legacy code, or the condition a current server sends instead.
    if (error->Attr(QN_CODE) == "409" || error->FirstNamed(QN_STANZA_CONFLICT))
      return XmppEngine::ERROR_REGISTER_USER_EXISTS;
    if (error->Attr(QN_CODE) == "410")
      return XmppEngine::ERROR_REGISTER_EMAIL_EXISTS;
  }
  return XmppEngine::ERROR_REGISTER_FAILED;
}

bool XmppRegisterTask::Advance() {
  // The loop exists only so a state change can run at once: the TLS branch resets to INIT and
  // continues, restarting the stream over the upgraded connection. Every other branch returns
  // after handling at most one element.
  for (;;) {
    const XmlElement* element = nullptr;
    switch (state_) {
      case REGISTERSTATE_INIT:
        // Set on every stream start, including the restart after TLS, before the header is sent.
        engine_->reset_pending_ = true;
        engine_->SendStreamHeader(engine_->user_jid_.Domain());
        state_ = REGISTERSTATE_STREAM_STARTED;
        return true;

      case REGISTERSTATE_STREAM_STARTED: {
        // The server's stream header and anything else before the
        // features are passed over.
        if ((element = NextStanza()) == nullptr) return true;
        if (element->Name() != QN_STREAM_FEATURES) return true;
        // TLS is taken whenever it is offered and not yet active. After the restart the features
        // arrive again, this check sees the stream encrypted, and registration proceeds.
        if (element->FirstNamed(QN_TLS_STARTTLS) && !engine_->IsEncrypted()) {
          XmlElement starttls(QN_TLS_STARTTLS, true);
          engine_->WriteStanza(&starttls);
          state_ = REGISTERSTATE_TLS_REQUESTED;
          return true;
        }
        // The form carries the password: not in clear unless allowed.
        if (!engine_->IsEncrypted() && !engine_->allow_plain_)
          return Failure(XmppEngine::ERROR_TLS);
        engine_->SendIdentity();
        SendFormRequest();
        state_ = REGISTERSTATE_FORM_REQUESTED;
        return true;
      }

      case REGISTERSTATE_TLS_REQUESTED:
        if ((element = NextStanza()) == nullptr) return true;
        // Anything other than proceed, or a failed upgrade, ends registration with ERROR_TLS; the
        // stream never falls back to clear text.
        if (element->Name() != QN_TLS_PROCEED ||
            !engine_->StartTls(engine_->user_jid_.Domain()))
          return Failure(XmppEngine::ERROR_TLS);
        state_ = REGISTERSTATE_INIT;
        continue;

      case REGISTERSTATE_FORM_REQUESTED:
        if ((element = NextStanza()) == nullptr) return true;
        // Other elements are ignored while waiting. The fields in the server's form are not read:
        // the submission always sends the same fixed set.
        if (element->Name() != QN_IQ ||
            element->FirstElementName() != QN_REGISTER_QUERY)
          return true;
        SendSubmission();
        state_ = REGISTERSTATE_FORM_SENT;
        return true;

      case REGISTERSTATE_FORM_SENT: {
        // Only the answer to the submission counts: an iq with its id.
        if ((element = NextStanza()) == nullptr) return true;
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iq_id_)
          return true;
        const std::string& type = element->Attr(QN_TYPE);
        // A reply with the right id but a type other than error or result is ignored, and the task
        // keeps waiting.
        if (type == STR_ERROR) return Failure(ErrorOfAnswer(element));
        if (type != STR_RESULT) return true;
        state_ = REGISTERSTATE_DONE;
        return true;
      }

      case REGISTERSTATE_DONE:
        return true;
    }
  }
}

}  // namespace buzz
