// The engine-neutral layer's basics: its string, its reader/writer monitor with
// scoped locks, counted objects and pointers, and the locked keyed containers.
#ifndef KI_MY_LAYER_HPP
#define KI_MY_LAYER_HPP

#include <semaphore.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// ---- string --------------------------------------------------------------------------
class ovString;
struct ovStringImpl {
  std::string s;
  ovString *owner = nullptr;
};

// The text sits behind an owned pointer that every accessor follows without a test, so impl_ must
// be set for the object's whole life.
class ovString {
 public:
  static constexpr std::size_t npos = std::string::npos;
  ovString();
  ovString(const char *chars, int n = 0);
  ovString(const ovString &other);
  ~ovString();
  ovString &operator=(const ovString &other);
  ovString &operator=(const char *chars);
  ovString &operator=(char c);
  ovString &operator()(const ovString &other) { return *this = other; }
  void clear();

  // The pointer stays good only until the string is next changed or destroyed; s_str gives a copy
  // that outlives both.
  const char *c_str() const { return impl_->s.c_str(); }
  std::string s_str() const { return impl_->s; }
  std::size_t length() const { return impl_->s.size(); }
  bool isEmpty() const { return impl_->s.empty(); }
  int toInt() const;
  int compare(const ovString &other) const { return impl_->s.compare(other.impl_->s); }
  // A null pointer compares as the empty text here, whereas the find functions below need a real
  // pointer.
  bool operator==(const char *chars) const { return impl_->s == (chars ? chars : ""); }
  bool operator==(const ovString &other) const { return impl_->s == other.impl_->s; }
  // True only for a text of exactly one character, so an empty string does not equal '\0'.
  bool operator==(char c) const { return impl_->s.size() == 1 && impl_->s[0] == c; }
  std::size_t find(const char *chars) const { return impl_->s.find(chars); }
  std::size_t find_first_of(const char *chars) const { return impl_->s.find_first_of(chars); }
  std::size_t find_first_not_of(const char *chars) const { return impl_->s.find_first_not_of(chars); }
  std::size_t find_last_of(const char *chars) const { return impl_->s.find_last_of(chars); }
  ovString substr(std::size_t pos, std::size_t n) const;
  ovString substr(std::size_t pos) const { return substr(pos, npos); }

  ovString &append(const char *chars);
  // Only a pointer is handed on, so the other text counts up to its first zero byte.
  ovString &append(const ovString &other) { return append(other.c_str()); }
  ovString &append(char c);
  ovString &append(int v);
  ovString &append(float v);
  ovString &operator+=(const ovString &other) { return append(other); }
  ovString &operator+=(int v) { return append(v); }
  ovString &operator+=(unsigned v);
  ovString &operator+=(float v) { return append(v); }
  ovString &prepend(const ovString &other);
  ovString &copy(const ovString &other, std::size_t pos, std::size_t n);

 private:
  std::unique_ptr<ovStringImpl> impl_;
};

// ---- reader/writer monitor -------------------------------------------------------------
class ovSemaphore {
 public:
  // The middle 0 keeps the semaphore among the threads of this process.
  explicit ovSemaphore(unsigned count) { sem_init(&sem_, 0, count); }
  ~ovSemaphore() { sem_destroy(&sem_); }
  ovSemaphore(const ovSemaphore &) = delete;
  ovSemaphore &operator=(const ovSemaphore &) = delete;
  void wait();
  void post() { sem_post(&sem_); }

 private:
  sem_t sem_;
};

// Readers first: the first reader of a group takes the data semaphore for the group,
// the last gives it back; a writer holds it alone. Not re-entrant.
class ovCrowdMonitor {
 public:
  ovCrowdMonitor() = default;
  virtual ~ovCrowdMonitor() = default;
  void Lock_DataRead();
  void Unlock_DataRead();
  // A writer waits on the data semaphore alone, so a steady flow of overlapping readers can hold
  // it off. A thread that already holds either lock would wait here for itself.
  void Lock_DataWrite() { data_.wait(); }
  void Unlock_DataWrite() { data_.post(); }

 private:
  ovSemaphore access_{1};
  // A semaphore has no owning thread, which lets the last reader give back what a different
  // thread, the first reader, took. A mutex would not allow that.
  ovSemaphore data_{1};
  int readers_ = 0;
};

class ovReadLock {
 public:
  explicit ovReadLock(ovCrowdMonitor *m);
  virtual ~ovReadLock();
  ovReadLock(const ovReadLock &) = delete;
  ovReadLock &operator=(const ovReadLock &) = delete;

 private:
  ovCrowdMonitor *monitor_;
  bool held_ = false;
};

class ovWriteLock {
 public:
  explicit ovWriteLock(ovCrowdMonitor *m);
  virtual ~ovWriteLock();
  ovWriteLock(const ovWriteLock &) = delete;
  ovWriteLock &operator=(const ovWriteLock &) = delete;

 private:
  ovCrowdMonitor *monitor_;
  bool held_ = false;
};

// ---- counted objects -------------------------------------------------------------------
class ovObject {
 public:
  explicit ovObject(const char *type_name) : type_(type_name) {}
  // Virtual because ovSmartPtr may delete a derived object through a pointer to this base.
  virtual ~ovObject() = default;
  // Taken and given back on any thread (the render thread takes the render method the
  // main thread lets go): a shared word.
  std::atomic<int> count{0};
  const ovString &typeName() const { return type_; }

 private:
  ovString type_;
};

// The count lives in the object, so separate pointers built from the same raw pointer share it.
// The count is atomic but p_ is not: one ovSmartPtr must not be changed by two threads at once.
template <typename T> class ovSmartPtr {
 public:
  ovSmartPtr() = default;
  // Takes part in ownership at once: the object must come from new, since the last release deletes
  // it.
  ovSmartPtr(T *p) { acquire(p); }
  ovSmartPtr(const ovSmartPtr &o) { acquire(o.p_); }
  ~ovSmartPtr() { release(); }
  ovSmartPtr &operator=(const ovSmartPtr &o) {
    if (this != &o && o.p_ != p_) {
      T *keep = o.p_;
      if (keep) keep->count.fetch_add(1, std::memory_order_relaxed);  // held across the release: o may be the old object's
      release();
      p_ = keep;
    }
    return *this;
  }
  // Overwrites p_ without giving back what it held, so call it on an empty pointer or after
  // release.
  void acquire(T *p) {
    p_ = p;
    if (p_) p_->count.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (!p_) return;
    // The last holder deletes: its decrement sees every other holder's writes.
    if (p_->count.load(std::memory_order_relaxed) != 0) {
      // fetch_sub answers the count before the decrement, so 1 means this was the last holder;
      // from 2 it drops to 1 and the object lives on.
      if (p_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    } else {
      // A count already at 0 is not decremented: it would reach -1 and the test for 1 would miss
      // it.
      delete p_;
    }
    // Cleared so that a second release, such as the destructor's, does nothing.
    p_ = nullptr;
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  T &operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 protected:
  T *p_ = nullptr;
};

template <typename T> class ovRefPtr : public ovSmartPtr<T> {
 public:
  using ovSmartPtr<T>::ovSmartPtr;
  // Inherited constructors do not include the default one, so it is declared here.
  ovRefPtr() = default;
};

// ---- locked containers (every operation under the exclusive lock) ----------------------
namespace ov_detail {
// The answer for a missing item: 0 for numbers, null for raw pointers, an empty pointer for
// ovSmartPtr. A stored value equal to it looks the same to the caller.
template <typename T> T null_value() {
  if constexpr (std::is_arithmetic_v<T>) return T{};
  else return T();
}
}  // namespace ov_detail

template <typename T> class ovStringKeyMap {
 public:
  using Map = std::map<std::string, T, std::greater<std::string>>;
  ~ovStringKeyMap() { Clear(); }
  void Add(const std::string &key, const T &value) {
    ovWriteLock l(&monitor_);
    // emplace keeps the first value of a key: Add("a", 1) then Add("a", 2) leaves 1. To replace a
    // value, the map has to be cleared first.
    map_.emplace(key, value);
  }
  T GetItemFromId(const std::string &key) {
    ovWriteLock l(&monitor_);
    auto it = map_.find(key);
    // The result is copied before the lock is let go, so a counted pointer gains its own hold
    // before another thread can clear the map.
    return it == map_.end() ? ov_detail::null_value<T>() : it->second;
  }
  void Clear() {
    ovWriteLock l(&monitor_);
    // Values are destroyed while the lock is held, so a value's destructor must not call back into
    // this map: it would wait forever.
    map_.clear();
  }
  // A cursor over the values, from the greatest key to the least.
  class ovIterator {
   public:
    // Call Begin before Next or End, as it_ belongs to no map until then. The lock covers single
    // calls, not the walk, so the map must not be cleared between them.
    explicit ovIterator(ovStringKeyMap &m) : m_(m) {}
    T Begin() {
      ovWriteLock l(&m_.monitor_);
      it_ = m_.map_.begin();
      return it_ == m_.map_.end() ? ov_detail::null_value<T>() : it_->second;
    }
    T Next() {
      ovWriteLock l(&m_.monitor_);
      // At the end the cursor stays put, and further calls keep answering the null value.
      if (it_ != m_.map_.end()) ++it_;
      return it_ == m_.map_.end() ? ov_detail::null_value<T>() : it_->second;
    }
    bool End() {
      ovWriteLock l(&m_.monitor_);
      // Tells the end of the walk from a stored value that happens to be null or 0, which Begin
      // and Next cannot.
      return m_.map_.empty() || it_ == m_.map_.end();
    }

   private:
    ovStringKeyMap &m_;
    typename Map::iterator it_{};
  };

 private:
  ovCrowdMonitor monitor_;
  Map map_;
};

template <typename T> class ovIntKeyMap {
 public:
  ~ovIntKeyMap() { Clear(); }
  void Add(unsigned id, const T &value) {
    ovWriteLock l(&monitor_);
    // As in the string map, a repeated id keeps its first value.
    map_.emplace(id, value);
  }
  T GetItemFromId(unsigned id) {
    ovWriteLock l(&monitor_);
    auto it = map_.find(id);
    return it == map_.end() ? ov_detail::null_value<T>() : it->second;
  }
  // Separates an absent id from one stored with the null value, which GetItemFromId answers alike.
  // Another thread may change the map between the two calls.
  bool _Has(unsigned id) {
    ovWriteLock l(&monitor_);
    return map_.count(id) != 0;
  }
  bool IsEmpty() {
    ovWriteLock l(&monitor_);
    return map_.empty();
  }
  void Clear() {
    ovWriteLock l(&monitor_);
    map_.clear();
  }

 private:
  ovCrowdMonitor monitor_;
  std::map<unsigned, T> map_;
};

template <typename T> class ovVector {
 public:
  ovVector() { Clear(); }
  virtual ~ovVector() { Clear(); }
  void Add(const T &value) {
    ovWriteLock l(&monitor_);
    // Duplicates are kept, in the order added.
    items_.push_back(value);
  }
  void Clear() {
    ovWriteLock l(&monitor_);
    items_.clear();
  }
  int GetCount() {
    ovWriteLock l(&monitor_);
    // The count may be out of date once the lock is released.
    return static_cast<int>(items_.size());
  }

 private:
  ovCrowdMonitor monitor_;
  std::vector<T> items_;
};

#endif /* KI_MY_LAYER_HPP */
