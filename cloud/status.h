// One presence as the presence tasks read and write it: the sender, the
// show value and status text, and what the product carries in the
// capabilities element (the computer name in "ver", its feature words in
// "ext"). A value record, copied freely on the login thread.
#ifndef CLOUD_STATUS_H_
#define CLOUD_STATUS_H_

#include <string>

#include "xmpp/jid.h"

namespace buzz {

class Status {
 public:
  enum Show {
    SHOW_NONE = 0,
    SHOW_OFFLINE = 1,
    SHOW_XA = 2,
    SHOW_AWAY = 3,
    SHOW_DND = 4,
    SHOW_ONLINE = 5,
    SHOW_CHAT = 6,
  };

  Jid jid;                  // the sender's full JID, or the own JID
  int priority = 0;
  int show = SHOW_NONE;
  std::string status;       // at most 300 bytes once read
  bool available = false;   // false for an "unavailable" presence
  int error_code = 0;       // not filled by the presence tasks
  std::string error_string;
  bool reserved = false;
  bool caps_known = false;  // a capabilities element came with it
  // Set in every status the presence tasks build; the call client keeps a
  // contact only while this and available are set.
  bool roster = true;
  bool reserved1 = false;   // set only in the call client's own status
  bool reserved2 = false;
  bool reserved3 = false;
  bool caps_node = false;   // the capabilities node is the client node
  std::string version;      // the capabilities "ver": the computer name
  bool voice = false;       // "ext" holds "voice-v1"
  bool share = false;       // "ext" holds "share-v1"
  std::string delay_stamp;  // "stamp" of a delay element
};

}  // namespace buzz

#endif  // CLOUD_STATUS_H_
