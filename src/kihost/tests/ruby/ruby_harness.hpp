// The stand-in's Ruby with the plug-in loaded, once a process, for the tests that
// drive it: Ruby text evaluated (an error comes back as its message), and files in a
// folder of their own.
#ifndef KIHOST_RUBY_HARNESS_HPP
#define KIHOST_RUBY_HARNESS_HPP

#include <gtest/gtest.h>
#include <ruby.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "host_ruby.hpp"
#include "kidrvmy.h"

namespace {

struct Ruby {
  Ruby() {
    static bool up = false;
    if (!up) {
      RUBY_INIT_STACK;
      ruby_init();
      ruby_init_loadpath();
      host::define_ruby_host();
      Init_VemraLustrel();
      eval("require 'stringio'; load '" KIHOST_FRONTEND "/host_standin.rb'; load '" KIHOST_FRONTEND "/vemra.rb'");
      up = true;
    }
  }
  std::string eval(const std::string &text) {
    int state = 0;
    VALUE v = rb_eval_string_protect(text.c_str(), &state);
    if (state) {
      VALUE e = rb_errinfo();
      rb_set_errinfo(Qnil);
      VALUE s = rb_funcall(e, rb_intern("full_message"), 0);
      return std::string("error: ") + StringValueCStr(s);
    }
    VALUE s = rb_inspect(v);
    return StringValueCStr(s);
  }
};

inline std::string temp_dir() {
  char dir[] = "/tmp/kihost-ruby-XXXXXX";
  return mkdtemp(dir) ? dir : "/tmp";
}

inline std::string write(const std::string &dir, const char *name, const std::string &text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// The leak check at exit sees what the interpreter's objects still hold.
class RubyHeapShown : public ::testing::Environment {
 public:
  void TearDown() override { host::show_ruby_heap_to_leak_check(); }
};
const auto *const kRubyHeapShown = ::testing::AddGlobalTestEnvironment(new RubyHeapShown);

}  // namespace

#endif /* KIHOST_RUBY_HARNESS_HPP */
