/*
 * Checks the bridge functions behind the UI's calls. build_start_record turns the text parameters
 * of "start" into a server record plus an orientation and a version-check flag.
 * connect_result_name maps result codes to callback names, and get_hostip resolves a host to
 * dotted text. accept_cancel works with the shared connect state, g_connect_returned and
 * g_cancel_requested under g_connect_lock, and refuses one cancel that follows a returned connect.
 */
#include "viewer/ui_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/lock_auto_mutex.h"

namespace {

// The digest is forty hex digits in mixed case; they must decode to the twenty bytes checked
// below.
const char* kDigest = "00112233445566778899AABBCCDDEEFF0a1b2c3d";

// One row holds the parameter texts, whether the build should succeed, and the record fields and
// outputs expected if it does.
struct start_case {
  const char* name;
  std::vector<std::string> params;
  bool ok;
  const char* addr;
  int port, vport, aport, width, height, orientation;
  bool check_version;
  const char* jid;
  int sid;
  bool upnp;
};

TEST(UiBridge, StartParametersFillTheRecord) {
  // A port of 0 or below gives 6783, with vport and aport at +1 and +2 whatever was passed. A port
  // of 7000 gives 7001 and 7002. Resolution flag 1 gives 1024x768, 0 gives 800x600 and 2 gives
  // 0x0. The empty-address row keeps the given vport, aport, jid, sid and upnp flag.
  const start_case cases[] = {
      {"lan defaults", {"127.0.0.1", kDigest, "0", "0", "0", "1", "1", "", "0", "0"},
       true, "127.0.0.1", 6783, 6784, 6785, 1024, 768, 1, true, "", 0, false},
      {"negative port", {"10.1.2.3", kDigest, "-5", "9", "9", "0", "0", "", "0", "0"},
       true, "10.1.2.3", 6783, 6784, 6785, 800, 600, 0, true, "", 0, false},
      {"own port", {"localhost", kDigest, "7000", "1", "2", "2", "0", "", "0", "0"},
       true, "127.0.0.1", 7000, 7001, 7002, 0, 0, 0, true, "", 0, false},
      {"version check off", {"127.0.0.1", kDigest, "7000", "0", "0", "1", "1", "", "0", "0", "0"},
       true, "127.0.0.1", 7000, 7001, 7002, 1024, 768, 1, false, "", 0, false},
      {"version check on", {"127.0.0.1", kDigest, "7000", "0", "0", "1", "1", "", "0", "0", "1"},
       true, "127.0.0.1", 7000, 7001, 7002, 1024, 768, 1, true, "", 0, false},
      {"cloud record", {"", kDigest, "6783", "7100", "7200", "1", "1", "me@x.org/zel:1", "5", "1"},
       true, "", 6783, 7100, 7200, 1024, 768, 1, true, "me@x.org/zel:1", 5, true},
      {"nine parameters", {"127.0.0.1", kDigest, "0", "0", "0", "1", "1", "", "0"},
       false, "", 0, 0, 0, 0, 0, 0, true, "", 0, false},
      {"short digest", {"127.0.0.1", "abcdef", "0", "0", "0", "1", "1", "", "0", "0"},
       false, "", 0, 0, 0, 0, 0, 0, true, "", 0, false},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> texts;
    // These pointers point into c.params, which outlives the call.
    for (const std::string& p : c.params) texts.push_back(p.c_str());
    _server_info info{};
    // Preset values so that a write of the same value is the only way these outputs can still
    // match.
    int32_t orientation = -1;
    bool check = true;
    ASSERT_EQ(c.ok, build_start_record(static_cast<int>(texts.size()), texts.data(), &info,
                                       &orientation, &check));
    // After a failure the record's contents are not checked.
    if (!c.ok) continue;
    EXPECT_STREQ(c.addr, info.addr);
    EXPECT_EQ(c.port, info.port);
    EXPECT_EQ(c.vport, info.vport);
    EXPECT_EQ(c.aport, info.aport);
    EXPECT_EQ(c.width, info.width);
    EXPECT_EQ(c.height, info.height);
    EXPECT_EQ(c.orientation, orientation);
    EXPECT_EQ(c.check_version, check);
    EXPECT_STREQ(c.jid, info.jid);
    EXPECT_EQ(c.sid, info.sid);
    EXPECT_EQ(c.upnp, info.is_upnp != 0);
    const uint8_t expected[20] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                  0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x0A, 0x1B, 0x2C, 0x3D};
    EXPECT_EQ(0, memcmp(expected, info.pwd, 20));
  }
}

TEST(UiBridge, ResultNames) {
  struct row {
    int code;
    const char* name;
  } rows[] = {{0, "CONNECT_AUTH_ACCEPT"},         {1, "CONNECT_AUTH_REJECT"},
              {2, "CONNECT_AUTH_BUSY"},           {3, "CONNECT_AUTH_FEAT_NOT_SUPPORT"},
              {4, "CONNECT_AUTH_PLUGIN_NOT_SUPPORT"}, {5, "CONNECT_AUTH_CAMERA_NONE"},
              {6, "CONNECT_AUTH_CAMERA_USED"},    {7, "CONNECT_ACK_FAILED"},
              {-1, "CONNECT_CANCEL"},             {-2, "CONNECT_DROP"},
              {8, "UNKNOWN"},                     {-3, "UNKNOWN"}};
  // Codes 8 and -3 lie outside the named range on either side and give UNKNOWN.
  for (const row& r : rows) EXPECT_STREQ(r.name, connect_result_name(r.code)) << r.code;
}

TEST(UiBridge, HostNamesResolveToDottedText) {
  char out[16];
  EXPECT_TRUE(get_hostip("127.0.0.1", out, sizeof(out)));
  EXPECT_STREQ("127.0.0.1", out);
  EXPECT_TRUE(get_hostip("localhost", out, sizeof(out)));
  EXPECT_STREQ("127.0.0.1", out);
  // An empty or null name fails.
  EXPECT_FALSE(get_hostip("", out, sizeof(out)));
  EXPECT_FALSE(get_hostip(nullptr, out, sizeof(out)));
  // A 15-byte buffer is refused even though this address would fit. Sixteen bytes hold any dotted
  // IPv4 text and its terminator.
  EXPECT_FALSE(get_hostip("127.0.0.1", out, 15));
}

TEST(UiBridge, CancelIsRefusedOnceAfterASuccessfulConnect) {
  {
    // The flag is reset under the same lock that guards it during connects.
    lock_auto_mutex guard(g_connect_lock);
    g_cancel_requested = false;
  }
  g_connect_returned.store(true);
  // The first cancel after a returned connect is refused. It consumes the returned flag and
  // records no cancel request.
  EXPECT_FALSE(accept_cancel());
  EXPECT_FALSE(g_connect_returned.load());
  {
    lock_auto_mutex guard(g_connect_lock);
    EXPECT_FALSE(g_cancel_requested);
  }
  // With the flag consumed, the next cancel is accepted and recorded.
  EXPECT_TRUE(accept_cancel());
  lock_auto_mutex guard(g_connect_lock);
  EXPECT_TRUE(g_cancel_requested);
  // Reset so that later tests start without a pending cancel.
  g_cancel_requested = false;
}

}  // namespace
