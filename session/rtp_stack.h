// The process's local RTP stack (oRTP), shared by every RTP channel, and
// the sessions and sockets through which the RTP channels use it.
//
// oRTP is initialised once per process, with its log (bctoolbox) routed into
// this program's log at warning and error severity; the scheduler thread
// that paces the receiving sessions is started once, by the first engine in
// the viewer's mode. Both stay until the process exits, when the stack is
// shut down and the scheduler joined (after every RTP session is gone).
// Any thread may call these; the first call does the work.
#ifndef SESSION_RTP_STACK_H_
#define SESSION_RTP_STACK_H_

struct _RtpSession;

namespace talk_base {
class AsyncSocket;
class PhysicalSocketServer;
}

namespace cricket {

void RtpStackInit();
// Initialises the stack too.
void RtpStackStartScheduler();

// A viewer's receive-only session listening on 127.0.0.1 at port: paced by
// the scheduler, never blocking, symmetric, a fixed 15 ms jitter buffer,
// packets of up to 2048 bytes; a new sender source resets it and is taken
// at its first packet. A port that cannot be bound is logged (for `owner`);
// the session then receives nothing.
_RtpSession* NewRtpReceiveSession(int port, int payload_type,
                                  const char* owner);
// A desktop server's send-only session from 127.0.0.1 to 127.0.0.1 at port,
// payload type 0.
_RtpSession* NewRtpSendSession(int port);
// The UDP socket through which a viewer's RTP channel hands the call's
// packets to its receive session, bound on 127.0.0.1 (so that its first send
// does not bind it on every address); null when it cannot be made.
talk_base::AsyncSocket* NewLoopbackSocket(talk_base::PhysicalSocketServer* ss,
                                          const char* owner);

}  // namespace cricket

#endif  // SESSION_RTP_STACK_H_
