// Inside the pro shader library: what the colours that run other shaders share. A
// shader reached again through its own shader-valued arguments would reset and shade
// itself without end, so an assignment that closes such a loop is refused, and an
// instance already running on the calling thread is not run again.
#ifndef KI_PO_LINKS_H
#define KI_PO_LINKS_H

#include "ki_types.h"

struct _KtShader;

namespace po::links {

/* Whether `shader` is reached again through the shader-valued arguments of its own
 * (directly or through any chain of others). */
bool loops_back(const struct _KtShader *shader);

/* The set hook of a shader-valued argument: a refusal (which puts the previous value
 * back) when the new value closes a loop. */
KtStatus refuse_loops(void *data);

/* Marks an instance as running on this thread for the guard's lifetime; `entered` is
 * false when it was running already (a loop the guard broke), or when there was no
 * memory to mark it (then it runs as if it were running already). */
class Running {
 public:
  explicit Running(const void *instance);
  ~Running();
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;
  bool entered() const { return entered_; }

 private:
  const void *instance_;
  bool entered_;
};

}  // namespace po::links

#endif
