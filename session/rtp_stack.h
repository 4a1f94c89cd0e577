// The process's local RTP stack (oRTP), shared by every RTP channel.
//
// oRTP is initialised once per process, with its log (bctoolbox) routed into
// this program's log at warning and error severity; the scheduler thread
// that paces the receiving sessions is started once, by the first engine in
// the viewer's mode. Both stay until the process exits, when the stack is
// shut down and the scheduler joined (after every RTP session is gone).
// Any thread may call these; the first call does the work.
#ifndef SESSION_RTP_STACK_H_
#define SESSION_RTP_STACK_H_

namespace cricket {

void RtpStackInit();
// Initialises the stack too.
void RtpStackStartScheduler();

}  // namespace cricket

#endif  // SESSION_RTP_STACK_H_
