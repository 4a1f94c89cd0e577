// Session stanzas between session managers that do not share a process:
// each stanza travels as one line of text, the way the XMPP stream carries
// it (newlines written as character references), and is parsed again at
// the other end.
//
// StanzaPipeEnd sits on one session manager: every stanza the manager
// sends is given an id when it has none, kept while an answer may come,
// and handed to the writer as one line; Deliver takes a line that the
// server side stamped with its sender and routes it into the manager: an
// answer to a kept stanza through OnIncomingResponse or OnFailedSend, a
// session message through OnIncomingMessage. Everything runs on the
// manager's signalling thread.
#ifndef TOOLS_CALL_RESPONDER_STANZA_PIPE_H_
#define TOOLS_CALL_RESPONDER_STANZA_PIPE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "talk/base/sigslot.h"

namespace buzz {
class XmlElement;
}

namespace cricket {
class SessionManager;
}

namespace call_peer {

// The stream's form of a stanza (jabber:client as the default namespace),
// on one line.
std::string StanzaLine(const buzz::XmlElement* stanza);
// One stanza as it arrives inside the stream (a StanzaLine too); null when
// malformed. The caller owns it.
buzz::XmlElement* ParseStanzaLine(const std::string& text);

class StanzaPipeEnd : public sigslot::has_slots {
 public:
  typedef std::function<void(const std::string& line)> Writer;

  // ids of this end's stanzas start with id_prefix.
  StanzaPipeEnd(cricket::SessionManager* manager, const std::string& id_prefix,
                Writer writer);
  ~StanzaPipeEnd() override;

  // A stanza from `from` (the server's stamp replaces any "from" in it);
  // false when it is malformed.
  bool Deliver(const std::string& from, const std::string& text);

  // Called with every stanza this end writes (after the id is given).
  std::function<void(const buzz::XmlElement*)> on_outgoing;

 private:
  void OnOutgoing(const buzz::XmlElement* stanza);

  cricket::SessionManager* manager_;
  std::string id_prefix_;
  Writer writer_;
  int next_id_ = 0;
  std::map<std::string, std::unique_ptr<buzz::XmlElement>> sent_;
};

}  // namespace call_peer

#endif  // TOOLS_CALL_RESPONDER_STANZA_PIPE_H_
