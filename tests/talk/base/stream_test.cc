/*
 * Tests the stream classes and the helpers built on them. Memory, string, null and file streams
 * are checked for sizing, positioning, error codes and end-of-stream behaviour. Small fake streams
 * each mimic one behaviour, such as taking 3 bytes per call, never making progress, or raising
 * events by hand. This lets the WriteAll, ReadAll and Flow loops be counted or made to fail. The
 * last tests cover how an adapter forwards events and deletes what it wraps, and how logging
 * writes to a stream sink.
 */
#include "talk/base/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "talk/base/logging.h"

namespace talk_base {
namespace {

// Reads 7 bytes at a time while Read succeeds. Any other result (end, block or error) ends the
// string without saying which one it was.
std::string ReadRest(StreamInterface* s) {
  std::string out;
  char buf[7];
  size_t n;
  while (s->Read(buf, sizeof(buf), &n, nullptr) == SR_SUCCESS) out.append(buf, n);
  return out;
}

// An empty file of its own, removed at the end.
class TempFile {
 public:
  // mkstemp replaces the six X's in path_ with a unique name and creates the file. The descriptor
  // is closed right away, so tests open the file by path.
  TempFile() {
    int fd = mkstemp(path_);
    EXPECT_GE(fd, 0);
    close(fd);
  }
  ~TempFile() { unlink(path_); }
  const char* path() const { return path_; }

 private:
  // Has to be a writable array, since mkstemp rewrites it in place.
  char path_[32] = "/tmp/vexa_file_stream_XXXXXX";
};

// The rows fit one rule: grow to the larger of twice the current capacity and the needed size
// rounded up by (needed | 255) + 1. For example, 1100 needs 1280 but doubling 1024 gives 2048, so
// doubling wins. An exact 256 becomes 512, not 256.
TEST(MemoryStreamTest, GrowthRule) {
  struct Case {
    size_t reserve, first, more, capacity;
  } cases[] = {
      {0, 1, 0, 256},
      {0, 300, 0, 512},
      {256, 200, 100, 512},    // 2 x 256 and (300 | 255) + 1 agree
      {1024, 1100, 0, 2048},   // doubling wins
      {0, 256, 0, 512},        // (256 | 255) + 1
  };
  for (const Case& c : cases) {
    MemoryStream s;
    ASSERT_TRUE(s.ReserveSize(c.reserve));
    std::string data(c.first + c.more, 'x');
    size_t written;
    ASSERT_EQ(SR_SUCCESS, s.Write(data.data(), c.first, &written, nullptr));
    ASSERT_EQ(SR_SUCCESS,
              s.Write(data.data(), c.more, &written, nullptr));
    EXPECT_EQ(c.capacity, s.capacity()) << c.first << "+" << c.more;
    size_t size;
    ASSERT_TRUE(s.GetSize(&size));
    EXPECT_EQ(c.first + c.more, size);
  }
  MemoryStream s;
  // A reserve of 2^31 bytes is refused and leaves no buffer behind.
  EXPECT_FALSE(s.ReserveSize(static_cast<size_t>(0x80000000u)));
  EXPECT_EQ(nullptr, s.GetBuffer());
}

TEST(MemoryStreamTest, PositionReadAndOverwrite) {
  MemoryStream s;
  int error = 0;
  size_t n;
  ASSERT_EQ(SR_SUCCESS, s.Write("abc", 3, &n, &error));
  EXPECT_EQ(0, error);
  char buf[8];
  // After the write the position sits at the end, so a read gives SR_EOS with error -1.
  EXPECT_EQ(SR_EOS, s.Read(buf, sizeof(buf), &n, &error));
  EXPECT_EQ(-1, error);
  ASSERT_TRUE(s.Rewind());
  EXPECT_EQ("abc", ReadRest(&s));
  // The position may equal the size, 3, but not go past it.
  EXPECT_TRUE(s.SetPosition(3));
  EXPECT_FALSE(s.SetPosition(4));
  ASSERT_TRUE(s.SetPosition(1));
  // Writing inside the data overwrites instead of inserting: the size stays 3 and the position
  // moves to 2.
  ASSERT_EQ(SR_SUCCESS, s.Write("X", 1, &n, nullptr));
  size_t size, pos;
  ASSERT_TRUE(s.GetSize(&size));
  ASSERT_TRUE(s.GetPosition(&pos));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(2u, pos);
  EXPECT_EQ("aXc", std::string(s.GetBuffer(), size));

  // Shorter contents never leave the position past the end.
  s.SetPosition(3);
  s.SetContents("z", 1);
  // After SetContents the position is at 1, the new end. The read therefore ends, and the next
  // write appends to give "zy".
  EXPECT_EQ(SR_EOS, s.Read(buf, 1, &n, nullptr));
  ASSERT_EQ(SR_SUCCESS, s.Write("y", 1, &n, nullptr));
  EXPECT_EQ("zy", std::string(s.GetBuffer(), 2));

  MemoryStream text("hello");
  EXPECT_EQ("hello", ReadRest(&text));
  MemoryStream empty_text("");
  // Built from an empty string, the stream has no buffer at all.
  EXPECT_EQ(nullptr, empty_text.GetBuffer());
}

TEST(StringStreamTest, ReadOnlyAndAppending) {
  const std::string fixed = "abc";
  StringStream ro(fixed);
  int error = 0;
  size_t n;
  // Over a const string every write fails with error -1, and ReserveSize refuses.
  EXPECT_EQ(SR_ERROR, ro.Write("x", 1, &n, &error));
  EXPECT_EQ(-1, error);
  EXPECT_FALSE(ro.ReserveSize(10));
  EXPECT_EQ("abc", ReadRest(&ro));

  std::string target = "ab";
  StringStream rw(target);
  char buf[1];
  ASSERT_EQ(SR_SUCCESS, rw.Read(buf, 1, &n, nullptr));
  ASSERT_EQ(SR_SUCCESS, rw.Write("cd", 2, &n, nullptr));
  EXPECT_EQ("abcd", target);  // writes append; reading goes on where it was
  EXPECT_EQ("bcd", ReadRest(&rw));
  // Rewind starts reading from the first byte again, including the appended ones.
  ASSERT_TRUE(rw.Rewind());
  EXPECT_EQ("abcd", ReadRest(&rw));
}

TEST(StreamTest, ReadLine) {
  MemoryStream s("ab\r\nc");
  std::string line;
  EXPECT_EQ(SR_SUCCESS, s.ReadLine(&line));
  EXPECT_EQ("ab\r", line);
  line.clear();
  EXPECT_EQ(SR_SUCCESS, s.ReadLine(&line));
  EXPECT_EQ("c", line);
  line.clear();
  EXPECT_EQ(SR_EOS, s.ReadLine(&line));
  MemoryStream empty_line("\n");
  EXPECT_EQ(SR_SUCCESS, empty_line.ReadLine(&line));
  EXPECT_EQ("", line);
}

// Takes at most three bytes per call and counts the calls.
class TrickleStream : public StreamInterface {
 public:
  StreamState GetState() const override { return SS_OPEN; }
  // Never has data, so a Flow from it blocks at its first read.
  StreamResult Read(void*, size_t, size_t*, int*) override { return SR_BLOCK; }
  // Takes up to 3 bytes and records the length asked for on every call, so the retry loops in the
  // helpers can be counted.
  StreamResult Write(const void* data, size_t len, size_t* written,
                     int*) override {
    ++writes;
    lengths.push_back(len);
    size_t n = std::min<size_t>(len, 3);
    out.append(static_cast<const char*>(data), n);
    if (written) *written = n;
    return SR_SUCCESS;
  }
  void Close() override {}
  int writes = 0;
  std::vector<size_t> lengths;
  std::string out;
};

TEST(StreamTest, WriteAllReadAllAndFlow) {
  TrickleStream sink;
  size_t written = 0;
  // WriteAll has to keep going until all 10 bytes are taken, 3 + 3 + 3 + 1, which is four writes.
  EXPECT_EQ(SR_SUCCESS, sink.WriteAll("0123456789", 10, &written, nullptr));
  EXPECT_EQ(10u, written);
  EXPECT_EQ(4, sink.writes);
  EXPECT_EQ("0123456789", sink.out);

  MemoryStream src("abc");
  char buf[8];
  size_t read = 0;
  // ReadAll asks for 8 bytes but the source holds 3. It returns those 3 with SR_EOS instead of
  // success.
  EXPECT_EQ(SR_EOS, src.ReadAll(buf, sizeof(buf), &read, nullptr));
  EXPECT_EQ(3u, read);

  // An empty source still writes once, with length 0.
  MemoryStream empty;
  TrickleStream counted;
  char flow_buf[4];
  EXPECT_EQ(SR_SUCCESS, Flow(&empty, flow_buf, sizeof(flow_buf), &counted));
  EXPECT_EQ(std::vector<size_t>{0}, counted.lengths);

  // With a 4-byte buffer and a sink that takes 3 bytes per call, Flow must still pass on every
  // byte, in order.
  MemoryStream data("0123456789");
  TrickleStream copy;
  EXPECT_EQ(SR_SUCCESS, Flow(&data, flow_buf, sizeof(flow_buf), &copy));
  EXPECT_EQ("0123456789", copy.out);

  TrickleStream blocked_source;
  NullStream null;
  // A source that only blocks makes Flow return SR_BLOCK.
  EXPECT_EQ(SR_BLOCK, Flow(&blocked_source, flow_buf, sizeof(flow_buf), &null));
}

// Reports success while taking or giving nothing; after 100 calls it fails
// (error -2), so that a caller that keeps asking ends instead of hanging.
class StalledStream : public StreamInterface {
 public:
  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void*, size_t, size_t* read, int* error) override {
    return Stall(read, error);
  }
  StreamResult Write(const void*, size_t, size_t* written, int* error) override {
    return Stall(written, error);
  }
  void Close() override {}
  int calls = 0;

 private:
  // Counts every call and fails from call 101 on. Until then each call succeeds with a count of 0.
  StreamResult Stall(size_t* count, int* error) {
    if (++calls > 100) {
      if (error) *error = -2;
      return SR_ERROR;
    }
    if (count) *count = 0;
    return SR_SUCCESS;
  }
};

// A stream that reports success without moving a byte ends the copy with an
// error at its first such answer.
TEST(StreamTest, NoProgressIsAnError) {
  char buf[4];
  struct Case {
    const char* name;
    std::function<StreamResult(StalledStream*, int*)> run;
    bool error_out;  // the operation has an error out
  } cases[] = {
      {"WriteAll", [&](StalledStream* s, int* error) {
         // written and read start at 9, so the expected 0 shows that the helper reset them.
         size_t written = 9;
         StreamResult r = s->WriteAll("abc", 3, &written, error);
         EXPECT_EQ(0u, written);
         return r;
       }, true},
      {"ReadAll", [&](StalledStream* s, int* error) {
         size_t read = 9;
         StreamResult r = s->ReadAll(buf, sizeof(buf), &read, error);
         EXPECT_EQ(0u, read);
         return r;
       }, true},
      {"Flow into it", [&](StalledStream* s, int*) {
         MemoryStream source("0123456789");
         return Flow(&source, buf, sizeof(buf), s);
       }, false},
      {"Flow from it", [&](StalledStream* s, int*) {
         NullStream sink;
         return Flow(s, buf, sizeof(buf), &sink);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledStream stalled;
    int error = 0;
    EXPECT_EQ(SR_ERROR, c.run(&stalled, &error));
    // Each operation must give up after a single call, long before the stream's own failure at
    // call 101. WriteAll and ReadAll report EIO instead of the stream's -2.
    EXPECT_EQ(1, stalled.calls);
    if (c.error_out) {
      EXPECT_EQ(EIO, error);
    }
  }
  // Nothing to move is no stall: an empty source still flows.
  MemoryStream empty;
  StalledStream sink;
  EXPECT_EQ(SR_SUCCESS, Flow(&empty, buf, sizeof(buf), &sink));
  // A zero-length WriteAll on the stalled stream also succeeds.
  EXPECT_EQ(SR_SUCCESS, sink.WriteAll("", 0, nullptr, nullptr));
}

// Writes are accepted and counted in full, reads fail with error -1, the size reads as 0 and
// Rewind fails.
TEST(StreamTest, NullStream) {
  NullStream s;
  size_t n = 0, size = 9;
  int error = 0;
  EXPECT_EQ(SR_SUCCESS, s.Write("abc", 3, &n, nullptr));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(SR_ERROR, s.Read(&size, 1, &n, &error));
  EXPECT_EQ(-1, error);
  EXPECT_TRUE(s.GetSize(&size));
  EXPECT_EQ(0u, size);
  EXPECT_FALSE(s.Rewind());
}

TEST(FileStreamTest, ReadWriteAndErrors) {
  TempFile file;
  const char* path = file.path();

  FileStream f;
  size_t n;
  char buf[8];
  EXPECT_EQ(SS_CLOSED, f.GetState());
  // With no file open, a read gives end of stream instead of an error.
  EXPECT_EQ(SR_EOS, f.Read(buf, 1, &n, nullptr));
  ASSERT_TRUE(f.Open(path, "w+"));
  EXPECT_EQ(SS_OPEN, f.GetState());
  ASSERT_EQ(SR_SUCCESS, f.Write("hello", 5, &n, nullptr));
  size_t size = 0;
  ASSERT_TRUE(FileStream::GetFileSize(path, &size));
  EXPECT_EQ(5u, size);  // every write is flushed
  ASSERT_TRUE(f.Rewind());
  EXPECT_EQ("hello", ReadRest(&f));
  EXPECT_EQ(SR_EOS, f.Read(buf, 1, &n, nullptr));
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(5u, size);

  // Opening again while a file is open replaces it. In "r" mode, writes fail with EBADF.
  ASSERT_TRUE(f.Open(path, "r"));
  int error = 0;
  EXPECT_EQ(SR_ERROR, f.Write("x", 1, &n, &error));
  EXPECT_EQ(EBADF, error);
  f.Close();
  EXPECT_EQ(SS_CLOSED, f.GetState());
  EXPECT_FALSE(f.Open("/nonexistent/dir/file", "r"));
}

TEST(FileStreamTest, PositionsBufferingAndReopening) {
  TempFile file;
  const char* path = file.path();

  FileStream f;
  size_t pos = 7, size = 7;
  // With no file open, every position and size call fails. The failed GetFileSize also leaves size
  // at its old value, 7.
  EXPECT_FALSE(f.DisableBuffering());
  EXPECT_FALSE(f.GetPosition(&pos));
  EXPECT_FALSE(f.SetPosition(0));
  EXPECT_FALSE(f.GetSize(&size));
  EXPECT_FALSE(FileStream::GetFileSize("/nonexistent/file", &size));
  EXPECT_EQ(7u, size);

  ASSERT_TRUE(f.OpenWithShare(path, "w+", 0));
  EXPECT_TRUE(f.DisableBuffering());
  size_t n;
  ASSERT_EQ(SR_SUCCESS, f.Write("abcdef", 6, &n, nullptr));
  ASSERT_TRUE(f.GetPosition(&pos));
  EXPECT_EQ(6u, pos);
  // GetPosition fails when given a null out, even on an open file.
  EXPECT_FALSE(f.GetPosition(nullptr));
  ASSERT_TRUE(f.SetPosition(2));
  char buf[8];
  ASSERT_EQ(SR_SUCCESS, f.Read(buf, 3, &n, nullptr));
  EXPECT_EQ("cde", std::string(buf, n));
  // A zero-byte read succeeds with count 0 instead of reporting the end.
  ASSERT_EQ(SR_SUCCESS, f.Read(buf, 0, &n, nullptr));
  EXPECT_EQ(0u, n);

  // Opening again drops the old file: the new one starts empty.
  ASSERT_TRUE(f.Open(path, "w"));
  ASSERT_TRUE(FileStream::GetFileSize(path, &size));
  EXPECT_EQ(0u, size);
  f.Close();
  // Writing to a closed FileStream gives SR_EOS, just like reading from one.
  EXPECT_EQ(SR_EOS, f.Write("x", 1, &n, nullptr));
}

// Raises events by hand and reports its own deletion.
class EventStream : public MemoryStream {
 public:
  explicit EventStream(bool* deleted) : deleted_(deleted) {}
  // Sets the caller's flag on destruction, so tests can see when an adapter deletes the stream it
  // wraps.
  ~EventStream() override { *deleted_ = true; }
  // Raises the given events with this stream as sender and error 0.
  void Raise(int events) { SignalEvent(this, events, 0); }

 private:
  bool* deleted_;
};

class Listener : public sigslot::has_slots {
 public:
  // Records the sender and flags of each event in order; the error is not kept.
  void OnEvent(StreamInterface* s, int events, int err) {
    seen.push_back(s);
    flags.push_back(events);
  }
  std::vector<StreamInterface*> seen;
  std::vector<int> flags;
};

TEST(StreamAdapterTest, ReraisesAsItselfAndOwnsWhatItWraps) {
  bool first_deleted = false, second_deleted = false;
  EventStream* first = new EventStream(&first_deleted);
  EventStream* second = new EventStream(&second_deleted);
  Listener listener;
  {
    StreamAdapterInterface adapter(first);
    adapter.SignalEvent.connect(&listener, &Listener::OnEvent);
    // An event from the wrapped stream arrives re-raised with the adapter as sender.
    first->Raise(SE_READ);
    ASSERT_EQ(1u, listener.seen.size());
    EXPECT_EQ(&adapter, listener.seen[0]);
    EXPECT_EQ(SE_READ, listener.flags[0]);

    adapter.Attach(first);  // the same stream: kept, reconnected once
    first->Raise(SE_WRITE);
    // Exactly one new event after re-attaching the same stream shows the connection was not
    // doubled.
    EXPECT_EQ(2u, listener.seen.size());
    EXPECT_FALSE(first_deleted);

    // Attaching a different stream deletes the one held before.
    adapter.Attach(second);
    EXPECT_TRUE(first_deleted);
    second->Raise(SE_CLOSE);
    EXPECT_EQ(3u, listener.seen.size());

    size_t n;
    // Writes and reads pass through to second, which is a MemoryStream.
    EXPECT_EQ(SR_SUCCESS, adapter.Write("ab", 2, &n, nullptr));
    EXPECT_TRUE(adapter.Rewind());
    EXPECT_EQ("ab", ReadRest(&adapter));

    // Detach hands the stream back without deleting it and stops forwarding its events.
    StreamInterface* taken = adapter.Detach();
    EXPECT_EQ(second, taken);
    second->Raise(SE_READ);
    EXPECT_EQ(3u, listener.seen.size());
    // Once re-attached, second is deleted along with the adapter at the end of the scope.
    adapter.Attach(taken);
  }
  EXPECT_TRUE(second_deleted);
}

TEST(StreamTest, LogStreamReceivesLines) {
  std::string text;
  // LogToStream installs the sink with its severity, and min_sev_ follows that severity.
  LogMessage::LogToStream(new StringStream(text), LS_INFO);
  EXPECT_EQ(LS_INFO, LogMessage::min_sev_);
  LOG(LS_WARNING) << "to the stream password=x";
  // LS_VERBOSE is below the sink's LS_INFO, so it is dropped.
  LOG(LS_VERBOSE) << "below";
  // Passing null removes the sink and sets both severities to kLogSeverityNone.
  LogMessage::LogToStream(nullptr, LS_INFO);
  EXPECT_EQ(kLogSeverityNone, LogMessage::stream_sev_);
  EXPECT_EQ(kLogSeverityNone, LogMessage::min_sev_);
  // Only the warning reaches the text, as one line ending in a newline, and the value after
  // password= is replaced by the privacy mark.
  EXPECT_EQ("to the stream password=## omitted for privacy ##\n", text);
}

}  // namespace
}  // namespace talk_base
