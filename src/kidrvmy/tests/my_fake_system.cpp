// The stand-in rendering system of the binding's tests.
#include "my_fake_system.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ki_support.hpp"
#include "kimemman.h"

namespace fake {
namespace {

// Set by the System constructor and cleared by its destructor. Nearly all state the calls below
// share is reached through it, so a System has to exist while they run.
System *g_current = nullptr;

// Everything made lives to the end of the process: the binding's singletons keep
// handles across tests.
template <typename T> T *keep(T *p) {
  // The vector is allocated and never deleted, so no static destructor takes it away at exit while
  // handles are still in use. It stores untyped pointers, so the kept objects are never
  // destructed.
  static auto *arena = new std::vector<void *>();
  arena->push_back(p);
  return p;
}

constexpr KtNat32 kSession = 12, kSessionView = 11, kScene = 8, kDirectory = 1, kShaderEntity = 4;

// Undoes mask(): a mask is the class number plus 0x1000, so class 7 travels as 0x1007. The offset
// keeps a mask for class 0 distinct from null.
KtNat32 mask_class(_KtMask m) { return static_cast<KtNat32>(reinterpret_cast<std::uintptr_t>(m) - 0x1000); }
// A null mask lets entities of any class through.
bool in_mask(_KtMask m, const Entity *e) { return !m || mask_class(m) == e->cls; }

// Turns a shader's class number into the first part of a string table key. Classes without a case
// here, 0x50008 among them, are looked up as "interface".
const char *class_name(KtNat32 cls) {
  switch (cls) {
    case 0x50001: return "colour";
    case 0x50002: return "reflectance";
    case 0x50003: return "transparency";
    case 0x50004: return "displacement";
    case 0x50007: return "background";
    default: return "interface";
  }
}

// Gives the material variable that holds a shader of this class. 0 means there is no such slot,
// and set_entity then attaches the entity as a plain child.
KtNat32 slot_of(KtNat32 shader_class) {
  switch (shader_class) {
    case 0x50001: return 0x300004;
    case 0x50002: return 0x300005;
    case 0x50003: return 0x300006;
    case 0x50004: return 0x300007;
    default: return 0;
  }
}

// Does nothing for an entity without a parent. The parent's variables that pointed at the entity
// keep their entries but become null, so a later read does not return a detached entity. The
// parent's arguments are left as they are.
void detach(Entity *e) {
  if (!e->parent) return;
  auto &c = e->parent->children;
  for (auto it = c.begin(); it != c.end(); ++it)
    if (*it == e) {
      c.erase(it);
      break;
    }
  for (auto &[id, v] : e->parent->vars)
    if (v.value.ptr == e) v.value.ptr = nullptr;
  e->parent = nullptr;
}

void attach(Entity *container, Entity *e) {
  // Keeps an entity in one child list at a time. Attaching it again to the same container moves it
  // to the end of the list.
  detach(e);
  e->parent = container;
  container->children.push_back(e);
}

// Copies the entity with everything below it and returns a copy without a parent. A null name
// keeps the original's name, as happens for all the children. The shader record is shared with the
// original, not copied.
Entity *deep_copy(const Entity *e, const char *name) {
  auto *c = keep(new Entity(*e));
  if (name) c->name = name;
  c->parent = nullptr;
  c->copiedFrom = const_cast<Entity *>(e);
  // The copy constructor duplicated the lists as well. The children must be replaced by copies of
  // their own, and the recorded controls, primitive lists, renders and purges belong to the
  // original.
  c->children.clear();
  c->controls.clear();
  c->primLists.clear();
  c->renders = 0;
  c->purges.clear();
  for (Entity *child : e->children) {
    Entity *cc = deep_copy(child, nullptr);
    cc->parent = c;
    c->children.push_back(cc);
    // Variables and arguments that named a child now name its copy, so a copied material refers to
    // its own shaders. Pointers to entities elsewhere keep their target.
    for (auto &[id, v] : c->vars)
      if (v.value.ptr == child) v.value.ptr = cc;
    for (auto &[id, v] : c->args)
      if (v.value.ptr == child) v.value.ptr = cc;
  }
  return c;
}

// Walks depth first and lists a parent before its children; the root itself is not tested. A null
// or empty name or "*" matches any name. A depth of 0 has no limit, 1 stops at direct children and
// 2 adds grandchildren. A `max` of 0 also means no limit.
void find_below(Entity *root, const char *name, _KtMask mask, KtInt32 depth, KtNat32 max, int level,
                std::vector<Entity *> &out) {
  for (Entity *c : root->children) {
    if (max && out.size() >= max) return;
    if (c->destroyed) continue;
    if (in_mask(mask, c) && (!name || !*name || std::string(name) == "*" || c->name == name)) out.push_back(c);
    // Goes down whether or not the child matched, so a match may lie below entities of another
    // class or name.
    if (depth == 0 || level + 1 < depth) find_below(c, name, mask, depth, max, level + 1, out);
  }
}

KtEntityRef *ref_list(const std::vector<Entity *> &v) {
  KtEntityRef *head = nullptr;
  // Built from the back so that the list runs in the order of the vector. An empty vector gives
  // null. The nodes are not kept in the arena; ref_destroy frees them.
  for (auto it = v.rbegin(); it != v.rend(); ++it) head = new KtEntityRef{E(*it), head};
  return head;
}

// ---- the calls --------------------------------------------------------------------------------
_KtEntity *create_session(const char *name, const char *) {
  System &s = System::current();
  Entity *e = s.make(name ? name : "", kSession);
  Entity *scene = s.make("Scene", kScene, e);
  Entity *materials = s.make("Materials", kDirectory, e);
  Entity *rendering = s.make("Rendering Controller", 28, e);
  e->vars[0xC08808] = ki::data_ptr(scene);
  // set_entity reads this variable to find the directory for materials added to the session, so it
  // must be filled before the session is handed out.
  e->vars[0xC08403] = ki::data_ptr(materials);
  e->vars[0xC0001F] = ki::data_ptr(rendering);
  s.sessions.push_back(e);
  return E(e);
}

KtStatus session_set(_KtEntity *) { return 0; }

_KtEntity *create_view(const char *name, _KtEntity *session, _KtDriver *driver, void *device, KtView view) {
  System &s = System::current();
  if (!session) return nullptr;
  Entity *e = s.make(name ? name : "", kSessionView, F(session));
  e->vars[0xB08017] = ki::data_ptr(driver);
  e->vars[0xB08018] = ki::data_ptr(device);
  e->vars[0xB0800D] = ki::data_ptr(view);
  s.sessionViews.push_back(e);
  return E(e);
}

// Loads nothing: the path must equal one registered with addArchive, and repeated calls return the
// same root. An unknown path gives null.
_KtEntity *create_archive(const char *, const char *file, _KtEntity *) {
  auto it = System::current().archives.find(file ? file : "");
  return it == System::current().archives.end() ? nullptr : E(it->second);
}

_KtEntity *create_studio(const char *name, KtNat32) { return E(System::current().make(name ? name : "", 6)); }

_KtEntity *create_material(const char *name, KtMaterial *) { return E(System::current().make(name ? name : "", 3)); }

// The entity shares the shader record, so an argument set on the shader later shows through
// Entity::arg. Its index comes from the string table entry with an empty argument name: a class
// 0x50007 shader named "horizon" gets 0x300 with the test catalogue, and an unregistered one gets
// 0.
_KtEntity *over_shader(const char *name, struct _KtShader *shader, KtNat32 cls) {
  if (!shader) return nullptr;
  System &s = System::current();
  auto *sh = reinterpret_cast<Shader *>(shader);
  Entity *e = s.make(name ? name : "", cls);
  e->shaderObj = sh;
  e->shaderName = sh->name;
  e->shaderClass = sh->cls;
  auto it = s.strings.find({class_name(sh->cls), sh->name, ""});
  e->shader = it == s.strings.end() ? 0 : it->second;
  return E(e);
}
_KtEntity *create_shader_entity(const char *name, struct _KtShader *shader) { return over_shader(name, shader, kShaderEntity); }
_KtEntity *create_background(const char *name, struct _KtShader *shader) { return over_shader(name, shader, 19); }

_KtEntity *copy(_KtEntity *e, const char *name) {
  if (!e) return nullptr;
  Entity *c = deep_copy(F(e), name);
  // Records the top entity of each copy; the copies of its children are reached through it.
  System::current().copies.push_back(c);
  return E(c);
}

// Unlinks and flags the entity but frees nothing, so tests can still look at it through an old
// handle. Its children stay attached to it and are not flagged themselves.
KtStatus destroy(_KtEntity *e) {
  if (!e) return KI_STATUS_BAD_ARG;
  detach(F(e));
  F(e)->destroyed = true;
  return 0;
}

KtStatus set_entity(_KtEntity *container, _KtEntity *entity, _KtEntity *, KtNat32) {
  if (!container || !entity) return KI_STATUS_BAD_ARG;
  Entity *c = F(container), *e = F(entity);
  if (c->refusesChildren) return KI_STATUS_BAD_ARG;
  // A material added to a session lands in the session's "Materials" directory instead of directly
  // below the session.
  if (c->cls == kSession && e->cls == 3) c = F(static_cast<_KtEntity *>(c->vars[0xC08403].value.ptr));
  // Containers that keep one child per kind replace the previous one.
  const bool one_per_class = c->cls == kSessionView || c->cls == kScene;
  // childrenOf returns a separate vector, so destroy can take entries out of the container's own
  // list while this loop runs.
  if (one_per_class)
    for (Entity *old : c->childrenOf(e->cls)) destroy(E(old));
  if (c->cls == 3) {
    // A shader given to a material displaces the one in the slot for its class, and shaders in
    // other slots stay. Entities whose class has no slot fall through to the plain attach at the
    // end.
    if (KtNat32 slot = slot_of(e->shaderClass)) {
      if (auto it = c->vars.find(slot); it != c->vars.end() && it->second.value.ptr)
        destroy(static_cast<_KtEntity *>(it->second.value.ptr));
      attach(c, e);
      // Written after the attach, because attaching first detaches the entity, and that would null
      // this variable if the material were already its parent.
      c->vars[slot] = ki::data_ptr(e);
      return 0;
    }
  }
  attach(c, e);
  return 0;
}

KtInt32 find(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc, KtInt32 depth, KtNat32,
             KtNat32 max, KtEntityRef **list) {
  *list = nullptr;
  // A null root gives -1 and an empty list, which differs from 0 for a search that found nothing.
  if (!root) return -1;
  std::vector<Entity *> out;
  find_below(F(root), name, mask, depth, max, 0, out);
  *list = ref_list(out);
  return static_cast<KtInt32>(out.size());
}

KtInt32 children(_KtEntity *e, _KtMask mask, KtNat32, KtEntityRef **list) {
  *list = nullptr;
  if (!e) return -1;
  std::vector<Entity *> out;
  // Looks at direct children alone, where find can go down the whole tree.
  for (Entity *c : F(e)->children)
    if (!c->destroyed && in_mask(mask, c)) out.push_back(c);
  *list = ref_list(out);
  return static_cast<KtInt32>(out.size());
}

KtEntityRef *ref_next(KtEntityRef *n) { return n ? n->next : nullptr; }
_KtEntity *ref_entity(KtEntityRef *n) { return n ? n->entity : nullptr; }
// Frees the list nodes and leaves the entities alone. The next pointer is read before its node is
// deleted.
KtStatus ref_destroy(KtEntityRef *n) {
  while (n) {
    KtEntityRef *next = n->next;
    delete n;
    n = next;
  }
  return 0;
}

// The mask passed in is ignored, so masks do not accumulate: the result stands for the one class
// given here.
_KtMask mask(_KtMask, KtNat32, KtNat32 cls) { return reinterpret_cast<_KtMask>(std::uintptr_t{0x1000} + cls); }

// The value is reset before the lookup, so a failed read of a known entity leaves no old content
// behind. The three ids in the switch are answered from the entity's fields, whatever set_variable
// stored under them.
KtStatus get_variable(_KtEntity *entity, KtNat32 id, _data *v) {
  if (!entity) return KI_STATUS_BAD_ARG;
  Entity *e = F(entity);
  *v = ki::data_none();
  switch (id) {
    case 0x8001: {
      // The caller owns this copy and gives it back through string_destroy, which is why it comes
      // from malloc. The extra byte holds the terminator.
      char *copy = static_cast<char *>(std::malloc(e->name.size() + 1));
      std::memcpy(copy, e->name.c_str(), e->name.size() + 1);
      *v = ki::data_string(copy);
      return 0;
    }
    case 0x8045: *v = ki::data_nat32(e->shader); return 0;
    case 2: *v = ki::data_ptr(e->parent); return 0;
    default: break;
  }
  auto it = e->vars.find(id);
  if (it == e->vars.end()) return KI_STATUS_BAD_ARG;
  *v = it->second;
  return 0;
}

KtStatus set_variable(_KtEntity *entity, KtNat32 id, _data *v) {
  if (!entity || !v) return KI_STATUS_BAD_ARG;
  Entity *e = F(entity);
  // Setting a null pointer on one of a material's four slots removes the shader there. Other
  // values are just stored, without attaching anything.
  if (e->cls == 3 && id >= 0x300004 && id <= 0x300007 && !v->value.ptr) {
    if (auto it = e->vars.find(id); it != e->vars.end() && it->second.value.ptr)
      destroy(static_cast<_KtEntity *>(it->second.value.ptr));
    // destroy has already nulled the entry; erasing it makes a later read fail instead of
    // returning a null pointer.
    e->vars.erase(id);
    return 0;
  }
  e->vars[id] = *v;
  return 0;
}

// Each case must read its arguments in the order and with the types the caller passed, since
// va_arg cannot check either.
KtStatus act(_KtEntity *entity, KtNat32 id, va_list ap) {
  if (!entity) return KI_STATUS_BAD_ARG;
  Entity *e = F(entity);
  System &s = System::current();
  switch (id) {
    // Reads something about an argument, chosen by `attr`: the shader's name, the argument's
    // flags, or for other values the argument itself. The name points into the entity and is not a
    // copy to be freed, unlike the name from get_variable.
    case 10: {
      const KtNat32 index = va_arg(ap, KtNat32), attr = va_arg(ap, KtNat32);
      _data *out = va_arg(ap, _data *);
      if (attr == 0x170022) {
        if (e->shaderName.empty()) return KI_STATUS_BAD_ARG;
        *out = ki::data_string(e->shaderName.c_str());
        return 0;
      }
      if (attr == 0x170010) {
        *out = ki::data_nat32(e->argFlags[index]);
        out->type = KI_TYPE_BITFIELD;
        return 0;
      }
      return e->arg(index, out) ? 0 : KI_STATUS_BAD_ARG;
    }
    case 0x8009: {
      const KtNat32 index = va_arg(ap, KtNat32);
      _data *v = va_arg(ap, _data *);
      // string_index returns 0 for a name it does not know, so setting an unregistered argument
      // fails here instead of being stored.
      if (!index) return KI_STATUS_BAD_ARG;
      e->args[index] = *v;
      return 0;
    }
    // Both ids switch the entity on or off in the same way; enableAction keeps which of them was
    // used. The flag is read as int because smaller types are promoted in variadic calls.
    case 0x8010:
    case 0x88010:
      e->enabled = va_arg(ap, int) != 0;
      e->enableAction = id;
      return 0;
    case 0x800B: {
      const KtNat32 index = va_arg(ap, KtNat32), attr = va_arg(ap, KtNat32);
      const _data *v = va_arg(ap, _data *);
      if (attr != 0x170010 || !v) return KI_STATUS_BAD_ARG;
      e->argFlags[index] = v->value.bits;
      return 0;
    }
    case 0xC08003: {
      // Read into a local first, because the order in which function arguments are evaluated is
      // not fixed and both values come from the same list.
      const KtNat32 key = va_arg(ap, KtNat32);
      e->controls.emplace_back(key, *va_arg(ap, _data *));
      return 0;
    }
    case 0xC08007: {
      // These two arguments are read just to move on to the primitive list behind them.
      va_arg(ap, KtNat32);
      va_arg(ap, int);
      e->primLists.push_back(va_arg(ap, _pref *));
      return 0;
    }
    case 0xB00001:
      ++e->renders;
      ++s.renderCalls;
      // Runs after both counters have gone up, so a hook that reads them sees the current render
      // included.
      if (s.onRender) s.onRender(e);
      return 0;
    default: return 2;
  }
}

KtStatus purge(_KtEntity *e, KtNat32 flags) {
  if (!e) return KI_STATUS_BAD_ARG;
  F(e)->purges.push_back(flags);
  return 0;
}

KtStatus string_destroy(char *s) {
  std::free(s);
  return 0;
}

KtStatus prim_entity(KtPrim *p, KtNat32 kind, _KtEntity *e) {
  reinterpret_cast<Prim *>(p)->entities[kind] = F(e);
  return 0;
}

// Null parts count as empty, so leaving out the argument asks for the index of the shader itself.
// With the test catalogue, "reflectance", "mirror" and "mirror factor" give 0x601. A missing entry
// gives 0.
KtNat32 string_index(const char *cls, const char *shader, const char *arg) {
  auto &t = System::current().strings;
  auto it = t.find({cls ? cls : "", shader ? shader : "", arg ? arg : ""});
  return it == t.end() ? 0 : it->second;
}

struct _KtShader *shader_create(KtNat32 cls, const char *name) {
  auto *s = keep(new Shader{cls, name ? name : "", {}});
  System::current().shaders.push_back(s);
  return reinterpret_cast<struct _KtShader *>(s);
}

// Shader arguments are stored by name while entity arguments are stored by index; Entity::arg
// joins the two through the string table.
KtStatus shader_set(struct _KtShader *shader, const char *name, const _data *v) {
  if (!shader || !name || !v) return KI_STATUS_BAD_ARG;
  reinterpret_cast<Shader *>(shader)->args[name] = *v;
  return 0;
}

// Leaves the record in place, so entities made over this shader can still read its arguments.
KtStatus shader_destroy(struct _KtShader *) { return 0; }

KtMaterial *material_create() { return reinterpret_cast<KtMaterial *>(0x2000); }

KtTimeDate *time_create() {
  auto *t = keep(new TimeDate());
  System::current().timeDates.push_back(t);
  return reinterpret_cast<KtTimeDate *>(t);
}
KtStatus time_date(KtTimeDate *r, KtInt32 y, KtInt32 m, KtInt32 d) {
  auto *t = reinterpret_cast<TimeDate *>(r);
  t->year = y, t->month = m, t->day = d;
  return 0;
}
KtStatus time_time(KtTimeDate *r, KtInt32 h, KtInt32 m, KtInt32 s, KtInt32 z) {
  auto *t = reinterpret_cast<TimeDate *>(r);
  t->hour = h, t->minute = m, t->second = s, t->zone = z;
  return 0;
}

KtImage *image_create() {
  auto *i = keep(new KtImage());
  std::memset(i, 0, sizeof *i);
  i->depth = 24;  // as the driver module makes an image
  return i;
}
KtImage *image_read(const char *name) {
  auto &m = System::current().images;
  auto it = m.find(name ? name : "");
  return it == m.end() ? nullptr : it->second;
}
KtStatus image_allocate(KtImage *i) {
  // An image without width or height gets a status other than 0 and no pixels.
  if (!i || !i->width || !i->height) return 18;
  // Depth is in bits: 24 gives 3 bytes a pixel and 32 gives 4, and a depth of zero or less also
  // counts as 3. A 4 by 2 image of depth 24 takes 24 bytes, all zeroed. Widening the width first
  // keeps the product out of 32-bit arithmetic.
  const std::size_t pixel = i->depth > 0 ? static_cast<std::size_t>(i->depth / 8) : 3;
  i->data = keep(new std::uint8_t[static_cast<std::size_t>(i->width) * i->height * pixel]());
  return 0;
}
KtStatus image_deallocate(KtImage *i) {
  // Drops the pointer alone; the arena still holds the pixels.
  if (i) i->data = nullptr;
  return 0;
}
KtStatus image_destroy(KtImage *) { return 0; }
// As the driver module keeps them: an array value is the image's from then on.
KtStatus image_set_attribute(KtImage *i, const char *name, const _data *value) {
  if (!i || !name || !value || value->type == KI_TYPE_NULL) return 0x20000012u;
  // Nothing has been stored at this point, so an array in a refused value still belongs to the
  // caller.
  if (System::current().refuseAttributes) return 0x20000006u;
  _data &held = System::current().imageAttributes[i][name];
  // Frees the array being replaced. Setting the same array again must not free it, since the line
  // below stores that very pointer.
  if (held.type == KI_TYPE_FLOAT_ARRAY && held.value.array.elements != value->value.array.elements)
    KiDeallocate(held.value.array.elements);
  held = *value;
  return 0;
}

_KtDriver *driver_find(const char *name) {
  return std::strcmp(name, "kidrvimg") == 0 ? System::current().imageDriver : nullptr;
}
KtStatus driver_control(_KtDriver *, KtNat32, _data *) { return 0; }
KtView view_create() { return reinterpret_cast<KtView>(0x3000); }
KtStatus view_pinhole(KtView view, const KtPoint *from, const KtPoint *to, const KtVector *up, KtEnum projection,
                      KtDouble dimension) {
  System::current().pinholes.push_back({view, *from, *to, *up, static_cast<int>(projection), dimension});
  return 0;
}
KtStatus view_opengl(KtView, const KtMatrix, const KtMatrix) {
  ++System::current().openglViews;
  return 0;
}
KtStatus view_clipping(KtView, KtDouble *near_distance, KtDouble *far_distance) {
  *near_distance = 0.1, *far_distance = 1000;
  return 0;
}
KtStatus control_set(KtNat32 id, _data *v) {
  System::current().kernelControls[id] = *v;
  return 0;
}
KtStatus control_get(KtNat32 id, _data *v) {
  const auto &controls = System::current().kernelControls;
  const auto it = controls.find(id);
  if (it == controls.end() || !v) return KI_STATUS_BAD_ARG;
  *v = it->second;
  return 0;
}
// The comma raises the counter and then returns 0 for success; the three calls below work the same
// way.
KtStatus thread_init() { return ++System::current().threadRenderInits, 0; }
KtStatus thread_term() { return ++System::current().threadRenderTerms, 0; }
KtStatus system_purge() { return ++System::current().systemPurges, 0; }
KtStatus garbage() { return ++System::current().garbageCollects, 0; }

// The primitive under construction. It is null outside a begin_polygonal and end_polygonal pair,
// and the calls that add to it then fail.
Prim *g_building = nullptr;
KtStatus begin_polygonal(KtNat32) {
  g_building = keep(new Prim());
  return 0;
}
KtStatus set_properties(KtInt32 count, const KtNat32 *codes) {
  if (!g_building) return KI_STATUS_BAD_ARG;
  g_building->properties.assign(codes, codes + count);
  return 0;
}
KtStatus vertex_data(void *, KtNat32 code, const _data *value) {
  // Takes a pointer to two floats under this one code. The pairs are kept in call order, with no
  // link to a particular vertex.
  if (!g_building || code != 0x40a || value->type != KI_TYPE_POINTER) return KI_STATUS_BAD_ARG;
  const float *uv = static_cast<const float *>(value->value.ptr);
  g_building->texcoords.push_back({uv[0], uv[1]});
  return 0;
}
KtStatus shadow_receive(KtPrim *p, KtBoolean b) {
  reinterpret_cast<Prim *>(p)->receivesShadow = b != 0;
  return 0;
}
KtPrimFlag get_flags(KtPrim *p) { return reinterpret_cast<Prim *>(p)->flags; }
KtStatus set_flags(KtPrim *p, KtPrimFlag f) {
  reinterpret_cast<Prim *>(p)->flags = f;
  return 0;
}
KtStatus texture_purge() {
  ++System::current().texturePurges;
  return 0;
}

// Transforms are scale records; references and texture spaces are entities.
KtTransform transform_create() {
  auto *t = keep(new Transform());
  System::current().transforms.push_back(t);
  return reinterpret_cast<KtTransform>(t);
}
KtStatus transform_scale(KtTransform t, KtDouble sx, KtDouble sy, KtDouble sz) {
  if (!t) return KI_STATUS_BAD_ARG;
  auto *r = reinterpret_cast<Transform *>(t);
  r->scale[0] = sx, r->scale[1] = sy, r->scale[2] = sz;
  return 0;
}
KtStatus transform_destroy(KtTransform t) {
  if (!t) return KI_STATUS_BAD_ARG;
  reinterpret_cast<Transform *>(t)->destroyed = true;
  return 0;
}
_KtEntity *create_reference(const char *name, _KtEntity *target) {
  if (!target) return nullptr;
  Entity *e = System::current().make(name ? name : "", kReference);
  // The target is kept in the field that copies use for their original, so the entity's class
  // tells a reference from a copy.
  e->copiedFrom = F(target);
  return E(e);
}
_KtEntity *create_texture_space(const char *name, struct _KtShader *shader) {
  Entity *e = System::current().make(name ? name : "", kTextureSpace);
  e->shaderObj = reinterpret_cast<Shader *>(shader);
  return E(e);
}
// Checks that a primitive is open and marks no boundary, so the vertices of all its polygons end
// up in one list.
KtStatus begin_polygon() { return g_building ? 0 : KI_STATUS_BAD_ARG; }
KtStatus add_vertex(void *, const KtPoint *p, const KtVector *) {
  if (!g_building) return KI_STATUS_BAD_ARG;
  g_building->vertices.push_back(*p);
  return 0;
}
KtPrim *end_polygonal() {
  Prim *p = g_building;
  // Cleared before returning, so a second end without a new begin gives null and records nothing.
  g_building = nullptr;
  if (p) System::current().prims.push_back(p);
  return reinterpret_cast<KtPrim *>(p);
}
KtStatus shadow_cast(KtPrim *p, KtBoolean b) {
  reinterpret_cast<Prim *>(p)->castsShadow = b != 0;
  return 0;
}
KtStatus sidedness(KtPrim *p, KtBoolean b) {
  reinterpret_cast<Prim *>(p)->sidedness = b != 0;
  return 0;
}
_pref *ref_create(KtPrim *p) {
  auto *n = keep(new _KtGenericReference{nullptr, p});
  // Lists are circular and a handle stands for the last node, whose `next` is the first. A list of
  // one node therefore points at itself.
  n->next = n;
  return n;
}
_pref *ref_append(_pref *list, _pref *other) {
  if (!list) return other;
  if (!other) return list;
  // Joins two rings by swapping where their last nodes lead. With a1, a2 held by a2 and b1 alone,
  // a2 now leads to b1 and b1 to a1. The result is b1, the new last node, and the order is a1, a2,
  // b1.
  _pref *first = list->next;
  list->next = other->next;
  other->next = first;
  return other;
}

}  // namespace

Entity *Entity::child(const std::string &n, KtNat32 c) const {
  for (Entity *e : children)
    if (!e->destroyed && e->name == n && (!c || e->cls == c)) return e;
  return nullptr;
}

std::vector<Entity *> Entity::childrenOf(KtNat32 c) const {
  std::vector<Entity *> out;
  for (Entity *e : children)
    if (!e->destroyed && e->cls == c) out.push_back(e);
  return out;
}

// An argument set on the entity wins over the one on its shader. For the shader, the index is
// turned back into a name through the string table: 0x301 becomes "sky colour" for a "horizon"
// background. `out` is untouched when nothing is found.
bool Entity::arg(KtNat32 index, _data *out) const {
  if (auto it = args.find(index); it != args.end()) {
    *out = it->second;
    return true;
  }
  // Entities outlive their System, so one may be asked when no string table is left.
  if (!shaderObj || !g_current) return false;
  for (auto &[key, value] : g_current->strings)
    if (value == index && std::get<0>(key) == class_name(shaderObj->cls) && std::get<1>(key) == shaderObj->name)
      if (auto a = shaderObj->args.find(std::get<2>(key)); a != shaderObj->args.end()) {
        *out = a->second;
        return true;
      }
  return false;
}

float Entity::argFloat(KtNat32 index) const {
  _data d = ki::data_none();
  // The float member is read without a check of the type, so the caller has to know that the
  // argument holds a float.
  arg(index, &d);
  return d.value.flt;
}

// A view joining a session moves into it, as the system's does into its views.
KtStatus view_set_session(_KtEntity *view, _KtEntity *session) {
  if (!view || !session) return 0x20000012u;
  Entity *v = F(view);
  Entity *to = F(session);
  // Leaving the old parent's list first keeps the view from being listed under two sessions.
  if (v->parent) std::erase(v->parent->children, v);
  v->parent = to;
  to->children.push_back(v);
  return 0;
}

// The stand-in's primitive entities hold no geometry of their own to shade.
KtStatus prim_set_material(KtPrim *, KtMaterial *) { return 0x20000012u; }

System::System() {
  g_current = this;
  world = keep(new Entity());
  ks::Calls &c = ks::calls();
  // The entries are matched by position and must follow the member order of ks::Calls. Neighbours
  // with the same signature, such as shadow_cast and sidedness, could be swapped without a compile
  // error. KiSmoothStep is taken from the system's own table.
  c = {create_session,  session_set,      create_view,     create_archive,  create_studio,   create_material,
       create_shader_entity, create_background, copy,      destroy,         set_entity,      find,
       children,        ref_next,         ref_entity,      ref_destroy,     mask,            get_variable,
       set_variable,    act,              purge,           string_destroy,  prim_entity,     string_index,
       shader_create,   shader_set,       shader_destroy,  material_create, ks::system_calls().KiSmoothStep, time_create,
       time_date,       time_time,        image_create,    image_read,      image_allocate,  image_deallocate,
       image_destroy,   image_set_attribute, driver_find,      driver_control,  view_create,     control_set,     thread_init,
       thread_term,     system_purge,     garbage,         begin_polygonal, begin_polygon,   add_vertex,
       end_polygonal,   shadow_cast,      sidedness,       ref_create,      ref_append,      view_pinhole,
       view_opengl,     view_clipping,   set_properties,  vertex_data,     shadow_receive,  get_flags,
       set_flags,       texture_purge,   control_get,     transform_create, transform_scale, transform_destroy,
       create_reference, create_texture_space, view_set_session, prim_set_material};
}

// Frees the arrays that image attributes took over, then puts the system's own calls back. One
// System should live at a time, since this clears the shared pointer whichever object set it.
System::~System() {
  for (auto &[image, attributes] : imageAttributes)
    for (auto &[name, value] : attributes)
      if (value.type == KI_TYPE_FLOAT_ARRAY) KiDeallocate(value.value.array.elements);
  ks::calls() = ks::system_calls();
  g_current = nullptr;
}

System &System::current() { return *g_current; }

Entity *System::make(const std::string &name, KtNat32 cls, Entity *parent) {
  auto *e = keep(new Entity());
  e->name = name;
  e->cls = cls;
  if (parent) attach(parent, e);
  return e;
}

// Sets the shader's name and index but no shader record or class, so such an entity answers
// argument reads from its own arguments.
Entity *System::shaderEntity(const std::string &name, KtNat32 cls, const std::string &shader_name, KtNat32 index,
                             Entity *parent) {
  Entity *e = make(name, cls, parent);
  e->shaderName = shader_name;
  e->shader = index;
  return e;
}

}  // namespace fake
