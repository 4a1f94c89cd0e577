// The command console's own rules: the request-info text, and messages that
// are not its own.
#include "cloud/cmd_console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text is "0x", eight hex digits of options, then the JID; "0x0003" is too short and fails
// with the JID left empty, while a bad hex run fails yet still yields the JID after it.
TEST(CmdConsoleTest, RequestInfoTextCarriesTheOptionsThenTheJid) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t options;
    const char* jid;
  } cases[] = {
      {"0x00000003desk@vexa.test/zelserver:1", true, 3, "desk@vexa.test/zelserver:1"},
      {"0xFFFFFFFFd@v", true, 0xffffffffu, "d@v"},
      {"0x0000000a", true, 10, ""},
      {"0x0003", false, 0, ""},
      {"0xzzzzzzzzd@v", false, 0, "d@v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    uint32_t options = 0;
    std::string jid;
    // The text is passed as a writable char buffer, so a copy of each case is taken first.
    EXPECT_EQ(c.ok, CmdConsole::SplitRequestInfo(&text[0], &options, &jid));
    EXPECT_EQ(c.options, options);
    EXPECT_EQ(c.jid, jid);
  }
  uint32_t options = 0;
  std::string jid;
  EXPECT_FALSE(CmdConsole::SplitRequestInfo(nullptr, &options, &jid));
}

// Counts its own destructions, so a test sees whether a handler deleted the message data.
class CountedData : public talk_base::MessageData {
 public:
  explicit CountedData(int* deletions) : deletions_(deletions) {}
  ~CountedData() override { ++*deletions_; }

 private:
  int* deletions_;
};

TEST(CmdConsoleTest, AMessageOfAnotherIdLeavesItsDataAlone) {
  CmdConsole console(nullptr);
  int deletions = 0;
  CountedData data(&deletions);
  talk_base::Message msg;
  msg.phandler = &console;
  // An id the console does not handle: OnMessage must not delete pdata, so deletions stays 0.
  msg.message_id = 42;
  msg.pdata = &data;
  console.OnMessage(&msg);
  EXPECT_EQ(0, deletions);
}

}  // namespace
