// Scene elements: shaders with their arguments (written as the archive's version
// expects them, kept as unknown shaders when their prototype is missing),
// materials, times and dates, sky types and emission sets; and the unknown shaders
// themselves.

#include <string>

#include "ki_image.h"
#include "ki_ksa_objects.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_time.h"
#include "kishaddb.h"
#include "kigeom.h"
#include "la_kinds.h"
#include "lo_proto.h"
#include "lo_values.h"

namespace {

using lo::enum_of;
using lo::newer;
using lo::proto_name;
using lo::proto_word;
using lo::set_version;

using la::kBadArg;
using la::kFail;
using la::kNoMemory;
using la::kNoObject;

constexpr KtStatus kNoShader = 0x20000002u;
// Used in two ways: as the ceiling that a higher version in an element is cut down to, and as the
// version the archive is taken to have when its control can't be read.
constexpr KtNat32 kNewestRead = 0x07070300u;  // the newest shader version this reader knows
// Also the version the writers fall back to when the archive is older than a shader can go.
constexpr KtNat32 kOldest = 0x05060300u;      // a shader's version when its element names none
constexpr KtNat32 kArchiveVersion = 0x950002u;
constexpr KtNat32 kUnknownArg = 0x7FFFFFFFu;
// The session manager's notification to the application (KiSessionNotify).
constexpr KtNat32 kSessionManager = 23, kNotify = 0x170455u, kNotifyWarning = 2, kMessageMissingPlugIn = 131;
using Notify = KtInt32 (*)(void *, KtNat32, KtNat32, _data *, ...);


// A nonzero status from the control means no archive version is known; the newest one is then
// assumed, so shaders up to that version are written unchanged.
KtNat32 archive_version() {
  _data d = ki::data_none();
  return KiControlGet(kArchiveVersion, &d) ? kNewestRead : d.value.nat32;
}



// Puts a prototype's version back on every way out of the scope.
struct VersionHold {
  // Null means nothing is held, which makes restore() do nothing.
  KtShaderProto *proto = nullptr;
  KtNat32 version = 0;
  // Call this before changing the version, with the version the prototype has now. A second hold()
  // without a restore() in between would forget the first prototype.
  void hold(KtShaderProto *p, KtNat32 v) {
    proto = p;
    version = v;
  }
  // Clears the pointer after putting the version back, so the destructor that runs later doesn't
  // set it a second time.
  void restore() {
    if (proto) set_version(proto, version);
    proto = nullptr;
  }
  ~VersionHold() { restore(); }
};

// Compares the prototype's name, not its class. A prototype without a name matches nothing.
bool is_named(KtShader *shader, const char *name) {
  const char *n = proto_name(KiShaderGetShaderPrototype(shader));
  return n && std::strcmp(n, name) == 0;
}

}  // namespace

/* ---- unknown shaders ------------------------------------------------------------------------------------------------ */

namespace {

constexpr const char *kUnknownName = "unknown";

}  // namespace

namespace {

/* ---- shaders --------------------------------------------------------------------------------------------------------- */

using Getter = KtStatus (*)(KtShader *, const char *, _data *);
using Setter = KtStatus (*)(KtShader *, const char *, const _data *);

// These two wrappers give ordinary shaders the same signature as the unknown-shader functions, so
// that argument code can call through one pointer and need not ask which sort it has.
KtStatus real_get(KtShader *s, const char *n, _data *v) { return KiShaderGetArg(s, n, v); }
KtStatus real_set(KtShader *s, const char *n, const _data *v) { return KiShaderSetArg(s, n, v); }

// What the argument writer is given.
struct ArgWrite {
  // The pointers here are borrowed for the length of one write_arg() call; nothing in this struct
  // is freed by the argument writer.
  KtShader *shader;
  const char *prototype;
  KtNat32 unknown;
  const char *name;
  Getter get;
};

// What a shader element keeps while it is read.
struct ShaderRead {
  // Null when no prototype was found for the class and name. While it is set, the prototype runs
  // at the element's version and saved_version must be put back.
  KtShaderProto *proto;
  // One reference, owned by the element until ReadPop takes it out or free_read() drops it.
  KtShader *shader;
  KtNat32 saved_version;
  KtNat32 unknown;
  // Set when the element's version is above kNewestRead; errors from single arguments are then
  // swallowed.
  KtNat32 tolerant;
  // Starts as real_set and changes to KsUnknownShaderSetArg together with the unknown flag, so it
  // fits the shader held here.
  Setter set;
};

// Detaches the state from the element before releasing it, so a second call finds null and does
// nothing. Pass false once the shader has been moved out. The shader goes before the prototype's
// version is put back.
void free_read(KcTagStackElement *e, bool destroy_shader) {
  auto *r = static_cast<ShaderRead *>(e->user_data);
  if (!r) return;
  e->user_data = nullptr;
  if (destroy_shader && r->shader) KiShaderDecrementReferenceCount(r->shader);
  if (r->proto) set_version(r->proto, r->saved_version);
  KiDeallocate(r);
}

// Names the shader that replaces one too new for the archive. Classes without an entry, such as
// 0x50005, give null, and WriteShader() then fails instead of writing something of the wrong
// class.
const char *default_of(KtNat32 klass) {
  switch (klass) {
    case 0x50001u: return "plain";
    case 0x50002u: return "matte";
    case 0x50003u: case 0x50004u: case 0x50006u: case 0x50007u: return "none";
    case 0x50008u: return "ambient";
    default: return nullptr;
  }
}

// Leaves out arguments that the reader would get anyway from the prototype's defaults. Whatever
// can't be decided counts as needing to be written: a failed query or a failed comparison gives
// true. A value equal to its default is still written when the argument carries flags, since those
// would otherwise be lost.
bool need_to_write(KtShader *shader, const KtParamDef *def, const char *name) {
  if (!shader || !def || !name) return false;
  if (def->flags & 0x4u) return false;  // predefined
  _data value = ki::data_none(), fallback = ki::data_none();
  if (KiShaderGetArg(shader, name, &value) || KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, &fallback)) return true;
  KtBoolean equal = 0;
  if (KiDataCompare(&value, &fallback, &equal) || !equal) return true;
  KtNat32 flags = 0;
  return KiShaderGetArgFlags(shader, name, &flags) == 0 && flags != 0;
}

// Goes through the kind registered for arguments, so each one becomes an element of its own below
// the shader's element. The ArgWrite is passed as the object and comes back in
// KcTagIntShaderArg::Atomise.
KtStatus write_arg(KcWriter *w, ArgWrite &a) {
  KcTagIntBase *arg = w->Scope(la::kIdArg).interp;
  return arg ? arg->Write(la::kIdArg, w, &a, 0, 0) : kBadArg;
}

// Writes the shader at whatever version its prototype has at this moment; callers that need
// another version set it beforehand and restore it afterwards. Attributes must be complete before
// the element starts, and the arguments follow as its children.
KtStatus WriteShaderProto(KcWriter *w, KcTagAttributes *attributes, KtShaderProto *proto, KtShader *shader,
                            KtNat32 id) {
  const char *name = proto_name(proto);
  if (!name) return kFail;
  const bool unknown = std::strcmp(name, kUnknownName) == 0;
  KtNat32 klass = 0, version = 0, count = 0;
  const char *const *names = nullptr;
  KtCollection *params = nullptr;
  KtStatus st = 0;
  if (unknown) {
    // Replaces name as well, so the element carries the name the shader had in its source and not
    // the marker name. An archive can thus pass through a system without the plug-in and keep its
    // shader.
    st |= KsUnknownShaderEnquire(shader, &klass, &version, &name, &count, &names);
  } else {
    klass = proto_word(proto, KI_SHADER_PROTO_QUERY_CLASS);
    version = proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
    _data d = ki::data_none();
    if (KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_ARGUMENTS, nullptr, &d) == 0)
      params = static_cast<KtCollection *>(d.value.ptr);
    if (params) KiCollectionGetCount(params, KI_COLLECTION_INDEX_INSERTION, &count);
  }
  _data c = enum_of(klass), n = ki::data_string(name), v = ki::data_nat32(version);
  st |= attributes->AddAttribute(2, &c, 1);
  st |= attributes->AddAttribute(3, &n, 1);
  st |= attributes->AddAttribute(1, &v, 1);
  KtNat32 flags = 0;
  // The upper byte of the low half decides whether the attribute appears, but the whole word is
  // written: 0x0104 is stored as 0x0104, while 0x0004 alone stores nothing.
  if (KiShaderGetFlags(shader, 4, &flags) == 0 && (flags & 0xFF00u)) {
    _data f = ki::data_bits(flags);
    st |= attributes->AddAttribute(6, &f, 1);
  }
  // Nothing has been written so far, so a bad attribute stops here without leaving a half-written
  // element.
  if (st) return st;
  st = w->SAX2StartElement(id, attributes);
  for (KtNat32 i = 0; i < count; ++i) {
    ArgWrite a{shader, name, unknown ? 1u : 0u, nullptr, unknown ? KsUnknownShaderGetArg : real_get};
    if (unknown) {
      a.name = names[i];
    } else {
      void *e = nullptr;
      // An entry that can't be fetched is passed over and the remaining arguments are still
      // written.
      if (KiCollectionGetElement(params, KI_COLLECTION_INDEX_INSERTION, i, &e) || !e) continue;
      const auto *def = static_cast<const KtParamDef *>(e);
      a.name = def->header.name;
      if (!need_to_write(shader, def, a.name)) continue;
    }
    st |= write_arg(w, a);
  }
  return st;
}

// Writes a copy of the shader, or the given one, with its prototype's version set
// to `version` for the time of the write.
KtStatus write_as_version(KcWriter *w, KcTagAttributes *attributes, KtShader *shader, KtShaderProto *proto,
                          KtNat32 version, KtNat32 id) {
  VersionHold hold;
  // Taken before set_version(), so that even a failing change is followed by the old version on
  // return.
  hold.hold(proto, proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION));
  KtStatus st = set_version(proto, version);
  if (KI_FAILED(st)) return st;
  // The copy is made while the prototype is already at the target version, and it is the copy that
  // gets written; the caller's shader is left as it was.
  KtShader *copy = KiShaderCopy(shader);
  if (!copy) return kNoMemory;
  st |= WriteShaderProto(w, attributes, proto, copy, id);
  KiShaderDecrementReferenceCount(copy);
  return st;
}

// Element 0 of the version-ordered collection is taken as the first version. If the list can't be
// had, the current version stands in for it, which makes WriteShader() treat the shader as having
// no older form.
KtNat32 earliest_version(KtShaderProto *proto) {
  _data d = ki::data_none();
  if (KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_VERSIONS, nullptr, &d) || !d.value.ptr)
    return proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
  auto *versions = static_cast<KtCollection *>(d.value.ptr);
  void *first = nullptr;
  if (KiCollectionGetElement(versions, KI_COLLECTION_INDEX_VERSION, 0, &first) || !first)
    return proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
  return static_cast<KtShaderVersion *>(first)->header.version;
}

// Picks the form that the archive's version can hold. With a shader at 0x07000300 and an archive
// at 0x06000300, a prototype going back to 0x05060300 is written at 0x06000300. If the prototype
// began at 0x07000000, the class's default shader is written in its place.
KtStatus WriteShader(KcWriter *w, KtShader *shader, KcTagAttributes *attributes, KtNat32 id) {
  KtShaderProto *proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return kNoShader;
  const KtNat32 version = proto_word(proto, KI_SHADER_PROTO_QUERY_VERSION);
  const KtNat32 target = archive_version();
  // Unknown shaders go out with the version they were read with; their arguments have no prototype
  // that could be turned back.
  if (!newer(version, target) || is_named(shader, kUnknownName))
    return WriteShaderProto(w, attributes, proto, shader, id);
  const KtNat32 first = earliest_version(proto);
  if (!newer(first, target)) return write_as_version(w, attributes, shader, proto, target, id);
  // Reached when the archive is older than kOldest itself; the shader is then written at kOldest,
  // the lowest version used here.
  if (first == kOldest) return write_as_version(w, attributes, shader, proto, kOldest, id);
  const KtNat32 klass = proto_word(proto, KI_SHADER_PROTO_QUERY_CLASS);
  if (!klass) return kBadArg;
  // Only classes of the form 0x5xxxx have a replacement: 0x50002 shifted right by 16 gives 5, and
  // default_of() then gives "matte".
  const char *fallback = (klass >> 16) == 5 ? default_of(klass) : nullptr;
  if (!fallback) return kFail;
  KtShader *plain = KiShaderCreate(klass, fallback);
  KtShaderProto *plain_proto = plain ? KiShaderGetShaderPrototype(plain) : nullptr;
  if (!plain_proto) {
    if (plain) KiShaderDestroy(plain);
    return kFail;
  }
  KtStatus st;
  {
    // The block ends the hold before plain is destroyed, so plain_proto, which was reached through
    // plain, isn't used after that.
    VersionHold hold;
    hold.hold(plain_proto, proto_word(plain_proto, KI_SHADER_PROTO_QUERY_VERSION));
    st = set_version(plain_proto, kOldest);
    if (!KI_FAILED(st)) st |= WriteShaderProto(w, attributes, plain_proto, plain, id);
  }
  KiShaderDestroy(plain);
  return st;
}

// Reading keeps a ShaderRead on the stack element: ReadPush makes the shader, the argument
// children fill it through their parent's user_data, and ReadPop hands it on. The prototype's
// version is changed for that whole stretch, so every way out has to restore it.
struct KcTagIntShader : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;

  // Class and name are required; a missing version counts as kOldest. Once user_data is set,
  // ReadPop or ReadAbandon must run to release the state; the earlier returns clean up by
  // themselves.
  KtStatus ReadPush(KcTagStackElement *e) override {
    if (!e) return kBadArg;
    const _data *klass = e->GetAttrValue(2, 0);
    const _data *name = e->GetAttrValue(3, 0);
    if (!klass || !name || name->type != KI_TYPE_STRING || !name->value.string) return kFail;
    const _data *v = e->GetAttrValue(1, 0);
    KtNat32 version = v ? v->value.nat32 : kOldest;
    auto *r = static_cast<ShaderRead *>(KiAllocate(sizeof(ShaderRead)));
    if (!r) return kNoMemory;
    *r = ShaderRead{KiShaderPrototypeFindFromName(klass->value.nat32, name->value.string), nullptr, kOldest, 0, 0,
                    real_set};
    KtStatus st = 0;
    if (r->proto) {
      // A shader nested in an argument may share this prototype. It saves the version set here and
      // puts it back when it ends, so the versions unwind in stack order.
      r->saved_version = proto_word(r->proto, KI_SHADER_PROTO_QUERY_VERSION);
      if (version > kNewestRead) {
        st = set_version(r->proto, kNewestRead);
        version = kNewestRead;
        r->tolerant = 1;  // a newer file: its arguments are set where they fit
      } else if (KI_FAILED(st = set_version(r->proto, version))) {
        // A version the prototype refuses is tried again with bits 8 to 11 set to 3: 0x06010100
        // becomes 0x06010300. If that is refused as well, kNewestRead is the last attempt before
        // giving up.
        version = (version & ~0xF00u) | 0x300u;
        if (KI_FAILED(st = set_version(r->proto, version))) {
          version = kNewestRead;
          if (KI_FAILED(st = set_version(r->proto, version))) {
            KiDeallocate(r);
            return kNoShader;
          }
        }
      }
      if (!r->unknown) r->shader = KiShaderCreate(klass->value.nat32, name->value.string);
    } else {
      // A plug-in's shader this system lacks: the application may fetch the plug-in.
      const _data *url = e->GetAttrValue(4, 0);
      // The application is told only if there is a non-empty address to pass and the session
      // manager is running.
      if (url && url->type == KI_TYPE_STRING && url->value.string && *url->value.string &&
          KiModuleIsInitialised(kSessionManager, 0) == 0)
        if (auto notify = ki::callback<Notify>(kNotify)) {
          _data reply = ki::data_none();
          notify(nullptr, kNotifyWarning, kMessageMissingPlugIn, &reply, name->value.string, url->value.string);
        }
      r->unknown = 1;
    }
    // Reached for a missing prototype and also when a known one could not create its shader. The
    // context decides whether an unknown shader may take its place; without that permission the
    // prototype's version is put back and the element is refused.
    if (!r->shader) {
      LaContext *c = ks_la_context();
      if (c && c->unknown_shader) {
        r->shader = KsUnknownShaderCreate(klass->value.nat32, version, name->value.string, nullptr);
        r->set = KsUnknownShaderSetArg;
        r->unknown = 1;
      }
      if (!r->shader) {
        if (r->proto) set_version(r->proto, r->saved_version);
        KiDeallocate(r);
        return kNoShader;
      }
    }
    e->user_data = r;
    return st;
  }

  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    auto *r = static_cast<ShaderRead *>(e->user_data);
    if (!r) return kFail;
    // One of the children or the element itself failed, so the shader is dropped along with the
    // state and the status is passed on.
    if (status & kFail) {
      free_read(e, true);
      return status;
    }
    KtShader *shader = r->shader;
    // The reference moves to the local variable first; free_read() then restores the prototype's
    // version before the parent sees the shader.
    r->shader = nullptr;
    free_read(e, false);
    const KtStatus st = e->Return(shader);
    // Return() did not take the shader, so the reference is still ours to drop.
    if (st) KiShaderDecrementReferenceCount(shader);
    return st;
  }

  // For an element that is left without ReadPop; free_read() copes with a push that never stored
  // its state.
  void ReadAbandon(KcTagStackElement *e) override { free_read(e, true); }

  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    return WriteShader(w, static_cast<KtShader *>(object), attributes, id);
  }

  // Drops the record's one reference and clears the pointer, so that a second call has nothing to
  // release.
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    KiShaderDecrementReferenceCount(static_cast<KtShader *>(record->data));
    record->data = nullptr;
  }

  // Each call hands out a new counted reference, which the receiver has to give back.
  void *RefGenerator(_KtKSAObject *record) override {
    if (!record || !record->data) return nullptr;
    KiShaderIncrementReferenceCount(static_cast<KtShader *>(record->data));
    return record->data;
  }
  // A shader met again comes with a reference of its own, which its record gives
  // back when nobody takes it; the data source keeps none.
  bool CountsReferences() const override { return true; }
  bool SourceHoldsReference() const override { return false; }

  // Mode 1 stores the unknown content on the shader, replacing and destroying what was there;
  // other modes fetch it. After storing, the slot holds the pointer itself, so the caller must not
  // destroy it.
  KtStatus HandleUnknown(_KtKSAObject *record, int mode, KcUnknownElement **unknown) override {
    if (!record || !record->data || !unknown) return 0;
    void **slot = KsShaderGetUnknownData(static_cast<KtShader *>(record->data));
    if (!slot) return 0;
    if (mode == 1) {
      if (*slot) KsKSADestroyUnknownData(static_cast<KcUnknownElement *>(*slot));
      *slot = *unknown;
    } else {
      *unknown = static_cast<KcUnknownElement *>(*slot);
      return *unknown ? 0 : la::kNotAvailable;
    }
    return 0;
  }
};

/* ---- shader arguments ------------------------------------------------------------------------------------------------- */

// A path with every backslash made a slash.
char *unix_path(const char *text) {
  // The caller frees the copy with KiDeallocate. It is null when copying failed, and Atomise then
  // writes the text as it came.
  char *copy = ks_la_string_copy(text);
  if (copy)
    for (char *p = copy; *p; ++p)
      if (*p == '\\') *p = '/';
  return copy;
}

// The kind of a geometry object below an argument. It needs special handling on writing, because
// the primitive must not bring the user's chosen contents along.
constexpr KtNat32 kIdPrimitive = 0x20001u;

// Whether the shader owns the sub-shader of its argument (copied with it, destroyed
// by its unload).
bool owns_sub_shader(KtShader *shader, const char *name) {
  // KsShaderHasArg returns a status and puts its answer in has, so both are checked. An argument
  // that doesn't exist is simply not owned.
  KtBoolean has = 0;
  if (!shader || KsShaderHasArg(shader, name, &has) || !has) return false;
  const KtParamDef *def = KiShaderArgFindFromName(shader->prototype, name);
  return def && (def->flags & KI_PARAM_TYPE_COPY_SUBSHADER);
}

// Has no state of its own: it works on the ShaderRead of the enclosing shader element. A value
// comes either as attribute 4 or, for objects, as a child element.
struct KcTagIntShaderArg : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }

  KtStatus ReadPop(KcTagStackElement *e, KtNat32) override {
    if (!e) return kBadArg;
    auto *r = e->parent ? static_cast<ShaderRead *>(e->parent->user_data) : nullptr;
    // An argument makes sense only directly below a shader element whose push succeeded; the kind
    // is checked before user_data is relied on as a ShaderRead.
    if (!r || !e->parent->interp || e->parent->interp->id != la::kIdShader || !r->shader) return kFail;
    const _data *name_value = e->GetAttrValue(1, 0);
    const char *name = name_value && name_value->type == KI_TYPE_STRING ? name_value->value.string : nullptr;
    KtStatus st = 0;
    if (const _data *value = e->GetAttrValue(4, 0)) {
      st |= name ? r->set(r->shader, name, value) : KtStatus(kFail);
    } else {
      la_each_child(e, [&](_KtKSAObject *child) {
        // Records of other groups, empty ones and end marks carry no value and are left alone.
        if (child->group != 0 || !child->data || child->id == la::kEnd) return;
        const KtNat32 kid = child->id & la::kIdMask;
        _data v = ki::data_none();
        if (kid == la::kIdShader) {
          v.type = KI_TYPE_SHADER;
          v.value.ptr = child->data;
        } else if (kid == la::kIdImage || kid == la::kIdTimeDate || kid == la::kIdSkyType || kid == la::kIdEmission ||
                   kid == kIdPrimitive) {
          v.type = KI_TYPE_POINTER;
          v.value.ptr = child->data;
        } else if (kid <= la::kIdString || (kid >= 112 && kid <= 121)) {
          // A plain value is wrapped in its record as a _data. The record is destroyed and
          // consumed here, unlike the object kinds below, whose data moves to the argument.
          auto *d = static_cast<_data *>(child->data);
          st |= name ? r->set(r->shader, name, d) : KtStatus(kFail);
          KiKSAObjectDestroy(child);
          la_consume(child);
          return;
        } else {
          return;
        }
        // The argument takes the object over: a shader with the reference the record
        // held. A sub-shader the shader owns in that argument (made by its load) goes
        // with the reference it held.
        _data held = ki::data_none();
        // The old sub-shader has to be fetched before the set, since afterwards the argument holds
        // the new one. Unknown shaders are left out: they have no prototype definition to say that
        // the argument is owned.
        const bool owned = kid == la::kIdShader && name && !r->unknown && owns_sub_shader(r->shader, name) &&
                           KiShaderGetArg(r->shader, name, &held) == 0;
        const KtStatus set = name ? r->set(r->shader, name, &v) : KtStatus(kFail);
        st |= set;
        // The record is consumed either way, so after a failed set nobody else would drop the
        // reference.
        if (kid == la::kIdShader && set) KiShaderDecrementReferenceCount(static_cast<KtShader *>(child->data));
        // The replaced sub-shader goes only after a successful set, and not when the argument was
        // given the very shader it already held.
        if (owned && !set && held.value.ptr && held.value.ptr != child->data)
          KiShaderDestroy(static_cast<KtShader *>(held.value.ptr));
        la_consume(child);
      });
    }
    // Flags are applied after the value and need the argument's name; a zero word is ignored.
    if (const _data *flags = e->GetAttrValue(5, 0))
      if (flags->value.bits && name) KiShaderSetArgFlags(r->shader, name, flags->value.bits);
    // For an element newer than this reader, an argument that doesn't fit must not make the whole
    // shader fail.
    return r->tolerant ? 0 : st;
  }

  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    auto *a = static_cast<ArgWrite *>(object);
    if (!a->shader || !a->name) return kFail;
    _data value = ki::data_none();
    KtStatus st = a->get(a->shader, a->name, &value);
    _data name = ki::data_string(a->name);
    st |= attributes->AddAttribute(1, &name, 1);
    char *path = nullptr;
    switch (value.type) {
      // Objects can't be stored as an attribute; they follow as a child element once this element
      // has started.
      case KI_TYPE_POINTER: case KI_TYPE_SHADER: case KI_TYPE_INTERFACE: break;
      case KI_TYPE_STRING:
        if (value.value.string) {
          // Paths are stored with slashes, so "maps\wood.png" is written as "maps/wood.png". This
          // applies to string arguments in general, whether or not they hold a path.
          path = unix_path(value.value.string);
          _data p = ki::data_string(path ? path : value.value.string);
          st |= attributes->AddAttribute(4, &p, 1);
        }
        break;
      default:
        // Values without an encoding (pointers among them) never reach the file.
        if (la_encoding_class(value.type)) st |= attributes->AddAttribute(4, &value, 1);
        break;
    }
    KtNat32 flags = 0;
    if (KiShaderGetArgFlags(a->shader, a->name, &flags) == 0 && flags) {
      _data f = ki::data_bits(flags);
      st |= attributes->AddAttribute(5, &f, 1);
    }
    // The attribute may still point into path, so path is freed only after the element has been
    // started.
    st |= w->SAX2StartElement(id, attributes);
    KiDeallocate(path);
    if (!value.value.ptr) return st;
    // Zero means no child. A bare pointer has no type of its own, so the argument's name, or the
    // prototype's, tells what it points to; a pointer with an unrecognised name leaves an element
    // with its name alone.
    KtNat32 child = 0;
    if (value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE) {
      child = la::kIdShader;
    } else if (value.type == KI_TYPE_POINTER) {
      if (a->prototype && std::strcmp(a->prototype, "decal") == 0) child = la::kIdShader;
      else if (std::strcmp(a->name, "image") == 0) child = la::kIdImage;
      else if (std::strcmp(a->name, "primitive") == 0) child = kIdPrimitive;
      else if (std::strcmp(a->name, "time") == 0) child = la::kIdTimeDate;
      else if (std::strcmp(a->name, "sky type") == 0) child = la::kIdSkyType;
      else if (a->prototype && std::strcmp(a->prototype, "goniometric") == 0 && std::strcmp(a->name, "data") == 0)
        child = la::kIdEmission;
    }
    if (child) {
      KcTagIntBase *i = w->Scope(child).interp;
      if (child == kIdPrimitive) {
        // The primitive goes with the properties a shader's primitive needs, and
        // nothing of the default contents.
        KtContents *saved_default = KiContentsGetDefault();
        _data saved_control = ki::data_none();
        // False when the control can't be read. It is then neither changed nor put back, as there
        // would be no old value to restore.
        const bool held = KiControlGet(KI_CONTROL_WRITE_CONTENTS, &saved_control) == 0;
        KtContents *contents = ks_lo_primitive_argument_contents();
        KiContentsSetDefault(nullptr);
        _data d = ki::data_ptr(contents);
        if (held) KiControlSet(KI_CONTROL_WRITE_CONTENTS, &d);
        st |= i ? i->Write(child | KI_KSA_WRITE_REFERENCE, w, value.value.ptr, 0, 0) : kBadArg;
        // Both global settings are put back whatever the write returned; otherwise later objects
        // would be written with the contents meant for this primitive.
        KiContentsSetDefault(saved_default);
        if (held) KiControlSet(KI_CONTROL_WRITE_CONTENTS, &saved_control);
      } else {
        st |= i ? i->Write(child | KI_KSA_WRITE_REFERENCE, w, value.value.ptr, 0, 0) : kBadArg;
      }
    }
    return st;
  }
  void Destroy(_KtKSAObject *) override {}
};

/* ---- materials -------------------------------------------------------------------------------------------------------------- */

struct KcTagIntMaterial : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  // The material is made at the start and kept in user_data, but stays empty until ReadPop
  // collects the shaders from the children.
  KtStatus ReadPush(KcTagStackElement *e) override {
    if (!e) return kBadArg;
    e->user_data = KiMaterialCreate();
    return e->user_data ? 0 : kNoMemory;
  }
  // Takes the material out of user_data first, so a later ReadAbandon can't destroy it again.
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    auto *m = static_cast<KtMaterial *>(e->user_data);
    e->user_data = nullptr;
    if (!m) return kNoMemory;
    if (status & kFail) {
      KiMaterialDestroy(m);
      return status;
    }
    KtStatus st = 0;
    la_each_child(e, [&](_KtKSAObject *child) {
      if ((child->id & la::kIdMask) != la::kIdShader || !child->data) return;
      auto *shader = static_cast<KtShader *>(child->data);
      KtNat32 klass = 0;
      KiShaderEnquire(shader, &klass, nullptr, nullptr, nullptr);
      // Class 0x50005 is a texture space and has its own setter; the other classes go into the
      // slot for their class.
      st |= klass == 0x50005u ? KiMaterialSetTextureSpace(m, shader) : KiMaterialSetShader(m, shader);
      // Ends the record's own reference whether or not the setter succeeded, and the record is
      // then consumed so that it isn't released twice.
      KiShaderDecrementReferenceCount(shader);
      la_consume(child);
    });
    // The material is returned even if one of its shaders could not be set; that failure still
    // shows in the combined status. It is destroyed here only when Return() refuses it.
    const KtStatus r = e->Return(m);
    if (r) KiMaterialDestroy(m);
    return st | r;
  }
  void ReadAbandon(KcTagStackElement *e) override {
    if (auto *m = static_cast<KtMaterial *>(e->user_data)) KiMaterialDestroy(m);
    e->user_data = nullptr;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    auto *m = static_cast<KtMaterial *>(object);
    KtStatus st = w->SAX2StartElement(id, attributes);
    KcTagIntBase *shader = w->Scope(la::kIdShader).interp;
    if (!shader) return st | kBadArg;
    // Covers the four classes 0x50001 to 0x50004. Slots that are empty or hold "none" are left
    // out, so a material with "matte" in one slot and "none" in two others writes no element for
    // those two.
    for (KtNat32 klass = 0x50001u; klass <= 0x50004u; ++klass) {
      KtShader *s = KiMaterialGetShader(m, klass);
      if (s && !is_named(s, "none")) st |= shader->Write(la::kIdShader | KI_KSA_WRITE_REFERENCE, w, s, 0, 0);
    }
    if (KtShader *space = KiMaterialGetTextureSpace(m)) st |= shader->Write(la::kIdShader, w, space, 0, 0);
    return st;
  }
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    KiMaterialDestroy(static_cast<KtMaterial *>(record->data));
    record->data = nullptr;
  }
  void *RefGenerator(_KtKSAObject *record) override {
    if (!record || !record->data) return nullptr;
    KiMaterialIncrementReferenceCount(static_cast<KtMaterial *>(record->data));
    return record->data;
  }
  // As for shaders: a material met again is a counted reference of its record's.
  bool CountsReferences() const override { return true; }
  bool SourceHoldsReference() const override { return false; }
};

/* ---- times and dates ---------------------------------------------------------------------------------------------------------- */

enum TimeAttr : KtNat32 { kSec = 1, kMin = 3, kHour = 4, kDay = 5, kMon = 6, kYear = 7, kZone = 8 };

// The object is created in ReadPop from attributes alone, so there is nothing to release when
// reading is abandoned or the status has failed.
struct KcTagIntTimeDate : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    if (status & kFail) return status;
    // Indexed by attribute id. The highest id is 8, hence nine entries; 0 and 2 stay unused.
    KtInt32 v[9] = {};
    for (KtNat32 a : {kSec, kMin, kHour, kDay, kMon, kYear, kZone}) {
      const _data *d = e->GetAttrValue(a, 0);
      // All seven fields are required; a missing one fails the element instead of counting as
      // zero.
      if (!d) return kFail;
      v[a] = d->value.int32;
    }
    KtTimeDate *t = KiTimeDateCreate();
    if (!t) return kNoMemory;
    KtStatus st = KiTimeDateSetDate(t, v[kYear], v[kMon], v[kDay]);
    st |= KiTimeDateSetTime(t, v[kHour], v[kMin], v[kSec], v[kZone]);
    if (st) {
      KiTimeDateDestroy(t);
      return st;
    }
    st = e->Return(t);
    if (st) KiTimeDateDestroy(t);
    return st;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    auto *t = static_cast<KtTimeDate *>(object);
    KtInt32 year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0, zone = 0;
    KtStatus st = KiTimeDateGetDate(t, &year, &mon, &day);
    st |= KiTimeDateGetTime(t, &hour, &min, &sec, &zone);
    // Year and zone are written as signed numbers, the others as unsigned. The reader takes int32
    // from either, which has the same 32 bits.
    const struct {
      KtNat32 id;
      KtType type;
      KtInt32 value;
    } fields[] = {{kYear, KI_TYPE_INT32, year}, {kMon, KI_TYPE_NAT32, mon},  {kDay, KI_TYPE_NAT32, day},
                  {kHour, KI_TYPE_NAT32, hour}, {kMin, KI_TYPE_NAT32, min},  {kSec, KI_TYPE_NAT32, sec},
                  {kZone, KI_TYPE_INT32, zone}};
    for (const auto &f : fields) {
      _data d = ki::data_int32(f.value);
      d.type = f.type;
      st |= attributes->AddAttribute(f.id, &d, 1);
    }
    return st | w->SAX2StartElement(id, attributes);
  }
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    KiTimeDateDestroy(static_cast<KtTimeDate *>(record->data));
    record->data = nullptr;
  }
};

/* ---- sky types ------------------------------------------------------------------------------------------------------------------ */

// Attribute id and sky argument: cloudiness 1, aod 2, alpha 3, pressure 4.
constexpr KtNat32 kSkyArgs[][2] = {{1, 1}, {2, 4}, {3, 3}, {4, 2}};

// The table above pairs attribute ids with sky argument numbers, and they differ: attribute 2 is
// argument 4, and attribute 4 is argument 2. Reading and writing both go through the table, so
// they stay in step.
struct KcTagIntSkyType : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    if (status & kFail) return status;
    // These functions may be null in a given installation, so they are tested before use; the
    // element is then reported as a form that isn't known.
    if (!KiSkyTypeCreate || !KiSkyTypeSetArg || !KiSkyTypeDestroy) return la::kUnknownForm;
    void *sky = KiSkyTypeCreate();
    if (!sky) return kNoMemory;
    KtStatus st = 0;
    for (const auto &p : kSkyArgs) {
      const _data *d = e->GetAttrValue(p[0], 0);
      st |= d ? KiSkyTypeSetArg(sky, p[1], d) : KtStatus(kFail);
    }
    // Handed on only when all four arguments were present and accepted. Otherwise, or if Return()
    // refuses it, the sky is destroyed below.
    if (!st) st = e->Return(sky);
    if (st) KiSkyTypeDestroy(sky);
    return st;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    if (!KiSkyTypeGetArg) return la::kUnknownForm;
    KtStatus st = 0;
    for (const auto &p : kSkyArgs) {
      _data d = ki::data_none();
      st |= KiSkyTypeGetArg(object, p[1], &d);
      // The attribute is written as a float whatever type the query left in the value.
      d.type = KI_TYPE_FLOAT;
      st |= attributes->AddAttribute(p[0], &d, 1);
    }
    return st | w->SAX2StartElement(id, attributes);
  }
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    if (KiSkyTypeDestroy) KiSkyTypeDestroy(record->data);
    record->data = nullptr;
  }
};

/* ---- emission sets --------------------------------------------------------------------------------------------------------------- */

using EmissionCreate = void *(*)(KtNat32, const KtFloat *, KtNat32, const KtFloat *, const KtFloat *, KtNat32);
using EmissionEnquire = KtStatus (*)(void *, KtNat32 *, KtFloat **, KtNat32 *, KtFloat **, KtFloat **, KtNat32 *);
using EmissionDestroy = KtStatus (*)(void *);

constexpr KtNat32 kThetas = 1, kPhis = 2, kValues = 3, kExtras = 4;

// The functions that create, query and destroy a set come from the context as plain pointers and
// are cast to the types above, so those types must match the real functions exactly.
struct KcTagIntEmissionSet : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    if (status & kFail) return status;
    LaContext *c = ks_la_context();
    if (!c) return kFail;
    const _data *thetas = e->GetAttrValue(kThetas, 0);
    const _data *phis = e->GetAttrValue(kPhis, 0);
    const _data *values = e->GetAttrValue(kValues, 0);
    if (!phis || !values) return kFail;
    const _data *extras = e->GetAttrValue(kExtras, 0);
    // Without a theta array the set has a single theta, matching the writer, which leaves the
    // array out in that case. Three phis then need three values.
    const KtNat32 theta_count = thetas ? thetas->value.array.count : 1;
    const KtNat32 phi_count = phis->value.array.count;
    // The table must hold exactly one value per angle pair.
    if (uint64_t(theta_count) * phi_count != values->value.array.count) return kFail;
    // A count without an array behind it would make create() read through null, so it is refused;
    // an empty array may have a null pointer.
    if ((thetas && !thetas->value.array.elements && theta_count) || (!phis->value.array.elements && phi_count) ||
        (!values->value.array.elements && values->value.array.count))
      return kFail;
    // Bit 0x10000 is removed before the flags are passed on: 0x10003 becomes 0x3.
    const KtNat32 flags = extras ? extras->value.bits & ~0x10000u : 0;
    auto create = reinterpret_cast<EmissionCreate>(c->emission_create);
    void *set = create(theta_count, thetas ? static_cast<const KtFloat *>(thetas->value.array.elements) : nullptr,
                       phi_count, static_cast<const KtFloat *>(phis->value.array.elements),
                       static_cast<const KtFloat *>(values->value.array.elements), flags);
    // No set is not treated as an error: the element is read without a result and reading goes on.
    if (!set) return 0;
    const KtStatus st = e->Return(set);
    if (st) reinterpret_cast<EmissionDestroy>(c->emission_destroy)(set);
    return st;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    LaContext *c = ks_la_context();
    if (!c) return kFail;
    KtNat32 theta_count = 0, phi_count = 0, flags = 0;
    KtFloat *thetas = nullptr, *phis = nullptr, *values = nullptr;
    auto enquire = reinterpret_cast<EmissionEnquire>(c->emission_enquire);
    if (KtStatus st = enquire(object, &theta_count, &thetas, &phi_count, &phis, &values, &flags)) return st;
    // Multiplied in 64 bits, as 65536 by 65536 would wrap to 0 in 32. The limit below keeps the
    // size in bytes within 32 bits, which also makes the narrowing to KtNat32 further down
    // lossless.
    const uint64_t count = uint64_t(theta_count) * phi_count;
    if (count > UINT32_MAX / sizeof(KtFloat)) return kFail;
    // Wraps an array without copying it; the elements still belong to the set and aren't freed
    // here.
    auto array = [](KtNat32 n, KtFloat *p) {
      _data d = ki::data_none();
      d.type = KI_TYPE_FLOAT_ARRAY;
      d.value.array.count = n;
      d.value.array.elements = p;
      return d;
    };
    KtStatus st = 0;
    if (theta_count > 1) {
      _data t = array(theta_count, thetas);
      st |= attributes->AddAttribute(kThetas, &t, 1);
    }
    _data p = array(phi_count, phis), v = array(KtNat32(count), values);
    st |= attributes->AddAttribute(kPhis, &p, 1);
    st |= attributes->AddAttribute(kValues, &v, 1);
    // Left out when zero, which is what the reader assumes for a missing attribute.
    if (flags) {
      _data x = ki::data_bits(flags);
      st |= attributes->AddAttribute(kExtras, &x, 1);
    }
    return st | w->SAX2StartElement(id, attributes);
  }
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    if (LaContext *c = ks_la_context()) reinterpret_cast<EmissionDestroy>(c->emission_destroy)(record->data);
    record->data = nullptr;
  }
};

}  // namespace

// Returns a new object that belongs to the caller, or null for an id that isn't one of the scene
// kinds. A kind added above has to be listed here to be created.
KcTagIntBase *la_make_scene_kind(KtNat32 id, const char *name, KtNat32 version) {
  switch (id) {
    case la::kIdShader: return new KcTagIntShader(id, name, version);
    case la::kIdMaterial: return new KcTagIntMaterial(id, name, version);
    case la::kIdArg: return new KcTagIntShaderArg(id, name, version);
    case la::kIdTimeDate: return new KcTagIntTimeDate(id, name, version);
    case la::kIdSkyType: return new KcTagIntSkyType(id, name, version);
    case la::kIdEmission: return new KcTagIntEmissionSet(id, name, version);
    default: return nullptr;
  }
}
