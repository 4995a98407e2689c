// The shading module's ten model-state classes: what a store copies from the scene of
// the render (view, foreground, background, lights, materials, texture spaces, geometry,
// tone shaders, controls, light groups), how two snapshots' objects compare, and how
// they are enquired, updated and destroyed; and the snapshot store with its class bits
// for partial stores.

#include <cstring>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kixform.h"
#include "model_state/si_model_state.h"

const KtNat32 si_lv_shader_type_flags[5] = {0x1u, 0x2u, 0x4u, 0x8u, 0x10u};

// Maps a shader class to its place in a material record's containers and a container's child
// lists. Code that stores or frees those arrays relies on this numbering, so texture spaces must
// stay at 3, the index tested when a container's flag is set. A class outside the five gives -1,
// which must be checked before it is used as an index.
int ks_si_ms_slot_index(KtNat32 class_id) {
  switch (class_id) {
    case KI_SHADER_CLASS_TRANSPARENCY: return 0;
    case KI_SHADER_CLASS_DISPLACEMENT: return 1;
    case KI_SHADER_CLASS_COLOUR: return 2;
    case KI_SHADER_CLASS_TEXTURE_SPACE: return 3;
    case KI_SHADER_CLASS_REFLECTANCE: return 4;
    default: return -1;
  }
}

namespace {

constexpr KtStatus kBad = si::kMsBad;
using si::kMsNoInstance;
constexpr KtStatus kNoMemory = si::kMsNoMemory;

// View data is handled through callbacks fetched by number when they are needed, so a fetched
// pointer may be null and is tested before use. The function types below must match what is
// registered under each number, because the call is made through them.
constexpr KtNat32 kViewSize = 0x90436u;
constexpr KtNat32 kViewCompare = 0x90437u;
constexpr KtNat32 kViewGet = 0x9043Au;
constexpr KtNat32 kViewDestroy = 0x9043Cu;
constexpr KtNat32 kViewCopy = 0x9043Eu;
using ViewSizeFunc = KtNat32 (*)(void);
using ViewCompareFunc = KtStatus (*)(void *, void *, KtNat32, KtNat32 *);
using ViewGetFunc = void *(*)(void);
using ViewDestroyFunc = KtStatus (*)(void *);
using ViewCopyFunc = void *(*)(void *);
constexpr KtNat32 kEveryAspect = 0x80000000u;
constexpr KtNat32 kFlagShaderArguments = 0x10u;  // flag word 4: the shader has shader-valued arguments
constexpr int kChildDepth = 64;                  // shaders nested deeper are not followed (a cycle ends here)

// The primitive properties a geometry copy leaves out: polygons, edges and vertices.
constexpr KtNat32 kLeftOut[] = {0x106u, 0x109u, 0x10Au, 0x10Cu, 0x110u, 0x211u, 0x405u, 0x401u, 0x403u};

// Walks a circular list whose handle is the tail: the walk starts at list->next, the head, and
// ends once the tail has been visited. With nodes A, B, C and the handle on C, the order is A, B,
// C. The next pointer is read before f runs, so f may dispose of the datum. A nonzero status from
// f stops the walk and becomes the result; an empty list gives 0.
template <typename F>
KtStatus each_ring(KtGenericReference list, F f) {
  if (!list) return 0;
  KtGenericReference n = list->next;
  for (;;) {
    KtGenericReference next = n->next;
    if (KtStatus s = f(n->datum)) return s;
    if (n == list) return 0;
    n = next;
  }
}

// Clears the caller's pointer before anything can fail, so a caller may test the item even when
// the status is bad. A null object gives kBad.
KtStatus item_of(KtModelStateObject *o, void **item) {
  *item = nullptr;
  return o ? KiModelStateObjectGetItem(o, item) : kBad;
}

// A nonzero answer travels back through each_ring and class_store like an error, so an interrupted
// store leaves its class marked as failed.
KtStatus interrupted(void) { return ks_si_check_interrupt(); }

/* ---- child shaders -------------------------------------------------------------------------- */

bool has_shader_arguments(KtShader *shader) {
  KtNat32 flags = 0;
  return shader && KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &flags) == 0 && (flags & kFlagShaderArguments) &&
         ks_si_shader_get_arg_count(shader) > 0;
}

// Calls f for the non-null shader-valued arguments in index order. An argument that cannot be read
// is skipped without an error, while a nonzero status from f ends the loop and is returned. The
// same child passed in two arguments is visited twice.
template <typename F>
KtStatus each_child(KtShader *shader, F f) {
  if (!has_shader_arguments(shader)) return 0;
  const KtInt32 n = ks_si_shader_get_arg_count(shader);
  for (KtInt32 i = 0; i < n; ++i) {
    _data v = ki::data_none();
    if (KsShaderGetArgByIndex(shader, static_cast<KtNat32>(i), &v) != 0) continue;
    if (v.type == KI_TYPE_SHADER && v.value.ptr)
      if (KtStatus s = f(static_cast<KtShader *>(v.value.ptr))) return s;
  }
  return 0;
}

// The id is set on the copy explicitly because later comparison pairs child shaders by id. Returns
// null if no copy could be made; otherwise the caller owns the copy.
KtShader *copy_with_id(KtShader *shader) {
  KtShader *copy = KiShaderCopy(shader);
  if (copy) KiShaderSetId(copy, KiShaderGetId(shader));
  return copy;
}

// Copies of the shader's direct children, each with its id; one that cannot be made is left out.
KtShaderReference si_shader_copy_child_shaders(KtShader *shader) {
  KtShaderReference list = nullptr;
  // The callback returns 0 even when a child could not be copied, so the walk goes on to the
  // remaining children and its status carries no information.
  each_child(shader, [&](KtShader *child) -> KtStatus {
    KtShader *copy = copy_with_id(child);
    KtGenericReference node = copy ? KiGenericReferenceCreate(copy) : nullptr;
    if (!node) {
      if (copy) KiShaderDestroy(copy);
      return 0;
    }
    list = KiGenericReferenceAppend(list, node);
    return 0;
  });
  return list;
}

// Destroys the shaders first and the list nodes after them, since the nodes are what lead to the
// shaders. It serves flat lists made by si_shader_copy_child_shaders, whose data are owned shader
// copies.
KtStatus destroy_shader_list(KtShaderReference list) {
  KtStatus s = each_ring(list, [](void *d) { return KiShaderDestroy(static_cast<KtShader *>(d)); });
  KiGenericReferenceDestroy(list, nullptr);
  return s;
}

SiShaderState *si_shader_state_create(void) {
  return static_cast<SiShaderState *>(ks_si_ms_allocate(kMsShaderStates));
}

// Destroys what a state holds (its record is the caller's).
KtStatus si_shader_recursively_destroy_shaders(SiShaderState *state) {
  // Null is accepted, and the state is blanked at the end, so calling this again on the same
  // record finds nothing left to destroy.
  if (!state) return 0;
  KtStatus s = state->shader ? KiShaderDestroy(state->shader) : 0;
  s |= destroy_shader_list(state->children);
  // Child states were allocated one by one while the tree was copied, so here both their contents
  // and their records are freed, unlike the top record. The callback returns 0 to keep the walk
  // going and gathers failures in s instead.
  each_ring(state->child_states, [&](void *d) -> KtStatus {
    auto *child = static_cast<SiShaderState *>(d);
    s |= si_shader_recursively_destroy_shaders(child);
    ks_si_ms_free(kMsShaderStates, child);
    return 0;
  });
  KiGenericReferenceDestroy(state->child_states, nullptr);
  *state = SiShaderState{};
  return s;
}

// The background's tree of shader states.
KtStatus si_shader_recursively_copy_shaders(KtShader *shader, SiShaderState *state, int depth = 0) {
  KtShader *copy = KiShaderCopy(shader);
  if (!copy) return kNoMemory;
  state->shader = copy;
  if (KtStatus s = KiShaderSetId(copy, KiShaderGetId(shader))) return s;
  // The shader at depth 64 is still copied, but its arguments are not followed. A shader that
  // refers to itself therefore ends as a chain of 65 copies, the root included, rather than
  // recursing without limit.
  if (depth >= kChildDepth || !has_shader_arguments(shader)) return 0;  // a copy does not keep the flag
  return each_child(shader, [&](KtShader *child) -> KtStatus {
    SiShaderState *cs = si_shader_state_create();
    if (!cs) return kNoMemory;
    // The child's subtree is completed before it is linked to its parent. Until the link is made
    // the child belongs to this callback, which is why both error branches destroy its contents
    // and free its record here.
    if (KtStatus s = si_shader_recursively_copy_shaders(child, cs, depth + 1)) {
      si_shader_recursively_destroy_shaders(cs);
      ks_si_ms_free(kMsShaderStates, cs);
      return s;
    }
    KtGenericReference node = KiGenericReferenceCreate(cs);
    if (!node) {
      si_shader_recursively_destroy_shaders(cs);
      ks_si_ms_free(kMsShaderStates, cs);
      return kNoMemory;
    }
    state->child_states = KiGenericReferenceAppend(state->child_states, node);
    return 0;
  });
}

/* ---- child-shader containers of stored materials ------------------------------------------------ */

KtStatus si_recursively_destroy_shader_container(SiContainer *c, bool owns) {
  if (!c) return 0;
  KtStatus s = owns && c->shader ? KiShaderDestroy(c->shader) : 0;
  for (KtGenericReference &list : c->lists) {
    each_ring(list, [&](void *d) -> KtStatus {
      s |= si_recursively_destroy_shader_container(static_cast<SiContainer *>(d), true);
      return 0;
    });
    // Nodes go after the containers they lead to, and the list field is cleared through the
    // reference so that no stale handle stays behind.
    KiGenericReferenceDestroy(list, nullptr);
    list = nullptr;
  }
  KiDeallocate(c);
  return s;
}

// Takes the shader pointer as given, without copying it. If the allocation fails the result is
// null and the shader is still the caller's to destroy. Zeroing the record gives empty child lists
// and clear flags, which the append and release code depends on.
SiContainer *container_make(KtShader *shader) {
  auto *c = static_cast<SiContainer *>(KiAllocate(sizeof(SiContainer)));
  if (c) {
    std::memset(c, 0, sizeof *c);
    c->shader = shader;
  }
  return c;
}

// The children are read from the live shader: a copy does not keep the flag that says
// it has shader-valued arguments.
KtStatus si_shader_recursively_store_shaders(SiContainer *parent, KtShader *source, int depth = 0) {
  // Here depth counts calls rather than shaders: the call at depth 0 adds the first level of
  // children and the call at 63 adds the 64th, so the limit matches that of the background tree.
  if (depth >= kChildDepth) return 0;
  return each_child(source, [&](KtShader *child) -> KtStatus {
    const int index = ks_si_ms_slot_index(ks_si_shader_get_class(child));
    // Children of a class without a slot index are skipped, along with anything below them.
    if (index < 0) return 0;
    KtShader *copy = copy_with_id(child);
    SiContainer *c = copy ? container_make(copy) : nullptr;
    KtGenericReference node = c ? KiGenericReferenceCreate(c) : nullptr;
    if (!node) {
      // Cleanup depends on how far the three steps got: once a container exists it owns the copy
      // and is destroyed with it, otherwise a lone copy is destroyed directly. If the copy itself
      // failed there is nothing to undo.
      if (c) si_recursively_destroy_shader_container(c, true);
      else if (copy) KiShaderDestroy(copy);
      return kNoMemory;
    }
    parent->lists[index] = KiGenericReferenceAppend(parent->lists[index], node);
    // Bit 0x1 says that a texture space lies somewhere below this container. It is set here for a
    // direct child and passed upwards after the recursion, so for a colour shader whose
    // reflectance child has a texture space child, both containers end with the bit set.
    if (index == 3) parent->flags |= 0x1u;
    // The new container is already linked into its parent, so a failure further down needs no
    // cleanup at this level; releasing the top container frees the partial tree.
    const KtStatus s = si_shader_recursively_store_shaders(c, child, depth + 1);
    parent->flags |= c->flags;
    return s;
  });
}

// The container names the stored copy's shader while its children are read from source, the live
// shader in the same slot. Without a source the stored shader is read itself. The container is
// attached to the record before the recursion, so containers_release can reach it after a failure.
// An empty slot keeps a null container and is no error.
KtStatus si_store_child_shader(SiMaterialRecord *r, int index, KtShader *shader, KtShader *source) {
  if (!shader) return 0;
  SiContainer *c = container_make(shader);
  if (!c) return kNoMemory;
  r->containers[index] = c;
  return si_shader_recursively_store_shaders(c, source ? source : shader);
}

// The containers of the stored copy's slot shaders, their children read from the
// material the copy was made of.
KtStatus si_material_recursively_store_shaders(SiMaterialRecord *r, KtMaterial *live) {
  KtMaterial *m = r->material;
  if (!m) return 0;
  KtStatus s = 0;
  // The statuses are merged rather than returned at once, so a failure in one slot does not keep
  // the other slots from being tried. The five classes listed here all have a slot index, which is
  // why the index is used without testing for -1.
  for (KtNat32 cls : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY,
                      KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_TEXTURE_SPACE}) {
    const bool ts = cls == KI_SHADER_CLASS_TEXTURE_SPACE;
    s |= si_store_child_shader(r, ks_si_ms_slot_index(cls), ts ? KiMaterialGetTextureSpace(m) : KiMaterialGetShader(m, cls),
                               live ? (ts ? KiMaterialGetTextureSpace(live) : KiMaterialGetShader(live, cls)) : nullptr);
  }
  return s;
}

// May run after the record's material has been destroyed, as in material_record_release. The top
// containers then still name slot shaders that are gone, but with owns false those pointers are
// not followed. Clearing each entry makes a repeated release harmless.
KtStatus containers_release(SiMaterialRecord *r) {
  KtStatus s = 0;
  for (SiContainer *&c : r->containers) {
    s |= si_recursively_destroy_shader_container(c, false);
    c = nullptr;
  }
  return s;
}

/* ---- the common frame of the shading class stores --------------------------------------------- */

template <typename Body>
KtStatus class_store(KtModelStateClass *k, const char *name, bool primitives, Body body) {
  if (!k) return kBad;
  // The list is taken before the clearing step and released on success and failure alike, so body
  // must not keep it or leave by any way other than returning a status.
  _pref *list = primitives ? KiRenderPrimitiveListGet() : nullptr;
  KtStatus s = 0;
  if (k->status != KI_MODEL_STATE_CREATED) {
    s = ks_si_def_model_state_class_destroy(k);
    k->status = s ? KI_MODEL_STATE_FAILED : KI_MODEL_STATE_CREATED;
  }
  if (s == 0) s = body(list);
  if (list) s |= KiRenderPrimitiveListRelease();
  if (s != 0) {
    ki::diagnostic(0x20000000u, KI_DIAG_MODEL_STATE_STORE, KI_MODULE_SHADER, name);
    k->status = KI_MODEL_STATE_FAILED;
  } else {
    k->status = KI_MODEL_STATE_STORED;
  }
  return s;
}

// One shader into a lights or tone class (or the nested lights of a light group).
KtStatus store_shader_object(KtModelStateClass *k, KtShader *shader, bool reset, bool tone) {
  const KtNat32 id = KiShaderGetId(shader);
  if (KiModelStateClassGetObject(k, id)) return 0;  // objects are keyed by id: a second shader of one id is not kept
  KtShader *copy = KiShaderCopy(shader);
  if (!copy) return kNoMemory;
  KtStatus s = reset ? KiShaderReset(copy) : 0;
  KtModelStateObject *o = s == 0 ? KiModelStateObjectCreateInstance(k, id) : nullptr;
  SiShaderState *state = o ? si_shader_state_create() : nullptr;
  if (s == 0 && !o) s = kMsNoInstance;
  if (s == 0 && !state) s = kNoMemory;
  if (s == 0) s = KiShaderSetId(copy, id);
  if (s == 0 && tone) {
    // The tone's polynomial table is the copy's own: the live one may change afterwards.
    KtBoolean has = 0;
    s = KsShaderHasArg(copy, "polynomial function", &has);
    _data table = ki::data_none();
    if (s == 0 && has) s = KiShaderGetArg(copy, "polynomial function", &table);
    if (s == 0 && has && table.value.ptr) {
      // The table holds one more coefficient per interval than the coefficient count says. With 4
      // intervals, a count of 3 and 8-byte doubles, that is 4 * (3 + 1) * 8 = 128 bytes.
      // Unreadable counts, no intervals or a negative coefficient count give 0 bytes, and then
      // nothing is allocated or copied.
      _data n = ki::data_none(), c = ki::data_none();
      s = KiShaderGetArg(copy, "interval count", &n) | KiShaderGetArg(copy, "coefficient count", &c);
      const std::size_t bytes = s == 0 && n.value.int32 > 0 && c.value.int32 >= 0
                                    ? std::size_t(n.value.int32) * std::size_t(c.value.int32 + 1) * sizeof(KtDouble)
                                    : 0;
      void *own = bytes ? KiAllocate(bytes) : nullptr;
      if (s == 0 && bytes && !own) s = kNoMemory;
      if (own) std::memcpy(own, table.value.ptr, bytes);
      // When there was no size to copy, own is null and the argument is set to null, so the copy
      // does not go on sharing the live table.
      _data value = ki::data_ptr(own);
      if (s == 0) s = KiShaderSetArg(copy, "polynomial function", &value);
      if (s != 0) {
        KiDeallocate(own);
        _data none = ki::data_ptr(nullptr);
        KiShaderSetArg(copy, "polynomial function", &none);  // never the live table's owner
      }
    }
  }
  if (s == 0) {
    // The state takes over the copy only at this point. The error branch below uses state->shader
    // to tell whether destroying the state also destroys the copy or the copy must be destroyed
    // separately. The children are taken from the live shader, not from the copy.
    state->shader = copy;
    state->children = si_shader_copy_child_shaders(shader);
    s = KiModelStateObjectSetItem(o, state);
  }
  if (s == 0) s = KiModelStateClassAddObject(k, o);
  if (s != 0) {
    if (state && state->shader) {
      si_shader_recursively_destroy_shaders(state);  // destroys the copy too
    } else {
      KiShaderDestroy(copy);
    }
    if (state) ks_si_ms_free(kMsShaderStates, state);
    if (o && KiModelStateClassGetObject(k, id) != o) KiModelStateObjectDestroyInstance(o);
    else if (o) o->items = nullptr;
  }
  return s;
}

// Frees a tone copy's own polynomial table.
void release_table(KtShader *copy) {
  KtBoolean has = 0;
  _data table = ki::data_none();
  if (KsShaderHasArg(copy, "polynomial function", &has) == 0 && has &&
      KiShaderGetArg(copy, "polynomial function", &table) == 0 && table.value.ptr) {
    KiDeallocate(table.value.ptr);
    _data none = ki::data_ptr(nullptr);
    KiShaderSetArg(copy, "polynomial function", &none);
  }
}

/* ---- class stores ------------------------------------------------------------------------------------ */

KtStatus ks_si_light_class_store(void *target, KtNat32, _data *) {
  auto *k = static_cast<KtModelStateClass *>(target);
  return class_store(k, "LIGHTS", false, [&](_pref *) {
    return each_ring(KiLightListGet(), [&](void *d) -> KtStatus {
      if (!d) return 0;
      if (KtStatus s = store_shader_object(k, static_cast<KtShader *>(d), true, false)) return s;
      return interrupted();
    });
  });
}

KtStatus ks_si_tone_class_store(void *target, KtNat32, _data *) {
  auto *k = static_cast<KtModelStateClass *>(target);
  return class_store(k, "TONE SHADERS", false, [&](_pref *) {
    return each_ring(KiToneListGet(), [&](void *d) -> KtStatus {
      return d ? store_shader_object(k, static_cast<KtShader *>(d), false, true) : 0;
    });
  });
}

// The shared-record tree of a materials or texture-space instance, made on first use.
KtBinaryTree shared_tree(KtModelStateClass *k, bool make) {
  if (auto *holder = static_cast<SiSharedTree *>(k->class_data)) return holder->tree;
  if (!make) return nullptr;
  auto *holder = static_cast<SiSharedTree *>(KiAllocate(sizeof(SiSharedTree)));
  KtBinaryTree tree = holder ? KiBinaryTreeCreate(nullptr) : nullptr;
  if (!tree) {
    KiDeallocate(holder);
    return nullptr;
  }
  holder->tree = tree;
  k->class_data = holder;
  return tree;
}

// Marks a failed shared store whose new record the caller releases.
constexpr KtStatus kReleaseRecord = 0x80000000u;

// Inserting, looking up and removing all have to go through this same conversion, or a record
// would not be found again under its id.
void *shared_key(KtNat32 id) { return reinterpret_cast<void *>(std::uintptr_t{ks_si_ms_key(id)}); }

// A material or texture-space object of a primitive: the shared record is found or made
// by `make_record`, counted, and the object's item names it.
template <typename Record, typename Make>
KtStatus store_shared(KtModelStateClass *k, KtNat32 tag, KtNat32 id, SiMsList item_list, Make make_record) {
  if (KiModelStateClassGetObject(k, tag)) return 0;
  KtModelStateObject *o = KiModelStateObjectCreateInstance(k, tag);
  if (!o) return kNoMemory;
  KtBinaryTree tree = shared_tree(k, true);
  if (!tree) {
    KiModelStateObjectDestroyInstance(o);
    return kNoMemory;
  }
  void *found = nullptr;
  const KtStatus looked = KiBinaryTreeGetData(tree, shared_key(id), &found);
  // Status 2 is let through together with 0. Whether a record exists is then decided by the
  // pointer that came back, not by the status.
  if (looked != 0 && looked != 2) {
    KiModelStateObjectDestroyInstance(o);
    return looked;
  }
  Record *r = static_cast<Record *>(found);
  bool made = false;
  if (r) {
    ++r->ref_count;
  } else {
    // The make_record callback must return a record whose count is already 1, standing for this
    // object, because the count is raised only on the path where a record was found. If it fails
    // it must have released what it made.
    KtStatus s = make_record(&r);
    if (s != 0) {
      KiModelStateObjectDestroyInstance(o);
      return s;
    }
    s = KiBinaryTreeInsert(tree, shared_key(id), r);
    if (s != 0) {
      KiModelStateObjectDestroyInstance(o);
      // The record exists but is in no tree, so no later lookup could reach it; the flag tells the
      // caller to release it.
      return s | kReleaseRecord;
    }
    made = true;
  }
  auto *item = static_cast<SiSharedItem *>(ks_si_ms_allocate(item_list));
  KtStatus s = item ? 0 : kNoMemory;
  // The item carries the class pointer as well as the id, since the find functions start from an
  // object alone and need the class to reach the tree.
  if (item) *item = SiSharedItem{id, tag, k};
  if (s == 0) s = KiModelStateObjectSetItem(o, item);
  if (s == 0) s = KiModelStateClassAddObject(k, o);
  if (s != 0) {
    // The record's count goes back; a record made for this object goes with it.
    ks_si_ms_free(item_list, item);
    KiModelStateObjectDestroyInstance(o);
    if (--r->ref_count == 0 && made) KiBinaryTreeRemove(tree, shared_key(id));
    return s | (r->ref_count == 0 ? kReleaseRecord : 0);
  }
  return 0;
}

// Ends a record completely: the stored material, the containers and the record itself. It does not
// touch the tree, so a record that is in one must be removed from it first, as drop_shared does.
KtStatus material_record_release(SiMaterialRecord *r) {
  KtStatus s = r->material ? KiMaterialDestroy(r->material) : 0;
  s |= containers_release(r);
  ks_si_ms_free(kMsMaterialRecords, r);
  return s;
}

KtStatus ks_si_material_class_store(void *target, KtNat32, _data *) {
  auto *k = static_cast<KtModelStateClass *>(target);
  return class_store(k, "MATERIALS", true, [&](_pref *list) {
    return each_ring(list, [&](void *d) -> KtStatus {
      auto *prim = static_cast<KtPrim *>(d);
      if (!prim) return 0;
      KtMaterial *material = KiPrimitiveGetMaterial(prim);
      const KtNat32 tag = KiPrimitiveGetTag(prim);
      const KtNat32 id = KiMaterialGetId(material);
      SiMaterialRecord *fresh = nullptr;
      KtStatus s = store_shared<SiMaterialRecord>(k, tag, id, kMsMaterialItems, [&](SiMaterialRecord **out) -> KtStatus {
        // The record is handed out, and fresh set, only after the copy and its containers are
        // complete. Until then each failure releases the record here, and fresh stays null so that
        // the code after store_shared does not release it a second time.
        auto *r = static_cast<SiMaterialRecord *>(ks_si_ms_allocate(kMsMaterialRecords));
        if (!r) return kNoMemory;
        r->ref_count = 1;
        r->shared_id = id;
        r->material = KiMaterialCopy(material);
        if (!r->material) {
          ks_si_ms_free(kMsMaterialRecords, r);
          return kNoMemory;
        }
        KiMaterialSetId(r->material, id);
        if (KtStatus cs = si_material_recursively_store_shaders(r, material)) {
          material_record_release(r);
          return cs;
        }
        *out = fresh = r;
        return 0;
      });
      // A record that was found rather than made leaves fresh null, so another object's record is
      // not released here even if the flag is set.
      if (s & kReleaseRecord) {
        s &= ~kReleaseRecord;
        if (fresh) material_record_release(fresh);
      }
      return s ? s : interrupted();
    });
  });
}

KtStatus tspace_record_release(SiTspaceRecord *r) {
  KtStatus s = r->shader ? KiShaderDestroy(r->shader) : 0;
  ks_si_ms_free(kMsTspaceRecords, r);
  return s;
}

KtStatus ks_si_tspace_class_store(void *target, KtNat32, _data *) {
  auto *k = static_cast<KtModelStateClass *>(target);
  return class_store(k, "TEXTURE SPACES", true, [&](_pref *list) {
    return each_ring(list, [&](void *d) -> KtStatus {
      auto *prim = static_cast<KtPrim *>(d);
      KtShader *ts = prim ? KiPrimitiveGetTextureSpace(prim) : nullptr;
      // A primitive without a texture space gets no object in this class, though the interrupt is
      // still looked at. Materials differ here: they are stored for each non-null primitive.
      if (!ts) return prim ? interrupted() : 0;
      const KtNat32 tag = KiPrimitiveGetTag(prim);
      const KtNat32 id = KiShaderGetId(ts);
      SiTspaceRecord *fresh = nullptr;
      KtStatus s = store_shared<SiTspaceRecord>(k, tag, id, kMsTspaceItems, [&](SiTspaceRecord **out) -> KtStatus {
        auto *r = static_cast<SiTspaceRecord *>(ks_si_ms_allocate(kMsTspaceRecords));
        if (!r) return kNoMemory;
        r->ref_count = 1;
        r->shared_id = id;
        r->shader = KiShaderCopy(ts);
        if (!r->shader) {
          ks_si_ms_free(kMsTspaceRecords, r);
          return kNoMemory;
        }
        KiShaderSetId(r->shader, id);
        *out = fresh = r;
        return 0;
      });
      if (s & kReleaseRecord) {
        s &= ~kReleaseRecord;
        if (fresh) tspace_record_release(fresh);
      }
      return s ? s : interrupted();
    });
  });
}

// Clears a property of material or texture-space kind without dropping the value: the
// copy took it over from the live primitive without a reference of its own.
void forget_value(KtPrim *copy, KtNat32 code) {
  void *none = nullptr;
  _data v = ki::data_ptr(&none);
  if (code) KiPrimitiveSetProperty(copy, code, &v);
}

// A copy of the primitive without its polygons, edges and vertices, holding no material
// or texture space yet.
KtPrim *geometry_copy(KtPrim *prim) {
  const KtNat32 type = KiPrimitiveGetFlags(prim) & 0xFu;
  KtPrim *copy = nullptr;
  // The low four bits of the flags give the primitive's type. Types other than 1 and 3 are copied
  // with their full contents; for those two, the contents are matched into a set, the left-out
  // properties are subtracted, and the copy is made from the rest. A failure in any of these steps
  // gives null.
  if (type != 1 && type != 3) {
    copy = KiPrimitiveCopy(prim, KiPrimitiveGetContents(prim));
  } else {
    KtNat32 count = 0, *codes = nullptr;
    if (KiPropertiesMatch(KiPrimitiveGetContents(prim), &count, &codes) != 0) return nullptr;
    KtContents *all = KiContentsMatch(count, codes);
    KtContents *reduced = all ? KiContentsSubtract(all, KtNat32(std::size(kLeftOut)), kLeftOut) : nullptr;
    copy = reduced ? KiPrimitiveCopy(prim, reduced) : nullptr;
  }
  // Both values must be cleared before the copy can be released or given new ones, since
  // destroying or replacing a value it holds without a reference would act on the live object's
  // count.
  if (SiContext *c = ks_si_context(); copy && c) {
    if (KiPrimitiveGetMaterial(copy)) forget_value(copy, c->property_material);
    if (KiPrimitiveGetTextureSpace(copy)) forget_value(copy, c->property_texspace);
  }
  return copy;
}

KtStatus geometry_item_release(SiGeometryItem *item) {
  if (!item) return 0;
  KtStatus s = item->texture_space ? KiShaderDestroy(item->texture_space) : 0;
  if (item->primitive) s |= KiPrimitiveDestroy(item->primitive);
  ks_si_ms_free(kMsGeometryItems, item);
  return s;
}

// Stores one primitive in two stages. Up to adding the object to the class, a failure undoes what
// was made. After that the object stays in the class even if a later step fails; the returned
// status makes class_store mark the class as failed, and the next store clears it.
KtStatus store_geometry(KtModelStateClass *k, KtPrim *prim) {
  const KtNat32 tag = KiPrimitiveGetTag(prim);
  if (KiModelStateClassGetObject(k, tag)) return 0;
  KtPrim *copy = geometry_copy(prim);
  if (!copy) return kMsNoInstance;
  KtModelStateObject *o = KiModelStateObjectCreateInstance(k, tag);
  auto *item = o ? static_cast<SiGeometryItem *>(ks_si_ms_allocate(kMsGeometryItems)) : nullptr;
  _pref *self = item ? KiPrimitiveReferenceCreate(prim) : nullptr;
  KtStatus s = self ? 0 : kNoMemory;
  if (item) item->primitive = copy;
  if (s == 0) {
    // The copy's ancestor list is the live list with the live primitive appended. For a primitive
    // P below A and B it becomes A, B, P; for one without ancestors it is just P. The live list is
    // duplicated first because appending to it directly would change the scene's own list.
    _pref *ancestors = KiPrimitiveGetAncestors(prim, 0);
    _pref *list = ancestors ? KiPrimitiveReferenceCopy(ancestors, 0) : nullptr;
    if (ancestors && !list) {
      KiPrimitiveReferenceDestroy(self, 0);
      s = kNoMemory;
    } else {
      list = list ? KiPrimitiveReferenceAppend(list, self) : self;
      _data value = ki::data_ptr(&list);
      s = KiPrimitiveSetAncestors(copy, &value, 1);
      // The list built here, which by now includes the reference to the primitive, is released
      // only if the copy did not accept it.
      if (s != 0) KiPrimitiveReferenceDestroy(list, 0);
    }
  }
  KtShader *live_ts = KiPrimitiveGetTextureSpace(prim);
  if (s == 0 && live_ts) {
    // The item keeps its own copy of the texture space beside the primitive, because the primitive
    // copy is pointed at the live one below. The item's copy is destroyed in
    // geometry_item_release.
    item->texture_space = KiShaderCopy(live_ts);
    if (!item->texture_space) s = kNoMemory;
  }
  if (s == 0) s = KiPrimitiveSetTag(copy, tag);
  if (s == 0) s = KiModelStateObjectSetItem(o, item);
  if (s == 0) s = KiModelStateClassAddObject(k, o);
  if (s != 0) {
    if (item) geometry_item_release(item);
    else KiPrimitiveDestroy(copy);
    if (o) KiModelStateObjectDestroyInstance(o);
    return s;
  }
  // The copy points at the live texture space and transform and at the material this
  // snapshot stored for the tag; it owns none of them.
  if (live_ts) s = KiPrimitiveSetTextureSpace(copy, live_ts);
  // Without a transform (or a transform module) there is nothing to point at.
  if (KtTransform t = KiPrimitiveGetTransform(prim); s == 0 && (t || KiPrimitiveGetTransform(copy)))
    s = KiPrimitiveSetTransform(copy, t);
  _data enquired = ki::data_none();
  // The material is looked up in this same snapshot under the primitive's tag, so the materials
  // class has to be stored before the geometry class. The pointer found belongs to the materials
  // class's shared record.
  if (s == 0) s = KiModelStateEnquire(static_cast<KtModelState *>(k->owner), KI_MODEL_STATE_MATERIALS, tag, nullptr,
                                      &enquired);
  if (s == 0) {
    auto *material = static_cast<KtMaterial *>(enquired.value.ptr);
    SiContext *c = ks_si_context();
    KtMaterial *value = material;
    _data v = ki::data_ptr(&value);
    s = c ? KiPrimitiveSetProperty(copy, c->property_material, &v) : kBad;
  }
  return s;
}

KtStatus ks_si_geometry_class_store(void *target, KtNat32, _data *) {
  auto *k = static_cast<KtModelStateClass *>(target);
  return class_store(k, "GEOMETRY", true, [&](_pref *list) {
    return each_ring(list, [&](void *d) -> KtStatus {
      auto *prim = static_cast<KtPrim *>(d);
      if (!prim) return 0;
      if (KtStatus s = store_geometry(k, prim)) return s;
      return interrupted();
    });
  });
}

// Store callback of the small snapshot nested in a light group's item. A store callback has no
// parameter for the group, so the group is read from the thread record, where the light group
// store puts it just before calling KiModelStateStore. It walks a copy of the group's light list
// and releases that copy whether or not the walk succeeded; the walk's error takes precedence over
// the release's.
KtStatus ks_si_light_group_lights_store(void *target, KtNat32, _data *) {
  auto *state = static_cast<KtModelState *>(target);
  SiModelStateThread *m = ks_si_ms_thread();
  KtModelStateClass *k = KiModelStateGetClass(state, KI_MODEL_STATE_LIGHTS);
  if (!m || !k) return kBad;
  KtShaderReference lights = KiShaderReferenceCopy(KiLightGroupGetLights(m->current_group), 0);
  KtStatus s = each_ring(lights, [&](void *d) -> KtStatus {
    return d ? store_shader_object(k, static_cast<KtShader *>(d), false, false) : 0;
  });
  const KtStatus destroyed = KiShaderReferenceDestroy(lights, 0);
  return s ? s : destroyed;
}

KtStatus ks_si_light_group_class_store(void *target, KtNat32, _data *) {
  auto *k = static_cast<KtModelStateClass *>(target);
  SiModelStateThread *m = ks_si_ms_thread();
  return class_store(k, "LIGHT GROUPS", false, [&](_pref *) {
    return each_ring(KiLightGroupListGet(), [&](void *d) -> KtStatus {
      auto *group = static_cast<KtLightGroup *>(d);
      if (!group || KiModelStateClassGetObject(k, KiLightGroupGetId(group))) return 0;
      KtModelStateObject *o = KiModelStateObjectCreateInstance(k, KiLightGroupGetId(group));
      if (!o) return kMsNoInstance;
      auto *item = static_cast<SiGroupItem *>(ks_si_ms_allocate(kMsGroupItems));
      KtStatus s = item ? 0 : kNoMemory;
      if (s == 0) {
        _data scale = ki::data_none(), colour = ki::data_none();
        // Argument 0 is kept as the scale and argument 1 as the colour. These are the two values
        // the default comparison of light groups looks at.
        s = KiLightGroupGetArg(group, 0, &scale) | KiLightGroupGetArg(group, 1, &colour);
        item->scale = scale.value.flt;
        item->colour = colour.value.colour;
      }
      if (s == 0) {
        item->lights = KiModelStateCreate();
        if (!item->lights) s = kNoMemory;
      }
      // The callback must be in place before the nested snapshot is stored, since it is what fills
      // in the group's lights.
      if (s == 0) s = KiModelStateSetCallBack(item->lights, KI_MODEL_STATE_CB_STORE,
                                              ki::as_func(ks_si_light_group_lights_store));
      if (s == 0) {
        // Has to be set before the nested store starts, because the callback reads it from there.
        // It is overwritten for each group and is meaningful only during that call.
        if (m) m->current_group = group;
        _data options = ki::data_none();
        options.type = KI_TYPE_ENUM;
        options.value.nat32 = 0x10u;
        s = KiModelStateStore(item->lights, KI_MODEL_STATE_MODE_ADDED, &options);
      }
      if (s == 0) s = KiModelStateObjectSetItem(o, item);
      if (s == 0) s = KiModelStateClassAddObject(k, o);
      if (s != 0) {
        if (item && item->lights) KiModelStateDestroy(item->lights);
        ks_si_ms_free(kMsGroupItems, item);
        if (KiModelStateClassGetObject(k, o->id) != o) KiModelStateObjectDestroyInstance(o);
        else o->items = nullptr;
      }
      return s;
    });
  });
}

/* ---- object call-backs ---------------------------------------------------------------------------------- */

// Presence on both sides: true when the answer is already given (one or both sides absent).
bool presence(void *l, void *r, _data *result) {
  if (l && r) return false;
  ks_si_ms_result(result, KI_TYPE_ENUM, !l && !r ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
  return true;
}

KtStatus ks_si_view_object_store(void *target, KtNat32, _data *) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o) return kBad;
  auto get = ki::callback<ViewGetFunc>(kViewGet);
  auto copy = ki::callback<ViewCopyFunc>(kViewCopy);
  auto destroy = ki::callback<ViewDestroyFunc>(kViewDestroy);
  // The view of an earlier store goes first.
  if (o->items && destroy) destroy(o->items);
  o->items = nullptr;
  // If either callback is missing the object is given a null item, and a later comparison then
  // answers undetermined rather than changed.
  void *view = get && copy ? copy(get()) : nullptr;
  return KiModelStateObjectSetItem(o, view);
}

KtStatus ks_si_view_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (presence(l, r, result)) return 0;
  void *a = nullptr, *b = nullptr;
  const KtStatus s = item_of(l, &a) | item_of(r, &b);
  auto compare = ki::callback<ViewCompareFunc>(kViewCompare);
  if (s == 0 && a && b && compare) {
    KtNat32 bits = 0;
    // The callback is asked about every aspect and reports differences as bits; whichever bits are
    // set, the answer is simply changed. The callback's own status is returned beside that answer.
    const KtStatus cs = compare(a, b, kEveryAspect, &bits);
    ks_si_ms_result(result, KI_TYPE_ENUM, bits ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return cs;
  }
  ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
  return s;
}

KtStatus ks_si_view_object_destroy(void *target) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o) return kBad;
  auto destroy = ki::callback<ViewDestroyFunc>(kViewDestroy);
  const KtStatus s = o->items && destroy ? destroy(o->items) : 0;
  o->items = nullptr;
  return s;
}

// The polynomial table has to be freed before the shader, since it is found through the shader's
// argument. The tone flag must be true only for states stored with their own table; elsewhere such
// an argument would still be the live shader's table.
KtStatus shader_state_release(SiShaderState *state, bool tone) {
  if (!state) return 0;
  if (tone && state->shader) release_table(state->shader);
  KtStatus s = si_shader_recursively_destroy_shaders(state);
  ks_si_ms_free(kMsShaderStates, state);
  return s;
}

// Serves the foreground, light and tone classes alike, so the object's second_id is what tells
// whether there is a table to free. An object with no item is no error, which lets the foreground
// store call this unconditionally before storing again.
KtStatus ks_si_shader_object_destroy(void *target) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o || !o->items) return 0;
  const KtStatus s = shader_state_release(static_cast<SiShaderState *>(o->items), o->second_id == KI_MODEL_STATE_TONE);
  o->items = nullptr;
  return s;
}

KtStatus ks_si_fg_object_store(void *target, KtNat32, _data *) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o) return kBad;
  ks_si_shader_object_destroy(o);
  KtShader *fg = KiForegroundGet();
  // With no foreground set the object keeps a null item and the store succeeds. Two such objects
  // compare as unchanged, and one of them against a stored foreground as changed.
  if (!fg) return 0;
  KtShader *copy = KiShaderCopy(fg);
  SiShaderState *state = copy ? si_shader_state_create() : nullptr;
  if (!state) {
    if (copy) KiShaderDestroy(copy);
    return kNoMemory;
  }
  state->shader = copy;
  state->children = si_shader_copy_child_shaders(fg);
  return KiModelStateObjectSetItem(o, state);
}

KtStatus ks_si_bg_object_destroy(void *target) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o || !o->items) return 0;
  const KtStatus s = shader_state_release(static_cast<SiShaderState *>(o->items), false);
  o->items = nullptr;
  return s;
}

KtStatus ks_si_bg_object_store(void *target, KtNat32, _data *) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o) return kBad;
  ks_si_bg_object_destroy(o);
  KtShader *bg = KiBackgroundGet();
  if (!bg) return 0;
  SiShaderState *state = si_shader_state_create();
  if (!state) return kNoMemory;
  // On failure the state may already hold part of the tree, and this function still owns it, so
  // the contents and the record are released together.
  if (KtStatus s = si_shader_recursively_copy_shaders(bg, state)) {
    shader_state_release(state, false);
    return s;
  }
  return KiModelStateObjectSetItem(o, state);
}

// Hands out the stored copy itself, so the pointer is valid only as long as the snapshot object
// keeps its state.
KtStatus ks_si_shader_object_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  void *item = nullptr;
  const KtStatus s = item_of(static_cast<KtModelStateObject *>(target), &item);
  if (item) ks_si_ms_result_ptr(result, static_cast<SiShaderState *>(item)->shader);
  return s;
}

KtStatus shaders_differ(KtShader *a, KtShader *b, bool *differ) {
  KtNat32 out = 0;
  const KtStatus s = KiShaderCompare(a, b, &out, nullptr);
  *differ = out != 0;
  return s;
}

// Compares the two main shaders first and looks at children only if those agree. The result is set
// to undetermined early, so a failing comparison leaves that answer behind together with its
// status.
KtStatus ks_si_shader_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (presence(l, r, result)) return 0;
  ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
  void *a = nullptr, *b = nullptr;
  if (KtStatus s = item_of(l, &a) | item_of(r, &b)) return s;
  auto *ls = static_cast<SiShaderState *>(a), *rs = static_cast<SiShaderState *>(b);
  KtShader *lsh = ls ? ls->shader : nullptr, *rsh = rs ? rs->shader : nullptr;
  if (!lsh || !rsh) {
    ks_si_ms_result(result, KI_TYPE_ENUM, lsh || rsh ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  bool differ = false;
  if (KtStatus s = shaders_differ(lsh, rsh, &differ)) return s;
  KtNat32 answer = differ ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED;
  KtStatus s = 0;
  if (!differ && ls->children) {
    s = each_ring(ls->children, [&](void *d) -> KtStatus {
      auto *child = static_cast<KtShader *>(d);
      KtShader *match = nullptr;
      // Finds the right-hand child with the same id; the order of the two lists does not matter.
      // The 1 returned on a match only stops this inner walk, and its status is ignored.
      each_ring(rs->children, [&](void *e) -> KtStatus {
        if (KiShaderGetId(static_cast<KtShader *>(e)) != KiShaderGetId(child)) return 0;
        match = static_cast<KtShader *>(e);
        return 1;
      });
      bool child_differs = true;
      if (match)
        if (KtStatus cs = shaders_differ(child, match, &child_differs)) return cs;
      if (child_differs) answer = KI_MODEL_STATE_CHANGED;
      // The large value is a private signal that ends the walk at the first child that differs or
      // has no partner. It is turned back into 0 below, so it does not reach the caller as an
      // error.
      return child_differs ? 0x7FFFFFFFu : 0;
    });
    if (s == 0x7FFFFFFFu) s = 0;
  }
  if (s == 0) ks_si_ms_result(result, KI_TYPE_ENUM, answer);
  return s;
}

// The background is stored as a tree of states rather than a flat child list, so once both sides
// are known to hold a shader the whole comparison is left to the recursive state comparison, whose
// boolean answer means that something differs.
KtStatus ks_si_bg_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (presence(l, r, result)) return 0;
  ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
  void *a = nullptr, *b = nullptr;
  if (KtStatus s = item_of(l, &a) | item_of(r, &b)) return s;
  auto *ls = static_cast<SiShaderState *>(a), *rs = static_cast<SiShaderState *>(b);
  const bool lp = ls && ls->shader, rp = rs && rs->shader;
  if (!lp || !rp) {
    ks_si_ms_result(result, KI_TYPE_ENUM, lp || rp ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  _data tree = ki::data_none();
  if (KtStatus s = si_recursively_compare_shader_states(ls, rs, &tree)) return s;
  ks_si_ms_result(result, KI_TYPE_ENUM, tree.value.boolean ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
  return 0;
}

KtStatus ks_si_control_object_store(void *target, KtNat32, _data *) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o) return kBad;
  // An earlier store's item is read again rather than replaced.
  auto *item = static_cast<SiControlItem *>(o->items);
  if (!item) item = static_cast<SiControlItem *>(ks_si_ms_allocate(kMsControlItems));
  if (!item) return kNoMemory;
  KtStatus s = KiModelStateObjectSetItem(o, item);
  // The object's id doubles as the number of the control to read, so no separate key is passed in.
  // The value is blanked before the read, so that a failed read does not leave the earlier value
  // in place.
  item->key = o->id;
  item->value = ki::data_none();
  s |= KiControlGet(item->key, &item->value);
  return s;
}

// Reads the live control into the stored item, replacing the snapshot's value. An object that has
// no item yet is left alone and counts as success.
KtStatus ks_si_control_object_update(void *target, KtNat32, KtNat32 object_id, _data *) {
  void *item = nullptr;
  const KtStatus s = item_of(static_cast<KtModelStateObject *>(target), &item);
  if (KI_FAILED(s)) return s;
  if (!item) return 0;
  return KiControlGet(object_id, &static_cast<SiControlItem *>(item)->value);
}

KtStatus ks_si_control_object_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  void *item = nullptr;
  const KtStatus s = item_of(static_cast<KtModelStateObject *>(target), &item);
  if (item && result) *result = static_cast<SiControlItem *>(item)->value;
  return s;
}

KtStatus ks_si_control_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (presence(l, r, result)) return 0;
  void *a = nullptr, *b = nullptr;
  if (KtStatus s = item_of(l, &a) | item_of(r, &b)) return s;
  if (!a || !b) {
    ks_si_ms_result(result, KI_TYPE_ENUM, a || b ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  KtBoolean equal = 0;
  const KtStatus s = KiDataCompare(&static_cast<SiControlItem *>(a)->value, &static_cast<SiControlItem *>(b)->value,
                                   &equal);
  if (KI_FAILED(s)) return s;
  ks_si_ms_result(result, KI_TYPE_ENUM, equal ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
  return 0;
}

KtStatus ks_si_control_object_destroy(void *target) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o || !o->items) return kBad;
  ks_si_ms_free(kMsControlItems, o->items);
  o->items = nullptr;
  return 0;
}

namespace {
// A shared record (material or texture space) loses the object's reference; the last
// reference takes it out of its class's tree and releases it.
template <typename Record>
KtStatus drop_shared(KtModelStateObject *o, Record *(*find)(KtModelStateObject *), KtStatus (*release)(Record *)) {
  auto *item = static_cast<SiSharedItem *>(o->items);
  KtModelStateClass *k = item ? item->cls : nullptr;
  KtBinaryTree tree = k ? shared_tree(k, false) : nullptr;
  Record *r = find(o);
  if (!r) return 0;
  if (--r->ref_count > 0) return 0;
  KiBinaryTreeRemove(tree, shared_key(r->shared_id));
  return release(r);
}

// An object of a shared-record class: its record dropped, then its item freed.
KtStatus destroy_shared_object(void *target, KtStatus (*drop)(KtModelStateObject *), SiMsList items) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o || !o->items) return 0;
  // The drop comes before freeing the item, since dropping reads the item to find the record.
  const KtStatus s = drop(o);
  ks_si_ms_free(items, o->items);
  o->items = nullptr;
  return s;
}
}  // namespace

KtStatus ks_si_destroy_material_from_state_object(KtModelStateObject *o) {
  return drop_shared<SiMaterialRecord>(o, ks_si_find_material_from_state_object, material_record_release);
}

KtStatus ks_si_material_object_destroy(void *target) {
  return destroy_shared_object(target, ks_si_destroy_material_from_state_object, kMsMaterialItems);
}

KtStatus ks_si_material_object_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  auto *o = static_cast<KtModelStateObject *>(target);
  SiMaterialRecord *r = o ? ks_si_find_material_from_state_object(o) : nullptr;
  ks_si_ms_result_ptr(result, r ? r->material : nullptr);
  return o ? 0 : kBad;
}

// The record is shared, so replacing its material changes the answer for every object that refers
// to the same id, not just the one given. Passing no data leaves the record with no material but
// keeps its count.
KtStatus ks_si_material_object_update(void *target, KtNat32, KtNat32, _data *data) {
  auto *o = static_cast<KtModelStateObject *>(target);
  SiMaterialRecord *r = o && o->items ? ks_si_find_material_from_state_object(o) : nullptr;
  if (!r) return 0;
  KtStatus s = r->material ? KiMaterialDestroy(r->material) : 0;
  if (s == 0) {
    r->material = nullptr;
    s |= containers_release(r);
    if (data && data->value.ptr) {
      r->material = KiMaterialCopy(static_cast<KtMaterial *>(data->value.ptr));
      if (r->material) {
        // The new copy is given the record's id, whatever id the incoming material has, so that it
        // still agrees with the key under which the tree holds the record.
        KiMaterialSetId(r->material, r->shared_id);
        si_material_recursively_store_shaders(r, static_cast<KtMaterial *>(data->value.ptr));
      }
    }
  }
  return s;
}

// Works in two passes. KiMaterialCompare judges the stored materials, and also gets the case of a
// missing side as a null material; only if it finds no difference are the shaders nested in the
// containers compared. A mode that is not recognised is treated as 0, and mode 0 ends after the
// first pass.
KtStatus ks_si_material_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *options, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  KtNat32 mode = options ? options->value.nat32 : 0;
  if (!(mode == 0 || mode == KI_MODEL_STATE_MODE_FULL || mode == KI_MODEL_STATE_MODE_COMMON ||
        (mode >= KI_MODEL_STATE_MODE_SLOTS && mode <= KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER)))
    mode = 0;
  void *a = nullptr, *b = nullptr;
  if (l)
    if (KtStatus s = KiModelStateObjectGetItem(l, &a)) return s;
  if (r)
    if (KtStatus s = KiModelStateObjectGetItem(r, &b)) return s;
  SiMaterialRecord *lr = l ? ks_si_find_material_from_state_object(l) : nullptr;
  SiMaterialRecord *rr = r ? ks_si_find_material_from_state_object(r) : nullptr;
  if (KtStatus s = KiMaterialCompare(lr ? lr->material : nullptr, rr ? rr->material : nullptr, mode, result)) return s;
  if (!lr || !rr || !result) return 0;
  if (mode == KI_MODEL_STATE_MODE_FULL || mode == KI_MODEL_STATE_MODE_COMMON) {
    if (result->value.nat32 != KI_MODEL_STATE_UNCHANGED) return 0;
    // The second pass writes to a local value because it reports bits, while these two modes
    // promise the caller a plain changed or unchanged answer.
    _data local = ki::data_none();
    const KtStatus s = si_recursively_compare_materials(lr, rr, mode, &local);
    if (s != 0) {
      ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
      return s;
    }
    ks_si_ms_result(result, KI_TYPE_ENUM, local.value.bits ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  if (mode == KI_MODEL_STATE_MODE_SLOTS)
    return result->value.bits == 0 ? si_recursively_compare_materials(lr, rr, mode, result) : 0;
  // In these modes the first pass answers with a list. An end mark in its first entry means the
  // list is empty, so no difference has been found yet and the nested shaders are worth comparing;
  // otherwise the first pass's list stands.
  if (mode >= KI_MODEL_STATE_MODE_CLASSES_RIGHT) {
    auto *levels = static_cast<KtNat32 *>(result->value.ptr);
    if (levels && levels[0] == KI_MODEL_STATE_LEVELS_END) return si_recursively_compare_materials(lr, rr, mode, result);
  }
  return 0;
}

KtStatus ks_si_destroy_tspace_from_state_object(KtModelStateObject *o) {
  return drop_shared<SiTspaceRecord>(o, ks_si_find_tspace_from_state_object, tspace_record_release);
}

KtStatus ks_si_tspace_object_destroy(void *target) {
  return destroy_shared_object(target, ks_si_destroy_tspace_from_state_object, kMsTspaceItems);
}

KtStatus ks_si_tspace_object_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  auto *o = static_cast<KtModelStateObject *>(target);
  SiTspaceRecord *r = o ? ks_si_find_tspace_from_state_object(o) : nullptr;
  ks_si_ms_result_ptr(result, r ? r->shader : nullptr);
  return o ? 0 : kBad;
}

// As with materials, the new shader is seen by every object sharing the record, and it takes over
// the record's id. Null data leaves an empty record.
KtStatus ks_si_tspace_object_update(void *target, KtNat32, KtNat32, _data *data) {
  auto *o = static_cast<KtModelStateObject *>(target);
  SiTspaceRecord *r = o && o->items ? ks_si_find_tspace_from_state_object(o) : nullptr;
  if (!r) return 0;
  const KtStatus s = r->shader ? KiShaderDestroy(r->shader) : 0;
  if (s == 0) {
    r->shader = data && data->value.ptr ? KiShaderCopy(static_cast<KtShader *>(data->value.ptr)) : nullptr;
    if (r->shader) KiShaderSetId(r->shader, r->shared_id);
  }
  return s;
}

KtStatus ks_si_tspace_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (presence(l, r, result)) return 0;
  SiTspaceRecord *lr = ks_si_find_tspace_from_state_object(l), *rr = ks_si_find_tspace_from_state_object(r);
  bool differ = false;
  const KtStatus s = shaders_differ(lr ? lr->shader : nullptr, rr ? rr->shader : nullptr, &differ);
  if (s != 0) {
    ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
    return s;
  }
  ks_si_ms_result(result, KI_TYPE_ENUM, differ ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
  return 0;
}

KtStatus shared_class_destroy(void *target) {
  auto *k = static_cast<KtModelStateClass *>(target);
  if (!k) return kBad;
  // Objects find their shared record through the tree when they are destroyed, so the default
  // destruction of the class has to come before the tree is taken down.
  KtStatus s = ks_si_def_model_state_class_destroy(k);
  if (auto *holder = static_cast<SiSharedTree *>(k->class_data)) {
    s |= KiBinaryTreeDestroy(holder->tree);
    KiDeallocate(holder);
    k->class_data = nullptr;
  }
  return s;
}

KtStatus ks_si_geometry_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *options, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  KtNat32 mode = options ? options->value.nat32 : 0;
  if (mode != 0 && mode != KI_MODEL_STATE_MODE_FULL && mode != KI_MODEL_STATE_MODE_COMMON &&
      mode != KI_MODEL_STATE_MODE_PRIMITIVE)
    mode = 0;
  if (l && r)
    return ks_si_primitive_compare(l, r, static_cast<SiGeometryItem *>(l->items),
                                   static_cast<SiGeometryItem *>(r->items), mode, result);
  // The primitive mode answers with a bit field, so a missing side is reported as its own bit
  // there, while the other modes use the changed and unchanged values. Both sides absent gives 0
  // or unchanged.
  if (mode == KI_MODEL_STATE_MODE_PRIMITIVE)
    ks_si_ms_result(result, KI_TYPE_BITFIELD, !l && !r ? 0u : KI_MODEL_STATE_PRIM_ONE_SIDE);
  else
    ks_si_ms_result(result, KI_TYPE_ENUM, !l && !r ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
  return 0;
}

KtStatus ks_si_geometry_object_enquire(void *target, KtNat32, KtNat32, void *, _data *result) {
  auto *o = static_cast<KtModelStateObject *>(target);
  auto *item = o ? static_cast<SiGeometryItem *>(o->items) : nullptr;
  ks_si_ms_result_ptr(result, item ? item->primitive : nullptr);
  return 0;
}

KtStatus ks_si_geometry_object_destroy(void *target) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o || !o->items) return 0;
  const KtStatus s = geometry_item_release(static_cast<SiGeometryItem *>(o->items));
  o->items = nullptr;
  return s;
}

KtStatus ks_si_light_group_object_compare(void *lt, void *rt, KtNat32, KtNat32, _data *options, _data *result) {
  auto *l = static_cast<KtModelStateObject *>(lt), *r = static_cast<KtModelStateObject *>(rt);
  if (presence(l, r, result)) return 0;
  void *a = nullptr, *b = nullptr;
  if (KtStatus s = item_of(l, &a) | item_of(r, &b)) return s;
  auto *li = static_cast<SiGroupItem *>(a), *ri = static_cast<SiGroupItem *>(b);
  if (!li || !ri) {
    ks_si_ms_result(result, KI_TYPE_ENUM, li || ri ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  // Only the structure mode looks at the lights, by comparing the nested snapshots. The other
  // modes compare scale and colour alone, so a group whose lights changed but whose scale and
  // colour did not is reported as unchanged. The colour is compared byte by byte, not by numeric
  // value.
  if (options && options->value.nat32 == KI_MODEL_STATE_MODE_STRUCTURE)
    return KiModelStateCompare(li->lights, ri->lights, KI_MODEL_STATE_LIGHTS, 0, options, result);
  const bool same = li->scale == ri->scale && std::memcmp(&li->colour, &ri->colour, sizeof li->colour) == 0;
  ks_si_ms_result(result, KI_TYPE_ENUM, same ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
  return 0;
}

KtStatus ks_si_light_group_object_destroy(void *target) {
  auto *o = static_cast<KtModelStateObject *>(target);
  if (!o || !o->items) return kBad;
  auto *item = static_cast<SiGroupItem *>(o->items);
  KtStatus s = item->lights ? KiModelStateDestroy(item->lights) : 0;
  ks_si_ms_free(kMsGroupItems, item);
  o->items = nullptr;
  return s;
}

/* ---- registration ---------------------------------------------------------------------------------------- */

struct Hook {
  KtNat32 kind;
  KtFunc function;
};
// Stays a plain aggregate on purpose of lifetime: the arrays behind the two initializer lists live
// as long as the rows built from them with braces. With a constructor taking the lists, those
// arrays would be gone before the registration loop reads them.
struct ClassRow {
  KtNat32 id;
  std::initializer_list<Hook> class_hooks;
  std::initializer_list<Hook> object_hooks;
};

template <typename F>
Hook store(F f) { return {KI_MODEL_STATE_CB_STORE, ki::as_func(f)}; }
template <typename F>
Hook compare(F f) { return {KI_MODEL_STATE_CB_COMPARE, ki::as_func(f)}; }
template <typename F>
Hook destroy(F f) { return {KI_MODEL_STATE_CB_DESTROY, ki::as_func(f)}; }
template <typename F>
Hook enquire(F f) { return {KI_MODEL_STATE_CB_ENQUIRE, ki::as_func(f)}; }
template <typename F>
Hook update(F f) { return {KI_MODEL_STATE_CB_UPDATE, ki::as_func(f)}; }

}  // namespace

// Follows object, item, class and tree to the record. Null at any step, or an id not in the tree,
// gives null, so callers must test the result. The count is not raised, so the pointer is good
// only while some object still holds the record.
SiMaterialRecord *ks_si_find_material_from_state_object(KtModelStateObject *o) {
  auto *item = o ? static_cast<SiSharedItem *>(o->items) : nullptr;
  KtBinaryTree tree = item && item->cls ? shared_tree(item->cls, false) : nullptr;
  void *r = nullptr;
  if (tree) KiBinaryTreeGetData(tree, shared_key(item->shared_id), &r);
  return static_cast<SiMaterialRecord *>(r);
}

SiTspaceRecord *ks_si_find_tspace_from_state_object(KtModelStateObject *o) {
  auto *item = o ? static_cast<SiSharedItem *>(o->items) : nullptr;
  KtBinaryTree tree = item && item->cls ? shared_tree(item->cls, false) : nullptr;
  void *r = nullptr;
  if (tree) KiBinaryTreeGetData(tree, shared_key(item->shared_id), &r);
  return static_cast<SiTspaceRecord *>(r);
}

KtStatus ks_si_register_model_state_classes(void) {
  const KtInt32 shader = static_cast<KtInt32>(KsShaderMemory());
  // The view's size is asked for at this moment, so the callback has to be registered before this
  // function runs; without it the view class is created with size 0.
  auto view_size = ki::callback<ViewSizeFunc>(kViewSize);
  const KtInt32 view = view_size ? static_cast<KtInt32>(view_size()) : 0;
  const ClassRow rows[] = {
      {KI_MODEL_STATE_VIEW, {}, {store(ks_si_view_object_store), compare(ks_si_view_object_compare),
                                 destroy(ks_si_view_object_destroy)}},
      {KI_MODEL_STATE_FOREGROUND, {}, {store(ks_si_fg_object_store), enquire(ks_si_shader_object_enquire),
                                       compare(ks_si_shader_object_compare), destroy(ks_si_shader_object_destroy)}},
      {KI_MODEL_STATE_BACKGROUND, {}, {store(ks_si_bg_object_store), enquire(ks_si_shader_object_enquire),
                                       compare(ks_si_bg_object_compare), destroy(ks_si_bg_object_destroy)}},
      {KI_MODEL_STATE_LIGHTS, {store(ks_si_light_class_store)},
       {enquire(ks_si_shader_object_enquire), compare(ks_si_shader_object_compare),
        destroy(ks_si_shader_object_destroy)}},
      {KI_MODEL_STATE_MATERIALS, {store(ks_si_material_class_store), destroy(shared_class_destroy)},
       {compare(ks_si_material_object_compare), destroy(ks_si_material_object_destroy),
        enquire(ks_si_material_object_enquire), update(ks_si_material_object_update)}},
      {KI_MODEL_STATE_TEXTURE_SPACES, {store(ks_si_tspace_class_store), destroy(shared_class_destroy)},
       {compare(ks_si_tspace_object_compare), destroy(ks_si_tspace_object_destroy),
        enquire(ks_si_tspace_object_enquire), update(ks_si_tspace_object_update)}},
      {KI_MODEL_STATE_GEOMETRY, {store(ks_si_geometry_class_store)},
       {compare(ks_si_geometry_object_compare), destroy(ks_si_geometry_object_destroy),
        enquire(ks_si_geometry_object_enquire)}},
      {KI_MODEL_STATE_TONE, {store(ks_si_tone_class_store)},
       {compare(ks_si_shader_object_compare), destroy(ks_si_shader_object_destroy),
        enquire(ks_si_shader_object_enquire)}},
      {KI_MODEL_STATE_CONTROLS, {}, {store(ks_si_control_object_store), update(ks_si_control_object_update),
                                     enquire(ks_si_control_object_enquire), compare(ks_si_control_object_compare),
                                     destroy(ks_si_control_object_destroy)}},
      {KI_MODEL_STATE_LIGHT_GROUPS, {store(ks_si_light_group_class_store)},
       {compare(ks_si_light_group_object_compare), destroy(ks_si_light_group_object_destroy)}},
  };
  // One size for each row above, matched by position alone, so a row added or moved needs the same
  // change here. With 200 bytes reported for a shader, the materials entry would be 4 * 200 + 144
  // = 944.
  const KtInt32 sizes[] = {view, shader, shader, shader, 4 * shader + 144, shader, 8, shader, 32, 80};
  KtNat32 i = 0;
  for (const ClassRow &row : rows) {
    // A class must exist before its size and callbacks can be set. The first failing row ends the
    // registration, and classes created by earlier rows stay registered.
    if (KtStatus s = KiModelStateClassCreate(row.id)) return s;
    KtStatus s = KiModelStateClassSetObjectSize(row.id, sizes[i++]);
    for (const Hook &h : row.class_hooks) s |= KiModelStateClassSetCallBack(row.id, h.kind, h.function);
    for (const Hook &h : row.object_hooks) s |= KiModelStateObjectSetCallBack(row.id, h.kind, h.function);
    if (s) return s;
  }
  return 0;
}

/* ---- the snapshot store ---------------------------------------------------------------------------------- */

KtStatus ks_si_RAVD_model_state_store(void *target, KtNat32 mode, _data *options) {
  auto *state = static_cast<KtModelState *>(target);
  if (!state) return kBad;
  if (mode != KI_MODEL_STATE_MODE_FULL && options) {
    struct Bit {
      KtNat32 bit, class_id;
    };
    // The table order is the order of storing, whatever the bit values. Materials stand before
    // geometry because a stored primitive looks up its material in the same snapshot: with 0x28,
    // bit 0x8 is handled first and 0x20 after it.
    constexpr Bit kBits[] = {{0x1u, KI_MODEL_STATE_VIEW},          {0x10u, KI_MODEL_STATE_LIGHTS},
                             {0x40u, KI_MODEL_STATE_TONE},         {0x100u, KI_MODEL_STATE_CONTROLS},
                             {0x80u, KI_MODEL_STATE_LIGHT_GROUPS}, {0x8u, KI_MODEL_STATE_MATERIALS},
                             {0x200u, KI_MODEL_STATE_TEXTURE_SPACES}, {0x20u, KI_MODEL_STATE_GEOMETRY}};
    const KtNat32 bits = options->value.nat32;
    for (const Bit &b : kBits) {
      if (!(bits & b.bit)) continue;
      KtFunc f = ks_si_ms_class_callback(b.class_id, KI_MODEL_STATE_CB_STORE);
      KtModelStateClass *k = KiModelStateGetClass(state, b.class_id);
      // A class without a store callback or absent from this snapshot is skipped quietly. The
      // first failure returns at once, leaving the classes after it as they were.
      if (f && k)
        if (KtStatus s = reinterpret_cast<KtModelStateStoreFunc>(f)(k, mode, options)) return s;
    }
    return 0;
  }
  // The primitive list is held for the whole default store and released afterwards even if that
  // store fails. The partial path above does not take it, because class_store does so for the
  // classes that need it.
  _pref *list = KiRenderPrimitiveListGet();
  KtStatus s = ks_si_def_model_state_store(state, mode, options);
  if (list) s |= KiRenderPrimitiveListRelease();
  return s;
}
