// The "IIR" render style: its descriptor and role functions.
#ifndef KI_IR_INTERFACE_H
#define KI_IR_INTERFACE_H

#include "kishaddb.h"

KtStatus kss_IIR_interface(void);
KtStatus ki_uniforms_function_iir_interface(void *data);
KtStatus ki_prerender_function_iir_interface(void *data);
KtStatus ki_shader_function_iir_interface(KtShaderProto *proto, void *globals, void *data);
KtStatus ki_postrender_function_iir_interface(void *data);

#endif
