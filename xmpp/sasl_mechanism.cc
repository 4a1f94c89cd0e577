/*
 * Gives mechanisms a bare auth element, a default challenge reply that aborts, and Base64 helpers
 * over the talk_base codec.
 */
#include "xmpp/sasl_mechanism.h"

#include "talk/base/base64.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

XmlElement* SaslMechanism::CreateAuthElement() {
  return new XmlElement(QN_SASL_AUTH, true);
}

XmlElement* SaslMechanism::AnswerChallenge(const XmlElement* challenge) {
  // The challenge is ignored; a mechanism that expects challenges must override this.
  return new XmlElement(QN_SASL_ABORT, true);
}

std::string SaslMechanism::Base64FromBytes(const char* bytes, size_t len) {
  std::string out;
  talk_base::Base64::EncodeFromArray(bytes, len, &out);
  return out;
}

std::string SaslMechanism::TextFromBase64(const std::string& text) {
  return talk_base::Base64::Decode(text);
}

std::string SaslMechanism::Base64FromText(const std::string& text) {
  return talk_base::Base64::Encode(text);
}

}  // namespace buzz
