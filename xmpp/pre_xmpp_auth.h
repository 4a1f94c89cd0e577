// An optional authenticator that runs before the XMPP login and, when it
// accepts, serves as the engine's SASL handler. The product has none; the
// interface keeps the client's place for one.
#ifndef XMPP_PRE_XMPP_AUTH_H_
#define XMPP_PRE_XMPP_AUTH_H_

#include <string>

#include "talk/base/crypt_string.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"
#include "xmpp/jid.h"
#include "xmpp/sasl_handler.h"

namespace buzz {

// What a refusing authenticator asks of the user.
struct PreAuthChallenge {
  bool has_challenge = false;
  std::string url;
  std::string token;
};

class PreXmppAuth : public SaslHandler {
 public:
  virtual void StartAuth(const Jid& jid, const talk_base::SocketAddress& server,
                         const talk_base::CryptString& pass,
                         const std::string& auth_cookie) = 0;
  virtual bool IsFinished() = 0;
  virtual bool IsAccepted() = 0;
  virtual bool HasError() = 0;
  virtual int ErrorCode() = 0;
  virtual PreAuthChallenge Challenge() = 0;
  virtual std::string Cookie() = 0;

  // Raised when the work is finished.
  sigslot::signal0<> SignalDone;
};

}  // namespace buzz

#endif  // XMPP_PRE_XMPP_AUTH_H_
