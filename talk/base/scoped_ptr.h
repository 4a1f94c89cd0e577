// The base runtime's owning pointer.
#ifndef TALK_BASE_SCOPED_PTR_H_
#define TALK_BASE_SCOPED_PTR_H_

#include <cstddef>

#include "talk/base/check.h"

namespace talk_base {

// Owns at most one object and deletes it on destruction or reset. Not
// copyable; ownership leaves only through release().
template <typename T>
class scoped_ptr {
 public:
  typedef T element_type;

  explicit scoped_ptr(T* p = nullptr) : ptr(p) {}
  ~scoped_ptr() { delete ptr; }
  scoped_ptr(const scoped_ptr&) = delete;
  scoped_ptr& operator=(const scoped_ptr&) = delete;

  // Resetting to the pointer already held does nothing (it must not delete
  // the object it keeps).
  void reset(T* p = nullptr) {
    if (p != ptr) {
      T* old = ptr;
      ptr = p;
      delete old;
    }
  }

  T& operator*() const {
    TB_CHECK(ptr != 0, "scoped_ptr");
    return *ptr;
  }
  T* operator->() const {
    TB_CHECK(ptr != 0, "scoped_ptr");
    return ptr;
  }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }

  bool operator==(const T* p) const { return ptr == p; }
  bool operator!=(const T* p) const { return ptr != p; }

  void swap(scoped_ptr& other) {
    T* tmp = ptr;
    ptr = other.ptr;
    other.ptr = tmp;
  }

  // Gives up ownership without deleting.
  T* release() {
    T* p = ptr;
    ptr = nullptr;
    return p;
  }

 private:
  T* ptr;
};

template <typename T>
void swap(scoped_ptr<T>& a, scoped_ptr<T>& b) {
  a.swap(b);
}

}  // namespace talk_base

#endif  // TALK_BASE_SCOPED_PTR_H_
