// p2p_tool's P2P transport commands: one file over a pseudo-TCP stream on
// a P2P transport channel, the two ends exchanging their candidates
// through files.
//
//   p2p_tool p2p-recv --local FILE --remote FILE --conv N [--ip A.B.C.D] OUT
//   p2p_tool p2p-send --local FILE --remote FILE --conv N [--ip A.B.C.D] IN
//
// Each end gathers candidates on the one interface address --ip (127.0.0.1
// by default, which needs VEXA_P2P_ALLOW_LOOPBACK=1), writes each of its
// transport elements as one line to its --local file (emptied first) and
// reads the peer's lines from its --remote file as they appear. Once the
// channel is writable the sender opens the stream and writes an 8-byte
// big-endian length and then the bytes of IN; the receiver writes them to
// OUT (through OUT.part, renamed once complete). Both print "best PATH"
// for each best connection their channel reports, and "bytes B seconds S"
// last. Exit 0 once the file is across (the receiver lingers until the
// sender has gone quiet, as ptcp-recv does); 1 on a closed stream, a file
// failure or when nothing has come for the idle time-out
// (VEXA_P2P_TOOL_IDLE_TIMEOUT_MS); 2 on usage errors.
#ifndef TOOLS_P2P_TOOL_P2P_COMMAND_H_
#define TOOLS_P2P_TOOL_P2P_COMMAND_H_

// argv[0] is the command's name.
int P2pRecvCommand(int argc, char** argv);
int P2pSendCommand(int argc, char** argv);

#endif  // TOOLS_P2P_TOOL_P2P_COMMAND_H_
