// The searches that walk the entity tree by name, path, class mask, capability and
// filter.

#include <cstring>
#include <string>
#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sn_archive_entity.h"

namespace {

// Runs the entity tree searches. ks_sn_entity_search settles flags, depth and path items into a
// Search, whose walk recurses from the root through entity expansions and prepends hits to the
// caller's list. In path mode each level is compared with one path item and the last item ends the
// search; otherwise each entity reached is put to the whole test in sn_entity_matches. The finders
// for a capability or a path fill a record on the stack and take that same route. Getting a child
// and the pre-defined archive check expand the entity directly instead.
constexpr KtNat32 kExpandFlagBits = 0x3F000000u;  // search flags passed on to expansions
constexpr KtNat32 kHasCapabilityAction = 18;
constexpr KtNat32 kFirstClassName = 3101, kLastClassName = 3129, kClassNames = 3100;
// Root follow flags: references of other classes, archive entities.
constexpr KtNat32 kFollowArchives = 0x2, kFollowAll = 0x3;

KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

}  // namespace

/* ---- capabilities ------------------------------------------------------------------------------------ */

namespace {

// Whether the entity has one capability: its class answers action 18 when it can,
// else the capabilities of its type hold.
bool has_capability(_KtEntity *e, KtNat32 number) {
  // The entity at the end of the reference chain is judged, so a reference answers for what it
  // leads to.
  _KtEntity *f = sn_entity_follow_to_end(e);
  if (!f || !f->item) return false;
  if (auto action = sn_slot<KtEntityActionFunc>(f->item->entity_class, KI_ENTITY_CB_ACTION)) {
    KtBoolean answer = 0;
    // The second word carries the address the call-back writes its answer to, not a value.
    KtEntityWord args[2] = {number, reinterpret_cast<KtEntityWord>(&answer)};
    const KtStatus s = action(f, f->item->data, kHasCapabilityAction, args);
    if (s == 0) return answer != 0;
    // KI_STATUS_FAIL, like any non-zero status that is not a failure, falls through to the
    // capabilities of the type; every other failure counts as a plain no.
    if (KI_FAILED(s) && s != KI_STATUS_FAIL) return false;
  }
  return ks_sn_mask_flag_in_mask(ks_sn_entity_type_get_caps_mask(sn_type_of(f), 0), number) != 0;
}

// Splits capability numbers into two kinds for ks_sn_entity_has_capabilities. Below 200 and from
// 300 to 398, holding one of those asked for is enough; the others, such as 250 or 399, are
// required one by one.
bool alternative(KtNat32 n) { return n < 200 || (n >= 300 && n <= 398); }

}  // namespace

// Answers 1 or 0, and 0 too when the deferred proxy cannot be removed. Take a mask of 5, 7 and 250
// with `all` set: if 5 is missing and 7 is held, the pair passes, and 250 then decides the answer.
// Without `all`, 250 is not tested and only the pair counts.
KtInt32 ks_sn_entity_has_capabilities(_KtEntity *e, KtBoolean all, _KtMask capabilities) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return 0;
  if (capabilities == KI_MASK_ALL) return all ? 0 : 1;
  if (capabilities == KI_MASK_NONE) return 1;
  KtNat32 *numbers = nullptr;
  const KtInt32 n = ks_sn_mask_get_flags(capabilities, &numbers);
  if (n <= 0 || !numbers) return n == 0 ? 1 : 0;
  // The numbers are copied first, so the loop does not lean on the returned array while
  // has_capability runs class call-backs.
  const std::vector<KtNat32> list(numbers, numbers + n);
  bool asked = false, yes = false;
  for (KtNat32 c : list) {
    if (alternative(c)) {
      if (yes) continue;
      asked = true;
      yes = has_capability(e, c);
    } else if (all && !has_capability(e, c)) {
      return 0;
    }
  }
  // The alternatives fail the entity only when at least one was asked for and none was held.
  return asked && !yes ? 0 : 1;
}

// Tests run in a fixed order and stop at the first refusal: name, mask, capabilities, filter. A
// null pattern accepts any name. With name_only the rest is skipped, so the entities along a path
// need not fit the mask.
KtInt32 sn_entity_matches(_KtEntity *e, const char *pattern, const KtEntitySearch *search, KtBoolean name_only) {
  if (pattern && !ks_sn_entity_name_matches(e->name, pattern, search->flags)) return 0;
  if (name_only) return 1;
  if (!ks_sn_entity_in_mask(e, search->mask)) return 0;
  // The mask is compared as a number here: the values 0 and 1 mean that no capability is demanded.
  const uintptr_t caps = reinterpret_cast<uintptr_t>(search->capabilities);
  if (caps >= 2 && !ks_sn_entity_has_capabilities(e, 1, search->capabilities)) return 0;
  if (search->filter && !search->filter(e, search->mask, e->item ? e->item->data : nullptr)) return 0;
  return 1;
}

/* ---- the search ----------------------------------------------------------------------------------------- */

namespace {

// The state of one search, shared by all levels of the recursion. The flags change on the way,
// since the first entity uses up KI_SEARCH_ROOT_FOUND, while the path position travels as
// arguments of walk.
struct Search {
  KtEntitySearch *record;
  KtEntitySearch match;  // the record as the tests see it (with the search's flags)
  KtNat32 flags;
  // The tree root the search keeps to; null lets it enter archives of any tree.
  _KtEntity *restriction;
  std::vector<std::string> items;  // path items after the first, in the current type
  bool path_mode;
  KtNat32 *count;
  KtEntityRef **list;

  // A match counts only once it is listed: the count never names more entities
  // than the list holds.
  bool add(_KtEntity *e) {
    // Without a list the search only counts. With one, each match goes to the front, so the list
    // ends up in reverse order of finding.
    if (list) {
      KtEntityRef *node = ks_sn_entity_ref_prepend(*list, e);
      // When no node can be had the match is dropped uncounted and the search goes on.
      if (!node) return false;
      *list = node;
    }
    ++*count;
    // True tells walk to stop; a max_count of 0 sets no limit.
    return record->max_count && *count >= record->max_count;
  }

  // Null past the last item is how walk learns that the name just matched ended the path.
  const char *item(size_t k) const { return k < items.size() ? items[k].c_str() : nullptr; }

  // 1 goes on, 0 ends the whole search. `next` is the path item after `name`.
  int walk(_KtEntity *e, const char *name, size_t next, KtInt32 depth) {
    // An entity whose proxy cannot be removed ends the whole search, not just its own branch.
    if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return 0;
    // The root stands for an item already matched, so its name is not compared. The flag is
    // cleared at once, or every entity below would be let through in the same way. If no item
    // follows, the root itself is the result.
    if (flags & KI_SEARCH_ROOT_FOUND) {
      flags &= ~KI_SEARCH_ROOT_FOUND;
      if (path_mode) {
        name = item(next++);
        if (!name) {
          add(e);
          return 0;
        }
      } else if (depth == 1) {
        return 1;
      }
    } else {
      if (!sn_entity_matches(e, name, &match, path_mode)) {
        // Outside path mode a refused entity is still entered, as matches may lie below it; in
        // path mode a wrong name closes the branch.
        if (path_mode || depth == 1) return 1;
      } else if (path_mode) {
        name = item(next++);
        if (!name) {
          // The mask is tested only on the entity that ends the path, and the search ends here
          // whichever way that test goes.
          if (ks_sn_entity_in_mask(e, record->mask)) add(e);
          return 0;
        }
      } else {
        if (add(e)) return 0;
        if (depth == 1) return 1;
      }
    }
    KtEntityItem *item = e->item;
    if (ks_sn_entity_is_leaf(e)) return 1;
    if (item->flags & KI_ENTITY_INTERNAL_21) return 1;  // met again below itself: a loop
    const KtNat32 type = sn_type_of(e);
    if ((flags & KI_SEARCH_DIRECTORIES) && type != KI_ENTITY_TYPE_DIRECTORY) return 1;
    if (type == KI_ENTITY_TYPE_REFERENCE && !(flags & KI_SEARCH_REFERENCES)) return 1;
    // An archive whose tree is another than the search's is entered only without the
    // restriction.
    if (restriction && type == KI_ENTITY_TYPE_ARCHIVE && sn_entity_get_root(e, kFollowAll) != restriction) return 1;
    // Counts down to 1, the level that is tested but not expanded, while 0 and -1 pass on
    // unchanged and set no limit. A start of 3 gives 3 for the root, 2 for its children and 1 for
    // theirs.
    const KtInt32 below = depth > 1 ? depth - 1 : depth;
    int go_on = 1;
    // The children as the entity's expansion lists them: a directory's expansion
    // reads what waits in the archive and drops a child that cannot be read, and
    // leaves out hidden and disabled children as the flags ask.
    KtEntityRef *children = nullptr;
    // A failing expansion skips this subtree only; the search goes on with the next sibling.
    if (ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, flags & kExpandFlagBits, &children) < 0) return 1;
    // The mark stays on while the children are walked, so that a reference leading back here is
    // stopped by the test above.
    e->item->flags |= KI_ENTITY_INTERNAL_21;
    // The name and the next index go down by value, so every sibling starts at the same path item.
    for (KtEntityRef *r = children; r && go_on; r = r->next) go_on = walk(r->entity, name, next, below);
    // The item is read anew because call-backs have run since; the mark is cleared also when the
    // search stops early, or later searches would take this entity for a loop.
    if (e->item) e->item->flags &= ~KI_ENTITY_INTERNAL_21;
    ks_sn_entity_ref_destroy(children);
    return go_on;
  }
};

// Splits a path (the first item, the archive when it begins with one, the rest).
KtStatus split_path(const char *text, std::string *first, bool *archive, std::vector<std::string> *rest) {
  const KtNat32 type = ks_sn_string_type();
  // Splitting works on bytes, so wide text goes through UTF-8 and each item is turned back by the
  // lambda below.
  const char *bytes = type == KI_GSTRING_WIDE ? KsGStringConvert(text, KI_GSTRING_WIDE, KI_GSTRING_UTF8) : text;
  if (!bytes) return kSnBad;
  KtSnPath path;
  if (ks_sn_path_begin(&path, bytes, "/", "\"'") != 0) return kSnBad;
  auto back = [type](const char *item) -> std::string {
    if (type != KI_GSTRING_WIDE) return item;
    const char *w = KsGStringConvert(item, KI_GSTRING_UTF8, KI_GSTRING_WIDE);
    // The wide terminator is stored as part of the string, since std::string adds a single zero
    // byte and c_str() is later read as wide text.
    return w ? std::string(w, sn_str_bytes(w) + sizeof(wchar_t)) : std::string();
  };
  *archive = false;
  const char *a = ks_sn_path_get_archive(&path);
  if (a) {
    *archive = true;
    *first = back(a);
  } else {
    const char *i = ks_sn_path_get_item(&path);
    if (!i) {
      // Once the path has begun, both ways out must end it; a path without any item is refused.
      ks_sn_path_end(&path);
      return kSnBad;
    }
    *first = back(i);
  }
  while (const char *i = ks_sn_path_get_item(&path)) rest->push_back(back(i));
  ks_sn_path_end(&path);
  return 0;
}

}  // namespace

// Finding nothing is a success with a count of 0. Matches are added in front of what the list
// already holds, so the caller must set it to null for a fresh one. A null record searches for
// everything.
KtStatus ks_sn_entity_search(_KtEntity *root, KtEntitySearch *record, KtNat32 *count, KtEntityRef **list) {
  KtSnTree *t = tree();
  KtNat32 found = 0;
  if (count) *count = 0;
  if (!t) return kSnBad;
  KtEntitySearch defaults{nullptr, 0, KI_MASK_ALL_ENTITIES, KI_MASK_ALL, nullptr, 0, 0, 0};
  if (!record) record = &defaults;
  if (root && KI_FAILED(ks_sn_defio_proxy_remove(root))) return kSnBad;
  KtNat32 flags = record->flags;
  const char *name = record->name;
  char message_name[kSnNameSize];
  // The id is used only when no name is given. The name made from it lives in this function's
  // buffer, which outlasts the walk.
  if (!name && record->name_id) {
    KtStatus s = ks_sn_messages_make_name(KI_SN_TABLE_SESMAN, record->name_id, message_name, sizeof message_name);
    if (KI_FAILED(s)) return s;
    name = message_name;
    flags |= KI_SEARCH_MESSAGE_NAME;
  }
  Search search{record, *record, flags, nullptr, {}, false, &found, list};
  std::string first;
  KtInt32 depth = 0;
  if (root) {
    // One level is added for the root itself: a record depth of 1 becomes 2, which covers the root
    // and its children. Zero and below become 0, no limit.
    depth = record->depth <= 0 ? 0 : record->depth + 1;
    if (name && !(flags & KI_SEARCH_PLAIN_NAME)) {
      bool archive = false;
      if (KI_FAILED(split_path(name, &first, &archive, &search.items))) return kSnBad;
      // A leading archive item stands for the given root, so it is taken as found rather than
      // compared.
      if (archive) search.flags |= KI_SEARCH_ROOT_FOUND;
      name = first.c_str();
      // More than one item turns on path mode. For "a/b/c", first is "a" and the items are "b" and
      // "c", compared one level further down each time. A negative record depth asks for such a
      // path, so a single item is then refused.
      if (!search.items.empty())
        depth = -1;
      else if (record->depth < 0)
        return kSnBad;
    }
    search.path_mode = depth < 0;
    // The search keeps to the tree of its root, taken through archive references and,
    // when references are entered, through those too.
    if (!(search.flags & KI_SEARCH_ANY_ROOT)) {
      search.restriction = (search.flags & KI_SEARCH_REFERENCES) ? sn_entity_get_root(root, kFollowAll) : nullptr;
      if (!search.restriction) search.restriction = sn_entity_get_root(root, kFollowArchives);
    }
    // An exact path may lead through references into other trees, so the restriction is dropped.
    if (search.path_mode && (search.flags & KI_SEARCH_EXACT)) {
      search.flags |= KI_SEARCH_REFERENCES | KI_SEARCH_ANY_ROOT;
      search.restriction = nullptr;
    }
    if (sn_destroyed(root)) return kSnBad;
  } else {
    // Without a root the name must begin with an archive: the search runs from that
    // archive's root down the rest of the path.
    bool archive = false;
    if (!name || KI_FAILED(split_path(name, &first, &archive, &search.items)) || !archive) return kSnBad;
    root = ks_sn_archive_lookup(first.c_str());
    if (!root) return kSnBad;
    name = first.c_str();
    search.flags |= KI_SEARCH_ROOT_FOUND;
    depth = -1;
    search.path_mode = true;
    if (!(search.flags & KI_SEARCH_ANY_ROOT)) search.restriction = root;
    if (search.flags & KI_SEARCH_EXACT) {
      search.flags |= KI_SEARCH_REFERENCES | KI_SEARCH_ANY_ROOT;
      search.restriction = nullptr;
    }
  }
  // This changes the caller's own record, and must come before the copy below that the tests read.
  if (record->mask == KI_MASK_ALL_ENTITIES) record->mask = KI_MASK_ALL;
  search.match = *record;
  // The tests must see the settled flags, such as the message name flag, which the record itself
  // lacks.
  search.match.flags = search.flags;
  {
    SnWalk walk(t, root);
    search.walk(root, name, 0, depth);
  }
  if (count) *count = found;
  return 0;
}

// Returns the number of matches, or -1 when the search fails; a null list only counts.
KtInt32 ks_sn_entity_find(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter, KtInt32 depth,
                          KtNat32 flags, KtNat32 max_count, KtEntityRef **list) {
  KtEntitySearch search{name, 0, mask, KI_MASK_ALL, filter, depth, max_count, flags};
  KtNat32 count = 0;
  if (KI_FAILED(ks_sn_entity_search(root, &search, &count, list))) return -1;
  return static_cast<KtInt32>(count);
}

// The head of the list is the match added last, so it is the first one found only when max_count
// is 1, as both callers below set it.
_KtEntity *sn_entity_search_first(_KtEntity *root, KtEntitySearch *search) {
  KtEntityRef *list = nullptr;
  KtNat32 count = 0;
  if (KI_FAILED(ks_sn_entity_search(root, search, &count, &list)) || !list) return nullptr;
  _KtEntity *e = list->entity;
  ks_sn_entity_ref_destroy(list);
  return e;
}

_KtEntity *ks_sn_entity_find_with_capability(_KtEntity *root, KtNat32 capability, KtNat32 flags) {
  KtEntitySearch search{nullptr, 0, KI_MASK_ALL_ENTITIES, ks_sn_mask(capability), nullptr, 0, 1, flags};
  return sn_entity_search_first(root, &search);
}

// Without a root the path has to begin with its archive. With one, leading slashes are skipped, so
// "/a/b" and "a/b" lead to the same entity.
_KtEntity *ks_sn_entity_find_from_path(_KtEntity *root, const char *path) {
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (!path || !f || f->is_null(path)) return nullptr;
  KtNat32 flags = 0x100000Eu;
  if (root) {
    while (f->get_char(path) == '/') path = f->offset(path, 1);
    flags = 0x1000003u;
  }
  KtEntitySearch search{path, 0, KI_MASK_ALL, KI_MASK_ALL, nullptr, -1, 1, flags};
  return sn_entity_search_first(root, &search);
}

_KtEntity *ks_sn_entity_get_child(_KtEntity *e, KtNat32 type) {
  if (!e || sn_destroyed(e) || KI_FAILED(ks_sn_defio_proxy_remove(e))) return nullptr;
  KtEntityRef *list = nullptr;
  // A failure and an empty expansion both give null; otherwise the first entity listed is taken
  // and only the list nodes are freed.
  if (ks_sn_entity_expand(e, ks_sn_mask(type), KI_EXPAND_NO_DISABLED, &list) <= 0 || !list) return nullptr;
  _KtEntity *child = list->entity;
  ks_sn_entity_ref_destroy(list);
  return child;
}

/* ---- pre-defined archives ------------------------------------------------------------------------------------- */

KtInt32 ks_sn_entity_is_pre_defined_archive(_KtEntity *e) {
  KtEntityRef *children = nullptr;
  if (ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &children) <= 0) {
    ks_sn_entity_ref_destroy(children);
    return 0;
  }
  KtInt32 answer = 0;
  // The first child directory that names a known class decides for yes. Directories with unknown
  // names are passed over, while a child of another type ends the loop with no.
  for (KtEntityRef *r = children; r; r = r->next) {
    _KtEntity *c = r->entity;
    if (sn_type_of(c) != KI_ENTITY_TYPE_DIRECTORY) break;
    KtSnTableId table = KI_SN_TABLE_NONE;
    const char *rest = nullptr;
    const KtNat32 number = ks_sn_messages_get_name_id(c->name, &table, &rest);
    // A message name with extra text behind it is not a pre-defined name, and ends the loop with
    // no.
    if (number && rest && !ks_sn_string_functions()->is_null(rest)) break;
    KtNat32 type = 0;
    if (number && table == KI_SN_TABLE_SESMAN && number >= kFirstClassName && number <= kLastClassName) {
      // The message numbers run parallel to the class types: 3101 gives type 1 and 3129 gives 29.
      type = number - kClassNames;
    } else {
      char shown[kSnNameSize];
      const char *plain = nullptr;
      if (!(number > kLastClassName) && !KI_FAILED(sn_entity_name_get_name(c->name, shown)))
        plain = KsGStringConvert(shown, ks_sn_string_type(), KI_GSTRING_ASCII);
      if (!plain) plain = "unknown";
      if (KtEntityClass *k = sn_entity_class_lookup(plain))
        type = k->class_type;
      else if (std::strcmp(plain, "Materials") == 0)
        type = KI_ENTITY_TYPE_MATERIAL;
      else if (std::strcmp(plain, "Light Studios") == 0)
        type = KI_ENTITY_TYPE_LIGHT_STUDIO;
    }
    if (type) {
      answer = 1;
      break;
    }
  }
  ks_sn_entity_ref_destroy(children);
  return answer;
}

// Only a null answer pointer is an error; a null entity gives the answer 0. With bit 1 of the
// flags set, the entity at the end of the references must also belong to the pre-defined owner.
KI_API KtStatus KsEntityIsPreDefined(_KtEntity *e, KtNat32 flags, KtInt32 *answer) {
  if (!answer) return kSnBad;
  *answer = 0;
  if (flags & 1) {
    if (!e || sn_destroyed(e)) return 0;
    e = sn_entity_follow_to_end(e);
    if (!e || !e->item || e->item->user_spec != kSnPreDefinedOwner) return 0;
  }
  if (e) *answer = ks_sn_entity_is_pre_defined_archive(e);
  return 0;
}
