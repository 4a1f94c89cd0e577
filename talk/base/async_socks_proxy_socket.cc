/*
 * Runs the SOCKS5 client handshake over a BufferedReadAdapter. Connect checks the field lengths,
 * keeps the destination and dials the proxy; OnConnectEvent sends the greeting, and each reply
 * that ProcessInput reads picks the next request (SendAuth or SendConnect) through state_. Once
 * the proxy reports the tunnel open, buffering ends and the user gets SignalConnectEvent, then any
 * bytes that came after the reply. A refused or malformed reply goes through Error, which closes
 * the socket.
 */
#include "talk/base/async_socks_proxy_socket.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "talk/base/byte_buffer.h"
#include "talk/base/logging.h"

namespace talk_base {

namespace {
// Stored as the socket error whatever the failure.
const int kAccessDenied = 13;
// User name, password and destination name each go behind one length byte.
const size_t kMaxFieldLength = 255;
}

AsyncSocksProxySocket::AsyncSocksProxySocket(AsyncSocket* socket,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(socket, 1024),
      proxy_(proxy),
      user_(username),
      pass_(password),
      state_(SOCKS_CLOSED) {}

int AsyncSocksProxySocket::Connect(const SocketAddress& addr) {
  // A longer field would wrap its length byte and the proxy would read a
  // malformed request: refuse before the proxy is even dialled.
  const char* too_long = nullptr;
  if (user_.size() > kMaxFieldLength)
    too_long = "user name";
  else if (pass_.GetLength() > kMaxFieldLength)
    too_long = "password";
  else if (addr.IsUnresolved() && addr.hostname().size() > kMaxFieldLength)
    too_long = "destination name";
  if (too_long) {
    LOG(LS_ERROR) << "SOCKS5 " << too_long << " longer than "
                  << kMaxFieldLength << " bytes";
    SetError(EINVAL);
    return -1;
  }
  // Kept for GetRemoteAddress and for the CONNECT request built in SendConnect; the socket itself
  // dials the proxy below.
  dest_ = addr;
  // Handshake input is buffered for ProcessInput; the tunnel branch there turns buffering off
  // again.
  BufferInput(true);
  return BufferedReadAdapter::Connect(proxy_);
}

SocketAddress AsyncSocksProxySocket::GetRemoteAddress() const { return dest_; }

// The base handler is not called, so the user does not see this connect; SignalConnectEvent is
// raised only when the tunnel is open.
void AsyncSocksProxySocket::OnConnectEvent(AsyncSocket* socket) {
  SendHello();
}

void AsyncSocksProxySocket::ProcessInput(char* data, size_t* len) {
  // Reads consume from the front of response. A step that lacks bytes returns before *len is
  // changed, so the partial reply stays in data and is parsed again from its start when more input
  // arrives.
  ByteBuffer response(data, *len);

  if (state_ == SOCKS_GREETING) {
    uint8_t ver, method;
    if (!response.ReadUInt8(&ver) || !response.ReadUInt8(&method))
      return;
    if (ver != 5) {
      Error(0);
      return;
    }
    // Method 0 means no authentication and 2 means user name and password; any other answer,
    // including a refusal of every offered method, ends the connection.
    if (method == 0) {
      SendConnect();
    } else if (method == 2) {
      SendAuth();
    } else {
      Error(0);
      return;
    }
  } else if (state_ == SOCKS_AUTH) {
    uint8_t ver, status;
    if (!response.ReadUInt8(&ver) || !response.ReadUInt8(&status))
      return;
    // RFC 1929 success is sub-version 1 with status 0; anything else is reported as kAccessDenied.
    if (ver != 1 || status != 0) {
      Error(kAccessDenied);
      return;
    }
    SendConnect();
  } else if (state_ == SOCKS_CONNECT) {
    uint8_t ver, rep, rsv, atyp;
    if (!response.ReadUInt8(&ver) || !response.ReadUInt8(&rep) ||
        !response.ReadUInt8(&rsv) || !response.ReadUInt8(&atyp))
      return;
    if (ver != 5 || rep != 0) {
      Error(0);
      return;
    }
    uint16_t port;
    // The bound address follows the four header bytes. For IPv4 (type 1) that is 4 address bytes
    // and a 2-byte port, so the whole reply is 4 + 4 + 2 = 10 bytes. A name (type 3) comes behind
    // its own length byte, and IPv6 (type 4) takes 16 bytes. The address is only logged.
    if (atyp == 1) {
      uint32_t addr;
      if (!response.ReadUInt32(&addr) || !response.ReadUInt16(&port))
        return;
      LOG(LS_VERBOSE) << "Bound on " << addr << ":" << port;
    } else if (atyp == 3) {
      uint8_t length;
      std::string addr;
      if (!response.ReadUInt8(&length) || !response.ReadString(&addr, length) ||
          !response.ReadUInt16(&port))
        return;
      LOG(LS_VERBOSE) << "Bound on " << addr << ":" << port;
    } else if (atyp == 4) {
      std::string addr;
      if (!response.ReadString(&addr, 16) || !response.ReadUInt16(&port))
        return;
      LOG(LS_VERBOSE) << "Bound on <IPV6>:" << port;
    } else {
      Error(0);
      return;
    }
    state_ = SOCKS_TUNNEL;
  }

  // What was not read stays for the next step, or for the user.
  size_t remaining = response.Length();
  memmove(data, response.Data(), remaining);
  *len = remaining;

  if (state_ == SOCKS_TUNNEL) {
    bool remainder = (*len > 0);
    // Connect is announced before the read event, so the user learns of the tunnel before any
    // destination bytes that came with the proxy's reply.
    BufferInput(false);
    SignalConnectEvent(this);
    if (remainder)
      SignalReadEvent(this);
  }
}

void AsyncSocksProxySocket::SendHello() {
  ByteBuffer request;
  request.WriteUInt8(5);
  if (user_.empty()) {
    request.WriteUInt8(1);  // one method: no authentication
    request.WriteUInt8(0);
  } else {
    request.WriteUInt8(2);  // two methods: none and user/password
    request.WriteUInt8(0);
    request.WriteUInt8(2);
  }
  DirectSend(request.Data(), request.Length());
  // The proxy's two-byte answer is read in the SOCKS_GREETING branch of ProcessInput.
  state_ = SOCKS_GREETING;
}

void AsyncSocksProxySocket::SendAuth() {
  // The password never enters a string or a growable buffer: it is framed in
  // one fixed block that is wiped before it is freed.
  size_t plen = pass_.GetLength();
  // The block is one byte longer than what is sent, since pos rather than block.size() is passed
  // to DirectSend. For example, a 3-byte user and a 6-byte password give a 13-byte block, of which
  // 12 bytes go out.
  std::vector<char> block(3 + user_.size() + plen + 1);
  size_t pos = 0;
  block[pos++] = 1;  // sub-negotiation version
  // The length byte cannot wrap, because Connect refuses a user name or password over 255 bytes.
  block[pos++] = static_cast<char>(user_.size());
  memcpy(&block[pos], user_.data(), user_.size());
  pos += user_.size();
  block[pos++] = static_cast<char>(plen);
  pass_.CopyTo(&block[pos], true);
  pos += plen;
  DirectSend(block.data(), pos);
  explicit_bzero(block.data(), block.size());
  state_ = SOCKS_AUTH;
}

void AsyncSocksProxySocket::SendConnect() {
  ByteBuffer request;
  request.WriteUInt8(5);  // version
  request.WriteUInt8(1);  // connect
  request.WriteUInt8(0);  // reserved
  // An unresolved destination is sent by name (type 3) for the proxy to resolve, behind one length
  // byte that Connect has kept within 255. Otherwise it is sent as a 4-byte IPv4 address (type 1),
  // which makes the request 3 + 1 + 4 + 2 = 10 bytes.
  if (dest_.IsUnresolved()) {
    std::string hostname = dest_.hostname();
    request.WriteUInt8(3);
    request.WriteUInt8(static_cast<uint8_t>(hostname.size()));
    request.WriteString(hostname);
  } else {
    request.WriteUInt8(1);
    request.WriteUInt32(dest_.ip());
  }
  request.WriteUInt16(dest_.port());
  DirectSend(request.Data(), request.Length());
  state_ = SOCKS_CONNECT;
}

// GetError always reports kAccessDenied afterwards, while the close signal carries the argument:
// kAccessDenied for a refused login, 0 for a bad version, reply code or address type.
void AsyncSocksProxySocket::Error(int error) {
  state_ = SOCKS_CLOSED;
  BufferInput(false);
  Close();
  SetError(kAccessDenied);
  SignalCloseEvent(this, error);
}

}  // namespace talk_base
