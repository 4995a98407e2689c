// Shaders, materials and shader lists in object streams (data objects 30, 31 and
// 34): a shader as its prototype's class, name and version and the arguments that
// differ from their defaults, written as an older stream expects it or replaced by
// the plain shader of its class; read back by name, or kept as an "unknown" shader
// that writes itself out again unchanged.

#include <cmath>

#include "ki_image.h"
#include "ki_string.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "kishaddb.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "lo_internal.h"
#include "lo_scene.h"
#include "lo_proto.h"
#include "lo_values.h"

namespace {

using lo::enum_of;
using lo::newer;
using lo::proto_name;
using lo::proto_word;
using lo::set_version;

// Returned when a shader has no prototype or no name to write, and when the reader can neither
// create the shader nor keep it as an unknown one.
constexpr KtStatus kNoShader = 0x20000002u;
// The null shader also writes this value as its version word.
constexpr KtNat32 kOldest = 0x05060300u;      // the version a stream of type version 1 implies
// Doubles as the last version the reader tries on a prototype; a shader that ends up above it is
// kept as unknown even if its prototype is registered.
constexpr KtNat32 kNewestRead = 0x07070300u;  // the newest shader version this reader knows
constexpr KtNat32 kWriteDecalShaders = 0x1u;  // bit 0 of control 0x70000A
constexpr KtNat32 kSecondColourValue = 0x2u;  // bit 1 of control 0x70000A
// Skipped by the writer and by the mask form of the reader, where such a parameter takes no mask
// bit either.
constexpr KtNat32 kPredefined = 0x4u;         // a parameter flag
constexpr const char *kUnknownName = "unknown";
constexpr KtNat32 kShaderRef = KI_DATA_OBJECT_SHADER | lo::kRef;

// Each argument of a shader takes at least a name and a typed value of the stream.
constexpr uint64_t kMinArgumentBytes = 16;


// The descriptor also holds `last_was_existing`, which ks_lo_shader_decrement_reference consults
// after a read.
KtDataObject *shader_desc() { return ks_lo_lookup(KI_DATA_OBJECT_SHADER); }


// A null on either side is no match, so argument names that could not be read can be passed in.
bool named(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }


// Puts a prototype's version back on every way out of the scope.
struct VersionHold {
  KtShaderProto *proto = nullptr;
  KtNat32 version = 0;
  // Call this before set_version: it records the version to go back to. The version belongs to the
  // prototype, not to one shader, so a change left in place would show in later uses of that
  // prototype.
  void hold(KtShaderProto *p) {
    proto = p;
    version = proto_word(p, KI_SHADER_PROTO_QUERY_VERSION);
  }
  // Does nothing when hold() was not called, as when the reader finds no prototype.
  ~VersionHold() {
    if (proto) set_version(proto, version);
  }
};

// Takes the first entry of the prototype's versions in version order. A prototype without a usable
// list answers its current version, so the caller then sees only one version to choose from.
KtNat32 earliest_version(KtShaderProto *proto) {
  _data d = ki::data_none();
  if (KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_VERSIONS, nullptr, &d) || !d.value.ptr)
    return proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
  void *first = nullptr;
  if (KiCollectionGetElement(static_cast<KtCollection *>(d.value.ptr), KI_COLLECTION_INDEX_VERSION, 0, &first) ||
      !first)
    return proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
  return static_cast<KtShaderVersion *>(first)->header.version;
}

// The shader of a class that stands in when an older stream cannot hold a shader.
const char *substitute_of(KtNat32 klass) {
  // Only classes whose upper half is 5 have a substitute: 0x50002 gives "matte", while 0x50005 and
  // 0x60001 give null, for which the writer puts out the null shader.
  if ((klass >> 16) != 5) return nullptr;
  switch (klass & 0xFFFFu) {
    case 1: return "plain";
    case 2: return "matte";
    case 3: case 4: case 6: case 7: return "none";
    case 8: return "ambient";
    default: return nullptr;
  }
}

// Can be null; the callers test it and then act as if no option were set.
LoContext *context() { return ks_lo_context(); }

// A path with every backslash made a slash (null for no text).
char *unix_path(const char *text) {
  // The copy belongs to the caller, who frees it with KiDeallocate. For example, a\b\c.tif becomes
  // a/b/c.tif, and the argument's own text stays as it was.
  char *copy = text ? KsStringNew(text) : nullptr;
  if (copy)
    for (char *p = copy; *p; ++p)
      if (*p == '\\') *p = '/';
  return copy;
}

/* ---- writing -------------------------------------------------------------------------------------------- */

using Getter = KtStatus (*)(KtShader *, const char *, _data *);
KtStatus real_get(KtShader *s, const char *n, _data *v) { return KiShaderGetArg(s, n, v); }
// An unknown shader's arguments are kept by the shader database with the shader.
KtStatus lo_unknown_shader_get_arg(KtShader *s, const char *n, _data *v) { return KsUnknownShaderGetArg(s, n, v); }

KtStatus write_word(KtDataObject *owner, KtNat32 word, KtObjectStream *s) {
  return KsDataObjectWrite(owner, KI_DATA_OBJECT_NAT32, &word, s);
}

// A class word of 0 is what tells the reader to stop, so no name or count follows. From type
// version 2 a version word must come first, because the reader takes it before it looks at the
// class.
KtStatus write_null_shader(KtDataObject *owner, KtNat32 type_version, KtObjectStream *s) {
  KtStatus st = type_version >= 2 ? write_word(owner, kOldest, s) : 0;
  return st | write_word(owner, 0, s);
}

// While alive, the geometry module writes primitives with the contents the
// archive and stream forms of a "primitive" argument carry.
struct PrimitiveContents {
  _data saved_control = ki::data_none();
  bool held = false;
  // The control is global to the geometry module, so the old value is fetched first and `held` is
  // set only when both the fetch and the change succeed. Otherwise the destructor has nothing to
  // put back.
  PrimitiveContents() {
    KtContents *c = ks_lo_primitive_argument_contents();
    if (KiControlGet(KI_CONTROL_WRITE_CONTENTS, &saved_control) != 0) return;
    _data d = ki::data_ptr(c);
    held = KiControlSet(KI_CONTROL_WRITE_CONTENTS, &d) == 0;
  }
  ~PrimitiveContents() {
    if (held) KiControlSet(KI_CONTROL_WRITE_CONTENTS, &saved_control);
  }
};

// One argument: its name, its value as a typed value and what follows it.
KtStatus write_argument(KtDataObject *owner, KtShader *shader, bool decal, bool goniometric, const char *name,
                        Getter get, KtObjectStream *s) {
  // The value is fetched before the name is written, so an argument that cannot be read puts
  // nothing in the stream.
  _data value = ki::data_none();
  KtStatus st = get(shader, name, &value);
  if (KI_FAILED(st)) return st;
  st = KsDataObjectWrite(owner, KI_DATA_OBJECT_STRING, const_cast<char *>(name), s);
  if (KI_FAILED(st)) return st;
  LoContext *c = context();
  const KtBitfield flags = c ? c->shader_flags : 0;
  // Applies to every string argument, whether or not it is a path. If the copy cannot be made, the
  // text goes out with its backslashes.
  if (value.type == KI_TYPE_STRING) {
    char *path = unix_path(value.value.string);
    _data p = value;
    if (path) p.value.string = path;
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &p, s);
    KiDeallocate(path);
    return st;
  }
  if (value.type != KI_TYPE_POINTER) {
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &value, s);
    // With this option a colour is followed by a second typed value. The getter is first asked
    // with the type preset to shader; when that yields zero the argument is asked for again
    // without a preset type, so something is written in either case.
    if (value.type == KI_TYPE_COLOUR && (flags & kSecondColourValue) && !KI_FAILED(st)) {
      // What the argument answers when it is asked for as a shader.
      _data second = ki::data_none();
      second.type = KI_TYPE_SHADER;
      get(shader, name, &second);
      if (second.value.nat32) {
        second = ki::data_none();
        get(shader, name, &second);
      }
      st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &second, s);
    }
    return st;
  }
  // A generic pointer: the typed value says what follows it.
  void *object = value.value.ptr;
  // Every pointer argument of a decal is followed by a shader reference. When the option is off
  // the reference is written as null rather than left out, because the reader expects one after
  // each decal pointer.
  if (decal) {
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &value, s);
    void *shader_value = (flags & kWriteDecalShaders) ? object : nullptr;
    return st | KsDataObjectWrite(owner, kShaderRef, &shader_value, s);
  }
  if (named(name, "image")) {
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &value, s);
    return st | KsDataObjectWrite(owner, KI_DATA_OBJECT_IMAGE | lo::kRef, &object, s);
  }
  if (named(name, "primitive")) {
    // Must live across both writes below; its destructor restores the control as the function
    // returns.
    PrimitiveContents contents;
    st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &value, s);
    return st | KsDataObjectWrite(owner, KI_DATA_OBJECT_PRIMITIVE | lo::kRef | lo::kCompressed, &object, s);
  }
  // These objects are announced through `pointer_id`, since the reader picks the follower's type
  // by that id and not by the argument's name. An id of 0 means a bare pointer with nothing after
  // it.
  KtNat32 id = 0;
  if (named(name, "time")) id = KI_DATA_OBJECT_TIME_DATE;
  else if (named(name, "sky type")) id = KI_DATA_OBJECT_SKY_TYPE;
  else if (goniometric && named(name, "data")) id = KI_DATA_OBJECT_EMISSION_SET;
  s->pointer_id = id;
  st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &value, s);
  // Cleared at once so that the id does not carry over to the next typed value written to this
  // stream.
  s->pointer_id = 0;
  if (id) st |= KsDataObjectWrite(owner, id | lo::kRef, &object, s);
  return st;
}

// Leans towards writing: if the value or its default cannot be fetched, or the two cannot be
// compared, the argument is written. Only a proven match with the default leaves it out, and the
// reader then relies on the default of a newly created shader.
bool need_to_write(KtShader *shader, const KtParamDef *def) {
  if (def->flags & kPredefined) return false;
  _data value = ki::data_none(), fallback = ki::data_none();
  if (KiShaderGetArg(shader, def->header.name, &value) ||
      KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, &fallback))
    return true;
  KtBoolean equal = 0;
  return KiDataCompare(&value, &fallback, &equal) != 0 || !equal;
}

}  // namespace

// The contents a "primitive" argument is written with, matched from a fixed list of codes. The
// default contents are set to null during the match and then restored, so the caller's default is
// not in force while matching.
KtContents *ks_lo_primitive_argument_contents(void) {
  static const KtNat32 kCodes[] = {0x10A, 0x106, 0x10B, 0x10F, 0x110, 0x123, 0x14A, 0x124, 0x111, 0x112,
                                   0x113, 0x114, 0x115, 0x116, 0x117, 0x118, 0x119, 0x11A, 0x11B, 0x11C,
                                   0x11D, 0x120, 0x121, 0x122, 0x12D, 0x12E, 0x127, 0x128, 0x204, 0x202,
                                   0x402, 0x401, 0x406, 0x40A, 0x404, 0x405, 0x407, 0x408, 0x409};
  KtContents *saved = KiContentsGetDefault();
  KiContentsSetDefault(nullptr);
  KtContents *c = KiContentsMatch(KtNat32(sizeof kCodes / sizeof kCodes[0]), kCodes);
  KiContentsSetDefault(saved);
  return c;
}

// Writes the version (from type version 2), class, name, argument count and then the arguments, in
// the order ks_lo_shader_read takes them. It uses whatever version the prototype is set to at the
// time, so ks_lo_shader_write sets an older one before the call and restores it after.
KtStatus ks_lo_shader_proto_write(KtNat32 owner_id, KtNat32, KtShaderProto *proto, KtShader *shader,
                                  KtObjectStream *s) {
  KtDataObject *owner = ks_lo_lookup(owner_id);
  const KtNat32 type_version = KiDataObjectGetVersion(s, KI_DATA_OBJECT_SHADER);
  if (!shader) return write_null_shader(owner, type_version, s);
  const char *name = proto_name(proto);
  // Checked before the first write, so a nameless prototype leaves the stream untouched.
  if (!name) return kNoShader;
  KtNat32 klass = 0, version = 0, count = 0;
  // The names of the arguments written, and how each is read.
  const char *const *names = nullptr;
  const KtParamDef **defs = nullptr;
  Getter get = real_get;
  if (named(name, kUnknownName)) {
    // Class, version and name are replaced by those kept from the stream the shader came from, so
    // it goes out under its own name and not as "unknown". All its kept arguments are written,
    // with no comparison to defaults.
    if (KtStatus st = KsUnknownShaderEnquire(shader, &klass, &version, &name, &count, &names)) return st;
    get = lo_unknown_shader_get_arg;
  } else {
    klass = proto_word(proto, KI_SHADER_PROTO_QUERY_CLASS);
    version = proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
    _data d = ki::data_none();
    KtCollection *params = nullptr;
    if (KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_ARGUMENTS, nullptr, &d) == 0)
      params = static_cast<KtCollection *>(d.value.ptr);
    KtNat32 all = 0;
    if (params) KiCollectionGetCount(params, KI_COLLECTION_INDEX_INSERTION, &all);
    if (all) {
      // Sized for all the parameters, though fewer may be used. The choice has to be made before
      // any output because the count precedes the arguments in the stream.
      defs = static_cast<const KtParamDef **>(KiAllocate(all * KtNat32(sizeof(KtParamDef *))));
      if (!defs) return lo::kNoMemory;
    }
    for (KtNat32 i = 0; i < all; ++i) {
      void *e = nullptr;
      if (KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, i, &e) || !e) continue;
      const auto *def = static_cast<const KtParamDef *>(e);
      if (def->header.name && need_to_write(shader, def)) defs[count++] = def;
    }
  }
  // Frees the array alone; the definitions in it come from the prototype's collection.
  struct Free {
    const KtParamDef **p;
    ~Free() { KiDeallocate(p); }
  } free_defs{defs};
  KtStatus st = type_version >= 2 ? write_word(owner, version, s) : 0;
  st |= write_word(owner, klass, s);
  st |= KsDataObjectWrite(owner, KI_DATA_OBJECT_STRING, const_cast<char *>(name), s);
  st |= write_word(owner, count, s);
  if (KI_FAILED(st) || count == 0) return st;
  // Tested on the final name, so an unknown shader kept under the name "decal" still gets the
  // decal layout.
  const bool decal = named(name, "decal"), goniometric = named(name, "goniometric");
  for (KtNat32 i = 0; i < count; ++i) {
    const char *arg = names ? names[i] : defs[i]->header.name;
    st |= write_argument(owner, shader, decal, goniometric, arg, get, s);
    // The count is already in the stream, so a failed argument ends the write with its status and
    // is not skipped.
    if (KI_FAILED(st)) return st;
  }
  return st;
}

namespace {

// Picks the version to write by comparing the shader's version with the archive's. One that is not
// newer is written as it is. A newer one is written at an older version if its prototype reaches
// back far enough, otherwise as the substitute of its class, and as the null shader when the class
// has none.
KtStatus ks_lo_shader_write(KtNat32 owner_id, KtNat32 type, void *value, KtObjectStream *s) {
  auto *shader = static_cast<KtShader *>(value);
  if (!shader) return ks_lo_shader_proto_write(owner_id, type, nullptr, nullptr, s);
  KtShaderProto *proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return kNoShader;
  const KtNat32 version = proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
  const KtNat32 target = s->archive_version;
  // An unknown shader writes back what it keeps.
  if (!newer(version, target) || named(proto_name(proto), kUnknownName))
    return ks_lo_shader_proto_write(owner_id, type, proto, shader, s);
  const KtNat32 first = earliest_version(proto);
  // The archive's own version is used when the prototype existed by then. If it starts at kOldest
  // and the archive is older still, kOldest is used. Zero means neither applies.
  KtNat32 as = 0;
  if (!newer(first, target))
    as = target;
  else if (first == kOldest)
    as = kOldest;
  if (as) {
    VersionHold hold;
    hold.hold(proto);
    KtStatus st = set_version(proto, as);
    if (KI_FAILED(st)) return st;
    // Copied after the version change, so the copy is made under the older version and the
    // caller's shader is left alone. The prototype gets its version back when `hold` leaves the
    // scope, after the copy has been released.
    KtShader *copy = KiShaderCopy(shader);
    if (!copy) return lo::kNoMemory;
    st |= ks_lo_shader_proto_write(owner_id, type, proto, copy, s);
    KiShaderDecrementReferenceCount(copy);
    return st;
  }
  const KtNat32 klass = proto_word(proto, KI_SHADER_PROTO_QUERY_CLASS);
  if (!klass) return lo::kBadArg;
  const char *substitute = substitute_of(klass);
  if (!substitute) return ks_lo_shader_proto_write(owner_id, type, nullptr, nullptr, s);
  KtShader *plain = KiShaderCreate(klass, substitute);
  KtShaderProto *plain_proto = plain ? KiShaderGetShaderPrototype(plain) : nullptr;
  if (!plain_proto) {
    // Reached with a shader only when it has no prototype; it must be destroyed here because
    // nothing else holds it.
    if (plain) KiShaderDestroy(plain);
    return lo::kNoMemory;
  }
  KtStatus st;
  {
    // The inner scope restores the prototype's version before `plain`, from which the prototype
    // was obtained, is destroyed.
    VersionHold hold;
    hold.hold(plain_proto);
    st = set_version(plain_proto, kOldest);
    if (!KI_FAILED(st)) st |= ks_lo_shader_proto_write(owner_id, type, plain_proto, plain, s);
  }
  KiShaderDestroy(plain);
  return st;
}

/* ---- reading -------------------------------------------------------------------------------------------- */

using Setter = KtStatus (*)(KtShader *, const char *, const _data *);
KtStatus real_set(KtShader *s, const char *n, const _data *v) { return KiShaderSetArg(s, n, v); }
KtStatus lo_unknown_shader_set_arg(KtShader *s, const char *n, const _data *v) {
  return KsUnknownShaderSetArg(s, n, v);
}

KtStatus read_word(KtDataObject *owner, KtNat32 *word, KtObjectStream *s) {
  return KsDataObjectRead(owner, KI_DATA_OBJECT_NAT32, word, s);
}

// An argument read: its value (owning a string), and the object that followed it.
struct ReadArgument {
  _data value = ki::data_none();
  // Runs at the end of each argument's turn in the reading loops, so skipped and failed arguments
  // are freed along with those that were set.
  ~ReadArgument() { ks_lo_data_free_deep(&value); }
};

// Reads the object that follows a generic pointer into the value.
KtStatus read_follower(KtDataObject *owner, bool decal, const char *name, KtNat32 id, _data *value,
                       KtObjectStream *s) {
  // The tests must run in the same order as in write_argument: decal first, then the names, then
  // the id. A different choice would read the follower as the wrong type and lose the place in the
  // stream.
  void *object = nullptr;
  KtNat32 type = 0;
  if (decal) {
    type = kShaderRef;
  } else if (named(name, "image")) {
    type = KI_DATA_OBJECT_IMAGE | lo::kRef;
  } else if (named(name, "primitive")) {
    type = KI_DATA_OBJECT_PRIMITIVE | lo::kRef;
  } else if (id >= KI_DATA_OBJECT_TIME_DATE && id <= KI_DATA_OBJECT_EMISSION_SET) {
    type = id | lo::kRef;
  } else {
    // Success with the value left as it was read.
    return 0;  // a pointer with nothing after it
  }
  const KtStatus st = KsDataObjectRead(owner, type, &object, s);
  if (KI_FAILED(st)) return st;
  // Reading an existing shader through a back reference adds a reference, which is dropped here.
  // It must come right after the read, because the descriptor remembers only the latest one.
  if (decal) ks_lo_shader_decrement_reference(static_cast<KtShader *>(object), 1);
  value->type = KI_TYPE_POINTER;
  value->value.ptr = object;
  // A warning from the follower is not passed on; the value now points to the object that was
  // read.
  return st & ~lo::kWarn;
}

// Snaps a float that lies within the tolerance of a limit of its range onto it.
void lo_shader_adjust_float_arg(KtShader *shader, const char *name, _data *value) {
  _data kind = ki::data_none(), base = ki::data_none(), flags = ki::data_none(), limits = ki::data_none();
  // Only range kind 1 with float limits is handled; any other kind, or a failed query, leaves the
  // value untouched.
  if (KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_QUERY_RANGE_KIND, &kind) || kind.value.nat32 != 1) return;
  if (KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_QUERY_RANGE_BASE, &base) ||
      base.value.nat32 != KI_TYPE_FLOAT)
    return;
  if (KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_QUERY_RANGE_FLAGS, &flags) ||
      KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_QUERY_RANGE_VALUES, &limits) || !flags.value.ptr ||
      !limits.value.ptr)
    return;
  const auto *present = static_cast<const KtBoolean *>(flags.value.ptr);
  const auto *limit = static_cast<const KtFloat *>(limits.value.ptr);
  const double v = value->value.flt;
  for (int i = 0; i < 2; ++i) {
    if (!present[i]) continue;
    const double l = limit[i];
    // The tolerance grows with the size of the numbers, and the added 1 keeps it from vanishing
    // near zero. With a limit of 1, 0.9999985 is 0.0000015 away, under about 0.000003, and becomes
    // exactly 1; 0.99999 is 0.00001 away and stays.
    if (std::fabs(l - v) < (std::fabs(l) + 1 + std::fabs(v)) * 1e-6) {
      value->value.flt = limit[i];
      return;
    }
  }
}

// Sets a value read for an argument.
KtStatus set_argument(KtShader *shader, bool unknown, Setter set, const char *name, _data *value) {
  // A function value is dropped and reported as success, so it does not spoil the status of the
  // shader.
  if (value->type == KI_TYPE_FUNC) return 0;
  // Unknown shaders skip this and keep the float exactly as read, so that they can write it out
  // again unchanged.
  if (value->type == KI_TYPE_FLOAT && !unknown) lo_shader_adjust_float_arg(shader, name, value);
  return set(shader, name, value);
}

// A value of a parameter's type, read without type words (the mask form).
KtStatus read_raw_value(KtDataObject *owner, KtNat32 type, _data *value, KtObjectStream *s) {
  // The mask form carries no type words, so the parameter's definition decides how many bytes to
  // take. Integers, booleans and bitfields share one stream type, as do naturals and enumerations.
  KtNat32 id = 0;
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD: id = KI_DATA_OBJECT_INT32; break;
    case KI_TYPE_NAT32: case KI_TYPE_ENUM: id = KI_DATA_OBJECT_NAT32; break;
    case KI_TYPE_FLOAT: id = KI_DATA_OBJECT_FLOAT; break;
    case KI_TYPE_DOUBLE: id = KI_DATA_OBJECT_DOUBLE; break;
    case KI_TYPE_STRING: id = KI_DATA_OBJECT_STRING; break;
    case KI_TYPE_COLOUR: id = KI_DATA_OBJECT_COLOUR; break;
    case KI_TYPE_VECTOR: id = KI_DATA_OBJECT_VECTOR; break;
    case KI_TYPE_POINT: id = KI_DATA_OBJECT_POINT; break;
    case KI_TYPE_BOUNDS: id = KI_DATA_OBJECT_BOUNDS; break;
    default: return lo::kFail;  // a type the mask form cannot carry
  }
  KtDataObject *d = ks_lo_lookup(id);
  if (!d) return lo::kFail;
  KtNat32 size = 0, version = 0;
  ks_lo_stream_object_details(s, id, &size, &version);
  *value = ki::data_none();
  value->type = type;
  // A string is stored through its pointer member; every other type is read to the address of the
  // `floats` member.
  void *at = id == KI_DATA_OBJECT_STRING ? static_cast<void *>(&value->value.string) : value->value.floats;
  return ks_lo_body_read(owner, d, id, at, version, s);
}

// The type version `v` sets the layout: 1 has no version word, 2 adds it, and 3 adds a mask after
// the count and drops the names and types of the arguments. The new shader is created here and
// handed over through the slot, which stays null on the early ways out.
KtStatus ks_lo_shader_read(KtNat32 owner_id, KtNat32, void *value, KtNat32 v, KtObjectStream *s) {
  auto **slot = static_cast<KtShader **>(value);
  if (!slot) return lo::kFail;
  *slot = nullptr;
  KtDataObject *self = shader_desc();
  (void)owner_id;
  KtNat32 version = kOldest, klass = 0, count = 0;
  KtStatus st = 0;
  // Here and for the words below any non-zero status ends the read, warnings included.
  if (v >= 2 && (st = read_word(self, &version, s))) return st;
  if ((st = read_word(self, &klass, s))) return st;
  if (klass == 0) return 0;  // the null shader
  char *name = nullptr;
  if (KI_FAILED(KsDataObjectRead(self, KI_DATA_OBJECT_STRING, &name, s)) || !name) {
    KiDeallocate(name);
    return kNoShader;
  }
  // Frees the name on every later return; it is needed until the arguments have been read, because
  // the prototype lookup, the shader's creation and the decal test use it.
  struct Name {
    char *p;
    ~Name() { KiDeallocate(p); }
  } held_name{name};
  if ((st = read_word(self, &count, s))) return st;
  KtNat32 mask = 0;
  if (v >= 3 && (st = read_word(self, &mask, s))) return st;
  // The arguments must fit in what the stream still holds.
  if (!ks_lo_may_allocate(s, 0, uint64_t(count) * (v >= 3 ? 4 : kMinArgumentBytes))) return lo::kFail;

  KtShaderProto *proto = KiShaderPrototypeFindFromName(klass, name);
  VersionHold hold;
  KtNat32 used = version;
  if (proto) {
    // The prototype is switched to the stream's version for the whole read, so that the shader is
    // created and its arguments are set under that version. The hold undoes this on return.
    hold.hold(proto);
    if (KI_FAILED(set_version(proto, used))) {
      // The second try replaces one hexadecimal digit with 3: 0x07010500 becomes 0x07010300. If
      // that is refused too, the newest version known here is tried, and then the read gives up.
      used = (version & ~0xF00u) | 0x300u;
      if (KI_FAILED(set_version(proto, used))) {
        used = kNewestRead;
        if (KI_FAILED(set_version(proto, used))) return kNoShader;
      }
    }
  }
  KtShader *shader = nullptr;
  // `used` still equals the stream's version when there is no prototype, so a shader from a newer
  // version becomes unknown with or without one.
  bool unknown = used > kNewestRead;
  if (proto && !unknown) shader = KiShaderCreate(klass, name);
  if (!shader) {
    LoContext *c = context();
    // A shader too new for this reader is kept regardless of the option; one that is merely
    // unregistered or could not be created is kept only if the context asks for it.
    if (!unknown && !(c && c->keep_unknown)) return kNoShader;
    unknown = true;
    // Takes the version from the stream and not `used`, so that the same version is written back
    // later.
    shader = KsUnknownShaderCreate(klass, version, name, nullptr);
    if (!shader) return kNoShader;
  }
  Setter set = unknown ? lo_unknown_shader_set_arg : real_set;
  const bool decal = named(name, "decal");
  KtStatus result = 0;
  if (v < 3) {
    // The named form: every argument in turn; one whose reads failed is not set.
    for (KtNat32 i = 0; i < count; ++i) {
      char *arg = nullptr;
      ReadArgument a;
      KtStatus r = KsDataObjectRead(self, KI_DATA_OBJECT_STRING, &arg, s);
      struct ArgName {
        char *p;
        ~ArgName() { KiDeallocate(p); }
      } held_arg{arg};
      if (!KI_FAILED(r)) {
        // Cleared first so that an id found after the read belongs to this value and not to an
        // earlier one.
        s->pointer_id = 0;
        const KtStatus tv = KsDataObjectRead(self, KI_DATA_OBJECT_DATA, &a.value, s);
        r |= tv;
        if (!KI_FAILED(tv) && a.value.type == KI_TYPE_POINTER) {
          // A pointer with an object after it is whole: nothing of it was left out.
          const KtNat32 id = s->pointer_id;
          s->pointer_id = 0;
          // Must agree with the choices in read_follower, which decides what is actually read.
          const bool follows = decal || named(arg, "image") || named(arg, "primitive") ||
                               (id >= KI_DATA_OBJECT_TIME_DATE && id <= KI_DATA_OBJECT_EMISSION_SET);
          // Clears the warning of the typed value, since the object the pointer stands for comes
          // next in the stream.
          if (follows) r = (r & ~lo::kWarn) | read_follower(self, decal, arg, id, &a.value, s);
        }
      }
      if (KI_FAILED(r)) {
        // A stream cut inside an argument cannot be read further.
        if (r & lo::kFail) {
          // The slot has not been filled yet, so the caller gets null and the half-read shader is
          // released here.
          KiShaderDecrementReferenceCount(shader);
          return r;
        }
        result = r | (result & lo::kWarn);
        // Other failures cost only this argument: the shader keeps what it has for it and the loop
        // goes on with the next name.
        continue;
      }
      // A value whose name came back null has still been read, which keeps the stream in step, but
      // it is not set.
      if (arg) r |= set_argument(shader, unknown, set, arg, &a.value) & ~lo::kWarn;
      // The last argument's status, with what any argument left out.
      result = r | (result & lo::kWarn);
    }
  } else {
    // The mask form of a newer writer: values by position, without type words.
    _data d = ki::data_none();
    KtCollection *params = nullptr;
    if (proto && KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_ARGUMENTS, nullptr, &d) == 0)
      params = static_cast<KtCollection *>(d.value.ptr);
    KtNat32 all = 0;
    if (params) KiCollectionGetCount(params, KI_COLLECTION_INDEX_INSERTION, &all);
    if (count && !params) {
      KiShaderDecrementReferenceCount(shader);
      return lo::kFail;  // no parameter list to read the values by
    }
    KtNat32 bit = 0;
    // `count` limits positions in the parameter list here, predefined ones included; it is not the
    // number of values in the stream.
    for (KtNat32 i = 0; i < count && i < all; ++i) {
      void *e = nullptr;
      if (KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, i, &e) || !e) continue;
      const auto *def = static_cast<const KtParamDef *>(e);
      if (def->flags & kPredefined) continue;
      // A set bit means the argument was left out. With a mask of 0x5 the first and third
      // parameters that are not predefined are skipped and the second is read. Parameters past the
      // 32nd bit count as absent.
      const bool present = bit < 32 && !(mask & (1u << bit));
      ++bit;
      if (!present) continue;
      ReadArgument a;
      KtStatus r = read_raw_value(self, def->type, &a.value, s);
      if (!KI_FAILED(r)) r |= set_argument(shader, unknown, set, def->header.name, &a.value);
      if (KI_FAILED(r)) {
        result |= r | lo::kWarn;
        // Without names or type words there is no way to find the next value after a failure. The
        // shader is still handed over with the arguments set so far, along with the failing
        // status.
        break;
      }
      result |= r;
    }
  }
  *slot = shader;
  return result;
}

// Each further use of a shared shader holds a reference of its own, given back through
// shader_release.
void *ks_lo_ref_generate_shader(void *object) {
  if (object) KiShaderIncrementReferenceCount(static_cast<KtShader *>(object));
  return object;
}

KtStatus shader_release(void *object) {
  KiShaderDecrementReferenceCount(static_cast<KtShader *>(object));
  return 0;
}

/* ---- materials ------------------------------------------------------------------------------------------ */

KtStatus ks_lo_material_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto *m = static_cast<KtMaterial *>(value);
  if (!m) return lo::kFail;
  KtDataObject *self = ks_lo_lookup(KI_DATA_OBJECT_MATERIAL);
  KtStatus st = 0;
  // The four shaders are told apart by position alone, so the order of the classes is part of the
  // format. A class without a shader still writes a null reference to hold its place.
  for (KtNat32 klass = 0x50001u; klass <= 0x50004u; ++klass) {
    KtShader *shader = KiMaterialGetShader(m, klass);
    st |= KsDataObjectWrite(self, kShaderRef, &shader, s);
    if (KI_FAILED(st)) return st;
  }
  // The texture space is a fifth reference that type version 1 does not have; the reader makes the
  // same test.
  if (KiDataObjectGetVersion(s, KI_DATA_OBJECT_MATERIAL) >= 2) {
    KtShader *space = KiMaterialGetTextureSpace(m);
    st |= KsDataObjectWrite(self, kShaderRef, &space, s);
  }
  return st;
}

// Fills a material that already exists, made by material_allocate, whereas the shader decoder
// creates its own object.
KtStatus ks_lo_material_read(KtNat32, KtNat32, void *value, KtNat32 v, KtObjectStream *s) {
  auto *m = static_cast<KtMaterial *>(value);
  if (!m) return lo::kFail;
  KtDataObject *self = ks_lo_lookup(KI_DATA_OBJECT_MATERIAL);
  KtStatus st = 0;
  const KtNat32 count = v >= 2 ? 5 : 4;
  for (KtNat32 i = 0; i < count; ++i) {
    KtShader *shader = nullptr;
    const KtStatus r = KsDataObjectRead(self, kShaderRef, &shader, s);
    st |= r;
    if (KI_FAILED(r)) return st;
    // A null reference leaves the material as it was for that position.
    if (!shader) continue;
    // The material takes a reference of its own; the reader's goes.
    st |= i < 4 ? KiMaterialSetShader(m, shader) : KiMaterialSetTextureSpace(m, shader);
    KiShaderDecrementReferenceCount(shader);
  }
  return st;
}

void *material_allocate(KtNat32) { return KiMaterialCreate(); }
KtStatus material_release(void *object) { return KiMaterialDestroy(static_cast<KtMaterial *>(object)); }
void *ref_generate_material(void *object) {
  if (object) KiMaterialIncrementReferenceCount(static_cast<KtMaterial *>(object));
  return object;
}

/* ---- shader lists --------------------------------------------------------------------------------------- */

KtStatus ks_lo_write_shader_list(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto list = static_cast<KtShaderReference>(value);
  KtDataObject *self = ks_lo_lookup(KI_DATA_OBJECT_SHADER_LIST);
  KtNat32 count = 0;
  if (list)
    for (KtShaderReference n = list->next;; n = n->next) {
      if (n->datum) ++count;
      if (n == list) break;
    }
  KtStatus st = write_word(self, count, s);
  if (!count || KI_FAILED(st)) return st;
  for (KtShaderReference n = list->next;; n = n->next) {
    // Shaders are written in place and not as references, so the shader itself is passed and not
    // the address of a pointer.
    if (n->datum) st |= KsDataObjectWrite(self, KI_DATA_OBJECT_SHADER, n->datum, s);
    if (KI_FAILED(st) || n == list) break;
  }
  return st;
}

KtStatus ks_lo_read_shader_list(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  auto *slot = static_cast<KtShaderReference *>(value);
  if (!slot) return lo::kFail;
  *slot = nullptr;
  KtDataObject *self = ks_lo_lookup(KI_DATA_OBJECT_SHADER_LIST);
  KtNat32 count = 0;
  KtStatus st = read_word(self, &count, s);
  if (st || count == 0) return st;
  // Refuses a count that cannot fit at eight bytes a shader before any node is made: 1000 shaders
  // need room for 8000 bytes.
  if (!ks_lo_may_allocate(s, 0, uint64_t(count) * 8)) return lo::kFail;
  KtShaderReference list = nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    KtShader *shader = nullptr;
    const KtStatus r = KsDataObjectRead(self, KI_DATA_OBJECT_SHADER, &shader, s);
    st |= r;
    if (KI_FAILED(r)) {
      // Destroys the part of the list built so far; the slot stays null.
      KiShaderReferenceDestroy(list, 1);
      return st;
    }
    // Null shaders get no node, so the list can be shorter than the count, and is null if all of
    // them were.
    if (!shader) continue;
    KtShaderReference node = KiShaderReferenceCreate(shader);
    if (!node) {
      KiShaderDecrementReferenceCount(shader);
      KiShaderReferenceDestroy(list, 1);
      return lo::kNoMemory;
    }
    list = KiShaderReferenceAppend(list, node);
    // Must follow its own read before the next shader is read, as it goes by what the descriptor
    // says of the latest one.
    ks_lo_shader_decrement_reference(shader, 1);
  }
  *slot = list;
  return st;
}

}  // namespace

KtStatus ks_lo_shader_decrement_reference(KtShader *shader, KtNat32 flag) {
  KtDataObject *d = shader_desc();
  // `last_was_existing` describes the last shader reference read, so this call is valid only
  // directly after that read. With a flag of 1 a newly created shader is left alone.
  if (!shader || !d || d->last_was_existing != flag) return 0;
  // Never the last reference.
  if (shader->reference_count > 1) KiShaderDecrementReferenceCount(shader);
  return 0;
}

// Statuses are combined, so one failed registration does not stop the others. Shaders get no
// allocator because their decoder creates the object and stores it in the caller's slot; materials
// get one because theirs fills an object it is given.
KtStatus ks_lo_shaders_install(void) {
  KtStatus st = 0;
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_SHADER, ks_lo_shader_write);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_SHADER, ks_lo_shader_read);
  st |= KiDataObjectSetRefGenerator(KI_DATA_OBJECT_SHADER, ks_lo_ref_generate_shader);
  st |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_SHADER, shader_release);
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_MATERIAL, ks_lo_material_write);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_MATERIAL, ks_lo_material_read);
  st |= KiDataObjectSetAllocator(KI_DATA_OBJECT_MATERIAL, material_allocate);
  st |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_MATERIAL, material_release);
  st |= KiDataObjectSetRefGenerator(KI_DATA_OBJECT_MATERIAL, ref_generate_material);
  st |= KiDataObjectSetEncoder(KI_DATA_OBJECT_SHADER_LIST, ks_lo_write_shader_list);
  st |= KiDataObjectSetDecoder(KI_DATA_OBJECT_SHADER_LIST, ks_lo_read_shader_list);
  return st;
}
