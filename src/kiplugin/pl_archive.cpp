// Data plug-ins in archive files: the "PlugIn" element (the record's values as
// attributes, its data object and its locale texts as children) and the
// "LocaleInfo" element, and the reading and writing of plug-in files through the
// object I/O manager's archive back end.

#include <cstdio>
#include <cstring>
#include <string>

#include "ki_file.h"
#include "ki_kernel.h"
#include "ki_ksa_client.hpp"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "ki_material.h"
#include "pl_internal.h"

// Declared without a definition: entities and masks are handled by pointer alone.
struct _KtEntity;
struct _KtMaskRecord;

namespace {

constexpr KtNat32 kPlugInTag = 0x940001u, kLocaleTag = 0x940002u;
constexpr KtNat32 kPlugInFormat = 0x07060000u, kLocaleFormat = 0x07050000u;
// The handler tag that marks a plug-in's data as a shader prototype; fill compares against it
// before it treats the data as one.
constexpr KtNat32 kPrototypeTag = 0x9B0001u;
constexpr KtNat32 kShaderObject = 30u, kMaterialObject = 31u, kEntityObject = 0x170001u;
// An object type that ends the reading of a multi-object file before the stored count is reached.
constexpr KtNat32 kEndOfObjects = 9u;
constexpr KtNat32 kDiagNotAPlugIn = 1403u, kNoteNotAPlugIn = 136u;
constexpr const char *kDefaultSupplier = "Kestrova Design";

enum : KtNat32 {
  kClassAttr = 1, kTypeAttr = 2, kVersionAttr = 3, kRequiredAttr = 4, kNameAttr = 6, kSupplierAttr = 7,
  kContentsAttr = 8, kFlagsAttr = 9
};
enum : KtNat32 { kLocaleText = 0, kLocaleAttr = 1 };

using ki::ksa::AttributeRow;
// The rows tie the ids used by plugin_write and fill to attribute names and value types. A value
// must be added with the type its row declares.
constexpr AttributeRow kPlugInAttributes[] = {
    {kClassAttr, "class", KI_TYPE_ENUM, false},          {kTypeAttr, "type", KI_TYPE_ENUM, false},
    {kVersionAttr, "version", KI_TYPE_ENUM, false},      {kRequiredAttr, "required_version", KI_TYPE_ENUM, false},
    {kNameAttr, "name", KI_TYPE_STRING, false},          {kSupplierAttr, "supplier", KI_TYPE_STRING, false},
    {kContentsAttr, "contents", KI_TYPE_BITFIELD, false}, {kFlagsAttr, "flags", KI_TYPE_BITFIELD, false},
};
// The text has a row without a name, unlike the locale, which is a named attribute.
constexpr AttributeRow kLocaleAttributes[] = {{kLocaleAttr, "locale", KI_TYPE_STRING, false},
                                              {kLocaleText, nullptr, KI_TYPE_STRING, false}};

// The caller picks the type, so the same kind of word goes out as an enum for class, type and
// versions and as a bitfield for contents and flags.
KtStatus add_word(KcTagAttributes *a, KtNat32 id, KtType type, KtNat32 word) {
  const _data v = ki::data_word(type, word);
  return KsKSAAttributeAdd(a, id, &v, 1);
}
KtStatus add_text(KcTagAttributes *a, KtNat32 id, const char *text) {
  const _data v = ki::data_string(text);
  return KsKSAAttributeAdd(a, id, &v, 0);
}

/* ---- PlugIn --------------------------------------------------------------------------------------- */

KtStatus plugin_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *p = static_cast<KtPlugIn>(object);
  if (!p) return pl::kBad;
  KtPlugInHandler h = KiPlugInHandlerGet(p->class_id);
  // Without a handler or data tag not even the class is written. plugin_read recognises such an
  // element by the missing class and makes nothing from it.
  if (!h || h->ksa_tag == pl::kNoTag) return KsKSAWriteStartElement(w, kPlugInTag, a);  // an empty element
  KtStatus s = add_word(a, kClassAttr, KI_TYPE_ENUM, p->class_id);
  s |= add_word(a, kTypeAttr, KI_TYPE_ENUM, p->type);
  s |= add_word(a, kVersionAttr, KI_TYPE_ENUM, p->version);
  s |= add_word(a, kRequiredAttr, KI_TYPE_ENUM, p->required_version);
  // Null texts and zero words are left out. On reading, a missing supplier is replaced by the
  // default, and missing contents or flags leave the fields as KiPlugInCreate made them.
  if (p->name) s |= add_text(a, kNameAttr, p->name);
  if (p->supplier) s |= add_text(a, kSupplierAttr, p->supplier);
  if (p->contents) s |= add_word(a, kContentsAttr, KI_TYPE_BITFIELD, p->contents);
  if (p->flags) s |= add_word(a, kFlagsAttr, KI_TYPE_BITFIELD, p->flags);
  // KI_FAILED instead of a test for zero: a lesser status is kept in s and returned, but doesn't
  // stop the writing.
  if (KI_FAILED(s)) return s;
  s |= KsKSAWriteStartElement(w, kPlugInTag, a);
  // Children follow the started element. The data goes out under the handler's tag, the same one
  // take_children looks for.
  if (p->data && !KI_FAILED(s)) s |= KsKSAInterpreterWrite(h->ksa_tag, w, 0, 0, p->data);
  // The list is a ring, and stepping before writing makes the node held by the plug-in the last
  // one. With nodes A, B, C and the pointer at C the order is A, B, C; a single node is written
  // once.
  if (KtGenericReference ring = p->locales) {
    KtGenericReference n = ring;
    do {
      n = n->next;
      if (!KI_FAILED(s)) s |= KsKSAInterpreterWrite(kLocaleTag, w, 0, 0, n->datum);
    } while (n != ring);
  }
  return s;
}

const _data *attribute(KcTagStackElement *e, KtNat32 id) { return KsKSAReadStackGetAttribute(e, id, 1); }

// A shader plug-in without a name is named after its prototype: the class's name, a
// blank and the prototype's name, whose part before a colon names the supplier.
KtStatus name_from_prototype(KtPlugIn p) {
  _data name = ki::data_none(), cls = ki::data_none();
  auto *prototype = static_cast<KtShaderProto *>(p->data);
  // A prototype without a readable name leaves the plug-in unnamed, which is no error.
  if (KiShaderPrototypeGetArg(prototype, "KSD:name", nullptr, &name) || !name.value.string) return 0;
  KiShaderPrototypeGetArg(prototype, "KSD:class", nullptr, &cls);
  std::string text = name.value.string;
  // "studio:brick" of class "material" gives the supplier "studio" and the name "material brick".
  // Only the first colon splits, so "a:b:c" keeps "b:c"; without a colon the supplier set by fill
  // remains.
  if (const auto colon = text.find(':'); colon != std::string::npos) {
    char *supplier = KsStringNew(text.substr(0, colon).c_str());
    if (!supplier) return pl::kNoMemory;
    // Released only once the new string exists, so running out of memory leaves the old supplier
    // in place.
    KiDeallocate(p->supplier);
    p->supplier = supplier;
    text = text.substr(colon + 1);
  }
  // Made at whatever length the two names take: a cut name would no longer match the
  // shader it names.
  const char *class_name = KsShaderClassGetName(cls.value.nat32);
  const std::string made = std::string(class_name ? class_name : "") + " " + text;
  return (p->name = KsStringNew(made.c_str())) ? 0 : pl::kNoMemory;
}

KtStatus take_children(KcTagStackElement *e, KtPlugIn p, KtNat32 data_tag) {
  KtStatus s = 0;
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    // The callback can't end the iteration, so after a failure it passes over the remaining
    // records.
    if (s || !r->data) return;
    // The first record with the data tag becomes the plug-in's data; a further one is not claimed.
    if (r->id == data_tag && !p->data) {
      p->data = r->data;
      ki::ksa::claim(r);
    } else if (r->id == kLocaleTag) {
      // Claiming waits until the node exists. If it can't be made, the locale text still belongs
      // to its record and is not lost.
      KtGenericReference node = KiGenericReferenceCreate(r->data);
      if (!node) {
        s = pl::kNoMemory;
        return;
      }
      p->locales = KiGenericReferenceAppend(p->locales, node);
      ki::ksa::claim(r);
    }
  });
  return s;
}

KtStatus fill(KcTagStackElement *e, KtPlugIn p, KtPlugInHandler h) {
  const _data *type = attribute(e, kTypeAttr), *version = attribute(e, kVersionAttr),
              *required = attribute(e, kRequiredAttr);
  // Checked before anything is allocated. These three have no default, unlike the attributes
  // below.
  if (!type || !version || !required) return pl::kNotFound;
  p->type = type->value.nat32;
  p->version = version->value.nat32;
  p->required_version = required->value.nat32;
  p->ksa_tag = h->ksa_tag;
  const _data *supplier = attribute(e, kSupplierAttr);
  const char *by = supplier && supplier->value.string ? supplier->value.string : kDefaultSupplier;
  // Set before the name is worked out, because name_from_prototype may replace it with the
  // supplier found in the prototype's name.
  if (!(p->supplier = KsStringNew(by))) return pl::kNoMemory;
  if (const _data *c = attribute(e, kContentsAttr)) p->contents = c->value.bits;
  if (const _data *f = attribute(e, kFlagsAttr)) p->flags = f->value.bits;
  // The children come before the name: a plug-in without a name attribute takes it from the data
  // object collected here.
  if (const KtStatus s = take_children(e, p, h->ksa_tag)) return s;
  const _data *name = attribute(e, kNameAttr);
  if (name && name->value.string) return (p->name = KsStringNew(name->value.string)) ? 0 : pl::kNoMemory;
  // The tag is tested first, since name_from_prototype casts the data to a prototype without a
  // check of its own.
  return h->ksa_tag == kPrototypeTag && p->data ? name_from_prototype(p) : 0;
}

KtStatus plugin_read(KcTagStackElement *e, KtNat32 status) {
  // Only the failure bit stops the reading; an element that arrives with a lesser status is still
  // built.
  if (status & KI_STATUS_FAIL) return status;
  const _data *cls = attribute(e, kClassAttr);
  if (!cls) return 0;  // an element written without handler: nothing to make
  KtPlugInHandler h = KiPlugInHandlerGet(cls->value.nat32);
  if (!h) return pl::kNotFound;
  KtPlugIn p = KiPlugInCreate();
  if (!p) return pl::kNoMemory;
  p->class_id = cls->value.nat32;
  KtStatus s = fill(e, p, h);
  // Hands the finished plug-in to the reader. Up to a success here it belongs to this function, so
  // an error in fill or in this call destroys it with whatever it has gathered.
  if (!s) s = KsKSAReadStackReturn(e, p);
  if (s) KiPlugInDestroy(p);
  return s;
}

void plugin_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KiPlugInDestroy(static_cast<KtPlugIn>(record->data));
  // Cleared so that a second call for the same record finds nothing to destroy.
  record->data = nullptr;
}

// Sub-elements no reader took stay with the record and are written back with it.
KtStatus plugin_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  auto *p = record ? static_cast<KtPlugIn>(record->data) : nullptr;
  if (!p || !unknown) return pl::kBad;
  // Mode 0 hands out the stored list, other modes store the given one.
  if (mode == 0) {
    *unknown = static_cast<KcUnknownElement *>(p->unknown_data);
    return 0;
  }
  // The old list is destroyed only when it is replaced by a different one; storing the same
  // pointer again must not free it.
  if (p->unknown_data && p->unknown_data != *unknown)
    KsKSADestroyUnknownData(static_cast<KcUnknownElement *>(p->unknown_data));
  p->unknown_data = *unknown;
  return 0;
}

/* ---- LocaleInfo ------------------------------------------------------------------------------------ */

KtStatus locale_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *l = static_cast<const PlLocale *>(object);
  if (!l) return pl::kBad;
  KtStatus s = 0;
  if (l->locale) s |= add_text(a, kLocaleAttr, l->locale);
  if (l->text) s |= add_text(a, kLocaleText, l->text);
  return KI_FAILED(s) ? s : KsKSAWriteStartElement(w, kLocaleTag, a);
}

KtStatus locale_read(KcTagStackElement *e, KtNat32 status) {
  if (status & KI_STATUS_FAIL) return status;
  const _data *locale = attribute(e, kLocaleAttr), *text = attribute(e, kLocaleText);
  // Both texts are required, and an attribute without a string counts as missing.
  if (!locale || !text || !locale->value.string || !text->value.string) return pl::kNotFound;
  auto *l = static_cast<PlLocale *>(KiAllocate(sizeof(PlLocale)));
  if (!l) return pl::kNoMemory;
  // Both fields are assigned before either is tested, so the release below never meets an
  // uninitialised pointer when one of the strings can't be made.
  l->locale = KsStringNew(locale->value.string);
  l->text = KsStringNew(text->value.string);
  KtStatus s = l->locale && l->text ? 0 : pl::kNoMemory;
  if (!s) s = KsKSAReadStackReturn(e, l);
  if (s) ks_pl_locale_release(l);
  return s;
}

void locale_destroy(_KtKSAObject *record) {
  if (!record) return;
  ks_pl_locale_release(static_cast<PlLocale *>(record->data));
  record->data = nullptr;
}

/* ---- files ------------------------------------------------------------------------------------------ */

// Selects the archive back end for a file call and gives the old choice back after it.
class ArchiveMode {
 public:
  // The mode is a global control value, so it's changed only for the life of this object. The file
  // functions below put the object in an inner block to get the old mode back before they report
  // or close the file.
  ArchiveMode() {
    old_ = ki::data_none();
    KiControlGet(KI_CTL_OBJECT_MODE, &old_);
    _data archives = ki::data_word(KI_TYPE_ENUM, KI_OBJECT_MODE_ARCHIVES);
    KiControlSet(KI_CTL_OBJECT_MODE, &archives);
  }
  ~ArchiveMode() { KiControlSet(KI_CTL_OBJECT_MODE, &old_); }
  // A copy would restore the mode a second time, at a moment when another choice may be in force.
  ArchiveMode(const ArchiveMode &) = delete;
  ArchiveMode &operator=(const ArchiveMode &) = delete;

 private:
  _data old_;
};

/* ---- the session manager's entities ------------------------------------------------------------ */

// The session manager sits above this module: its entity calls are reached through
// its table of public functions by id, and its records stay opaque here except the
// reference-list node, a plain pair.
struct EntityNode {
  // The nodes are made by the session manager and only read here, so the order of the two fields
  // must match its own.
  _KtEntity *entity;
  EntityNode *next;
};
using EntityFilter = KtInt32 (*)(_KtEntity *, _KtMaskRecord *, void *);
using EntityFind = KtInt32 (*)(_KtEntity *, const char *, _KtMaskRecord *, EntityFilter, KtInt32, KtNat32, KtNat32,
                               EntityNode **);
using EntityGetVariable = KtStatus (*)(_KtEntity *, KtNat32, _data *);
using EntityDestroy = KtStatus (*)(_KtEntity *);
using MaskFlagOperation = _KtMaskRecord *(*)(_KtMaskRecord *, KtNat32, KtNat32);
using EntityRefDestroy = KtStatus (*)(EntityNode *);

// Function ids are this base plus a fixed offset: find is 0x170400 + 30 = 0x17041E.
constexpr KtNat32 kSessionCalls = 0x170400u;
constexpr KtNat32 kCallFind = kSessionCalls + 30, kCallGetVariable = kSessionCalls + 39,
                  kCallDestroy = kSessionCalls + 41, kCallMaskFlag = kSessionCalls + 49,
                  kCallRefDestroy = kSessionCalls + 50;
constexpr KtNat32 kPlugInEntityClass = 24u, kVarPlugIn = 0x1800001u, kMaskIntersect = 1u;

KtStatus destroy_entity(_KtEntity *e) {
  // Looked up at each use, so a session manager that isn't there shows as kNotFound, not as a call
  // through null.
  auto destroy = ki::callback<EntityDestroy>(kCallDestroy);
  return destroy ? destroy(e) : pl::kNotFound;
}

// The plug-in a plug-in entity holds, or null.
KtPlugIn entity_plugin(_KtEntity *e) {
  auto get = ki::callback<EntityGetVariable>(kCallGetVariable);
  _data v = ki::data_none();
  // A missing function, a failed query and a value that is no pointer all give null. The result is
  // still held by the entity, so a caller that keeps it must add a holder before the entity is
  // destroyed.
  if (!get || get(e, kVarPlugIn, &v) != 0 || v.type != KI_TYPE_POINTER) return nullptr;
  return static_cast<KtPlugIn>(v.value.ptr);
}

// Appends the plug-in to the list with a holder of the list's own.
KtStatus append_held(KtGenericReference *list, KtPlugIn p) {
  KsPlugInIncrementUseCount(p);
  KtGenericReference node = KiPlugInReferenceCreate(p);
  if (!node) {
    // Gives back the holder added above; the entity's own is not touched.
    KiPlugInDestroy(p);
    return pl::kNoMemory;
  }
  *list = KiPlugInReferenceAppend(*list, node);
  return 0;
}

// Every plug-in entity under the entity gives its plug-in to the list, one more
// holder each; one without plug-in is a failure of the file.
KtStatus append_entity_plugins(_KtEntity *root, KtGenericReference *list) {
  auto find = ki::callback<EntityFind>(kCallFind);
  auto mask_of = ki::callback<MaskFlagOperation>(kCallMaskFlag);
  auto release = ki::callback<EntityRefDestroy>(kCallRefDestroy);
  // All three functions are required before the search starts, so a found list can always be
  // released.
  if (!find || !mask_of || !release) return pl::kNotFound;
  EntityNode *found = nullptr;
  // A negative answer is a failure; an empty result is none and leaves the list as it was.
  if (find(root, nullptr, mask_of(nullptr, kMaskIntersect, kPlugInEntityClass), nullptr, 0, 0, 0, &found) < 0)
    return pl::kNotFound;
  KtStatus s = 0;
  for (EntityNode *n = found; n; n = n->next) {
    KtPlugIn p = entity_plugin(n->entity);
    // A failure is noted and the walk goes on, so the remaining entities still give their
    // plug-ins.
    s |= p ? append_held(list, p) : pl::kNotFound;
  }
  // Releases the nodes only; the entities go with their root, which the caller destroys.
  if (found) s |= release(found);
  return s;
}

// An object that is not a plug-in is released where this module knows how.
void release_object(_lob_struct &o) {
  if (!o.value.ptr) return;
  if (o.type == KI_PLUGIN_OBJECT) KiPlugInDestroy(static_cast<KtPlugIn>(o.value.ptr));
  else if (o.type == kEntityObject) destroy_entity(static_cast<_KtEntity *>(o.value.ptr));
  else if (o.type == kShaderObject) KiShaderDestroy(static_cast<KtShader *>(o.value.ptr));
  else if (o.type == kMaterialObject) KiMaterialDestroy(static_cast<KtMaterial *>(o.value.ptr));
}

}  // namespace

KtStatus ks_pl_ksa_update(void) {
  if (KsKSAInterpreterGet(kLocaleTag)) return 0;  // declared at an earlier update
  const ki::ksa::Declarers d{KsKSAInterpreterDeclare, KsKSAInterpreterGet, KsKSAInterpreterDeclareAttributeEx};
  const ki::ksa::ElementRow rows[] = {
      {kPlugInTag, "PlugIn", kPlugInFormat, nullptr, plugin_read, plugin_write, plugin_destroy, plugin_unknown,
       kPlugInAttributes, std::size(kPlugInAttributes)},
      {kLocaleTag, "LocaleInfo", kLocaleFormat, nullptr, locale_read, locale_write, locale_destroy, nullptr,
       kLocaleAttributes, std::size(kLocaleAttributes)},
  };
  KtStatus s = 0;
  // Both elements are attempted even if the first fails, and the statuses are joined.
  for (const ki::ksa::ElementRow &r : rows) s |= ki::ksa::declare_element(d, r, pl::kBad, pl::kNoMemory);
  // Children are assigned after the loop, since the plug-in and locale tags used here are declared
  // in it.
  s |= KsKSAInterpreterAssignChild(kPlugInTag, kLocaleTag);
  s |= KsKSAInterpreterAssignChild(kPlugInTag, kPrototypeTag);
  // Ties the element to the object type by which the file functions below recognise a plug-in.
  return s | KsKSAMapTAG2LOB(kPlugInTag, KI_PLUGIN_OBJECT);
}

KI_API KtStatus KsPlugInCreateFromArchiveFile(const char *path, const char *, KtPlugIn *plugin) {
  if (!plugin) return pl::kBad;
  *plugin = nullptr;
  FILE *file = path ? KiFileOpen(path, KI_OBJECT_OPEN_READ) : nullptr;
  if (!file) return pl::kNotFound;
  // Zeroed so that release_object finds a null pointer when the file could not be opened or read.
  _lob_struct object{};
  KtStatus s = 0;
  {
    ArchiveMode archives;
    s = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
    if (!s) s = KiObjectRead(file, &object);
    s |= KiObjectClose(file);
  }
  // s includes the status of the close, so an object is handed over only if the whole file call
  // succeeded. From here it belongs to the caller.
  if (!s && object.type == KI_PLUGIN_OBJECT && object.value.ptr) {
    *plugin = static_cast<KtPlugIn>(object.value.ptr);
    KiFileClose(file);
    return 0;
  }
  if (!s && object.type == kEntityObject && object.value.ptr) {
    // A plug-in entity gives its plug-in, with a holder for the caller, once the
    // session manager's shaders are there to make sense of it.
    auto *entity = static_cast<_KtEntity *>(object.value.ptr);
    KtPlugIn held = nullptr;
    // Without the light studio the entity is still destroyed and the call succeeds with a null
    // plug-in, so status 0 alone doesn't promise one.
    if (ks_pl_light_studio_loaded()) {
      held = entity_plugin(entity);
      // Must precede destroy_entity, which may otherwise take the last holder and the plug-in with
      // it.
      if (held) KsPlugInIncrementUseCount(held);
      else s = pl::kNoPlugIn;
    }
    s |= destroy_entity(entity);
    if (!s) {
      *plugin = held;
      KiFileClose(file);
      return 0;
    }
    // The entity was not destroyed properly, so the caller gets no plug-in and the holder taken
    // for it is given back.
    if (held) KiPlugInDestroy(held);
  } else {
    release_object(object);
  }
  // Each failure after the file was opened ends here with the same warning and kNoPlugIn, whatever
  // the status in s was.
  ki::diagnostic(KI_STATUS_WARNING, kDiagNotAPlugIn, pl::kModule, path);
  ks_pl_notify_texts(kNoteNotAPlugIn, path, nullptr, nullptr);
  KiFileClose(file);
  return pl::kNoPlugIn;
}

KI_API KtStatus KsPlugInCreateFromMultiArchiveFile(const char *path, const char *, KtGenericReference *list) {
  if (!list) return pl::kBad;
  *list = nullptr;
  FILE *file = path ? KiFileOpen(path, KI_OBJECT_OPEN_READ) : nullptr;
  if (!file) return pl::kNotFound;
  KtStatus s = 0;
  {
    ArchiveMode archives;
    s = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
    KtNat32 count = 0;
    if (!s) s = KiObjectGetStoredObjectsCount(file, &count);
    for (KtNat32 k = 0; !KI_FAILED(s) && k < count; ++k) {
      _lob_struct object{};
      const KtStatus r = KiObjectRead(file, &object);
      // Tested before the read's status is looked at, so the end marker finishes the loop without
      // counting as a failure.
      if (object.type == kEndOfObjects) break;
      const bool plugin = !r && object.type == KI_PLUGIN_OBJECT && object.value.ptr;
      const bool entity = !r && object.type == kEntityObject && object.value.ptr;
      if (!s && entity) {
        auto *e = static_cast<_KtEntity *>(object.value.ptr);
        // The plug-ins get a holder each before their entity goes. Without the light studio the
        // entity is dropped and adds nothing to the list.
        if (ks_pl_light_studio_loaded()) s |= append_entity_plugins(e, list);
        s |= destroy_entity(e);
        continue;
      }
      if (s || !plugin) {
        // Once something failed the rest is read and let go.
        release_object(object);
        // Only an object of another type adds kNoPlugIn; a plug-in or entity dropped because of an
        // earlier status adds no new one.
        s |= r ? r : (plugin || entity ? 0 : pl::kNoPlugIn);
        continue;
      }
      // The holder that came with the read object passes to the list, so the use count is not
      // raised here as it is in append_held.
      KtGenericReference node = KiPlugInReferenceCreate(static_cast<KtPlugIn>(object.value.ptr));
      if (!node) {
        KiPlugInDestroy(static_cast<KtPlugIn>(object.value.ptr));
        s |= pl::kNoMemory;
        continue;
      }
      *list = KiPlugInReferenceAppend(*list, node);
    }
    s |= KiObjectClose(file);
  }
  KiFileClose(file);
  // Plug-ins appended before a failure remain in the list, so a caller has to release it even when
  // the status is not 0.
  return s;
}

KI_API KtStatus KsPlugInSaveToArchiveFile(const char *path, KtPlugIn plugin) {
  if (!path || !plugin) return pl::kBad;
  FILE *file = KiFileOpen(path, KI_OBJECT_OPEN_WRITE);
  if (!file) return pl::kNotFound;
  KtStatus s = 0;
  {
    ArchiveMode archives;
    s = KiObjectOpen(file, KI_OBJECT_OPEN_WRITE);
    if (!s) {
      _lob_struct object{};
      object.type = KI_PLUGIN_OBJECT;
      // Only lent for the writing; the plug-in stays with the caller.
      object.value.ptr = plugin;
      s = KiObjectWrite(file, &object);
      s |= KiObjectClose(file);
    }
  }
  // The file is closed on success and failure alike, and an error in closing it fails the save
  // too.
  return s | KiFileClose(file);
}
