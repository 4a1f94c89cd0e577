// The HTTP client and the asynchronous request against nginx and
// hand-made replies on loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "talk/base/async_http_request.h"
#include "talk/base/http_client.h"
#include "talk/base/physical_socket_server.h"
#include "talk/base/socket_pool.h"
#include "talk/base/stream.h"
#include "talk/base/thread.h"
#include "tests/talk/base/net_peers.h"

namespace talk_base {
namespace {

using net_test::Peer;
using net_test::PumpUntil;

SocketAddress Loopback(int port) { return SocketAddress(0x7f000001, port); }

std::string Body(const HttpResponseData& response) {
  MemoryStream* doc = static_cast<MemoryStream*>(response.document.get());
  size_t size = 0;
  if (!doc || !doc->GetSize(&size))
    return std::string();
  return std::string(doc->GetBuffer(), size);
}

// nginx on two ports: the same server under two host names for the
// redirect cases.
class HttpPeers {
 public:
  HttpPeers() : port_(net_test::FreePort()), other_(net_test::FreePort()) {
    std::string p = std::to_string(port_), o = std::to_string(other_);
    dir_.Write("nginx.conf",
               "daemon off;\nmaster_process off;\npid " + dir_.File("pid") +
                   ";\nerror_log " + dir_.File("error.log") +
                   ";\nevents {}\nhttp {\n log_format path '$request_uri';\n"
                   " access_log " + dir_.File("access.log") + " path;\n"
                   " client_body_temp_path " + dir_.path() + ";\n"
                   " proxy_temp_path " + dir_.path() + ";\n"
                   " fastcgi_temp_path " + dir_.path() + ";\n"
                   " uwsgi_temp_path " + dir_.path() + ";\n"
                   " scgi_temp_path " + dir_.path() + ";\n"
                   " server {\n  listen 127.0.0.1:" + p + ";\n  listen 127.0.0.1:" + o + ";\n"
                   "  location /hello { return 200 \"x=$http_x_test\"; }\n"
                   "  location /tokens { return 200 \"[$http_x_google_relay_auth]"
                   "[$http_x_talk_google_relay_auth]\"; }\n"
                   "  location /loop { return 302 http://127.0.0.1:" + p + "/loop; }\n"
                   "  location /same { return 302 http://127.0.0.1:" + p + "/tokens; }\n"
                   "  location /away { return 302 http://localhost:" + o + "/tokens; }\n"
                   "  location /moved { return 301 /hello; }\n"
                   " }\n}\n");
    ok_ = nginx_.Start({"nginx", "-p", dir_.path(), "-c", dir_.File("nginx.conf")},
                       {port_, other_});
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

  // How many requests for path nginx has logged of those it had answered
  // when this is called. nginx writes a request's line once it has sent the
  // answer, so a client that has its answer may be ahead of the log. nginx
  // (one process with one thread here) writes that line before it turns to
  // any other event: once it has answered a request made after this call,
  // every line before is in. That request is our own, on a connection that
  // nginx closes after it has logged the request, so its answer ends at the
  // close.
  size_t Requests(const std::string& path) {
    const std::string mark = "/hello?mark=" + std::to_string(++marks_);
    if (!Answered("GET " + mark + " HTTP/1.0\r\n\r\n")) {
      ADD_FAILURE() << "nginx did not answer " << mark;
      return 0;
    }
    size_t found = 0;
    bool marked = false;
    std::ifstream in(dir_.File("access.log"));
    std::string line;
    while (std::getline(in, line)) {
      found += line == path;
      marked = marked || line == mark;
    }
    EXPECT_TRUE(marked) << mark << " is not in nginx's log";
    return found;
  }

 private:
  // Sends request on a connection of its own; true when the answer came and
  // nginx closed the connection, within a guard against a hang.
  bool Answered(const std::string& request) const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval guard = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[512];
    ssize_t n = 0;
    while (ok && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
      answer.append(buffer, n);
    close(fd);
    return ok && n == 0 && answer.compare(0, 9, "HTTP/1.1 ") == 0;
  }

  net_test::TempDir dir_;
  int port_, other_;
  Peer nginx_;
  bool ok_;
  int marks_ = 0;
};

class HttpClientTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  HttpClientTest() : pool_(&ss_), client_("vexa-test", &pool_) {
    client_.SignalHttpClientComplete.connect(this, &HttpClientTest::OnComplete);
  }
  void TearDown() override { unsetenv("VEXA_HTTP_MAX_REDIRECTS"); }


 public:
  void OnComplete(HttpClient* client, int err) {
    ++completes_;
    error_ = err;
  }

  // Runs a GET of path on port; true when it completed within ms.
  bool Get(int port, const std::string& path, int ms = 5000) {
    client_.response().Clear(true);
    client_.response().document.reset(new MemoryStream());
    client_.SetServer(Loopback(port));
    client_.request().verb = HV_GET;
    client_.request().path = path;
    completes_ = 0;
    client_.Start();
    return PumpUntil(&ss_, [&] { return completes_ > 0; }, ms);
  }

  PhysicalSocketServer ss_;
  NewSocketPool pool_;
  HttpClient client_;
  int completes_ = 0;
  int error_ = -1;
};

TEST_F(HttpClientTest, GetWithCustomHeader) {
  HttpPeers peers;
  ASSERT_TRUE(peers.ok());
  client_.request().ChangeHeader("X-Test", "abc", HttpData::HC_AUTO);
  ASSERT_TRUE(Get(peers.port(), "/hello"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(1, completes_);
  EXPECT_EQ(200u, client_.response().scode);
  EXPECT_EQ("x=abc", Body(client_.response()));
}

TEST_F(HttpClientTest, Redirects) {
  HttpPeers peers;
  ASSERT_TRUE(peers.ok());
  struct Case {
    const char* path;
    int error;
    const char* body;
  } cases[] = {
      // Same server: the relay tokens go along.
      {"/same", 0, "[t1][t2]"},
      // Another host: credentials stay behind.
      {"/away", 0, "[][]"},
      // nginx makes a relative location absolute.
      {"/moved", 0, "x="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    client_.request().Clear(true);
    client_.request().ChangeHeader("X-Google-Relay-Auth", "t1", HttpData::HC_AUTO);
    client_.request().ChangeHeader("X-Talk-Google-Relay-Auth", "t2",
                                   HttpData::HC_AUTO);
    ASSERT_TRUE(Get(peers.port(), c.path));
    EXPECT_EQ(1, completes_);
    EXPECT_EQ(c.error, error_);
    if (c.error == 0) {
      EXPECT_EQ(c.body, Body(client_.response()));
    }
  }
}

TEST_F(HttpClientTest, RedirectLoopStopsAtTheLimit) {
  HttpPeers peers;
  ASSERT_TRUE(peers.ok());
  setenv("VEXA_HTTP_MAX_REDIRECTS", "3", 1);
  ASSERT_TRUE(Get(peers.port(), "/loop"));
  EXPECT_EQ(HE_PROTOCOL, error_);
  EXPECT_EQ(1, completes_);
  // The request and three redirects followed; the fourth is refused.
  EXPECT_EQ(4u, peers.Requests("/loop"));

  // With fail-redirect the 302 itself is the answer.
  client_.set_fail_redirect(true);
  ASSERT_TRUE(Get(peers.port(), "/loop"));
  EXPECT_EQ(0, error_);
  EXPECT_EQ(302u, client_.response().scode);
}

TEST_F(HttpClientTest, HandMadeReplies) {
  struct Case {
    const char* name;
    const char* reply;
    int error;
    uint32_t scode;
    const char* body;
  } cases[] = {
      {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nruns to the close", 0, 200,
       "runs to the close"},
      {"chunked with trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
       "\r\n5\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n"
       "X-Checksum: 1\r\n\r\n",
       0, 200, "helloabcdefghijklmnopqrstuvwxyz"},
      {"interim response in the same read",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nhi",
       0, 200, "hi"},
      {"redirect without location",
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       HE_PROTOCOL, 302, ""},
      {"cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this",
       HE_DISCONNECTED, 200, "only this"},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", HE_PROTOCOL, 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_test::TempDir dir;
    dir.Write("reply", c.reply);
    Peer peer;
    int port = net_test::StartScriptPeer(&peer, "http", {dir.File("reply")});
    ASSERT_NE(0, port);
    client_.request().Clear(true);
    ASSERT_TRUE(Get(port, "/"));
    EXPECT_EQ(c.error, error_);
    EXPECT_EQ(c.scode, client_.response().scode);
    EXPECT_EQ(c.body, Body(client_.response()));
  }
}

TEST_F(HttpClientTest, RefusedConnectionFailsAtOnce) {
  ASSERT_TRUE(Get(net_test::FreePort(), "/"));
  EXPECT_EQ(HE_SOCKET_ERROR, error_);
}

TEST_F(HttpClientTest, HostHeaderAndDefaults) {
  client_.SetServer(SocketAddress("relay.test", 80, false));
  std::string value;
  client_.request().HasHeader(HH_HOST, &value);
  EXPECT_EQ("relay.test", value);
  client_.SetServer(SocketAddress("relay.test", 8080, false));
  client_.request().HasHeader(HH_HOST, &value);
  EXPECT_EQ("relay.test:8080", value);
  EXPECT_EQ("127.0.0.1", HttpAddress(Loopback(80)));
}

// The asynchronous request runs the exchange on a worker thread and
// reports on the thread that made it.
class AsyncHttpRequestTest : public ::testing::Test,
                             public sigslot::has_slots {
 public:
  void OnDone(SignalThread* thread) {
    ++done_;
    done_thread_ = Thread::Current();
    AsyncHttpRequest* request = static_cast<AsyncHttpRequest*>(thread);
    status_ = request->response().scode;
    body_ = Body(request->response());
    redirect_ = request->response_redirect();
  }


 protected:
  // Starts and releases a request; pumps the owner thread until it reported.
  bool Run(AsyncHttpRequest* request, int ms) {
    request->SignalWorkDone.connect(this, &AsyncHttpRequestTest::OnDone);
    request->response().document.reset(new MemoryStream());
    request->Start();
    request->Release();
    uint32_t start = Time();
    while (done_ == 0 && TimeDiff(Time(), start) < ms)
      owner_.ProcessMessages(10);
    return done_ == 1;
  }

  AutoThread owner_;
  int done_ = 0;
  Thread* done_thread_ = nullptr;
  uint32_t status_ = 0;
  std::string body_, redirect_;
};

TEST_F(AsyncHttpRequestTest, ThreadedGetIntoMemory) {
  HttpPeers peers;
  ASSERT_TRUE(peers.ok());
  AsyncHttpRequest* request = new AsyncHttpRequest("vexa-test");
  request->set_host("127.0.0.1");
  request->set_port(peers.port());
  request->request().path = "/hello";
  request->request().ChangeHeader("X-Test", "relay", HttpData::HC_AUTO);
  ASSERT_TRUE(Run(request, 5000));
  EXPECT_EQ(&owner_, done_thread_);
  EXPECT_EQ(200u, status_);
  EXPECT_EQ("x=relay", body_);
  EXPECT_EQ("", redirect_);
}

TEST_F(AsyncHttpRequestTest, ThreadedRedirectTargetIsKept) {
  HttpPeers peers;
  ASSERT_TRUE(peers.ok());
  AsyncHttpRequest* request = new AsyncHttpRequest("vexa-test");
  request->set_host("127.0.0.1");
  request->set_port(peers.port());
  request->set_fail_redirect(true);
  request->request().path = "/same";
  ASSERT_TRUE(Run(request, 5000));
  EXPECT_EQ(302u, status_);
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(peers.port()) + "/tokens",
            redirect_);
}

TEST_F(AsyncHttpRequestTest, ThreadedSilentServerTimesOut) {
  // Listens and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = net_test::FreePort();
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  listen(fd, 4);

  AsyncHttpRequest* request = new AsyncHttpRequest("vexa-test");
  request->set_host("127.0.0.1");
  request->set_port(port);
  request->set_timeout(400);
  uint32_t start = Time();
  ASSERT_TRUE(Run(request, 20000));
  int elapsed = TimeDiff(Time(), start);
  close(fd);
  EXPECT_EQ(600u, status_);
  EXPECT_GE(elapsed, 390);
  // The request's own time-out, not the built-in 30 s; the rest is room
  // for a loaded machine to start the worker and report.
  EXPECT_LT(elapsed, 10000);
}

TEST_F(AsyncHttpRequestTest, ThreadedRefusedFailsBeforeTheTimeOut) {
  // The refusal ends the request, not its time-out: the bound leaves a
  // loaded machine room to start the worker and report, the time-out is
  // far beyond it, and the guard beyond that, so that a request that
  // waited for its time-out still reports (and fails the bound) before the
  // test ends.
  const int kBoundMs = 10000, kTimeOutMs = 60000;
  AsyncHttpRequest* request = new AsyncHttpRequest("vexa-test");
  request->set_host("127.0.0.1");
  request->set_port(net_test::FreePort());
  request->set_timeout(kTimeOutMs);
  uint32_t start = Time();
  ASSERT_TRUE(Run(request, kTimeOutMs + 30000));
  EXPECT_EQ(static_cast<uint32_t>(HE_SOCKET_ERROR), status_);
  EXPECT_LT(TimeDiff(Time(), start), kBoundMs);
}

// The job's life across its two threads.
class CountingJob : public SignalThread {
 public:
  explicit CountingJob(int* deleted) : deleted_(deleted) {}
  ~CountingJob() override { ++*deleted_; }
  int works = 0;

 protected:
  void DoWork() override {
    ++works;
    usleep(50 * 1000);
  }

 private:
  int* deleted_;
};

class SignalThreadTest : public ::testing::Test, public sigslot::has_slots {
 public:
  void OnDone(SignalThread*) { ++signals_; }

 protected:
  // Serves the owner thread until done() holds (true) or a guard against a
  // hang has passed (false). A job's signal and its deletion come from the
  // same message of the owner thread: once a job is deleted, no signal of
  // it can follow.
  bool PumpUntil(const std::function<bool()>& done) {
    uint32_t start = Time();
    while (!done()) {
      if (TimeDiff(Time(), start) >= 20000)
        return false;
      owner_.ProcessMessages(10);
    }
    return true;
  }
  AutoThread owner_;
  int signals_ = 0;
  int deleted_ = 0;
};

TEST_F(SignalThreadTest, ThreadedLifeRules) {
  // Release while running: one signal, then gone.
  CountingJob* released = new CountingJob(&deleted_);
  released->SignalWorkDone.connect(this, &SignalThreadTest::OnDone);
  released->Start();
  released->Start();  // ignored
  released->Release();
  ASSERT_TRUE(PumpUntil([&] { return deleted_ == 1; }));
  EXPECT_EQ(1, signals_);

  // Destroy while running: no signal; Release afterwards changes nothing.
  CountingJob* destroyed = new CountingJob(&deleted_);
  destroyed->SignalWorkDone.connect(this, &SignalThreadTest::OnDone);
  destroyed->Start();
  destroyed->Destroy();
  destroyed->Release();
  ASSERT_TRUE(PumpUntil([&] { return deleted_ == 2; }));
  EXPECT_EQ(1, signals_);

  // Held until after the signal, then released.
  CountingJob* held = new CountingJob(&deleted_);
  held->SignalWorkDone.connect(this, &SignalThreadTest::OnDone);
  held->Start();
  ASSERT_TRUE(PumpUntil([&] { return signals_ == 2; }));
  EXPECT_EQ(2, deleted_);
  EXPECT_EQ(1, held->works);
  held->Release();
  EXPECT_EQ(3, deleted_);

  // Before Start: Release keeps it, Destroy deletes it.
  CountingJob* idle = new CountingJob(&deleted_);
  idle->Release();
  EXPECT_EQ(3, deleted_);
  idle->Destroy();
  EXPECT_EQ(4, deleted_);
}

}  // namespace
}  // namespace talk_base
