// Pieces shared by the transport tests: a listener for everything a
// transport signals, and a recording channel for a transport of the tests'
// own.
#ifndef TESTS_P2P_TRANSPORT_TEST_UTIL_H_
#define TESTS_P2P_TRANSPORT_TEST_UTIL_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "p2p/transport.h"
#include "p2p/transport_channel_impl.h"
#include "talk/base/thread.h"
#include "xmpp/xml_element.h"

namespace p2p_test {

// Everything a transport raises. Transport elements are printed and freed
// (the receiver owns them).
class TransportListener : public sigslot::has_slots {
 public:
  // Connects a slot to each of the transport's signals. Each vector then gathers one entry per
  // emission, in order, for the tests to compare afterwards. Because the listener is a has_slots,
  // these connections are dropped when it is destroyed.
  explicit TransportListener(cricket::Transport* transport)
      : transport_(transport) {
    transport->SignalConnecting.connect(this, &TransportListener::OnConnecting);
    transport->SignalReadableState.connect(this, &TransportListener::OnReadable);
    transport->SignalWritableState.connect(this, &TransportListener::OnWritable);
    transport->SignalRequestSignaling.connect(this,
                                              &TransportListener::OnRequest);
    transport->SignalTransportMessage.connect(this,
                                              &TransportListener::OnMessages);
    transport->SignalTransportError.connect(this, &TransportListener::OnError);
    transport->SignalChannelGone.connect(this, &TransportListener::OnGone);
  }

  // HasChannels at each SignalConnecting.
  std::vector<bool> connecting;
  std::vector<bool> readable;
  std::vector<bool> writable;
  int requests = 0;
  // One entry per signal, each element printed.
  std::vector<std::vector<std::string>> messages;
  std::vector<std::string> errors;        // the texts
  std::vector<std::string> error_extras;  // printed extra elements or ""
  std::vector<std::string> gone;

 private:
  // Records HasChannels as it stands at the moment of the signal. The tests expect {true, false}
  // when the last channel goes away while connecting.
  void OnConnecting(cricket::Transport* t) {
    connecting.push_back(t->HasChannels());
  }
  // Reads the transport's state at signal time, so the vector shows the states in sequence. For
  // example, two changes give {true, false}.
  void OnReadable(cricket::Transport* t) { readable.push_back(t->readable()); }
  void OnWritable(cricket::Transport* t) { writable.push_back(t->writable()); }
  void OnRequest(cricket::Transport*) { ++requests; }
  // The receiver owns the elements, so each one is printed and then deleted. One inner vector is
  // kept per signal, which keeps a batch together; the batch test finds both queued candidates in
  // messages[0].
  void OnMessages(cricket::Transport*,
                  const std::vector<buzz::XmlElement*>& elems) {
    std::vector<std::string> printed;
    for (buzz::XmlElement* elem : elems) {
      printed.push_back(elem->ToString());
      delete elem;
    }
    messages.push_back(printed);
  }
  // The error text and the printed extra element, or "" if there is none, are appended together.
  // Name and type are overwritten on each error, so they describe only the latest one; the address
  // tests expect "bad-request" and "modify".
  void OnError(cricket::Transport*, const buzz::XmlElement* stanza,
               const buzz::QName& name, const std::string& type,
               const std::string& text, const buzz::XmlElement* extra) {
    errors.push_back(text);
    error_extras.push_back(extra ? extra->ToString() : std::string());
    last_error_name = name.LocalPart();
    last_error_type = type;
  }
  void OnGone(cricket::Transport*, const std::string& name) {
    gone.push_back(name);
  }

 public:
  std::string last_error_name;
  std::string last_error_type;

 private:
  cricket::Transport* transport_;
};

// A channel that records what its transport asks of it and raises what a
// test tells it to.
class RecordingChannel : public cricket::TransportChannelImpl {
 public:
  RecordingChannel(const std::string& name, const std::string& type,
                   cricket::Transport* transport)
      : TransportChannelImpl(name, type), transport_(transport) {}
  // Bumps the shared counter on every deletion. The count is atomic because the threaded test
  // deletes channels on the worker.
  ~RecordingChannel() override { ++destroyed(); }

  // Reports the whole length as sent without sending anything.
  int SendPacket(const char*, size_t len) override {
    return static_cast<int>(len);
  }
  // Keeps each option as an (option, value) pair in call order and always reports success.
  int SetOption(talk_base::Socket::Option opt, int value) override {
    options.push_back(std::make_pair(static_cast<int>(opt), value));
    return 0;
  }
  int GetError() override { return 0; }
  cricket::Transport* GetTransport() override { return transport_; }
  void Connect() override { ++connects; }
  void Reset() override { ++resets; }
  void OnSignalingReady() override { ++signaling_ready; }
  // Stores the printed form so a test can check which channel got a forwarded element.
  void OnChannelMessage(buzz::XmlElement* msg) override {
    received.push_back(msg->ToString());
  }

  // A candidate-like element named after the text.
  void Emit(const std::string& text) {
    // Builds a candidate element in the "test:ns" namespace, with an id attribute holding the
    // text, and raises it as if it came from the channel. The transport then queues or sends it
    // wrapped in its own transport element.
    buzz::XmlElement* elem =
        new buzz::XmlElement(buzz::QName(true, "test:ns", "candidate"));
    elem->SetAttr(buzz::QName(true, "", "id"), text);
    SignalChannelMessage(this, elem);
  }
  using cricket::TransportChannel::set_readable;
  using cricket::TransportChannel::set_writable;
  using cricket::TransportChannel::SignalReadPacket;

  // Channels of this kind deleted so far (any thread).
  static std::atomic<int>& destroyed() {
    // A function-local static is initialised only once, so every channel shares the same count.
    static std::atomic<int> count(0);
    return count;
  }

  int connects = 0;
  int resets = 0;
  int signaling_ready = 0;
  std::vector<std::string> received;
  std::vector<std::pair<int, int>> options;

 private:
  cricket::Transport* transport_;
};

// A transport of the tests' own namespace whose channels are recording
// channels; it notes the thread each channel was made and deleted on.
class RecordingTransport : public cricket::Transport {
 public:
  RecordingTransport(talk_base::Thread* signaling, talk_base::Thread* worker)
      : Transport(signaling, worker, "test:ns") {}
  // Destroys the channels here rather than leaving it to the base. Inside the base destructor, a
  // virtual call would no longer reach DestroyTransportChannel below, so destroyed_on would not be
  // filled.
  ~RecordingTransport() override { DestroyAllChannels(); }

  // No offers or answers are made, and every incoming element is accepted, so the tests exercise
  // only the base class's logic.
  buzz::XmlElement* CreateTransportOffer() override { return nullptr; }
  buzz::XmlElement* CreateTransportAnswer() override { return nullptr; }
  bool OnTransportOffer(const buzz::XmlElement*) override { return true; }
  bool OnTransportAnswer(const buzz::XmlElement*) override { return true; }
  bool OnTransportMessage(const buzz::XmlElement*,
                          const buzz::XmlElement*) override {
    return true;
  }
  bool OnTransportError(const buzz::XmlElement*,
                        const buzz::XmlElement*) override {
    return true;
  }
  // The cast holds only because CreateTransportChannel makes nothing but RecordingChannels.
  RecordingChannel* Get(const std::string& name) {
    return static_cast<RecordingChannel*>(GetChannel(name));
  }
  RecordingChannel* Create(const std::string& name) {
    // Always uses type "t", which the tests read back as session_type().
    return static_cast<RecordingChannel*>(CreateChannel(name, "t"));
  }

  std::vector<talk_base::Thread*> created_on;
  std::vector<talk_base::Thread*> destroyed_on;

 protected:
  // Notes the calling thread, which the threaded test expects to be the worker and not the
  // signalling thread.
  cricket::TransportChannelImpl* CreateTransportChannel(
      const std::string& name, const std::string& type) override {
    created_on.push_back(talk_base::Thread::Current());
    return new RecordingChannel(name, type, this);
  }
  // Deletes the channel, which also increments RecordingChannel::destroyed().
  void DestroyTransportChannel(cricket::TransportChannelImpl* channel) override {
    destroyed_on.push_back(talk_base::Thread::Current());
    delete channel;
  }
};

}  // namespace p2p_test

#endif  // TESTS_P2P_TRANSPORT_TEST_UTIL_H_
