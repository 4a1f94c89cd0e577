/*
 * Checks the sigslot signals: calls in connection order, duplicate connections, virtual dispatch,
 * disconnect, and what happens when a receiver or a signal is destroyed, or when slots change the
 * connections during an emit. Receiver and DerivedReceiver append one entry per call to a shared
 * vector, so each test compares that vector with the expected order. Reentrant keeps a pointer to
 * the signal it is connected to, so its slots can disconnect or delete themselves or connect a new
 * receiver while the signal is walking its list.
 */
#include "talk/base/sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records every call in a shared log as "<name>:<argument>".
class Receiver : public sigslot::has_slots {
 public:
  Receiver(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void OnInt(int v) { log_->push_back(name_ + ":" + std::to_string(v)); }
  // The derived class overrides this, so the log shows which body ran.
  virtual void OnVirtual(int v) { log_->push_back(name_ + ":base"); }
  void OnNone() { log_->push_back(name_); }

 protected:
  std::string name_;
  std::vector<std::string>* log_;
};

class DerivedReceiver : public Receiver {
 public:
  using Receiver::Receiver;
  void OnVirtual(int v) override { log_->push_back(name_ + ":derived"); }
};

TEST(SigslotTest, EmitsInConnectionOrderAndTwiceForDoubleConnection) {
  std::vector<std::string> log;
  sigslot::signal1<int> sig;
  // Emitting with no connections does nothing.
  sig.emit(1);  // nothing connected: nothing happens
  Receiver a("a", &log), b("b", &log);
  sig.connect(&a, &Receiver::OnInt);
  sig.connect(&b, &Receiver::OnInt);
  // a is connected a second time, so the same emit calls it twice, in connection order.
  sig.connect(&a, &Receiver::OnInt);
  // Calling the signal works the same as emit.
  sig(7);
  EXPECT_EQ((std::vector<std::string>{"a:7", "b:7", "a:7"}), log);
}

TEST(SigslotTest, VirtualMemberDispatchesOnDynamicType) {
  std::vector<std::string> log;
  sigslot::signal1<int> sig;
  DerivedReceiver d("d", &log);
  // Both connections call the override, because the member pointer dispatches on the object's
  // dynamic type.
  sig.connect(static_cast<Receiver*>(&d), &Receiver::OnVirtual);
  sig.connect(&d, &Receiver::OnVirtual);  // base member, derived receiver
  sig.emit(0);
  EXPECT_EQ((std::vector<std::string>{"d:derived", "d:derived"}), log);
}

TEST(SigslotTest, DisconnectRemovesFirstConnectionOnlyAndIgnoresStrangers) {
  std::vector<std::string> log;
  sigslot::signal1<int> sig;
  Receiver a("a", &log), b("b", &log), stranger("s", &log);
  sig.connect(&a, &Receiver::OnInt);
  sig.connect(&b, &Receiver::OnInt);
  // Disconnecting a receiver that was never connected changes nothing.
  sig.disconnect(&stranger);
  sig.emit(1);
  sig.disconnect(&a);
  sig.emit(2);
  EXPECT_EQ((std::vector<std::string>{"a:1", "b:1", "b:2"}), log);
}

// gone is connected to two signals; after its scope ends, neither signal calls it.
TEST(SigslotTest, DestroyedReceiverLeavesEverySignal) {
  std::vector<std::string> log;
  sigslot::signal1<int> s1;
  sigslot::signal0<> s0;
  Receiver keep("k", &log);
  {
    Receiver gone("g", &log);
    s1.connect(&gone, &Receiver::OnInt);
    s0.connect(&gone, &Receiver::OnNone);
    s1.connect(&keep, &Receiver::OnInt);
  }
  s1.emit(3);
  s0.emit();
  EXPECT_EQ((std::vector<std::string>{"k:3"}), log);
}

TEST(SigslotTest, DestroyedSignalIsForgottenByItsReceivers) {
  std::vector<std::string> log;
  Receiver a("a", &log);
  sigslot::signal1<int> keep;
  keep.connect(&a, &Receiver::OnInt);
  {
    sigslot::signal1<int> sig;
    sig.connect(&a, &Receiver::OnInt);
    sig.connect(&a, &Receiver::OnInt);
    // sender_count counts each connection, so two connections to one signal give 2.
    EXPECT_EQ(2u, a.sender_count());
  }
  // Only the living signal is left: the receiver's destructor would
  // otherwise call into the dead one.
  ASSERT_EQ(1u, a.sender_count());
  keep.emit(4);
  EXPECT_EQ((std::vector<std::string>{"a:4"}), log);
}

// Slots that change the connection list while the signal walks it.
class Reentrant : public sigslot::has_slots {
 public:
  Reentrant(std::string name, std::vector<std::string>* log,
            sigslot::signal0<>* sig)
      : name_(std::move(name)), log_(log), sig_(sig) {}
  void DisconnectSelf() {
    log_->push_back(name_);
    sig_->disconnect(this);
  }
  // Only valid for a heap-allocated object, as the test below creates.
  void DeleteSelf() {
    log_->push_back(name_);
    delete this;
  }
  void ConnectLate() {
    log_->push_back(name_);
    // Only the first call creates the late receiver, which is owned here and destroyed with this
    // object.
    if (!late_) {
      late_ = std::make_unique<Reentrant>("late", log_, sig_);
      sig_->connect(late_.get(), &Reentrant::Plain);
    }
  }
  void Plain() { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  sigslot::signal0<>* sig_;
  std::unique_ptr<Reentrant> late_;
};

TEST(SigslotTest, SlotsMayDisconnectOrDestroyThemselvesDuringEmit) {
  std::vector<std::string> log;
  sigslot::signal0<> sig;
  Reentrant self_disconnect("d", &log, &sig);
  Reentrant* self_delete = new Reentrant("x", &log, &sig);
  Reentrant last("z", &log, &sig);
  sig.connect(&self_disconnect, &Reentrant::DisconnectSelf);
  sig.connect(self_delete, &Reentrant::DeleteSelf);
  sig.connect(&last, &Reentrant::Plain);
  sig.emit();
  sig.emit();
  // The first emit calls all three. The second calls only z, since d disconnected itself and x
  // deleted itself.
  EXPECT_EQ((std::vector<std::string>{"d", "x", "z", "z"}), log);
}

TEST(SigslotTest, ReceiverConnectedDuringEmitIsCalledByTheSameEmit) {
  std::vector<std::string> log;
  sigslot::signal0<> sig;
  Reentrant first("a", &log, &sig);
  Reentrant second("b", &log, &sig);
  sig.connect(&first, &Reentrant::ConnectLate);
  sig.connect(&second, &Reentrant::Plain);
  sig.emit();
  // The receiver connected during the emit is called by that same emit, after b.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "late"}), log);
}

TEST(SigslotTest, SixArgumentSignalPassesReferencesThrough) {
  struct Sink : sigslot::has_slots {
    void On(int a, const std::string& b, char c, double d, long e, int* f) {
      // Keeps the address to show that the reference reached the slot, not a copy.
      seen = &b;
      *f = a + c + static_cast<int>(d) + static_cast<int>(e);
    }
    const std::string* seen = nullptr;
  } sink;
  sigslot::signal6<int, const std::string&, char, double, long, int*> sig;
  sig.connect(&sink, &Sink::On);
  std::string text = "x";
  int out = 0;
  sig.emit(1, text, 2, 3.0, 4L, &out);
  EXPECT_EQ(&text, sink.seen);
  // 1 + 2 + 3 + 4 = 10, the char and the double being converted to int.
  EXPECT_EQ(10, out);
}

}  // namespace
