/*
 * Offers only the PLAIN mechanism and builds it from the stored account address and password.
 */
#include "xmpp/plain_sasl_handler.h"

#include "xmpp/sasl_plain_mechanism.h"

namespace buzz {

std::string PlainSaslHandler::SelectMechanism(
    const std::vector<std::string>& mechanisms, bool encrypted) {
  // Without encryption nothing is chosen unless plain login was allowed, even when the server
  // offers PLAIN.
  if (!encrypted && !allow_plain_) return std::string();
  for (const std::string& m : mechanisms)
    if (m == "PLAIN") return m;
  return std::string();
}

SaslMechanism* PlainSaslHandler::MakeMechanism(const std::string& mechanism) {
  if (mechanism != "PLAIN") return nullptr;
  return new SaslPlainMechanism(user_jid_, password_);
}

}  // namespace buzz
