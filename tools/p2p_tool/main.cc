// p2p_tool: the P2P transport's layers from the command line, for tests
// and by hand. Each command says what it prints; every command exits 2 on
// bad usage.
#include <stdio.h>
#include <string.h>

#include "tools/p2p_tool/p2p_command.h"
#include "tools/p2p_tool/ptcp_command.h"
#include "tools/p2p_tool/stun_command.h"

namespace {

int StunCommand(int argc, char** argv) { return RunStunCommand(argc - 1, argv + 1); }

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the command's name
};

const Command kCommands[] = {
    {"stun", StunCommand},
    {"ptcp-recv", PtcpRecvCommand},
    {"ptcp-send", PtcpSendCommand},
    {"p2p-recv", P2pRecvCommand},
    {"p2p-send", P2pSendCommand},
};

int Usage() {
  fprintf(stderr, "usage: p2p_tool <command> [args]; commands:");
  for (const Command& c : kCommands) fprintf(stderr, " %s", c.name);
  fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  return Usage();
}
