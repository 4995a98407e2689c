/*
 * kiitface.h - the interfaces module (140): interface shaders (the shader class
 * 0x8C0001) made by name and their interface classes, the execution of render
 * styles with their prerender, render and postrender steps, the status a running
 * style reports, the interface shader a primitive holds, and the registration of
 * every built-in shader while the module starts.
 *
 * An interface shader's prototype lists capability numbers: the first names its
 * shader class (16 for interfaces), the second, when at most 199, its interface
 * class (100 plus the entity class it describes: 117 render style, 123 view, ...);
 * without one it has the class 100.
 */
#ifndef KI_KIITFACE_H
#define KI_KIITFACE_H

#include "ki_collection.h"
#include "ki_types.h"
#include "kigeom.h"

#define KI_MODULE_INTERFACES 140u

/* Call-back ids (get only). */
#define KI_CB_RENDER_STYLE_EXECUTE 0x8C0400u
#define KI_CB_INTERFACE_GET_CLASS 0x8C0401u
#define KI_CB_INTERFACE_CREATE 0x8C0402u
#define KI_CB_INTERFACE_SET_GLOBAL_STATUS 0x8C0404u
#define KI_CB_PRIMITIVE_SET_INTERFACE 0x8C0405u
#define KI_CB_PRIMITIVE_GET_INTERFACE 0x8C0406u

/* Interface classes. */
#define KI_INTERFACE_CLASS_NONE 100u
#define KI_INTERFACE_CLASS_LIMIT 199u
#define KI_INTERFACE_CLASS_RENDER_STYLE 117u
#define KI_INTERFACE_CLASS_VIEW 123u

/* The shader classes the module makes. */
#define KI_SHADER_CLASS_POSTPROCESS_NAME "postprocess"
#define KI_SHADER_CLASS_REALTIME_LIBS_NAME "realtime libs"

/* The primitive property holding a primitive's interface shader. */
#define KI_INTERFACE_PROPERTY_NAME "kiitface:interface:331"

struct _KtShader;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryInterfaces(KtNat32 query, _data *answer);

/* A new instance of the interface class by prototype name, or null. */
KI_API struct _KtShader *KiInterfaceCreate(const char *name);
/* The interface class; 100 for a null shader or one without a class. */
KI_API KtNat32 KiInterfaceGetClass(struct _KtShader *shader);
/* Resets the shader and answers its predefined argument "capabilities" (null when
 * it has none). */
KI_API KtStatus KiInterfaceGetCapabilities(struct _KtShader *shader, KtCollection **capabilities);

/* Runs a render style: reset, prerender, the render itself unless a status was
 * reported, postrender always; the reported status is returned and cleared. */
KI_API KtStatus KiRenderStyleExecute(struct _KtShader *style);
/* The style being executed, null outside any execution. */
KI_API struct _KtShader *KsRenderStyleGetActive(void);
/* The status of the running execution, as the executing style reports it. */
KI_API void KsInterfaceSetGlobalStatus(KtStatus status);

/* The interface shader a primitive holds (not reference-counted here). */
KI_API KtStatus KiPrimitiveSetInterface(KtPrim *prim, void *shader);
KI_API void *KiPrimitiveGetInterface(KtPrim *prim);

/* Registers every built-in shader prototype; the status of the last registration. */
KI_API KtStatus KiInitialiseShaders(void);

KI_END_DECLS

#endif /* KI_KIITFACE_H */
