// p2p_tool: drives the P2P transport's layers for tests and by hand. Each
// command prints its result and exits 0 on success, 1 on failure, 2 on a
// usage error.
#include <stdio.h>
#include <string.h>

#include "tools/p2p_tool/stun_command.h"

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "stun") == 0)
    return RunStunCommand(argc - 2, argv + 2);
  fprintf(stderr, "usage: p2p_tool stun HOST:PORT\n");
  return 2;
}
