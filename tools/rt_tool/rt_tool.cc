// rt_tool: drives the base runtime from the command line.
//
//   rt_tool interfaces
//       lists the IPv4 interfaces as the port allocator sees them:
//       "interfaces <count> <Net[name:ip]> ..."
//
// Every command prints exactly one result line on standard output and exits
// with 0 on success, 1 when the operation failed and 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "talk/base/network.h"

namespace {

const int kExitOk = 0;
const int kExitUsage = 2;

int Interfaces(int argc, char** argv) {
  if (argc != 0) {
    printf("interfaces usage: rt_tool interfaces\n");
    return kExitUsage;
  }
  talk_base::NetworkManager manager;
  std::vector<talk_base::Network*> networks;
  manager.GetNetworks(networks);
  std::string line = "interfaces " + std::to_string(networks.size());
  for (talk_base::Network* network : networks) line += " " + network->ToString();
  printf("%s\n", line.c_str());
  return kExitOk;
}

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* help;
};

const Command kCommands[] = {
    {"interfaces", Interfaces, "list the IPv4 interfaces"},
};

int Usage() {
  std::string line = "usage: rt_tool <command> [args]; commands:";
  for (const Command& c : kCommands) line += std::string(" ") + c.name;
  printf("%s\n", line.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const Command& c : kCommands) {
    if (strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  return Usage();
}
