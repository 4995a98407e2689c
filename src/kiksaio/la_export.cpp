// The DTD and the XML schema of the XML form, made from the tag table: the DTD
// declares the enumeration entries the writer refers to as entities, the schema
// describes every element kind with its attributes and children. Their file names
// carry the newest element version.

#include <cstdio>

#include "la_internal.h"

namespace {

using la::kBadArg;

// Interpreters with this value are passed over by version_text; as the value is so large, one of
// them would otherwise always win as the newest version.
constexpr KtNat32 kNotAVersion = 0xFFFFF0FFu;
constexpr const char *kSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char *kI3 = "   ";
constexpr const char *kI6 = "      ";

// Where untyped values stand, one per type, in this order.
constexpr KtNat32 kScalarTypes[] = {KI_TYPE_INT32,        KI_TYPE_NAT32,         KI_TYPE_FLOAT,  KI_TYPE_DOUBLE,
                                    KI_TYPE_ENUM,         KI_TYPE_BOOLEAN,       KI_TYPE_COLOUR, KI_TYPE_VECTOR,
                                    KI_TYPE_POINT,        KI_TYPE_STRING,        KI_TYPE_INT16,  KI_TYPE_NAT16,
                                    KI_TYPE_BITFIELD,     KI_TYPE_DOUBLE_POINT,  KI_TYPE_DOUBLE_VECTOR,
                                    KI_TYPE_BOUNDS,       KI_TYPE_NAT8,          KI_TYPE_COMPLEX, KI_TYPE_COLOUR4};

// The text of the newest element version: "7_5d" for 0x07050000.
void version_text(char *out, size_t size) {
  // Stays 0 when there is no tag manager or no interpreter has a usable version, and the text is
  // then "0_0d".
  KtNat32 newest = 0;
  if (KcTagManager *m = KcTagManager::Instance())
    m->ints.each([&](KcTagIntBase *i) {
      if (i->version != kNotAVersion && i->version > newest) newest = i->version;
    });
  // From the top, the fields are 8 bits major, 8 minor, 4 patch, 4 stage and 8 build. For example
  // 0x07051203 splits into 7, 5, 1, 2 and 3 and is written as "7_5_1_3b".
  const KtNat32 major = newest >> 24, minor = (newest >> 16) & 0xFF, patch = (newest >> 12) & 0xF,
                stage = (newest >> 8) & 0xF, build = newest & 0xFF;
  int n = std::snprintf(out, size, "%u_%u", major, minor);
  // A zero patch is still written when there is a build, so that the build stays the fourth field:
  // 0x07050103 gives "7_5_0_3a", not "7_5_3a".
  if (patch || build) n += std::snprintf(out + n, size - size_t(n), "_%u", patch);
  if (build) n += std::snprintf(out + n, size - size_t(n), "_%u", build);
  // Stages 1, 2 and 3 have their own letters; any other stage, 0 included, is written as "d".
  const char letter = stage == 1 ? 'a' : stage == 2 ? 'b' : stage == 3 ? 'r' : 'd';
  std::snprintf(out + n, size - size_t(n), "%c", letter);
}

// The module-wide buffers of the two names (the next call overwrites them).
char g_dtd_name[64];
char g_schema_name[64];

// The version is worked out anew at each call, so the name follows the tag table as it stands. The
// result points into the buffer passed in and must not be freed. The longest version text,
// "255_255_15_255" and its letter, fits well within v.
const char *make_name(char *buffer, size_t size, const char *ending) {
  char v[32];
  version_text(v, sizeof v);
  std::snprintf(buffer, size, "ksa%s%s", v, ending);
  return buffer;
}

// The name a type takes as a schema type.
const char *schema_type(KtNat32 type) { return la_xml_type_name(type); }

// Without a tag manager nothing is visited, so the exports then write only their fixed parts.
template <typename F> void each_interpreter(F &&f) {
  if (KcTagManager *m = KcTagManager::Instance()) m->ints.each(f);
}

// Gives null both for a missing declaration and for a plain one, so callers need a single test
// before they use the enumeration table, the default or the required flag.
const KcTagArgEx *extended(const KcTagArg *d) {
  return d && d->IsExtended() ? static_cast<const KcTagArgEx *>(d) : nullptr;
}

/* ---- the schema -------------------------------------------------------------------------------------------------- */

struct Schema {
  // Borrowed from the caller, who must keep it alive while writing and flush it afterwards;
  // write() only returns the status gathered so far.
  LaText &out;

  void line(const char *indent, const char *text) {
    out.put(indent);
    out.put(text);
    out.put('\n');
  }

  // The first interpreter, in table order, whose contents are of exactly the type.
  static KcTagIntBase *of_type(KtNat32 type) {
    // The walk is not cut short once there is a match, so the test inside keeps a later
    // interpreter from replacing the first. Null means that no contents have this type, which
    // describe() accepts.
    KcTagIntBase *found = nullptr;
    each_interpreter([&](KcTagIntBase *i) {
      if (found) return;
      const KcTagArg *d = i->Declaration(0);
      if (d && d->type == type) found = i;
    });
    return found;
  }

  // The declared name and its type are the same text, with the prefix and an underscore in front
  // of both when a prefix is given. That text has to match a type name written by describe(), or
  // the reference leads nowhere.
  void name_type(const char *indent, const char *tag, const char *prefix, const char *name, bool empty = true) {
    out.put(indent);
    out.put("<xsd:");
    out.put(tag);
    out.put(" name=\"");
    if (prefix) {
      out.put(prefix);
      out.put('_');
    }
    out.put(name);
    out.put("\" type=\"");
    if (prefix) {
      out.put(prefix);
      out.put('_');
    }
    out.put(name);
    out.put(empty ? "\"/>\n" : "\">\n");
  }

  // Known children form an unbounded choice, so they may come in any order and number. Without
  // known children, open_content admits any element; when it is false nothing is written, as for
  // array types, whose content comes from the extended base.
  void children(const char *indent, KcTagIntBase *i, bool open_content) {
    if (i->children) {
      out.put(indent);
      out.put("<xsd:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n");
      for (const KcTagChildrenList *c = i->children; c; c = c->next) {
        KcTagIntBase *child = KcTagManager::Instance()->Get(c->child);
        // A child id that has no interpreter or no name cannot be written as an element, so it is
        // left out of the choice.
        if (!child || !child->name) continue;
        const KcTagArg *contents = child->Declaration(0);
        // Contents of type 0 have no fixed type. Such a child is offered once for each entry of
        // kScalarTypes, under the same prefixed names that describe() gives its types.
        if (contents && contents->type == 0) {
          for (KtNat32 t : kScalarTypes) name_type(indent, "element", la_xml_type_name(t), child->name);
        } else {
          name_type(indent, "element", nullptr, child->name);
        }
      }
      out.put(indent);
      out.put("</xsd:choice>\n");
    } else if (open_content) {
      out.put(indent);
      out.put("<xsd:sequence minOccurs=\"0\" maxOccurs=\"unbounded\">\n");
      out.put(indent);
      out.put(kI3);
      out.put("<xsd:any minOccurs=\"0\"/>\n");
      out.put(indent);
      out.put("</xsd:sequence>\n");
    }
  }

  void attribute(const char *indent, const char *name, const char *type) {
    out.put(indent);
    out.put("<xsd:attribute name=\"");
    out.put(name);
    out.put("\" type=\"");
    out.put(type);
    out.put("\"/>\n");
  }

  void attributes(const char *indent, KcTagIntBase *i) {
    bool any = false;
    // Id 0 stands for the element's contents, not for an attribute, so a kind that declares only
    // contents counts as having no attributes and accepts whatever attributes it meets.
    i->decls.each([&](KcTagArg *d) { any = any || d->id != 0; });
    if (!any) {
      out.put(indent);
      out.put("<xsd:anyAttribute processContents=\"skip\"/>\n");
      return;
    }
    for (const char *system : {"_ref", "_group_id"}) {
      out.put(indent);
      out.put("<xsd:attribute name=\"");
      out.put(system);
      out.put("\" use =\"optional\"/>\n");
    }
    i->decls.each([&](KcTagArg *d) {
      if (d->id == 0) return;
      const char *name = d->name ? d->name : "";
      // A colon is not allowed in the name of a schema attribute, so these two are declared by
      // their local names.
      if (std::strcmp(name, "xmlns:xsi") == 0) {
        attribute(indent, "xsi", "KtString");
      } else if (std::strcmp(name, "xsi:noNamespaceSchemaLocation") == 0) {
        attribute(indent, "noNamespaceSchemaLocation", "KtString");
      } else if (d->type == 0) {
        // An untyped attribute becomes one attribute per scalar type, with the type's name and an
        // underscore before its own name.
        for (KtNat32 t : kScalarTypes) {
          out.put(indent);
          out.put("<xsd:attribute name=\"");
          out.put(la_xml_type_name(t));
          out.put('_');
          out.put(name);
          out.put("\" type=\"");
          out.put(la_xml_type_name(t));
          out.put("\"/>\n");
        }
      } else if (const KcTagArgEx *ex = extended(d)) {
        out.put(indent);
        out.put("<xsd:attribute name=\"");
        out.put(name);
        out.put("\" type=\"");
        // The type name is put together from the element name, the attribute name and "Enum":
        // element "Foo" with attribute "bar" refers to "FoobarEnum". write() builds the
        // enumeration types by the same rule, so both places must change together.
        if (d->type == KI_TYPE_ENUM) {
          out.put(i->name ? i->name : "");
          out.put(name);
          out.put("Enum");
        } else {
          out.put(schema_type(d->type));
        }
        out.put("\" use = \"");
        out.put(ex->required ? "required" : "optional");
        out.put('"');
        // XML Schema forbids a default on a required attribute. Defaults without a type, or
        // holding a pointer, have no useful text and are left out as well.
        if (!ex->required && ex->def.type != 0 && ex->def.type != KI_TYPE_POINTER) {
          out.put(" default = \"");
          // An enumeration default is written as its entry's name. When no entry has the value, or
          // the type is not an enumeration, the text comes from ks_la_write_data and is freed here
          // after use.
          const char *entry = d->type == KI_TYPE_ENUM ? ex->GetEnumerationName(ex->def.value.nat32) : nullptr;
          if (entry) {
            out.put(entry);
          } else {
            char *text = ks_la_write_data(&ex->def);
            la_write_xml_string(out, text, true);
            KiDeallocate(text);
          }
          out.put('"');
        }
        out.put("/>\n");
      } else {
        attribute(indent, name, schema_type(d->type));
      }
    });
  }

  // Writes the types a kind depends on before the kind itself. The mark is set before the
  // recursion, so kinds that contain each other do not recurse forever and no kind is written
  // twice. write() must clear the marks before the first call.
  void describe(KcTagIntBase *i) {
    if (!i || i->described) return;
    i->described = 1;
    const char *name = i->name ? i->name : "";
    const KcTagArg *contents = i->Declaration(0);
    // Describes the kinds that hold the types of this kind's attributes, then its children. Both
    // calls may pass null, which describe() ignores.
    auto describe_around = [&]() {
      i->decls.each([&](KcTagArg *d) {
        if (d->id) describe(of_type(d->type));
      });
      for (const KcTagChildrenList *c = i->children; c; c = c->next) describe(KcTagManager::Instance()->Get(c->child));
    };
    if (!contents) {
      describe(of_type(0));
      describe_around();
      out.put(kI3);
      out.put("<xsd:complexType name=\"");
      out.put(name);
      out.put("\">\n");
      children(kI6, i, true);
      attributes(kI6, i);
      line(kI3, "</xsd:complexType>");
      out.put('\n');
      return;
    }
    const KtNat32 type = contents->type;
    // Untyped contents give one mixed type per scalar type, the targets of the prefixed names used
    // by children() and by the element declarations. Nothing around the kind is described here;
    // write() visits every interpreter, so those kinds still get their turn.
    if (type == 0) {
      for (KtNat32 t : kScalarTypes) {
        out.put(kI3);
        out.put("<xsd:complexType name=\"");
        out.put(la_xml_type_name(t));
        out.put('_');
        out.put(name);
        out.put("\" mixed=\"true\">\n");
        children(kI6, i, true);
        attributes(kI6, i);
        line(kI3, "</xsd:complexType>");
        out.put('\n');
      }
      return;
    }
    const KtNat32 base = KiTypeGetBaseType(type), transfer = KiTypeGetTransferType(type);
    const KtNat32 size = KiTypeGetTypeSize(type), base_size = KiTypeGetTypeSize(base);
    // An array is recognised by base and transfer types that both differ from the type itself,
    // while its size equals that of the base. Types that fail this test go on to the simple types
    // below.
    if (base != type && transfer != type && size == base_size) {
      // An array type.
      describe(of_type(base));
      describe_around();
      out.put(kI3);
      out.put("<xsd:complexType name=\"");
      out.put(name);
      out.put("\">\n");
      // Simple content cannot hold child elements, so a kind with children must extend complex
      // content instead.
      const char *content = i->children ? "complexContent" : "simpleContent";
      out.put(kI3);
      out.put("<xsd:");
      out.put(content);
      out.put(">\n");
      out.put(kI3);
      out.put("<xsd:extension base=\"");
      out.put(std::strcmp(name, "KtImage") == 0 ? "xsd:string" : schema_type(type));
      out.put("\">\n");
      children(kI6, i, false);
      attributes(kI6, i);
      line(kI3, "</xsd:extension>");
      out.put(kI3);
      out.put("</xsd:");
      out.put(content);
      out.put(">\n");
      line(kI3, "</xsd:complexType>");
      out.put('\n');
      return;
    }
    out.put(kI3);
    out.put("<xsd:simpleType name=\"");
    out.put(name);
    out.put("\">\n");
    // A type as large as its base becomes a plain string type, followed by a companion type with
    // "List" added to the name. The closing line after the branch ends that second type; the first
    // is closed here.
    if (size == base_size) {
      line(kI3, "<xsd:restriction base=\"xsd:string\">");
      line(kI3, "</xsd:restriction>");
      line(kI3, "</xsd:simpleType>");
      out.put(kI3);
      out.put("<xsd:simpleType name=\"");
      out.put(name);
      out.put("List\">\n");
      out.put(kI3);
      out.put("<xsd:list itemType=\"");
      out.put(name);
      out.put("\"/>\n");
    } else {
      // For these float types the base is the float's list type, so the length below counts
      // numbers, not characters.
      const bool listed = base == KI_TYPE_FLOAT &&
                          (type == KI_TYPE_COLOUR || type == KI_TYPE_VECTOR || type == KI_TYPE_POINT ||
                           type == KI_TYPE_HPOINT || type == KI_TYPE_COLOUR4);
      out.put(kI3);
      out.put("<xsd:restriction base=\"");
      out.put(la_xml_type_name(base));
      if (listed) out.put("List");
      out.put("\">\n");
      // The length is the number of base values in the type: 12 bytes over a base of 4 give 3. The
      // test also keeps a base of size 0 from dividing by zero.
      if (base_size) {
        out.put(kI3);
        out.put("<xsd:length value=\"");
        out.put_number(size / base_size);
        out.put("\"/>\n");
      }
      line(kI3, "</xsd:restriction>");
    }
    line(kI3, "</xsd:simpleType>");
    out.put('\n');
  }

  // Enumeration types come first, then three fixed string types with their lists, the types of the
  // table and last the global elements. Output errors do not stop the walk; they are seen in the
  // status returned at the end.
  KtStatus write() {
    out.put("<xsd:schema xmlns:xsd=\"");
    out.put(kSchemaNamespace);
    out.put("\">\n\n");
    out.put("\n<!-- Enumeration definitions -->\n");
    each_interpreter([&](KcTagIntBase *i) {
      i->decls.each([&](KcTagArg *d) {
        const KcTagArgEx *ex = extended(d);
        if (!ex || d->type != KI_TYPE_ENUM) return;
        out.put("<xsd:simpleType name=\"");
        out.put(i->name ? i->name : "");
        out.put(d->name ? d->name : "");
        out.put("Enum\">\n");
        line(kI3, "<xsd:restriction base=\"xsd:string\">");
        // The table has no count and ends at the first entry without a name. A missing table gives
        // a type without entries.
        for (const KtNameValue *e = ex->enums; e && e->name; ++e) {
          out.put(kI3);
          out.put(kI3);
          out.put("<xsd:enumeration value=\"");
          out.put(e->name);
          out.put("\"/>\n");
        }
        line(kI3, "</xsd:restriction>");
        out.put("</xsd:simpleType>\n\n");
      });
    });
    out.put("\n<!-- Type definitions -->\n");
    for (const char *t : {"KtInt16", "KtNat16", "KtGenericPtr"}) {
      out.put(kI3);
      out.put("<xsd:simpleType name=\"");
      out.put(t);
      out.put("\">\n");
      line(kI3, "<xsd:restriction base=\"xsd:string\">");
      line(kI3, "</xsd:restriction>");
      line(kI3, "</xsd:simpleType>");
      if (std::strcmp(t, "KtGenericPtr") == 0) out.put('\n');
      out.put(kI3);
      out.put("<xsd:simpleType name=\"");
      out.put(t);
      out.put("List\">\n");
      out.put(kI3);
      out.put("<xsd:list itemType=\"");
      out.put(t);
      out.put("\"/>\n");
      line(kI3, "</xsd:simpleType>");
      out.put('\n');
    }
    // The marks live in the shared interpreters and outlast an export. Without this pass a second
    // export would find every kind marked and write no types.
    each_interpreter([](KcTagIntBase *i) { i->described = 0; });
    each_interpreter([&](KcTagIntBase *i) { describe(i); });
    out.put("\n<!-- Element declarations -->\n");
    // Cleared again so that no mark from this export stays behind in the tag table.
    each_interpreter([](KcTagIntBase *i) { i->described = 0; });
    each_interpreter([&](KcTagIntBase *i) {
      // Kinds with children and kinds without a name get no global element.
      if (i->children || !i->name) return;
      const KcTagArg *contents = i->Declaration(0);
      if (contents && contents->type == 0)
        for (KtNat32 t : kScalarTypes) name_type(kI3, "element", la_xml_type_name(t), i->name);
      else
        name_type(kI3, "element", nullptr, i->name);
    });
    name_type(kI3, "element", nullptr, "Entity");
    out.put("\n</xsd:schema>\n");
    return out.status;
  }
};

// Opens the export's file: the folder, a slash and the name, or the bare name.
FILE *open_export(const char *folder, const char *name) {
  char path[4096];
  const int n = folder && *folder ? std::snprintf(path, sizeof path, "%s/%s", folder, name)
                                  : std::snprintf(path, sizeof path, "%s", name);
  // A path that does not fit the buffer is refused, since a shortened one would create a file of
  // another name.
  if (n < 0 || size_t(n) >= sizeof path) return nullptr;
  return KiFileOpen(path, KI_FILE_WRITE);
}

}  // namespace

const char *la_dtd_name() { return make_name(g_dtd_name, sizeof g_dtd_name, ".dtd"); }
const char *la_schema_name() { return make_name(g_schema_name, sizeof g_schema_name, ".xsd"); }

// Each entry becomes an entity whose text is its number, so an entry FOO with value 3 lets a
// document write a reference to FOO and be read as 3. Enumerations come before bit fields, so the
// enumeration's value holds when both use a name. Both the exported file and the parser's own DTD
// come from here; the caller has to flush.
KtStatus la_dtd_text(LaText &out) {
  // Every table of every declaration in full: an entity declared again keeps its
  // first value, as XML has it.
  for (KtNat32 type : {KtNat32(KI_TYPE_ENUM), KtNat32(KI_TYPE_BITFIELD)})
    each_interpreter([&](KcTagIntBase *i) {
      i->decls.each([&](KcTagArg *d) {
        const KcTagArgEx *ex = extended(d);
        if (!ex || d->type != type || !ex->enums || !ex->enums->name) return;
        for (const KtNameValue *e = ex->enums; e->name; ++e) {
          out.put("<!ENTITY ");
          out.put(e->name);
          out.put(" \"");
          out.put_number(e->value);
          out.put("\">\n");
        }
        out.put('\n');
      });
    });
  return out.status;
}

KI_API const char *KsKSADTDGetFileName(void) { return la_dtd_name(); }
KI_API const char *KsKSAXMLSchemaGetFileName(void) { return la_schema_name(); }

// Returns kBadArg when the file cannot be opened. Later failures are combined, so the file is
// closed whatever went wrong before.
KI_API KtStatus KsKSADTDExport(const char *folder) {
  FILE *f = open_export(folder, la_dtd_name());
  if (!f) return kBadArg;
  LaText out(f);
  KtStatus st = la_dtd_text(out);
  // The remaining text must reach the file before it is closed.
  st |= out.flush();
  // Buffered output may fail to reach the disk only at the close, so its result counts as part of
  // the export.
  if (KiFileClose(f)) st |= la::kFail;
  return st;
}

KI_API KtStatus KsKSAXMLSchemaExport(const char *folder) {
  FILE *f = open_export(folder, la_schema_name());
  if (!f) return kBadArg;
  LaText out(f);
  KtStatus st = Schema{out}.write();
  st |= out.flush();
  if (KiFileClose(f)) st |= la::kFail;
  return st;
}
