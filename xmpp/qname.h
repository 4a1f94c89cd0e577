// Qualified XML names: a namespace URI and a local part.
//
// A QName is one pointer to a shared, reference-counted record. The names
// the program itself uses are entered once into a fixed, process-wide
// intern table of 512 records; two QNames of one table record are equal
// without a string comparison. Names read from the wire are only looked up
// (never entered), so no peer can grow the table.
//
// Threads: the table is guarded by a lock and the counts are atomic, so
// constants may be copied on any thread (the P2P worker thread builds
// candidate elements while the login thread reads stanzas). A single QName
// value is still not meant to be written by two threads at once.
#ifndef XMPP_QNAME_H_
#define XMPP_QNAME_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace buzz {

class QName {
 public:
  // The shared record: a slot of the intern table or a private heap record.
  class Data {
   public:
    Data() : refcount_(0) {}
    Data(const std::string& ns, const std::string& local)
        : namespace_(ns), local_part_(local), refcount_(1) {}

    void AddRef() { refcount_.fetch_add(1, std::memory_order_relaxed); }
    // Frees a private record when its last QName goes. A table record
    // always keeps the table's own reference.
    void Release();

    std::string namespace_;
    std::string local_part_;
    std::atomic<int32_t> refcount_;
  };

  // The empty name (empty namespace and local part), QN_EMPTY's record.
  QName();
  // With add set the pair is entered into the intern table; otherwise it is
  // only looked up (a name not in the table gets a private record).
  QName(bool add, const std::string& ns, const char* local);
  QName(bool add, const std::string& ns, const std::string& local);
  // Looked up without interning.
  QName(const std::string& ns, const char* local);
  // The merged form "namespace:local", split at its last colon; a text
  // without a colon is a local part in the empty namespace. Looked up.
  explicit QName(const std::string& merged);
  QName(const QName& other);
  ~QName();
  QName& operator=(const QName& other);

  const std::string& Namespace() const { return data_->namespace_; }
  const std::string& LocalPart() const { return data_->local_part_; }
  // "namespace:local", or the local part alone in the empty namespace.
  std::string Merged() const;
  // Negative, 0 or positive: local parts first, then namespaces; each
  // byte-wise over the shorter length, then the shorter first.
  int Compare(const QName& other) const;
  bool operator==(const QName& other) const;
  bool operator!=(const QName& other) const { return !(*this == other); }
  bool operator<(const QName& other) const { return Compare(other) < 0; }

  // For tests: the record this name points at.
  const Data* data() const { return data_; }

 private:
  static Data* Add(const std::string& ns, const std::string& local);
  static Data* Lookup(const std::string& ns, const std::string& local);

  Data* data_;
};

}  // namespace buzz

#endif  // XMPP_QNAME_H_
