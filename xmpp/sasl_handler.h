// Chooses the SASL mechanism of a login from the server's offer and makes
// it. The engine owns its handler; the caller of MakeMechanism owns the
// mechanism.
#ifndef XMPP_SASL_HANDLER_H_
#define XMPP_SASL_HANDLER_H_

#include <string>
#include <vector>

namespace buzz {

class SaslMechanism;

class SaslHandler {
 public:
  virtual ~SaslHandler() {}

  // mechanisms in the server's order; the chosen name, or empty for none.
  virtual std::string SelectMechanism(
      const std::vector<std::string>& mechanisms, bool encrypted) = 0;
  // A new mechanism, or null for a name the handler does not know.
  virtual SaslMechanism* MakeMechanism(const std::string& mechanism) = 0;
};

}  // namespace buzz

#endif  // XMPP_SASL_HANDLER_H_
