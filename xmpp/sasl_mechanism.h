// One SASL mechanism of a login: the elements the login task sends.
//
// The caller of CreateAuthElement and AnswerChallenge owns the element
// returned. Used on the thread that runs the XMPP client.
#ifndef XMPP_SASL_MECHANISM_H_
#define XMPP_SASL_MECHANISM_H_

#include <cstddef>
#include <string>

namespace buzz {

class XmlElement;

class SaslMechanism {
 public:
  virtual ~SaslMechanism() {}

  virtual std::string MechanismName() = 0;
  // An auth element in the SASL namespace with its xmlns declaration.
  virtual XmlElement* CreateAuthElement();
  // The reply to a challenge (null: no answer). This one aborts.
  virtual XmlElement* AnswerChallenge(const XmlElement* challenge);
  virtual void OnAuthSuccess(const XmlElement* success) {}
  virtual void OnAuthFailure(const XmlElement* failure) {}

 protected:
  static std::string Base64FromBytes(const char* bytes, size_t len);
  static std::string TextFromBase64(const std::string& text);
  static std::string Base64FromText(const std::string& text);
};

}  // namespace buzz

#endif  // XMPP_SASL_MECHANISM_H_
