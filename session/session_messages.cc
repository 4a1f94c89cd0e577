/*
 * Builds the stanzas both ends of a session exchange and turns stanzas into log text with their
 * credentials hidden. NewSessionMessage, NewAcknowledgement and NewErrorMessage each allocate a
 * new iq tree that the caller owns and deletes. The session code fills in the session element that
 * NewSessionMessage leaves empty. The error reply copies the offending stanza's children.
 * RedactedXml works on a copy, so the element it is given is never changed.
 */
#include "session/session_messages.h"

#include <utility>
#include <vector>

#include "platform/settings.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace cricket {

// The setting is read again on every call; nothing is cached here.
std::string GoogleNamespaceHost() {
  return vexa::settings::talk_namespace_host();
}

const char kMsgInitiate[] = "initiate";
const char kMsgAccept[] = "accept";
const char kMsgReject[] = "reject";
const char kMsgRedirect[] = "redirect";
const char kMsgInfo[] = "info";
const char kMsgTransportAccept[] = "transport-accept";
const char kMsgTransportInfo[] = "transport-info";
const char kMsgTerminate[] = "terminate";
const char kMsgCandidates[] = "candidates";

buzz::XmlElement* NewSessionMessage(const std::string& to,
                                    const std::string& type,
                                    const std::string& id_text,
                                    const std::string& initiator) {
  buzz::XmlElement* iq = new buzz::XmlElement(buzz::QN_IQ);
  iq->AddAttr(buzz::QN_TO, to);
  iq->AddAttr(buzz::QN_TYPE, buzz::STR_SET);
  // The true flag declares the session namespace on this element itself, so the element stands on
  // its own inside the iq.
  buzz::XmlElement* session = new buzz::XmlElement(QN_SESSION, true);
  session->AddAttr(buzz::QN_TYPE, type);
  session->AddAttr(buzz::QN_ID, id_text);
  session->AddAttr(QN_INITIATOR, initiator);
  iq->AddElement(session);
  return iq;
}

buzz::XmlElement* NewAcknowledgement(const std::string& to,
                                     const std::string& id) {
  buzz::XmlElement* ack = new buzz::XmlElement(buzz::QN_IQ);
  ack->AddAttr(buzz::QN_TO, to);
  ack->AddAttr(buzz::QN_ID, id);
  ack->AddAttr(buzz::QN_TYPE, buzz::STR_RESULT);
  return ack;
}

buzz::XmlElement* NewErrorMessage(const buzz::XmlElement* stanza,
                                  const buzz::QName& condition,
                                  const std::string& type,
                                  const std::string& text,
                                  const buzz::XmlElement* extra) {
  buzz::XmlElement* iq = new buzz::XmlElement(buzz::QN_IQ);
  // The reply goes back to the stanza's sender and keeps its id, so the peer can match the error
  // to the request it sent.
  iq->AddAttr(buzz::QN_TO, stanza->Attr(buzz::QN_FROM));
  iq->AddAttr(buzz::QN_ID, stanza->Attr(buzz::QN_ID));
  iq->AddAttr(buzz::QN_TYPE, buzz::STR_ERROR);
  // Each child is deep-copied, because the received stanza still belongs to the caller; the copies
  // belong to the new iq.
  for (const buzz::XmlElement* child = stanza->FirstElement(); child;
       child = child->NextElement())
    iq->AddElement(new buzz::XmlElement(*child));

  buzz::XmlElement* error = new buzz::XmlElement(buzz::QN_ERROR);
  error->AddAttr(buzz::QN_TYPE, type);
  iq->AddElement(error);
  // A condition from any other namespace, such as the session namespace, is preceded by the
  // generic undefined-condition. A stanza-namespace condition stands alone.
  if (condition.Namespace() != buzz::NS_STANZA())
    error->AddElement(new buzz::XmlElement(buzz::QN_STANZA_UNDEFINED_CONDITION));
  error->AddElement(new buzz::XmlElement(condition));
  if (extra) error->AddElement(new buzz::XmlElement(*extra));
  if (!text.empty()) {
    buzz::XmlElement* text_element =
        new buzz::XmlElement(buzz::QN_STANZA_TEXT);
    text_element->AddAttr(buzz::QN_XML_LANG, "en");
    text_element->SetBodyText(text);
    error->AddElement(text_element);
  }
  return iq;
}

std::string RedactedXml(const buzz::XmlElement* element) {
  // Redaction edits this copy, so the stanza being logged is not altered.
  buzz::XmlElement copy(*element);
  // Iterative: a peer's stanza may be deep.
  std::vector<buzz::XmlElement*> pending{&copy};
  while (!pending.empty()) {
    buzz::XmlElement* e = pending.back();
    pending.pop_back();
    bool secret = false;
    std::vector<std::pair<buzz::QName, std::string>> attrs;
    for (buzz::XmlAttr* attr = e->FirstAttr(); attr; attr = attr->NextAttr()) {
      const buzz::QName& name = attr->Name();
      // Only attributes without a namespace are matched, so a namespaced attribute with one of
      // these local names is logged unchanged.
      bool hide = name.Namespace().empty() && (name.LocalPart() == "username" ||
                                               name.LocalPart() == "password");
      secret = secret || hide;
      // Every attribute is recorded in its original order, with its real value unless hidden, so
      // the rebuild below loses nothing else.
      attrs.emplace_back(name, hide ? "[redacted]" : attr->Value());
    }
    if (secret) {
      // Rebuilt in order, so that a repeated attribute is replaced too.
      while (e->FirstAttr()) {
        // The name is copied by value because the next line removes the attribute it came from.
        const buzz::QName first = e->FirstAttr()->Name();
        e->ClearAttr(first);
      }
      // Attributes are re-added in the recorded order, with the hidden values in place.
      for (const auto& attr : attrs) e->AddAttr(attr.first, attr.second);
    }
    for (buzz::XmlElement* child = e->FirstElement(); child;
         child = child->NextElement())
      pending.push_back(child);
  }
  return copy.ToString();
}

}  // namespace cricket
