#include "viewer/jingle_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/pdl.h"
#include "tests/viewer/hang_guard.h"

namespace {

// Captures the UI callbacks the glue sends.
class callback_capture {
 public:
  callback_capture() {
    EXPECT_EQ(0, pipe(m_ui));
    EXPECT_EQ(0, pipe(m_cb));
    PDL_StandInSetStreams(m_ui[0], m_cb[1]);
    PDL_Init(0);
  }
  ~callback_capture() {
    PDL_Quit();
    PDL_StandInSetStreams(0, 1);
    for (int fd : {m_ui[0], m_ui[1], m_cb[0], m_cb[1]}) close(fd);
  }
  std::string lines() {
    close(m_cb[1]);
    m_cb[1] = -1;
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(m_cb[0], buf, sizeof(buf))) > 0) out.append(buf, n);
    return out;
  }

 private:
  int m_ui[2] = {-1, -1};
  int m_cb[2] = {-1, -1};
};

TEST(JingleClient, LoginWithoutTheCloudModuleReportsAnErrorToTheUi) {
  callback_capture capture;
  jingle_client glue;
  glue.enable_st_listen(true);
  glue.init("user@example.com", "secret");
  glue.jingle_init();
  EXPECT_EQ(4, glue.get_login_status(false));
  glue.service_login_request();
  EXPECT_EQ(4, glue.get_login_status(false));
  // The error state with "cannot connect" is queued for a listener.
  EXPECT_EQ(4, glue.get_login_status(true));
  // Requests need a login: three channels expected, no connection types.
  glue.request_info("desk@example.com/zel");
  EXPECT_EQ(3, glue.channel_count());
  EXPECT_EQ(nullptr, glue.get_connection_type(1));
  EXPECT_FALSE(glue.wait_channels(0));
  glue.enable_st_listen(false);
  EXPECT_EQ(0, glue.get_login_status(true));  // closed: no wait
  glue.destroy();
  EXPECT_EQ("{\"callback\": \"internet_login_cb\", \"params\": [\"INTERNET_ERROR\", "
            "\"CONNECT_FAILED\"]}\n",
            capture.lines());
}

TEST(JingleClient, LoginStatesAndErrorCodesReachTheUiByName) {
  struct row {
    int state, code;
    const char* line;
  } rows[] = {
      {1, 0, "[\"INTERNET_START\", \"NONE\"]"},
      {2, 0, "[\"INTERNET_LOGGING\", \"NONE\"]"},
      {3, 0, "[\"INTERNET_LOGGED\", \"NONE\"]"},
      {4, 4, "[\"INTERNET_ERROR\", \"AUTH_FAILED\"]"},
      {4, 1001, "[\"INTERNET_ERROR\", \"AUTH_FAILED\"]"},
      {4, 1002, "[\"INTERNET_ERROR\", \"AUTH_FAILED\"]"},
      {4, 101, "[\"INTERNET_ERROR\", \"CONNECT_FAILED\"]"},
      {4, 1000, "[\"INTERNET_ERROR\", \"UNKNOWN\"]"},
      {4, 7, "[\"INTERNET_ERROR\", \"NONE\"]"},
      {5, 0, "[\"\", \"NONE\"]"},
      {6, 0, "[\"INTERNET_REGISTERED\", \"NONE\"]"},
      {7, 0, "[\"INTERNET_QUIT\", \"NONE\"]"},
      {9, 0, "[\"\", \"NONE\"]"},
  };
  callback_capture capture;
  jingle_client glue;
  std::string expected;
  for (const row& r : rows) {
    nt_login_status status{};
    status.state = r.state;
    status.code = r.code;
    jingle_client::on_login_status(nullptr, status);
    EXPECT_EQ(r.state, glue.get_login_status(false));
    expected += std::string("{\"callback\": \"internet_login_cb\", \"params\": ") + r.line + "}\n";
  }
  EXPECT_EQ(expected, capture.lines());
}

// A cancel wakes a wait that is going on (the UI's cancel reaches a wait
// only once it waits): the canceller repeats it until the wait has returned.
TEST(JingleClientThreaded, CancelWakesAChannelWait) {
  jingle_client glue;
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    while (!returned) {
      glue.cancel_channel_wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto begin = std::chrono::steady_clock::now();
  // Woken by the cancel, long before its own time-out.
  EXPECT_FALSE(glue.wait_channels(3 * kHangGuardMs / 1000));
  returned = true;
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kHangGuardMs));
}

}  // namespace
