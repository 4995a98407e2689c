// Environment maps of environment interface shaders: a map built from the shader's
// arguments by its prototype's name, brought up to date on demand from the flag bits
// the shader's entries set (rebuild, or only re-place and re-orient), and handed out.

#include <cstring>

#include "environment/si_envmap.hpp"
#include "kishaddb.h"

namespace {

using si::kBad;

constexpr KtNat32 kEnvironmentInterface = 114;
constexpr KtNat32 kInterfaceGetClass = 0x8C0401u;  // the interfaces module's class of a shader
// The flag bits that ask for work. Building a map clears its flags, so these are saved beforehand
// and put back when the build fails.
constexpr KtNat32 kInterfaceBits = KI_ENV_NOT_BUILT | KI_ENV_REBUILD | KI_ENV_REPLACE;

bool read(KtShader *shader, const char *name, _data *value) {
  *value = ki::data_none();
  return KiShaderGetArg(shader, name, value) == 0;
}

// On failure *out is not written, so the caller's default stays, but the status still reports the
// failure.
KtStatus read_enum(KtShader *shader, const char *name, KtNat32 *out) {
  _data v;
  const KtStatus s = KiShaderGetArg(shader, name, &v);
  if (s == 0) *out = v.value.enumeration;
  return s;
}

KtStatus read_centre(KtShader *shader, KtPoint *centre) {
  _data v = ki::data_none();
  const KtStatus s = KiShaderGetArg(shader, "centre", &v);
  if (s == 0) *centre = v.value.point;
  return s;
}

// "size"; a size that is not positive reads as 1. (The ten prototypes name
// themselves with the version from before "size" existed, whatever version of their
// arguments the shader database reports as current.)
KtStatus read_size(KtShader *shader, KtDouble *size) {
  *size = 0.0;
  _data v = ki::data_none();
  const KtStatus s = KiShaderGetArg(shader, "size", &v);
  if (s != 0) return s;
  *size = v.value.dbl;
  if (!KiShaderGetShaderPrototype(shader)) return 2;
  // The negated test also catches NaN: a size of -3, 0 or NaN becomes 1.
  if (!(*size > 0.0)) *size = 1.0;
  return 0;
}

// The image of the argument, or one read from the file of the file-name argument
// (*read_from_file set: the caller destroys it); null when there is neither.
KtImage *get_image(KtShader *shader, const char *image_arg, const char *file_arg, bool *read_from_file) {
  *read_from_file = false;
  _data v;
  // The image argument wins; the file name is consulted only when no image is given.
  if (read(shader, image_arg, &v) && v.value.ptr) return static_cast<KtImage *>(v.value.ptr);
  // An empty file name counts as none.
  if (!read(shader, file_arg, &v) || !v.value.string || !*v.value.string) return nullptr;
  KtImage *image = KiImageRead(v.value.string);
  *read_from_file = image != nullptr;
  return image;
}

KtStatus apply_orientation(KtEnvironment *e, KtShader *shader) {
  _data up = ki::data_none(), twist = ki::data_none();
  KtVector u{0.0f, 0.0f, 1.0f};
  KtDouble t = 0.0;
  // Either argument may be absent. The defaults, up along z and no twist, make ks_si_env_orient
  // drop the transform altogether.
  if (read(shader, "up", &up)) u = up.value.vector;
  if (read(shader, "twist", &twist)) t = twist.value.dbl;
  // Run this after any fixed placement, because the rotation turns about the map's centre when the
  // map is fixed.
  return ks_si_env_orient(e, u, t);
}

// Single images: latitude-longitude (3) and angular (4).
KtStatus single_from_interface(KtEnvironment *e, KtShader *shader, KtNat32 layout, KtNat32 kind) {
  // Has to come before populating: the release reads the old map type and flags to know which
  // textures to free, and populating overwrites both. It also means that a failed build leaves the
  // record without its former textures.
  ks_si_env_release_resources(e);
  bool from_file = false;
  KtImage *image = get_image(shader, "image", "file name", &from_file);
  if (!image) return kBad;
  KiImageDataBegin(image);
  KtStatus status = 0;
  // The data pointer is looked at only between the begin and end calls.
  if (!image->data) {
    status = kBad;
  } else {
    status = ks_si_env_populate_single(e, image, layout);
  }
  // Kind 0 is a fixed map. It is placed after the texture is built, because populating resets the
  // flags that placement sets.
  if (status == 0 && kind == 0) {
    KtPoint centre{0.0f, 0.0f, 0.0f};
    KtDouble size = 0.0;
    status |= read_centre(shader, &centre);
    const KtStatus s = read_size(shader, &size);
    ks_si_env_place_fixed(e, centre, size);
    status |= s;
  }
  KiImageDataEnd(image);
  if (from_file) KiImageDestroy(image);
  // Orientation is applied only when everything before it succeeded.
  if (status == 0) status = apply_orientation(e, shader);
  return status;
}

KtStatus cube_from_faces(KtEnvironment *e, KtShader *shader, KtImage *const faces[6], KtNat32 kind) {
  // A cube needs all six faces; one absent or without data refuses the whole map before anything
  // is built.
  for (int f = 0; f < 6; ++f)
    if (!faces[f] || !faces[f]->data) return kBad;
  if (kind == 0) {
    KtPoint centre{0.0f, 0.0f, 0.0f};
    KtDouble size = 0.0;
    const KtStatus centre_status = read_centre(shader, &centre);
    const KtStatus size_status = read_size(shader, &size);
    const KtStatus s = ks_si_env_populate_cube(e, faces);
    if (s != 0) return s;
    if (size_status == 0) ks_si_env_place_fixed(e, centre, size);
    // An unreadable centre still leaves a map built around the origin, but the combined status
    // reports it, so callers see the failure.
    return apply_orientation(e, shader) | centre_status | size_status;
  }
  if (kind != 1) return 0;
  const KtStatus s = ks_si_env_populate_cube(e, faces);
  return s != 0 ? s : apply_orientation(e, shader);
}

KtStatus cube_from_interface(KtEnvironment *e, KtShader *shader, KtNat32 kind) {
  ks_si_env_release_resources(e);
  // The order of these pairs is the face index used throughout: +x, -x, +y, -y, +z, -z.
  static const char *const kFaces[6][2] = {
      {"positive x image", "positive x file name"}, {"negative x image", "negative x file name"},
      {"positive y image", "positive y file name"}, {"negative y image", "negative y file name"},
      {"positive z image", "positive z file name"}, {"negative z image", "negative z file name"}};
  KtImage *faces[6] = {};
  bool from_file[6] = {};
  for (int f = 0; f < 6; ++f) {
    faces[f] = get_image(shader, kFaces[f][0], kFaces[f][1], &from_file[f]);
    // Access is begun for each face found, even if another is absent, and the second loop ends it
    // for exactly the same faces.
    if (faces[f]) KiImageDataBegin(faces[f]);
  }
  // A kind other than 0 is treated as infinite here.
  const KtStatus status = cube_from_faces(e, shader, faces, kind == 0 ? 0 : 1);
  for (int f = 0; f < 6; ++f) {
    if (!faces[f]) continue;
    KiImageDataEnd(faces[f]);
    // Only images read from a file are destroyed; an image passed as an argument is not ours to
    // free.
    if (from_file[f]) KiImageDestroy(faces[f]);
  }
  return status;
}

KtStatus cut_from_interface(KtEnvironment *e, KtShader *shader, KtNat32 layout, KtNat32 kind) {
  ks_si_env_release_resources(e);
  bool from_file = false;
  KtImage *image = get_image(shader, "image", "file name", &from_file);
  if (!image) return kBad;
  KiImageDataBegin(image);
  KtImage *faces[6] = {};
  KtStatus status = ks_si_env_cut_faces(image, layout, faces);
  if (status == 0) {
    status = (kind == 0 || kind == 1) ? cube_from_faces(e, shader, faces, kind) : 0;
    // The cut faces are temporary images that serve only to build the textures, so they go as soon
    // as the cube has been made.
    ks_si_env_destroy_faces(faces);
  }
  KiImageDataEnd(image);
  if (from_file) KiImageDestroy(image);
  return status;
}

KtStatus auto_from_interface(KtEnvironment *e, KtShader *shader) {
  KtNat32 layout = KI_ENV_LAYOUT_AUTO, kind = 1;
  KtStatus status = read_enum(shader, "layout", &layout);
  status |= read_enum(shader, "kind", &kind);
  KtImage *detected = nullptr;
  bool from_file = false;
  // The image is opened here only to detect the layout; an explicit layout skips this step.
  if (layout == KI_ENV_LAYOUT_AUTO) {
    detected = get_image(shader, "image", "file name", &from_file);
    if (!detected) return kBad;
    KiImageDataBegin(detected);
    layout = KiEnvironmentDetectMapType(detected);
  }
  if (status == 0) {
    switch (layout) {
      case KI_ENV_LAYOUT_LAT_LONG:
      // The builders fetch the image again through get_image and do their own begin and end,
      // independently of the detection above.
      case KI_ENV_LAYOUT_ANGULAR: status = single_from_interface(e, shader, layout, kind); break;
      case KI_ENV_LAYOUT_VCROSS:
      case KI_ENV_LAYOUT_HCROSS:
      case KI_ENV_LAYOUT_VSTRIP: status = cut_from_interface(e, shader, layout, kind); break;
      // Layouts with no case here, among them cube and sphere, are refused, as is an image whose
      // layout could not be detected.
      default: status = kBad; break;
    }
  }
  if (detected) {
    KiImageDataEnd(detected);
    if (from_file) KiImageDestroy(detected);
  }
  return status;
}

KtStatus sphere_from_interface(KtEnvironment *e, KtShader *shader) {
  ks_si_env_release_resources(e);
  bool from_file = false;
  KtImage *image = get_image(shader, "image", "file name", &from_file);
  if (!image) return kBad;
  KiImageDataBegin(image);
  KtStatus status = image->data ? ks_si_env_populate_single(e, image, KI_ENV_LAYOUT_SPHERE) : kBad;
  // Populating leaves the resolution of a sphere map at 0, so it is taken from the texture here.
  if (status == 0) e->resolution = e->textures[0]->size;
  KiImageDataEnd(image);
  if (from_file) KiImageDestroy(image);
  if (status == 0) status = apply_orientation(e, shader);
  return status;
}

// A capability query that fails counts as no.
bool is_environment_interface(KtShader *shader) {
  KtBoolean has = 0;
  return KiShaderHasCapability(shader, kEnvironmentInterface, &has) == 0 && has;
}

// The map the shader's "interface data" holds (null without one).
KtStatus interface_map(KtShader *shader, KtEnvironment **map) {
  *map = nullptr;
  _data v = ki::data_none();
  KtBoolean found = 0;
  // A shader without the argument gives status 0 and a null map, so callers must test both.
  const KtStatus s = KiShaderGetPredefinedArg(shader, "interface data", &v, &found);
  if (s != 0) return s;
  if (found) *map = static_cast<KtEnvironment *>(v.value.ptr);
  return 0;
}

}  // namespace

KI_API KtStatus KsEnvironmentSetFromInterface(KtEnvironment *e, KtShader *shader) {
  if (!e || !shader) return kBad;
  auto get_class = ki::callback<KtNat32 (*)(KtShader *)>(kInterfaceGetClass);
  if (!get_class || get_class(shader) != kEnvironmentInterface) return kBad;
  KtShaderProto *p = KiShaderGetShaderPrototype(shader);
  _data name = ki::data_none();
  KtStatus status = p ? KiShaderPrototypeGetArg(p, "KSD:name", nullptr, &name) : kBad;
  const char *n = status == 0 && name.value.string ? name.value.string : "";
  // Kind 1 is infinite and 0 fixed. Prototypes whose name settles the kind pass it directly; the
  // others read it from the shader.
  KtNat32 kind = 1;
  // Kept from before the build, since populating sets the flags to 0 and would lose a pending
  // request.
  const KtNat32 flags = e->flags;
  if (std::strcmp(n, "none") == 0) {
    // Nothing to build; the record keeps what it holds.
  } else if (std::strcmp(n, "auto") == 0) {
    status |= auto_from_interface(e, shader);
  } else if (std::strcmp(n, "cube map") == 0) {
    status |= read_enum(shader, "kind", &kind);
    status |= cube_from_interface(e, shader, kind);
  } else if (std::strcmp(n, "sphere map") == 0) {
    status |= sphere_from_interface(e, shader);
  } else if (std::strcmp(n, "fixed cube map") == 0) {
    status |= cube_from_interface(e, shader, 0);
  } else if (std::strcmp(n, "infinite cube map") == 0) {
    status |= cube_from_interface(e, shader, 1);
  } else if (std::strcmp(n, "fixed cross map") == 0) {
    status |= cut_from_interface(e, shader, KI_ENV_LAYOUT_VCROSS, 0);
  } else if (std::strcmp(n, "infinite cross map") == 0) {
    status |= cut_from_interface(e, shader, KI_ENV_LAYOUT_VCROSS, 1);
  } else if (std::strcmp(n, "latitude longitude map") == 0) {
    status |= read_enum(shader, "kind", &kind);
    status |= single_from_interface(e, shader, KI_ENV_LAYOUT_LAT_LONG, kind);
  } else if (std::strcmp(n, "angular map") == 0) {
    status |= read_enum(shader, "kind", &kind);
    status |= single_from_interface(e, shader, KI_ENV_LAYOUT_ANGULAR, kind);
  } else {
    status |= kBad;
  }
  // A successful build takes a new time stamp, which is how a holder of the map can notice that
  // its content changed.
  if (status == 0)
    ks_si_env_stamp(e);
  else
    e->flags |= flags & kInterfaceBits;  // a failed build is tried again at the next update
  return status;
}

KI_API KtEnvironment *KiEnvironmentCreateFromInterface(KtShader *shader) {
  KtEnvironment *e = KsEnvironmentCreate();
  if (!e) return nullptr;
  // Only a failing status discards the record; a milder one, such as a warning, still returns the
  // map. The caller owns the result and ends it with KiEnvironmentDestroy.
  if (KI_FAILED(KsEnvironmentSetFromInterface(e, shader))) {
    KiEnvironmentDestroy(e);
    return nullptr;
  }
  return e;
}

KI_API KtStatus KiInterfaceUpdateEnvironment(KtShader *shader, KtEnvironment **map, KtNat32 *change) {
  if (!shader) return kBad;
  KtBoolean has = 0;
  KtStatus s = KiShaderHasCapability(shader, kEnvironmentInterface, &has);
  // A shader that is not an environment interface returns with the query's status and leaves map
  // and change unwritten.
  if (s != 0 || !has) return s;
  KtEnvironment *e = nullptr;
  s = interface_map(shader, &e);
  if (s != 0 || !e) return s;
  // What is reported through change: 0 for nothing done, 4 for placed and oriented again, 6 for
  // rebuilt.
  KtNat32 code = 0;
  // Rebuilding is tested first because it includes placement and orientation, so a pending replace
  // needs no separate pass.
  if (e->flags & (KI_ENV_NOT_BUILT | KI_ENV_REBUILD)) {
    s = KsEnvironmentSetFromInterface(e, shader);
    if (s != 0) return s;
    code = 6;
  } else if (e->flags & KI_ENV_REPLACE) {
    if (e->flags & KI_ENV_FIXED) {
      KtPoint centre{0.0f, 0.0f, 0.0f};
      KtDouble size = 0.0;
      // If either argument cannot be read the map keeps its former box. Placement precedes
      // orientation because the new centre is the pivot of the rotation.
      if (read_centre(shader, &centre) == 0 && read_size(shader, &size) == 0) ks_si_env_place_fixed(e, centre, size);
    }
    s = apply_orientation(e, shader);
    // Returning before the bits are cleared keeps the request pending, so the next update tries
    // again.
    if (s != 0) return s;
    code = 4;
  }
  if (code != 0) e->flags &= ~(KI_ENV_REBUILD | KI_ENV_REPLACE);
  if (map) *map = e;
  if (change) *change = code;
  return 0;
}

KI_API KtEnvironment *KiInterfaceGetEnvironment(KtShader *shader) {
  if (!shader || !is_environment_interface(shader)) return nullptr;
  KtEnvironment *e = nullptr;
  if (interface_map(shader, &e) == 0 && e) return e;
  // Used in the warning when the prototype or its name cannot be had.
  const char *name = "unknown";
  KtShaderProto *p = KiShaderGetShaderPrototype(shader);
  _data v = ki::data_none();
  if (p && KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_NAME, nullptr, &v) == 0 && v.value.string)
    name = v.value.string;
  ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_ENV_NO_MAP, KI_MODULE_SHADER, name, static_cast<const void *>(shader));
  return nullptr;
}
