// The layer's string and its reader/writer monitor.
#include "my_layer.hpp"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <sched.h>
#include <unistd.h>

// Every other constructor delegates to this one, so each string has its own impl_ whose owner is
// itself; copies take over the characters alone.
ovString::ovString() : impl_(std::make_unique<ovStringImpl>()) { impl_->owner = this; }
ovString::ovString(const char *chars, int n) : ovString() {
  if (!chars) return;
  impl_->s = chars;
  // A limit of 0 or less keeps the whole text. The characters are copied up to their terminator
  // before the cut, so they must be terminated even when n is given.
  if (n > 0 && impl_->s.size() > static_cast<std::size_t>(n)) impl_->s.resize(static_cast<std::size_t>(n));
}
ovString::ovString(const ovString &other) : ovString() { impl_->s = other.impl_->s; }
ovString::~ovString() = default;
ovString &ovString::operator=(const ovString &other) {
  if (this != &other) impl_->s = other.impl_->s;
  return *this;
}
ovString &ovString::operator=(const char *chars) {
  impl_->s = chars ? chars : "";
  return *this;
}
ovString &ovString::operator=(char c) {
  impl_->s.assign(1, c);
  return *this;
}
void ovString::clear() { impl_->s.clear(); }
int ovString::toInt() const { return std::atoi(impl_->s.c_str()); }
ovString ovString::substr(std::size_t pos, std::size_t n) const {
  ovString r;
  // A start past the end gives an empty string, where std::string::substr would throw.
  if (pos <= impl_->s.size()) r.impl_->s = impl_->s.substr(pos, n);
  return r;
}
ovString &ovString::append(const char *chars) {
  if (chars) impl_->s += chars;
  return *this;
}
ovString &ovString::append(char c) {
  impl_->s += c;
  return *this;
}
ovString &ovString::append(int v) {
  impl_->s += std::to_string(v);
  return *this;
}
ovString &ovString::operator+=(unsigned v) {
  impl_->s += std::to_string(v);
  return *this;
}
ovString &ovString::append(float v) {
  // A stream writes six significant digits by default: 0.1234567 is appended as 0.123457.
  std::ostringstream out;
  out << v;
  impl_->s += out.str();
  return *this;
}
ovString &ovString::prepend(const ovString &other) {
  impl_->s.insert(0, other.impl_->s);
  return *this;
}
ovString &ovString::copy(const ovString &other, std::size_t pos, std::size_t n) {
  // Unlike substr(), a zero count or a start past the end leaves this string as it was.
  if (n > 0 && pos <= other.impl_->s.size()) impl_->s = other.impl_->s.substr(pos, n);
  return *this;
}

void ovSemaphore::wait() {
  // A signal can interrupt the wait before the semaphore is taken, so it is tried again.
  while (sem_wait(&sem_) != 0 && errno == EINTR) {
  }
}

void ovCrowdMonitor::Lock_DataRead() {
  access_.wait();
  // The first reader takes data_ on behalf of all. It waits while holding access_, so later
  // readers queue behind it until the writer is done.
  if (readers_++ == 0) data_.wait();
  access_.post();
}

void ovCrowdMonitor::Unlock_DataRead() {
  access_.wait();
  // The last reader out releases data_, which may be a different thread from the one that took it;
  // a semaphore allows that, a mutex would not.
  if (--readers_ == 0) data_.post();
  access_.post();
}

namespace {
// A released lock lets a waiting thread run: the processor is yielded once. A sleep of
// zero microseconds would do the same but costs a timer round (about 60 us here), and
// the interrupt flag is read under this lock once per primitive a ray expands.
void yield_once() { sched_yield(); }
}  // namespace

// A null monitor means no lock is taken, and held_ keeps the destructor from releasing one.
ovReadLock::ovReadLock(ovCrowdMonitor *m) : monitor_(m) {
  if (monitor_) {
    monitor_->Lock_DataRead();
    held_ = true;
  }
}
ovReadLock::~ovReadLock() {
  if (held_) monitor_->Unlock_DataRead();
  yield_once();
}

ovWriteLock::ovWriteLock(ovCrowdMonitor *m) : monitor_(m) {
  if (monitor_) {
    monitor_->Lock_DataWrite();
    held_ = true;
  }
}
ovWriteLock::~ovWriteLock() {
  if (held_) monitor_->Unlock_DataWrite();
  yield_once();
}
