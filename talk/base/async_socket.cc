#include "talk/base/async_socket.h"

namespace talk_base {

// Slots go from the signals first (members, destroyed after this body),
// then this object leaves the signals it listens to (has_slots base).
AsyncSocket::~AsyncSocket() {}

}  // namespace talk_base
