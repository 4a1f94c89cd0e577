// Answers one HTTP authentication challenge (a "Proxy-Authenticate" value)
// with the matching authorization text: Basic, or Digest with MD5 and the
// "auth" quality of protection. Other schemes are passed over.
#ifndef TALK_BASE_HTTP_AUTHENTICATE_H_
#define TALK_BASE_HTTP_AUTHENTICATE_H_

#include <stddef.h>

#include <string>

namespace talk_base {

class CryptString;
class SocketAddress;

// Remembers which scheme was answered, so that the same scheme challenging
// again is read as a refusal of the credentials. Owned by the caller, who
// deletes it to start a new exchange.
class HttpAuthContext {
 public:
  explicit HttpAuthContext(const std::string& method) : auth_method(method) {}
  virtual ~HttpAuthContext() {}

  std::string auth_method;
};

enum HttpAuthResult {
  HAR_RESPONSE,     // send response as the authorization and repeat
  HAR_IGNORE,       // unsupported scheme, or not the one already answered
  HAR_CREDENTIALS,  // no user name, or the answer was refused
  HAR_ERROR,
};

// context: the caller's pointer, null on the first challenge; a new context
// is stored into it whenever a response is made. auth_method always receives
// the challenge's scheme name (when it has one) so the caller can log it.
// cnonce: a fixed Digest client nonce (for known-answer checks); empty, one
// is made from the clock.
HttpAuthResult HttpAuthenticate(const char* challenge, size_t len,
                                const SocketAddress& server,
                                const std::string& method,
                                const std::string& uri,
                                const std::string& username,
                                const CryptString& password,
                                HttpAuthContext*& context,
                                std::string& response,
                                std::string& auth_method,
                                const std::string& cnonce = std::string());

// A double-quoted string with '"' and '\' escaped by a backslash.
std::string QuoteString(const std::string& text);

}  // namespace talk_base

#endif  // TALK_BASE_HTTP_AUTHENTICATE_H_
