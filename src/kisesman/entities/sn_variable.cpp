// Entity variables: the pre-defined variables every entity answers from its
// handle, item and class, the class variables answered by the class call-backs
// (after the class is selected, rights checked and the entity brought up to date),
// the bit-field operation, and the two-point variables derived from a class's
// first and second points.

#include <cmath>

#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kAccessBits = KI_ENTITY_VAR_QUERY | KI_ENTITY_VAR_OWNER_ACCESS;
constexpr KtDouble kShort = 9.999999747378752e-6;  // 1e-5 in single precision
// The flag bits set_flags accepts from a caller; other bits in the operand are dropped.
constexpr KtNat32 kSettableFlags = 0x0F021BFFu;
// The rights asked about when an application reads the access variable.
constexpr KtNat32 kGrantable = 0x1BFu;
// Masking an id with this keeps its low 16 bits without the bit-field operation bit, so the
// switches below can compare plain keys.
constexpr KtNat32 kNumberBits = 0xFFFFu & ~KI_ENTITY_VAR_BITFIELD_OP;  // the pre-defined id compared

KtNat32 base(KtNat32 id) { return id & kSnVarIdBase; }
bool query(KtNat32 id) { return (id & KI_ENTITY_VAR_QUERY) != 0; }

KtEntityVarFunc get_of(const _KtEntity *e) { return sn_slot<KtEntityVarFunc>(sn_class_of(e), KI_ENTITY_CB_GET_VAR); }
KtEntityVarFunc set_of(const _KtEntity *e) { return sn_slot<KtEntityVarFunc>(sn_class_of(e), KI_ENTITY_CB_SET_VAR); }

// Lets a null handle stand for the default entity of the class the id names. The answer is null
// when the id names no class or the class has no such call-back.
_KtEntity *default_entity(KtNat32 id) {
  auto make = sn_slot<KtEntityDefaultFunc>(sn_var_class(id), KI_ENTITY_CB_DEFAULT);
  return make ? make() : nullptr;
}

// Reports an operation that needs the entity's data while just its header is present, and gives
// the status for the caller to return.
KtStatus header_only(_KtEntity *e, const char *operation) {
  sn::notify(nullptr, KI_NOTIFY_DEBUG, 111, nullptr, ks_sn_entity_get_name_for_output(e), static_cast<const void *>(e),
             ks_sn_string_get_constant(operation));
  return kSnBad;
}

// A missing value is reported as type 0.
KtStatus bad_type(const _data *value, KtType expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value ? value->type : 0u, static_cast<KtNat32>(expected), id);
  return kSnBad;
}

// Marks the entity modified, so the next update pass runs it, and then tells the application. It
// returns 0 so that a setter can end with it.
KtStatus changed(_KtEntity *e, KtNat32 id) {
  ks_sn_entity_set_modified(e);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 114, nullptr, base(id), ks_sn_entity_get_name_for_output(e),
             static_cast<const void *>(e));
  return 0;
}

// The answer of a class's write: a failure is passed on, a note of "nothing to
// report" gives 0 alone, and 0 marks the entity and tells the application (queries
// change nothing and tell nothing).
KtStatus judge_write(_KtEntity *e, KtNat32 id, KtStatus answer) {
  if (KI_FAILED(answer)) return answer;
  // Order matters: failures have already left, so a nonzero answer here is a mere note and is
  // turned into 0 without marking the entity.
  if (answer != 0 || query(id)) return 0;
  return changed(e, id);
}

/* ---- two points -------------------------------------------------------------------------------- */

typedef KtDoublePoint Vec;

Vec add(const Vec &a, const Vec &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec sub(const Vec &a, const Vec &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec scale(const Vec &a, KtDouble k) { return {a.x * k, a.y * k, a.z * k}; }
KtDouble length(const Vec &a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Points and vectors share the same three-number member; the type alone tells a reader which one
// it is.
_data point_value(const Vec &p, KtType type) {
  _data v = ki::data_none();
  v.type = type;
  v.value.dpoint = p;
  return v;
}

// Asks the class itself with the query bit and no value, so nothing is read. Derived answers are
// not considered, which keeps derivation from being built on another derivation. The entity must
// have an item.
bool answers_get(_KtEntity *x, KtNat32 id) {
  KtEntityVarFunc get = get_of(x);
  return get && get(x, x->item->data, id | KI_ENTITY_VAR_QUERY, nullptr) == 0;
}

// The same test for writing; success also proves that a write call-back exists, which write_vec
// relies on.
bool answers_set(_KtEntity *x, KtNat32 id) {
  KtEntityVarFunc set = set_of(x);
  return set && set(x, x->item->data, id | KI_ENTITY_VAR_QUERY, nullptr) == 0;
}

// Whether a derived variable can be read (or written): the direction from the second
// point, the second point from the direction, the unit direction from either.
bool derivable(_KtEntity *x, KtNat32 b, bool (*answers)(_KtEntity *, KtNat32)) {
  switch (b) {
    case KI_ENTITY_VAR_DIRECTION: return answers(x, KI_ENTITY_VAR_POINT_TO);
    case KI_ENTITY_VAR_POINT_TO: return answers(x, KI_ENTITY_VAR_DIRECTION);
    case KI_ENTITY_VAR_UNIT_DIRECTION:
      return answers(x, KI_ENTITY_VAR_DIRECTION) || answers(x, KI_ENTITY_VAR_POINT_TO);
    default: return false;
  }
}

// Declared ahead because read_vec and derive_get call each other.
KtStatus derive_get(_KtEntity *x, KtNat32 id, _data *value);

// A point or vector as the class answers it, or as it is derived.
KtStatus read_vec(_KtEntity *x, KtNat32 id, Vec *out) {
  KtEntityVarFunc get = get_of(x);
  if (!get) return kSnBad;
  _data v = ki::data_none();
  KtStatus s = get(x, x->item->data, id, &v);
  // Derivation is tried only when the class answers "fail" and has a first point. Any other
  // nonzero answer is passed on, and the output is left unwritten.
  if (s == KI_STATUS_FAIL && answers_get(x, KI_ENTITY_VAR_POINT_FROM)) s = derive_get(x, id, &v);
  if (s != 0) return s;
  // Either type is accepted, since both keep their numbers in the same member.
  if (v.type != KI_TYPE_DOUBLE_POINT && v.type != KI_TYPE_DOUBLE_VECTOR) return kSnBad;
  *out = v.value.dpoint;
  return 0;
}

// Computes a variable the class lacks from those it answers itself. The source is queried before
// it is read, which bounds the recursion through read_vec. A query stops at the derivable test and
// touches no coordinates.
KtStatus derive_get(_KtEntity *x, KtNat32 id, _data *value) {
  const KtNat32 b = base(id);
  if (query(id)) return derivable(x, b, answers_get) ? 0 : KI_STATUS_FAIL;
  Vec first{}, second{}, direction{};
  KtStatus s = 0;
  switch (b) {
    case KI_ENTITY_VAR_POINT_TO:
      // First point plus direction: (1,0,0) and (0,2,0) give the second point (1,2,0).
      if (!answers_get(x, KI_ENTITY_VAR_DIRECTION)) return KI_STATUS_FAIL;
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_FROM, &first)) != 0) return s;
      if ((s = read_vec(x, KI_ENTITY_VAR_DIRECTION, &direction)) != 0) return s;
      *value = point_value(add(first, direction), KI_TYPE_DOUBLE_POINT);
      return 0;
    case KI_ENTITY_VAR_DIRECTION:
      // Second point minus first, so the result keeps the distance between them as its length.
      if (!answers_get(x, KI_ENTITY_VAR_POINT_TO)) return KI_STATUS_FAIL;
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_FROM, &first)) != 0) return s;
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_TO, &second)) != 0) return s;
      *value = point_value(sub(second, first), KI_TYPE_DOUBLE_VECTOR);
      return 0;
    case KI_ENTITY_VAR_UNIT_DIRECTION: {
      // The class's own direction is preferred. When it is not answered, or reading it fails, the
      // difference of the two points is used instead.
      if (!(answers_get(x, KI_ENTITY_VAR_DIRECTION) && read_vec(x, KI_ENTITY_VAR_DIRECTION, &direction) == 0)) {
        if (!answers_get(x, KI_ENTITY_VAR_POINT_TO)) return KI_STATUS_FAIL;
        if ((s = read_vec(x, KI_ENTITY_VAR_POINT_FROM, &first)) != 0) return s;
        if ((s = read_vec(x, KI_ENTITY_VAR_POINT_TO, &second)) != 0) return s;
        direction = sub(second, first);
      }
      const KtDouble l = length(direction);
      // Below this length no direction can be told, and the division after it would blow up.
      // Otherwise (0,3,4) with length 5 becomes (0,0.6,0.8).
      if (l < kShort) return kSnBad;
      *value = point_value(scale(direction, 1.0 / l), KI_TYPE_DOUBLE_VECTOR);
      return 0;
    }
    default:
      return KI_STATUS_FAIL;
  }
}

// Accepts a point where a vector is expected and the other way round; a missing value or any other
// type gives false, and the output stays as it was.
bool vec_of(const _data *value, Vec *out) {
  if (!value || (value->type != KI_TYPE_DOUBLE_POINT && value->type != KI_TYPE_DOUBLE_VECTOR)) return false;
  *out = value->value.dpoint;
  return true;
}

// Calls the write call-back without testing for it, so callers must first have made sure that the
// class has one. The returned status is the class's own answer.
KtStatus write_vec(_KtEntity *x, KtNat32 id, const Vec &v, KtType type) {
  _data value = point_value(v, type);
  return set_of(x)(x, x->item->data, id, &value);
}

// The answer 2 stands for "not derived" throughout; other answers are judged by the
// caller as the class's own answer.
KtStatus derive_set(_KtEntity *x, KtNat32 id, _data *value) {
  const KtNat32 b = base(id);
  if (query(id)) return derivable(x, b, answers_set) ? 0 : KI_STATUS_FAIL;
  Vec given{}, first{}, second{};
  KtStatus s = 0;
  switch (b) {
    case KI_ENTITY_VAR_POINT_TO:
      // The class stores a direction, so moving the second point means writing the difference.
      // With the first point at (1,1,0), setting (4,5,0) writes the direction (3,4,0).
      if (!answers_set(x, KI_ENTITY_VAR_DIRECTION)) return KI_STATUS_FAIL;
      if (!vec_of(value, &given)) return bad_type(value, KI_TYPE_DOUBLE_POINT, id);
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_FROM, &first)) != 0) return s;
      return write_vec(x, KI_ENTITY_VAR_DIRECTION, sub(given, first), KI_TYPE_DOUBLE_VECTOR);
    case KI_ENTITY_VAR_DIRECTION:
      if (!answers_set(x, KI_ENTITY_VAR_POINT_TO)) return KI_STATUS_FAIL;
      if (!vec_of(value, &given)) return bad_type(value, KI_TYPE_DOUBLE_VECTOR, id);
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_FROM, &first)) != 0) return s;
      // A direction shorter than the limit puts the second point exactly on the first.
      return write_vec(x, KI_ENTITY_VAR_POINT_TO, length(given) < kShort ? first : add(first, given),
                       KI_TYPE_DOUBLE_POINT);
    case KI_ENTITY_VAR_UNIT_DIRECTION: {
      if (!vec_of(value, &given)) return bad_type(value, KI_TYPE_DOUBLE_VECTOR, id);
      Vec direction{};
      // Keeps the present length and changes the heading. A current direction (3,4,0) has length
      // 5, so writing (0,0,1) stores (0,0,5). The given vector is not normalised, so callers must
      // pass one of length 1 to keep the length.
      if (answers_set(x, KI_ENTITY_VAR_DIRECTION) && read_vec(x, KI_ENTITY_VAR_DIRECTION, &direction) == 0 &&
          length(direction) >= kShort)
        return write_vec(x, KI_ENTITY_VAR_DIRECTION, scale(given, length(direction)), KI_TYPE_DOUBLE_VECTOR);
      // Falls back to moving the second point when the direction cannot be written, cannot be read
      // or is too short. The distance between the two points then serves as the length to keep.
      if (!answers_set(x, KI_ENTITY_VAR_POINT_TO)) return KI_STATUS_FAIL;
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_FROM, &first)) != 0) return s;
      if ((s = read_vec(x, KI_ENTITY_VAR_POINT_TO, &second)) != 0) return s;
      const KtDouble l = length(sub(second, first));
      // Coinciding points have no length to keep, so the write is answered as not derived.
      if (l < kShort) return KI_STATUS_FAIL;
      return write_vec(x, KI_ENTITY_VAR_POINT_TO, add(first, scale(given, l)), KI_TYPE_DOUBLE_POINT);
    }
    default:
      return KI_STATUS_FAIL;
  }
}

// Moves both points by the same offset, which keeps length and heading. A query asks whether the
// class accepts both points, joining the two answers so that 0 needs both to be 0.
KtStatus set_centre(_KtEntity *x, KtNat32 id, _data *value) {
  KtEntityVarFunc set = set_of(x);
  if (!set) return kSnBad;
  if (query(id))
    return set(x, x->item->data, KI_ENTITY_VAR_POINT_FROM | KI_ENTITY_VAR_QUERY, nullptr) |
           set(x, x->item->data, KI_ENTITY_VAR_POINT_TO | KI_ENTITY_VAR_QUERY, nullptr);
  if (!ks_sn_entity_get_access(x, kSnWrite, id & kAccessBits)) return sn_entity_refused(x, kSnWrite, id);
  if (!value || value->type != KI_TYPE_DOUBLE_POINT) return bad_type(value, KI_TYPE_DOUBLE_POINT, id);
  Vec first{}, second{}, centre{};
  KtStatus s = sn_entity_get_points(x, &first, &second, &centre);
  if (s != 0) return s;
  // With points at (0,0,0) and (4,0,0) the centre is (2,0,0). Writing the centre (5,0,0) gives the
  // offset (3,0,0) and new points at x 3 and 7.
  const Vec offset = sub(value->value.dpoint, centre);
  // Both new points come from values read beforehand, so the result does not depend on which write
  // runs first; the | operator does not fix that order. Both writes run even if one fails.
  return write_vec(x, KI_ENTITY_VAR_POINT_FROM, add(first, offset), KI_TYPE_DOUBLE_POINT) |
         write_vec(x, KI_ENTITY_VAR_POINT_TO, add(second, offset), KI_TYPE_DOUBLE_POINT);
}

/* ---- the pre-defined variables --------------------------------------------------------------------- */

KtStatus new_string(const char *text, _data *value) {
  char *copy = text ? ks_sn_string_new(text) : nullptr;
  // A null text ends here as well, so callers may pass the result of a lookup or conversion
  // unchecked.
  if (!copy) return kSnNoMemory;
  *value = ki::data_string(copy);
  return 0;
}

KtStatus path_of(_KtEntity *e, KtBoolean raw, _data *value) {
  char path[kSnPathSize];
  KtStatus s = sn_entity_get_path(e, raw, path, sizeof path);
  // The path is built in a local buffer, so the answer must be a copy that outlives this call.
  return KI_FAILED(s) ? s : new_string(path, value);
}

KtStatus capabilities(_KtEntity *x, _data *value) {
  _data index = ki::data_none();
  index.type = KI_TYPE_ENUM_ARRAY;
  KtEntityVarFunc get = get_of(x);
  _KtMask mask = nullptr;
  // The low 16 bits hold the shader index, and 0 there means there is no shader to ask. In that
  // case, or when the shader gives no list, the mask of the entity's type is used.
  if (get && get(x, x->item->data, KI_ENTITY_VAR_SHADER_INDEX, &index) == 0 && (index.value.nat32 & 0xFFFFu)) {
    KtNat32 count = 0;
    const KtNat32 *list = nullptr;
    if (ks_sn_shader_get_capabilities(nullptr, index.value.nat32 & 0xFFFFu, &count, &list) == 0)
      mask = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(count), list);
  }
  if (!mask) mask = ks_sn_entity_type_get_caps_mask(sn_type_of(x), 0);
  *value = ki::data_ptr(mask);
  return 0;
}

KtStatus child_mask(_KtEntity *x, _data *value) {
  KtEntityVarFunc get = get_of(x);
  // The query comes first so that an entity whose class has no mask of its own is not brought up
  // to date for nothing. Such an entity gets the class's fixed mask, or the empty mask when it has
  // no class.
  if (get && get(x, x->item->data, KI_ENTITY_VAR_CHILD_MASK | KI_ENTITY_VAR_QUERY, nullptr) == 0) {
    ks_sn_entity_update_state(x, 0, nullptr);
    return get(x, x->item->data, KI_ENTITY_VAR_CHILD_MASK, value);
  }
  *value = ki::data_ptr(x->item->entity_class ? x->item->entity_class->child_mask : KI_MASK_NONE);
  return 0;
}

KtNat32 plain_name_id(const _KtEntity *e) {
  KtSnTableId table = KI_SN_TABLE_NONE;
  const char *rest = nullptr;
  const KtNat32 n = ks_sn_messages_get_name_id(e->name, &table, &rest);
  // A name that is more than its id, with text left over after it, answers 0.
  return n && (!rest || ks_sn_string_functions()->is_null(rest)) ? n : 0;
}

// The ids answered on the entity passed in; the others on what a reference leads to.
bool on_entity_itself(KtNat32 key) {
  switch (key) {
    case KI_ENTITY_VAR_PARENT: case KI_ENTITY_VAR_TARGET: case KI_ENTITY_VAR_DATA: case KI_ENTITY_VAR_RESOLVED:
    case KI_ENTITY_VAR_UPDATE_STATE: case KI_ENTITY_VAR_NAME: case KI_ENTITY_VAR_STATE: case KI_ENTITY_VAR_NAME_ID:
      return true;
    default:
      return false;
  }
}

// Tested before anything else in get_pre_defined, for queries too. A key added to the switch there
// must also be listed here, or it is refused before the switch is reached.
bool supported_read(KtNat32 key) {
  switch (key) {
    case 2: case 4: case 5: case 6: case 7: case 8: case 10: case 11: case 15: case 16: case 17: case 18: case 19:
    case 24: case 25: case 26: case 27: case 28: case 34: case 35:
    case KI_ENTITY_VAR_NAME: case KI_ENTITY_VAR_STATE: case KI_ENTITY_VAR_FLAGS: case KI_ENTITY_VAR_ID:
    case KI_ENTITY_VAR_USER: case KI_ENTITY_VAR_GROUP: case KI_ENTITY_VAR_NAME_ID: case KI_ENTITY_VAR_CENTRE:
      return true;
    default:
      return false;
  }
}

// Works in three steps: choose the entity that answers, settle a query, then read. Keys listed in
// on_entity_itself use the handle passed in, and the rest use the end of the reference chain.
KtStatus get_pre_defined(_KtEntity *e, KtNat32 id, _data *value) {
  const KtNat32 key = id & kNumberBits;
  if (!supported_read(key)) return kSnBad;
  if (!e->item) return kSnBad;  // a handle destroyed before
  _KtEntity *x = e;
  const bool follows_class = sn_slot<KtEntityFollowFunc>(sn_class_of(e), KI_ENTITY_CB_FOLLOW) != nullptr;
  if (on_entity_itself(key)) {
    const bool dead = sn_destroyed(e);
    // For the keys on the handle itself a destroyed entity is refused case by case: what a
    // reference leads to, the followed update state and the data are refused, while the name and
    // the parent go on to the switch.
    if ((key == KI_ENTITY_VAR_TARGET || key == KI_ENTITY_VAR_RESOLVED) && dead && follows_class) return kSnBad;
    if (key == KI_ENTITY_VAR_UPDATE_STATE && dead && !(id & KI_ENTITY_VAR_NO_FOLLOW)) return kSnBad;
    if (key == KI_ENTITY_VAR_DATA && dead) return kSnBad;
    if ((key == KI_ENTITY_VAR_DATA || (key == KI_ENTITY_VAR_TARGET && sn_entity_is_reference(e))) && sn_header_only(e))
      return header_only(e, "KiEntityGetVariable()");
  } else {
    if (sn_destroyed(e)) return kSnBad;
    // The no-follow bit makes the reference itself answer instead of the entity it leads to.
    if (!(id & KI_ENTITY_VAR_NO_FOLLOW)) x = sn_entity_follow_to_end(e);
    if (!x || sn_destroyed(x) || !x->item) return kSnBad;
  }
  if (query(id)) {
    // A supported key is enough for a query, so rights are not checked. The centre is the
    // exception, because it exists only where both points can be read.
    if (key != KI_ENTITY_VAR_CENTRE) return 0;
    Vec a{}, b{}, c{};
    return sn_entity_get_points(x, &a, &b, &c);
  }
  if (!value) return kSnBad;
  KtEntityItem *item = x->item;
  KtEntityClass *c = item ? item->entity_class : nullptr;
  switch (key) {
    case KI_ENTITY_VAR_PARENT: *value = ki::data_ptr(e->parent); return 0;
    case KI_ENTITY_VAR_TARGET:
      *value = ki::data_ptr(sn_entity_is_reference(e) ? sn_entity_follow(nullptr, e, 0, nullptr) : e);
      return 0;
    case KI_ENTITY_VAR_DATA:
      if (!ks_sn_entity_get_access(e, kSnRead, id & kAccessBits)) return sn_entity_access_failure(e, kSnRead);
      // Brought up to date before the pointer is handed out, so the application sees data that
      // matches the present inputs. The right to read is checked first, so a refused reader starts
      // no update.
      ks_sn_entity_update_state(e, 0, nullptr);
      *value = ki::data_ptr(e->item->data);
      return 0;
    case KI_ENTITY_VAR_RESOLVED: {
      _KtEntity *r = sn_entity_follow_to_end(e);
      if (!r) return kSnBad;
      *value = ki::data_ptr(r);
      return 0;
    }
    case KI_ENTITY_VAR_ARCHIVE: {
      _KtEntity *a = sn_entity_get_archive(x, 0);
      *value = ki::data_ptr(reinterpret_cast<uintptr_t>(a) == kSnNoArchive ? nullptr : a);
      return 0;
    }
    case KI_ENTITY_VAR_PATH: return path_of(x, 0, value);
    case KI_ENTITY_VAR_RAW_PATH: return path_of(x, 1, value);
    case KI_ENTITY_VAR_ACCESS:
      *value = ki::data_bits(ks_sn_entity_get_access(x, kGrantable, KI_ENTITY_VAR_QUERY));
      return 0;
    case KI_ENTITY_VAR_USE_COUNT: *value = ki::data_nat32(ks_sn_item_use_count(item)); return 0;
    case KI_ENTITY_VAR_REFERENCE_COUNT: *value = ki::data_nat32(item->reference_count); return 0;
    case KI_ENTITY_VAR_USER_CLASS:
      *value = ki::data_ptr(c && c->class_type >= KI_ENTITY_BUILTIN_SLOTS ? c : nullptr);
      return 0;
    case KI_ENTITY_VAR_TYPE: *value = ki::data_nat32(c ? c->class_type : 0); return 0;
    case KI_ENTITY_VAR_CLASS_NAME:
      return new_string(c && c->name ? ks_sn_ascii_convert(c->name) : nullptr, value);
    case KI_ENTITY_VAR_CLASS_IMAGE: *value = ki::data_ptr(c ? c->image : nullptr); return 0;
    case KI_ENTITY_VAR_IMAGE: return sn_entity_get_image(x, 1, value);
    case KI_ENTITY_VAR_CHILD_MASK: return child_mask(x, value);
    case KI_ENTITY_VAR_UPDATE_STATE: {
      // Starts from the entity's own state. A reference passes the value on to the follow call,
      // unless the id asks not to follow.
      KtNat32 highest = e->item->update_state;
      if (!(id & KI_ENTITY_VAR_NO_FOLLOW) && sn_entity_is_reference(e)) sn_entity_follow(nullptr, e, 1, &highest);
      *value = ki::data_nat32(highest);
      return 0;
    }
    case KI_ENTITY_VAR_ROOT: *value = ki::data_ptr(ks_sn_entity_get_ancestor(x, 0)); return 0;
    case KI_ENTITY_VAR_ROOT_FLAGS:
      *value = ki::data_bits(ks_sn_archive_root_get_flags(ks_sn_entity_get_ancestor(x, 0)));
      return 0;
    case KI_ENTITY_VAR_CAPABILITIES: return capabilities(x, value);
    case KI_ENTITY_VAR_NAME: {
      char name[kSnNameSize];
      KtStatus s = ks_sn_entity_get_name(e, name);
      return KI_FAILED(s) ? s : new_string(name, value);
    }
    case KI_ENTITY_VAR_STATE:
      if (sn_destroyed(e)) return kSnBad;
      *value = ki::data_ptr(reinterpret_cast<void *>(static_cast<uintptr_t>(e->state)));
      return 0;
    case KI_ENTITY_VAR_FLAGS: *value = ki::data_bits(item->flags); return 0;
    case KI_ENTITY_VAR_ID: *value = ki::data_nat32(item->id); return 0;
    // One number holds both owner parts: the user in the low bits and the group above
    // kSnGroupShift.
    case KI_ENTITY_VAR_USER: *value = ki::data_nat32(item->user_spec & kSnUserBits); return 0;
    case KI_ENTITY_VAR_GROUP: *value = ki::data_nat32(item->user_spec >> kSnGroupShift); return 0;
    case KI_ENTITY_VAR_NAME_ID: *value = ki::data_nat32(plain_name_id(e)); return 0;
    case KI_ENTITY_VAR_CENTRE: {
      Vec a{}, b{}, centre{};
      KtStatus s = sn_entity_get_points(x, &a, &b, &centre);
      if (s != 0) return s;
      *value = point_value(centre, KI_TYPE_DOUBLE_POINT);
      return 0;
    }
    default:
      return kSnBad;
  }
}

KtStatus expect(const _data *value, KtType type, KtNat32 id) {
  // The type must match exactly. Unlike vec_of, nothing related is accepted, and a missing value
  // is reported as a wrong type.
  return value && value->type == type ? 0 : bad_type(value, type, id);
}

// Changing the flags: only the mark that applications set freely needs no right; a
// change of anything else needs the change right and is refused inside a read-only
// archive.
KtStatus set_flags(_KtEntity *x, KtNat32 id, const _data *value, bool *quiet) {
  // The caller must have checked the value's type. The word carries two things: the flags to
  // change and, in separate bits, whether to add or remove them.
  const KtNat32 bits = value->value.bits;
  const KtNat32 operand = bits & kSettableFlags;
  const KtNat32 operation = bits & (KI_ENTITY_ADD_FLAGS | KI_ENTITY_REMOVE_FLAGS);
  KtEntityItem *item = x->item;
  // The mark without an add or remove operation does not count, since it would replace the other
  // flags as well.
  const bool mark_only = operand == KI_ENTITY_MARKED && operation != 0;
  if (!mark_only) {
    if (!ks_sn_entity_get_access(x, kSnChange, id & kAccessBits)) return sn_entity_access_failure(x, kSnChange);
    if (sn_entity_is_in_read_only_archive(x)) return sn_entity_access_failure(x, kSnWrite);
  }
  // Without an operation the operand replaces the flags, and of the old ones just the read-only
  // set survives. With an operation, the named flags are added or removed and the rest stay.
  if (operation == 0)
    item->flags = operand | (item->flags & KI_ENTITY_FLAGS_READ_ONLY);
  else
    ks_sn_flags_set(&item->flags, operation | operand);
  *quiet = mark_only;
  return 0;
}

KtStatus set_pre_defined(_KtEntity *e, KtNat32 id, _data *value) {
  // Deferred data is brought in before any write, so that it cannot arrive later over the new
  // value.
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  const KtNat32 key = id & kNumberBits;
  _KtEntity *x = e;
  // State, name and name id belong to the handle passed in. The other keys write to the item at
  // the end of the reference chain.
  if (key != KI_ENTITY_VAR_STATE && key != KI_ENTITY_VAR_NAME_ID && key != KI_ENTITY_VAR_NAME) {
    if (!(id & KI_ENTITY_VAR_NO_FOLLOW)) x = sn_entity_follow_to_end(e);
    if (!x || sn_destroyed(x) || !x->item) return kSnBad;
  }
  // The two writes' answers, joined, are judged as a class's own answer.
  if (key == KI_ENTITY_VAR_CENTRE) return judge_write(x, id, set_centre(x, id, value));
  const KtNat32 access = id & kAccessBits;
  bool quiet = false;
  KtStatus s = 0;
  switch (key) {
    case KI_ENTITY_VAR_STATE:
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_POINTER, id)) != 0) return s;
      // States are numbered up to this last one. The comparison is made at full pointer width,
      // before the value is narrowed to 32 bits.
      if (reinterpret_cast<uintptr_t>(value->value.ptr) > KI_ENTITY_STATE_RESTORE_ERROR) return kSnBad;
      x->state = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(value->value.ptr));
      break;
    case KI_ENTITY_VAR_NAME_ID:
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_NAT32, id)) != 0) return s;
      if (!ks_sn_entity_get_access(x, kSnWrite, access)) return sn_entity_access_failure(x, kSnWrite);
      // Zero goes through its own call instead of being set as an ordinary id.
      s = value->value.nat32 ? sn_entity_set_name_id(x, value->value.nat32) : sn_entity_set_zero_name_id(x);
      if (KI_FAILED(s)) return s;
      break;
    case KI_ENTITY_VAR_NAME: {
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_STRING, id)) != 0) return s;
      if (!ks_sn_entity_get_access(x, kSnWrite, access)) return sn_entity_access_failure(x, kSnWrite);
      // An entity cannot be renamed to nothing: both a null pointer and an empty string are
      // refused.
      if (!value->value.string || ks_sn_string_functions()->is_null(value->value.string)) return kSnBad;
      // The rename tells the application itself.
      return sn_entity_rename(x, x->parent, value->value.string);
    }
    case KI_ENTITY_VAR_FLAGS:
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_BITFIELD, id)) != 0) return s;
      if ((s = set_flags(x, id, value, &quiet)) != 0) return s;
      if (quiet) return 0;
      break;
    case KI_ENTITY_VAR_ID:
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_NAT32, id)) != 0) return s;
      if (!ks_sn_entity_get_access(x, kSnWrite, access)) return sn_entity_access_failure(x, kSnWrite);
      // The id is kept in 16 bits, so callers must stay within 0 to 65535; 70000 would be stored
      // as 4464.
      x->item->id = static_cast<KtNat16>(value->value.nat32);
      break;
    case KI_ENTITY_VAR_USER: {
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_NAT32, id)) != 0) return s;
      const KtApplContext *c = ks_sn_appl();
      // Changing the owner takes user 0, or no application context at all; the entity's own rights
      // are not consulted.
      if (c && c->current_user != 0) return sn_entity_access_failure(x, kSnSetOwner);
      // The group part above the user bits is kept, and user bits beyond the mask are dropped.
      x->item->user_spec = (x->item->user_spec & ~kSnUserBits) | (value->value.nat32 & kSnUserBits);
      break;
    }
    case KI_ENTITY_VAR_GROUP:
      if (query(id)) return 0;
      if ((s = expect(value, KI_TYPE_NAT32, id)) != 0) return s;
      if (!ks_sn_entity_get_access(x, kSnChange, access)) return sn_entity_access_failure(x, kSnChange);
      // The reverse of the user case: the user bits stay and everything above them is replaced.
      x->item->user_spec = (x->item->user_spec & kSnUserBits) | (value->value.nat32 << kSnGroupShift);
      break;
    default:
      return kSnBad;
  }
  return changed(x, id);
}

// The entity whose class answers the id: the entity, or where a reference leads
// when the id names another class. Null when there is none.
_KtEntity *select_class(_KtEntity *e, KtNat32 id) {
  const KtNat32 type = sn_var_class_type(id);
  // The common case is settled without following anything.
  if (type == sn_type_of(e)) return e;
  _KtEntity *x = e;
  if (!(id & KI_ENTITY_VAR_NO_FOLLOW) && sn_entity_is_reference(e)) x = sn_entity_follow(nullptr, e, 1, nullptr);
  // An id with class type 0 fits any class. Otherwise the entity reached must be of the type the
  // id names, or there is nobody to answer.
  if (!x || !x->item || (type && type != sn_type_of(x))) return nullptr;
  return x;
}

}  // namespace

KtEntityClass *sn_var_class(KtNat32 id) {
  const KtNat32 type = sn_var_class_type(id);
  // Type 0 names no class, and the numbers between the built-in slots and the first user type
  // belong to none, so they are turned away before the lookup.
  if (type == 0 || (type >= KI_ENTITY_BUILTIN_SLOTS && type < KI_ENTITY_USER_TYPE_BASE)) return nullptr;
  return ks_sn_entity_type_get_class(type);
}

_KtEntity *sn_entity_select(_KtEntity *e, KtNat32 id) { return select_class(e, id); }

/* ---- reading ------------------------------------------------------------------------------------------ */

KtStatus sn_entity_get_image(_KtEntity *e, KtBoolean use_class_image, _data *value) {
  KtSnModule *m = ks_sn_module();
  KtEntityVarFunc get = get_of(e);
  void *image = nullptr;
  if (m && get && get(e, e->item->data, KI_ENTITY_VAR_OWN_IMAGE | KI_ENTITY_VAR_QUERY, nullptr) == 0) {
    const KtBoolean thumbnails = m->thumbnails;
    // Thumbnails are switched off for the first read, so that a full image is preferred. The
    // setting is module-wide and is restored before the failure test, so that an early return
    // cannot leave it off.
    m->thumbnails = 0;
    _data v = ki::data_none();
    KtStatus s = get(e, e->item->data, KI_ENTITY_VAR_OWN_IMAGE, &v);
    m->thumbnails = thumbnails;
    if (KI_FAILED(s)) return s;
    image = s == 0 ? v.value.ptr : nullptr;
    // The second try makes sense only if thumbnails were on to begin with. The forced update gives
    // the class a chance to make one, and the read is then repeated with the setting restored.
    if (!image && thumbnails) {
      ks_sn_entity_update_state(e, kSnUpdateForce, nullptr);
      v = ki::data_none();
      s = get(e, e->item->data, KI_ENTITY_VAR_OWN_IMAGE, &v);
      if (KI_FAILED(s)) return s;
      image = s == 0 ? v.value.ptr : nullptr;
    }
  }
  if (!image && use_class_image && e->item->entity_class) image = e->item->entity_class->image;
  *value = ki::data_ptr(image);
  return 0;
}

// Either point may be the class's own or derived. The outputs are written after both reads
// succeed, and each may be null. The centre is the midpoint: (0,0,0) and (4,2,0) give (2,1,0).
KtStatus sn_entity_get_points(_KtEntity *e, KtDoublePoint *first, KtDoublePoint *second, KtDoublePoint *centre) {
  if (!e || !e->item || !get_of(e)) return kSnBad;
  Vec a{}, b{};
  KtStatus s = read_vec(e, KI_ENTITY_VAR_POINT_TO, &b);
  if (s != 0) return s;
  if ((s = read_vec(e, KI_ENTITY_VAR_POINT_FROM, &a)) != 0) return s;
  if (first) *first = a;
  if (second) *second = b;
  if (centre) *centre = scale(add(a, b), 0.5);
  return 0;
}

// The material, texture space and radiosity refinement (0x42, 0x43, 0x44) are
// answered by the class of the entity a reference leads to.
static bool class_answered(KtNat32 id) {
  // The no-follow bit is removed before comparing, so these variables are recognised with or
  // without it.
  const KtNat32 b = id & kSnVarIdBase & ~KI_ENTITY_VAR_NO_FOLLOW;
  return b == KI_ENTITY_VAR_MATERIAL || b == KI_ENTITY_VAR_TEXTURE_SPACE || b == KI_ENTITY_VAR_RADIOSITY;
}

namespace {

// Who answers a read or a query of `id`, and the id with the reader's rights settled
// (a query is granted as a read is).
struct Asked {
  // Filled in by ask and used by answer, which relies on the entity being alive and the call-back
  // being present.
  _KtEntity *x;
  KtEntityVarFunc get;
  KtNat32 id;
};

// Finds who answers and settles the rights, without reading anything. Material, texture space and
// radiosity go to the end of the reference chain; other ids go to the entity whose class the id
// names.
KtStatus ask(_KtEntity *e, KtNat32 id, bool class_answers, Asked *out) {
  if (sn_destroyed(e) || !e->item) return kSnBad;
  _KtEntity *x = class_answers ? ((id & KI_ENTITY_VAR_NO_FOLLOW) ? e : sn_entity_follow_to_end(e))
                 : sn_var_class_type(id) == sn_type_of(e) ? e
                                                          : select_class(e, id);
  if (!x || sn_destroyed(x) || !x->item) return kSnBad;
  KtEntityVarFunc get = get_of(x);
  if (!get) return kSnBad;
  const KtNat32 b = base(id);
  // The own image and the shader index are answered without a check of rights.
  if (b != KI_ENTITY_VAR_OWN_IMAGE && b != KI_ENTITY_VAR_SHADER_INDEX) {
    // Both rights in one check: each is granted as it would be alone.
    const KtNat32 granted = ks_sn_entity_get_access(x, kSnRead | kSnWrite, id & kAccessBits);
    if (!(granted & kSnRead)) return sn_entity_refused(x, kSnRead, id);
    // The owner-access bit is rewritten from the rights just found, whatever the caller passed.
    // The class call-back sees it set when the reader may read but not write.
    if (granted & kSnWrite)
      id &= ~KI_ENTITY_VAR_OWNER_ACCESS;
    else
      id |= KI_ENTITY_VAR_OWNER_ACCESS;
  }
  *out = {x, get, id};
  return 0;
}

KtStatus answer(const Asked &a, _data *value) {
  _KtEntity *x = a.x;
  const KtNat32 id = a.id, b = base(id);
  // A query is still allowed on an entity with just its header, since it needs no data.
  if (sn_header_only(x) && !query(id)) return header_only(x, "KiEntityGetVariable()");
  if (!query(id)) {
    // The entity is updated before the read, so the class answers from current data. The own image
    // is left out because sn_entity_get_image starts an update itself when it needs one.
    if (b != KI_ENTITY_VAR_OWN_IMAGE && b != KI_ENTITY_VAR_SHADER_INDEX && b != KI_ENTITY_VAR_SHADER_CLASS)
      ks_sn_entity_update_state(x, 0, nullptr);
    if (b == KI_ENTITY_VAR_OWN_IMAGE) return value ? sn_entity_get_image(x, 0, value) : kSnBad;
  }
  const KtStatus s = a.get(x, x->item->data, id, value);
  // Derivation is a last resort for classes that do not know the variable. It needs a first point,
  // so classes without one keep the plain "fail".
  if (s != KI_STATUS_FAIL) return s;
  return answers_get(x, KI_ENTITY_VAR_POINT_FROM) ? derive_get(x, id, value) : KI_STATUS_FAIL;
}

}  // namespace

KtStatus ks_sn_entity_get_variable(_KtEntity *e, KtNat32 id, _data *value) {
  // Deferred data comes in first, because the item and its class are looked at from here on.
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (!e) {
    e = default_entity(id);
    if (!e) return kSnBad;
  }
  const bool class_answers = class_answered(id);
  // Three variables are sent on to the class even though they count as pre-defined, so that test
  // must be combined with this one.
  if (sn_var_pre_defined(id) && !class_answers) return get_pre_defined(e, id, value);
  Asked a{};
  const KtStatus s = ask(e, id, class_answers, &a);
  return s ? s : answer(a, value);
}

// Returns the status of the query. The read status is written only when the query gives 0, so
// callers must look at the returned status first.
KtStatus ks_sn_entity_query_then_get(_KtEntity *e, KtNat32 id, _data *value, KtStatus *read) {
  // These cases take the plain route of two complete calls. The shorter route below serves only
  // the variables that class_answered names.
  if (!e || query(id) || !class_answered(id)) {
    const KtStatus s = ks_sn_entity_get_variable(e, id | KI_ENTITY_VAR_QUERY, nullptr);
    if (s == 0) *read = ks_sn_entity_get_variable(e, id, value);
    return s;
  }
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // The read right after the query would find the same entity with the same rights:
  // nothing between them changes either.
  Asked a{};
  KtStatus s = ask(e, id | KI_ENTITY_VAR_QUERY, true, &a);
  // The query needs no value, so null is passed.
  if (s == 0) s = answer(a, nullptr);
  if (s != 0) return s;
  // Just the query bit is removed; the entity, the call-back and the owner-access bit that ask
  // settled are used again for the read.
  a.id &= ~KI_ENTITY_VAR_QUERY;
  *read = answer(a, value);
  return 0;
}

/* ---- writing ------------------------------------------------------------------------------------------ */

KtStatus ks_sn_entity_set_variable(_KtEntity *e, KtNat32 id, _data *value) {
  if (sn_destroyed(e)) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // The caller must set the writeable bit in the id; this is tested before the null handle is
  // resolved, so a wrong id does not create a default entity.
  if (!(id & KI_ENTITY_VAR_WRITEABLE)) {
    ks_sn_session_output_message(nullptr, "Entity variable %u for 0x%p is not writeable\n", id,
                                 static_cast<const void *>(e));
    return kSnBad;
  }
  if (!e) {
    e = default_entity(id);
    if (!e || sn_destroyed(e)) return kSnBad;
  }
  if (!e->item) return kSnBad;
  if (sn_header_only(e)) return header_only(e, "KiEntitySetVariable()");
  // Only a query may come without a value.
  if (!query(id) && !value) return kSnBad;
  if (sn_var_pre_defined(id)) return set_pre_defined(e, id, value);
  // Inherited data must be detached before the class is selected and written. A query changes
  // nothing, so it leaves the inheritance in place.
  if (!query(id) && (e->item->flags & KI_ENTITY_INHERITED) && KI_FAILED(sn_entity_disinherit(e))) return kSnBad;
  _KtEntity *x = select_class(e, id);
  KtEntityVarFunc set = x ? set_of(x) : nullptr;
  if (!set) return kSnBad;
  if (!ks_sn_entity_get_access(x, kSnWrite, id & kAccessBits)) return sn_entity_refused(x, kSnWrite, id);
  // The write right has been granted, so the class is not told to restrict the caller.
  id &= ~KI_ENTITY_VAR_OWNER_ACCESS;
  KtEntityVarFunc get = get_of(x);
  // Only a bit-field value is combined with the current one: a value of another
  // type (a mask handle, say) is never read as operation bits.
  if ((id & KI_ENTITY_VAR_BITFIELD_OP) && get && value && value->type == KI_TYPE_BITFIELD &&
      (value->value.bits >> 30) != 0) {
    _data current = ki::data_none();
    // The current flags come straight from the class, without an update. If they cannot be read
    // there is nothing to combine with, and the write is refused.
    if (get(x, x->item->data, id & ~KI_ENTITY_VAR_QUERY, &current) != 0) return kSnBad;
    ks_sn_flags_set(&current.value.bits, value->value.bits);
    *value = ki::data_bits(current.value.bits);
  }
  KtStatus s = set(x, x->item->data, id, value);
  // The same fallback as for reading: a class that does not know the variable but has a first
  // point may take it in derived form.
  if (s == KI_STATUS_FAIL && answers_get(x, KI_ENTITY_VAR_POINT_FROM)) s = derive_set(x, id, value);
  // Returned before judge_write, so a variable nobody takes leaves the entity unmarked and the
  // application untold.
  if (s == KI_STATUS_FAIL) return s;
  return judge_write(x, id, s);
}
