// A running kernel with the memory module and the session manager's units brought
// up in their start-up order, a notification recorder, and small entity classes.
#ifndef KI_SN_TEST_H
#define KI_SN_TEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "kimemman.h"
#include "sn_module.h"

namespace sntest {

struct Kernel : kitest::KernelUp {
  Kernel();
  KtStatus start_status = 0;
};

// A running kernel with the object streams, the archive layer and the object I/O
// manager.
struct StreamKernel : kitest::KernelUp {
  StreamKernel();
  KtStatus start_status = 0;
};

// A running kernel with the memory module and the shader database.
struct ShaderKernel : kitest::KernelUp {
  ShaderKernel();
  KtStatus start_status = 0;
};

// A running kernel with the memory module, the object streams and the shader
// database: enough to load the shader table's binary form.
struct TableKernel : kitest::KernelUp {
  TableKernel();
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

// The archive element of leaves' class data (one int, attribute 0), declared once
// with the running archive layer.
constexpr KtNat32 kLeafElementTag = 0x17FF01u;
KtStatus declare_leaf_element();
// A leaf element holding this value fails to read (-1: none): reads that fail on demand.
extern int g_unreadable_leaf;

// The kernel's journal switched on for its lifetime, its text taken by a hook: what
// one call made inside a journalled call line of its own writes. (The entity model
// takes the journal bit off the ids it passes on: a class's own journalling is reached
// by calling its slot.)
class JournalCapture {
 public:
  JournalCapture();
  ~JournalCapture();
  // The text the call wrote into a call line named `name`.
  std::string record(const char *name, const std::function<void()> &call);

 private:
  FILE *file_ = nullptr;
};

// A small container class whose class data is a vector of children (for linked
// entities whose data holds entity places).
struct Holder {
  std::vector<_KtEntity *> held;
  static KtEntityClass *make(const char *name = "holder");
};

// A class whose variables, actions, update and purge answer as a test sets them.
// Class variables (of the class's own type): 1 Int32, 2 double, 3 pointer, 4 bit
// field; with `two_points` the generic first and second points 0x8048 and 0x8049.
struct Probe {
  KtInt32 number = 7;
  KtDouble real = 0.5;
  void *pointer = nullptr;
  KtBitfield bits = 0;
  bool two_points = false;
  KtDoublePoint from{}, to{};
  KtStatus point_answer = 0;  // what a write of a point answers once it is made
  bool own_image = false;  // answers the own image 0x8040
  void *image = nullptr;
  KtNat32 last_get = 0, last_set = 0, last_action = 0;  // the ids the call-backs saw
  std::function<void()> during_get;  // runs inside each variable read
  int sets = 0;
  KtStatus action_answer = 0;
  KtEntityWord action_args[4] = {};
  bool enables = false;         // takes part in enabling (answers 0 to its query)
  KtStatus enable_answer = 0;
  int updates = 0;              // runs of the update call-back
  KtInt32 update_status = 4;    // the status it reports
  KtStatus update_answer = 0;
  std::function<void(_KtEntity *)> during_update;
  int purges = 0;
  KtStatus purge_answer = 0;

  // With `update` the class has an update call-back.
  static KtEntityClass *make(const char *name = "probe", bool update = true);
  static KtNat32 var(const KtEntityClass *c, KtNat32 number) {
    return c->class_type << 20 | KI_ENTITY_VAR_WRITEABLE | number;
  }
  static _KtEntity *default_entity;  // what the class's default call-back answers
};
// A probe entity (with its record out), moved in at the end of the parent's children.
_KtEntity *probe(KtEntityClass *c, const char *name, _KtEntity *parent = nullptr, Probe **record = nullptr);

// The current user and group (the current user word follows).
void become(KtNat32 user, KtNat32 group);
// Gives the entity an owner and item flags.
void own(_KtEntity *e, KtNat32 user, KtNat32 group, KtBitfield flags);

// A read-only (or writable) archive whose root is the entity, for its lifetime.
struct StandInArchive {
  explicit StandInArchive(_KtEntity *root, KtNat32 flags = 0x1);
  ~StandInArchive();
  KtArchive record{};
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

// Whether a path exists, and a file's whole content (empty when it cannot be read).
bool file_exists(const std::string &path);

// The entity as the one object of an object-stream file (the object I/O manager must
// be running): with the versions in place, or with entity items and class data of the
// version; the top entity of such a file, null when it cannot be read.
KtStatus stream_write_raw(_KtEntity *entity, const std::string &path);
KtStatus stream_write_as(_KtEntity *entity, const std::string &path, KtNat32 version);
_KtEntity *stream_read(const std::string &path);
// What a class's save slot writes for the version into a memory stream, without the
// stream's preamble.
struct SlotBytes {
  KtStatus status;
  std::string bytes;
};
SlotBytes slot_save_at(_KtEntity *entity, KtNat32 version);
std::string file_content(const std::string &path);

// Makes the folder the session data folder (once) and loads message table 1 from
// its english_uk/messages holding the content; the status of the load.
KtStatus load_messages(const Folder &data, const std::string &content);
// The content of the system's own message file, as the build ships it.
std::string shipped_messages();

}  // namespace sntest

#endif
