// The gateway discovery: the search datagram and the reply parser, the
// adapters, the NAT-level probe with its back-off, and whole runs against
// the scripted SSDP responder, the scripted STUN server over TCP and the
// stand-in port-mapping program, all on 127.x. Each test uses adapters of
// its own, since gateway records are process-wide.
#include "cloud/czel_ssdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/upnp_adapter.h"
#include "talk/base/string_encode.h"
#include "tests/cloud/server_mode_support.h"
#include "tests/thread_count.h"

namespace {

using buzz::CZEL_SSDP;
using server_mode_test::Field;
using server_mode_test::GatewayPeers;
using server_mode_test::MappedPorts;
using server_mode_test::PortOf;
using server_mode_test::ScopedSettings;
using server_mode_test::ScriptPeer;
using server_mode_test::StartPeer;
using server_mode_test::StubProgram;
using server_mode_test::UseStunPorts;
using server_mode_test::WaitUntil;
using test_support::ProcessThreadCount;
using test_support::ThreadsBackTo;

const char kIgd[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

std::string Hex(const std::string& bytes) {
  std::string hex(2 * bytes.size() + 1, '\0');
  hex.resize(talk_base::hex_encode(&hex[0], hex.size(), bytes.data(), bytes.size()));
  return hex;
}

TEST(Ssdp, TheSearchDatagram) {
  std::string search = CZEL_SSDP::FormatSearch("239.255.255.250", 1900, kIgd, 3);
  EXPECT_EQ(
      "M-SEARCH * HTTP/1.1\r\n"
      "HOST:239.255.255.250:1900\r\n"
      "ST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
      "MAN:\"ssdp:discover\"\r\n"
      "MX:3\r\n"
      "\r\n",
      search);
  EXPECT_EQ(133u, search.size());
}

TEST(Ssdp, ReplyHeaders) {
  const struct {
    const char* reply;
    const char* location;
    const char* target;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://a/x.xml\r\nST: urn:x\r\n\r\n", "http://a/x.xml",
       "urn:x"},
      {"HTTP/1.1 200 OK\r\nlocation:http://a\r\nst:urn:x\r\n\r\n", "http://a", "urn:x"},
      {"HTTP/1.1 200 OK\nLoCaTiOn:   http://a  \nSt: urn:x\n", "http://a  ", "urn:x"},
      // A line that is not ended does not count; a later line replaces.
      {"HTTP/1.1 200 OK\r\nST: urn:a\r\nST: urn:b\r\nLOCATION: http://a", "", "urn:b"},
      // Only the header names themselves match.
      {"HTTP/1.1 200 OK\r\nSTATUS: busy\r\nLOCATIONS: x\r\nST: urn:x\r\n", "", "urn:x"},
      {"HTTP/1.1 200 OK\r\nX-ST: urn:y\r\nST : urn:x\r\nLOCATION:\r\n", "", "urn:x"},
      {"no colon here\r\n\r\n", "", ""},
  };
  for (const auto& c : cases) {
    std::string location = "old", target = "old";
    CZEL_SSDP::ParseReplyHeaders(c.reply, strlen(c.reply), &location, &target);
    EXPECT_EQ(c.location, location) << c.reply;
    EXPECT_EQ(c.target, target) << c.reply;
  }
}

TEST(Ssdp, AdaptersComeFromTheSettingOrTheInterfaces) {
  ScopedSettings settings;
  settings.Set("SSDP_ADAPTERS", "127.0.9.7/32, 127.0.9.3 bogus 300.1.1.1 127.0.9.4/40");
  EXPECT_EQ((std::vector<std::string>{"127.0.9.3", "127.0.9.7"}), CZEL_SSDP::ListAdapters());
  settings.Set("SSDP_ADAPTERS", "bogus");
  EXPECT_TRUE(CZEL_SSDP::ListAdapters().empty());
  settings.Set("SSDP_ADAPTERS", "");
  for (const std::string& adapter : CZEL_SSDP::ListAdapters())
    EXPECT_NE(0u, adapter.find("127.")) << adapter;

  settings.Set("SSDP_ADAPTERS", "127.0.9.3 127.0.9.7");
  CZEL_SSDP ssdp;
  ssdp.RefreshAdapters();
  EXPECT_EQ((std::vector<std::string>{"127.0.9.3", "127.0.9.7"}), ssdp.AdapterNames());
  settings.Set("SSDP_ADAPTERS", "127.0.9.5 127.0.9.7");
  ssdp.RefreshAdapters();
  EXPECT_EQ((std::vector<std::string>{"127.0.9.5", "127.0.9.7"}), ssdp.AdapterNames());
  // An address of no interface here cannot be bound: it is not added.
  EXPECT_FALSE(ssdp.AddAdapter("192.0.2.1", 0, 1));
  EXPECT_FALSE(ssdp.AddAdapter("127.0.9.5", 0, 1));
}

class NatLevelTest : public ::testing::Test {
 protected:
  NatLevelTest() {
    stun_port_ = StartPeer(&stun_, "tcp_stun_server.py", {"--mapped-ip", "198.51.100.7"});
    UseStunPorts({stun_port_});
  }

  StubProgram stub_;
  ScriptPeer stun_;
  int stun_port_ = 0;
};

TEST_F(NatLevelTest, LevelPerOutcome) {
  ASSERT_NE(0, stun_port_);
  const char* kAdapter = "127.0.8.1";
  const struct {
    const char* label;
    bool known;
    int delay;
    bool stun_answers;
    const char* levels;  // the program's file; null: it writes none
    int level;
    bool runs;
    const char* log;  // a word of an error line, or ""
  } cases[] = {
      {"probe postponed", true, 1, true, "127.0.8.1 0", 2, false, ""},
      {"unknown adapter", false, 0, true, "127.0.8.1 0", 2, false, ""},
      {"no STUN answer", true, 0, false, "127.0.8.1 0", 0, false, ""},
      {"level from the file", true, 0, true, "127.0.8.9 5\n127.0.8.1 3\n", 3, true, ""},
      {"level 0 from the file", true, 0, true, "127.0.8.1 0", 0, true, ""},
      {"no line for the adapter", true, 0, true, "127.0.8.9 3", 1, true, ""},
      {"malformed file", true, 0, true, "127.0.8.1 three", 1, true, "malformed"},
      {"short file", true, 0, true, "127.0.8.9 3 127.0.8.1", 1, true, "short"},
      {"no file", true, 0, true, nullptr, 1, true, "cannot be opened"},
  };
  size_t runs = 0;
  for (const auto& c : cases) {
    unlink(stub_.LevelFile().c_str());
    stub_.WriteLevels(c.levels != nullptr ? c.levels : "");
    UseStunPorts({c.stun_answers ? stun_port_ : cloud_test::RefusedPort()});
    CZEL_SSDP ssdp;
    if (c.known) {
      ASSERT_TRUE(ssdp.AddAdapter(kAdapter, c.delay, 1)) << c.label;
    }
    size_t requests = stun_.Events("request ").size();
    ProductLog log;
    EXPECT_EQ(c.level, ssdp.GetNatLevel(kAdapter)) << c.label;
    EXPECT_EQ(c.known && c.delay == 0 && c.stun_answers ? requests + 1 : requests,
              stun_.Events("request ").size())
        << c.label;
    if (c.runs) ++runs;
    std::vector<StubProgram::Run> seen = stub_.Runs();
    ASSERT_EQ(runs, seen.size()) << c.label;
    if (c.runs) {
      EXPECT_EQ((std::vector<std::string>{"-m", kAdapter, "-b", "198.51.100.7"}),
                seen.back().argv)
          << c.label;
    }
    if (*c.log != '\0') {
      EXPECT_EQ(1, log.Count(c.log)) << c.label << "\n" << log.Text();
    }
  }
}

// Only a run that ended by itself gives a level, and only from the file it
// wrote: not from the one an earlier run left, nor from one a run ended at
// its time-out may have begun. The program's exit status does not count.
TEST_F(NatLevelTest, OnlyACompletedRunGivesALevel) {
  ASSERT_NE(0, stun_port_);
  const char* kAdapter = "127.0.8.3";
  const struct {
    const char* label;
    bool missing;       // the program is not there
    int sleep_ms;       // the program's pause (the time-out ends it)
    int exit_status;
    const char* writes;  // what this run writes; "" nothing
    int level;
  } cases[] = {
      {"the program is missing", true, 0, 0, "", 1},
      {"ended at its time-out", false, 600000, 0, "127.0.8.3 4", 1},
      {"ends without writing", false, 0, 0, "", 1},
      {"fails but writes its level", false, 0, 1, "127.0.8.3 0", 0},
  };
  for (const auto& c : cases) {
    ScopedSettings settings;
    if (c.missing) settings.Set("CLOUD_UPNP_PROGRAM", stub_.folder() + "/no-zlupnp");
    settings.Set("CLOUD_UPNP_PROGRAM_TIMEOUT_MS", c.sleep_ms > 0 ? "100" : "600000");
    settings.Set("ZLUPNP_STUB_SLEEP_MS", std::to_string(c.sleep_ms));
    settings.Set("ZLUPNP_STUB_EXIT", std::to_string(c.exit_status));
    settings.Set("ZLUPNP_STUB_LEVELS", c.writes);
    // What an earlier run left behind.
    {
      std::ofstream earlier(stub_.LevelFile());
      earlier << "127.0.8.9 1\n" << kAdapter << " 3\n";
    }
    CZEL_SSDP ssdp;
    ASSERT_TRUE(ssdp.AddAdapter(kAdapter, 0, 1)) << c.label;
    EXPECT_EQ(c.level, ssdp.GetNatLevel(kAdapter)) << c.label;
  }
}

TEST_F(NatLevelTest, ProbesBackOff) {
  ASSERT_NE(0, stun_port_);
  stub_.WriteLevels("127.0.8.2 1");
  CZEL_SSDP ssdp;
  ASSERT_TRUE(ssdp.AddAdapter("127.0.8.2", 0, 1));
  // The first reply probes; until the next search pass the adapter waits.
  EXPECT_EQ(1, ssdp.GetNatLevel("127.0.8.2"));
  EXPECT_EQ(1, ssdp.GetProbeDelay("127.0.8.2"));
  EXPECT_EQ(2, ssdp.GetProbeLevel("127.0.8.2"));
  EXPECT_EQ(2, ssdp.GetNatLevel("127.0.8.2"));
  ssdp.CountDownProbeDelays();
  EXPECT_EQ(1, ssdp.GetNatLevel("127.0.8.2"));
  EXPECT_EQ(10, ssdp.GetProbeDelay("127.0.8.2"));
  EXPECT_EQ(3, ssdp.GetProbeLevel("127.0.8.2"));
  EXPECT_EQ(2u, stub_.Runs().size());

  // The rest of the table, step by step; the last step repeats.
  const struct {
    int delay;
    int step;
  } rows[] = {{60, 4}, {120, 5}, {240, 6}, {480, 6}, {480, 6}};
  for (const auto& row : rows) {
    ssdp.BackOffProbe("127.0.8.2");
    EXPECT_EQ(row.delay, ssdp.GetProbeDelay("127.0.8.2"));
    EXPECT_EQ(row.step, ssdp.GetProbeLevel("127.0.8.2"));
  }
  for (int i = 0; i < 479; ++i) ssdp.CountDownProbeDelays();
  EXPECT_EQ(1, ssdp.GetProbeDelay("127.0.8.2"));
  ssdp.CountDownProbeDelays();
  ssdp.CountDownProbeDelays();
  EXPECT_EQ(0, ssdp.GetProbeDelay("127.0.8.2"));
  EXPECT_EQ(1, ssdp.GetProbeDelay("127.0.8.200"));
  EXPECT_EQ(1, ssdp.GetProbeLevel("127.0.8.200"));
}

// A whole discovery: the responder on 127.0.0.1 as the group, the adapters
// given, one search. A silent pass lasts the reply wait, 3 s unless given:
// a gateway record then outlives its answer by 21 passes, about a minute,
// far longer than any wait of these tests, so it never ages out while a
// slow machine maps its ports. Stop ends a pass at once.
class SsdpRun {
 public:
  SsdpRun(ScopedSettings* settings, int responder_port, const std::string& adapters,
          const std::string& reply_wait_ms = "3000") {
    settings->Set("SSDP_GROUP", "127.0.0.1");
    settings->Set("SSDP_PORT", std::to_string(responder_port));
    settings->Set("SSDP_ADAPTERS", adapters);
    settings->Set("SSDP_REPLY_WAIT_MS", reply_wait_ms);
    settings->Set("SSDP_SEARCH_INTERVAL_MS", "600000");
    settings->Set("SSDP_ADAPTER_SCAN_MS", "600000");
    ssdp_.reset(new CZEL_SSDP());
    ssdp_->Start();
  }
  ~SsdpRun() { Stop(); }
  void Stop() {
    if (ssdp_) ssdp_->Stop();
    ssdp_.reset();
  }
  CZEL_SSDP* operator->() { return ssdp_.get(); }

 private:
  std::unique_ptr<CZEL_SSDP> ssdp_;
};

TEST(SsdpThreaded, ARightReplyStartsOneBinderAndListsItsMapping) {
  GatewayPeers peers;
  // Two replies to every search: the second only refreshes the record.
  ASSERT_TRUE(peers.Start("127.0.7.1 1", {"--replies", "2"}));
  int port = peers.ssdp_port;
  ScriptPeer& responder = peers.responder;
  StubProgram& stub = peers.stub;

  ProductLog log;
  SsdpRun ssdp(&stub.settings(), port, "127.0.7.1");
  std::vector<buzz::UpnpAddressInfo> list;
  ASSERT_TRUE(WaitUntil([&] {
    list.clear();
    return ssdp->GetAddressList(&list) == 2;
  })) << log.Text();
  ssdp.Stop();

  std::vector<std::string> searches = responder.Events("search ");
  ASSERT_EQ(1u, searches.size());
  EXPECT_EQ(Hex(CZEL_SSDP::FormatSearch("127.0.0.1", port, kIgd, 3)), Field(searches[0], "bytes"));
  EXPECT_EQ(0u, Field(searches[0], "from").find("127.0.7.1:")) << searches[0];
  // The responder writes its line after the reply has gone.
  EXPECT_TRUE(WaitUntil([&] { return responder.Events("reply ").size() == 2; }));
  EXPECT_EQ(1, log.Count("create a binder for 127.0.7.1")) << log.Text();
  EXPECT_EQ(1, log.Count("Receive an UPnP device response, length:")) << log.Text();
  EXPECT_EQ(1, log.Count("detect UPNP of 127.0.7.1 Done ! stop and join the binder thread."));

  // The NAT-level run, then the mapping of the three ports the binder's
  // probes found (the first probe was the NAT level's).
  std::vector<std::string> mapped;
  for (int mapped_port : MappedPorts(&peers.stun)) mapped.push_back(std::to_string(mapped_port));
  ASSERT_EQ(4u, mapped.size());
  std::vector<StubProgram::Run> runs = stub.Runs();
  ASSERT_EQ(2u, runs.size());
  EXPECT_EQ((std::vector<std::string>{"-m", "127.0.7.1", "-b", "198.51.100.7"}), runs[0].argv);
  EXPECT_EQ((std::vector<std::string>{"-c", "-m", "127.0.7.1", "-a", "6783", mapped[1], "6784",
                                      mapped[2], "6785", mapped[3]}),
            runs[1].argv);

  // Gateway mappings first, then the adapters; addresses in host order.
  EXPECT_EQ(2, list[0].type);
  EXPECT_EQ("198.51.100.7", talk_base::SocketAddress::IPToString(list[0].ip));
  EXPECT_EQ(mapped[1], std::to_string(list[0].port));
  EXPECT_EQ(mapped[2], std::to_string(list[0].video_port));
  EXPECT_EQ(mapped[3], std::to_string(list[0].audio_port));
  EXPECT_EQ(0, list[1].type);
  EXPECT_EQ("127.0.7.1", talk_base::SocketAddress::IPToString(list[1].ip));
  EXPECT_EQ(6783, list[1].port);
  EXPECT_EQ(6784, list[1].video_port);
  EXPECT_EQ(6785, list[1].audio_port);
  // The mapping outlives the discovery.
  CZEL_SSDP::_stValidUpnp record;
  ASSERT_TRUE(CZEL_SSDP::GetValidUpnp("127.0.7.1", &record));
  EXPECT_EQ("198.51.100.7", record.public_ip);
  EXPECT_EQ("http://127.0.0.1:5431/igd.xml", record.location);
  EXPECT_EQ(kIgd, record.search_target);
}

TEST(SsdpThreaded, RepliesThatDoNotCount) {
  const struct {
    std::vector<std::string> options;
    const char* adapter;
    const char* why;  // null: the reply counts
  } cases[] = {
      {{"--from", "127.0.0.2"}, "127.0.6.1/32", "outside the adapter's subnet"},
      {{"--st", "urn:schemas-upnp-org:device:WANDevice:1"}, "127.0.6.2", "another search target"},
      {{"--no-st"}, "127.0.6.3", "another search target"},
      {{"--status", "HTTP/1.1 404 Not Found"}, "127.0.6.4", "status is not 200"},
      {{"--status", "HTTP/1.0 200 OK"}, "127.0.6.5", "status is not 200"},
      {{"--status", "HTTP/1.1 2000 OK"}, "127.0.6.6", "status is not 200"},
      {{"--no-location"}, "127.0.6.7", "no location"},
      {{"--size", "1025"}, "127.0.6.8", "longer than 1024 bytes"},
      {{"--size", "1024"}, "127.0.6.9", nullptr},
      {{"--lower"}, "127.0.6.10", nullptr},
      {{"--from", "127.0.0.2"}, "127.0.6.11", nullptr},  // 127/8: the same subnet
  };
  // No STUN server: a counted reply gets level 0, and its binder fails.
  UseStunPorts({});
  for (const auto& c : cases) {
    std::string label = c.adapter;
    std::string adapter = label.substr(0, label.find('/'));
    StubProgram stub;
    ScriptPeer responder;
    int port = StartPeer(&responder, "ssdp_responder.py", c.options);
    ASSERT_NE(0, port) << label;
    ProductLog log;
    SsdpRun ssdp(&stub.settings(), port, c.adapter);
    std::string seen = c.why != nullptr ? "ignored a reply on " + adapter
                                        : "create a binder for " + adapter;
    EXPECT_TRUE(WaitUntil([&] { return log.Count(seen) == 1; })) << label << log.Text();
    ssdp.Stop();
    if (c.why != nullptr) {
      EXPECT_EQ(1, log.Count(c.why)) << label << log.Text();
      EXPECT_EQ(0, log.Count("Receive an UPnP device response")) << label;
      EXPECT_FALSE(CZEL_SSDP::IsValidUpnp(adapter)) << label;
    }
    EXPECT_TRUE(stub.Runs().empty()) << label;
  }
}

// A gateway that answers once and then stays silent: its record, mapping
// and all, goes in the 21st pass after the answer, whether a pass ends on
// a datagram or when its reply wait runs out. The discovery starts with a
// reply wait far beyond any guard, so until the test shortens it every pass
// ends on a datagram the test sends the adapter, which is no answer (status
// 404): the test counts those passes however slow the machine.
class SilentGateway {
 public:
  static constexpr int kPassesToAgeOut = 21;

  // Brings the discovery to the point where the gateway's mapping has been
  // collected. The binder is done just after it logs the mapping, and a
  // pass then collects it; the passes until then come with growing pauses,
  // so that a binder slow to finish does not see its record aged out by
  // them.
  void Collect() {
    ASSERT_TRUE(peers_.Start("127.0.5.1 1"));
    ssdp_.reset(new SsdpRun(&settings(), peers_.ssdp_port, "127.0.5.1", "600000"));
    ASSERT_TRUE(WaitUntil([&] { return log_.Count("create a binder for 127.0.5.1") == 1; }))
        << log_.Text();
    std::vector<std::string> searches = peers_.responder.Events("search ");
    ASSERT_EQ(1u, searches.size());
    int adapter_port = PortOf(Field(searches[0], "from"));
    ASSERT_NE(0, adapter_port) << searches[0];
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_LE(0, fd_);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(adapter_port));
    to_.sin_addr.s_addr = htonl(0x7f000501);  // 127.0.5.1

    ASSERT_TRUE(WaitUntil([&] { return log_.Count("UPNP.exe works successfully") == 1; }))
        << log_.Text();
    for (int pause_ms = 10; log_.Count("detect UPNP of 127.0.5.1 Done !") == 0; pause_ms *= 2) {
      ASSERT_LT(sent_, 12) << log_.Text();
      ASSERT_TRUE(Pass()) << log_.Text();
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    CZEL_SSDP::_stValidUpnp record;
    ASSERT_TRUE(CZEL_SSDP::GetValidUpnp("127.0.5.1", &record));
    EXPECT_EQ(GatewayPeers::kPublicIp, record.public_ip);
  }

  ~SilentGateway() {
    if (ssdp_) ssdp_->Stop();
    if (fd_ >= 0) close(fd_);
  }

  // Sends the adapter a datagram that is no answer.
  bool Poke() {
    if (sendto(fd_, kNotFound, strlen(kNotFound), 0, reinterpret_cast<sockaddr*>(&to_),
               sizeof(to_)) != static_cast<ssize_t>(strlen(kNotFound)))
      return false;
    ++sent_;
    return true;
  }

  // One pass: a datagram, and its line in the log.
  bool Pass() { return Poke() && WaitUntil([&] { return Ignored() == sent_; }); }

  bool Gone() { return log_.Count("One adapter 127.0.5.1 is silent for a long time") > 0; }
  int Ignored() { return log_.Count("ignored a reply on 127.0.5.1"); }
  int sent() const { return sent_; }
  ScopedSettings& settings() { return peers_.stub.settings(); }
  ProductLog& log() { return log_; }

  // The end of the record: once, after the one search and its one answer.
  void ExpectGone() {
    ssdp_->Stop();
    EXPECT_EQ(1, log_.Count("One adapter 127.0.5.1 is silent")) << log_.Text();
    EXPECT_EQ(1, log_.Count("Receive an UPnP device response")) << log_.Text();
    EXPECT_EQ(1u, peers_.responder.Events("search ").size());
    EXPECT_FALSE(CZEL_SSDP::IsValidUpnp("127.0.5.1"));
  }

 private:
  static constexpr const char* kNotFound = "HTTP/1.1 404 Not Found\r\n\r\n";

  GatewayPeers peers_;
  ProductLog log_;
  std::unique_ptr<SsdpRun> ssdp_;
  int fd_ = -1;
  sockaddr_in to_ = {};
  int sent_ = 0;
};

TEST(SsdpThreaded, SilentGatewaysAgeOutOnPassesThatEndOnADatagram) {
  SilentGateway gateway;
  ASSERT_NO_FATAL_FAILURE(gateway.Collect());
  while (!gateway.Gone()) {
    ASSERT_LT(gateway.sent(), 30) << gateway.log().Text();
    ASSERT_TRUE(gateway.Pass()) << gateway.log().Text();
  }
  gateway.ExpectGone();

  // The passes from the answer to the record's end.
  int silent_passes = -1;
  for (const std::string& line : ProductLog::Lines()) {
    if (line.find("Receive an UPnP device response") != std::string::npos) silent_passes = 0;
    if (line.find("ignored a reply on 127.0.5.1") != std::string::npos && silent_passes >= 0)
      ++silent_passes;
    if (line.find("One adapter 127.0.5.1 is silent for a long time") != std::string::npos) break;
  }
  EXPECT_EQ(SilentGateway::kPassesToAgeOut, silent_passes) << gateway.log().Text();
}

// Here the passes after the mapping's end by their reply wait, as they do
// when a gateway falls silent: the wait is read at each pass, so it is
// shortened and the long pass under way is ended by one last datagram. From
// then on nothing has to fit inside the short waits; each of them lasts at
// least the wait, so the record cannot go before the passes it still had
// have passed.
TEST(SsdpThreaded, SilentGatewaysAgeOutOnPassesThatEndByTheirReplyWait) {
  const int kWaitMs = 100;
  SilentGateway gateway;
  ASSERT_NO_FATAL_FAILURE(gateway.Collect());
  const auto shortened = std::chrono::steady_clock::now();
  gateway.settings().Set("SSDP_REPLY_WAIT_MS", std::to_string(kWaitMs));
  ASSERT_TRUE(gateway.Poke());
  // Every datagram the adapter got ended a pass of its own; the others of
  // the 21 each waited kWaitMs at least.
  const int timed_out_at_least = SilentGateway::kPassesToAgeOut - gateway.sent();
  ASSERT_TRUE(WaitUntil([&] { return gateway.Gone(); }, 60000))
      << "a silent gateway's record outlived 60 s of " << kWaitMs << "-ms passes\n"
      << gateway.log().Text();
  const long long lasted_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - shortened)
                                  .count();
  EXPECT_GE(lasted_ms, static_cast<long long>(timed_out_at_least) * kWaitMs)
      << gateway.log().Text();
  // The last datagram was taken, and no other came.
  EXPECT_TRUE(WaitUntil([&] { return gateway.Ignored() == gateway.sent(); }));
  gateway.ExpectGone();
}

TEST(SsdpThreaded, StopEndsEveryThreadItStarted) {
  GatewayPeers peers;
  ASSERT_TRUE(peers.Start("127.0.4.1 1"));
  StubProgram& stub = peers.stub;
  int port = peers.ssdp_port;

  int threads = ProcessThreadCount();
  for (bool block_binder : {true, false}) {
    // Either the binder waits in its mapping run, or the discovery thread
    // waits in the NAT-level run; neither may hold the stop up.
    if (block_binder) {
      stub.MapSleepMs(120000);
    } else {
      stub.settings().Set("ZLUPNP_STUB_MAP_SLEEP_MS", "0");
      stub.SleepMs(120000);
    }
    std::string adapter = block_binder ? "127.0.4.1" : "127.0.4.2";
    size_t runs = stub.Runs().size();
    SsdpRun ssdp(&stub.settings(), port, adapter);
    ASSERT_TRUE(WaitUntil([&] { return stub.Runs().size() == runs + (block_binder ? 2 : 1); }));
    auto start = std::chrono::steady_clock::now();
    ssdp.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(ThreadsBackTo(threads)) << ProcessThreadCount() << " threads, " << threads
                                        << " before, " << adapter;
    // A mapping that did not finish leaves nothing behind.
    EXPECT_FALSE(CZEL_SSDP::IsValidUpnp(adapter)) << adapter;
  }
}

}  // namespace
