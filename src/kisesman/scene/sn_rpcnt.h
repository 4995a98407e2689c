/*
 * sn_rpcnt.h - the RPC-object entity (class 22): an object of the RPC primitive
 * module described by an interface shader of interface class 122. Not part of the
 * call interface.
 */
#ifndef KI_SN_RPCNT_H
#define KI_SN_RPCNT_H

#include "kigeom.h"
#include "kiksaio.h"
#include "sn_module.h"

struct KtSnShaderDesc;

/* One per entity; the record owns all of it. */
struct KtSnRpcObject {
  KtSnShaderDesc *descriptor;
  KtPrim *primitive;          /* made by the first update */
  void *icon;                 /* a KtImage, or null */
  KtNat32 icon_state;         /* 1 the user's, 2 read, 4 made */
  void *unknown;              /* archive elements kept from reading */
};

/* Null while the RPC primitive module's creator (call-back 0x930001) is not bound. */
_KtEntity *ks_sn_rpc_object_create(const char *name, void *shader);
KtStatus ks_sn_rpcnt_declare_ksa_interpreter(void);
KtStatus ks_sn_rpcnt_initialise(void);
KtStatus ks_sn_rpcnt_update(void);
KtStatus ks_sn_rpcnt_purge(void);
KtStatus ks_sn_rpcnt_terminate(void);

#endif /* KI_SN_RPCNT_H */
