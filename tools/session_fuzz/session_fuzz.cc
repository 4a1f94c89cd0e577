// Feeds peer stanzas to a session manager the way the XMPP stream hands
// them over: the input is the text of one or more stanzas inside the
// stream (jabber:client is the default namespace), each stamped with the
// sender the server would put on it (the input's own "from", when there is
// one, else the own account's other resource, the peer the server mode
// accepts).
//
// The manager serves the media session client in the server mode, with an
// outgoing session already waiting for the peer's answer ("$SID" in the
// input stands for its id), so that stanzas reach new sessions, existing
// ones and error handling alike. Answers that are no session message are
// taken as answers to that session's initiate. After each stanza the
// posted work runs. Checks: everything the manager sends prints and reads
// again as XML, and once everything is terminated no session is left.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>

#include "session/media_call.h"
#include "session/media_content_description.h"
#include "session/media_session_client.h"
#include "session/session.h"
#include "session/session_manager.h"
#include "talk/base/thread.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace {

const char kMe[] = "me@example.com/viewer";
const char kPeer[] = "me@example.com/zelserver";

// Accepts every session it is handed. It makes no channels: they would
// gather candidates on the host's interfaces.
class FuzzCall : public cricket::MediaCall {
 public:
  uint32_t id() const override { return 1; }
  bool IncomingSession(cricket::Session* session,
                       const cricket::SessionDescription* offer) override {
    session->Accept(cricket::MediaSessionClient::CreateAnswer(offer));
    return true;
  }
  void RemoveSession(cricket::Session* session) override {}
  void EnableChannels(bool enable) override {}
  void Join(cricket::MediaCall* other, bool enable) override {}
};

class FuzzCalls : public cricket::MediaCallFactory {
 public:
  cricket::MediaCall* CreateCall(cricket::MediaSessionClient* client,
                                 bool video, bool second_flag) override {
    return new FuzzCall;
  }
};

// What the manager sends must be XML a peer can read; counts sessions.
class Watch : public sigslot::has_slots {
 public:
  void OnOutgoing(const buzz::XmlElement* stanza) {
    std::unique_ptr<buzz::XmlElement> again(
        buzz::XmlElement::FromString(stanza->ToString()));
    if (!again) __builtin_trap();
    last.reset(again.release());
  }
  void OnCreate(cricket::Session* session, bool received) { ++live; }
  void OnDestroy(cricket::Session* session) { --live; }

  // The last stanza sent, as the peer received it.
  std::unique_ptr<buzz::XmlElement> last;
  int live = 0;
};

void RunReady(talk_base::Thread* thread) {
  for (int i = 0; i < 10000 && thread->GetDelay() == 0; ++i) {
    talk_base::Message msg;
    if (!thread->Get(&msg, 0)) break;
    thread->Dispatch(&msg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static talk_base::AutoThread* thread = new talk_base::AutoThread;
  cricket::SessionManager manager(nullptr, nullptr);
  FuzzCalls calls;
  Watch watch;
  manager.SignalOutgoingMessage.connect(&watch, &Watch::OnOutgoing);
  manager.SignalSessionCreate.connect(&watch, &Watch::OnCreate);
  manager.SignalSessionDestroy.connect(&watch, &Watch::OnDestroy);
  {
    cricket::MediaSessionClient client(buzz::Jid(kMe), &manager, &calls,
                                       cricket::MediaSessionClient::kServerMode);
    cricket::MediaCall* call = client.CreateCall(false, false);
    cricket::Session* outgoing =
        client.CreateSession(call, cricket::NS_GOOGLE_SESSION_DC);
    outgoing->Initiate(kPeer, nullptr,
                       cricket::MediaSessionClient::CreateOffer(
                           cricket::NS_GOOGLE_SESSION_DC, false, ""));
    std::unique_ptr<buzz::XmlElement> initiate(watch.last.release());
    RunReady(thread);

    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("$SID"); at != std::string::npos;
         at = text.find("$SID", at))
      text.replace(at, 4, outgoing->id().id_text());
    std::unique_ptr<buzz::XmlElement> stream(buzz::XmlElement::FromString(
        "<stream xmlns=\"jabber:client\">" + text + "</stream>"));

    for (const buzz::XmlElement* child = stream ? stream->FirstElement()
                                                : nullptr;
         child; child = child->NextElement()) {
      buzz::XmlElement stanza(*child);
      if (!stanza.HasAttr(buzz::QN_FROM)) stanza.AddAttr(buzz::QN_FROM, kPeer);
      const std::string& type = stanza.Attr(buzz::QN_TYPE);
      if (manager.IsSessionMessage(&stanza)) {
        manager.OnIncomingMessage(&stanza);
      } else if (type == buzz::STR_ERROR) {
        manager.OnFailedSend(initiate.get(), &stanza);
      } else if (type == buzz::STR_RESULT) {
        manager.OnIncomingResponse(initiate.get(), &stanza);
      } else {
        manager.OnFailedSend(initiate.get(), nullptr);
      }
      RunReady(thread);
    }
    // The sessions go before their client.
    manager.TerminateAll();
    RunReady(thread);
    if (watch.live != 0) __builtin_trap();
  }
  return 0;
}
