// Gateway discovery of the server mode: on a thread of its own, keeps the
// list of the host's IPv4 adapters, searches from each for an Internet
// gateway device over SSDP, and for every adapter whose gateway answers
// starts one binder (buzz::CBinaderThreadWrap) that maps the host's three
// service ports on that gateway. From the adapters and the finished
// mappings it builds the address list a peer receives when it asks
// (GetAddressList; gateway mappings first, then the local adapters).
//
// The call client creates and starts it at a server-mode login and stops
// and deletes it when it is torn down. The group, its port and the
// adapters come from the SSDP_* settings, so tests search from 127.x
// adapters towards a scripted responder on 127.0.0.1.
//
// A reply counts only when it comes from the adapter's own subnet, fits the
// reply buffer with its terminator, starts with "HTTP/1.1 200", names the
// searched target and carries a location; every other reply is ignored (and
// logged).
//
// Threads: the discovery thread runs the loop (Run) and everything it
// calls; the login thread constructs, starts, stops, deletes and asks for
// the address list; each binder runs on its own thread and touches none of
// the maps. Locks: the state lock, the adapter lock and the class-wide
// gateway-record lock m_ScriValiedUpnp; no two are held at once, and every
// walk over the adapters that does more than read works on a copy. The
// gateway records are class-wide and outlive the object (a later login
// finds its mappings still there).
//
// Stop wakes the loop at once (a pipe in its wait) and cancels the NAT
// probe, the program run and every binder, so it returns soon; the
// destructor then joins every binder, keeping the mappings that finished
// and dropping the rest. Nothing started here outlives the object.
#ifndef CLOUD_CZEL_SSDP_H_
#define CLOUD_CZEL_SSDP_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/upnp_address_info.h"

namespace buzz {

class CBinaderThreadWrap;

class CZEL_SSDP {
 public:
  enum RunState { STATE_CREATED = 0, STATE_RUNNING = 1, STATE_STOPPING = 2 };

  // One gateway that answered on an adapter, and its mapping.
  struct _stValidUpnp {
    int silence = 0;  // discovery passes since the gateway last answered
    int port = 0;
    int video_port = 0;
    int audio_port = 0;
    std::string public_ip;
    std::string location;
    std::string search_target;
    CBinaderThreadWrap* binder = nullptr;  // owned; null once collected
  };

  // One local adapter in use.
  struct Adapter {
    int socket = -1;       // UDP, bound to the adapter's address
    int probe_delay = 0;   // search passes before the next NAT-level probe
    int probe_step = 1;    // position in the probe back-off table
    uint32_t netmask = 0;  // host byte order; replies come from this subnet
  };

  // The target searched for.
  static const char kSearchTarget[];

  CZEL_SSDP();
  ~CZEL_SSDP();
  CZEL_SSDP(const CZEL_SSDP&) = delete;
  CZEL_SSDP& operator=(const CZEL_SSDP&) = delete;

  void Start();
  // Returns once the discovery thread has ended.
  void Stop();
  void SetState(int state);
  int GetState();

  // Appends the address list to *list (see above); the number of records
  // in it. Login thread.
  int GetAddressList(std::vector<UpnpAddressInfo>* list);

  // The NAT-level probe when a gateway first answers on adapter: 2 while
  // the adapter's probe is postponed (or it is unknown), 0 when no TCP STUN
  // server answers, else the level the port-mapping program wrote for it
  // in this run (1 when it wrote none, or its file is missing, short or
  // malformed, or the run did not end by itself).
  int GetNatLevel(const std::string& adapter);
  // The adapter's probe delay and probe step; 1 when it is unknown.
  int GetProbeDelay(const std::string& adapter);
  int GetProbeLevel(const std::string& adapter);
  void BackOffProbe(const std::string& adapter);
  void CountDownProbeDelays();

  // Adapters. AddAdapter makes the adapter's socket (nothing happens when
  // it is present or a step fails); RemoveAdapter also drops the adapter's
  // gateway record and its binder.
  bool AddAdapter(const std::string& adapter, int probe_delay, int probe_step);
  void RemoveAdapter(const std::string& adapter);
  void RefreshAdapters();
  std::vector<std::string> AdapterNames();
  // The adapters to use now: the SSDP_ADAPTERS setting, else the host's
  // interfaces except 127.x, as sorted dotted texts.
  static std::vector<std::string> ListAdapters();

  void SendSearches();
  // The M-SEARCH datagram for one target.
  static std::string FormatSearch(const std::string& group, int port, const std::string& target,
                                  unsigned mx);
  // The location and search-target header values of a reply's n bytes;
  // each stays empty when absent.
  static void ParseReplyHeaders(const char* data, size_t n, std::string* location,
                                std::string* search_target);
  // Why a reply from source (host byte order) on the adapter named
  // adapter_text is not taken, or empty when it is, with its location and
  // search target. n is the datagram's whole length; reply holds its first
  // n bytes, or the reply buffer's size when n is more. Discovery thread
  // (and fuzz tests); reads nothing of the object's state but the buffer's
  // size.
  std::string CheckReply(const Adapter& adapter, const std::string& adapter_text,
                         uint32_t source, const char* reply, size_t n, std::string* location,
                         std::string* search_target) const;

  // Gateway records (class-wide).
  static bool IsValidUpnp(const std::string& adapter);
  // A copy of the adapter's record; false when it has none.
  static bool GetValidUpnp(const std::string& adapter, _stValidUpnp* record);

 private:
  typedef std::map<std::string, Adapter> AdapterMap;
  typedef std::map<std::string, _stValidUpnp> RecordMap;

  static void ThreadFun(CZEL_SSDP* self);
  void Run();
  void ReceiveReplies();
  void SendSearch(int socket);
  void AgeValidUpnp();
  void CollectBinders();
  void CreateBinder(const std::string& adapter);
  static void SetValidUpnp(const std::string& adapter, const std::string& location,
                           const std::string& search_target);
  static void RefreshValidUpnp(const std::string& adapter);
  // Ends a record's binder: cancel, join, delete.
  static void DropBinder(_stValidUpnp* record);
  AdapterMap CopyAdapters();
  // Sleeps up to ms unless Stop comes first; true when the loop may go on.
  bool Pause(int ms);
  bool Running() { return GetState() == STATE_RUNNING; }
  long long MsSince(std::chrono::steady_clock::time_point then) const;

  static std::mutex m_ScriValiedUpnp;
  static RecordMap& m_SmapValiedUpnp();

  std::thread m_thread;
  char m_search[1024];
  char m_reply[1024 + 1];
  int m_reply_size;
  std::string m_group;
  std::chrono::steady_clock::time_point m_last_search;
  std::chrono::steady_clock::time_point m_last_scan;
  uint16_t m_group_port;
  std::mutex m_state_lock;
  int m_state;
  // Stop writes one byte to the pipe, which wakes any wait of the loop.
  int m_wake[2];
  // Read by the NAT probe and the program run of the discovery thread.
  std::atomic<bool> m_cancel;
  AdapterMap m_adapters;
  std::mutex m_adapter_lock;
};

}  // namespace buzz

#endif  // CLOUD_CZEL_SSDP_H_
