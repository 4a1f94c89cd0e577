/*
 * Defines the session destructor, which cuts every receiver from the session's three signals.
 */
#include "p2p/port_allocator.h"

namespace cricket {

PortAllocatorSession::~PortAllocatorSession() {
  SignalPortReady.disconnect_all();
  SignalCandidatesReady.disconnect_all();
  SignalAllocatorPhaseChanged.disconnect_all();
}

}  // namespace cricket
