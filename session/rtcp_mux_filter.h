// The negotiation of RTCP multiplexing (RTCP on the RTP transport channel)
// between the offer and the answer of one content, and the test that picks
// RTCP out of the packets arriving on a multiplexed channel.
//
// States: 0 initial, 1 offer sent, 2 offer received, 3 active. A local
// offer makes multiplexing active at once; an answer without it returns to
// 0. Used on the worker thread only.
#ifndef SESSION_RTCP_MUX_FILTER_H_
#define SESSION_RTCP_MUX_FILTER_H_

#include <cstddef>

namespace cricket {

class RtcpMuxFilter {
 public:
  enum State { ST_INIT = 0, ST_SENTOFFER = 1, ST_RECEIVEDOFFER = 2, ST_ACTIVE = 3 };
  // Sources of an offer or answer.
  enum Source { CS_LOCAL = 0, CS_REMOTE = 1 };

  RtcpMuxFilter() : state_(ST_INIT), offer_enable_(false) {}

  // State 1 or 3.
  bool IsActive() const;
  bool SetOffer(bool enable, int source);
  bool SetAnswer(bool enable, int source);
  // True when the packet is RTCP on a multiplexed channel: at least 2 bytes,
  // and the low seven bits of the second byte between 64 and 96 (packet
  // types 192 to 224).
  bool DemuxRtcp(const char* data, size_t len) const;

  int state() const { return state_; }

 private:
  int state_;
  bool offer_enable_;
};

}  // namespace cricket

#endif  // SESSION_RTCP_MUX_FILTER_H_
