/*
 * ki_thread_own.hpp - an object of each thread: made at the thread's first use and
 * destroyed at its end by the destructor of a process-wide key, not as a thread-local
 * object. The C library registers a thread-local object's destructor, with memory of
 * its own, when the thread first uses the object, and ends the process when that
 * memory cannot be had; a key's value is kept without any. Not part of the call
 * interface.
 */
#ifndef KI_THREAD_OWN_HPP
#define KI_THREAD_OWN_HPP

#include <pthread.h>

#include <new>

namespace ki {

/* The object of type T of the calling thread. T is made with its default constructor,
 * which must not throw; each T has one object a thread. The thread's pointer and its
 * gone mark are plain thread-local words, alive for the whole of the thread's end, so
 * that a use late in it (another object's destructor) finds the object gone and gets
 * none instead of a freed one. */
template <typename T> class ThreadOwn {
 public:
  /* The thread's object, made at its first use; null when memory is exhausted or the
   * thread's end has destroyed it. */
  static T *get() {
    if (T *made = made_) return made;
    return gone_ ? nullptr : make();
  }
  /* The thread's object when it has one; nothing is made. */
  static T *peek() { return made_; }

 private:
  static T *make() {
    pthread_once(&once_, [] { key_made_ = pthread_key_create(&key_, end) == 0; });
    if (!key_made_) return nullptr;
    T *t = new (std::nothrow) T();
    if (!t) return nullptr;
    if (pthread_setspecific(key_, t) != 0) {
      delete t;
      return nullptr;
    }
    made_ = t;
    return t;
  }
  static void end(void *t) {
    made_ = nullptr;
    gone_ = true;
    delete static_cast<T *>(t);
  }

  static inline thread_local T *made_ = nullptr;
  static inline thread_local bool gone_ = false;
  static inline pthread_key_t key_;
  static inline bool key_made_ = false;
  static inline pthread_once_t once_ = PTHREAD_ONCE_INIT;
};

}  // namespace ki

#endif /* KI_THREAD_OWN_HPP */
