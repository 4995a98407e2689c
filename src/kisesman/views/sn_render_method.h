/*
 * sn_render_method.h - render methods: how a session view renders (an execute id
 * with its interface shader, or a render-style entity standing for both). Not part
 * of the call interface.
 */
#ifndef KI_SN_RENDER_METHOD_H
#define KI_SN_RENDER_METHOD_H

#include "kisesman.h"

struct _KtShader;

/* Four words, all zero when empty. */
struct KtRenderMethod {
  KtNat32 execute;        // 0 when given by a style; 0x170014-6 redirect to the view's methods
  _KtShader *interface;   // owned when made from execute, borrowed from the style
  _KtEntity *style;       // render-style entity (or one standing for it); not owned
  KtNat32 qtvr_execute;   // 0, 0x500001 or 0x500002
};

constexpr KtNat32 kSnMethodByStyle = 0x170063u;  // a method given by a style, as one word
constexpr KtNat32 kSnExecuteVector = 0xA0001u;
constexpr KtNat32 kSnExecuteAsActive = 0x170014u, kSnExecuteAsAuto = 0x170015u, kSnExecuteAsStandard = 0x170016u;
constexpr KtNat32 kSnCapabilityExecuteOnly = 0x1000002u;
/* Call-back of the interfaces module making an interface shader by name. */
constexpr KtNat32 kSnCallbackInterfaceCreate = 0x8C0402u;

KtStatus ks_sn_render_method_initialise(KtRenderMethod *method);
KtStatus ks_sn_render_method_terminate(KtRenderMethod *method, KtBoolean destroy_style);
KtStatus ks_sn_render_method_assign_execute(KtRenderMethod *method, KtNat32 execute);
KtStatus ks_sn_render_method_assign_style(KtRenderMethod *method, _KtEntity *style);
KtStatus ks_sn_render_method_copy(KtRenderMethod *destination, const KtRenderMethod *source, KtBoolean copy_style);
KtStatus ks_sn_render_method_update(KtRenderMethod *method);
_KtEntity *ks_sn_render_method_get_style(const KtRenderMethod *method);
KtBoolean ks_sn_render_method_has_capability(KtRenderMethod *method, KtNat32 capability);
KtBoolean ks_sn_render_method_style_has_flags(KtRenderMethod *method, KtNat32 flags);
KtBoolean ks_sn_render_method_changed(const KtRenderMethod *a, const KtRenderMethod *b);
KtStatus ks_sn_render_method_store_method(KtRenderMethod *source, KtRenderMethod *destination);
KtStatus ks_sn_render_method_restore_method(KtRenderMethod *destination, KtRenderMethod *source);
/* The binary form on an object stream: the execute as one word, or for a method given
 * by a style the marker word followed by the encoded style entity. */
KtStatus ks_sn_render_method_save(const KtRenderMethod *method, void *stream);
KtStatus ks_sn_render_method_restore(KtRenderMethod *method, void *stream);
/* Whether two interface shaders are equal (the same, or no argument differs). */
bool sn_shaders_equal(_KtShader *a, _KtShader *b);

KtStatus sn_interface_set_photoreal_args_from_controls(_KtShader *shader);
KtStatus sn_interface_set_IIR_args_from_controls(_KtShader *shader);
KtStatus sn_interface_set_real_time_args_from_controls(_KtShader *shader);

#endif /* KI_SN_RENDER_METHOD_H */
