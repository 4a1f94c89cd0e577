/*
 * Turns incoming presence stanzas into Status values, one per stanza, and emits each on
 * SignalStatusUpdate. HandleStanza claims available presences (no type) and unavailable ones and
 * queues them. ProcessStart then takes them from the queue one at a time, in arrival order.
 * FromStanza builds each Status with the helpers above it and keeps no task state.
 */
#include "cloud/presence_push_task.h"

#include <climits>
#include <cstdlib>

#include "cloud/cloud_constants.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace buzz {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Leading blanks skipped, anything after the number ignored; 0 without a
// number.
int ParsePriority(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol skips leading whitespace and accepts a sign, so " -5x" gives -5, while "abc" or ""
  // leaves end at start.
  long value = strtol(start, &end, 10);
  if (end == start) return 0;
  // Values beyond int are clamped, so "99999999999" gives INT_MAX where long is wider than int.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int ShowFromText(const XmlElement* show) {
  // A missing or childless show element means plain online, and unknown text such as "busy" falls
  // through to online too.
  if (show == nullptr || show->FirstChild() == nullptr)
    return Status::SHOW_ONLINE;
  const std::string& text = show->BodyText();
  if (text == STR_SHOW_AWAY) return Status::SHOW_AWAY;
  if (text == STR_SHOW_XA) return Status::SHOW_XA;
  if (text == STR_SHOW_DND) return Status::SHOW_DND;
  if (text == STR_SHOW_CHAT) return Status::SHOW_CHAT;
  return Status::SHOW_ONLINE;
}

}  // namespace

PresencePushTask::PresencePushTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::HL_TYPE) {}

bool PresencePushTask::HandleStanza(const XmlElement* stanza) {
  if (stanza->Name() != QN_PRESENCE) return false;
  // Subscribe, probe, error and any other typed presence are left for later handlers.
  if (stanza->HasAttr(QN_TYPE) && stanza->Attr(QN_TYPE) != STR_UNAVAILABLE)
    return false;
  QueueStanza(stanza);
  return true;
}

std::string PresencePushTask::CutStatusText(const std::string& text) {
  if (text.size() <= kMaxStatusBytes) return text;
  // text[kMaxStatusBytes] exists because size is larger, and stepping back from it finds the
  // longest cut that does not split a UTF-8 character. Example: a 302-byte text whose byte 300 is
  // a continuation byte (0x80–0xBF) and whose byte 299 is a lead byte cuts to 299 bytes.
  for (size_t i = kMaxStatusBytes; i > 0; --i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || (c >= 0xC0 && c <= 0xFD)) return text.substr(0, i);
  }
  return std::string();
}

bool PresencePushTask::ContainsWord(const std::string& text,
                                    const std::string& word) {
  if (word.empty()) return false;
  // Only the first match is judged. Example: ext "share-v1 voice-v1" with word "voice-v1" is found
  // at 9, preceded by a blank and ending at the text's end, so the result is true.
  size_t at = text.find(word);
  if (at == std::string::npos) return false;
  if (at > 0 && !IsSeparator(text[at - 1])) return false;
  size_t end = at + word.size();
  return end == text.size() || IsSeparator(text[end]);
}

Status PresencePushTask::FromStanza(const XmlElement* stanza) {
  Status status;
  status.jid = Jid(stanza->Attr(QN_FROM));
  // An unavailable presence keeps available false, show SHOW_NONE and every other default; only
  // the sender is filled.
  if (stanza->Attr(QN_TYPE) == STR_UNAVAILABLE) return status;

  status.available = true;
  if (const XmlElement* text = stanza->FirstNamed(QN_STATUS))
    status.status = CutStatusText(text->BodyText());
  if (const XmlElement* priority = stanza->FirstNamed(QN_PRIORITY))
    status.priority = ParsePriority(priority->BodyText());
  status.show = ShowFromText(stanza->FirstNamed(QN_SHOW));

  // caps_known is set for any capabilities element, but version, voice and share are read only
  // when its node is the client node.
  if (const XmlElement* caps = stanza->FirstNamed(QN_CAPS_C)) {
    status.caps_known = true;
    if (caps->Attr(QN_NODE) == kClientCapsNode) {
      status.caps_node = true;
      status.version = caps->Attr(QN_VER);
      const std::string& ext = caps->Attr(QN_EXT);
      status.voice = ContainsWord(ext, kCapsExtVoice);
      status.share = ContainsWord(ext, kCapsExtShare);
    }
  }
  if (const XmlElement* delay = stanza->FirstNamed(kQnDelayX))
    status.delay_stamp = delay->Attr(kQnStamp);
  return status;
}

int PresencePushTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (stanza == nullptr) return STATE_BLOCKED;
  SignalStatusUpdate(FromStanza(stanza));
  // Runs again at once so that queued stanzas are drained; the next pass blocks once the queue is
  // empty.
  return STATE_START;
}

}  // namespace buzz
