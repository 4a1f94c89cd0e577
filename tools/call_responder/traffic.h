// The test traffic of a call, moved through a media engine's Send and Read
// by number, as the application moves its bytes: byte streams of the test
// pattern, video messages behind their header, and numbered RTP payloads.
// Each function blocks its calling thread (not the signalling thread) until
// it is done or the channel ends.
#ifndef TOOLS_CALL_RESPONDER_TRAFFIC_H_
#define TOOLS_CALL_RESPONDER_TRAFFIC_H_

#include <cstdint>
#include <string>

namespace cricket {
class ZEL_MediaEngine;
}

namespace call_peer {

struct StreamResult {
  int64_t bytes = 0;       // moved before the end
  int64_t mismatch = -1;   // first offset that differed, or -1
  bool complete = false;   // every byte moved (and, received, matched)
  std::string Text() const;  // "bytes=N ok" or "bytes=N bad at=K"
};

// total bytes of stream seed on channel, in pieces of up to `piece` bytes.
StreamResult SendStream(cricket::ZEL_MediaEngine* engine, int channel,
                        uint32_t seed, int64_t total, int piece);
// Reads total bytes of stream seed from channel in reads of up to `piece`.
StreamResult ReceiveStream(cricket::ZEL_MediaEngine* engine, int channel,
                           uint32_t seed, int64_t total, int piece);

// Video messages of `payload` bytes each on channel 1, their payloads
// together stream seed, their sequence numbers from 1.
StreamResult SendVideo(cricket::ZEL_MediaEngine* engine, uint32_t seed,
                       int64_t total, int payload);
// Reads video messages on channel 1, each as its header, then its payload,
// until total payload bytes came; a sequence break counts as a mismatch.
StreamResult ReceiveVideo(cricket::ZEL_MediaEngine* engine, uint32_t seed,
                          int64_t total);

// count RTP payloads (indexes 1 to count) on channel 2, one every
// interval_ms; the number the engine took.
int SendRtpPayloads(cricket::ZEL_MediaEngine* engine, int count,
                    int interval_ms, int size);
// Reads channel 2 until count distinct payloads came or ms passed; the
// number of distinct, intact payloads.
int ReceiveRtpPayloads(cricket::ZEL_MediaEngine* engine, int count, int size,
                       int ms);

}  // namespace call_peer

#endif  // TOOLS_CALL_RESPONDER_TRAFFIC_H_
