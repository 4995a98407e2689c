// Progress of the simulation processes: the reports the module sends to the kernel's
// progress service, and the weighted sub-processes a process is divided into so that
// its parent progress runs from 0 to 100 across meshing, steps and converging, also
// when an interrupted process is run again.

#include "ki_progress.h"
#include <algorithm>
#include <cmath>

#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtStatus kRefused = KI_STATUS_ERROR | 0x22u;   // 0x40000022
constexpr KtStatus kBadKind = KI_STATUS_ERROR | 0x120u;  // 0x40000120
constexpr KtNat32 kMeshing = 1, kStep = 4, kConverging = 5, kParent = 6;
constexpr double kStepWeight = 1.2173;  // a step that shoots patches

// Packs kind, action and the top bit into one word: kind 6, action 0x2 and top give 0x60000 |
// 0x600 | 0x2 | 1 = 0x60603. A kind outside 1 to 6 gives 0, which the begin and end reports test
// for.
KtNat32 code(KtNat32 kind, KtNat32 action, bool top) {
  return kind >= 1 && kind <= 6 ? (0x60000u | kind << 8 | action | (top ? 1u : 0u)) : 0u;
}

KtStatus report(KtNat32 code, double value, bool with_value) {
  _data v = ki::data_none();
  if (with_value) {
    v.type = KI_TYPE_DOUBLE;
    v.value.dbl = value;
  }
  return KiProgress(code, &v);
}

bool simulation(KtNat32 p) {
  return p == KI_PROCESS_RADIOS_N_STEPS || p == KI_PROCESS_RADIOS_PRIMARIES || p == KI_PROCESS_RADIOS_CONVERGE ||
         p == KI_PROCESS_RADIOS_SINGLE_STEP;
}
// 0x60008 lies between the two ends but is refused.
bool in_range(KtNat32 p) { return p >= KI_PROCESS_RADIOS_N_STEPS && p <= KI_PROCESS_RADIOS_REPLACE_DIRECT && p != 0x60008u; }

// Appends a record after the last one (the handle holds the last while building).
KtStatus add(SubProcess *&last, KtNat32 kind, double weight) {
  Model &m = ks_ra_model();
  auto *r = m.progress_records ? static_cast<SubProcess *>(KiFreeListAllocate(m.progress_records)) : nullptr;
  if (!r) return kNoMemory;
  *r = SubProcess{kind, weight, r};
  // Each record starts out pointing at itself, so the first one is already a ring. Later ones go
  // in between the last and the first, which keeps last->next the first record.
  if (last) {
    r->next = last->next;
    last->next = r;
  }
  last = r;
  return 0;
}

void forget_interruption(Model &m) {
  m.interrupted_process = 0;
  m.interrupted_percentage = 0.0;
}

}  // namespace

// An unknown kind is still reported, with code 0, and kBadKind is then added to whatever the
// service answered.
KtStatus ks_rp_prgrs_begin(KtNat32 kind, bool top) {
  const KtStatus st = report(code(kind, 0x2, top), 0, false);
  return code(kind, 0, top) ? st : st | kBadKind;
}
KtStatus ks_rp_prgrs_end(KtNat32 kind, bool top) {
  const KtStatus st = report(code(kind, 0x8, top), 0, false);
  return code(kind, 0, top) ? st : st | kBadKind;
}
KtStatus ks_rp_prgrs_weight(KtNat32 kind, double weight) { return report(code(kind, 0x10, false), weight, true); }
KtStatus ks_rp_progress(KtNat32 kind, double percentage, double interruption, bool top) {
  ks_ra_model().interruption_progress = interruption;
  return report(code(kind, 0x4, top), percentage, true);
}

// Gathers raw weights into a ring, then scales them to fractions of the parent's run. The list
// handed back points at the first record and has no null end, so a walk must stop on meeting the
// first record again.
KtStatus ks_rp_prgrs_subplist(State &s, KtNat32 p, SubProcess **list) {
  Model &m = ks_ra_model();
  *list = nullptr;
  if (!in_range(p)) return kRefused;
  KtStatus st = 0;
  SubProcess *last = nullptr;
  // The stored count stands until something has been shot; after that it is counted afresh from
  // the cursor.
  if (s.sources_shot) s.primaries_to_go = ks_rp_primaries_2go();
  const KtNat32 P = s.primaries_to_go;
  if (simulation(p) && m.meshing_pass <= 5) st |= add(last, kMeshing, 1.0);
  auto primaries = [&](KtNat32 count) {
    for (KtNat32 i = 0; i < count; ++i) st |= add(last, kStep, ks_rp_src_weight(i));
  };
  if (p == KI_PROCESS_RADIOS_N_STEPS) {
    // With 3 primaries to go and 5 steps asked for, three records take the weights of their lights
    // and two take kStepWeight.
    const KtNat32 n = s.step_count, k = std::min(P, n);
    primaries(k);
    for (KtNat32 i = k; i < n; ++i) st |= add(last, kStep, kStepWeight);
  } else if (p == KI_PROCESS_RADIOS_PRIMARIES) {
    primaries(P);
  } else if (p == KI_PROCESS_RADIOS_CONVERGE) {
    primaries(P);
    // The percentage still to be gained; at zero or below no converging record is added.
    const double d = double(s.convergence) - s.percent_done;
    if (d > 0) {
      if (m.meshing_pass <= 5) {
        st |= add(last, kConverging, d * 20 * kStepWeight);
      } else {
        Reflectivity &r = ks_ra_reflectivity();
        // A ratio of exactly 0 is taken as not yet evaluated.
        if (r.ratio == 0.0f) ks_rp_eval_mean_reflectivity(s);
        // The constant is the logarithm of 0.0001, so smaller ratios, zero included, never reach
        // the logarithm.
        const double lr = r.ratio <= 0.0001f ? -9.210340371976184 : std::log(double(r.ratio));
        // The quotient is the number of times the ratio must be applied to bring the rest down by
        // d percent: d = 90 with ratio 0.5 gives about 3.32. The cap at 99.99 keeps the logarithm
        // finite when d is 100.
        const double w = std::log(1.0 - std::min(d, 99.99) / 100.0) / lr * kStepWeight * 0.81116 * s.patches;
        st |= add(last, kConverging, w);
      }
    }
  } else if (p == KI_PROCESS_RADIOS_SINGLE_STEP) {
    if (P) primaries(1);
  }
  if (!last) return st;
  SubProcess *first = last->next;
  *list = first;
  const bool single = first == last;
  bool keep = false;
  // An interruption counts only for a rerun of the same process that was not practically finished.
  if (m.interrupted_process && (m.interrupted_process != p || m.interrupted_percentage > 99.999)) {
    forget_interruption(m);
    keep = single && first->weight == 1.0;
  }
  if (!keep) {
    double sum = 0;
    SubProcess *r = first;
    do {
      sum += r->weight;
      r = r->next;
    } while (r != first);
    // Weights that add up to almost nothing are left undivided; the ring is still handed back
    // along with the error status.
    if (sum < 1e-6) {
      st |= kRefused;
    } else {
      // After an interruption at 40 the scale is 0.6, so raw weights 1 and 3 become 0.15 and 0.45,
      // which fill just the part still to run.
      const double scale = m.interrupted_process == p ? 1.0 - m.interrupted_percentage / 100.0 : 1.0;
      do {
        r->weight = r->weight / sum * scale;
        r = r->next;
      } while (r != first);
    }
  }
  // A lone sub-process needs no parent report, and the cleared flag keeps ks_rp_prgrs_clean from
  // ending one.
  if (single) {
    m.parent_open = false;
    return st;
  }
  const double q = m.interrupted_process == p ? m.interrupted_percentage : 0.0;
  st |= ks_rp_prgrs_begin(kParent, true);
  m.parent_open = true;
  st |= ks_rp_progress(kParent, q, q, true);
  return st;
}

KtStatus ks_rp_prgrs_clean(KtNat32 p, SubProcess **list) {
  if (!in_range(p)) return kRefused;
  if (!simulation(p) || !list || !*list) return 0;
  Model &m = ks_ra_model();
  KtStatus st = 0;
  if (m.parent_open) {
    st |= ks_rp_prgrs_end(kParent, true);
    m.parent_open = false;
  }
  SubProcess *first = *list, *r = first;
  do {
    // The link is read before the record goes back to the free list.
    SubProcess *next = r->next;
    if (m.progress_records) KiFreeListDeallocate(m.progress_records, r);
    r = next;
  } while (r != first);
  *list = nullptr;
  return st;
}

KtStatus ks_rp_init_prgrs(State &) {
  Model &m = ks_ra_model();
  if (m.progress_records) return kBad;
  m.progress_records = KiFreeListCreate(KI_FREELIST_RADIOS_PROGRESS, sizeof(SubProcess));
  if (!m.progress_records) return kNoMemory;
  forget_interruption(m);
  m.parent_open = false;
  m.interruption_progress = 0.0;
  return 0;
}

KtStatus ks_rp_reset_prgrs(State &, KtNat32) {
  Model &m = ks_ra_model();
  if (!m.progress_records) return kBad;
  forget_interruption(m);
  m.parent_open = false;
  return KiFreeListPurge(m.progress_records);
}

KtStatus ks_rp_term_prgrs(State &) {
  Model &m = ks_ra_model();
  if (!m.progress_records) return kBad;
  const KtStatus st = KiFreeListDestroy(m.progress_records);
  // Cleared whatever the destruction answered, so that ks_rp_init_prgrs accepts a new start.
  m.progress_records = nullptr;
  return st;
}

}  // namespace rp
