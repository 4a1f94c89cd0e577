// The "stun" command of p2p_tool: one STUN binding request to a server.
#ifndef TOOLS_P2P_TOOL_STUN_COMMAND_H_
#define TOOLS_P2P_TOOL_STUN_COMMAND_H_

// p2p_tool stun HOST:PORT
//
// Sends one binding request (with the STUN request's retransmissions,
// stun_retransmit_ms setting) from a fresh UDP socket on 127.0.0.1 and
// prints one line: "mapped A.B.C.D:PORT" (exit 0), "error CODE" for an
// error response, "no-mapped" for an answer without a usable mapped
// address, or "timeout" (exit 1). Usage errors exit 2. Only an answer from
// the server's address with the request's transaction id counts.
// args are the words after "stun".
int RunStunCommand(int argc, char** argv);

#endif  // TOOLS_P2P_TOOL_STUN_COMMAND_H_
