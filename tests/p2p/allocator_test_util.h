// Pieces shared by the allocator tests: networks given by the test, and a
// watcher of what an allocator session reports.
#ifndef TESTS_P2P_ALLOCATOR_TEST_UTIL_H_
#define TESTS_P2P_ALLOCATOR_TEST_UTIL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p2p/port.h"
#include "p2p/port_allocator.h"
#include "talk/base/network.h"
#include "talk/base/time_utils.h"

namespace p2p_test {

// A network manager that lists the networks the test added, in order.
class FakeNetworkManager : public talk_base::NetworkManager {
 public:
  talk_base::Network* Add(const std::string& name, uint32_t ip) {
    networks_.emplace_back(new talk_base::Network(name, ip));
    return networks_.back().get();
  }
  // Listed no more (the object lives on, as the real manager's do).
  void Hide(talk_base::Network* network) { hidden_.push_back(network); }
  void GetNetworks(std::vector<talk_base::Network*>& networks) override {
    for (const auto& network : networks_) {
      bool hidden = false;
      for (talk_base::Network* h : hidden_) hidden |= h == network.get();
      if (!hidden) networks.push_back(network.get());
    }
  }

 private:
  std::vector<std::unique_ptr<talk_base::Network>> networks_;
  std::vector<talk_base::Network*> hidden_;
};

// Everything an allocator session (or allocator) reports, with the time on
// the runtime's clock.
class AllocationWatcher : public sigslot::has_slots {
 public:
  void Watch(cricket::PortAllocatorSession* session) {
    session->SignalPortReady.connect(this, &AllocationWatcher::OnPortReady);
    session->SignalCandidatesReady.connect(this,
                                           &AllocationWatcher::OnCandidates);
    session->SignalAllocatorPhaseChanged.connect(this,
                                                 &AllocationWatcher::OnPhase);
  }
  void WatchPhases(cricket::PortAllocator* allocator) {
    allocator->SignalAllocatorPhaseChanged.connect(this,
                                                   &AllocationWatcher::OnPhase);
  }

  // Phase codes and their times.
  std::vector<int> phases;
  std::vector<uint64_t> phase_times;
  std::vector<std::string> phase_names;
  std::vector<cricket::Port*> ready;
  // Each batch of candidates as "type/protocol" words.
  std::vector<std::vector<std::string>> batches;
  std::vector<cricket::Candidate> candidates;

  int Count(int code) const {
    int n = 0;
    for (int p : phases) n += p == code;
    return n;
  }
  // The first time the code was raised, or 0.
  uint64_t TimeOf(int code) const {
    for (size_t i = 0; i < phases.size(); ++i)
      if (phases[i] == code) return phase_times[i];
    return 0;
  }

 private:
  void OnPortReady(cricket::PortAllocatorSession*, cricket::Port* port) {
    ready.push_back(port);
  }
  void OnCandidates(cricket::PortAllocatorSession*,
                    const std::vector<cricket::Candidate>& list) {
    std::vector<std::string> words;
    for (const cricket::Candidate& c : list) {
      words.push_back(c.type + "/" + c.protocol);
      candidates.push_back(c);
    }
    batches.push_back(words);
  }
  void OnPhase(const std::string& name, int code) {
    phases.push_back(code);
    phase_times.push_back(talk_base::Time64());
    phase_names.push_back(name);
  }
};

}  // namespace p2p_test

#endif  // TESTS_P2P_ALLOCATOR_TEST_UTIL_H_
