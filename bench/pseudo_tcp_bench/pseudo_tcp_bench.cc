// pseudo_tcp_bench: how fast the pseudo-TCP stream moves data.
//
// 1. Goodput in virtual time for round trips of 2, 20 and 100 ms and
//    losses of 0, 0.5 and 2 % (each way), beside the two bounds a stream
//    of this kind cannot beat: the receive window per round trip, and the
//    loss bound MSS / RTT * sqrt(3/2) / sqrt(loss). Several seeds each;
//    the mean, the lowest and the highest are printed.
// 2. CPU time per megabyte over real loopback sockets: p2p_tool ptcp-send
//    and ptcp-recv move a file, and their user and system time is read
//    from the kernel when they end.
//
//   pseudo_tcp_bench [--megabytes N] [--seeds N] [--loopback-megabytes N]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tests/p2p/pseudo_tcp_link.h"
#include "tests/p2p/transfer_file.h"
#include "tests/spawn.h"

namespace {

using vexa_test::LinkParams;
using vexa_test::PseudoTcpLink;
using vexa_test::TransferResult;

void VirtualTimeTable(uint64_t bytes, int seeds) {
  printf("goodput in virtual time, %llu bytes per transfer, %d seeds (KB/s = 1000 B/s)\n",
         static_cast<unsigned long long>(bytes), seeds);
  printf("%7s %6s %10s %10s %10s %11s %11s %9s\n", "rtt_ms", "loss%", "mean_KB/s",
         "min_KB/s", "max_KB/s", "window_KB/s", "loss_KB/s", "of_bound");
  for (uint32_t rtt : {2u, 20u, 100u}) {
    for (double loss : {0.0, 0.005, 0.02}) {
      double sum = 0, low = 1e18, high = 0;
      int failed = 0;
      for (int seed = 1; seed <= seeds; ++seed) {
        LinkParams params;
        params.rtt_ms = rtt;
        params.loss = loss;
        params.seed = static_cast<uint64_t>(seed);
        PseudoTcpLink link(params);
        TransferResult r = link.Transfer(bytes, static_cast<uint64_t>(seed), 24u * 3600 * 1000);
        if (!r.completed) {
          ++failed;
          continue;
        }
        sum += r.goodput();
        low = std::min(low, r.goodput());
        high = std::max(high, r.goodput());
      }
      int done = seeds - failed;
      double mean = done ? sum / done : 0;
      double window = vexa_test::WindowBound(rtt);
      double loss_bound = vexa_test::LossBound(rtt, loss);
      double bound = std::min(window, loss_bound);
      printf("%7u %6.1f %10.1f %10.1f %10.1f %11.1f %11s %9.2f%s\n", rtt, loss * 100,
             mean / 1000, done ? low / 1000 : 0, high / 1000, window / 1000,
             loss > 0 ? std::to_string(static_cast<long>(loss_bound / 1000)).c_str() : "-",
             mean / bound, failed ? "  (some transfers failed)" : "");
      fflush(stdout);
    }
  }
}

double Seconds(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

// The port in a "listening on port P" line of a log, waiting for it.
int WaitForPort(const std::string& log) {
  for (int i = 0; i < 500; ++i) {
    std::string text = p2p_test::ReadFile(log);
    size_t at = text.find("listening on port ");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      return atoi(text.c_str() + at + 18);
    usleep(10000);
  }
  return 0;
}

void LoopbackCpu(int megabytes) {
  char tmpl[] = "/tmp/vexa-ptcp-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string in = dir + "/in", out = dir + "/out";
  {
    std::mt19937 rng(1);
    std::string block(1 << 20, '\0');
    FILE* f = fopen(in.c_str(), "wb");
    for (int i = 0; i < megabytes; ++i) {
      for (char& c : block) c = static_cast<char>(rng());
      fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
  }
  std::string tool = std::string(VEXA_BIN_DIR) + "/p2p_tool";
  auto start = std::chrono::steady_clock::now();
  pid_t recv = test_support::SpawnLogged({tool, "ptcp-recv", "--bind", "0", "--conv", "1", out},
                                         dir + "/recv.log", false, false);
  int port = WaitForPort(dir + "/recv.log");
  pid_t send = test_support::SpawnLogged({tool, "ptcp-send", "--bind", "0", "--peer",
                                         "127.0.0.1:" + std::to_string(port), "--conv", "1", in},
                                        dir + "/send.log", false, false);
  int status_send = 0, status_recv = 0;
  rusage use_send{}, use_recv{};
  wait4(send, &status_send, 0, &use_send);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  wait4(recv, &status_recv, 0, &use_recv);

  double cpu_send = Seconds(use_send.ru_utime) + Seconds(use_send.ru_stime);
  double cpu_recv = Seconds(use_recv.ru_utime) + Seconds(use_recv.ru_stime);
  bool ok = WIFEXITED(status_send) && WEXITSTATUS(status_send) == 0 &&
            WIFEXITED(status_recv) && WEXITSTATUS(status_recv) == 0;
  printf("\nloopback, p2p_tool, %d MB (MB = 2^20 bytes): %s\n", megabytes,
         ok ? "delivered" : "FAILED");
  printf("  sender   cpu %.1f ms/MB (user %.3f s, system %.3f s)\n",
         cpu_send * 1000 / megabytes, Seconds(use_send.ru_utime), Seconds(use_send.ru_stime));
  printf("  receiver cpu %.1f ms/MB (user %.3f s, system %.3f s, linger included)\n",
         cpu_recv * 1000 / megabytes, Seconds(use_recv.ru_utime), Seconds(use_recv.ru_stime));
  printf("  sender wall %.2f s, %.0f KB/s\n", wall, megabytes * 1048.576 / wall);
  std::string cleanup = "rm -rf '" + dir + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int megabytes = 8, seeds = 3, loopback_megabytes = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    int value = atoi(argv[i + 1]);
    if (value <= 0) continue;
    if (!strcmp(argv[i], "--megabytes")) megabytes = value;
    else if (!strcmp(argv[i], "--seeds")) seeds = value;
    else if (!strcmp(argv[i], "--loopback-megabytes")) loopback_megabytes = value;
  }
  VirtualTimeTable(static_cast<uint64_t>(megabytes) << 20, seeds);
  LoopbackCpu(loopback_megabytes);
  return 0;
}
