// The transport of one session: owns the session's transport channels of
// one transport type (named by its namespace) and bridges the two threads
// a session spans.
//
// Threads: the session calls every public operation on the signalling
// thread, and the transport raises every signal there. The channels, their
// ports and connections live on the worker thread: creating and destroying
// a channel are synchronous sends to the worker (the caller waits, so a
// channel returned by CreateChannel is complete and a destroyed one is gone
// on return); connect, reset, signalling-ready and received candidate
// elements are posted to it. The channels' readable and writable changes,
// their requests for signalling and their outgoing candidate elements come
// back as messages posted to the signalling thread; candidate elements are
// batched, all those queued between two flushes travelling in one signal.
// When both threads are one, the same code runs without waiting.
//
// Locking: crit_ guards the channel map, the channels' last reported
// states and the queue of outgoing elements, and is held only while they
// are read or changed, never while a channel runs, so that a channel may
// call back into the transport (GetChannel) from anything the transport
// asks of it. The map changes only on the worker thread, so the worker
// walks a copy of it without the lock.
//
// Ownership: the transport owns its channels (deleted through
// DestroyTransportChannel) and the queued elements. A derived transport
// destroys all channels in its own destructor, before this part goes.
#ifndef P2P_TRANSPORT_H_
#define P2P_TRANSPORT_H_

#include <map>
#include <string>
#include <vector>

#include "p2p/constants.h"
#include "talk/base/critical_section.h"
#include "talk/base/message_handler.h"
#include "talk/base/sigslot.h"
#include "talk/base/socket_address.h"

namespace buzz {
class XmlElement;
}  // namespace buzz

namespace talk_base {
class Thread;
}  // namespace talk_base

namespace cricket {

class TransportChannel;
class TransportChannelImpl;

// What the messages that create, destroy and feed a channel carry.
struct ChannelParams : public talk_base::MessageData {
  ChannelParams() : channel(nullptr), elem(nullptr) {}
  ChannelParams(const std::string& name, const std::string& session_type)
      : name(name), session_type(session_type), channel(nullptr),
        elem(nullptr) {}
  ChannelParams(const std::string& name, buzz::XmlElement* elem)
      : name(name), channel(nullptr), elem(elem) {}
  // Owns elem: a message cleared before it ran loses nothing but memory.
  ~ChannelParams() override;

  std::string name;
  std::string session_type;
  TransportChannelImpl* channel;  // the result of a create
  buzz::XmlElement* elem;         // a received candidate element
};

class Transport : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  // Message ids; the transport is the handler of each.
  enum {
    MSG_CREATECHANNEL = 1,      // worker, sent
    MSG_DESTROYCHANNEL = 2,     // worker, sent
    MSG_DESTROYALLCHANNELS = 3, // worker, sent
    MSG_CONNECTCHANNELS = 4,    // worker
    MSG_RESETCHANNELS = 5,      // worker
    MSG_ONSIGNALINGREADY = 6,   // worker
    MSG_FORWARDCHANNELMESSAGE = 7,  // worker
    MSG_READSTATE = 8,          // signalling
    MSG_WRITESTATE = 9,         // signalling
    MSG_REQUESTSIGNALING = 10,  // signalling
    MSG_ONCHANNELMESSAGE = 11,  // signalling
    MSG_CONNECTING = 12,        // signalling
  };

  // type is the transport's namespace. The threads are the session
  // manager's; a null worker means the signalling thread does the channel
  // work too.
  Transport(talk_base::Thread* signaling_thread,
            talk_base::Thread* worker_thread, const std::string& type);
  ~Transport() override;

  talk_base::Thread* signaling_thread() { return signaling_thread_; }
  talk_base::Thread* worker_thread() { return worker_thread_; }
  // The transport's namespace, which is also its name.
  const std::string& type() const { return type_; }
  const std::string& name() const { return type_; }
  // Whether any channel is readable (writable), as last reported on the
  // signalling thread.
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }
  // Worker thread: set by a connect, cleared by a reset.
  bool connect_requested() const { return connect_requested_; }

  // Signalling thread. A name the transport already holds gives the
  // existing channel.
  TransportChannelImpl* CreateChannel(const std::string& name,
                                      const std::string& session_type);
  void DestroyChannel(const std::string& name);
  void DestroyAllChannels();
  void ConnectChannels();
  void ResetChannels();
  void OnSignalingReady();
  bool HasChannels();
  // Any thread: the channel of that name or null.
  TransportChannelImpl* GetChannel(const std::string& name);
  // Takes elem and hands it to the channel of that name on the worker.
  void ForwardChannelMessage(const std::string& name, buzz::XmlElement* elem);

  // Raises SignalTransportError (bad-request, "modify") and returns false.
  // The caller keeps extra_info (may be null). Without a stanza there is
  // nothing to answer and nothing is raised: the channels read again, on
  // the worker thread, elements that passed these checks already.
  bool BadRequest(const buzz::XmlElement* stanza, const std::string& text,
                  const buzz::XmlElement* extra_info);
  // Reads and checks the address and port of a received candidate element;
  // false, after the error signal, when they are unusable. Only literal
  // IPv4 addresses are taken: a peer-supplied name is never looked up.
  bool ParseAddress(const buzz::XmlElement* stanza,
                    const buzz::XmlElement* elem,
                    talk_base::SocketAddress* address);

  void OnMessage(talk_base::Message* msg) override;

  // The transport's element in an initiate, and in a transport-accept; the
  // caller owns them.
  virtual buzz::XmlElement* CreateTransportOffer() = 0;
  virtual buzz::XmlElement* CreateTransportAnswer() = 0;
  virtual bool OnTransportOffer(const buzz::XmlElement* elem) = 0;
  virtual bool OnTransportAnswer(const buzz::XmlElement* elem) = 0;
  // A transport element the peer sent inside stanza.
  virtual bool OnTransportMessage(const buzz::XmlElement* msg,
                                  const buzz::XmlElement* stanza) = 0;
  // The peer answered the session message msg with the error child elem;
  // false makes the error fatal for the session.
  virtual bool OnTransportError(const buzz::XmlElement* msg,
                                const buzz::XmlElement* elem) = 0;

  // Raised with (this).
  sigslot::signal1<Transport*> SignalReadableState;
  sigslot::signal1<Transport*> SignalWritableState;
  // Connecting started with at least one channel, or the last channel went
  // while connecting; HasChannels tells which.
  sigslot::signal1<Transport*> SignalConnecting;
  sigslot::signal1<Transport*> SignalRequestSignaling;
  // Transport elements for the session to send; the receiver owns them.
  sigslot::signal2<Transport*, const std::vector<buzz::XmlElement*>&>
      SignalTransportMessage;
  // An error reply is due for stanza: (transport, stanza, condition, type,
  // text, extra element or null).
  sigslot::signal6<Transport*, const buzz::XmlElement*, const buzz::QName&,
                   const std::string&, const std::string&,
                   const buzz::XmlElement*>
      SignalTransportError;
  // The peer has no channel of that name.
  sigslot::signal2<Transport*, const std::string&> SignalChannelGone;

 protected:
  // Worker thread.
  virtual TransportChannelImpl* CreateTransportChannel(
      const std::string& name, const std::string& session_type) = 0;
  virtual void DestroyTransportChannel(TransportChannelImpl* channel) = 0;
  // Signalling thread, after OnSignalingReady has posted the channels'
  // part.
  virtual void OnTransportSignalingReady() {}
  // Signalling thread: the channels' elements queued since the last flush,
  // oldest first, now owned by the callee. This form wraps each in a
  // transport element of its own.
  virtual void OnTransportChannelMessages(
      const std::vector<buzz::XmlElement*>& msgs);

 private:
  struct ChannelEntry {
    TransportChannelImpl* channel;
    bool readable;
    bool writable;
  };
  typedef std::map<std::string, ChannelEntry> ChannelMap;

  // Worker thread.
  void CreateChannel_w(ChannelParams* params);
  void DestroyChannel_w(const std::string& name);
  void DestroyAllChannels_w();
  void ConnectChannels_w();
  void ResetChannels_w();
  void OnSignalingReady_w();
  void ForwardChannelMessage_w(ChannelParams* params);
  // The channels now, in name order.
  std::vector<TransportChannelImpl*> Channels();
  void OnChannelReadableState(TransportChannel* channel);
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRequestSignaling();
  void OnChannelMessage(TransportChannelImpl* channel, buzz::XmlElement* msg);
  // Stores the channel's flags for the signalling side's next look.
  void RecordState(TransportChannel* channel);

  // Signalling thread.
  // Whether the flag is set for any channel, as last recorded.
  bool AnyChannel(bool ChannelEntry::*flag);
  void OnChannelReadableState_s();
  void OnChannelWritableState_s();
  void OnChannelMessage_s();

  talk_base::Thread* signaling_thread_;
  talk_base::Thread* worker_thread_;
  std::string type_;
  bool readable_;
  bool writable_;
  bool connect_requested_;
  ChannelMap channels_;
  std::vector<buzz::XmlElement*> messages_;
  talk_base::CriticalSection crit_;
};

}  // namespace cricket

#endif  // P2P_TRANSPORT_H_
