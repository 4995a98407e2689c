/*
 * sn_entry.h - the module's lifecycle, its start and the function guard. Not part of
 * the call interface.
 */
#ifndef KI_SN_ENTRY_H
#define KI_SN_ENTRY_H

#include "ki_sesman.h"
#include "kisesman.h"

KtStatus ks_sn_module_initialise(void);
/* The module record and every file module, without the check of the modules the
 * session manager needs (for tools that compile its data). */
KtStatus ks_sn_module_bring_up(void);
KtStatus ks_sn_module_update(void);
KtStatus ks_sn_module_purge(void);
KtStatus ks_sn_module_terminate(void);
KtStatus ks_sesman_initialise(KtNat32 flags);
KtStatus sn_conf_load_shader(const char *class_name, const char *prototype_name);
const char *ks_sn_entry_get_code_type(void);
/* The stem of the file module in initialise place `index`; null beyond the last. */
const char *ks_sn_file_module_stem(size_t index);

/* Declares which of the session manager's archive elements hold which, and the value
 * names of their attributes (the refused ones OR their statuses in). */
KtStatus ks_sn_define_xml_schema(void);
/* Registers the public calls with the bytecode machine once it answers; 0 without it. */
KtStatus ks_sn_register_vm_stubs(void);
/* Forgets the registration, so that a restarted session manager registers again. */
void ks_sn_forget_vm_stubs(void);

KtStatus ks_sn_journal_gstring(const char *text);
KtStatus ks_sn_journal_entity_type(KtNat32 type);
KtStatus ks_sn_journal_mask(_KtMask mask);

/* Registers the session manager's built-in interface shaders with the shader database
 * (those this system has); their results are not looked at. */
void ks_sn_register_builtin_interfaces(void);
/* The six controllers of the control tree; each answers its registration's status. */
KtStatus kss_GI_controller_interface(void);
KtStatus kss_rendering_controller_interf(void);
KtStatus kss_post_process_controller_int(void);
KtStatus kss_radiosity_controller_interf(void);
KtStatus kss_render_controller_interface(void);
KtStatus kss_tone_map_controller_interfa(void);

/* The function guard: every public call runs between begin and end. The guard is a
 * lock held by one thread at a time; that thread's nested calls are admitted, other
 * threads wait. Begin answers null when the call is refused (no descriptor). */
struct KtSnFuncDesc {
  KtNat32 key;
  KtInt32 sub_key;
  void *owner;
  KtNat32 reserved;
  KtNat32 depth;
  KtNat32 flags;
  KtSnFuncDesc *next;
};
KtSnFuncDesc *ks_sn_func_begin(KtNat32 key, KtInt32 sub_key);
KtStatus ks_sn_func_end(KtSnFuncDesc *descriptor);
/* A thread about to wait for another (the render queue's worker above all) gives the
 * guard up altogether, so that the other can make its calls meanwhile, and takes it
 * again afterwards: release answers how often it was held, retake takes it that
 * often. Neither may be called with a lock held that a guarded call takes. */
KtNat32 ks_sn_func_release(void);
void ks_sn_func_retake(KtNat32 depth);

/* A guarded frame for the public calls: `refused` is answered when the guard refuses. */
class SnFrame {
 public:
  explicit SnFrame(KtInt32 sub_key = 0) : d_(ks_sn_func_begin(KI_MODULE_SESMAN, sub_key)) {}
  ~SnFrame() { ks_sn_func_end(d_); }
  SnFrame(const SnFrame &) = delete;
  SnFrame &operator=(const SnFrame &) = delete;
  explicit operator bool() const { return d_ != nullptr; }

 private:
  KtSnFuncDesc *d_;
};

#endif /* KI_SN_ENTRY_H */
