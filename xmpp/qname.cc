#include "xmpp/qname.h"

#include <cstring>
#include <mutex>

namespace buzz {

namespace {

const int kTableSize = 512;

// Constant-initialised, so it is usable from the first static initialiser
// that builds a QName.
std::mutex g_table_lock;

// Created on first use, before the first QName constant is complete, so it
// is torn down after every static QName has been destroyed.
QName::Data* Table() {
  static QName::Data table[kTableSize];
  return table;
}

uint32_t Hash(const std::string& ns, const std::string& local) {
  uint32_t h = 101u * static_cast<uint32_t>(ns.size());
  for (unsigned char b : local) h = 19u * h + b;
  return h;
}

bool Matches(const QName::Data& slot, const std::string& ns,
             const std::string& local) {
  return slot.local_part_ == local && slot.namespace_ == ns;
}

// The table slot holding the pair, or the empty slot where it belongs, or
// null when the probe path ends without either (a full table).
QName::Data* Probe(const std::string& ns, const std::string& local) {
  uint32_t h = Hash(ns, local);
  uint32_t slot = h % kTableSize;
  uint32_t step = ((h >> 8) | 1u) % kTableSize;
  QName::Data* table = Table();
  for (int tries = 0; tries < kTableSize; ++tries) {
    QName::Data& d = table[slot];
    if (d.refcount_.load(std::memory_order_relaxed) == 0 ||
        Matches(d, ns, local))
      return &d;
    slot = (slot + step) % kTableSize;
  }
  return nullptr;
}

}  // namespace

void QName::Data::Release() {
  if (refcount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

QName::Data* QName::Add(const std::string& ns, const std::string& local) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  Data* d = Probe(ns, local);
  if (d == nullptr) return new Data(ns, local);  // full table
  if (d->refcount_.load(std::memory_order_relaxed) == 0) {
    d->namespace_ = ns;
    d->local_part_ = local;
    d->refcount_.store(2, std::memory_order_relaxed);  // table + this name
    return d;
  }
  d->AddRef();
  return d;
}

QName::Data* QName::Lookup(const std::string& ns, const std::string& local) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  Data* d = Probe(ns, local);
  if (d == nullptr || d->refcount_.load(std::memory_order_relaxed) == 0)
    return new Data(ns, local);
  d->AddRef();
  return d;
}

QName::QName() : data_(Add(std::string(), std::string())) {}

QName::QName(bool add, const std::string& ns, const char* local)
    : QName(add, ns, std::string(local)) {}

QName::QName(bool add, const std::string& ns, const std::string& local)
    : data_(add ? Add(ns, local) : Lookup(ns, local)) {}

QName::QName(const std::string& ns, const char* local)
    : data_(Lookup(ns, std::string(local))) {}

QName::QName(const std::string& merged) {
  size_t colon = merged.rfind(':');
  if (colon == std::string::npos)
    data_ = Lookup(std::string(), merged);
  else
    data_ = Lookup(merged.substr(0, colon), merged.substr(colon + 1));
}

QName::QName(const QName& other) : data_(other.data_) { data_->AddRef(); }

QName::~QName() { data_->Release(); }

QName& QName::operator=(const QName& other) {
  other.data_->AddRef();
  data_->Release();
  data_ = other.data_;
  return *this;
}

std::string QName::Merged() const {
  if (data_->namespace_.empty()) return data_->local_part_;
  return data_->namespace_ + ":" + data_->local_part_;
}

int QName::Compare(const QName& other) const {
  if (data_ == other.data_) return 0;
  int r = data_->local_part_.compare(other.data_->local_part_);
  if (r != 0) return r;
  return data_->namespace_.compare(other.data_->namespace_);
}

bool QName::operator==(const QName& other) const {
  if (data_ == other.data_) return true;
  return data_->local_part_ == other.data_->local_part_ &&
         data_->namespace_ == other.data_->namespace_;
}

}  // namespace buzz
