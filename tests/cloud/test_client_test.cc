// The packet test client: packets that came before the call, packets that
// come after a wait, the checks, and errors handed back to the caller.
#include "cloud/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "talk/base/async_udp_socket.h"
#include "talk/base/thread.h"
#include "tests/cloud/cloud_test_support.h"

namespace {

// A TestClient over an AsyncUDPSocket bound to an ephemeral loopback port on the fixture's own
// AutoThread, plus a plain POSIX UDP socket (peer_) that plays the remote side. Datagrams sent
// from peer_ reach the client from outside its message loop, so each test shows how the client
// queues and waits for them.
class TestClientTest : public ::testing::Test {
 protected:
  TestClientTest() {
    talk_base::AsyncUDPSocket* socket =
        new talk_base::AsyncUDPSocket(thread_.socketserver()->CreateAsyncSocket(SOCK_DGRAM));
    socket->Bind(talk_base::SocketAddress("127.0.0.1", 0, false));
    client_.reset(new talk_base::TestClient(socket));
    // The peer socket is made after the client; the destructor closes it, while the client's
    // socket goes with client_.
    peer_ = socket_fd();
  }
  ~TestClientTest() override { close(peer_); }

  // Port 0 lets the kernel choose, so nothing collides between runs. peer_port reads the chosen
  // port back with getsockname, and the tests compare it with the sender port the client reports.
  static int socket_fd() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
  }
  int peer_port() {
    sockaddr_in addr = {};
    socklen_t len = sizeof(addr);
    getsockname(peer_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  // One datagram from the peer socket to the client.
  void SendToClient(const std::string& bytes) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The client was bound to port 0, so its real port is read back from its socket here.
    to.sin_port = htons(client_->socket()->GetLocalAddress().port());
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(peer_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)));
  }

  cloud_test::ScopedSettings settings_;
  talk_base::AutoThread thread_;
  std::unique_ptr<talk_base::TestClient> client_;
  int peer_ = -1;
};

TEST_F(TestClientTest, APacketThatCameFirstIsReturnedWithoutTheWait) {
  // A minute's wait would outlast the 30-second bound below, so the test passes only if the
  // already queued packet is handed back at once.
  settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", "60000");
  SendToClient("early");
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<talk_base::TestClient::Packet> packet(client_->NextPacket());
  ASSERT_NE(nullptr, packet);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ("early", std::string(packet->buf, packet->size));
  EXPECT_EQ(peer_port(), packet->addr.port());
}

TEST_F(TestClientTest, APacketAfterTheWaitGoesToTheNextCall) {
  settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", "150");
  // With a 150 ms wait and nothing sent yet, NextPacket gives null once the wait runs out.
  EXPECT_EQ(nullptr, client_->NextPacket());
  EXPECT_TRUE(client_->CheckNoPacket());
  SendToClient("late");
  // The packet that arrived after the empty wait must still be queued for this call, not lost with
  // the earlier one.
  settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", "60000");
  std::unique_ptr<talk_base::TestClient::Packet> packet(client_->NextPacket());
  ASSERT_NE(nullptr, packet);
  EXPECT_EQ("late", std::string(packet->buf, packet->size));
}

TEST_F(TestClientTest, ChecksCompareTheBytesInOrder) {
  settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", "60000");
  SendToClient("first");
  // "secxnd" has the size of "second" but one other byte, so the second check fails on content
  // alone. The third check fails on size: "thir" is 4 bytes and "third" is 5.
  SendToClient("secxnd");
  SendToClient("third");
  talk_base::SocketAddress sender;
  EXPECT_TRUE(client_->CheckNextPacket("first", 5, &sender));
  EXPECT_EQ(peer_port(), sender.port());
  // Same size, other bytes; then another size.
  EXPECT_FALSE(client_->CheckNextPacket("second", 6, nullptr));
  EXPECT_FALSE(client_->CheckNextPacket("thir", 4, nullptr));
  // CheckNoPacket then finds nothing, so each failed check still used up its packet; the short
  // wait keeps this step quick.
  settings_.Set("CLOUD_TEST_CLIENT_WAIT_MS", "100");
  EXPECT_TRUE(client_->CheckNoPacket());
}

TEST_F(TestClientTest, SendFailuresGoBackToTheCaller) {
  // Not connected: Send has nowhere to go.
  EXPECT_LT(client_->Send("x", 1), 0);
  // The client goes on working.
  EXPECT_EQ(1, client_->SendTo("y", 1, talk_base::SocketAddress("127.0.0.1", peer_port(), false)));
  // The datagram that SendTo addressed to the peer is read straight from the raw socket, so
  // delivery is checked outside the client.
  char byte = 0;
  EXPECT_EQ(1, recv(peer_, &byte, 1, 0));
  EXPECT_EQ('y', byte);
}

}  // namespace
