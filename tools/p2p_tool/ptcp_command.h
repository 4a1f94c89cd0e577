// p2p_tool's pseudo-TCP commands: one pseudo-TCP stream straight over one
// UDP socket, each segment one datagram.
//
//   p2p_tool ptcp-recv --bind PORT --conv N FILE
//   p2p_tool ptcp-send --bind PORT --peer HOST:PORT --conv N FILE
//
// The receiver listens on PORT and answers the address its first segment
// came from; the sender connects and writes an 8-byte big-endian length and
// then the bytes of FILE. The receiver writes those bytes to FILE (through
// FILE.part, renamed once complete) and exits 0 once it has them all and
// the sender has gone quiet; the sender exits 0 once everything it wrote is
// acknowledged. Both print "listening on port P" first and
// "bytes B seconds S" last; exit 1 on a closed stream, a socket or file
// failure, or when no datagram has come for the idle time-out
// (VEXA_P2P_TOOL_IDLE_TIMEOUT_MS, 30 s), and 2 on usage errors.
#ifndef TOOLS_P2P_TOOL_PTCP_COMMAND_H_
#define TOOLS_P2P_TOOL_PTCP_COMMAND_H_

// argv[0] is the command's name.
int PtcpRecvCommand(int argc, char** argv);
int PtcpSendCommand(int argc, char** argv);

#endif  // TOOLS_P2P_TOOL_PTCP_COMMAND_H_
