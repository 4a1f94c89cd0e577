#include "tools/p2p_tool/stun_command.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "p2p/stun.h"
#include "p2p/stun_request.h"
#include "talk/base/async_udp_socket.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/thread.h"

namespace {

// Stays PENDING until one of BindingRequest's callbacks sets it.
enum Outcome { PENDING, MAPPED, ERROR_ANSWER, NO_MAPPED, TIMED_OUT };

struct Result {
  Outcome outcome = PENDING;
  talk_base::SocketAddress mapped;
  int code = 0;
};

class BindingRequest : public cricket::StunRequest {
 public:
  explicit BindingRequest(Result* result) : result_(result) {}

 protected:
  void Prepare(cricket::StunMessage* request) override {
    request->SetType(cricket::STUN_BINDING_REQUEST);
  }
  void OnResponse(cricket::StunMessage* response) override {
    const cricket::StunAddressAttribute* addr =
        response->GetAddress(cricket::STUN_ATTR_MAPPED_ADDRESS);
    // A missing or non-IPv4 mapped address is reported as NO_MAPPED.
    if (addr == nullptr || addr->family() != cricket::STUN_ADDRESS_IPV4) {
      result_->outcome = NO_MAPPED;
      return;
    }
    result_->outcome = MAPPED;
    result_->mapped = talk_base::SocketAddress(addr->ip(), addr->port());
  }
  void OnErrorResponse(cricket::StunMessage* response) override {
    const cricket::StunErrorCodeAttribute* error = response->GetErrorCode();
    result_->outcome = ERROR_ANSWER;
    // Code 0 when the error answer carries no error-code attribute.
    result_->code = error ? error->error_code() : 0;
  }
  void OnTimeout() override { result_->outcome = TIMED_OUT; }

 private:
  // Not owned; the Result must outlive the request, as RunStunCommand's does.
  Result* result_;
};

// Carries the request's bytes to the server and the server's answers back.
class Client : public sigslot::has_slots {
 public:
  Client(talk_base::AsyncPacketSocket* socket,
         cricket::StunRequestManager* requests,
         const talk_base::SocketAddress& server)
      : socket_(socket), requests_(requests), server_(server) {
    socket_->SignalReadPacket.connect(this, &Client::OnPacket);
    requests_->SignalSendPacket.connect(this, &Client::OnSend);
  }

 private:
  void OnSend(const void* data, size_t size, cricket::StunRequest*) {
    socket_->SendTo(data, size, server_);
  }
  void OnPacket(const char* data, size_t size,
                const talk_base::SocketAddress& from,
                talk_base::AsyncPacketSocket*) {
    // Datagrams from any other address are ignored.
    if (from == server_) requests_->CheckResponse(data, size);
  }

  talk_base::AsyncPacketSocket* socket_;
  cricket::StunRequestManager* requests_;
  talk_base::SocketAddress server_;
};

bool ParseServer(const std::string& text, talk_base::SocketAddress* addr) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string port_text = text.substr(colon + 1);
  // At most five digits, so atoi cannot overflow; the range check then rejects values such as 0 or
  // 99999.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int port = atoi(port_text.c_str());
  if (port < 1 || port > 65535) return false;
  *addr = talk_base::SocketAddress(text.substr(0, colon), port, true);
  return !addr->IsAny();
}

}  // namespace

int RunStunCommand(int argc, char** argv) {
  talk_base::SocketAddress server;
  // argv holds only the server argument here, so argc must be exactly 1.
  if (argc != 1 || !ParseServer(argv[0], &server)) {
    fprintf(stderr, "usage: p2p_tool stun HOST:PORT\n");
    return 2;
  }

  talk_base::PhysicalSocketServer ss;
  // Binds the socket server to the current thread, so ProcessMessages below runs both socket reads
  // and request timers.
  talk_base::AutoThread thread(&ss);
  talk_base::AsyncSocket* raw = ss.CreateAsyncSocket(SOCK_DGRAM);
  if (raw == nullptr) {
    fprintf(stderr, "p2p_tool stun: no UDP socket\n");
    return 1;
  }
  std::unique_ptr<talk_base::AsyncUDPSocket> socket(
      new talk_base::AsyncUDPSocket(raw));
  if (socket->Bind(talk_base::SocketAddress("127.0.0.1", 0, false)) < 0) {
    fprintf(stderr, "p2p_tool stun: bind failed\n");
    return 1;
  }

  Result result;
  {
    cricket::StunRequestManager requests(&thread);
    Client client(socket.get(), &requests, server);
    requests.Send(new BindingRequest(&result));
    // The request ends by itself: an answer or its time-out.
    while (result.outcome == PENDING) thread.ProcessMessages(100);
  }

  switch (result.outcome) {
    case MAPPED:
      printf("mapped %s\n", result.mapped.ToString().c_str());
      return 0;
    case ERROR_ANSWER:
      printf("error %d\n", result.code);
      return 1;
    case NO_MAPPED:
      printf("no-mapped\n");
      return 1;
    // Reached by TIMED_OUT, since the loop above only exits once the outcome is no longer PENDING.
    default:
      printf("timeout\n");
      return 1;
  }
}
