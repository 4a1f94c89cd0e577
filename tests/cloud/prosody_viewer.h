// The fixture of the tests that need the viewer's module logged in: each
// test runs in a child process whose public talk server is 127.0.0.1 from
// the start, with its own prosody (account alice), and logs in as alice's
// viewer (resource "rizizedu") before the test body runs. A subclass sets
// further settings in BeforeLogin.
#ifndef TESTS_CLOUD_PROSODY_VIEWER_H_
#define TESTS_CLOUD_PROSODY_VIEWER_H_

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/nt_api.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/cloud/desk_cloud_peer_process.h"
#include "tests/xmpp/prosody_fixture.h"
#include "xmpp/constants.h"

namespace cloud_test {

class ProsodyViewerTest : public ::testing::Test {
 protected:
  static constexpr const char* kViewer = "alice@vexa.test/rizizedu";

  void SetUp() override {
    in_child_ = RunInChildWith({"VEXA_XMPP_PUBLIC_TALK_SERVER=127.0.0.1"});
    if (!in_child_) return;
    ASSERT_EQ("127.0.0.1", buzz::STR_PUBLIC_TALK_SERVER);
    SetLoopbackService(&settings_);
    xmpp_test::ProsodyPeer::Options options;
    options.accounts = {{"alice", "alice-secret"}};
    prosody_.reset(new xmpp_test::ProsodyPeer(options));
    ASSERT_TRUE(prosody_->ok());
    UseProsody(&settings_, *prosody_);
    BeforeLogin();
    LoginAliceViewer(&ctx_, &states_, "alice-secret", &RosterRecorder::Callback);
    if (HasFatalFailure()) {
      // What the server saw of the login.
      std::string command = "tail -n 60 " + prosody_->dir() + "/prosody.log 1>&2";
      if (system(command.c_str()) != 0) ADD_FAILURE() << "no server log";
      return;
    }
    ASSERT_STREQ(kViewer, ctx_->own_jid);
  }
  void TearDown() override {
    if (!in_child_) return;
    // The login ends, and reports its end, before the record goes.
    nt_logout(ctx_);
    EXPECT_TRUE(states_.WaitFor(NT_LOGIN_QUIT));
    nt_destroy(ctx_);
  }
  virtual void BeforeLogin() {}

  // desk_cloud_peer as a resource of alice's account.
  bool StartDeskPeer(test_support::child* desk, const std::string& jid,
                     std::vector<std::string> args) {
    args.insert(args.begin(), {"--jid", jid});
    return StartDeskCloudPeer(desk, *prosody_, "alice-secret", args);
  }

  bool in_child_ = false;
  StateRecorder states_;
  RosterRecorder roster_;
  ScopedSettings settings_;
  std::unique_ptr<xmpp_test::ProsodyPeer> prosody_;
  nt_ctx* ctx_ = nullptr;
};

}  // namespace cloud_test

#endif  // TESTS_CLOUD_PROSODY_VIEWER_H_
