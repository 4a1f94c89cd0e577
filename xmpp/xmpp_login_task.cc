/*
 * Drives client login as a state machine. The engine passes each received stream header or stanza
 * to IncomingStanza, and Advance runs states until one needs input it does not have. The path runs
 * through the stream header, the features, optional STARTTLS with a stream restart, SASL with
 * another restart, resource binding and session setup. After that the engine is marked open, and
 * stanzas the application sent in the meantime are written in order. Any failure records an error
 * on the engine and marks the task done, so the engine deletes it.
 */
#include "xmpp/xmpp_login_task.h"

#include <vector>

#include "xmpp/constants.h"
#include "xmpp/sasl_mechanism.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine_impl.h"

namespace buzz {

namespace {

const QName& ServerListName() {
  static const QName name(true, NS_CLIENT(), "serverlist");
  return name;
}

const QName& ServerIpName() {
  static const QName name(true, "", "ip");
  return name;
}

}  // namespace

// auth_needed_ starts true and is cleared by SASL success, which sends the features of the next
// restarted stream on to binding.
XmppLoginTask::XmppLoginTask(XmppEngineImpl* engine)
    : engine_(engine),
      auth_needed_(true),
      state_(LOGINSTATE_INIT),
      pending_stanza_(nullptr),
      is_start_(false) {}

// Stanzas still queued, for instance after a failed login, are discarded here.
XmppLoginTask::~XmppLoginTask() {
  for (XmlElement* e : queued_stanzas_) delete e;
}

// The element is only borrowed for this call. Connect passes null, which lets INIT write the
// header and stop at the first state that needs input.
void XmppLoginTask::IncomingStanza(const XmlElement* element, bool is_start) {
  pending_stanza_ = element;
  is_start_ = is_start;
  Advance();
  pending_stanza_ = nullptr;
  is_start_ = false;
}

void XmppLoginTask::OutgoingStanza(const XmlElement* element) {
  queued_stanzas_.push_back(new XmlElement(*element));
}

// Each element is consumed once, so a state reached by continue cannot reread the stanza that led
// to it.
const XmlElement* XmppLoginTask::NextStanza() {
  const XmlElement* element = pending_stanza_;
  pending_stanza_ = nullptr;
  return element;
}

// The server's header must be stream:stream in the client namespace, with version "1.0" and an id.
bool XmppLoginTask::HandleStartStream(const XmlElement* element) {
  return element->Name() == QN_STREAM_STREAM &&
         element->Attr(QN_XMLNS) == NS_CLIENT() &&
         element->Attr(QN_VERSION) == "1.0" && element->HasAttr(QN_ID);
}

// Features are copied because the element passed in lives only for the call, and GetFeature looks
// them up in later states.
bool XmppLoginTask::HandleFeatures(const XmlElement* element) {
  if (element->Name() != QN_STREAM_FEATURES) return false;
  features_.reset(new XmlElement(*element));
  return true;
}

const XmlElement* XmppLoginTask::GetFeature(const QName& name) {
  return features_ ? features_->FirstNamed(name) : nullptr;
}

// Returns false so that states can return its result directly; the engine then drops the finished
// task.
bool XmppLoginTask::Failure(XmppEngine::Error reason) {
  state_ = LOGINSTATE_DONE;
  engine_->CloseWithError(reason, 0);
  return false;
}

// Each queued copy is freed after it is written.
void XmppLoginTask::FlushQueuedStanzas() {
  while (!queued_stanzas_.empty()) {
    talk_base::scoped_ptr<XmlElement> stanza(queued_stanzas_.front());
    queued_stanzas_.pop_front();
    engine_->WriteStanza(stanza.get());
  }
}

// Reports every listed ip to the session handler, then returns true only when the configured
// server host is among them.
bool XmppLoginTask::HandleServerList(const XmlElement* element) {
  std::vector<std::string> servers;
  for (const XmlElement* child = element->FirstElement(); child;
       child = child->NextElement())
    servers.push_back(child->Attr(ServerIpName()));
  if (engine_->session_handler_)
    engine_->session_handler_->OnServerListChange(servers);
  for (const std::string& server : servers)
    if (server == engine_->server_host_) return true;
  return false;
}

bool XmppLoginTask::Advance() {
  for (;;) {
    const XmlElement* element = nullptr;
    switch (state_) {
      case LOGINSTATE_INIT: {
        // Each stream start, including the restarts after TLS and SASL, asks the engine to reset
        // the parser when the current outermost call ends; until then Stopped() drops further
        // events from the old stream. Old features are cleared so they cannot satisfy the new
        // stream's checks.
        engine_->reset_pending_ = true;
        features_.reset();
        engine_->SendStreamHeader(engine_->user_jid_.Domain());
        state_ = LOGINSTATE_STREAMSTART_SENT;
        continue;
      }

      case LOGINSTATE_STREAMSTART_SENT: {
        bool is_start = is_start_;
        if ((element = NextStanza()) == nullptr) return true;
        // Anything other than a valid stream header here, including an ordinary stanza, fails as a
        // version error.
        if (!is_start || !HandleStartStream(element))
          return Failure(XmppEngine::ERROR_VERSION);
        state_ = LOGINSTATE_STARTED_XMPP;
        return true;
      }

      case LOGINSTATE_STARTED_XMPP: {
        if ((element = NextStanza()) == nullptr) return true;
        // The first element after the header must be the features.
        if (!HandleFeatures(element)) return Failure(XmppEngine::ERROR_VERSION);
        // STARTTLS whenever the server offers it; required with use-TLS.
        if (engine_->tls_needed_ || GetFeature(QN_TLS_STARTTLS))
          state_ = LOGINSTATE_TLS_INIT;
        else if (auth_needed_)
          state_ = LOGINSTATE_AUTH_INIT;
        else
          state_ = LOGINSTATE_BIND_INIT;
        continue;
      }

      // When TLS is required but STARTTLS is not offered, login fails with ERROR_TLS.
      case LOGINSTATE_TLS_INIT: {
        if (!GetFeature(QN_TLS_STARTTLS)) return Failure(XmppEngine::ERROR_TLS);
        XmlElement starttls(QN_TLS_STARTTLS, true);
        engine_->WriteStanza(&starttls);
        state_ = LOGINSTATE_TLS_REQUESTED;
        continue;
      }

      case LOGINSTATE_TLS_REQUESTED: {
        if ((element = NextStanza()) == nullptr) return true;
        if (element->Name() != QN_TLS_PROCEED)
          return Failure(XmppEngine::ERROR_TLS);
        // Nothing more goes out in clear once the server said proceed.
        if (!engine_->StartTls(engine_->user_jid_.Domain()))
          return Failure(XmppEngine::ERROR_TLS);
        // Clearing tls_needed_ keeps the restarted stream from requiring TLS again.
        engine_->tls_needed_ = false;
        state_ = LOGINSTATE_INIT;
        continue;
      }

      // The handler picks from the offered mechanism names and is told whether the stream is
      // encrypted; no choice, no mechanism or no auth element fails with ERROR_AUTH.
      case LOGINSTATE_AUTH_INIT: {
        const XmlElement* mechanisms = GetFeature(QN_SASL_MECHANISMS);
        if (!mechanisms) return Failure(XmppEngine::ERROR_AUTH);
        std::vector<std::string> names;
        for (const XmlElement* m = mechanisms->FirstNamed(QN_SASL_MECHANISM); m;
             m = m->NextNamed(QN_SASL_MECHANISM))
          names.push_back(m->BodyText());
        std::string choice =
            engine_->SelectSaslMechanism(names, engine_->IsEncrypted());
        if (choice.empty()) return Failure(XmppEngine::ERROR_AUTH);
        sasl_mechanism_.reset(engine_->MakeSaslMechanism(choice));
        if (!sasl_mechanism_) return Failure(XmppEngine::ERROR_AUTH);
        talk_base::scoped_ptr<XmlElement> auth(
            sasl_mechanism_->CreateAuthElement());
        if (!auth) return Failure(XmppEngine::ERROR_AUTH);
        engine_->WriteStanza(auth.get());
        // The identity element follows the auth element without waiting for the server's answer.
        engine_->SendIdentity();
        state_ = LOGINSTATE_SASL_RUNNING;
        continue;
      }

      case LOGINSTATE_SASL_RUNNING: {
        if ((element = NextStanza()) == nullptr) return true;
        // Any element outside the SASL namespace during authentication fails it.
        if (element->Name().Namespace() != NS_SASL())
          return Failure(XmppEngine::ERROR_AUTH);
        // A challenge is answered, and the task then waits for the next element.
        if (element->Name() == QN_SASL_CHALLENGE) {
          talk_base::scoped_ptr<XmlElement> response(
              sasl_mechanism_->AnswerChallenge(element));
          if (!response) return Failure(XmppEngine::ERROR_AUTH);
          engine_->WriteStanza(response.get());
          return true;
        }
        if (element->Name() == QN_SASL_SUCCESS) {
          auth_needed_ = false;
          state_ = LOGINSTATE_INIT;
          continue;
        }
        // Any other SASL element is a failure. A missing-username child gives
        // ERROR_MISSING_USERNAME; otherwise the result is ERROR_UNAUTHORIZED, after the configured
        // host alone is reported as the server list when it is not the public server.
        if (element->FirstNamed(QN_MISSING_USERNAME))
          return Failure(XmppEngine::ERROR_MISSING_USERNAME);
        if (engine_->server_host_ != STR_PUBLIC_TALK_SERVER &&
            engine_->session_handler_) {
          std::vector<std::string> servers(1, engine_->server_host_);
          engine_->session_handler_->OnServerListChange(servers);
        }
        return Failure(XmppEngine::ERROR_UNAUTHORIZED);
      }

      // Bind and session must both be offered. The bind iq carries a fresh id, plus the requested
      // resource when one is set.
      case LOGINSTATE_BIND_INIT: {
        if (!GetFeature(QN_BIND_BIND) || !GetFeature(QN_SESSION_SESSION))
          return Failure(XmppEngine::ERROR_BIND);
        XmlElement iq(QN_IQ);
        iq.AddAttr(QN_TYPE, STR_SET);
        iq_id_ = engine_->NextId();
        iq.AddAttr(QN_ID, iq_id_);
        iq.AddElement(new XmlElement(QN_BIND_BIND, true));
        if (!engine_->requested_resource_.empty()) {
          iq.AddElement(new XmlElement(QN_BIND_RESOURCE), 1);
          iq.AddText(engine_->requested_resource_, 2);
        }
        engine_->WriteStanza(&iq);
        state_ = LOGINSTATE_BIND_REQUESTED;
        continue;
      }

      case LOGINSTATE_BIND_REQUESTED: {
        if ((element = NextStanza()) == nullptr) return true;
        // A server list is handled only when the host is not the public server. The task keeps
        // waiting when the host is listed and otherwise fails with ERROR_BIND.
        if (element->Name() == ServerListName() &&
            engine_->server_host_ != STR_PUBLIC_TALK_SERVER) {
          if (!HandleServerList(element))
            return Failure(XmppEngine::ERROR_BIND);
          return true;
        }
        // Other elements, iqs with another id, and incoming get or set requests are ignored while
        // waiting.
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iq_id_ ||
            element->Attr(QN_TYPE) == STR_GET ||
            element->Attr(QN_TYPE) == STR_SET)
          return true;
        if (element->Attr(QN_TYPE) != STR_RESULT ||
            element->FirstElementName() != QN_BIND_BIND)
          return Failure(XmppEngine::ERROR_BIND);
        // The bound JID must be full, including a resource; the session iq then takes a new id.
        full_jid_ = Jid(element->FirstElement()->TextNamed(QN_BIND_JID));
        if (!full_jid_.IsFull()) return Failure(XmppEngine::ERROR_BIND);
        XmlElement iq(QN_IQ);
        iq.AddAttr(QN_TYPE, STR_SET);
        iq_id_ = engine_->NextId();
        iq.AddAttr(QN_ID, iq_id_);
        iq.AddElement(new XmlElement(QN_SESSION_SESSION, true));
        engine_->WriteStanza(&iq);
        state_ = LOGINSTATE_SESSION_REQUESTED;
        continue;
      }

      case LOGINSTATE_SESSION_REQUESTED: {
        // Same filter as for the bind reply; any type other than result fails with ERROR_BIND.
        if ((element = NextStanza()) == nullptr) return true;
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iq_id_ ||
            element->Attr(QN_TYPE) == STR_GET ||
            element->Attr(QN_TYPE) == STR_SET)
          return true;
        if (element->Attr(QN_TYPE) != STR_RESULT)
          return Failure(XmppEngine::ERROR_BIND);
        // OnBound opens the engine before the queued stanzas are written, so they follow the
        // session setup in output_.
        engine_->OnBound(full_jid_);
        FlushQueuedStanzas();
        state_ = LOGINSTATE_DONE;
        return true;
      }

      // A finished task ignores any further input.
      case LOGINSTATE_DONE:
        return true;
    }
  }
}

}  // namespace buzz
