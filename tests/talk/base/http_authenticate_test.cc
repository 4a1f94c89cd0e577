/*
 * Tests of HttpAuthenticate: the Basic and Digest known answers from RFC 2617, the treatment of a
 * repeated challenge or another scheme, the form of Digest parameters, unsupported schemes, a
 * missing user, and QuoteString. Exchange keeps the context between calls, so a second challenge
 * is answered with the state left by the first, and it frees that context at the end.
 */
#include "talk/base/http_authenticate.h"

#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "talk/base/crypt_string.h"
#include "talk/base/socket_address.h"

namespace talk_base {
namespace {

// Wraps a plain password in the CryptString that HttpAuthenticate takes.
CryptString Secret(const std::string& text) {
  return CryptString(InsecureCryptStringImpl(text));
}

// Owns the context HttpAuthenticate creates and keeps it across Answer calls; response and method
// receive the outputs.
struct Exchange {
  HttpAuthContext* context = nullptr;
  std::string response, method;
  ~Exchange() { delete context; }

  HttpAuthResult Answer(const std::string& challenge, const std::string& user,
                        const std::string& password,
                        const std::string& verb = "GET",
                        const std::string& uri = "/") {
    return HttpAuthenticate(challenge.data(), challenge.size(), SocketAddress(),
                            verb, uri, user, Secret(password), context,
                            response, method);
  }
};

TEST(HttpAuthenticateTest, BasicKnownAnswerThenRefusal) {
  Exchange ex;
  EXPECT_EQ(HAR_RESPONSE,
            ex.Answer("Basic realm=\"WallyWorld\"", "Aladdin", "open sesame"));
  // RFC 2617, section 2.
  EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", ex.response);
  ASSERT_NE(nullptr, ex.context);
  EXPECT_EQ("Basic", ex.context->auth_method);
  // The same scheme again means the credentials were refused.
  EXPECT_EQ(HAR_CREDENTIALS,
            ex.Answer("Basic realm=\"WallyWorld\"", "Aladdin", "open sesame"));
  // Another scheme is passed over while one has been answered.
  EXPECT_EQ(HAR_IGNORE, ex.Answer("Digest realm=\"r\", nonce=\"n\"", "Aladdin",
                                  "open sesame"));
}

TEST(HttpAuthenticateTest, DigestKnownAnswer) {
  // RFC 2617, section 3.5.
  const std::string challenge =
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  HttpAuthContext* context = nullptr;
  std::string response, method;
  EXPECT_EQ(HAR_RESPONSE,
            HttpAuthenticate(challenge.data(), challenge.size(),
                             SocketAddress(), "GET", "/dir/index.html",
                             "Mufasa", Secret("Circle Of Life"), context,
                             response, method, "0a4f113b"));
  std::unique_ptr<HttpAuthContext> owner(context);
  EXPECT_EQ(
      "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
      "response=\"6629fae49393a05397450978507c4ef1\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
      response);
}

TEST(HttpAuthenticateTest, DigestParameters) {
  Exchange plain;
  EXPECT_EQ(HAR_RESPONSE, plain.Answer("Digest realm=\"r\", nonce=\"n\"",
                                       "u", "p", "CONNECT", "/"));
  // A challenge without qop or opaque yields none of qop, cnonce or opaque.
  EXPECT_EQ(std::string::npos, plain.response.find("qop="));
  EXPECT_EQ(std::string::npos, plain.response.find("cnonce="));
  EXPECT_EQ(std::string::npos, plain.response.find("opaque="));

  Exchange qop;
  // A lowercase scheme is accepted, and an escaped quote in the realm is carried over still
  // escaped.
  EXPECT_EQ(HAR_RESPONSE,
            qop.Answer("digest realm=\"a\\\"b\", nonce=\"n\", qop=\"auth-int\"",
                       "u", "p"));
  EXPECT_EQ(0u, qop.response.find("digest username=\"u\", realm=\"a\\\"b\""));
  EXPECT_NE(std::string::npos, qop.response.find(", qop=auth, nc=00000001, "));
  size_t cnonce = qop.response.find("cnonce=\"");
  ASSERT_NE(std::string::npos, cnonce);
  // Skips the 8 characters of cnonce=" and 32 hex digits to reach the closing quote.
  EXPECT_EQ('"', qop.response[cnonce + 8 + 32]);  // 32 hex digits
}

TEST(HttpAuthenticateTest, UnsupportedSchemesAndMissingUser) {
  for (const char* challenge : {"Negotiate", "NTLM", "", "Bearer x=1"}) {
    Exchange ex;
    EXPECT_EQ(HAR_IGNORE, ex.Answer(challenge, "u", "p")) << challenge;
    // No context is created for a scheme that is ignored.
    EXPECT_EQ(nullptr, ex.context);
  }
  Exchange named;
  named.Answer("NTLM", "u", "p");
  // method still names the scheme even when it is ignored.
  EXPECT_EQ("NTLM", named.method);

  for (const char* challenge : {"Basic realm=x", "Digest realm=x"}) {
    Exchange ex;
    // An empty user name means no credentials, so the answer is HAR_CREDENTIALS and no context is
    // made.
    EXPECT_EQ(HAR_CREDENTIALS, ex.Answer(challenge, "", "p")) << challenge;
    EXPECT_EQ(nullptr, ex.context);
  }
}

TEST(HttpAuthenticateTest, QuoteString) {
  EXPECT_EQ("\"plain\"", QuoteString("plain"));
  // A quote and a backslash are each escaped with a backslash, and the whole string is wrapped in
  // quotes.
  EXPECT_EQ("\"a\\\"b\\\\c\"", QuoteString("a\"b\\c"));
}

}  // namespace
}  // namespace talk_base
