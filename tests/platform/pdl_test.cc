/*
 * Tests the PDL bridge by running it over two pipes in place of its usual streams. Test code
 * writes JSON lines into one pipe, and the bridge's handler calls and its outgoing callback lines
 * are checked. SetUp clears the shared record, creates the pipes, points the bridge at them and
 * calls PDL_Init. Each test then registers handlers and calls PDL_JSRegistrationComplete before
 * sending input. Handlers feed record(), which appends to g_seen under g_seen_lock and wakes
 * wait_for_calls. TearDown quits the bridge and restores descriptors 0 and 1.
 */
#include "platform/pdl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Snapshot of a single handler call: each parameter read three ways, the parameter count, and the
// thread it ran on.
struct seen_call {
  std::string name;
  std::vector<std::string> strings;
  std::vector<int> ints;
  std::vector<double> doubles;
  int count = 0;
  std::thread::id thread;
};

// Shared between the bridge's handler thread and the test thread. Always read or write g_seen
// while holding this lock.
std::mutex g_seen_lock;
std::condition_variable g_seen_cond;
std::vector<seen_call> g_seen;

void record(const char* name, PDL_JSParameters* params) {
  seen_call call;
  call.name = name;
  call.count = PDL_GetNumJSParams(params);
  // One past the end shows what a missing parameter reads as.
  for (int i = 0; i <= call.count; ++i) {
    call.strings.push_back(PDL_GetJSParamString(params, i));
    call.ints.push_back(PDL_GetJSParamInt(params, i));
    call.doubles.push_back(PDL_GetJSParamDouble(params, i));
  }
  call.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(g_seen_lock);
  g_seen.push_back(call);
  g_seen_cond.notify_all();
}

PDL_bool on_start(PDL_JSParameters* p) { record("start", p); return PDL_TRUE; }
PDL_bool on_event(PDL_JSParameters* p) { record("event_loop", p); return PDL_TRUE; }
PDL_bool on_quit(PDL_JSParameters* p) { record("quit", p); return PDL_TRUE; }

bool wait_for_calls(size_t n) {
  std::unique_lock<std::mutex> guard(g_seen_lock);
  // Bounded at five seconds, so a lost call fails the assertion instead of hanging the test.
  return g_seen_cond.wait_for(guard, std::chrono::seconds(5), [n] { return g_seen.size() >= n; });
}

std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    // Stops on end of input or an error. The end only comes once every write end is closed, so
    // callers close m_cb[1] first.
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// Runs the bridge over two pipes: the test writes the UI's lines into one
// and reads the callbacks from the other.
class PdlBridgeThreaded : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_seen_lock);
      g_seen.clear();
    }
    // m_ui carries the UI's lines into the bridge and m_cb carries callbacks out of it. Index 0 is
    // the read end and index 1 the write end.
    ASSERT_EQ(0, pipe(m_ui));
    ASSERT_EQ(0, pipe(m_cb));
    PDL_StandInSetStreams(m_ui[0], m_cb[1]);
    ASSERT_EQ(PDL_NOERROR, PDL_Init(0));
  }
  void TearDown() override {
    PDL_Quit();
    // Descriptors already set to -1 by close_ui or the callback test are skipped.
    PDL_StandInSetStreams(0, 1);
    for (int fd : {m_ui[0], m_ui[1], m_cb[0], m_cb[1]})
      if (fd >= 0) close(fd);
  }
  void send(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(m_ui[1], text.data(), text.size()));
  }
  void close_ui() {
    close(m_ui[1]);
    m_ui[1] = -1;
  }
  int m_ui[2] = {-1, -1};
  int m_cb[2] = {-1, -1};
};

TEST_F(PdlBridgeThreaded, DeliversCallsInOrderOnTheKitThreadOnlyAfterRegistration) {
  PDL_RegisterJSHandler("start", on_start);
  PDL_RegisterJSHandler("event_loop", on_event);
  // Sent before registration completes: held, not lost.
  send("{\"call\": \"start\", \"params\": [\"127.0.0.1\", \"ab\", \"6783\"]}\n");
  // Gives the bridge time to have delivered the line early if it were going to. After that, the
  // held line must be the first one recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> guard(g_seen_lock);
    EXPECT_TRUE(g_seen.empty());
  }
  PDL_JSRegistrationComplete();
  send("{\"call\":\"event_loop\",\"params\":[10,-20,5,1.75]}\n"
       "{\"params\": [\"x\"], \"call\": \"event_loop\", \"extra\": {\"a\": [1, null, true]}}\n");
  ASSERT_TRUE(wait_for_calls(3));
  std::lock_guard<std::mutex> guard(g_seen_lock);
  ASSERT_EQ(3u, g_seen.size());
  EXPECT_EQ("start", g_seen[0].name);
  EXPECT_EQ("event_loop", g_seen[1].name);
  EXPECT_EQ("event_loop", g_seen[2].name);
  EXPECT_EQ(1, g_seen[2].count);
  EXPECT_EQ("x", g_seen[2].strings[0]);
  // Handlers run on a thread other than the test's, and both calls checked here ran on the same
  // thread.
  for (const seen_call& c : g_seen) EXPECT_NE(std::this_thread::get_id(), c.thread);
  EXPECT_EQ(g_seen[0].thread, g_seen[1].thread);
}

TEST_F(PdlBridgeThreaded, ConvertsStringAndNumberParameters) {
  PDL_RegisterJSHandler("event_loop", on_event);
  PDL_JSRegistrationComplete();
  send("{\"call\": \"event_loop\", \"params\": [\"6783\", \" -5\", \"abc\", 12, -3.9, 2.5e1, "
       "\"0.5\", \"a\\\"b\\\\c\\u00e9\", 99999999999]}\n");
  ASSERT_TRUE(wait_for_calls(1));
  std::lock_guard<std::mutex> guard(g_seen_lock);
  const seen_call& c = g_seen[0];
  ASSERT_EQ(9, c.count);
  struct row {
    int index;
    const char* text;
    int as_int;
    double as_double;
  } rows[] = {
      {0, "6783", 6783, 6783},   {1, " -5", -5, -5},          {2, "abc", 0, 0},
      {3, "12", 12, 12},         {4, "-3.9", -3, -3.9},       {5, "2.5e1", 25, 25},
      {6, "0.5", 0, 0.5},        {7, "a\"b\\c\xc3\xa9", 0, 0}, {8, "99999999999", 2147483647, 99999999999.0},
      {9, "", 0, 0},  // past the end
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(r.text, c.strings[r.index]);
    EXPECT_EQ(r.as_int, c.ints[r.index]);
    EXPECT_DOUBLE_EQ(r.as_double, c.doubles[r.index]);
  }
}

TEST_F(PdlBridgeThreaded, SkipsMalformedLinesAndUnknownCalls) {
  PDL_RegisterJSHandler("start", on_start);
  PDL_JSRegistrationComplete();
  send("not json\n"
       "{\"call\": \"start\", \"params\": [\"a\"\n"      // unterminated array
       "{\"call\": \"start\", \"params\": [true]}\n"     // not a string or number
       "{\"call\": 5}\n"
       "{\"params\": []}\n"
       "{\"call\": \"start\"} trailing\n"
       "{\"call\": \"nobody\", \"params\": []}\n"
       "\n"
       "{\"call\": \"start\", \"params\": [\"ok\"]}\n");
  ASSERT_TRUE(wait_for_calls(1));
  // Waits a little longer so that any wrongly accepted line would show up in the size check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> guard(g_seen_lock);
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ("ok", g_seen[0].strings[0]);
}

TEST_F(PdlBridgeThreaded, EndOfInputActsAsQuitAfterTheLastUnterminatedLine) {
  PDL_RegisterJSHandler("start", on_start);
  PDL_RegisterJSHandler("quit", on_quit);
  PDL_JSRegistrationComplete();
  // Sent without a newline, then the input is closed. The bridge must still deliver this last line
  // before the quit call, which has no parameters.
  send("{\"call\": \"start\", \"params\": []}");  // no newline before the end
  close_ui();
  ASSERT_TRUE(wait_for_calls(2));
  std::lock_guard<std::mutex> guard(g_seen_lock);
  EXPECT_EQ("start", g_seen[0].name);
  EXPECT_EQ("quit", g_seen[1].name);
  EXPECT_EQ(0, g_seen[1].count);
}

TEST_F(PdlBridgeThreaded, CallbacksAreWholeEscapedLinesFromAnyThread) {
  const char* params[] = {"CONNECT_AUTH_ACCEPT", "a\"b\\c\n\x01", nullptr};
  // The count of 3 includes a null third parameter, which the expected line prints as "". The
  // quote, backslash, newline and control byte must appear escaped.
  EXPECT_EQ(PDL_NOERROR, PDL_CallJS("connect_ret_cb", params, 3));
  std::vector<std::thread> senders;
  // Four threads each send 50 callbacks, 200 in all. Each line must come out whole, so the check
  // compares fixed-size chunks, and any interleaving would break one.
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([] {
      for (int i = 0; i < 50; ++i) PDL_CallJS("start_stream", nullptr, 0);
    });
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(PDL_EINVALIDINPUT, PDL_CallJS(nullptr, nullptr, 0));
  // Closing the write end lets read_available reach the end of the pipe, and the -1 keeps TearDown
  // from closing it twice.
  close(m_cb[1]);
  m_cb[1] = -1;
  std::string out = read_available(m_cb[0]);
  std::string first = "{\"callback\": \"connect_ret_cb\", \"params\": [\"CONNECT_AUTH_ACCEPT\", "
                      "\"a\\\"b\\\\c\\n\\u0001\", \"\"]}\n";
  ASSERT_GE(out.size(), first.size());
  EXPECT_EQ(first, out.substr(0, first.size()));
  std::string rest = out.substr(first.size());
  std::string line = "{\"callback\": \"start_stream\", \"params\": []}\n";
  size_t count = 0;
  for (size_t pos = 0; pos < rest.size(); pos += line.size()) {
    ASSERT_EQ(line, rest.substr(pos, line.size()));
    ++count;
  }
  EXPECT_EQ(200u, count);
}

TEST_F(PdlBridgeThreaded, QuitStopsAnIdleKitAndCanRestart) {
  PDL_RegisterJSHandler("start", on_start);
  PDL_JSRegistrationComplete();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(PDL_NOERROR, PDL_Quit());
  // Quit must return promptly even though no input ever arrives. A second Quit also reports no
  // error.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  EXPECT_EQ(PDL_NOERROR, PDL_Quit());
  // Handlers are forgotten: a restarted bridge delivers only what is registered anew.
  ASSERT_EQ(PDL_NOERROR, PDL_Init(0));
  PDL_RegisterJSHandler("start", on_start);
  PDL_JSRegistrationComplete();
  send("{\"call\": \"start\", \"params\": [\"again\"]}\n");
  ASSERT_TRUE(wait_for_calls(1));
  std::lock_guard<std::mutex> guard(g_seen_lock);
  EXPECT_EQ("again", g_seen[0].strings[0]);
}

}  // namespace
