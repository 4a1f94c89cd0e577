/*
 * Builds login settings from the account's bare JID and starts connecting in the constructor. The
 * node becomes the user and the domain becomes the host, and it connects with TLS to the public
 * talk server on the cloud XMPP port. Members are initialised in declaration order, so the socket
 * server exists before the thread that uses it, and the pump exists before the client made on it.
 */
#include "tools/desk_cloud_peer/plain_client.h"

#include "platform/settings.h"
#include "tools/xmpp_peers/xmpp_tcp_socket.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xmpp_client.h"

namespace desk_cloud_peer {

PlainClient::PlainClient(const std::string& account, const std::string& resource,
                         const std::string& password)
    : m_thread(&m_ss), m_client(new buzz::XmppClient(&m_pump)) {
  buzz::Jid jid(account);
  buzz::XmppClientSettings settings;
  settings.user = jid.Node();
  settings.host = jid.Domain();
  settings.pass = talk_base::CryptString(talk_base::InsecureCryptStringImpl(password));
  settings.resource = resource;
  settings.server = talk_base::SocketAddress(
      buzz::STR_PUBLIC_TALK_SERVER, static_cast<int>(vexa::settings::cloud_xmpp_port()), true);
  settings.use_tls = true;
  // The TCP socket is created on this object's socket server, which the thread made here also
  // runs.
  m_client->Connect(settings, "", new xmpp_peers::XmppTcpSocket(&m_ss), nullptr, false);
  m_client->Start();
}

}  // namespace desk_cloud_peer
