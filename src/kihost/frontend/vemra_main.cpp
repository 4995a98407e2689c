// The front end: the host stand-in's Ruby with the plug-in loaded, running the
// command line script. Its lines reach the outputs through host::Console.
#include <ruby.h>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "host_console.hpp"
#include "host_memory.hpp"
#include "host_ruby.hpp"
#include "kidrvmy.h"

namespace {

std::string here() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<std::size_t>(n));
  const auto slash = p.find_last_of('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

VALUE run_script(VALUE argv) {
  const VALUE folder = rb_ary_entry(argv, 0);
  rb_funcall(rb_mKernel, rb_intern("load"), 1, rb_str_plus(folder, rb_str_new_cstr("/host_standin.rb")));
  rb_funcall(rb_mKernel, rb_intern("load"), 1, rb_str_plus(folder, rb_str_new_cstr("/vemra.rb")));
  const VALUE vemra = rb_const_get(rb_cObject, rb_intern("Vemra"));
  return rb_funcall(vemra, rb_intern("run"), 2, rb_ary_entry(argv, 1), rb_ary_entry(argv, 2));
}

// SIGINT and SIGTERM are noted from the program's first instruction: the first entry
// of the executable's pre-initialisation array runs before any library initialises
// (the interpreter's start keeps a handler it finds in place). Until then a signal
// has the handling the process was started with: by default it ends the process; one
// its starter ignores (a shell's background job) is not seen.
void catch_interrupts_first(int, char **, char **) { host::catch_interrupts(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const kFirst)(int, char **, char **) = catch_interrupts_first;

// The least address space the command starts in: the interpreter's start with the
// plug-in loaded took some 85 MB of it (measured under `ulimit -v`), and below that
// the interpreter ends the process by a signal or an abort of its own before anything
// can answer. A limit below this is refused before the interpreter starts.
constexpr unsigned long long kLeastAddressSpaceKb = 96 * 1024;

// Whether the address-space limit leaves the command room to start; when it does
// not, says so in one line.
bool room_to_start() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const unsigned long long kb = static_cast<unsigned long long>(limit.rlim_cur) / 1024;
  if (kb >= kLeastAddressSpaceKb) return true;
  char line[200];
  const int n = std::snprintf(line, sizeof line,
                              "vemra: not enough memory to start: the address space is limited to %llu KB "
                              "(ulimit -v), and the command needs at least %llu KB\n",
                              kb, kLeastAddressSpaceKb);
  if (n > 0) (void)!::write(2, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  return false;
}

// The host's functions and the plug-in defined in the interpreter; false when memory
// ran out on the way (said in one line).
bool define_host_and_plugin() {
  try {
    host::define_ruby_host();
    host::catch_interrupts();  // again: after an early signal (its handler resets itself) the interpreter put its own
    Init_VemraLustrel();
    return true;
  } catch (const std::bad_alloc &) {
    static const char kLine[] = "vemra: memory ran out while the plug-in was loaded\n";
    (void)!::write(2, kLine, sizeof kLine - 1);
    return false;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (!room_to_start()) std::_Exit(1);
  host::watch_memory();
  ruby_sysinit(&argc, &argv);
  RUBY_INIT_STACK;
  ruby_init();
  ruby_init_loadpath();
  // In the build the scripts lie beside the program and the plug-in's folder below the
  // build folder; installed, both lie in the data folder (found from the program's).
  const std::string bin = here();
  const bool built = ::access((bin + "/vemra.rb").c_str(), R_OK) == 0;
  const std::string folder = built ? bin : bin + "/" KI_VEMRA_DATA_FROM_BIN;
  const char *root = std::getenv("VEMRA_ROOT");
  const std::string rootPath = root && *root ? root : built ? bin + "/.." : folder;
  if (!define_host_and_plugin()) std::_Exit(1);
  VALUE args = rb_ary_new();
  for (int i = 1; i < argc; ++i) rb_ary_push(args, rb_str_new_cstr(argv[i]));
  VALUE call = rb_ary_new();
  rb_ary_push(call, rb_str_new_cstr(folder.c_str()));
  rb_ary_push(call, args);
  rb_ary_push(call, rb_str_new_cstr(rootPath.c_str()));
  int state = 0;
  VALUE status = rb_protect(run_script, call, &state);
  int code = 1;
  if (state && rb_obj_is_kind_of(rb_errinfo(), rb_eNoMemError)) {
    // Memory ran out again while the script said so: the line takes none.
    rb_set_errinfo(Qnil);
    host::Console::instance().say(host::Console::Level::kError, "vemra: memory ran out");
  } else if (state) {
    VALUE e = rb_errinfo();
    rb_set_errinfo(Qnil);
    VALUE text = rb_funcall(e, rb_intern("full_message"), 0);
    std::string line = StringValueCStr(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    host::Console::instance().say(host::Console::Level::kError, "vemra: " + line);
  } else {
    code = FIXNUM_P(status) ? FIX2INT(status) : 1;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The quick exit below skips the sanitizer's leak check at exit: it runs here, once
  // the script is done, while the interpreter's objects still hold what they own.
  std::fflush(stdout);
  host::show_ruby_heap_to_leak_check();
  __lsan_do_leak_check();
#endif
  ruby_cleanup(0);
  std::fflush(stdout);
  std::_Exit(code);  // the render system's singletons outlive Ruby's shutdown
}
