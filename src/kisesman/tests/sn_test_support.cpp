/*
 * Gives the session manager's tests a kernel with its units up, entity classes whose callbacks can
 * be counted or steered, and helpers that write entities out and read them back. One static list
 * drives the units: forwards to initialise, backwards to terminate. Leaf and probe entities own a
 * data block that their destroy callback frees and their copy callback duplicates. The recorder
 * and the journal capture are reached from plain C callbacks through variables of this file, so a
 * test keeps one of each alive at a time. Helpers that change a global write setting put a fixed
 * value back afterwards.
 */
#include "sn_test.h"

#include "ki_journal.h"
#include "ki_kernel.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"

#include "api/sn_controls.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "shaders/sn_shade.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shading/sn_shader_desc.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace sntest {

Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  start_status = KiSystemStart();
}

// Memory is started on its own first; the three stream modules follow with a second start, whose
// status is joined to the first.
StreamKernel::StreamKernel() {
  KiInstallModule(KiEntryMemory);
  start_status = KiSystemStart();
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryIOManager);
  start_status |= KiSystemStart();
}

ShaderKernel::ShaderKernel() {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryShaderDatabase);
  start_status = KiSystemStart();
}

TableKernel::TableKernel() {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryObject);
  KiInstallModule(KiEntryShaderDatabase);
  start_status = KiSystemStart();
}

// Built at the first call and constant from then on. Units relies on that, since it remembers how
// far it got as a count into this list.
const std::vector<Unit> &units() {
  static const std::vector<Unit> list = {
      {"thred", ks_sn_thred_initialise, ks_sn_thred_terminate}, {"notfy", ks_sn_notfy_initialise, ks_sn_notfy_terminate},
      {"strng", ks_sn_strng_initialise, ks_sn_strng_terminate}, {"udata", ks_sn_udata_initialise, ks_sn_udata_terminate},
      {"msgs", ks_sn_msgs_initialise, ks_sn_msgs_terminate},
      {"utils", ks_sn_utils_initialise, ks_sn_utils_terminate}, {"appl", ks_sn_appl_initialise, ks_sn_appl_terminate},
      {"defio", ks_sn_defio_initialise, ks_sn_defio_terminate},
      {"mask", ks_sn_mask_initialise, ks_sn_mask_terminate},    {"tree", ks_sn_tree_initialise, ks_sn_tree_terminate},
      {"shdes", ks_sn_shdes_initialise, ks_sn_shdes_terminate}, {"dir", ks_sn_dir_initialise, ks_sn_dir_terminate},
      {"ref", ks_sn_ref_initialise, ks_sn_ref_terminate},       {"sess", ks_sn_sess_initialise, ks_sn_sess_terminate},
      {"ctrl", ks_sn_controls_initialise, ks_sn_controls_terminate}, {"shade", ks_sn_shade_initialise, ks_sn_shade_terminate},
      {"arciv", ks_sn_arciv_initialise, ks_sn_arciv_terminate},
      {"unknw", ks_sn_unknw_initialise, ks_sn_unknw_terminate},
  };
  return list;
}

// Stops at the first failing unit and leaves its status for the test to check. If the third unit
// fails, up is 2, and the destructor terminates entries 1 and 0 without touching the one that
// failed.
Units::Units(bool with_root) {
  status = ks_sn_vars_initialise();
  if (KI_FAILED(status)) return;
  for (const Unit &u : units()) {
    status = u.initialise();
    if (KI_FAILED(status)) return;
    ++up;
  }
  if (with_root) status = ks_sn_tree_update();
  // Skipped when the root directory could not be made, so that failure stays in status instead of
  // being overwritten.
  if (!KI_FAILED(status)) status = ks_sn_notfy_update();
}

Units::~Units() {
  // Without the module record no unit came up, or a test has already taken it down, so there is
  // nothing to terminate.
  if (!ks_sn_module()) return;
  const auto &list = units();
  // The index is tested before it is lowered, which lets an unsigned count run down to 0: with up
  // at 2 the body sees 1, then 0.
  for (size_t i = up; i-- > 0;) list[i].terminate();
  ks_sn_vars_terminate();
  ks_sn_notify_set_streams(nullptr, nullptr);
}

/* ---- journal ---------------------------------------------------------------------------------------- */

namespace {
std::string g_journal_text;
KtStatus journal_text(const char *text) {
  g_journal_text += text ? text : "";
  return 0;
}
}  // namespace

// The hook and the file are in place before the journal is switched on, so the first text already
// has somewhere to go. Tests read the text from the hook; the temporary file only gives the kernel
// a stream to write to.
JournalCapture::JournalCapture() {
  file_ = std::tmpfile();
  KsCallBackSet(KI_CB_JOURNAL_TEXT, ki::as_func(journal_text));
  _data f = ki::data_ptr(file_), on = ki::data_bits(KI_JOURNAL_ON);
  KiControlSet(KI_CTL_JOURNAL_FILE, &f);
  KiControlSet(KI_CTL_JOURNAL_CONTROL, &on);
}

// Undone in the opposite order: the journal is off and has let go of the file before the file is
// closed, so the kernel is not left with a closed stream.
JournalCapture::~JournalCapture() {
  _data off = ki::data_bits(0), none = ki::data_ptr(nullptr);
  KiControlSet(KI_CTL_JOURNAL_CONTROL, &off);
  KiControlSet(KI_CTL_JOURNAL_FILE, &none);
  KsCallBackSet(KI_CB_JOURNAL_TEXT, nullptr);
  if (file_) std::fclose(file_);
}

// Text from before the call is cleared, and the exchange leaves the buffer empty for the next one.
// The call runs even when the lock is not granted; it then has no call line of ours around it.
std::string JournalCapture::record(const char *name, const std::function<void()> &call) {
  g_journal_text.clear();
  const bool open = KiJournalLockNewStyle() == 1;
  if (open) KsJournalFunction(name);
  call();
  if (open) KiJournalUnlock();
  return std::exchange(g_journal_text, {});
}

/* ---- recorder ---------------------------------------------------------------------------------------- */

namespace {
// The handler is a plain function without a context argument, so it finds the live recorder here.
Recorder *g_recorder = nullptr;
}

Recorder::Recorder(KtInt32 a) : answer(a) {
  previous_ = ks_sn_notify_get_handler(nullptr);
  // Set before the handler is installed, so that the first notification already finds its
  // recorder.
  g_recorder = this;
  ks_sn_notify_set_handler(nullptr, handle);
}

Recorder::~Recorder() {
  g_recorder = nullptr;
  // The units may be down by now, and then there is no notification state to put the previous
  // handler back into.
  if (ks_sn_module() && ks_sn_module()->notify.initialised) ks_sn_notify_set_handler(nullptr, previous_);
}

// The text is copied, so a note stays readable after the call; the entity is kept as a bare
// pointer and may be gone when a test looks at it. The reply record is written only for
// KI_ANSWER_REPLIED, and other answers leave it as the sender passed it.
KtInt32 Recorder::handle(_KtEntity *entity, KtNat32 kind, KtNat32 message, const char *text, _data *reply, va_list) {
  if (!g_recorder) return 0;
  g_recorder->notes.push_back(Note{entity, kind, message, text ? text : ""});
  if (g_recorder->answer == KI_ANSWER_REPLIED && reply) *reply = g_recorder->reply;
  return g_recorder->answer;
}

std::vector<Note> Recorder::numbered(KtNat32 message) const {
  std::vector<Note> out;
  for (const Note &n : notes)
    if (n.message == message) out.push_back(n);
  return out;
}

/* ---- built-in classes ------------------------------------------------------------------------------------ */

namespace {

struct Builtin {
  KtNat32 type;
  const char *name;
  KtNat32 tag;
  KtNat32 flags;
  std::vector<KtNat32> child_mask;  // {} none; {5} mask 5
};

const std::vector<Builtin> &builtins() {
  static const std::vector<Builtin> table = {
      {3, "material", 0x170011, 0x22, {192, 193, 194, 195, 13}},
      {4, "shader", 0x170012, 0x20, {}},
      {5, "archive", 0x170010, 0, {}},
      {6, "light-studio", 0x170017, 0, {7, 6}},
      {7, "light", 0x170016, 0x30, {}},
      {8, "scene", 0x170019, 0x20, {6, 9, 19, 18, 14, 16}},
      {9, "scenery", 0x17001A, 0x20, {10}},
      {10, "primitive", 0x170024, 0x28, {}},
      {11, "view", 0x17001E, 0x20, {8, 17, 20, 23, 28}},
      {13, "texture-space", 0x170013, 0x20, {}},
      {14, "environment", 0x17001B, 0x20, {}},
      {15, "decal", 0x170022, 0x22, {3, 194, 13}},
      {16, "radiosity-ref", 0x17001C, 0x20, {}},
      {17, "render-style", 0x170018, 0x20, {}},
      {18, "foreground", 0x170014, 0x20, {}},
      {19, "background", 0x170015, 0x20, {}},
      {20, "radiosity-control", 0x170021, 0x30, {}},
      {21, "scheme", 0x17001F, 0x02, {}},
      {22, "rpc-object", 0x170020, 0x28, {}},
      {23, "view-config", 0x170026, 0x20, {}},
      {24, "plug-in", 0x170025, 0, {}},
      {25, "procedural-geometry", 0x170027, 0x38, {}},
      {26, "post-process", 0x170028, 0x20, {}},
      {27, "tone-map", 0x170029, 0x20, {}},
      {28, "control-interface", 0x17002A, 0x20, {}},
      {29, "unknown", 0x17002B, 0, {}},
  };
  return table;
}

}  // namespace

void register_builtin_classes() {
  for (const Builtin &b : builtins()) {
    // The bound is checked before the table is indexed, so a type beyond the slots goes straight
    // to creation. Registering a type twice is avoided because a unit's own class, with its
    // callbacks, has to stay in place.
    if (b.type < KI_ENTITY_BUILTIN_SLOTS && ks_sn_tree()->class_table[b.type]) continue;  // registered by its unit
    KtEntityClass *c = ks_sn_entity_class_create(b.name, b.type);
    ASSERT_NE(c, nullptr) << b.name;
    c->class_flags = b.flags;
    c->archive_tag = static_cast<KtInt32>(b.tag);
    // An empty list leaves the mask that the class was created with; otherwise the numbers are
    // joined into one mask, such as 7 and 6 for light-studio.
    if (!b.child_mask.empty())
      c->child_mask = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(b.child_mask.size()),
                                           b.child_mask.data());
  }
}

/* ---- small classes ---------------------------------------------------------------------------------------- */

int Leaf::destroyed = 0;
int Leaf::copied = 0;

namespace {

KtStatus leaf_destroy(_KtEntity *, void *data, KtNat32) {
  ++Leaf::destroyed;
  KiDeallocate(data);
  return 0;
}

// The count goes up before the allocation, so it includes copies that fail for lack of memory. In
// that case the out pointer is left alone. An entity without data copies as 0.
KtStatus leaf_copy(_KtEntity *, void *data, _KtEntity *, KtNat32, void **out) {
  ++Leaf::copied;
  auto *copy = static_cast<int *>(KiAllocate(sizeof(int)));
  if (!copy) return KI_SESMAN_STATUS_NO_MEMORY;
  *copy = data ? *static_cast<int *>(data) : 0;
  *out = copy;
  return 0;
}

// Frees the vector and its record only; the held entities are not destroyed with it.
KtStatus holder_destroy(_KtEntity *, void *data, KtNat32) {
  delete static_cast<Holder *>(data);
  return 0;
}

// Entries are added at the front of the list, so the vector is walked from its end: held A, B, C
// goes in as C, B, A and reads A, B, C. For places, the entries are the addresses of the vector's
// slots in the guise of entities, valid until the vector is resized, and the mask is not applied.
// Without a list the places are still counted.
KtInt32 holder_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *h = static_cast<Holder *>(data);
  KtInt32 n = 0;
  for (size_t i = h->held.size(); i-- > 0;) {
    if (flags & KI_EXPAND_PLACES) {
      if (list) *list = ks_sn_entity_ref_prepend(*list, reinterpret_cast<_KtEntity *>(&h->held[i]));
      ++n;
    } else {
      ks_sn_entity_expand_prepend(list, h->held[i], mask, flags, &n);
    }
  }
  return n;
}

}  // namespace

// The two counters are shared by all leaf classes, and making another one sets both back to 0. A
// test therefore makes its classes before it starts counting.
KtEntityClass *Leaf::make(const char *name, KtNat32 type) {
  KtEntityClass *c = ks_sn_entity_class_create(name, type);
  if (!c) return nullptr;
  c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(leaf_destroy);
  c->callbacks[KI_ENTITY_CB_COPY] = ki::as_func(leaf_copy);
  destroyed = copied = 0;
  return c;
}

namespace {

KtStatus leaf_element_write(KcWriter *w, void *object, KcTagAttributes *a) {
  _data v = ki::data_int32(*static_cast<int *>(object));
  // The attribute has to be in the set before the start element is written, because it goes out
  // with that element.
  KtStatus st = KsKSAAttributeAdd(a, 0, &v, 0);
  return st | KsKSAWriteStartElement(w, kLeafElementTag, a);
}

// A failure from further down is passed on before anything is allocated. An element without the
// attribute reads as 0.
KtStatus leaf_element_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  _data *v = KsKSAReadStackGetAttribute(e, 0, 1);
  if (v && v->value.int32 == g_unreadable_leaf) return KI_STATUS_FAIL;
  auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
  if (!data) return KI_STATUS_NO_MEMORY;
  *data = v ? v->value.int32 : 0;
  const KtStatus st = KsKSAReadStackReturn(e, data);
  // Any non-zero answer means the block was not handed over, so it is freed here; after a 0 it
  // belongs to the reader.
  if (st) KiDeallocate(data);
  return st;
}

}  // namespace

int g_unreadable_leaf = -1;

// Looks for the interpreter first, so tests can call this repeatedly while the archive layer runs
// without declaring the element twice.
KtStatus declare_leaf_element() {
  if (KsKSAInterpreterGet(kLeafElementTag)) return 0;
  KcTagIntBase *d = KsKSAInterpreterDeclare(kLeafElementTag, "LeafData", 0, nullptr, leaf_element_read,
                                            leaf_element_write, nullptr, nullptr, nullptr, nullptr);
  return d ? KsKSAInterpreterDeclareAttribute(d, 0, nullptr, KI_TYPE_INT32) : KI_STATUS_FAIL;
}

KtEntityClass *Holder::make(const char *name) {
  KtEntityClass *c = ks_sn_entity_class_create(name, 0);
  if (!c) return nullptr;
  c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(holder_destroy);
  c->callbacks[KI_ENTITY_CB_EXPAND] = ki::as_func(holder_expand);
  return c;
}

/* ---- probes ------------------------------------------------------------------------------------------------- */

_KtEntity *Probe::default_entity = nullptr;

namespace {

Probe *record_of(void *data) { return static_cast<Probe *>(data); }

// Bits 16 to 19 of an id are modifiers and are masked off; the top twelve bits carry the class
// type and the low twelve the number. For a class of type 0x20, id 0x02030002 becomes 0x02000002,
// which gives type 0x20 and number 2, the double. The id is recorded with its modifiers still on,
// so a test sees exactly what was passed.
KtStatus probe_get(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  Probe *p = record_of(data);
  p->last_get = id;
  // Runs before the id is looked at, so also for queries and unknown ids. Changes it makes to the
  // probe show up in the value read below.
  if (p->during_get) p->during_get();
  const KtNat32 base = id & ~0xF0000u;
  const bool query = id & KI_ENTITY_VAR_QUERY;
  if ((base >> 20) == e->item->entity_class->class_type) {
    const KtNat32 n = base & 0xFFFu;
    if (n < 1 || n > 4) return KI_STATUS_FAIL;
    // A query asks only whether the variable exists, so it is answered before the value pointer is
    // checked and may come without one.
    if (query) return 0;
    if (!value) return KI_SESMAN_STATUS_BAD;
    switch (n) {
      case 1: *value = ki::data_int32(p->number); break;
      case 2: *value = ki::data_double(p->real); break;
      case 3: *value = ki::data_ptr(p->pointer); break;
      default: *value = ki::data_bits(p->bits); break;
    }
    return 0;
  }
  if ((base == KI_ENTITY_VAR_POINT_FROM || base == KI_ENTITY_VAR_POINT_TO) && p->two_points) {
    if (query) return 0;
    *value = ki::data_none();
    value->type = KI_TYPE_DOUBLE_POINT;
    value->value.dpoint = base == KI_ENTITY_VAR_POINT_FROM ? p->from : p->to;
    return 0;
  }
  if (base == KI_ENTITY_VAR_OWN_IMAGE && p->own_image) {
    if (query) return 0;
    *value = ki::data_ptr(p->image);
    return 0;
  }
  return KI_STATUS_FAIL;
}

KtStatus probe_set(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  Probe *p = record_of(data);
  p->last_set = id;
  const KtNat32 base = id & ~0xF0000u;
  const bool query = id & KI_ENTITY_VAR_QUERY;
  if ((base >> 20) == e->item->entity_class->class_type) {
    // The bit-field operation bit lies within the low twelve bits and has to go before the number
    // is compared. The probe carries out no such operation itself: it stores the word it is given.
    const KtNat32 n = base & 0xFFFu & ~KI_ENTITY_VAR_BITFIELD_OP;
    if (n < 1 || n > 4) return KI_STATUS_FAIL;
    if (query) return 0;
    // Counts writes that are carried out; queries and unknown numbers have returned by now.
    ++p->sets;
    switch (n) {
      case 1: p->number = value->value.int32; break;
      case 2: p->real = value->value.dbl; break;
      case 3: p->pointer = value->value.ptr; break;
      default: p->bits = value->value.bits; break;
    }
    return 0;
  }
  if ((base == KI_ENTITY_VAR_POINT_FROM || base == KI_ENTITY_VAR_POINT_TO) && p->two_points) {
    if (query) return 0;
    ++p->sets;
    (base == KI_ENTITY_VAR_POINT_FROM ? p->from : p->to) = value->value.dpoint;
    return p->point_answer;
  }
  if (base == KI_ENTITY_VAR_OWN_IMAGE && p->own_image) {
    if (query) return 0;
    ++p->sets;
    p->image = value->value.ptr;
    return 0;
  }
  return KI_STATUS_FAIL;
}

KtStatus probe_action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *args) {
  Probe *p = record_of(data);
  p->last_action = id;
  const KtNat32 base = id & ~0xF0000u;
  if (base == KI_ENTITY_ACTION_ENABLE) {  // one argument: the enable flags
    if (!p->enables) return KI_STATUS_FAIL;
    return (id & KI_ENTITY_VAR_QUERY) ? 0 : p->enable_answer;
  }
  // Four words are read whenever there are arguments, which is why the enable action, with its
  // single word, has already returned. Recording comes before the image action is refused, so a
  // test can still see what it was given.
  for (int i = 0; i < 4; ++i) p->action_args[i] = args ? args[i] : 0;
  if (base == KI_ENTITY_ACTION_IMAGE_FROM_FILE) return KI_STATUS_FAIL;  // the session manager reads it
  return (id & KI_ENTITY_VAR_QUERY) ? 0 : p->action_answer;
}

// The hook runs before the status is read, so it can change what this same run reports. The status
// is added to the caller's bits: 1 on entry and an update_status of 4 give 5.
KtStatus probe_update(_KtEntity *e, void *data, KtInt32, KtInt32 *status) {
  Probe *p = record_of(data);
  ++p->updates;
  if (p->during_update) p->during_update(e);
  *status |= p->update_status;
  return p->update_answer;
}

KtStatus probe_purge(_KtEntity *, void *data, KtNat32) {
  Probe *p = record_of(data);
  ++p->purges;
  return p->purge_answer;
}

KtStatus probe_destroy(_KtEntity *, void *data, KtNat32) {
  delete record_of(data);
  return 0;
}

// Copies every field, counters and hooks included: the copy of a probe updated three times starts
// at 3. Pointers are copied as they are, so both probes refer to the same target.
KtStatus probe_copy(_KtEntity *, void *data, _KtEntity *, KtNat32, void **out) {
  *out = new Probe(*record_of(data));
  return 0;
}

_KtEntity *probe_default(void) { return Probe::default_entity; }

}  // namespace

KtEntityClass *Probe::make(const char *name, bool update) {
  KtEntityClass *c = ks_sn_entity_class_create(name, 0);
  if (!c) return nullptr;
  c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(probe_destroy);
  c->callbacks[KI_ENTITY_CB_COPY] = ki::as_func(probe_copy);
  c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(probe_get);
  c->callbacks[KI_ENTITY_CB_SET_VAR] = ki::as_func(probe_set);
  c->callbacks[KI_ENTITY_CB_ACTION] = ki::as_func(probe_action);
  c->callbacks[KI_ENTITY_CB_PURGE] = ki::as_func(probe_purge);
  c->callbacks[KI_ENTITY_CB_DEFAULT] = ki::as_func(probe_default);
  if (update) c->callbacks[KI_ENTITY_CB_UPDATE] = ki::as_func(probe_update);
  // Shared by all probe classes, so a test sets its default entity after the last make, or it is
  // lost.
  default_entity = nullptr;
  return c;
}

// The entity takes over the new record, and its destroy callback deletes it; when no entity is
// made the record is deleted here and the caller's pointer stays untouched. A failed move is
// reported as a test failure, yet the entity is still returned.
_KtEntity *probe(KtEntityClass *c, const char *name, _KtEntity *parent, Probe **record) {
  auto *p = new Probe;
  _KtEntity *e = ks_sn_entity_create(ks_sn_string_get_constant(name), c, p);
  if (!e) {
    delete p;
    return nullptr;
  }
  if (record) *record = p;
  if (parent) {
    EXPECT_EQ(ks_sn_entity_exchange(e, parent, nullptr, 0x30008), 0u) << name;
  }
  return e;
}

void become(KtNat32 user, KtNat32 group) {
  KtApplContext *c = ks_sn_appl();
  c->current_user = user;
  c->current_group = group;
  // The group sits above the low 22 bits: user 5 and group 2 give 8388608 + 5 = 8388613. A user of
  // 4194304 or more would run into the group's bits.
  c->current_user_word = user | group << 22;
}

// Packs the owner in the same way as become, so the two words can be compared. The flags replace
// the old ones rather than adding to them.
void own(_KtEntity *e, KtNat32 user, KtNat32 group, KtBitfield flags) {
  e->item->user_spec = user | group << 22;
  e->item->flags = flags;
}

StandInArchive::StandInArchive(_KtEntity *root, KtNat32 flags) {
  record.root = root;
  record.flags = flags;
  record.name = ks_sn_string_get_constant("stand-in");
  // The list gets the address of the member record, so this object must stay where it is until the
  // destructor unlinks it.
  sn_archive_link(&record);
}

StandInArchive::~StandInArchive() {
  if (ks_sn_module()) sn_archive_unlink(&record);
}

/* ---- entities ----------------------------------------------------------------------------------------------- */

_KtEntity *root() { return ks_sn_tree()->root_directory; }

_KtEntity *dir(const char *name, _KtEntity *parent, _KtMask mask) {
  _KtEntity *d = ks_sn_directory_create(name, mask);
  if (d && parent) {
    EXPECT_EQ(ks_sn_entity_exchange(d, parent, nullptr, 0x30008), 0u) << name;
  }
  return d;
}

// The data is 7 because leaf_copy and leaf_element_read fall back to 0, so kept data can be told
// from a default. The block passes to the entity, and leaf_destroy frees it.
_KtEntity *leaf(KtEntityClass *c, const char *name, _KtEntity *parent) {
  auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
  *data = 7;
  _KtEntity *e = ks_sn_entity_create(name, c, data);
  if (e && parent) {
    EXPECT_EQ(ks_sn_entity_exchange(e, parent, nullptr, 0x30008), 0u) << name;
  }
  return e;
}

std::string name_of(const _KtEntity *e) {
  char buffer[kSnNameSize];
  if (KI_FAILED(ks_sn_entity_get_name(e, buffer))) return "<error>";
  return buffer;
}

std::string path_of(const _KtEntity *e, bool raw) {
  char buffer[kSnPathSize];
  if (KI_FAILED(sn_entity_get_path(e, raw, buffer, sizeof buffer))) return "<error>";
  return buffer;
}

// The entity must be a directory: its data is cast without a check before the sibling chain is
// followed.
std::vector<std::string> children(_KtEntity *directory) {
  std::vector<std::string> out;
  auto *d = static_cast<KtDirectory *>(directory->item->data);
  for (_KtEntity *c = d->first_child; c; c = c->next_sibling) out.push_back(name_of(c));
  return out;
}

std::vector<_KtEntity *> take(KtEntityRef *list) {
  std::vector<_KtEntity *> out;
  // The pointers are taken out before the list goes, since its links cannot be read after that.
  for (KtEntityRef *r = list; r; r = r->next) out.push_back(r->entity);
  ks_sn_entity_ref_destroy(list);
  return out;
}

std::vector<std::string> names(const std::vector<_KtEntity *> &entities) {
  std::vector<std::string> out;
  for (_KtEntity *e : entities) out.push_back(name_of(e));
  return out;
}

/* ---- folders ------------------------------------------------------------------------------------------------- */

Folder::Folder() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/kisesman_test_XXXXXX";
  const char *made = mkdtemp(pattern);
  path = made ? made : "/tmp";
}

namespace {
void remove_tree(const std::string &p) {
  if (DIR *d = opendir(p.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      // Following these two entries would recurse without end or climb out of the folder.
      if (n == "." || n == "..") continue;
      const std::string full = p + "/" + n;
      struct stat st;
      // lstat does not follow links, so a link to a directory is removed as a link and the tree
      // behind it is left alone.
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_tree(full);
      else
        unlink(full.c_str());
    }
    closedir(d);
  }
  rmdir(p.c_str());
}
}  // namespace

Folder::~Folder() {
  // The constructor falls back to the shared temporary directory when it cannot make its own, and
  // that one must not be emptied.
  if (path != "/tmp") remove_tree(path);
}

std::string Folder::write(const std::string &relative, const std::string &content) const {
  const std::string full = path + "/" + relative;
  // The search starts behind the folder's own path, so only folders below it are made: for
  // english_uk/messages that is english_uk alone. A folder that already exists makes mkdir fail,
  // which is ignored.
  for (size_t at = full.find('/', path.size() + 1); at != std::string::npos; at = full.find('/', at + 1))
    mkdir(full.substr(0, at).c_str(), 0700);
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string file_content(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KtStatus load_messages(const Folder &data, const std::string &content) {
  KtApplContext *c = ks_sn_appl();
  // The root is set once and kept. Later calls write into the folder they are given but load from
  // the first one, so a test passes the same folder each time.
  if (c && !c->root_folder) ks_sn_appl_set_root(data.path.c_str());
  data.write("english_uk/messages", content);
  return ks_sn_appl_load_messages();
}

std::string shipped_messages() { return file_content(KI_SESMAN_DATA_DIR "/english_uk/messages"); }

// Switches the object mode to streams for this write and then to automatic, whatever it was
// before, also when the file cannot be opened. The status of that last switch is not part of the
// answer.
KtStatus stream_write_raw(_KtEntity *e, const std::string &path) {
  _data mode = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
  mode.type = KI_TYPE_ENUM;
  KtStatus st = KiControlSet(KI_CTL_OBJECT_MODE, &mode);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    st |= KiObjectOpen(f, KI_OBJECT_OPEN_WRITE);
    _lob_struct record{};
    record.type = kSnObjEntity | KI_DATA_OBJECT_REFERENCE;
    record.value.ptr = e;
    record.by_reference = 1;
    st |= KiObjectWrite(f, &record);
    st |= KiObjectClose(f);
    std::fclose(f);
  } else {
    st = KI_STATUS_FAIL;
  }
  mode.value.nat32 = KI_OBJECT_MODE_AUTOMATIC;
  KiControlSet(KI_CTL_OBJECT_MODE, &mode);
  return st;
}

// The version is set in two places, the kernel's object table for items and the tree's own field,
// and both must agree while the file is written. Both are put back even after a failed write, or
// later writes would keep the old version.
KtStatus stream_write_as(_KtEntity *e, const std::string &path, KtNat32 version) {
  KtStatus st = KiObjectSetVersion(kSnObjItem, version);
  ks_sn_tree()->write_item_version = version;
  st |= stream_write_raw(e, path);
  ks_sn_tree()->write_item_version = 0;
  st |= KiObjectSetVersion(kSnObjItem, kSnItemVersion);
  return st;
}

_KtEntity *stream_read(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  _KtEntity *e = ks_sn_entity_read(f, nullptr, 0);
  std::fclose(f);
  return e;
}

SlotBytes slot_save_at(_KtEntity *e, KtNat32 version) {
  auto save = sn_slot<KtEntitySaveFunc>(e->item->entity_class, KI_ENTITY_CB_SAVE);
  if (!save) return {KI_STATUS_FAIL, {}};
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  // Measured before the save, so that the stream's own opening bytes can be cut off: with 16 here
  // and 40 at the end, the result holds 24 bytes.
  const KtNat32 preamble = KsStreamLength(w);
  ks_sn_tree()->write_item_version = version;
  const KtStatus st = save(e, e->item->data, w);
  ks_sn_tree()->write_item_version = 0;
  const auto *start = static_cast<const char *>(KsStreamMemoryStart(w));
  // Copied into a string before the stream is closed, since the start pointer leads into the
  // stream's memory.
  SlotBytes out{st, std::string(start + preamble, start + KsStreamLength(w))};
  KiStreamClose(w, 1);
  return out;
}

}  // namespace sntest
