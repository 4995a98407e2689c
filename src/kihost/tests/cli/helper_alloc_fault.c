/* A preloaded library that makes allocations on the process's helper threads fail, as
 * when the address space runs out while the render's threads work: every thread but
 * the process's first counts its calls of malloc, calloc, realloc and the aligned
 * forms together, and from the HELPER_FAIL_FROM-th call on each fails (ENOMEM). With
 * HELPER_COUNT=file the count so far is written there every 256 calls (the command
 * line ends without running the library's destructors). Not for a sanitizer build,
 * whose allocator it cannot stand in front of. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);

static atomic_long calls;
static long fail_from;     /* 0: none fails */
static int count_fd = -1;
static __thread int helper = -1;

/* Read before the program starts, on its first thread. */
__attribute__((constructor)) static void start(void) {
  const char *from = getenv("HELPER_FAIL_FROM");
  fail_from = from ? atol(from) : 0;
  const char *name = getenv("HELPER_COUNT");
  if (name) count_fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

static int on_helper(void) {
  if (helper < 0) helper = syscall(SYS_gettid) != getpid();
  return helper;
}

static void write_count(long n) {
  if (count_fd < 0) return;
  char text[24];
  const int k = snprintf(text, sizeof text, "%20ld\n", n);
  (void)!pwrite(count_fd, text, (size_t)k, 0);
}

static int fails(void) {
  if (!on_helper()) return 0;
  const long n = atomic_fetch_add(&calls, 1) + 1;
  if ((n & 255) == 0) write_count(n);
  if (fail_from > 0 && n >= fail_from) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void *malloc(size_t size) { return fails() ? NULL : __libc_malloc(size); }
void *calloc(size_t count, size_t size) { return fails() ? NULL : __libc_calloc(count, size); }
void *realloc(void *block, size_t size) { return size && fails() ? NULL : __libc_realloc(block, size); }
void *memalign(size_t alignment, size_t size) { return fails() ? NULL : __libc_memalign(alignment, size); }
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void **block, size_t alignment, size_t size) {
  void *p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *block = p;
  return 0;
}
