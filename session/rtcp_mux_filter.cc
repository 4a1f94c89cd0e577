/*
 * Tracks the offer/answer negotiation of RTCP multiplexing and, while the mux is offered locally
 * or active, recognises RTCP packets on the shared stream by their packet-type byte.
 */
#include "session/rtcp_mux_filter.h"

#include "talk/base/logging.h"

namespace cricket {

bool RtcpMuxFilter::IsActive() const {
  // Counts as active as soon as the local offer is sent, so RTCP that arrives before the answer is
  // already recognised.
  return state_ == ST_SENTOFFER || state_ == ST_ACTIVE;
}

bool RtcpMuxFilter::SetOffer(bool enable, int source) {
  if (state_ != ST_INIT) {
    LOG(LS_ERROR) << "Invalid state for RTCP mux offer";
    return false;
  }
  // Any source other than CS_LOCAL counts as remote.
  state_ = source == CS_LOCAL ? ST_SENTOFFER : ST_RECEIVEDOFFER;
  offer_enable_ = enable;
  return true;
}

bool RtcpMuxFilter::SetAnswer(bool enable, int source) {
  if (!((state_ == ST_SENTOFFER && source == CS_REMOTE) ||
        (state_ == ST_RECEIVEDOFFER && source == CS_LOCAL))) {
    LOG(LS_ERROR) << "Invalid state for RTCP mux answer";
    return false;
  }
  // After an enabled offer, the answer decides between active and back to the start. After a
  // disabled offer, only a disabled answer is accepted.
  if (offer_enable_) {
    state_ = enable ? ST_ACTIVE : ST_INIT;
    return true;
  }
  if (!enable) {
    state_ = ST_INIT;
    return true;
  }
  LOG(LS_WARNING) << "Invalid parameters in RTCP mux answer";
  return false;
}

bool RtcpMuxFilter::DemuxRtcp(const char* data, size_t len) const {
  if (!IsActive() || len < 2) return false;
  // The second byte is masked with 0x7F, which drops its high bit. Type 200 masks to 72, which
  // falls inside the range 64 to 96.
  int type = static_cast<unsigned char>(data[1]) & 0x7F;
  return type >= 64 && type <= 96;
}

}  // namespace cricket
