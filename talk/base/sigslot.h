// Single-threaded signals and slots.
//
// An object that raises an event owns a signal member; an object that reacts
// derives from has_slots and connects one of its member functions. Emitting
// calls every connection synchronously, on the emitting thread, in connection
// order. Either side may go away first: the survivor forgets it.
//
// Everything here belongs to one thread (the message thread that owns the
// objects). Work for another thread travels as a posted message, never as an
// emit across threads.
//
// Re-entrancy during an emit: a slot may disconnect or destroy its own
// receiver, connect further receivers (they are called by the same emit when
// they are appended before the walk reaches the list's end) and emit signals
// again. It must not disconnect or destroy the receiver of the connection that
// directly follows its own, nor destroy the emitting signal.
#ifndef TALK_BASE_SIGSLOT_H_
#define TALK_BASE_SIGSLOT_H_

#include <cstddef>
#include <iterator>
#include <list>
#include <set>

namespace sigslot {

// The only threading policy of the system: locking does nothing.
class single_threaded {
 public:
  virtual ~single_threaded() {}
  virtual void lock() {}
  virtual void unlock() {}
};

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* mtx) : m_mutex(mtx) { m_mutex->lock(); }
  ~lock_block() { m_mutex->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* m_mutex;
};

class has_slots;

class _signal_base : public single_threaded {
 public:
  // Called by a receiver that goes away: drop every connection to it
  // without calling back into it.
  virtual void slot_disconnect(has_slots* pslot) = 0;
  // Called when a receiver is copied: aim a copy of each of the old
  // receiver's connections at the new one.
  virtual void slot_duplicate(const has_slots* poldslot, has_slots* pnewslot) = 0;
};

class has_slots : public single_threaded {
 public:
  has_slots() {}
  has_slots(const has_slots& hs) : single_threaded() {
    lock_block<single_threaded> lock(this);
    for (_signal_base* sender : hs.m_senders) {
      sender->slot_duplicate(&hs, this);
      m_senders.insert(sender);
    }
  }
  has_slots& operator=(const has_slots&) = delete;

  ~has_slots() override { disconnect_all(); }

  void signal_connect(_signal_base* sender) {
    lock_block<single_threaded> lock(this);
    m_senders.insert(sender);
  }

  void signal_disconnect(_signal_base* sender) {
    lock_block<single_threaded> lock(this);
    m_senders.erase(sender);
  }

  void disconnect_all() {
    lock_block<single_threaded> lock(this);
    for (_signal_base* sender : m_senders) sender->slot_disconnect(this);
    m_senders.clear();
  }

  // How many signals this receiver is connected to (each counted once).
  size_t sender_count() const { return m_senders.size(); }

 private:
  std::set<_signal_base*> m_senders;
};

template <class mt_policy, class... Args>
class _connection_base {
 public:
  virtual ~_connection_base() {}
  virtual has_slots* getdest() const = 0;
  virtual void emit(Args... args) = 0;
  virtual _connection_base* clone() = 0;
  virtual _connection_base* duplicate(has_slots* pnewdest) = 0;
};

template <class dest_type, class mt_policy, class... Args>
class _connection : public _connection_base<mt_policy, Args...> {
 public:
  typedef void (dest_type::*member_type)(Args...);

  _connection(dest_type* pobject, member_type pmemfun)
      : m_pobject(pobject), m_pmemfun(pmemfun) {}

  has_slots* getdest() const override { return m_pobject; }

  // The call may release this record (the receiver disconnected or died):
  // nothing of the record is touched after it.
  void emit(Args... args) override {
    dest_type* object = m_pobject;
    member_type fun = m_pmemfun;
    (object->*fun)(args...);
  }

  _connection_base<mt_policy, Args...>* clone() override {
    return new _connection(*this);
  }

  _connection_base<mt_policy, Args...>* duplicate(has_slots* pnewdest) override {
    return new _connection(static_cast<dest_type*>(pnewdest), m_pmemfun);
  }

 private:
  dest_type* m_pobject;
  member_type m_pmemfun;
};

template <class mt_policy, class... Args>
class _signal_base_n : public _signal_base {
 public:
  typedef _connection_base<mt_policy, Args...> connection_type;
  typedef std::list<connection_type*> connections_list;

  _signal_base_n() {}

  _signal_base_n(const _signal_base_n& s) : _signal_base() {
    lock_block<single_threaded> lock(this);
    for (connection_type* conn : s.m_connected_slots) {
      conn->getdest()->signal_connect(this);
      m_connected_slots.push_back(conn->clone());
    }
  }
  _signal_base_n& operator=(const _signal_base_n&) = delete;

  ~_signal_base_n() override { disconnect_all(); }

  void disconnect_all() {
    lock_block<single_threaded> lock(this);
    for (connection_type* conn : m_connected_slots) {
      conn->getdest()->signal_disconnect(this);
      delete conn;
    }
    m_connected_slots.clear();
  }

  // Removes the first connection to pclass only.
  void disconnect(has_slots* pclass) {
    lock_block<single_threaded> lock(this);
    for (auto it = m_connected_slots.begin(); it != m_connected_slots.end();
         ++it) {
      if ((*it)->getdest() == pclass) {
        delete *it;
        m_connected_slots.erase(it);
        pclass->signal_disconnect(this);
        return;
      }
    }
  }

  // The records are released here too: the receiver is going away and
  // nothing else would ever reach them.
  void slot_disconnect(has_slots* pslot) override {
    lock_block<single_threaded> lock(this);
    auto it = m_connected_slots.begin();
    while (it != m_connected_slots.end()) {
      auto next = std::next(it);
      if ((*it)->getdest() == pslot) {
        delete *it;
        m_connected_slots.erase(it);
      }
      it = next;
    }
  }

  void slot_duplicate(const has_slots* oldtarget, has_slots* newtarget) override {
    lock_block<single_threaded> lock(this);
    // Appended copies are past the end taken here, so they are not copied
    // again.
    auto end = m_connected_slots.end();
    size_t count = m_connected_slots.size();
    auto it = m_connected_slots.begin();
    for (size_t i = 0; i < count && it != end; ++i, ++it) {
      if ((*it)->getdest() == oldtarget)
        m_connected_slots.push_back((*it)->duplicate(newtarget));
    }
  }

 protected:
  connections_list m_connected_slots;
};

template <class mt_policy, class... Args>
class signal_n : public _signal_base_n<mt_policy, Args...> {
 public:
  typedef _signal_base_n<mt_policy, Args...> base;

  // The member may belong to a base of the receiver's class.
  template <class desttype, class memclass>
  void connect(desttype* pclass, void (memclass::*pmemfun)(Args...)) {
    lock_block<single_threaded> lock(this);
    typename _connection<desttype, mt_policy, Args...>::member_type fun =
        pmemfun;
    this->m_connected_slots.push_back(
        new _connection<desttype, mt_policy, Args...>(pclass, fun));
    pclass->signal_connect(this);
  }

  // The next position is taken before each call, so a slot may remove its
  // own connection; the walk ends at the list's end as it stands then.
  void emit(Args... args) {
    lock_block<single_threaded> lock(this);
    auto it = this->m_connected_slots.begin();
    while (it != this->m_connected_slots.end()) {
      auto next = std::next(it);
      (*it)->emit(args...);
      it = next;
    }
  }

  void operator()(Args... args) { emit(args...); }
};

template <class mt_policy = single_threaded>
using signal0 = signal_n<mt_policy>;
template <class a1, class mt_policy = single_threaded>
using signal1 = signal_n<mt_policy, a1>;
template <class a1, class a2, class mt_policy = single_threaded>
using signal2 = signal_n<mt_policy, a1, a2>;
template <class a1, class a2, class a3, class mt_policy = single_threaded>
using signal3 = signal_n<mt_policy, a1, a2, a3>;
template <class a1, class a2, class a3, class a4,
          class mt_policy = single_threaded>
using signal4 = signal_n<mt_policy, a1, a2, a3, a4>;
template <class a1, class a2, class a3, class a4, class a5, class a6,
          class mt_policy = single_threaded>
using signal6 = signal_n<mt_policy, a1, a2, a3, a4, a5, a6>;

// A signal without arguments that is a receiver at the same time. Its
// receiver side goes first on destruction, then its signal side.
template <class mt_policy = single_threaded>
class repeater0 : public signal0<mt_policy>, public has_slots {
 public:
  repeater0() {}
  void reemit() { signal0<mt_policy>::emit(); }
  ~repeater0() override { has_slots::disconnect_all(); }
};

}  // namespace sigslot

#endif  // TALK_BASE_SIGSLOT_H_
