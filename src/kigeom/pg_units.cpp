// Length units: the table of units, the current unit into whose scale lengths
// and areas are converted to metres, and the display unit.

#include <new>

#include "pg_internal.h"

namespace {

// Builds a collection of unit records at start-up and keeps pointers into it for the current,
// display and application-defined units. A control call finds a record by id and publishes its
// pointer; the scaling calls load the current pointer and multiply the caller's value by one of
// the record's ready-made factors. The collection owns the records, so the pointers are valid only
// until it is destroyed. Metres is the fallback when a requested current unit or scale is not
// accepted.
constexpr const char *kCollectionName = "Kestrova Units";
constexpr KtNat32 kUnitKind = KI_KIND_NAMED_COLLECTABLE;

struct UnitRow {
  KtNat32 id;
  const char *name;
  double scale;  // metres per unit, exact by definition
};

// Scales by the exact definitions (the inch is 25.4 mm); the four stored numbers are
// the single-precision roundings of the scale, its inverse, square and inverse square.
constexpr UnitRow kRows[] = {
    {KI_UNITS_INCHES, "inches", 0.0254},
    {KI_UNITS_FEET, "feet", 0.3048},
    {KI_UNITS_YARDS, "yards", 0.9144},
    {KI_UNITS_MILES, "miles", 1609.344},
    {KI_UNITS_MILLIMETRES, "millimetres", 0.001},
    {KI_UNITS_CENTIMETRES, "centimetres", 0.01},
    {KI_UNITS_METRES, "metres", 1.0},
    {KI_UNITS_KILOMETRES, "kilometres", 1000.0},
    {KI_UNITS_MICROMETRES, "micrometres", 1e-6},
    {KI_UNITS_NANOMETRES, "nanometres", 1e-9},
    {KI_UNITS_APPLICATION, "application defined", 0.0},
};

// Each factor is worked out in double and rounded once, so the square is not the square of an
// already rounded scale. For feet, 0.3048 gives an inverse of about 3.28084 and a square of about
// 0.092903. Zero has no inverse, so all four factors become 0.
void set_scale(PgUnit *u, double scale) {
  if (scale == 0.0) {
    u->scale = u->inverse = u->square = u->inverse_square = 0.0f;
    return;
  }
  u->scale = static_cast<KtFloat>(scale);
  u->inverse = static_cast<KtFloat>(1.0 / scale);
  u->square = static_cast<KtFloat>(scale * scale);
  u->inverse_square = static_cast<KtFloat>(1.0 / (scale * scale));
}

// Serves as the collection's destroy call-back and also frees a record that was never added. The
// name goes first because its pointer lives in the record.
KtStatus unit_destroy(void *element, KtNat32) {
  auto *u = static_cast<PgUnit *>(element);
  KiDeallocate(u->name);
  KiDeallocate(u);
  return 0;
}

// Returns null with nothing left allocated if either allocation fails. The name is a copy, so
// unit_destroy can free it.
PgUnit *unit_new(const UnitRow &row) {
  auto *u = static_cast<PgUnit *>(KiAllocate(sizeof(PgUnit)));
  if (!u) return nullptr;
  const size_t n = std::strlen(row.name) + 1;
  u->name = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (!u->name) {
    KiDeallocate(u);
    return nullptr;
  }
  std::memcpy(u->name, row.name, n);
  u->header = kUnitKind;
  u->id = row.id;
  set_scale(u, row.scale);
  return u;
}

// Null covers a missing module, table or key as well as an id that matches nothing. The record
// found still belongs to the collection.
PgUnit *search(const _data *key) {
  PgVars *v = g_pg;
  if (!v || !v->units || !key) return nullptr;
  void *element = nullptr;
  KtNat32 position = 0;
  if (KiCollectionSearchBy(v->units, KI_COLLECTION_INDEX_ID, key, KI_COLLECTION_SEARCH_EXACT, &position,
                           &element) != 0)
    return nullptr;
  return static_cast<PgUnit *>(element);
}

PgUnit *metres() {
  _data key = ki::data_nat32(KI_UNITS_METRES);
  key.type = KI_TYPE_ENUM;
  return search(&key);
}

_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// The acquire load pairs with the release stores, so a thread that sees a newly published pointer
// also sees what was written to the record before it.
inline PgUnit *current() { return g_pg ? g_pg->current_unit.load(std::memory_order_acquire) : nullptr; }

// The member pointer picks the factor. With inches current, 10 becomes 0.254 through scale and
// 0.0064516 through square. On failure the value is left as it was.
KtStatus scale_by(KtFloat *value, KtFloat PgUnit::*field) {
  PgUnit *u = current();
  if (!value || !u) return KI_STATUS_BAD_ARG;
  *value *= u->*field;
  return 0;
}

}  // namespace

KtStatus ks_pg_init_units(void) {
  PgVars *v = g_pg;
  if (!v) return KI_STATUS_BAD_ARG;
  v->units = KiCollectionCreate(kCollectionName);
  if (!v->units) return KI_STATUS_NO_MEMORY;
  for (const UnitRow &row : kRows) {
    PgUnit *u = unit_new(row);
    KtStatus s = u ? KiCollectionAddElement(v->units, u) : KI_STATUS_NO_MEMORY;
    if (s) {
      // This record is not in the collection, so ks_pg_term_units would not reach it; that call
      // frees the ones added earlier.
      if (u) unit_destroy(u, 0);
      ks_pg_term_units();
      return s;
    }
    if (row.id == KI_UNITS_APPLICATION) v->application_unit = u;
  }
  PgUnit *m = metres();
  v->current_unit.store(m, std::memory_order_release);
  v->display_unit.store(nullptr, std::memory_order_release);
  return m ? 0 : KI_STATUS_BAD_ARG;
}

// Also cleans up after a half-finished start-up. Clearing units at the end makes a second call
// return 0 at once.
KtStatus ks_pg_term_units(void) {
  PgVars *v = g_pg;
  if (!v || !v->units) return 0;
  v->current_unit.store(nullptr, std::memory_order_release);
  v->display_unit.store(nullptr, std::memory_order_release);
  v->application_unit = nullptr;
  KtStatus s = KiCollectionDestroy(v->units, unit_destroy);
  v->units = nullptr;
  return s;
}

// An unknown id answers 0 with a null unit, so callers must test the pointer and not just the
// status.
KtStatus ks_pg_get_units(KtNat32 id, PgUnit **unit) {
  if (!unit) return KI_STATUS_BAD_ARG;
  *unit = nullptr;
  if (id == KI_UNITS_CURRENT) {
    *unit = current();
    return *unit ? 0 : KI_STATUS_BAD_ARG;
  }
  _data key = enum_value(id);
  *unit = search(&key);
  return 0;
}

// The display unit is kept for the application (control 0x20040); nothing in the
// module converts into it, so asking for it here answers 0 whatever is set.
KtStatus ks_pg_get_display_units(void) { return 0; }

KtStatus ks_pg_units_control_set(KtNat32 id, const _data *value) {
  PgVars *v = g_pg;
  if (!v || !value) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CONTROL_UNITS_SCALE: {
      const KtFloat a = value->value.flt;
      // A scale of 0.5 makes the application unit current with an inverse of 2. A scale of
      // 0.00001, or a NaN, which fails the comparison, selects metres with a warning and leaves
      // the application unit's factors alone.
      if (a >= 1e-4f && v->application_unit) {
        set_scale(v->application_unit, a);
        v->current_unit.store(v->application_unit, std::memory_order_release);
        return 0;
      }
      v->current_unit.store(metres(), std::memory_order_release);
      return ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOM_SMALL_SCALE, KI_MODULE_GEOMETRY);
    }
    case KI_CONTROL_UNITS: {
      if (PgUnit *u = search(value)) {
        v->current_unit.store(u, std::memory_order_release);
        return 0;
      }
      // The warning does not mean nothing changed: metres replaces the former current unit.
      v->current_unit.store(metres(), std::memory_order_release);
      return ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOM_UNKNOWN_UNITS, KI_MODULE_GEOMETRY);
    }
    case KI_CONTROL_DISPLAY_UNITS:
      // Null stands for following the current unit, and ks_pg_units_control_get turns it back into
      // KI_UNITS_CURRENT.
      v->display_unit.store(value->value.enumeration == KI_UNITS_CURRENT ? nullptr : search(value),
                            std::memory_order_release);
      return 0;
    default:
      return KI_COND_BAD_ARG;
  }
}

KtStatus ks_pg_units_control_get(KtNat32 id, _data *answer) {
  PgVars *v = g_pg;
  if (!v || !answer) return KI_STATUS_BAD_ARG;
  PgUnit *u = current();
  switch (id) {
    case KI_CONTROL_UNITS_SCALE:
      *answer = ki::data_float(u ? u->scale : 0.0f);
      return 0;
    case KI_CONTROL_UNITS:
      *answer = enum_value(u ? u->id : KI_UNITS_METRES);
      return 0;
    case KI_CONTROL_DISPLAY_UNITS: {
      PgUnit *d = v->display_unit.load(std::memory_order_acquire);
      *answer = enum_value(d ? d->id : KI_UNITS_CURRENT);
      return 0;
    }
    default:
      return KI_COND_BAD_ARG;
  }
}

/* ---- public ------------------------------------------------------------------------------------ */

KI_API KtStatus KiUnitsLinearScale(KtFloat *value) { return scale_by(value, &PgUnit::scale); }
KI_API KtStatus KiUnitsInverseLinearScale(KtFloat *value) { return scale_by(value, &PgUnit::inverse); }
KI_API KtStatus KiUnitsSquareScale(KtFloat *value) { return scale_by(value, &PgUnit::square); }
KI_API KtStatus KiUnitsInverseSquareScale(KtFloat *value) { return scale_by(value, &PgUnit::inverse_square); }

KI_API KtStatus KiUnitsGetArg(KtEnum units, KtNat32 which, void *, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  PgUnit *u = nullptr;
  KtStatus s = ks_pg_get_units(units, &u);
  // Tests the unit, since the status is 0 for an unknown id too; the caller's value then stays
  // untouched, as it does when which is neither 0 nor 1.
  if (!u) return s;
  if (which == 0)
    *value = ki::data_float(u->scale);
  else if (which == 1)
    *value = ki::data_float(u->inverse);
  return s;
}
