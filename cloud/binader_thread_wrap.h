// One binder: the thread that checks an adapter's public reachability and
// has the gateway map the host's three service ports for it
// (buzz::UpnpAdapter). The gateway discovery (buzz::CZEL_SSDP) creates one
// for an adapter whose gateway answered, keeps it in the adapter's gateway
// record, and, once IsFinished, takes its mapping, joins and deletes it.
//
// Threads: Start, IsFinished, GetMapping, Cancel and Join are called by the
// discovery's threads (its own, or the login thread at teardown); the
// worker runs on the binder's thread and is read only after it reports
// finished. Cancel makes a running worker give up soon, so a Join that
// follows it is short; the destructor joins a thread that is still there.
#ifndef CLOUD_BINADER_THREAD_WRAP_H_
#define CLOUD_BINADER_THREAD_WRAP_H_

#include <cstdint>
#include <string>
#include <thread>

namespace buzz {

class UpnpAdapter;

class CBinaderThreadWrap {
 public:
  explicit CBinaderThreadWrap(const std::string& adapter);
  ~CBinaderThreadWrap();
  CBinaderThreadWrap(const CBinaderThreadWrap&) = delete;
  CBinaderThreadWrap& operator=(const CBinaderThreadWrap&) = delete;

  void Start();
  void Join();
  void Cancel();
  bool IsFinished() const;
  // The worker's three mapped ports and the public address it found (host
  // byte order); 0 each for what it did not find. Returns 0.
  int GetMapping(int* port, int* video_port, int* audio_port, uint32_t* address) const;

 private:
  void Run();

  std::thread m_thread;
  UpnpAdapter* m_worker;
  std::string m_adapter;
  std::string m_reserved;
};

}  // namespace buzz

#endif  // CLOUD_BINADER_THREAD_WRAP_H_
