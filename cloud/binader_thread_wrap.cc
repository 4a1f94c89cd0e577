/*
 * Runs one UpnpAdapter's detection and port mapping on a thread of its own, and hands the worker's
 * state and results to whoever owns the wrapper.
 */
#include "cloud/binader_thread_wrap.h"

#include "cloud/upnp_adapter.h"

namespace buzz {

CBinaderThreadWrap::CBinaderThreadWrap(const std::string& adapter)
    : m_worker(new UpnpAdapter()), m_adapter(adapter) {}

CBinaderThreadWrap::~CBinaderThreadWrap() {
  // The thread's Run uses m_worker, so the thread must end before the worker is deleted.
  Join();
  delete m_worker;
}

void CBinaderThreadWrap::Start() {
  // Start while the thread is still joinable does nothing.
  if (!m_thread.joinable()) m_thread = std::thread(&CBinaderThreadWrap::Run, this);
}

void CBinaderThreadWrap::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void CBinaderThreadWrap::Cancel() { m_worker->Cancel(); }

bool CBinaderThreadWrap::IsFinished() const {
  return m_worker->state() == UpnpAdapter::STATE_DONE;
}

int CBinaderThreadWrap::GetMapping(int* port, int* video_port, int* audio_port,
                                   uint32_t* address) const {
  *port = m_worker->port();
  *video_port = m_worker->video_port();
  *audio_port = m_worker->audio_port();
  *address = m_worker->public_address();
  return 0;
}

void CBinaderThreadWrap::Run() {
  m_worker->set_local_address(m_adapter);
  m_worker->DetectAndMap();
}

}  // namespace buzz
