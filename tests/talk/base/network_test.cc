#include "talk/base/network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "talk/base/socket_address.h"
#include "talk/base/time_utils.h"

namespace talk_base {
namespace {

uint32_t Ip(const char* text) { return SocketAddress::StringToIP(text, false); }

TEST(NetworkTest, ToStringCutsTheNameAtTheFirstBlank) {
  EXPECT_EQ("Net[eth0:10.0.0.1]", Network("eth0", Ip("10.0.0.1")).ToString());
  EXPECT_EQ("Net[my:192.168.1.2]",
            Network("my net", Ip("192.168.1.2")).ToString());
}

class FixedSession : public NetworkSession {
 public:
  FixedSession(bool has, float quality) : has_(has), quality_(quality) {}
  bool HasQuality() override { return has_; }
  float GetCurrentQuality() override { return quality_; }

 private:
  bool has_;
  float quality_;
};

TEST(NetworkTest, QualityEstimate) {
  Network fresh("a", 1);
  fresh.EstimateQuality();
  EXPECT_DOUBLE_EQ(3.35, fresh.quality());

  // Uniform parts 3 and 1, exponential parts 2 and 0.75 two seconds (one
  // half-life) after the first point. The clock stands still meanwhile:
  // the estimate decays with the time since the last point.
  FakeClock clock;
  ClockInterface* previous = SetClockForTesting(&clock);
  uint32_t now = Time();
  Network net("b", 1);
  net.AddDataPoint(now - 2000, 4);
  net.EstimateQuality();
  EXPECT_NEAR(4.0, net.quality(), 1e-9);  // both parts decay together
  net.AddDataPoint(now, 2);
  net.EstimateQuality();
  SetClockForTesting(previous);
  EXPECT_NEAR(20.0 / 7.0, net.quality(), 1e-3);

  // Sessions without a quality add nothing; a stopped session no longer
  // counts.
  Network fed("c", 1);
  FixedSession none(false, 9), five(true, 5), one(true, 1);
  fed.StartSession(&none);
  fed.StartSession(&five);
  fed.EstimateQuality();
  EXPECT_NEAR(5.0, fed.quality(), 1e-9);
  fed.StopSession(&five);
  fed.StopSession(&five);  // not registered any more: nothing happens
  fed.StartSession(&one);
  fed.EstimateQuality();
  EXPECT_GT(fed.quality(), 1.0);
  EXPECT_LT(fed.quality(), 5.0);
}

TEST(NetworkTest, StateText) {
  uint32_t before = Time();
  Network net("eth0", 1);
  std::string state = net.GetState();
  uint32_t lt = static_cast<uint32_t>(
      strtoul(state.substr(state.find("lt=") + 3).c_str(), nullptr, 10));
  EXPECT_TRUE(TimeInRange(Time(), lt, before));
  EXPECT_EQ("{ed=0,en=0,lt=" + std::to_string(lt) + ",ud=0,un=0}", state);

  net.AddDataPoint(lt + 1000, 1.0 / 3.0);
  Network copy("eth0", 1);
  copy.SetState(net.GetState());
  EXPECT_EQ(net.GetState(), copy.GetState());
  EXPECT_EQ("{ed=0.5,en=0.166667,lt=" + std::to_string(lt + 1000) +
                ",ud=0.5,un=0.166667}",
            net.GetState());

  // The manager's state nests the networks' maps, braces and all.
  NetworkManager manager;
  manager.SetState("{eth0=" + net.GetState() + ",wlan0={lt=5,un=1}}");
  EXPECT_EQ("{eth0=" + net.GetState() +
                ",wlan0={ed=0,en=0,lt=5,ud=0,un=1}}",
            manager.GetState());
  // Malformed text is read as far as it goes.
  NetworkManager broken;
  broken.SetState("eth0=1}x");
  EXPECT_EQ("{eth0={ed=0,en=0,lt=0,ud=0,un=0}}", broken.GetState());
}

// An IPv4 setup in a network namespace of its own, so that the listing is
// known exactly. Needs root and iproute2; skipped otherwise.
class NetworkNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for ip netns";
    ns_ = "vexa_leaf_" + std::to_string(getpid());
    if (!RunIp("netns add " + ns_)) GTEST_SKIP() << "ip netns add failed";
    created_ = true;
    // Dummy interfaces when the kernel has them, else bridges (also
    // port-less virtual devices).
    kind_ = RunIp("link add d0 type dummy", true) ? "dummy" : "bridge";
    for (const char* cmd :
         {"link add d0 type %s", "link add d1 type %s", "link add d2 type %s",
          "link add d3 type %s", "addr add 10.77.0.1/24 dev d0",
          "addr add 10.77.1.1/24 dev d1", "addr add 192.168.77.1/24 dev d2",
          "addr add 10.77.9.1/32 dev lo label lo:1", "link set lo up",
          "link set d0 up", "link set d1 up", "link set d2 up"}) {
      char line[128];
      snprintf(line, sizeof(line), cmd, kind_.c_str());
      if (std::string(line) == "link add d0 type " + kind_ && kind_ == "dummy")
        continue;  // made by the probe above
      ASSERT_TRUE(RunIp(line, true)) << line;
    }
  }
  void TearDown() override {
    if (created_) RunIp("netns del " + ns_);
  }

  // Runs "ip [-n ns] args" quietly; true on success.
  bool RunIp(const std::string& args, bool in_ns = false) {
    std::string cmd = "ip " + (in_ns ? "-n " + ns_ + " " : std::string()) +
                      args + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  }

  // Runs fn on a thread that has joined the namespace.
  void InNamespace(const std::function<void()>& fn) {
    bool joined = false;
    std::thread thread([&] {
      int fd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      joined = setns(fd, CLONE_NEWNET) == 0;
      close(fd);
      if (joined) fn();
    });
    thread.join();
    ASSERT_TRUE(joined) << "setns into " << ns_;
  }

  std::string ns_;
  std::string kind_;
  bool created_ = false;
};

std::vector<std::string> Names(const std::vector<Network*>& networks) {
  std::vector<std::string> names;
  for (Network* n : networks) names.push_back(n->ToString());
  return names;
}

TEST_F(NetworkNamespaceTest, ListsEveryIPv4InterfaceButPlainLoopback) {
  std::vector<Network*> first, second, again;
  NetworkManager manager;
  InNamespace([&] {
    NetworkManager::CreateNetworks(first);
    manager.GetNetworks(second);
  });
  // Kernel order is the order the addresses were added; lo's 127.0.0.1 is
  // skipped, its labelled address is not, and d3 has no IPv4 address.
  std::vector<std::string> want = {"Net[lo:1:10.77.9.1]", "Net[d0:10.77.0.1]",
                                   "Net[d1:10.77.1.1]",
                                   "Net[d2:192.168.77.1]"};
  std::vector<std::string> got = Names(first);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, got) << "interfaces made as " << kind_;
  for (Network* n : first) delete n;

  // A new address keeps the object.
  ASSERT_TRUE(RunIp("addr flush dev d1", true));
  ASSERT_TRUE(RunIp("addr add 10.77.2.2/24 dev d1", true));
  InNamespace([&] { manager.GetNetworks(again); });
  ASSERT_EQ(second.size(), again.size());
  for (Network* n : again) {
    EXPECT_NE(second.end(), std::find(second.begin(), second.end(), n))
        << n->ToString();
    if (n->name() == "d1") {
      EXPECT_EQ("Net[d1:10.77.2.2]", n->ToString());
    }
  }
}

TEST_F(NetworkNamespaceTest, ToolPrintsOneLine) {
  std::string cmd = "ip netns exec " + ns_ + " " VEXA_BIN_DIR "/rt_tool interfaces";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, out);
  char line[512] = {0};
  ASSERT_NE(nullptr, fgets(line, sizeof(line), out));
  EXPECT_EQ(0, pclose(out));
  std::string text(line);
  EXPECT_EQ(0u, text.find("interfaces 4 ")) << text;
  EXPECT_NE(std::string::npos, text.find("Net[d2:192.168.77.1]")) << text;
  EXPECT_EQ(std::string::npos, text.find("Net[lo:127")) << text;
}

TEST(NetworkHostTest, HostNameAndLocalHost) {
  EXPECT_EQ(SocketAddress::GetHostname(), GetHostName());
  const Host& host = LocalHost();
  EXPECT_EQ(&host, &LocalHost());
  EXPECT_EQ(GetHostName(), host.name());
  for (Network* n : host.networks()) EXPECT_NE("lo", n->name());
}

}  // namespace
}  // namespace talk_base
