/*
 * Exercises an HTTP message parser and the HttpBase transfer driver. RecordingParser subclasses
 * the parser and keeps what each callback reports in public fields, so tests feed raw text through
 * Process and compare the results against the text. HttpBase tests attach a ScriptedStream, whose
 * reads come from queued strings and whose writes are captured, together with a Notify that
 * records completion and close callbacks. Each test calls Recv or Send, then raises stream events
 * itself with SignalEvent. SetUp attaches the stream before every test body, and TearDown detaches
 * it.
 */
#include "talk/base/http_base.h"

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "talk/base/stream.h"

namespace talk_base {
namespace {

// Records what the parser reports.
class RecordingParser : public HttpParser {
 public:
  // Holds the most recent leader line; assign replaces it rather than appending.
  std::string leader;
  // One "name=value" entry per reported header, in arrival order.
  std::vector<std::string> headers;
  std::string body;
  // data_size is never changed in the callback, so the parser's own length rules decide the body.
  int header_completes = 0;
  int completes = 0;
  HttpError result = HE_NONE;

  // Feeds text in one piece; returns Process's answer.
  bool Feed(const std::string& text, size_t* processed, HttpError* error) {
    // As these tests read it, Process returns true while it needs more input and false once the
    // message ends or fails; error tells those two apart.
    return Process(text.data(), text.size(), processed, error);
  }

 protected:
  HttpError onHttpRecvLeader(const char* line, size_t len) override {
    leader.assign(line, len);
    return HE_NONE;
  }
  HttpError onHttpRecvHeader(const char* name, size_t nlen, const char* value,
                             size_t vlen) override {
    headers.push_back(std::string(name, nlen) + "=" + std::string(value, vlen));
    return HE_NONE;
  }
  HttpError onHttpRecvHeaderComplete(bool chunked, size_t& data_size) override {
    ++header_completes;
    return HE_NONE;
  }
  HttpError onHttpRecvData(const char* data, size_t len,
                           size_t& read) override {
    body.append(data, len);
    // Claiming all len bytes every time keeps the whole body, so a split run can be compared with
    // a whole-message run.
    read = len;
    return HE_NONE;
  }
  void onHttpRecvComplete(HttpError err) override {
    ++completes;
    result = err;
  }
};

// The messages cover CRLF lines with Content-Length, bare LF lines with a hex chunk size (1A is
// 26, one per letter), chunks followed by a trailer, and a zero-length body.
const char* const kMessages[] = {
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello",
    "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n1A\nabcdefghijklmnopqrstuvwxyz\n0\n\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    "3\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n",
    "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n",
};

// Every prefix of a message is incomplete; the whole message, or more,
// ends it exactly once with the body intact and the surplus untouched.
TEST(HttpParserTest, EveryPrefix) {
  for (const char* message : kMessages) {
    std::string text(message);
    RecordingParser whole;
    size_t processed;
    HttpError error;
    // Reference run: the whole message must end in one call with every byte consumed. Its headers
    // and body are the expected values for the split runs below.
    ASSERT_FALSE(whole.Feed(text, &processed, &error)) << message;
    ASSERT_EQ(HE_NONE, error);
    ASSERT_EQ(text.size(), processed);

    // n runs four past the end, so the last four rounds append surplus 'Z' bytes that must stay
    // unconsumed.
    for (size_t n = 1; n <= text.size() + 4; ++n) {
      SCOPED_TRACE(message);
      SCOPED_TRACE(n);
      RecordingParser parser;
      std::string input = text.substr(0, n);
      if (n > text.size())
        input += std::string(n - text.size(), 'Z');
      bool more = parser.Feed(input, &processed, &error);
      EXPECT_EQ(HE_NONE, error);
      if (n < text.size()) {
        EXPECT_TRUE(more);
        // The parser may consume fewer than n bytes. The second feed restarts at processed, so no
        // byte is skipped or repeated.
        EXPECT_LE(processed, n);
        // Feed the rest: the message completes from where it stopped.
        std::string rest = text.substr(processed);
        size_t processed2;
        EXPECT_FALSE(parser.Feed(rest, &processed2, &error));
        EXPECT_EQ(rest.size(), processed2);
      } else {
        EXPECT_FALSE(more);
        EXPECT_EQ(text.size(), processed);  // the surplus stays unprocessed
      }
      // Whether the message ended inside Process or not, completes must be exactly 1 after this
      // call.
      parser.Complete(error);
      EXPECT_EQ(1, parser.completes);
      EXPECT_EQ(whole.body, parser.body);
      EXPECT_EQ(whole.headers, parser.headers);
    }
  }
}

TEST(HttpParserTest, BodiesAndTrailers) {
  RecordingParser parser;
  size_t processed;
  HttpError error;
  // Chunks of 3 and 2 bytes give the five-byte body. The X-Trailer line after the zero chunk must
  // not reach headers.
  parser.Feed(kMessages[2], &processed, &error);
  EXPECT_EQ("abcde", parser.body);
  EXPECT_EQ("HTTP/1.1 200 OK", parser.leader);
  // Trailers are skipped, not reported as headers.
  EXPECT_EQ(std::vector<std::string>{"Transfer-Encoding=chunked"},
            parser.headers);

  // Without a length the body runs to the end of the stream.
  RecordingParser open;
  // With neither a length nor chunking, Feed keeps asking for more. EndOfInput then ends the
  // message cleanly with the bytes seen so far.
  EXPECT_TRUE(open.Feed("HTTP/1.0 200 OK\r\n\r\nsome", &processed, &error));
  open.EndOfInput();
  EXPECT_EQ(HE_NONE, open.result);
  EXPECT_EQ("some", open.body);

  RecordingParser cut;
  // Input that ends inside the headers completes with HE_DISCONNECTED.
  EXPECT_TRUE(cut.Feed("HTTP/1.0 200 OK\r\nX: y", &processed, &error));
  cut.EndOfInput();
  EXPECT_EQ(HE_DISCONNECTED, cut.result);

  RecordingParser short_body;
  // Content-Length promises 9 bytes but only 3 arrive before end of input, which is also
  // HE_DISCONNECTED.
  short_body.Feed("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", &processed,
                  &error);
  short_body.EndOfInput();
  EXPECT_EQ(HE_DISCONNECTED, short_body.result);
}

TEST(HttpParserTest, MalformedInput) {
  // The explicit length 29 keeps the embedded NUL. Built from the bare literal, the string would
  // stop at it: 17 bytes of status line, 10 of header, 2 of blank line.
  const std::string nul_in_name("HTTP/1.1 200 OK\r\nNa\0me: v\r\n\r\n", 29);
  // Each input must fail with HE_PROTOCOL. They are a header without a colon, a continuation line,
  // a non-numeric length, a negative length, an unknown transfer coding, a blank chunk-size line,
  // a chunk extension, a non-hex size, and chunk data not followed by a line end.
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
      "HTTP/1.1 200 OK\r\n continued line\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nabcde\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
      nul_in_name,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    RecordingParser parser;
    size_t processed;
    HttpError error;
    EXPECT_FALSE(parser.Feed(text, &processed, &error));
    EXPECT_EQ(HE_PROTOCOL, error);
  }
}

// A stream whose reads and writes the test scripts.
class ScriptedStream : public StreamInterface {
 public:
  StreamState state = SS_OPEN;
  // deque, so the starvation test can push the header in front of the body entries.
  std::deque<std::string> reads;  // one Read returns at most one entry
  bool eos = false;
  std::string written;
  // The largest size_t, so writes are whole unless a test lowers the limit.
  size_t write_limit = static_cast<size_t>(-1);
  int writes = 0;

  StreamState GetState() const override { return state; }
  StreamResult Read(void* buffer, size_t len, size_t* read,
                    int* error) override {
    // With nothing queued, a test picks between blocking (waiting for more) and end of stream by
    // setting eos.
    if (reads.empty())
      return eos ? SR_EOS : SR_BLOCK;
    std::string& next = reads.front();
    // On a short read the remainder of the entry stays at the front for the next Read.
    size_t n = std::min(len, next.size());
    memcpy(buffer, next.data(), n);
    next.erase(0, n);
    if (next.empty())
      reads.pop_front();
    if (read)
      *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t len, size_t* written_count,
                     int* error) override {
    ++writes;
    // Only n bytes are reported, yet the result is SR_SUCCESS, so a sender must keep writing the
    // rest.
    size_t n = std::min(len, write_limit);
    written.append(static_cast<const char*>(data), n);
    if (written_count)
      *written_count = n;
    return SR_SUCCESS;
  }
  void Close() override { state = SS_CLOSED; }
};

class Notify : public IHttpNotify {
 public:
  std::vector<std::pair<HttpMode, HttpError>> completes;
  std::vector<HttpError> closes;
  // Interim responses of this record have no body, as the client rules.
  HttpResponseData* response = nullptr;
  HttpError onHttpHeaderComplete(bool chunked, size_t& data_size) override {
    // scode is read here, so the status line must already be parsed into response by this point. A
    // zero data_size ends the interim message right after its blank line.
    if (response && response->scode < 200)
      data_size = 0;
    return HE_NONE;
  }
  void onHttpComplete(HttpMode mode, HttpError err) override {
    completes.push_back({mode, err});
  }
  void onHttpClosed(HttpError err) override { closes.push_back(err); }
};

class HttpBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.notify(&notify_);
    // A fatal assertion in SetUp stops the test body from running when Attach fails.
    ASSERT_TRUE(base_.Attach(&stream_));
  }
  void TearDown() override { base_.Detach(); }

  ScriptedStream stream_;
  Notify notify_;
  // Declared after stream_ and notify_, so it is constructed after both and destroyed before them.
  HttpBase base_;
};

TEST_F(HttpBaseTest, ReceivesAcrossReadEvents) {
  HttpResponseData response;
  response.document.reset(new MemoryStream());
  // The first read delivers the headers and 2 of the 5 body bytes, so Recv stops without
  // completing.
  stream_.reads = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe"};
  base_.Recv(&response);
  EXPECT_TRUE(notify_.completes.empty());
  // "llo" completes the body. "EXTRA" is a later entry that must not reach the document, which
  // stays at 5 bytes.
  stream_.reads = {"llo", "EXTRA"};
  stream_.SignalEvent(&stream_, SE_READ, 0);
  ASSERT_EQ(1u, notify_.completes.size());
  EXPECT_EQ(HM_RECV, notify_.completes[0].first);
  EXPECT_EQ(HE_NONE, notify_.completes[0].second);
  size_t size = 0;
  response.document->GetSize(&size);
  EXPECT_EQ(5u, size);
  EXPECT_EQ(200u, response.scode);
}

TEST_F(HttpBaseTest, CloseMapping) {
  // Each case pairs a close error code with the HttpError expected in onHttpComplete while a
  // receive is under way.
  struct Case {
    int error;
    HttpError expected;
  } cases[] = {{0, HE_DISCONNECTED}, {13, HE_AUTH},
               {static_cast<int>(0x80090328), HE_CERTIFICATE_EXPIRED},
               {104, HE_SOCKET_ERROR}};
  for (const Case& c : cases) {
    HttpResponseData response;
    // Each round starts again from an open stream with a half-received body, so the close always
    // interrupts a receive.
    stream_.state = SS_OPEN;
    stream_.reads = {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe"};
    notify_.completes.clear();
    base_.Recv(&response);
    stream_.SignalEvent(&stream_, SE_CLOSE, c.error);
    ASSERT_EQ(1u, notify_.completes.size()) << c.error;
    EXPECT_EQ(c.expected, notify_.completes[0].second) << c.error;
  }
  // A close while idle goes to onHttpClosed.
  stream_.state = SS_OPEN;
  stream_.SignalEvent(&stream_, SE_CLOSE, 0);
  EXPECT_EQ(std::vector<HttpError>{HE_DISCONNECTED}, notify_.closes);
}

TEST_F(HttpBaseTest, SendsChunkedDocument) {
  HttpRequestData request;
  request.path = "/up";
  request.SetHeader(HH_TRANSFER_ENCODING, "chunked");
  request.document.reset(new MemoryStream("hello"));
  base_.Send(&request);
  ASSERT_EQ(1u, notify_.completes.size());
  EXPECT_EQ(HE_NONE, notify_.completes[0].second);
  // "hello" is 5 bytes, so its chunk size is written as 8 zero-padded hex digits, 00000005. A zero
  // chunk and a blank line follow, and no Content-Length is added.
  EXPECT_EQ(
      "GET /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "00000005\r\nhello\r\n0\r\n\r\n",
      stream_.written);
}

TEST_F(HttpBaseTest, SendsPartialWritesAndDropsAnOversizedHeader) {
  HttpRequestData request;
  request.path = "/";
  // The expected output drops this 40000-byte header but keeps Host. A limit of 7 bytes per write
  // forces many partial writes.
  request.ChangeHeader("Big", std::string(40000, 'x'), HttpData::HC_NO);
  request.ChangeHeader("Host", "h", HttpData::HC_NO);
  stream_.write_limit = 7;
  base_.Send(&request);
  ASSERT_EQ(1u, notify_.completes.size());
  EXPECT_EQ("GET / HTTP/1.1\r\nHost: h\r\n\r\n", stream_.written);
}

TEST_F(HttpBaseTest, StartsOnAClosedStreamReportClosed) {
  HttpResponseData response;
  stream_.state = SS_CLOSED;
  base_.Recv(&response);
  // The closed stream goes to onHttpClosed, not onHttpComplete, and no mode is entered.
  EXPECT_EQ(std::vector<HttpError>{HE_SOCKET_ERROR}, notify_.closes);
  EXPECT_EQ(HM_NONE, base_.mode());
}

TEST_F(HttpBaseTest, InterimResponseFollowedInTheSameRead) {
  HttpResponseData response;
  response.document.reset(new MemoryStream());
  // The interim 100 and the final 200 response arrive in a single read entry.
  stream_.reads = {
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
      "\r\nhi"};
  notify_.response = &response;
  base_.Recv(&response);
  ASSERT_EQ(1u, notify_.completes.size());
  EXPECT_EQ(100u, response.scode);
  // The owner receives again for the final response; it is already here.
  base_.Recv(&response);
  ASSERT_EQ(2u, notify_.completes.size());
  EXPECT_EQ(HE_NONE, notify_.completes[1].second);
  EXPECT_EQ(200u, response.scode);
}

TEST_F(HttpBaseTest, StarvationGuard) {
  HttpResponseData response;
  stream_.reads.assign(30, std::string(1000, 'a'));
  stream_.reads.push_front("HTTP/1.0 200 OK\r\n\r\n");
  base_.Recv(&response);
  // 31 entries in all: 21 are read on Recv, which leaves 10 for the next event.
  EXPECT_EQ(10u, stream_.reads.size());  // 21 reads per event
  stream_.SignalEvent(&stream_, SE_READ, 0);
  EXPECT_TRUE(stream_.reads.empty());
  stream_.eos = true;
  stream_.SignalEvent(&stream_, SE_CLOSE, 0);
  ASSERT_EQ(1u, notify_.completes.size());
  EXPECT_EQ(HE_NONE, notify_.completes[0].second);
}

TEST_F(HttpBaseTest, OverlongLineOverflows) {
  HttpResponseData response;
  // 40000 bytes with no line end can never finish the status line. By the second read event the
  // receive fails with HE_OVERFLOW.
  stream_.reads.assign(40, std::string(1000, 'a'));
  base_.Recv(&response);
  stream_.SignalEvent(&stream_, SE_READ, 0);
  ASSERT_EQ(1u, notify_.completes.size());
  EXPECT_EQ(HE_OVERFLOW, notify_.completes[0].second);
}

}  // namespace
}  // namespace talk_base
