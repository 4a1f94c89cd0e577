// The engine's iq side: requests sent with a response handler, the routing
// of their results and errors, and the error replies to stanzas nobody
// handled.
#include <algorithm>

#include "xmpp/constants.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_engine_impl.h"

namespace buzz {

// Only get or set iqs with an id are tracked. The entry records the id and the to address, and a
// response must match both. The stanza goes through SendStanza, so during login it waits in the
// login task's queue. The cookie is the entry itself and stays valid until the response arrives or
// RemoveIqHandler is called.
XmppReturnStatus XmppEngineImpl::SendIq(const XmlElement* iq,
                                        XmppIqHandler* handler,
                                        XmppIqCookie* cookie) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BADSTATE;
  if (handler == nullptr || iq == nullptr || iq->Name() != QN_IQ)
    return XMPP_RETURN_BADARGUMENT;
  const std::string& type = iq->Attr(QN_TYPE);
  if ((type != STR_GET && type != STR_SET) || !iq->HasAttr(QN_ID))
    return XMPP_RETURN_BADARGUMENT;
  XmppIqEntry* entry =
      new XmppIqEntry{iq->Attr(QN_ID), iq->Attr(QN_TO), this, handler};
  iq_entries_.push_back(entry);
  SendStanza(iq);
  if (cookie) *cookie = entry;
  return XMPP_RETURN_OK;
}

// Returns XMPP_RETURN_BADARGUMENT when the entry is already gone, for instance because its
// response was delivered. Otherwise it hands back the handler and frees the entry without calling
// that handler.
XmppReturnStatus XmppEngineImpl::RemoveIqHandler(XmppIqCookie cookie,
                                                 XmppIqHandler** handler) {
  auto it = std::find(iq_entries_.begin(), iq_entries_.end(),
                      static_cast<XmppIqEntry*>(cookie));
  if (it == iq_entries_.end()) return XMPP_RETURN_BADARGUMENT;
  XmppIqEntry* entry = *it;
  iq_entries_.erase(it);
  if (handler) *handler = entry->handler;
  delete entry;
  return XMPP_RETURN_OK;
}

void XmppEngineImpl::DeleteIqEntries() {
  for (XmppIqEntry* entry : iq_entries_) delete entry;
  iq_entries_.clear();
}

// Only result or error iqs with an id can match. Example: an entry for id "7" sent to a@x matches
// a result with id "7" from a@x, but not one with the same id from b@x, which falls through to the
// stanza handlers.
bool XmppEngineImpl::HandleIqResponse(const XmlElement* stanza) {
  if (iq_entries_.empty() || stanza->Name() != QN_IQ) return false;
  const std::string& type = stanza->Attr(QN_TYPE);
  if ((type != STR_RESULT && type != STR_ERROR) || !stanza->HasAttr(QN_ID))
    return false;
  const std::string& id = stanza->Attr(QN_ID);
  const std::string& from = stanza->Attr(QN_FROM);
  for (auto it = iq_entries_.begin(); it != iq_entries_.end(); ++it) {
    XmppIqEntry* entry = *it;
    if (entry->id != id || entry->to != from) continue;
    // The entry leaves the list before the callback, so the handler may send new iqs; the cookie
    // it receives is deleted as soon as the callback returns.
    iq_entries_.erase(it);
    entry->handler->IqResponse(entry, stanza);
    delete entry;
    return true;
  }
  return false;
}

namespace {

struct StanzaErrorInfo {
  const QName& condition;
  const char* type;
  const char* code;
};

// The code indexes the table directly; SendStanzaError calls this only for codes from
// XSE_BAD_REQUEST through XSE_UNEXPECTED_REQUEST.
const StanzaErrorInfo& ErrorInfo(int code) {
  static const StanzaErrorInfo kTable[] = {
      {QN_STANZA_BAD_REQUEST, "modify", "400"},
      {QN_STANZA_CONFLICT, "cancel", "409"},
      {QN_STANZA_FEATURE_NOT_IMPLEMENTED, "cancel", "501"},
      {QN_STANZA_FORBIDDEN, "auth", "403"},
      {QN_STANZA_GONE, "modify", "302"},
      {QN_STANZA_INTERNAL_SERVER_ERROR, "wait", "500"},
      {QN_STANZA_ITEM_NOT_FOUND, "cancel", "404"},
      {QN_STANZA_JID_MALFORMED, "modify", "400"},
      {QN_STANZA_NOT_ACCEPTABLE, "cancel", "406"},
      {QN_STANZA_NOT_ALLOWED, "cancel", "405"},
      {QN_STANZA_PAYMENT_REQUIRED, "auth", "402"},
      {QN_STANZA_RECIPIENT_UNAVAILABLE, "wait", "404"},
      {QN_STANZA_REDIRECT, "modify", "302"},
      {QN_STANZA_REGISTRATION_REQUIRED, "auth", "407"},
      {QN_STANZA_REMOTE_SERVER_NOT_FOUND, "cancel", "404"},
      {QN_STANZA_REMOTE_SERVER_TIMEOUT, "wait", "502"},
      {QN_STANZA_RESOURCE_CONSTRAINT, "wait", "500"},
      {QN_STANZA_SERVICE_UNAVAILABLE, "cancel", "503"},
      {QN_STANZA_SUBSCRIPTION_REQUIRED, "auth", "407"},
      {QN_STANZA_UNDEFINED_CONDITION, "wait", "500"},
      {QN_STANZA_UNEXPECTED_REQUEST, "wait", "400"},
  };
  return kTable[code];
}

}  // namespace

// Builds the reply from a copy of the original. The sender becomes the recipient, the old to and
// type are dropped, type becomes error, and all other attributes and children are copied. Example:
// an iq get from a@x with id 5 comes back as an iq error to a@x with id 5, holding the original
// payload and an error element.
XmppReturnStatus XmppEngineImpl::SendStanzaError(const XmlElement* original,
                                                 XmppStanzaError code,
                                                 const std::string& text) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BADSTATE;
  XmlElement reply(original->Name());
  reply.AddAttr(QN_TYPE, STR_ERROR);
  for (const XmlAttr* a = original->FirstAttr(); a; a = a->NextAttr()) {
    if (a->Name() == QN_FROM)
      reply.AddAttr(QN_TO, a->Value());
    else if (a->Name() != QN_TO && a->Name() != QN_TYPE)
      reply.AddAttr(a->Name(), a->Value());
  }
  for (const XmlChild* c = original->FirstChild(); c; c = c->NextChild()) {
    if (c->IsText())
      reply.AddText(c->AsText()->Text());
    else
      reply.AddElement(new XmlElement(*c->AsElement()));
  }
  // For codes outside the table range, the reply is sent without an error element.
  if (code >= XSE_BAD_REQUEST && code <= XSE_UNEXPECTED_REQUEST) {
    const StanzaErrorInfo& info = ErrorInfo(code);
    XmlElement* error = new XmlElement(QN_ERROR);
    error->AddAttr(QN_CODE, info.code);
    error->AddAttr(QN_TYPE, info.type);
    error->AddElement(new XmlElement(info.condition, true));
    if (!text.empty()) {
      XmlElement* text_element = new XmlElement(QN_STANZA_TEXT, true);
      text_element->AddText(text);
      error->AddElement(text_element);
    }
    reply.AddElement(error);
  }
  // Like any other stanza, the reply is queued while login is still running.
  SendStanza(&reply);
  return XMPP_RETURN_OK;
}

}  // namespace buzz
