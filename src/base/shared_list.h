#pragma once
// A list with value semantics whose copies share one buffer until one of them is changed (copy on
// write), for large lists that are copied often and rarely change: an observation's catalog
// sessions are handed to the main thread on every tick, and sharing them makes that cost a
// pointer, not a copy of thousands of sessions. Reads look like a constant std::vector; a change
// copies the buffer first when it is shared. Copies may be used on different threads, as values
// are.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

template <typename T>
class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  SharedList() = default;
  SharedList(std::vector<T> items)  // NOLINT: a vector converts like an assignment would
      : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& vector() const { return items_ ? *items_ : none(); }
  operator const std::vector<T>&() const { return vector(); }  // NOLINT: reads as a vector

  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  size_type size() const { return vector().size(); }
  bool empty() const { return vector().empty(); }
  const T& operator[](size_type index) const { return vector()[index]; }
  const T& front() const { return vector().front(); }
  const T& back() const { return vector().back(); }

  void push_back(T item) { mutableVector().push_back(std::move(item)); }
  void reserve(size_type capacity) { mutableVector().reserve(capacity); }
  void clear() { items_.reset(); }

  // The items to change in place; a shared buffer is copied first.
  std::vector<T>& mutableVector() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() != 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    } else {
      // The last other owner may just have let go on another thread: its reads come first.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    // The buffer was made as a changeable vector; only the handle is to a constant one.
    return const_cast<std::vector<T>&>(*items_);
  }

  // Whether both share one buffer (both empty counts as sharing).
  bool sharesBufferWith(const SharedList& other) const { return items_ == other.items_; }

  // Lists sharing a buffer are equal without a look at their items.
  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.sharesBufferWith(b) || a.vector() == b.vector();
  }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> nothing;
    return nothing;
  }

  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace qm
