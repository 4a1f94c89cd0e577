// One session manager with the media session client, talking through the
// in-memory router to scripted peers whose stanzas the test writes.
#ifndef TESTS_SESSION_SESSION_FIXTURE_H_
#define TESTS_SESSION_SESSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/media_content_description.h"
#include "session/media_session_client.h"
#include "session/session.h"
#include "session/session_manager.h"
#include "session/session_messages.h"
#include "talk/base/thread.h"
#include "tests/session/session_router.h"
#include "tests/session/test_call.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace session_test {

// This side, another resource of the same account (the desktop server in
// the server mode's view), and a stranger.
const char kMe[] = "me@example.com/viewer";
const char kPeer[] = "me@example.com/zelserver";
const char kPeer2[] = "me@example.com/zelother";
const char kStranger[] = "mallory@example.net/x";

const char kNsSession[] = "http://www.google.com/session";
const char kNsP2p[] = "http://www.google.com/transport/p2p";

// One line per stanza: "ack", "error <condition> <text>", or the session
// message type, with " to <jid>" when it is not addressed to the peer.
inline std::string Summary(const buzz::XmlElement* stanza,
                           const std::string& peer) {
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  std::string out;
  if (type == buzz::STR_RESULT) {
    out = "ack";
  } else if (type == buzz::STR_ERROR) {
    const buzz::XmlElement* error = stanza->FirstNamed(buzz::QN_ERROR);
    out = "error";
    if (error) {
      const buzz::XmlElement* cond = error->FirstElement();
      if (cond) out += " " + cond->Name().LocalPart();
      out += " " + error->TextNamed(buzz::QN_STANZA_TEXT);
    }
  } else if (const buzz::XmlElement* session =
                 stanza->FirstNamed(cricket::QN_SESSION)) {
    out = session->Attr(buzz::QN_TYPE);
  } else {
    out = "?";
  }
  if (stanza->Attr(buzz::QN_TO) != peer)
    out += " to " + stanza->Attr(buzz::QN_TO);
  return out;
}

class ScriptedPeerTest : public ::testing::Test,
                         public sigslot::has_slots {
 public:
  explicit ScriptedPeerTest(
      cricket::MediaSessionClient::Mode mode =
          cricket::MediaSessionClient::kServerMode)
      : manager_(nullptr, nullptr),
        client_(buzz::Jid(kMe), &manager_, &calls_, mode) {
    router_.Attach(&manager_, kMe);
    for (const char* peer : {kPeer, kPeer2, kStranger})
      router_.AttachSink(peer);
    manager_.SignalSessionCreate.connect(this,
                                         &ScriptedPeerTest::OnSessionCreate);
    manager_.SignalSessionDestroy.connect(this,
                                          &ScriptedPeerTest::OnSessionDestroy);
  }

  ~ScriptedPeerTest() override {
    manager_.TerminateAll();
    Settle();
  }

  // A session message from `from` to this side, in the stream's form.
  void Receive(const std::string& from, const std::string& type,
               const std::string& sid, const std::string& initiator,
               const std::string& children, const std::string& iq_type = "set") {
    std::string text = "<iq to=\"" + std::string(kMe) + "\" type=\"" +
                       iq_type + "\" id=\"p" + std::to_string(++peer_ids_) +
                       "\"><session xmlns=\"" + kNsSession + "\" type=\"" +
                       type + "\" id=\"" + sid + "\" initiator=\"" +
                       initiator + "\">" + children + "</session></iq>";
    ReceiveText(from, text);
  }
  void ReceiveText(const std::string& from, const std::string& text) {
    std::unique_ptr<buzz::XmlElement> stanza(ParseStreamText(text));
    ASSERT_TRUE(stanza) << text;
    router_.Inject(from, stanza.get());
    Settle();
  }

  // An initiate of the rvideo type from `from`, offering the P2P transport
  // unless bare.
  void ReceiveInitiate(const std::string& from, const std::string& sid,
                       bool offer_transport = true) {
    Receive(from, "initiate", sid, from,
            "<description xmlns=\"" + cricket::NS_GOOGLE_SESSION_RV + "\"/>" +
                (offer_transport
                     ? "<transport xmlns=\"" + std::string(kNsP2p) + "\"/>"
                     : std::string()));
  }

  // An outgoing rvideo session of a new call, initiated to `to`.
  cricket::Session* Initiate(const std::string& to) {
    cricket::MediaCall* call = client_.CreateCall(false, false);
    cricket::Session* session =
        client_.CreateSession(call, cricket::NS_GOOGLE_SESSION_RV);
    session->Initiate(to, nullptr,
                      cricket::MediaSessionClient::CreateOffer(
                          cricket::NS_GOOGLE_SESSION_RV, false, ""));
    Settle();
    return session;
  }

  // The peer answers the last stanza this side sent with an error of that
  // type, or never answers it.
  void ReplyToLast(const std::string& error_type) {
    std::unique_ptr<buzz::XmlElement> sent(LastSent());
    std::unique_ptr<buzz::XmlElement> reply(cricket::NewErrorMessage(
        sent.get(), buzz::QN_STANZA_BAD_REQUEST, error_type, "", nullptr));
    router_.Inject(sent->Attr(buzz::QN_TO), reply.get());
    Settle();
  }
  void NoAnswerToLast() {
    std::unique_ptr<buzz::XmlElement> sent(LastSent());
    manager_.OnFailedSend(sent.get(), nullptr);
    Settle();
  }
  buzz::XmlElement* LastSent() {
    const auto& all = router_.transcript();
    for (size_t i = all.size(); i-- > 0;)
      if (all[i].from == kMe && !all[i].injected)
        return ParseStreamText(all[i].stamped);
    return nullptr;
  }

  // Summaries of the stanzas sent since the last call.
  std::vector<std::string> Sent(const std::string& peer = kPeer) {
    std::vector<std::string> out;
    const auto& all = router_.transcript();
    for (; seen_ < all.size(); ++seen_) {
      if (all[seen_].from != kMe || all[seen_].injected) continue;
      std::unique_ptr<buzz::XmlElement> stanza(
          ParseStreamText(all[seen_].text));
      out.push_back(Summary(stanza.get(), peer));
    }
    return out;
  }

  bool Alive(cricket::Session* session) const {
    return live_.count(session) != 0;
  }
  cricket::Session* Find(const std::string& sid, const std::string& initiator) {
    return manager_.GetSession(cricket::SessionID(sid, initiator));
  }

  // State changes of every session, in order, by session.
  std::map<cricket::Session*, std::vector<int>> states_;

  talk_base::AutoThread thread_;
  cricket::SessionManager manager_;
  TestCallFactory calls_;
  cricket::MediaSessionClient client_;
  SessionRouter router_;

 private:
  void OnSessionCreate(cricket::Session* session, bool received) {
    live_.insert({session, true});
    session->SignalState.connect(this, &ScriptedPeerTest::OnState);
  }
  void OnSessionDestroy(cricket::Session* session) { live_.erase(session); }
  void OnState(cricket::Session* session, cricket::Session::State state) {
    states_[session].push_back(state);
  }

  std::map<cricket::Session*, bool> live_;
  size_t seen_ = 0;

 protected:
  int next_sid_ = 100;

 private:
  int peer_ids_ = 0;
};

}  // namespace session_test

#endif  // TESTS_SESSION_SESSION_FIXTURE_H_
