// What a login needs: the account, the server, TLS rules, registration
// data and the product identity. The client copies what it uses.
#ifndef XMPP_XMPP_CLIENT_SETTINGS_H_
#define XMPP_XMPP_CLIENT_SETTINGS_H_

#include <string>

#include "talk/base/crypt_string.h"
#include "talk/base/socket_address.h"

namespace buzz {

struct XmppClientSettings {
  std::string user;  // node of the account's address
  std::string host;  // domain of the account's address
  talk_base::CryptString pass;
  std::string auth_cookie;  // for a pre-login authenticator
  std::string resource;     // empty: the server chooses
  bool use_tls = true;      // STARTTLS required
  talk_base::SocketAddress server;
  int protocol = 0;  // the transport; not read by the client
  int proxy_type = 0;
  std::string proxy_host;
  int proxy_port = 80;
  bool use_proxy_auth = false;
  std::string proxy_user;
  talk_base::CryptString proxy_pass;
  // PLAIN (and a registration's password) on a stream without TLS. Only
  // for a connection that is encrypted below the stream (direct TLS).
  bool allow_plain = false;
  std::string register_email;
  std::string register_password;
  std::string platform_id;
  std::string product_id;
  std::string oem_id;
  std::string version;
};

}  // namespace buzz

#endif  // XMPP_XMPP_CLIENT_SETTINGS_H_
