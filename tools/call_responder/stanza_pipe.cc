/*
 * Carries session stanzas as single text lines. Outgoing stanzas are serialised with their
 * newlines escaped, and incoming lines are parsed inside a synthetic stream element, so the
 * jabber:client default namespace applies to them. Requests the manager sends are kept by id until
 * a result or an error from their addressee is matched back to them.
 */
#include "tools/call_responder/stanza_pipe.h"

#include <sstream>

#include "session/session_manager.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace call_peer {

std::string StanzaLine(const buzz::XmlElement* stanza) {
  std::ostringstream out;
  const std::string predeclared[] = {"", "jabber:client"};
  stanza->Print(&out, predeclared, 2);
  std::string text = out.str();
  std::string line;
  // Example: "a\nb" becomes "a&#10;b", which keeps the stanza on one line.
  for (char c : text) {
    if (c == '\n')
      line += "&#10;";
    else if (c == '\r')
      line += "&#13;";
    else
      line += c;
  }
  return line;
}

buzz::XmlElement* ParseStanzaLine(const std::string& text) {
  std::unique_ptr<buzz::XmlElement> stream(buzz::XmlElement::FromString(
      "<stream xmlns=\"jabber:client\">" + text + "</stream>"));
  if (!stream || !stream->FirstElement()) return nullptr;
  // The stanza is copied out because the wrapping stream owns its children and is freed on return.
  return new buzz::XmlElement(*stream->FirstElement());
}

StanzaPipeEnd::StanzaPipeEnd(cricket::SessionManager* manager,
                             const std::string& id_prefix, Writer writer)
    : manager_(manager), id_prefix_(id_prefix), writer_(writer) {
  manager_->SignalOutgoingMessage.connect(this, &StanzaPipeEnd::OnOutgoing);
}

StanzaPipeEnd::~StanzaPipeEnd() {}

void StanzaPipeEnd::OnOutgoing(const buzz::XmlElement* stanza) {
  buzz::XmlElement copy(*stanza);
  const std::string& type = copy.Attr(buzz::QN_TYPE);
  // Only set and get stanzas expect an answer, so only they are kept.
  if (type == buzz::STR_SET || type == buzz::STR_GET) {
    if (!copy.HasAttr(buzz::QN_ID))
      copy.AddAttr(buzz::QN_ID, id_prefix_ + std::to_string(++next_id_));
    // The copy is stored under its id; a repeated id replaces the earlier entry.
    sent_[copy.Attr(buzz::QN_ID)].reset(new buzz::XmlElement(copy));
  }
  if (on_outgoing) on_outgoing(&copy);
  writer_(StanzaLine(&copy));
}

bool StanzaPipeEnd::Deliver(const std::string& from, const std::string& text) {
  std::unique_ptr<buzz::XmlElement> stanza(ParseStanzaLine(text));
  if (!stanza) return false;
  // Any from the line itself carried is overwritten by the server's stamp.
  stanza->SetAttr(buzz::QN_FROM, from);
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  if (type == buzz::STR_RESULT || type == buzz::STR_ERROR) {
    auto it = sent_.find(stanza->Attr(buzz::QN_ID));
    // Only the addressee of a stanza answers it.
    if (it == sent_.end() || it->second->Attr(buzz::QN_TO) != from)
      return true;
    // The entry is removed, so a second answer with the same id is ignored.
    std::unique_ptr<buzz::XmlElement> sent(it->second.release());
    sent_.erase(it);
    if (type == buzz::STR_RESULT)
      manager_->OnIncomingResponse(sent.get(), stanza.get());
    else
      manager_->OnFailedSend(sent.get(), stanza.get());
    return true;
  }
  // Stanzas that are neither answers nor session messages are dropped, but still count as well
  // formed.
  if (manager_->IsSessionMessage(stanza.get()))
    manager_->OnIncomingMessage(stanza.get());
  return true;
}

}  // namespace call_peer
