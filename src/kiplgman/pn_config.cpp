// The configuration file "config.kpm": an archive document holding the plug-ins
// list with its pending file work and the trusted suppliers. A save writes the new
// file beside the old one and puts it in the old one's place only once it is
// complete, so a failed save leaves the previous configuration as it was.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ki_file.h"
#include "ki_kernel.h"
#include "ki_ksa_client.hpp"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "pn_internal.h"

namespace {

// Maps the shared plug-ins list and suppliers to a tree of archive elements and back. Saving walks
// from the configuration element down through the write functions; loading runs the read functions
// from the innermost element outwards, each parent taking its children's finished objects.
// Ownership follows that path: a reader claims a record when it takes the object, and an unclaimed
// one is destroyed with its record. The elements must be declared through ks_pn_config_declare
// before either direction can work. Loading falls back to the backup file, then swaps the result
// into the shared state.
constexpr KtNat32 kTagDesc = 0xA40001u, kTagStrings = 0xA40002u, kTagList = 0xA40003u, kTagSuppliers = 0xA40004u,
                  kTagConfig = 0xA40005u;
constexpr KtNat32 kTagString = 17u;
constexpr KtNat32 kElementVersion = 0x07050000u;
constexpr KtNat8 kRoleDelete = 1, kRoleArchive = 2;
constexpr KtNat32 kDiagDropped = 1348u;
constexpr const char *kNewSuffix = ".new";

enum : KtNat32 {
  kAttrClass = 1, kAttrName = 2, kAttrType = 3, kAttrVersion = 4, kAttrRequired = 5, kAttrContents = 7,
  kAttrSupplier = 8, kAttrFile = 9, kAttrState = 10, kAttrLastState = 11, kAttrCommitted = 12
};

using ki::ksa::AttributeRow;
constexpr AttributeRow kDescAttributes[] = {
    {kAttrClass, "class", KI_TYPE_ENUM, false},         {kAttrName, "name", KI_TYPE_STRING, false},
    {kAttrType, "type", KI_TYPE_ENUM, false},           {kAttrVersion, "version", KI_TYPE_ENUM, false},
    {kAttrRequired, "required_version", KI_TYPE_ENUM, false}, {kAttrContents, "contents", KI_TYPE_BITFIELD, false},
    {kAttrSupplier, "supplier", KI_TYPE_STRING, false}, {kAttrFile, "file_name", KI_TYPE_STRING, false},
    {kAttrState, "state", KI_TYPE_ENUM, false},         {kAttrLastState, "last_session_state", KI_TYPE_ENUM, false},
    {kAttrCommitted, "committed", KI_TYPE_BOOLEAN, false},
};

// What the root element carries.
struct Config {
  PnPlugInsList *list;
  PnStringList *suppliers;
};

KtStatus add_word(KcTagAttributes *a, KtNat32 id, KtType type, KtNat32 word) {
  const _data v = ki::data_word(type, word);
  return KsKSAAttributeAdd(a, id, &v, 1);
}
KtStatus add_text(KcTagAttributes *a, KtNat32 id, const char *text) {
  const _data v = ki::data_string(text);
  return KsKSAAttributeAdd(a, id, &v, 0);
}
const _data *attribute(KcTagStackElement *e, KtNat32 id) { return KsKSAReadStackGetAttribute(e, id, 1); }

void warn_dropped(const char *what) { ks_pn_warn(kDiagDropped, what, nullptr); }

/* ---- StringList ---------------------------------------------------------------------------------------- */

KtStatus strings_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *l = static_cast<PnStringList *>(object);
  if (!l) return pn::kBad;
  // Child strings can only follow once the start element is out, and a failed status ends the loop
  // before the next one is written.
  KtStatus s = KsKSAWriteStartElement(w, kTagStrings, a);
  for (const std::string &text : l->strings) {
    if (KI_FAILED(s)) break;
    _data v = ki::data_string(text.c_str());
    s |= KsKSAInterpreterWrite(kTagString, w, 0, 0, &v);
  }
  return s;
}

KtStatus strings_read(KcTagStackElement *e, KtNat32 status) {
  // An element that already failed is passed on before anything is allocated; status bits without
  // the fail bit do not stop the read.
  if (status & KI_STATUS_FAIL) return status;
  PnStringList *l = ks_pn_string_list_create();
  if (!l) return pn::kNoMemory;
  KtStatus s = 0;
  // Each string taken is the list's: its record is used up, so nothing of the element
  // is left over to keep as unknown.
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    const auto *v = static_cast<const _data *>(r->data);
    // The walk cannot be broken off from inside the lambda, so after a failure the remaining
    // records are skipped here, as are those of another tag or without text.
    if (s || r->id != kTagString || r->group != 0 || !v || !v->value.string) return;
    s = ks_pn_string_list_add(l, v->value.string, true);
    if (s) return;
    KiKSAObjectDestroy(r);
    ki::ksa::claim(r);
  });
  if (!s) s = KsKSAReadStackReturn(e, l);
  // The list passes to the element only when KsKSAReadStackReturn succeeds; on any failure it is
  // still owned here and must be freed.
  if (s) ks_pn_string_list_destroy(l);
  return s;
}

void strings_destroy(_KtKSAObject *r) {
  if (!r) return;
  ks_pn_string_list_destroy(static_cast<PnStringList *>(r->data));
  r->data = nullptr;
}

/* ---- PlugInDesc ------------------------------------------------------------------------------------------ */

// A new descriptor is stored as enabled; the load bits are never stored.
KtNat32 stored_state(KtNat32 state) {
  if ((state & pn::kConditionMask) == KI_PLUGIN_DESC_NEW) return (state & 0x80000003u) | KI_PLUGIN_DESC_ENABLED;
  return state & 0x80000FF3u;
}

KtStatus desc_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *d = static_cast<KtPlugInDesc>(object);
  if (!d) return pn::kBad;
  KtStatus s = add_word(a, kAttrClass, KI_TYPE_ENUM, d->class_id);
  if (d->name) s |= add_text(a, kAttrName, d->name);
  s |= add_word(a, kAttrType, KI_TYPE_ENUM, d->type);
  s |= add_word(a, kAttrVersion, KI_TYPE_ENUM, d->version);
  s |= add_word(a, kAttrRequired, KI_TYPE_ENUM, d->required_version);
  s |= add_word(a, kAttrContents, KI_TYPE_BITFIELD, d->contents);
  if (d->supplier) s |= add_text(a, kAttrSupplier, d->supplier);
  if (d->file_name) s |= add_text(a, kAttrFile, d->file_name);
  s |= add_word(a, kAttrState, KI_TYPE_ENUM, stored_state(d->state));
  s |= add_word(a, kAttrLastState, KI_TYPE_ENUM, d->last_session_state);
  s |= add_word(a, kAttrCommitted, KI_TYPE_BOOLEAN, d->committed);
  // The attributes belong to the start element, so it is written only after all of them have been
  // added.
  return KI_FAILED(s) ? s : KsKSAWriteStartElement(w, kTagDesc, a);
}

KtStatus desc_read(KcTagStackElement *e, KtNat32 status) {
  if (status & KI_STATUS_FAIL) return status;
  // Indexed by attribute id, whose highest value is 12, hence 13 slots. A new attribute with a
  // higher id needs a larger array as well as an entry in the loop below.
  const _data *v[13] = {};
  for (KtNat32 id : {kAttrClass, kAttrName, kAttrType, kAttrVersion, kAttrRequired, kAttrContents, kAttrSupplier,
                     kAttrFile, kAttrState, kAttrLastState, kAttrCommitted})
    if (!(v[id] = attribute(e, id))) return pn::kFail;
  KtPlugInDesc d = ks_pn_plugin_desc_create();
  if (!d) return pn::kNoMemory;
  d->class_id = v[kAttrClass]->value.nat32;
  d->type = v[kAttrType]->value.nat32;
  d->version = v[kAttrVersion]->value.nat32;
  d->required_version = v[kAttrRequired]->value.nat32;
  d->contents = v[kAttrContents]->value.bits;
  // Nothing is loaded yet when the file is read, so whatever load bits the file holds are replaced
  // by "not loaded": a stored 0x12 becomes 0x16.
  d->state = (v[kAttrState]->value.nat32 & ~pn::kLoadMask) | KI_PLUGIN_DESC_NOT_LOADED;
  d->last_session_state = v[kAttrLastState]->value.nat32;
  d->committed = v[kAttrCommitted]->value.boolean ? 1 : 0;
  // The descriptor gets its own copies of the three strings, so it does not depend on the
  // element's attributes after the read.
  KtStatus s = ks_pn_replace_string_with_string_copy(&d->name, v[kAttrName]->value.string);
  s |= ks_pn_replace_string_with_string_copy(&d->supplier, v[kAttrSupplier]->value.string);
  s |= ks_pn_replace_string_with_string_copy(&d->file_name, v[kAttrFile]->value.string);
  if (!s) s = KsKSAReadStackReturn(e, d);
  if (s) ks_pn_plugin_desc_destroy(d);
  return s;
}

void desc_destroy(_KtKSAObject *r) {
  if (!r || !r->data) return;
  ks_pn_plugin_desc_destroy(static_cast<KtPlugInDesc>(r->data));
  r->data = nullptr;
}

/* ---- PlugInsList ------------------------------------------------------------------------------------------ */

KtStatus list_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *l = static_cast<PnPlugInsList *>(object);
  if (!l) return pn::kBad;
  KtStatus s = KsKSAWriteStartElement(w, kTagList, a);
  for (KtPlugInDesc d : l->descs)
    if (!KI_FAILED(s)) s |= KsKSAInterpreterWrite(kTagDesc, w, 0, 0, d);
  // Both pending lists use the same tag and are told apart only by the group number, 1 for delete
  // and 2 for archive. An empty list is left out of the file.
  if (!KI_FAILED(s) && !ks_pn_string_list_is_empty(l->to_delete))
    s |= KsKSAInterpreterWrite(kTagStrings, w, kRoleDelete, 0, l->to_delete);
  if (!KI_FAILED(s) && !ks_pn_string_list_is_empty(l->to_archive))
    s |= KsKSAInterpreterWrite(kTagStrings, w, kRoleArchive, 0, l->to_archive);
  return s;
}

// A pending entry or a descriptor that names a place outside the plug-ins folders
// is dropped: the file is taken as it is and may come from anywhere.
void keep_safe_entries(PnStringList *l, bool paths) {
  for (size_t i = 0; i < l->strings.size();) {
    const char *text = l->strings[i].c_str();
    if (paths ? ks_pn_pending_path_is_safe(text) : ks_pn_is_bare_name(text)) {
      ++i;
      continue;
    }
    // The warning has to come before the erase, since text points into the string being removed.
    warn_dropped(text);
    // The index stays put after an erase because the next entry moves into this place. Any array
    // built from the strings beforehand is out of date, so it is marked invalid.
    l->strings.erase(l->strings.begin() + static_cast<std::ptrdiff_t>(i));
    l->array_valid = false;
  }
}

KtStatus list_read(KcTagStackElement *e, KtNat32 status) {
  if (status & KI_STATUS_FAIL) return status;
  PnPlugInsList *l = ks_pn_plugins_list_create();
  if (!l) return pn::kNoMemory;
  KtStatus s = 0;
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    if (s || !r->data) return;
    if (r->id == kTagDesc && r->group == 0) {
      auto *d = static_cast<KtPlugInDesc>(r->data);
      if (!ks_pn_is_bare_name(d->file_name)) {
        warn_dropped(d->file_name ? d->file_name : "(no file name)");
        return;  // the record keeps it and destroys it
      }
      // Claimed only once the list has accepted the descriptor; if the add fails, the record still
      // owns it and there is no second owner.
      if ((s = ks_pn_plugins_list_add(l, d)) == 0) ki::ksa::claim(r);
    } else if (r->id == kTagStrings && (r->group == kRoleDelete || r->group == kRoleArchive)) {
      PnStringList *&slot = r->group == kRoleDelete ? l->to_delete : l->to_archive;
      // Frees the list already in the slot, be it the one made with the plug-ins list or one from
      // an earlier element of the same role, so the last one read wins.
      ks_pn_string_list_destroy(slot);
      slot = static_cast<PnStringList *>(r->data);
      // Entries to delete are checked as paths, entries to archive as bare file names.
      keep_safe_entries(slot, r->group == kRoleDelete);
      ki::ksa::claim(r);
    }
  });
  if (!s) s = KsKSAReadStackReturn(e, l);
  if (s) ks_pn_plugins_list_destroy(l);
  return s;
}

void list_destroy(_KtKSAObject *r) {
  if (!r || !r->data) return;
  ks_pn_plugins_list_destroy(static_cast<PnPlugInsList *>(r->data));
  r->data = nullptr;
}

/* ---- TrustedSuppliers ---------------------------------------------------------------------------------------- */

KtStatus suppliers_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *l = static_cast<PnStringList *>(object);
  if (!l) return pn::kBad;
  const KtStatus s = KsKSAWriteStartElement(w, kTagSuppliers, a);
  return KI_FAILED(s) ? s : s | KsKSAInterpreterWrite(kTagStrings, w, 0, 0, l);
}

KtStatus suppliers_read(KcTagStackElement *e, KtNat32 status) {
  if (status & KI_STATUS_FAIL) return status;
  PnStringList *taken = nullptr;
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    if (r->id != kTagStrings || r->group != 0 || !r->data) return;
    // If the element holds several string lists, the last one is kept and the earlier ones are
    // freed here.
    ks_pn_string_list_destroy(taken);
    taken = static_cast<PnStringList *>(r->data);
    ki::ksa::claim(r);
  });
  // An element without a string list gives an empty supplier list, not a failure.
  if (!taken && !(taken = ks_pn_string_list_create())) return pn::kNoMemory;
  const KtStatus s = KsKSAReadStackReturn(e, taken);
  if (s) ks_pn_string_list_destroy(taken);
  return s;
}

/* ---- PlugInsManagerConfiguration ---------------------------------------------------------------------------- */

KtStatus config_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *c = static_cast<Config *>(object);
  if (!c) return pn::kBad;
  KtStatus s = KsKSAWriteStartElement(w, kTagConfig, a);
  if (c->list && !KI_FAILED(s)) s |= KsKSAInterpreterWrite(kTagList, w, 0, 0, c->list);
  if (c->suppliers && !KI_FAILED(s)) s |= KsKSAInterpreterWrite(kTagSuppliers, w, 0, 0, c->suppliers);
  return s;
}

KtStatus config_read(KcTagStackElement *e, KtNat32 status) {
  if (status & KI_STATUS_FAIL) return status;
  auto *c = new (std::nothrow) Config{nullptr, nullptr};
  if (!c) return pn::kNoMemory;
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    if (r->group != 0 || !r->data) return;
    // Here the first list and the first suppliers element win. A repeated one is not claimed and
    // stays with its record. Either member may remain null if its element is absent.
    if (r->id == kTagList && !c->list) {
      c->list = static_cast<PnPlugInsList *>(r->data);
      ki::ksa::claim(r);
    } else if (r->id == kTagSuppliers && !c->suppliers) {
      c->suppliers = static_cast<PnStringList *>(r->data);
      ki::ksa::claim(r);
    }
  });
  const KtStatus s = KsKSAReadStackReturn(e, c);
  if (s) {
    if (c->list) ks_pn_plugins_list_destroy(c->list);
    ks_pn_string_list_destroy(c->suppliers);
    delete c;
  }
  return s;
}

void config_destroy(_KtKSAObject *r) {
  if (!r || !r->data) return;
  auto *c = static_cast<Config *>(r->data);
  if (c->list) ks_pn_plugins_list_destroy(c->list);
  ks_pn_string_list_destroy(c->suppliers);
  delete c;
  // The pointer is cleared so that the record cannot lead to a second release of the same object.
  r->data = nullptr;
}

/* ---- reading and writing the file ------------------------------------------------------------------------------- */

struct Source {
  FILE *file = nullptr;
  KcDataSource *ds = nullptr;
  KtStatus open(const char *path) {
    file = path ? KiFileOpen(path, KI_FILE_READ) : nullptr;
    if (!file) return pn::kFail;
    ds = KsKSACreateDataSourceFilePtr(file, KI_KSA_OPEN_READ, 0);
    if (!ds) {
      close();
      return pn::kFail;
    }
    return 0;
  }
  void close() {
    // The data source works on the open file, so it goes first.
    if (ds) KsKSADestroyDataSource(ds);
    if (file) KiFileClose(file);
    ds = nullptr;
    file = nullptr;
  }
  // One object: the configuration, or nothing.
  KtStatus read(_KtKSAObject *o) {
    *o = _KtKSAObject{};
    const KtStatus s = KsKSARead(ds, o);
    // An object of another type is destroyed and handed back as empty while the status stays as it
    // was, so callers must test data as well as the status before casting to Config.
    if (o->data && o->id != kTagConfig) {
      KiKSAObjectDestroy(o);
      *o = _KtKSAObject{};
    }
    return s;
  }
  ~Source() { close(); }
};

}  // namespace

KtStatus ks_pn_config_declare(PnShared *sh) {
  if (sh->elements_declared) return 0;
  const ki::ksa::Declarers d{KsKSAInterpreterDeclare, KsKSAInterpreterGet, KsKSAInterpreterDeclareAttributeEx};
  // TrustedSuppliers shares strings_destroy with StringList because suppliers_read returns the
  // bare PnStringList with no wrapper of its own.
  const ki::ksa::ElementRow rows[] = {
      {kTagConfig, "PlugInsManagerConfiguration", kElementVersion, nullptr, config_read, config_write, config_destroy,
       nullptr, nullptr, 0},
      {kTagDesc, "PlugInDesc", kElementVersion, nullptr, desc_read, desc_write, desc_destroy, nullptr,
       kDescAttributes, std::size(kDescAttributes)},
      {kTagList, "PlugInsList", kElementVersion, nullptr, list_read, list_write, list_destroy, nullptr, nullptr, 0},
      {kTagSuppliers, "TrustedSuppliers", kElementVersion, nullptr, suppliers_read, suppliers_write, strings_destroy,
       nullptr, nullptr, 0},
      {kTagStrings, "StringList", kElementVersion, nullptr, strings_read, strings_write, strings_destroy, nullptr,
       nullptr, 0},
  };
  KtStatus s = 0;
  for (const ki::ksa::ElementRow &r : rows) s |= ki::ksa::declare_element(d, r, pn::kBad, pn::kNoMemory);
  // Parent and child tags are linked only after the rows above have been declared. The single
  // string, tag 17, has no row here and is only assigned as a child.
  s |= KsKSAInterpreterAssignChild(kTagConfig, kTagList);
  s |= KsKSAInterpreterAssignChild(kTagConfig, kTagSuppliers);
  s |= KsKSAInterpreterAssignChild(kTagList, kTagDesc);
  s |= KsKSAInterpreterAssignChild(kTagList, kTagStrings);
  s |= KsKSAInterpreterAssignChild(kTagSuppliers, kTagStrings);
  s |= KsKSAInterpreterAssignChild(kTagStrings, kTagString);
  // Set only when every step succeeded, so after a failure the next call goes through the
  // declarations again.
  if (s == 0) sh->elements_declared = 1;
  return s;
}

KtStatus ks_pn_config_load(void) {
  PnContext *c = ks_pn_context();
  if (!c || !c->folder) return pn::kFail;  // no folder: nothing is read
  Source src;
  bool backup = false;
  if (src.open(c->config) != 0) {
    if (const KtStatus s = src.open(c->backup)) return s;
    backup = true;
  }
  _KtKSAObject o{};
  KtStatus s = src.read(&o);
  // Any non-zero status, even without the fail bit, discards what the main file gave and turns to
  // the backup. The flag prevents a second try when the backup was already the file being read.
  if (s && !backup) {
    if (o.data) KiKSAObjectDestroy(&o);
    src.close();
    s = src.open(c->backup);
    if (!s) s |= src.read(&o);
  }
  if (o.data) {
    auto *config = static_cast<Config *>(o.data);
    PnShared *sh = c->shared;
    // The old list and suppliers are freed only now that a replacement has been read; a load that
    // yields no object leaves them untouched.
    if (sh->list) ks_pn_plugins_list_destroy(sh->list);
    ks_pn_string_list_destroy(sh->suppliers);
    sh->list = config->list;
    sh->suppliers = config->suppliers;
    // Both members now belong to the shared state. They are cleared so that destroying the object
    // frees just the Config shell.
    config->list = nullptr;
    config->suppliers = nullptr;
    KiKSAObjectDestroy(&o);
  } else {
    s |= pn::kFail;
  }
  return s;
}

KtStatus ks_pn_config_save(void) {
  PnContext *c = ks_pn_context();
  if (!c) return pn::kBad;
  // With saving switched off the call reports success and touches no file.
  if (c->no_save) return 0;
  if (!c->folder || !c->config) return pn::kFail;  // no folder: nothing is written
  // The new file has the old path plus ".new", for example config.kpm.new, so it lies in the same
  // folder and the rename does not have to cross file systems.
  const std::string fresh = std::string(c->config) + kNewSuffix;
  FILE *file = KiFileOpen(fresh.c_str(), KI_FILE_WRITE);
  if (!file) return pn::kFail;
  KcDataSource *ds = KsKSACreateDataSourceFilePtr(file, KI_KSA_OPEN_WRITE, 0);
  KtStatus s = ds ? 0 : pn::kNoMemory;
  if (ds) {
    // This Config merely borrows the shared list and suppliers for the write; it has no
    // destructor, so they stay with the module when it goes out of scope.
    Config config{c->shared->list, c->shared->suppliers};
    const _KtKSAObject o{kTagConfig, &config, 0, 0};
    s = KsKSAWrite(ds, &o, 0);
    s |= KsKSADestroyDataSource(ds);
  }
  // Buffered data may fail to reach the disk only at the flush or the close, so both results are
  // checked before the rename is allowed to replace the old file.
  if (std::fflush(file) != 0) s |= pn::kFail;
  if (KiFileClose(file) != 0) s |= pn::kFail;
  if (!KI_FAILED(s) && std::rename(fresh.c_str(), c->config) != 0) s |= pn::kFail;
  // After any failure, the rename included, the partial new file is removed and the failing status
  // is returned.
  if (KI_FAILED(s)) std::remove(fresh.c_str());
  return s;
}
