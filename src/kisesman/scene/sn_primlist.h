/*
 * sn_primlist.h - primitive reference lists as the session manager uses them: the
 * slotted list set a session view splices into one list, editing a held list,
 * comparing, filtering and measuring lists, destroying primitives without touching
 * protected ones, and the primitive invalidation hook. Not part of the call
 * interface.
 */
#ifndef KI_SN_PRIMLIST_H
#define KI_SN_PRIMLIST_H

#include "kigeom.h"
#include "kisesman.h"

/* A slotted set of lists. Every filled slot's list is spliced into one ring, the
 * combined list, in slot order; a filled slot holds the node that precedes its
 * list's first node there, so the lowest filled slot holds the ring's last node. */
struct KtPrimListSet {
  _pref *combined;   // null when every slot is empty
  _pref **slots;
  KtNat32 slot_count;
  KtNat32 slot0_tag; // what the owner built slot 0 from; cleared when slot 0 changes
};
constexpr KtNat32 kSnPlistGrowStep = 5;  // slots added at a time
constexpr KtNat32 kSnPlistFirstId = 5;   // slots 0-4 are the session view's own

/* The slot number of a source key: stored on first request, 5, 6, 7, ... */
KtNat32 ks_sn_plist_convert_index_to_id(void *key);
_pref *ks_sn_plist_extract_list(KtPrimListSet *set, KtNat32 slot);
KtStatus ks_sn_plist_replace_list(KtPrimListSet *set, KtNat32 slot, _pref *list, KtInt32 *changed);
KtStatus ks_sn_plist_transfer_list(KtPrimListSet *source, KtPrimListSet *destination, KtNat32 slot);
KtStatus ks_sn_plist_invalidate(KtPrimListSet *set, KtNat32 slot, KtNat32 change_bits);
/* Empties every slot (the slots' nodes are freed, not their primitives) and frees the
 * slot array; the set can be used again. */
KtStatus ks_sn_plist_set_clear(KtPrimListSet *set);

KtInt32 ks_sn_prim_lists_are_equal(_pref *a, _pref *b);
KtStatus ks_sn_prim_list_filter_selection(_pref **list, _pref *selection, KtInt32 *removed);
KtStatus ks_sn_prim_get_bounds(KtPrim *prim, KtBounds bounds);
KtStatus ks_sn_prim_list_get_bounds(_pref *list, KtBounds bounds);

KtStatus ks_sn_prim_destroy_all(KtPrim *prim);
KtStatus ks_sn_prim_list_destroy_all(_pref *list);
/* Frees a removed list's nodes; with `primitives` its primitives too (those of the
 * protect list, and what hangs below them, are kept). */
KtStatus ks_sn_prim_list_destroy_on_remove(_pref *list, KtBoolean primitives, _pref *protect);

/* Editing a held list: the low two bits choose replace, add, remove or toggle. */
constexpr KtNat32 kSnEditReplace = 0, kSnEditAdd = 1, kSnEditRemove = 2, kSnEditToggle = 3, kSnEditOperation = 0x3,
                  kSnEditTellUpdate = 0x4, kSnEditDestroyRemoved = 0x20, kSnEditNoInvalidate = 0x10000;
KtStatus ks_sn_prim_list_edit_list(_pref **holder, KtNat32 flags, _pref *list, _KtEntity *session_view,
                                   KtInt32 *changed);

/* Change bits of the invalidation hook. */
constexpr KtNat32 kSnChangeMaterial = 0x1, kSnChangeTextureSpace = 0x2, kSnChangeTransform = 0x4,
                  kSnChangeContents = 0x8, kSnChangeRadiosity = 0x10, kSnChangeAll = 0xFF;
typedef KtStatus (*KtSnPrimInvalidateHook)(KtPrim *prim, KtNat32 change_bits);
/* Installs the hook (null removes it); the previous one is answered. */
KtSnPrimInvalidateHook ks_sn_primitive_set_invalidate_hook(KtSnPrimInvalidateHook hook);
KtStatus ks_sn_primitive_invalidate(KtPrim *prim, KtNat32 change_bits);
KtStatus ks_sn_primitive_list_invalidate(_pref *list, KtNat32 change_bits);

KtStatus ks_sn_plist_initialise(void);
KtStatus ks_sn_plist_update(void);
KtStatus ks_sn_plist_purge(void);
KtStatus ks_sn_plist_terminate(void);

#endif /* KI_SN_PRIMLIST_H */
