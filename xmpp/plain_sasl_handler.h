// The login's SASL handler: PLAIN, and only on an encrypted stream unless
// plain login without TLS is explicitly allowed.
#ifndef XMPP_PLAIN_SASL_HANDLER_H_
#define XMPP_PLAIN_SASL_HANDLER_H_

#include <string>
#include <vector>

#include "talk/base/crypt_string.h"
#include "xmpp/jid.h"
#include "xmpp/sasl_handler.h"

namespace buzz {

class PlainSaslHandler : public SaslHandler {
 public:
  PlainSaslHandler(const Jid& user_jid, const talk_base::CryptString& password,
                   bool allow_plain)
      : user_jid_(user_jid), password_(password), allow_plain_(allow_plain) {}

  std::string SelectMechanism(const std::vector<std::string>& mechanisms,
                              bool encrypted) override;
  SaslMechanism* MakeMechanism(const std::string& mechanism) override;

 private:
  Jid user_jid_;
  talk_base::CryptString password_;
  bool allow_plain_;
};

}  // namespace buzz

#endif  // XMPP_PLAIN_SASL_HANDLER_H_
