// The session manager's part of the archive schema: which of its elements may hold
// which, and the names of the values of its bit-field and enumerated attributes.
// The file modules declare the elements and their attributes; these tables are
// declared on top, once all of them are in, and the archive module uses them when
// it writes a document-type or schema description.

#include <initializer_list>

#include "kiksaio.h"
#include "sn_entities.h"

namespace {

// Elements of the session manager.
enum : KtNat32 {
  // The enumeration is unscoped and based on KtNat32, so its names go straight into the tables and
  // calls below without a cast. The tags must match those under which the elements were declared,
  // since a pair is passed on as two plain numbers and nothing here checks that either one exists.
  kEntity = 0x17000A, kItem = 0x17000C, kDirectoryEntity = 0x17000F, kMaterial = 0x170011, kShader = 0x170012,
  kTextureSpace = 0x170013, kForeground = 0x170014, kBackground = 0x170015, kLight = 0x170016,
  kLightStudio = 0x170017, kRenderStyle = 0x170018, kScene = 0x170019, kScenery = 0x17001A,
  kEnvironment = 0x17001B, kRadiosityRef = 0x17001C, kSession = 0x17001D, kSessionView = 0x17001E,
  kScheme = 0x17001F, kRpcObject = 0x170020, kRadiosityControl = 0x170021, kDecal = 0x170022,
  kReference = 0x170023, kPrimitive = 0x170024, kPlugIn = 0x170025, kProceduralGeometry = 0x170027,
  // From kRadiosityState (0x170064) on, the tags lie above kLastClassData (0x17002B), so the loop
  // over the class-data run does not reach them. An element added here becomes a child of an item
  // only if declare_item_children names it, as it does for kDirectory, kUserData and
  // kUserDataImage.
  kPostprocess = 0x170028, kToneProcess = 0x170029, kControlInterface = 0x17002A, kRadiosityState = 0x170064,
  kShaderDesc = 0x170065, kShaderEntityArg = 0x170066, kEnvironmentMap = 0x170067, kEntityTable = 0x170068,
  kEntityTableEntry = 0x170069, kControlVariable = 0x17006B, kDirectory = 0x17006D, kUserData = 0x17006E,
  kUserDataImage = 0x17006F, kOrientation = 0x170073,
  // Elements of other modules held here: the archive module's image, shader and view,
  // two geometry elements, the transform, a radiosity element, a plug-in element, and
  // the archive module's tag for elements it does not know.
  kImage = 0x12, kShaderElement = 0x40, kView = 0x60, kGeometry = 0x20001, kGeometryList = 0x20002,
  kTransform = 0xF0001, kRadiosity = 0x60002, kPlugInElement = 0x940001, kUnknownElement = KI_KSA_END
};
// The class-data elements of the built-in classes run from the directory's to the
// unknown class's.
constexpr KtNat32 kFirstClassData = kDirectoryEntity, kLastClassData = 0x17002B;

// One parent tag with as many child tags as its row needs. An initializer_list does not own its
// elements: for the rows of a namespace-scope array they live as long as the array, but a Children
// built from a temporary list and kept longer would point at dead storage.
struct Children {
  KtNat32 parent;
  std::initializer_list<KtNat32> children;
};

// Each parent and child in a row becomes one KsKSAInterpreterAssignChild call. The kLight row, for
// example, gives three: (0x170016, 0x170065), (0x170016, 0xF0001) and (0x170016, 0x20001). The
// relation is one level deep, and longer nestings come from chaining rows: a session holds an
// entity table, that holds entries, and an entry holds an entity again. kEntity and kItem have no
// row because ks_sn_define_xml_schema and declare_item_children give them their children.
// kReference, kOrientation and kControlVariable appear as parents nowhere, so they get no children
// from here.
const Children kChildren[] = {
    {kLight, {kShaderDesc, kTransform, kGeometry}},
    {kLightStudio, {kImage, kTransform, kDirectory, kOrientation}},
    {kPrimitive, {kGeometry, kGeometryList, kDirectory, kTransform, kEntity}},
    {kRadiosityControl, {kShaderDesc}},
    {kScene, {kImage, kBackground, kForeground, kEnvironment, kLightStudio, kScenery, kRadiosityRef}},
    {kScenery, {kImage, kTransform, kDirectory, kOrientation}},
    {kSession, {kView, kEntityTable, kRadiosityState, kControlVariable}},
    {kRenderStyle, {kImage, kShaderDesc}},
    {kTextureSpace, {kShaderDesc, kShaderElement, kImage}},
    {kSessionView, {kEntityTable, kEntity}},
    {kControlInterface, {kImage, kShaderDesc}},
    {kDecal, {kImage, kEntity}},
    {kDirectoryEntity, {kDirectory}},
    {kDirectory, {kEntity}},
    {kEnvironment, {kShaderDesc}},
    {kEnvironmentMap, {kImage}},
    {kEntityTable, {kEntityTableEntry}},
    {kEntityTableEntry, {kEntity}},
    {kForeground, {kImage, kShaderDesc}},
    {kBackground, {kImage, kShaderDesc}},
    {kMaterial, {kImage, kEntity, kShaderElement}},
    {kShader, {kImage, kShaderDesc}},
    {kProceduralGeometry, {kImage, kShaderDesc}},
    {kPlugIn, {kPlugInElement}},
    {kPostprocess, {kImage, kShaderDesc}},
    {kRadiosityRef, {kShaderDesc}},
    {kRadiosityState, {kRadiosity}},
    {kRpcObject, {kImage, kShaderDesc}},
    {kScheme, {kDirectory}},
    {kShaderDesc, {kShaderElement, kShaderEntityArg}},
    {kShaderEntityArg, {kEntity}},
    {kToneProcess, {kImage, kShaderDesc}},
    {kUserData, {kImage}},
    {kUserDataImage, {kImage}},
};

// The # operator takes the argument as written, before macro expansion, so the text stays
// "KI_ENTITY_USER_READ" even where that name is itself a macro, while the second n becomes its
// value. Text and value therefore cannot drift apart in the table that uses it; the tables after
// it write both by hand and do not follow a change in a header.
#define KI_NAME(n) {#n, n}

// Named values of attribute 2 of kItem. As in every table below, the closing row with a null name
// marks the end, because Enumeration carries a bare pointer and no length. The zero beside it
// cannot serve as the mark: several tables have a real name for the value 0.
constexpr KtNameValue kItemFlags[] = {
    KI_NAME(KI_ENTITY_USER_READ),       KI_NAME(KI_ENTITY_USER_WRITE),     KI_NAME(KI_ENTITY_USER_EXPANDABLE),
    KI_NAME(KI_ENTITY_GROUP_READ),      KI_NAME(KI_ENTITY_GROUP_WRITE),    KI_NAME(KI_ENTITY_GROUP_EXPANDABLE),
    KI_NAME(KI_ENTITY_ALL_READ),        KI_NAME(KI_ENTITY_ALL_WRITE),      KI_NAME(KI_ENTITY_ALL_EXPANDABLE),
    KI_NAME(KI_ENTITY_PROTECTED),       KI_NAME(KI_ENTITY_MODIFIED),       KI_NAME(KI_ENTITY_HIDDEN),
    KI_NAME(KI_ENTITY_MARKED),          KI_NAME(KI_ENTITY_INTERNAL_13),    KI_NAME(KI_ENTITY_INTERNAL_14),
    KI_NAME(KI_ENTITY_HEADER),          KI_NAME(KI_ENTITY_CHILD_MODIFIED), KI_NAME(KI_ENTITY_SIGNIFICANT),
    KI_NAME(KI_ENTITY_INHERITED),       KI_NAME(KI_ENTITY_DISABLED),       KI_NAME(KI_ENTITY_INTERNAL_21),
    KI_NAME(KI_ENTITY_RESERVED_22),     KI_NAME(KI_ENTITY_RESERVED_23),    KI_NAME(KI_ENTITY_USER_1),
    KI_NAME(KI_ENTITY_USER_2),          KI_NAME(KI_ENTITY_USER_3),         KI_NAME(KI_ENTITY_USER_4),
    KI_NAME(KI_ENTITY_RESERVED_28),     KI_NAME(KI_ENTITY_RESERVED_29),    {nullptr, 0}};

#undef KI_NAME

// Separate bits, so a value may combine several names: 0x6 is KI_LIGHT_ACTIVE with KI_LIGHT_FIXED.
// Zero has no name here, unlike in kLightUsage.
constexpr KtNameValue kLightFlags[] = {{"KI_LIGHT_OFF", 0x1},
                                       {"KI_LIGHT_ACTIVE", 0x2},
                                       {"KI_LIGHT_FIXED", 0x4},
                                       {"KI_LIGHT_FIXED_INTENSITY", 0x8},
                                       {"KI_LIGHT_GEOM_OFF", 0x10},
                                       {nullptr, 0}};

// The value 0 has a row of its own, ahead of the single bits. It is a real entry and differs from
// the closing row by its non-null name.
constexpr KtNameValue kLightUsage[] = {{"KI_LIGHT_USAGE_NONE", 0},     {"KI_LIGHT_USAGE_GI", 0x1},
                                       {"KI_LIGHT_USAGE_ACTIVE", 0x2}, {"KI_LIGHT_USAGE_STANDARD", 0x4},
                                       {"KI_LIGHT_USAGE_AUTO", 0x8},   {nullptr, 0}};

// Off and on are separate bits for shadows (0x1 and 0x2) and for light geometry (0x40000 and
// 0x20), so a value can carry neither of a pair, and clearing one bit does not set its opposite.
// No name is given to the bits from 0x100 to 0x8000.
constexpr KtNameValue kStudioFlags[] = {{"KI_LIGHT_STUDIO_SHADOWS_OFF", 0x1},
                                        {"KI_LIGHT_STUDIO_SHADOWS_ON", 0x2},
                                        {"KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES", 0x4},
                                        {"KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS", 0x8},
                                        {"KI_LIGHT_STUDIO_FIXED", 0x10},
                                        {"KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON", 0x20},
                                        {"KI_LIGHT_STUDIO_SOFT_SHADOWS", 0x40},
                                        {"KI_LIGHT_STUDIO_HARD_SHADOWS", 0x80},
                                        {"KI_LIGHT_STUDIO_CLAMP_INTENSITY", 0x10000},
                                        {"KI_LIGHT_STUDIO_OPENGL_SHADOWS", 0x20000},
                                        {"KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF", 0x40000},
                                        {"KI_LIGHT_STUDIO_OVERRIDE_USE", 0x80000},
                                        {nullptr, 0}};

// The numbers equal those of kLightUsage but the names differ, so lights and light studios need a
// table each: 0x4 is KI_LIGHT_USAGE_STANDARD on a light and KI_LIGHT_STUDIO_USAGE_STANDARD on a
// studio.
constexpr KtNameValue kStudioUsage[] = {{"KI_LIGHT_STUDIO_USAGE_NONE", 0},     {"KI_LIGHT_STUDIO_USAGE_GI", 0x1},
                                        {"KI_LIGHT_STUDIO_USAGE_ACTIVE", 0x2}, {"KI_LIGHT_STUDIO_USAGE_STANDARD", 0x4},
                                        {"KI_LIGHT_STUDIO_USAGE_AUTO", 0x8},   {nullptr, 0}};

// Names every bit from 4 to 31 and none of the lowest four. The last value, 0x80000000, does not
// fit a signed 32-bit integer, so the value must stay in a type that holds it: the braces reject a
// narrowing conversion at compile time.
constexpr KtNameValue kPrimFlags[] = {{"KI_PRIM_FLAG_CONVEX", 0x10},
                                      {"KI_PRIM_FLAG_HOLES", 0x20},
                                      {"KI_PRIM_FLAG_SIDEDNESS", 0x40},
                                      {"KI_PRIM_FLAG_TRIANGULATED", 0x80},
                                      {"KI_PRIM_FLAG_EDGES", 0x100},
                                      {"KI_PRIM_FLAG_TRANSFORMED", 0x200},
                                      {"KI_PRIM_FLAG_TEMPORARY", 0x400},
                                      {"KI_PRIM_FLAG_OPEN", 0x800},
                                      {"KI_PRIM_FLAG_PROTECTED", 0x1000},
                                      {"KI_PRIM_FLAG_RETAINED", 0x2000},
                                      {"KI_PRIM_FLAG_NO_SHADOW_CAST", 0x4000},
                                      {"KI_PRIM_FLAG_NO_SHADOW_RECEIVE", 0x8000},
                                      {"KI_PRIM_FLAG_BACKDROP", 0x10000},
                                      {"KI_PRIM_FLAG_BOUNDS_VALID", 0x20000},
                                      {"KI_PRIM_FLAG_MARKED", 0x40000},
                                      {"KI_PRIM_FLAG_RP_GENERATED", 0x80000},
                                      {"KI_PRIM_FLAG_DIRECT_REMOVED", 0x100000},
                                      {"KI_PRIM_FLAG_AREA_DIRECT_REMOVED", 0x200000},
                                      {"KI_PRIM_FLAG_VISITED", 0x400000},
                                      {"KI_PRIM_FLAG_EXPANDED_ANCESTORS", 0x800000},
                                      {"KI_PRIM_FLAG_CONSISTENT", 0x1000000},
                                      {"KI_PRIM_FLAG_COPIED", 0x2000000},
                                      {"KI_PRIM_FLAG_COPIED_INTERNAL", 0x4000000},
                                      {"KI_PRIM_FLAG_FLATTENED", 0x8000000},
                                      {"KI_PRIM_FLAG_COMPLEX_PROCEDURAL", 0x10000000},
                                      {"KI_PRIM_FLAG_NO_LOCAL_TRANSFORM", 0x20000000},
                                      {"KI_PRIM_FLAG_SUPPORT_PLANE", 0x40000000},
                                      {"KI_PRIM_FLAG_EMPIRICAL", 0x80000000},
                                      {nullptr, 0}};

// Not every row is a bit of its own. The mask 0x101 is 0x1 and 0x100 together, so a value with
// both bits set matches the mask's row as well as KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER and
// KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER. Despite the prefix of the names, the table
// belongs to attribute 1 of kRadiosityControl and not to the session view.
constexpr KtNameValue kRadiosityFlags[] = {{"KI_SESSION_VIEW_RADIOSITY_HYBRID_MASK", 0x101},
                                           {"KI_SESSION_VIEW_RADIOSITY_DEFAULT", 0},
                                           {"KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER", 0x1},
                                           {"KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES", 0x2},
                                           {"KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_SECONDARIES", 0x4},
                                           {"KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_ON_INTERRUPT", 0x8},
                                           {"KI_SESSION_VIEW_RADIOSITY_ENABLED", 0x10},
                                           {"KI_SESSION_VIEW_RADIOSITY_COMPLETE", 0x20},
                                           {"KI_SESSION_VIEW_RADIOSITY_RESET", 0x40},
                                           {"KI_SESSION_VIEW_RADIOSITY_RENDER_ONLY", 0x80},
                                           {"KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER", 0x100},
                                           {nullptr, 0}};

// Two low bits and one in the upper half of the word; the bits between them have no name.
constexpr KtNameValue kReferenceFlags[] = {{"KI_REFERENCE_TRACKS_ENTITY", 0x1},
                                           {"KI_REFERENCE_VOLATILE", 0x2},
                                           {"KI_REFERENCE_LOCAL", 0x10000},
                                           {nullptr, 0}};

// These numbers hold for a scene only. Disabling the background is 0x1 here but 0x100 in
// kViewFlags, so a flag word cannot be carried from a scene to a session view, or be named with
// the other's table.
constexpr KtNameValue kSceneFlags[] = {{"KI_SCENE_DISABLE_BACKGROUND", 0x1},  {"KI_SCENE_DISABLE_FOREGROUND", 0x2},
                                       {"KI_SCENE_DISABLE_SCENERY", 0x4},     {"KI_SCENE_DISABLE_ENVIRONMENT", 0x8},
                                       {"KI_SCENE_DISABLE_ENV_GEOMETRY", 0x10}, {"KI_SCENE_RADIOSITY_PREVIEW", 0x20},
                                       {nullptr, 0}};

// The rows are not in numeric order, and 0x10 stands between larger values. The three highest bits
// combine: 0x70000 hides base, sides and top.
constexpr KtNameValue kSceneryFlags[] = {{"KI_SCENERY_FIX_BASE", 0x1000},    {"KI_SCENERY_FIXED", 0x2000},
                                         {"KI_SCENERY_HIDE_SHIFT", 0x10},    {"KI_SCENERY_HIDE_BASE", 0x10000},
                                         {"KI_SCENERY_HIDE_SIDES", 0x20000}, {"KI_SCENERY_HIDE_TOP", 0x40000},
                                         {nullptr, 0}};

// A single bit, yet still a table with a closing row, since every attribute is declared through
// the same kind of pointer.
constexpr KtNameValue kSessionFlags[] = {{"KI_SESSION_SAVE_RADIOSITY_SOLUTION", 0x100}, {nullptr, 0}};

// Alternatives counted from 0, not bits: 2 is the piecewise linear mode alone, and a value of 3
// would have no name rather than mean two modes at once.
constexpr KtNameValue kToneModes[] = {{"KI_SESSION_TONE_MODE_USER", 0},
                                      {"KI_SESSION_TONE_MODE_LINEAR", 1},
                                      {"KI_SESSION_TONE_MODE_PIECEWISE_LINEAR", 2},
                                      {nullptr, 0}};

// The values are control keys, the numbers ks_sn_control_set and ks_sn_control_get take, and not
// element tags, although the two ranges overlap: 0x17000A is KI_CONTROL_SESMAN_DESTROY_DEVICE here
// and kEntity as an element. The keys have gaps, so a key within the module's range may have no
// name.
constexpr KtNameValue kControlNames[] = {{"KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS", 0x170001},
                                         {"KI_CONTROL_SESMAN_ARCHIVE_PATH", 0x170002},
                                         {"KI_CONTROL_SESMAN_NOTIFY_HANDLER", 0x170003},
                                         {"KI_CONTROL_SESMAN_VERSION", 0x170004},
                                         {"KI_CONTROL_SESMAN_CUSTOMISE", 0x170005},
                                         {"KI_CONTROL_SESMAN_LOCALE", 0x170006},
                                         {"KI_CONTROL_SESMAN_ROOT", 0x170007},
                                         {"KI_CONTROL_SESMAN_FLAGS", 0x170008},
                                         {"KI_CONTROL_SESMAN_CREATE_DEVICE", 0x170009},
                                         {"KI_CONTROL_SESMAN_DESTROY_DEVICE", 0x17000A},
                                         {"KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC", 0x17000B},
                                         {"KI_CONTROL_SESMAN_CUSTOM_SHADERS", 0x170010},
                                         {"KI_CONTROL_SESMAN_CAMERA_SENSE", 0x170032},
                                         {nullptr, 0}};

// Restart is requeue under another name: both name the one bit.
constexpr KtNameValue kStyleFlags[] = {{"KI_SESSION_VIEW_UPDATE_DEFAULT", 0},
                                       {"KI_SESSION_VIEW_UPDATE_STANDARD", 0x1},
                                       {"KI_SESSION_VIEW_UPDATE_REFRESH", 0x2},
                                       {"KI_SESSION_VIEW_UPDATE_REPAINT", 0x4},
                                       {"KI_SESSION_VIEW_UPDATE_ACTIVE", 0x8},
                                       {"KI_SESSION_VIEW_UPDATE_AUTO", 0x10},
                                       {"KI_SESSION_VIEW_UPDATE_FIT", 0x100},
                                       {"KI_SESSION_VIEW_UPDATE_QUEUE", 0x10000},
                                       {"KI_SESSION_VIEW_UPDATE_FIRST", 0x20000},
                                       {"KI_SESSION_VIEW_UPDATE_FORCE", 0x40000},
                                       {"KI_SESSION_VIEW_UPDATE_CLEAN", 0x80000},
                                       {"KI_SESSION_VIEW_UPDATE_WAIT", 0x100000},
                                       {"KI_SESSION_VIEW_UPDATE_NO_STOP", 0x200000},
                                       {"KI_SESSION_VIEW_UPDATE_REQUEUE", 0x400000},
                                       {"KI_SESSION_VIEW_UPDATE_RESTART", 0x400000},
                                       {"KI_SESSION_VIEW_UPDATE_RESUME", 0x800000},
                                       {"KI_SESSION_VIEW_UPDATE_MAIN", 0x1000000},
                                       {nullptr, 0}};

// Three independent bits: a value of 0x3 reflects in both S and T.
constexpr KtNameValue kTextureSpaceFlags[] = {{"KI_TEXTURE_SPACE_S_REFLECT", 0x1},
                                              {"KI_TEXTURE_SPACE_T_REFLECT", 0x2},
                                              {"KI_TEXTURE_SPACE_OFFSET_CENTRE", 0x4},
                                              {nullptr, 0}};

// KI_SESSION_VIEW_AUTO_FIT_GEOMETRY is 0xC and so includes the 0x4 of
// KI_SESSION_VIEW_AUTO_FIT_VIEW: a test for 0x4 is also true when geometry fitting is set, and
// telling them apart takes a comparison of both bits. The bit 0x8 alone has no name, nor has
// 0x100000.
constexpr KtNameValue kViewFlags[] = {{"KI_SESSION_VIEW_DISABLED", 0x1},
                                      {"KI_SESSION_VIEW_DISABLE_MOUSE", 0x2},
                                      {"KI_SESSION_VIEW_AUTO_FIT_VIEW", 0x4},
                                      {"KI_SESSION_VIEW_AUTO_FIT_GEOMETRY", 0xC},
                                      {"KI_SESSION_VIEW_DISABLE_SCENE", 0x10},
                                      {"KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS", 0x20},
                                      {"KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY", 0x40},
                                      {"KI_SESSION_VIEW_DISABLE_SCENERY", 0x80},
                                      {"KI_SESSION_VIEW_DISABLE_BACKGROUND", 0x100},
                                      {"KI_SESSION_VIEW_DISABLE_FOREGROUND", 0x200},
                                      {"KI_SESSION_VIEW_NO_DEFAULT_LIGHTS", 0x400},
                                      {"KI_SESSION_VIEW_CENTRE_IMAGE", 0x800},
                                      {"KI_SESSION_VIEW_ORTHOGRAPHIC", 0x1000},
                                      {"KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT", 0x2000},
                                      {"KI_SESSION_VIEW_DISABLE_ENVIRONMENT", 0x4000},
                                      {"KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY", 0x8000},
                                      {"KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER", 0x10000},
                                      {"KI_SESSION_VIEW_OVERLAY_SUB_IMAGE", 0x20000},
                                      {"KI_SESSION_VIEW_PROGRESSIVE_UPDATE", 0x40000},
                                      {"KI_SESSION_VIEW_AUTO_MOUSE_UPDATE", 0x80000},
                                      {"KI_SESSION_VIEW_DISABLE_RTPLUS", 0x200000},
                                      {"KI_SESSION_VIEW_RTPLUS_CONVERT_FIRST", 0x400000},
                                      {"KI_SESSION_VIEW_ANNOTATE", 0x800000},
                                      {"KI_SESSION_VIEW_AUTO_PURGE_IIR_CACHE", 0x1000000},
                                      {"KI_SESSION_VIEW_ANNOTATE_SURFACE", 0x2000000},
                                      {"KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN", 0x4000000},
                                      {"KI_SESSION_VIEW_DISABLE_ORTHO_CLIPPING", 0x8000000},
                                      {"KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING", 0x10000000},
                                      {nullptr, 0}};

// A second flag word of the session view, attribute 23 beside attribute 1. The bit 0x1 means
// KI_SESSION_VIEW_DISABLE_SCENE_MERGE here and KI_SESSION_VIEW_DISABLED in kViewFlags, so a value
// must be read with the table of its own attribute.
constexpr KtNameValue kViewAuxFlags[] = {{"KI_SESSION_VIEW_DISABLE_SCENE_MERGE", 0x1}, {nullptr, 0}};

// Counted alternatives, shared by attributes 20, 21 and 22 of the session view. A name added or
// changed here changes all three.
constexpr KtNameValue kViewMethods[] = {{"KI_VIEW_TYPE_UNKNOWN", 0}, {"KI_VIEW_TYPE_PINHOLE", 1},
                                        {"KI_VIEW_TYPE_MATRIX", 2},  {"KI_VIEW_TYPE_OPENGL", 3},
                                        {"KI_VIEW_TYPE_GENERAL", 4}, {nullptr, 0}};

// Counted alternatives again: 3 is the virtual world mode, not typical and quality combined. The
// names speak of a radiosity reference, but the table is declared for attribute 2 of
// kRadiosityState.
constexpr KtNameValue kRadiosityModes[] = {{"KI_RADIOSITY_REF_MODE_NONE", 0},
                                           {"KI_RADIOSITY_REF_MODE_TYPICAL", 1},
                                           {"KI_RADIOSITY_REF_MODE_QUALITY", 2},
                                           {"KI_RADIOSITY_REF_MODE_VIRTUAL_WORLD", 3},
                                           {"KI_RADIOSITY_REF_MODE_LIGHTING_DESIGN", 4},
                                           {"KI_RADIOSITY_REF_MODE_FAST", 5},
                                           {nullptr, 0}};

// Ties a table of names to one attribute, found by the element's tag and the attribute's number
// within that element. The pointer does not own the table; it may be kept by whoever receives it
// because the tables have static storage and do not change.
struct Enumeration {
  KtNat32 element, attribute;
  const KtNameValue *names;
};

// A table of names has an effect only through a row here. The row {kLightStudio, 4, kStudioUsage},
// for instance, becomes the call (0x170017, 4, kStudioUsage). The attribute number must be the one
// the element was declared with: a wrong number still compiles and would put the names on another
// attribute.
const Enumeration kEnumerations[] = {
    {kItem, 2, kItemFlags},           {kLight, 1, kLightFlags},          {kLight, 2, kLightUsage},
    {kLightStudio, 1, kStudioFlags},  {kLightStudio, 4, kStudioUsage},   {kPrimitive, 1, kPrimFlags},
    {kRadiosityControl, 1, kRadiosityFlags}, {kReference, 1, kReferenceFlags}, {kScene, 1, kSceneFlags},
    {kScenery, 1, kSceneryFlags},     {kSession, 1, kSessionFlags},      {kSession, 3, kToneModes},
    {kControlVariable, 1, kControlNames}, {kRenderStyle, 1, kStyleFlags}, {kTextureSpace, 1, kTextureSpaceFlags},
    {kSessionView, 1, kViewFlags},    {kSessionView, 23, kViewAuxFlags}, {kSessionView, 20, kViewMethods},
    {kSessionView, 21, kViewMethods}, {kSessionView, 22, kViewMethods},  {kRadiosityState, 2, kRadiosityModes},
};

// What an item may hold: every class's data element, its user data, a directory and
// geometry.
KtStatus declare_item_children() {
  // Statuses are joined with a bitwise or, so a call that returns an error does not keep the
  // remaining children from being declared. The joined number tells that something returned
  // non-zero, not what: 1 and 2 from two calls give 3, a status neither of them returned.
  KtStatus st = 0;
  // Both ends are included, which makes 29 tags, from 0x17000F to 0x17002B. Three of them,
  // 0x170010, 0x170026 and 0x17002B, have no name in the enumeration above and are reached only by
  // counting. A new class-data element beyond the end needs kLastClassData moved.
  for (KtNat32 tag = kFirstClassData; tag <= kLastClassData; ++tag) st |= KsKSAInterpreterAssignChild(kItem, tag);
  // These tags lie outside the run and must be listed. kDirectory (0x17006D) is a different
  // element from kDirectoryEntity, which the loop above has already covered. The braced list needs
  // entries of one type, so a bare number among the enumerators would not compile.
  for (KtNat32 child : {kUserData, kUserDataImage, kDirectory, kGeometry}) st |= KsKSAInterpreterAssignChild(kItem, child);
  return st;
}

}  // namespace

// Declares the children first and the value names after them. Returns kSnBad before declaring
// anything unless the archive module reports itself initialised and its assign-child call-back is
// present; the second test is made only when the first one passes. No record is kept of an earlier
// run, so each call passes on all the tables again.
KtStatus ks_sn_define_xml_schema(void) {
  // Only a running archive module keeps a tag table (another module may stand in for it).
  if (KiModuleIsInitialised(KI_MODULE_KSAIO, 0) != 0 || !KiCallBackGet(KI_CB_KSA_INTERPRETER_ASSIGN_CHILD))
    return kSnBad;
  // Gathers the statuses of all the calls below in the way declare_item_children does, with no
  // early return: one refused pair still leaves the rest of the schema declared.
  KtStatus st = 0;
  // An entity wraps an item, or an element the archive module does not know. The class data sits
  // one level further down, so a light is nested as kEntity, kItem, kLight.
  for (KtNat32 child : {kItem, kUnknownElement}) st |= KsKSAInterpreterAssignChild(kEntity, child);
  // The item's children come from a loop over a range of tags, which a row of kChildren cannot
  // express.
  st |= declare_item_children();
  // One call per pair, in the order written: the row {kScheme, {kDirectory}} gives the single call
  // (0x17001F, 0x17006D).
  for (const Children &c : kChildren)
    for (KtNat32 child : c.children) st |= KsKSAInterpreterAssignChild(c.parent, child);
  // The pointer in the row is passed without a length, so a table that lost its closing row would
  // be read past its end.
  for (const Enumeration &e : kEnumerations) st |= KsKSAInterpreterDefineEnumeration(e.element, e.attribute, e.names);
  // Zero means that every call returned zero. Any other value is the mixture of bits described
  // above and should be tested, not compared with a particular status.
  return st;
}
