// A running kernel with the memory module and the session manager's units brought
// up in their start-up order, a notification recorder, and small entity classes.
#ifndef KI_SN_TEST_H
#define KI_SN_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "kimemman.h"
#include "sn_internal.h"

namespace sntest {

struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus start_status = 0;
};

// The units this system has, in their initialise order (terminated in reverse).
struct Unit {
  const char *name;
  KtStatus (*initialise)(void);
  KtStatus (*terminate)(void);
};
const std::vector<Unit> &units();

// Brings the module record and every unit up (and the root directory with root);
// takes them down again at the end.
struct Units {
  explicit Units(bool root = true);
  ~Units();
  KtStatus status = 0;
  size_t up = 0;
};

// One notification as a handler saw it.
struct Note {
  _KtEntity *entity;
  KtNat32 kind;
  KtNat32 message;
  std::string text;
};

// Installs a recording global handler for its lifetime; `answer` is what it answers.
class Recorder {
 public:
  explicit Recorder(KtInt32 answer = 0);
  ~Recorder();
  std::vector<Note> notes;
  std::vector<Note> numbered(KtNat32 message) const;
  KtInt32 answer;
  _data reply = ki::data_none();  // copied into the reply record when the answer is 1
  static KtInt32 handle(_KtEntity *entity, KtNat32 kind, KtNat32 message, const char *text, _data *reply,
                        va_list args);

 private:
  KtNotifyHandler previous_;
};

class SnTest : public ::testing::Test {
 protected:
  Kernel kernel;
  Units units;
};

// The built-in classes with their names, flags and child masks registered without
// call-backs (for the class table and capabilities); directory and reference keep
// their own registration.
void register_builtin_classes();

// A leaf class: entities whose class data is a counted block.
struct Leaf {
  static KtEntityClass *make(const char *name = "leaf", KtNat32 type = 0);
  static int destroyed;
  static int copied;
};

// A small container class whose class data is a vector of children (for linked
// entities whose data holds entity places).
struct Holder {
  std::vector<_KtEntity *> held;
  static KtEntityClass *make(const char *name = "holder");
};

// Made and, with a parent, moved in at the end of its children.
_KtEntity *dir(const char *name, _KtEntity *parent = nullptr, _KtMask mask = KI_MASK_ALL_ENTITIES);
_KtEntity *leaf(KtEntityClass *c, const char *name, _KtEntity *parent = nullptr);
// Children of a directory, in order, by shown name.
std::vector<std::string> children(_KtEntity *directory);
std::string name_of(const _KtEntity *e);
std::string path_of(const _KtEntity *e, bool raw = false);
// The entities of a reference list, in list order; the list is destroyed.
std::vector<_KtEntity *> take(KtEntityRef *list);
std::vector<std::string> names(const std::vector<_KtEntity *> &entities);
_KtEntity *root();

// A temporary folder removed with everything in it at the end.
struct Folder {
  Folder();
  ~Folder();
  std::string path;
  std::string write(const std::string &relative, const std::string &content) const;
};

// Makes the folder the session data folder (once) and loads message table 1 from
// its english_uk/messages holding the content; the status of the load.
KtStatus load_messages(const Folder &data, const std::string &content);

}  // namespace sntest

#endif
