// An in-memory XMPP server for session managers in one process.
//
// Every stanza a manager sends is printed the way the stream carries it,
// stamped with its sender's full JID (replacing any "from" the sender
// wrote, as a server does), given an id when it has none, parsed again
// and delivered by a posted message on the signalling thread: result and
// error answers to the manager's own stanzas through OnIncomingResponse
// and OnFailedSend, session messages through OnIncomingMessage. A stanza
// for an address nobody holds is bounced with service-unavailable.
//
// Tests read the transcript (one entry per stanza, in sending order) and
// may look at or drop stanzas with the filter. Everything runs on the
// signalling thread that constructs the router.
#ifndef TESTS_SESSION_SESSION_ROUTER_H_
#define TESTS_SESSION_SESSION_ROUTER_H_

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/session_manager.h"
#include "session/session_messages.h"
#include "talk/base/message_handler.h"
#include "talk/base/thread.h"
#include "tests/p2p/port_test_util.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"

namespace session_test {

// The stream's form of a stanza: jabber:client is the default namespace
// there, so the stanza's own elements print without a declaration.
inline std::string StreamText(const buzz::XmlElement* stanza) {
  std::ostringstream out;
  const std::string predeclared[] = {"", "jabber:client"};
  stanza->Print(&out, predeclared, 2);
  return out.str();
}

// Reads one stanza as it arrives inside the stream; null when malformed.
inline buzz::XmlElement* ParseStreamText(const std::string& text) {
  std::unique_ptr<buzz::XmlElement> stream(buzz::XmlElement::FromString(
      "<stream xmlns=\"jabber:client\">" + text + "</stream>"));
  if (!stream || !stream->FirstElement()) return nullptr;
  return new buzz::XmlElement(*stream->FirstElement());
}

struct RoutedStanza {
  std::string from;
  std::string text;     // as the sender wrote it
  std::string stamped;  // as delivered: with "from" and an id
  bool injected;        // by the test, not sent by a manager
};

class SessionRouter : public talk_base::MessageHandler {
 public:
  SessionRouter() : thread_(talk_base::Thread::Current()) {}
  ~SessionRouter() override { thread_->Clear(this); }

  void Attach(cricket::SessionManager* manager, const std::string& jid) {
    endpoints_.emplace_back(new Endpoint(this, manager, jid));
  }
  // A scripted peer: stanzas to it are only kept in the transcript.
  void AttachSink(const std::string& jid) {
    endpoints_.emplace_back(new Endpoint(this, nullptr, jid));
  }

  // Called with every stamped stanza before it is delivered; it may change
  // the stanza, and false drops it.
  std::function<bool(buzz::XmlElement*)> filter;

  const std::vector<RoutedStanza>& transcript() const { return transcript_; }
  // Entries of the transcript that contain the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const RoutedStanza& s : transcript_)
      if (s.text.find(text) != std::string::npos) ++n;
    return n;
  }
  // Stanzas not yet delivered.
  size_t in_flight() const { return in_flight_; }

  // Hands a stanza to the managers as if the server had routed it from
  // `from` (the caller keeps stanza).
  void Inject(const std::string& from, const buzz::XmlElement* stanza) {
    Route(from, stanza, true);
  }

 private:
  class Endpoint : public sigslot::has_slots {
   public:
    Endpoint(SessionRouter* router, cricket::SessionManager* manager,
             const std::string& jid)
        : router(router), manager(manager), jid(jid) {
      if (manager)
        manager->SignalOutgoingMessage.connect(this, &Endpoint::OnOutgoing);
    }
    void OnOutgoing(const buzz::XmlElement* stanza) {
      router->Route(jid, stanza, false);
    }
    SessionRouter* router;
    cricket::SessionManager* manager;
    std::string jid;
  };

  struct Delivery : public talk_base::MessageData {
    std::unique_ptr<buzz::XmlElement> stanza;
  };

  Endpoint* Find(const std::string& jid) {
    buzz::Jid wanted(jid);
    for (auto& endpoint : endpoints_)
      if (wanted.IsValid() && buzz::Jid(endpoint->jid) == wanted)
        return endpoint.get();
    return nullptr;
  }

  void Route(const std::string& from, const buzz::XmlElement* stanza,
             bool injected) {
    const std::string text = StreamText(stanza);
    Delivery* delivery = new Delivery;
    delivery->stanza.reset(ParseStreamText(text));
    ASSERT_NE(nullptr, delivery->stanza) << text;
    buzz::XmlElement* parsed = delivery->stanza.get();
    parsed->SetAttr(buzz::QN_FROM, from);
    const std::string& type = parsed->Attr(buzz::QN_TYPE);
    if (type == buzz::STR_SET || type == buzz::STR_GET) {
      if (!parsed->HasAttr(buzz::QN_ID))
        parsed->AddAttr(buzz::QN_ID, "r" + std::to_string(++next_id_));
      sent_[parsed->Attr(buzz::QN_ID)].reset(new buzz::XmlElement(*parsed));
    }
    transcript_.push_back({from, text, StreamText(parsed), injected});
    if (filter && !filter(parsed)) {
      delete delivery;
      return;
    }
    ++in_flight_;
    thread_->Post(this, 0, delivery);
  }

  void OnMessage(talk_base::Message* msg) override {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(msg->pdata));
    --in_flight_;
    const buzz::XmlElement* stanza = delivery->stanza.get();
    Endpoint* to = Find(stanza->Attr(buzz::QN_TO));
    const std::string& type = stanza->Attr(buzz::QN_TYPE);
    if (to && !to->manager) return;  // a scripted peer
    if (!to) {
      if (type == buzz::STR_SET || type == buzz::STR_GET) {
        std::unique_ptr<buzz::XmlElement> bounce(
            cricket::NewErrorMessage(stanza,
                                     buzz::QN_STANZA_SERVICE_UNAVAILABLE,
                                     "cancel", "", nullptr));
        Route(stanza->Attr(buzz::QN_TO), bounce.get(), false);
      }
      return;
    }
    if (type == buzz::STR_RESULT || type == buzz::STR_ERROR) {
      auto it = sent_.find(stanza->Attr(buzz::QN_ID));
      if (it == sent_.end()) return;
      std::unique_ptr<buzz::XmlElement> sent(it->second.release());
      sent_.erase(it);
      if (type == buzz::STR_RESULT)
        to->manager->OnIncomingResponse(sent.get(), stanza);
      else
        to->manager->OnFailedSend(sent.get(), stanza);
      return;
    }
    if (to->manager->IsSessionMessage(stanza))
      to->manager->OnIncomingMessage(stanza);
  }

  talk_base::Thread* thread_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::vector<RoutedStanza> transcript_;
  std::map<std::string, std::unique_ptr<buzz::XmlElement>> sent_;
  size_t in_flight_ = 0;
  int next_id_ = 0;
};

// Delivers everything that is ready on the current thread, and what that
// posts in turn, without waiting for anything delayed.
inline void Settle() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  for (int i = 0; i < 100000 && thread->GetDelay() == 0; ++i) {
    talk_base::Message msg;
    if (!thread->Get(&msg, 0)) break;
    thread->Dispatch(&msg);
  }
}

// Serves the current thread until done() holds (true) or ms have passed.
inline bool RunUntil(const std::function<bool()>& done, int ms) {
  return p2p_test::RunUntil(talk_base::Thread::Current(), done, ms);
}

}  // namespace session_test

#endif  // TESTS_SESSION_SESSION_ROUTER_H_
