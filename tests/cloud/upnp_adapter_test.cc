// The port mapper and its binder thread against the scripted STUN server
// over TCP and the stand-in port-mapping program.
#include "cloud/upnp_adapter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/binader_thread_wrap.h"
#include "cloud/nt_api.h"
#include "tests/cloud/server_mode_support.h"

namespace {

using server_mode_test::ScriptPeer;
using server_mode_test::StartPeer;
using server_mode_test::StubProgram;
using server_mode_test::UseStunPorts;
using server_mode_test::WaitUntil;

// The public ports the server reported, in order, as texts.
std::vector<std::string> MappedPorts(ScriptPeer* server) {
  // Each reported port becomes text so it can be compared word for word with the stub program's
  // argument vector.
  std::vector<std::string> ports;
  for (int port : server_mode_test::MappedPorts(server)) ports.push_back(std::to_string(port));
  return ports;
}

// Each test gets a stub port-mapping program and a scripted TCP STUN peer. The base port is static
// and outlives every adapter, so the destructor puts it back to 6783 for the next test.
class UpnpAdapterTest : public ::testing::Test {
 protected:
  ~UpnpAdapterTest() override { buzz::UpnpAdapter::SetBasePort(6783); }

  // The scripted server as the only TCP-STUN server; false when it did not
  // start.
  bool StartStun(std::vector<std::string> options) {
    // StartPeer returns 0 when the script did not start. The server list is replaced before the
    // check either way, so a failed start leaves a list with port 0.
    int port = StartPeer(&stun_, "tcp_stun_server.py", options);
    UseStunPorts({port});
    return port != 0;
  }

  StubProgram stub_;
  ScriptPeer stun_;
};

TEST_F(UpnpAdapterTest, BinderMapsThreePortsWithTheSpecifiedArguments) {
  ASSERT_TRUE(StartStun({"--mapped-ip", "198.51.100.7"}));
  size_t round = 0;
  // Two rounds, each with another base port. Every binder run makes the server see three more
  // requests, so after round n it has reported 3n ports; only the last three belong to this run.
  for (int base : {6783, 40000}) {
    ++round;
    ASSERT_TRUE(buzz::UpnpAdapter::SetBasePort(base));
    buzz::CBinaderThreadWrap binder("127.0.0.1");
    binder.Start();
    // The binder runs on its own thread; the test polls until it finishes and then joins it before
    // reading the mapping.
    ASSERT_TRUE(WaitUntil([&] { return binder.IsFinished(); }));
    binder.Join();
    int port = 0, video = 0, audio = 0;
    uint32_t address = 0;
    EXPECT_EQ(0, binder.GetMapping(&port, &video, &audio, &address));
    EXPECT_EQ("198.51.100.7", talk_base::SocketAddress::IPToString(address));

    std::vector<std::string> mapped = MappedPorts(&stun_);
    ASSERT_EQ(3 * round, mapped.size());
    // For example, round 2 has six reported ports, and the first three from the 6783 round are
    // dropped here.
    mapped.erase(mapped.begin(), mapped.end() - 3);
    EXPECT_EQ(mapped[0], std::to_string(port));
    EXPECT_EQ(mapped[1], std::to_string(video));
    EXPECT_EQ(mapped[2], std::to_string(audio));
    std::vector<StubProgram::Run> runs = stub_.Runs();
    ASSERT_EQ(round, runs.size());
    // "-c -m <local address>", then "-a" and three pairs. Each pair is an internal port (base,
    // base+1, base+2) and the public port the STUN server saw for it, in the order main, video,
    // audio.
    EXPECT_EQ((std::vector<std::string>{"-c", "-m", "127.0.0.1", "-a", std::to_string(base),
                                        mapped[0], std::to_string(base + 1), mapped[1],
                                        std::to_string(base + 2), mapped[2]}),
              runs.back().argv);
    EXPECT_EQ(stub_.folder(), runs.back().cwd);
  }
}

TEST_F(UpnpAdapterTest, APublicAdapterAddressNeedsNoMapping) {
  ASSERT_TRUE(StartStun({}));
  buzz::UpnpAdapter adapter;
  adapter.set_local_address("127.0.0.1");
  EXPECT_TRUE(adapter.DetectAndMap());
  EXPECT_EQ(buzz::UpnpAdapter::STATE_DONE, adapter.state());
  EXPECT_EQ(6783, adapter.port());
  EXPECT_EQ(6784, adapter.video_port());
  EXPECT_EQ(6785, adapter.audio_port());
  EXPECT_EQ(1u, stun_.Events("request ").size());
  EXPECT_TRUE(stub_.Runs().empty());
}

TEST_F(UpnpAdapterTest, AFailingServerIsLeftForTheNext) {
  ASSERT_TRUE(StartStun({"--mapped-ip", "198.51.100.7"}));
  ScriptPeer closing;
  int closing_port = StartPeer(&closing, "tcp_stun_server.py", {"--close"});
  ASSERT_NE(0, closing_port);
  // The closing server is first and the answering one second. stun_.ReadyValue("port") gives the
  // answering server's port again, because UseStunPorts replaces the whole list.
  UseStunPorts({closing_port, stun_.ReadyValue("port")});
  buzz::UpnpAdapter adapter;
  adapter.set_local_address("127.0.0.1");
  ProductLog log;
  EXPECT_TRUE(adapter.DetectAndMap());
  EXPECT_EQ(1u, closing.Events("request ").size());
  // The closing server is asked only once and is logged once as unavailable. All three probes are
  // then answered by server 2, so later probes do not go back to server 1.
  EXPECT_EQ(3u, stun_.Events("request ").size());
  EXPECT_EQ(1, log.Count("TCPStun: server 1 is not available now")) << log.Text();
  EXPECT_EQ(3, log.Count("TCPStun: server 2 works fine! port: ")) << log.Text();
  EXPECT_EQ(1, log.Count("UPNP.exe works successfully port mapping set")) << log.Text();
}

TEST_F(UpnpAdapterTest, NoMappingWithoutThreePortsOrWhenTheProgramFails) {
  int refused = cloud_test::RefusedPort();
  // Only a refused port is listed, so no public address comes back. DetectAndMap then fails with
  // state DONE and port 0, and the program never starts.
  UseStunPorts({refused});
  {
    buzz::UpnpAdapter adapter;
    adapter.set_local_address("127.0.0.1");
    EXPECT_FALSE(adapter.DetectAndMap());
    EXPECT_EQ(buzz::UpnpAdapter::STATE_DONE, adapter.state());
    EXPECT_EQ(0, adapter.port());
    EXPECT_TRUE(stub_.Runs().empty());
  }
  ASSERT_TRUE(StartStun({"--mapped-ip", "198.51.100.7"}));
  // STUN now works but the program exits with 3. DetectAndMap fails after one run, resets all
  // three ports to 0, and logs the exit code.
  stub_.ExitWith(3);
  buzz::UpnpAdapter adapter;
  adapter.set_local_address("127.0.0.1");
  ProductLog log;
  EXPECT_FALSE(adapter.DetectAndMap());
  EXPECT_EQ(1u, stub_.Runs().size());
  EXPECT_EQ(0, adapter.port());
  EXPECT_EQ(0, adapter.video_port());
  EXPECT_EQ(0, adapter.audio_port());
  EXPECT_EQ(1, log.Count("0xa0040009:UPNP FAILED with error code: 3")) << log.Text();
}

// RunMappingHelper checks the local address and the three public ports before anything is started.
// An empty address leaves out "-c -m"; 0 and 65535 pass as ports. An address with a shell
// character or a space, or a port of 70000 or -1, is refused and nothing runs.
TEST_F(UpnpAdapterTest, ArgumentsAreValidatedBeforeAnythingRuns) {
  const struct {
    const char* local;
    int ports[3];
    bool runs;
    std::vector<std::string> argv;
  } cases[] = {
      {"", {1, 2, 3}, true, {"-a", "6783", "1", "6784", "2", "6785", "3"}},
      {"10.1.2.3", {65535, 0, 7}, true,
       {"-c", "-m", "10.1.2.3", "-a", "6783", "65535", "6784", "0", "6785", "7"}},
      {"127.0.0.1;touch /tmp/owned", {1, 2, 3}, false, {}},
      {"$(reboot)", {1, 2, 3}, false, {}},
      {"127.0.0.1 -x", {1, 2, 3}, false, {}},
      {"127.0.0.1", {1, 70000, 3}, false, {}},
      {"127.0.0.1", {1, 2, -1}, false, {}},
  };
  // This counts the runs expected so far. Each case compares it with the stub's total, so a
  // refused case that still started the program shows up at once.
  size_t runs = 0;
  for (const auto& c : cases) {
    buzz::UpnpAdapter adapter;
    adapter.set_local_address(c.local);
    int result = adapter.RunMappingHelper(c.ports[0], c.ports[1], c.ports[2]);
    EXPECT_EQ(c.runs, result == 0) << c.local;
    if (c.runs) ++runs;
    ASSERT_EQ(runs, stub_.Runs().size()) << c.local;
    if (c.runs) {
      EXPECT_EQ(c.argv, stub_.Runs().back().argv) << c.local;
    }
  }
}

// GetBasePort takes the value set through the nt_ interface only when it is positive and base+2 is
// still a port. Refused values leave the last accepted one, 7100, in place. 65533 is the highest
// accepted value, since 65533 + 2 = 65535.
TEST_F(UpnpAdapterTest, BasePortComesFromTheInterfaceWithinRange) {
  EXPECT_EQ(6783, buzz::UpnpAdapter::GetBasePort());
  nt_ctx* ctx = nullptr;
  ASSERT_EQ(0, nt_init(&ctx));
  nt_set_base_port(ctx, 7100);
  EXPECT_EQ(7100, buzz::UpnpAdapter::GetBasePort());
  // Base + 2 must still be a port; a refused value changes nothing.
  for (int refused : {0, -5, 65534, 65535, 70000}) {
    nt_set_base_port(ctx, refused);
    EXPECT_EQ(7100, buzz::UpnpAdapter::GetBasePort()) << refused;
  }
  nt_set_base_port(ctx, 65533);
  EXPECT_EQ(65533, buzz::UpnpAdapter::GetBasePort());
  nt_destroy(ctx);
}

}  // namespace
