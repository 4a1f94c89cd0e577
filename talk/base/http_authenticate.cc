/*
 * Answers an HTTP Basic or Digest challenge. The challenge's attributes are parsed, the first one
 * names the scheme, and a response header value is built from the user name and password. The
 * caller's context records the scheme answered: a later challenge of another scheme is ignored,
 * and one of the same scheme returns HAR_CREDENTIALS. The password is held only in a SecretBuffer,
 * which is wiped when it goes out of scope.
 */
#include "talk/base/http_authenticate.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "talk/base/base64.h"
#include "talk/base/crypt_string.h"
#include "talk/base/http_common.h"
#include "talk/base/md5.h"

namespace talk_base {

namespace {

// Holds a secret for a moment; wiped before the memory is given back.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size) : size_(size), data_(new char[size]) {}
  ~SecretBuffer() {
    explicit_bzero(data_, size_);
    delete[] data_;
  }
  // The buffer cannot be copied, so each one is wiped and freed exactly once.
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  char* data() { return data_; }

 private:
  size_t size_;
  char* data_;
};

std::string HexDigest(const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // The high nibble comes first: a byte 0xA5 gives "a5", and 16 bytes give 32 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

// MD5 of a C string without copying it into a std::string (it may hold
// the password).
std::string Md5Hex(const char* text) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text), strlen(text));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  return HexDigest(digest);
}

std::string ClockCnonce() {
  char now[32];
  // The current time in whole seconds is hashed as decimal text, so calls within the same second
  // give the same value.
  snprintf(now, sizeof(now), "%d", static_cast<int>(time(nullptr)));
  return MD5(now);
}

}  // namespace

HttpAuthResult HttpAuthenticate(const char* challenge, size_t len,
                                const SocketAddress& server,
                                const std::string& method,
                                const std::string& uri,
                                const std::string& username,
                                const CryptString& password,
                                HttpAuthContext*& context,
                                std::string& response,
                                std::string& auth_method,
                                const std::string& fixed_cnonce) {
  HttpAttributeList args;
  HttpParseAttributes(challenge, len, args);
  // The scheme name is kept as written, so the response repeats the server's case.
  HttpHasNthAttribute(args, 0, &auth_method, nullptr);

  if (context && context->auth_method != auth_method)
    return HAR_IGNORE;

  if (strcasecmp(auth_method.c_str(), "basic") == 0) {
    if (context || username.empty())
      return HAR_CREDENTIALS;
    context = new HttpAuthContext(auth_method);

    // The two extra bytes are one for ':' and one for the terminator that strlen below relies on.
    size_t len = username.size() + password.GetLength() + 2;
    SecretBuffer sensitive(len);
    size_t pos = username.copy(sensitive.data(), len);
    sensitive.data()[pos++] = ':';
    password.CopyTo(sensitive.data() + pos, true);

    // The encoded text is the credential itself; it goes nowhere but the
    // header the caller sends.
    std::string encoded;
    // For example, user "a" and password "b" give "a:b", and the value becomes "Basic YTpi" when
    // the scheme was written "Basic".
    Base64::EncodeFromArray(sensitive.data(), strlen(sensitive.data()),
                            &encoded);
    response = auth_method;
    response.append(" ");
    response.append(encoded);
    // The credential now lives only in response; this copy is wiped before it is freed.
    explicit_bzero(&encoded[0], encoded.size());
    return HAR_RESPONSE;
  }

  if (strcasecmp(auth_method.c_str(), "digest") == 0) {
    if (context || username.empty())
      return HAR_CREDENTIALS;
    context = new HttpAuthContext(auth_method);

    // A non-empty fixed_cnonce replaces the clock value and makes the response reproducible.
    std::string cnonce = fixed_cnonce.empty() ? ClockCnonce() : fixed_cnonce;
    const std::string ncount = "00000001";

    std::string realm, nonce, qop, opaque;
    // A missing realm or nonce is used as an empty string.
    HttpHasAttribute(args, "realm", &realm);
    HttpHasAttribute(args, "nonce", &nonce);
    bool has_qop = HttpHasAttribute(args, "qop", &qop);
    bool has_opaque = HttpHasAttribute(args, "opaque", &opaque);

    // The three extra bytes are two colons and the terminator; the buffer holds
    // "user:realm:password".
    size_t len = username.size() + realm.size() + password.GetLength() + 3;
    SecretBuffer sensitive(len);
    size_t pos = username.copy(sensitive.data(), len);
    sensitive.data()[pos++] = ':';
    pos += realm.copy(sensitive.data() + pos, len - pos);
    sensitive.data()[pos++] = ':';
    password.CopyTo(sensitive.data() + pos, true);

    std::string A2 = method + ":" + uri;
    std::string middle;
    if (has_qop) {
      // Whatever protection the server offered, the response uses "auth", with the nonce count
      // fixed at 1 because each context answers once.
      qop = "auth";
      middle = nonce + ":" + ncount + ":" + cnonce + ":" + qop;
    } else {
      middle = nonce;
    }
    std::string HA1 = Md5Hex(sensitive.data());
    std::string HA2 = MD5(A2);
    // With qop the result is MD5(HA1:nonce:00000001:cnonce:auth:HA2), otherwise
    // MD5(HA1:nonce:HA2), where HA1 hashes the buffer and HA2 hashes "method:uri".
    std::string dig_response = MD5(HA1 + ":" + middle + ":" + HA2);

    response = auth_method;
    // Every value except qop, nc and the response digest is quoted through QuoteString.
    response.append(" username=").append(QuoteString(username));
    response.append(", realm=").append(QuoteString(realm));
    response.append(", nonce=").append(QuoteString(nonce));
    response.append(", uri=").append(QuoteString(uri));
    if (has_qop) {
      response.append(", qop=").append(qop);
      response.append(", nc=").append(ncount);
      response.append(", cnonce=").append(QuoteString(cnonce));
    }
    response.append(", response=\"").append(dig_response).append("\"");
    if (has_opaque)
      response.append(", opaque=").append(QuoteString(opaque));
    return HAR_RESPONSE;
  }

  return HAR_IGNORE;
}

std::string QuoteString(const std::string& text) {
  std::string quoted("\"");
  for (char c : text) {
    // A backslash goes before each quote or backslash: a"b becomes "a\"b".
    if (c == '"' || c == '\\')
      quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace talk_base
