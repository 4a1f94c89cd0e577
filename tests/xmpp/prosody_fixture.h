// A private prosody for tests on 127.0.0.1 (tools/xmpp_peers/
// prosody_peer.py): STARTTLS required, PLAIN only after TLS, a direct-TLS
// port, a throw-away CA, test accounts, free ports and a private directory
// per run. Test programs of other folders include this header too.
//
//   xmpp_test::ProsodyPeer::Options options;
//   options.accounts = {{"alice", "secret"}};
//   xmpp_test::ProsodyPeer prosody(options);
//   ASSERT_TRUE(prosody.ok());
//   ... connect to 127.0.0.1:prosody.c2s_port() for prosody.domain(),
//   trusting prosody.ca_file() (VEXA_TLS_CA_FILE) ...
//
// Starting takes well under a second; a test program usually shares one
// (Shared). The launcher and prosody end with the object, and also when
// the test program dies.
#ifndef TESTS_XMPP_PROSODY_FIXTURE_H_
#define TESTS_XMPP_PROSODY_FIXTURE_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "talk/base/time_utils.h"
#include "tests/spawn.h"

namespace xmpp_test {

class ProsodyPeer {
 public:
  struct Options {
    std::string domain = "vexa.test";
    std::vector<std::pair<std::string, std::string>> accounts;
    bool registration = false;  // in-band registration open on domain
  };

  explicit ProsodyPeer(const Options& options) : options_(options) { Start(); }
  ~ProsodyPeer() { Stop(); }
  ProsodyPeer(const ProsodyPeer&) = delete;
  ProsodyPeer& operator=(const ProsodyPeer&) = delete;

  bool ok() const { return !fields_.empty(); }
  // STARTTLS and direct-TLS client ports.
  int c2s_port() const { return std::stoi(Field("c2s")); }
  int direct_tls_port() const { return std::stoi(Field("direct_tls")); }
  // The CA that signed the server's keys, and one nobody trusts.
  std::string ca_file() const { return Field("ca"); }
  std::string untrusted_ca_file() const { return Field("untrusted_ca"); }
  std::string domain() const { return Field("domain"); }
  // A host whose certificate names another host, and one whose
  // certificate comes from the untrusted CA.
  std::string wrong_name_host() const { return Field("wrong_name"); }
  std::string untrusted_host() const { return Field("untrusted"); }
  const std::string& dir() const { return dir_; }

  // One prosody for the whole test program, started on first use with
  // three accounts (alice, bob, carol; passwords "<name>-secret") and
  // registration open.
  static ProsodyPeer& Shared() {
    static ProsodyPeer* shared = [] {
      Options options;
      options.accounts = {{"alice", "alice-secret"},
                          {"bob", "bob-secret"},
                          {"carol", "carol-secret"}};
      options.registration = true;
      return new ProsodyPeer(options);
    }();
    static struct Stopper {
      ~Stopper() { delete shared; }
    } stopper;
    return *shared;
  }

 private:
  std::string Field(const std::string& name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? std::string() : it->second;
  }

  void Start() {
    char tmpl[] = "/tmp/vexa-prosody-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(VEXA_SOURCE_DIR) + "/tools/xmpp_peers/prosody_peer.py",
        "--dir",
        dir_,
        "--domain",
        options_.domain};
    for (const auto& account : options_.accounts) {
      argv.push_back("--account");
      argv.push_back(account.first + ":" + account.second);
    }
    if (options_.registration) argv.push_back("--register");

    test_support::ExecPlan plan(argv, false);
    int out[2];
    if (pipe(out) != 0) return;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      plan.Exec();
    }
    close(out[1]);
    // The ready line: generous, since CA and keys are made first.
    std::string line;
    uint64_t deadline = talk_base::Time64() + 30000;
    while (line.find('\n') == std::string::npos) {
      uint64_t now = talk_base::Time64();
      if (now >= deadline) break;
      pollfd p = {out[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) break;
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      line.append(buf, n);
    }
    close(out[0]);
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != "ready") return;
    while (words >> word) {
      size_t eq = word.find('=');
      if (eq != std::string::npos)
        fields_[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }

  void Stop() {
    test_support::StopProcess(&pid_, 10000);
    if (!dir_.empty()) {
      std::string command = "rm -rf '" + dir_ + "'";
      if (system(command.c_str()) != 0) {
      }
    }
  }

  Options options_;
  std::string dir_;
  pid_t pid_ = -1;
  std::map<std::string, std::string> fields_;
};

}  // namespace xmpp_test

#endif  // TESTS_XMPP_PROSODY_FIXTURE_H_
