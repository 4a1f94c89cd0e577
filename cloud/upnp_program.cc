/*
 * Starts the port-mapping program as a child process in the NAT-level file's folder, waits for it,
 * and parses the file it leaves. RunUpnpProgram checks that both paths are absolute and spawns the
 * program with posix_spawn. It then polls every kRunPollMs for the child's end, the cancel flag
 * and the deadline, killing and reaping the child on the last two. Its result is the child's exit
 * status or kUpnpProgramNotRun. ReadNatLevelFile checks every word of the file with IsDottedIPv4
 * and IsLevel before it gives the level of the first matching adapter.
 */
#include "cloud/upnp_program.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/settings.h"

extern char** environ;

namespace buzz {

namespace {

// The most a sound NAT-level file holds; anything longer is refused.
const size_t kNatLevelFileMaxBytes = 64 * 1024;

// How often a running program is looked at for its end, the time-out and
// the cancel flag.
const int kRunPollMs = 10;

std::string Folder(const std::string& path) {
  // "/var/nat/level.txt" gives "/var/nat", "/level.txt" gives "/", and a name without a slash
  // gives an empty string, which RunUpnpProgram refuses.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Ends a program that may not go on and reaps it.
void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  // Retrying on EINTR makes sure the killed child is reaped and does not stay behind as a zombie.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool IsLevel(const std::string& word, int* level) {
  // Accepts an optional leading minus and then digits only: "-3" and "12" pass, while "-" and "+5"
  // do not. Words taken from the stream are never empty, so word[0] exists.
  size_t digits = word[0] == '-' ? 1 : 0;
  if (digits == word.size()) return false;
  for (size_t i = digits; i < word.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(word[i]))) return false;
  errno = 0;
  long value = strtol(word.c_str(), nullptr, 10);
  // strtol's long can be wider than int, so "99999999999" is refused here instead of being cut
  // down to an int.
  if (errno != 0 || value < INT_MIN || value > INT_MAX) return false;
  *level = static_cast<int>(value);
  return true;
}

}  // namespace

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (i <= text.size()) {
    size_t start = i;
    int value = 0;
    // A part holds at most three digits: in "1234.1.1.1" the first part stops at 123, and the 4
    // that follows is no dot, so the text is refused.
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i])) && i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    // No leading zero: inet_aton would read such a part as octal.
    if (i == start || value > 255 || (i - start > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) break;
    // A fifth part is refused here, and a trailing dot fails on the next round as an empty part.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool IsPortNumber(int value) { return value >= 0 && value <= 65535; }

int RunUpnpProgram(const std::vector<std::string>& args, const std::atomic<bool>* cancel,
                   std::string* error) {
  error->clear();
  std::string folder = Folder(vexa::settings::cloud_nat_level_file());
  if (args.empty() || args[0].empty() || args[0][0] != '/') {
    *error = "the port-mapping program is not named by an absolute path";
    return kUpnpProgramNotRun;
  }
  if (folder.empty() || folder[0] != '/') {
    *error = "the NAT-level file is not named by an absolute path";
    return kUpnpProgramNotRun;
  }

  std::vector<char*> argv;
  // The pointers point into the strings of args, which live until the spawn is done; the
  // const_cast only fits posix_spawn's char* const* parameter.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The program writes its result into its working folder; it inherits no
  // descriptor of ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence strerror(started).
  if (started != 0) {
    *error = "the port-mapping program " + args[0] + " could not be started in " + folder +
             ": " + strerror(started);
    return kUpnpProgramNotRun;
  }

  long long timeout_ms = vexa::settings::cloud_upnp_program_timeout_ms();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      *error = std::string("waiting for the port-mapping program failed: ") + strerror(errno);
      return kUpnpProgramNotRun;
    }
    // Cancel is checked before the deadline, so a run that is both cancelled and late reports the
    // cancel.
    if (cancel != nullptr && cancel->load()) {
      KillAndReap(pid);
      *error = "the port-mapping program was ended: its caller stops";
      return kUpnpProgramNotRun;
    }
    // Fires at or past the deadline: with a time-out of 0, the first poll that finds the program
    // still running kills it.
    if (std::chrono::steady_clock::now() - deadline >= std::chrono::milliseconds(0)) {
      KillAndReap(pid);
      *error = "the port-mapping program was ended after " + std::to_string(timeout_ms) + " ms";
      return kUpnpProgramNotRun;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRunPollMs));
  }
  if (WIFEXITED(status)) {
    // 127: the exec itself failed (no such program, not executable).
    if (WEXITSTATUS(status) == 127) *error = "the port-mapping program could not be run";
    return WEXITSTATUS(status);
  }
  *error = "the port-mapping program ended by signal " + std::to_string(WTERMSIG(status));
  return kUpnpProgramNotRun;
}

bool ReadNatLevelFile(const std::string& path, const std::string& adapter, int* level,
                      std::string* error) {
  error->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the NAT-level file " + path + " cannot be opened";
    return false;
  }
  // One byte more than allowed is read so that a longer file can be told apart: 65,536 bytes pass,
  // 65,537 are refused.
  std::string text(kNatLevelFileMaxBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kNatLevelFileMaxBytes) {
    *error = "the NAT-level file " + path + " is malformed: longer than " +
             std::to_string(kNatLevelFileMaxBytes) + " bytes";
    return false;
  }

  std::istringstream words(text);
  std::string address, value;
  int pairs = 0;
  bool found = false;
  int found_level = 0;
  while (words >> address) {
    ++pairs;
    if (!IsDottedIPv4(address)) {
      *error = "the NAT-level file " + path + " is malformed: pair " + std::to_string(pairs) +
               " names no IPv4 address";
      return false;
    }
    if (!(words >> value)) {
      *error = "the NAT-level file " + path + " is short: pair " + std::to_string(pairs) +
               " has no level";
      return false;
    }
    int parsed = 0;
    if (!IsLevel(value, &parsed)) {
      *error = "the NAT-level file " + path + " is malformed: the level of pair " +
               std::to_string(pairs) + " is no number";
      return false;
    }
    // Later pairs are still checked, so a file whose first pair matches gives no level when a
    // later pair is malformed. An adapter listed twice keeps the level of its first pair.
    if (!found && address == adapter) {
      found_level = parsed;
      found = true;
    }
  }
  if (pairs == 0) {
    *error = "the NAT-level file " + path + " is short: it holds no pair";
    return false;
  }
  // level is written only on a match; a false result with an empty error means the file was sound.
  if (found) *level = found_level;
  return found;
}

}  // namespace buzz
