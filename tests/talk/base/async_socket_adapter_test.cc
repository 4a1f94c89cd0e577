/*
 * Tests that adapters stacked on a fake socket pass each event of the innermost socket up with the
 * outermost object as sender, and keep the error codes of close and error events. The first test
 * also checks that an error set by a subclass reaches the bottom socket and that one delete ends
 * the whole stack. The second test builds an adapter over a plain socket: no event is passed on,
 * but Recv still reads the queued bytes.
 */
#include "talk/base/async_socket_adapter.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/talk/base/fake_async_socket.h"

namespace talk_base {
namespace {

// Records each event as a (sender, error) pair, with -1 for events that carry no error code, so
// one vector shows both order and origin.
class Listener : public sigslot::has_slots {
 public:
  void Watch(AsyncSocket* s) {
    s->SignalReadEvent.connect(this, &Listener::OnOne);
    s->SignalWriteEvent.connect(this, &Listener::OnOne);
    s->SignalConnectEvent.connect(this, &Listener::OnOne);
    s->SignalCloseEvent.connect(this, &Listener::OnTwo);
    s->SignalErrorEvent.connect(this, &Listener::OnTwo);
  }
  void OnOne(AsyncSocket* s) { seen.push_back({s, -1}); }
  void OnTwo(AsyncSocket* s, int err) { seen.push_back({s, err}); }
  std::vector<std::pair<AsyncSocket*, int>> seen;
};

// An adapter with a protocol of its own that stores its error in the
// socket beneath.
class FailingAdapter : public AsyncSocketAdapter {
 public:
  explicit FailingAdapter(AsyncSocket* s) : AsyncSocketAdapter(s) {}
  int Send(const void*, size_t) override {
    SetError(EACCES);
    return -1;
  }
};

TEST(AsyncSocketAdapterTest, ListenersSeeTheOutermostObject) {
  int deletions = 0;
  auto* inner = new FakeAsyncSocket(&deletions);
  auto* middle = new AsyncSocketAdapter(inner);
  auto* outer = new FailingAdapter(middle);
  Listener listener;
  listener.Watch(outer);
  inner->SignalReadEvent(inner);
  inner->SignalWriteEvent(inner);
  inner->SignalConnectEvent(inner);
  inner->SignalCloseEvent(inner, 7);
  inner->SignalErrorEvent(inner, 9);
  // Five events in the order raised, each naming outer, not inner or middle.
  std::vector<std::pair<AsyncSocket*, int>> want = {
      {outer, -1}, {outer, -1}, {outer, -1}, {outer, 7}, {outer, 9}};
  EXPECT_EQ(want, listener.seen);

  EXPECT_EQ(-1, outer->Send("x", 1));
  EXPECT_EQ(EACCES, outer->GetError());
  // SetError on outer lands two layers down, in the fake socket itself.
  EXPECT_EQ(EACCES, inner->GetError());

  delete outer;  // the whole stack goes, each layer once
  EXPECT_EQ(1, deletions);
}

TEST(AsyncSocketAdapterTest, PlainSocketRaisesNothing) {
  auto* inner = new FakeAsyncSocket();
  // The cast picks the constructor taking a plain Socket, so the signals of inner are not
  // forwarded and listener should stay empty.
  AsyncSocketAdapter adapter(static_cast<Socket*>(inner));
  Listener listener;
  listener.Watch(&adapter);
  inner->SignalReadEvent(inner);
  EXPECT_TRUE(listener.seen.empty());
  inner->QueueData("ab");
  char buf[4];
  // "ab" is 2 bytes and fits the 4-byte buffer, so Recv returns 2.
  EXPECT_EQ(2, adapter.Recv(buf, sizeof(buf)));
}

}  // namespace
}  // namespace talk_base
