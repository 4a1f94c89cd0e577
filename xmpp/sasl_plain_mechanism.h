// SASL PLAIN (RFC 4616) with an empty authorisation identity: the node of
// the account's address and its password.
//
// The credential bytes exist only in a scratch buffer that is wiped before
// it is released; the password is otherwise held as a CryptString.
#ifndef XMPP_SASL_PLAIN_MECHANISM_H_
#define XMPP_SASL_PLAIN_MECHANISM_H_

#include <string>

#include "talk/base/crypt_string.h"
#include "xmpp/jid.h"
#include "xmpp/sasl_mechanism.h"

namespace buzz {

class SaslPlainMechanism : public SaslMechanism {
 public:
  SaslPlainMechanism(const Jid& user_jid,
                     const talk_base::CryptString& password)
      : user_jid_(user_jid), password_(password) {}

  std::string MechanismName() override { return "PLAIN"; }
  // <auth xmlns=... mechanism="PLAIN">Base64 of NUL node NUL password</auth>
  XmlElement* CreateAuthElement() override;

 private:
  Jid user_jid_;
  talk_base::CryptString password_;
};

}  // namespace buzz

#endif  // XMPP_SASL_PLAIN_MECHANISM_H_
