#!/usr/bin/env python3
"""Writes the extension table from its data file: the class with one state and the
entry-point slots per extension, its load and has methods, the C has-functions and
one forwarding wrapper per entry point. Every entry point must be declared in the
system's GL headers, whose prototypes give the wrappers their signatures; a name
they lack stops the build.

    gen_extensions.py DATA GLEXT_H GL_H OUT_HEADER OUT_SOURCE
"""
import itertools
import re
import sys


def expand(pattern):
    parts = re.split(r'(\{[^}]*\})', pattern)
    choices = [p[1:-1].split(',') if p.startswith('{') else [p] for p in parts]
    return [''.join(c) for c in itertools.product(*choices)]


def read_data(path):
    rows = []
    for number, line in enumerate(open(path), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        head, _, tail = line.partition(':')
        words = head.split()
        if len(words) < 2 or not re.fullmatch(r'[A-Za-z0-9]+', words[0]):
            sys.exit(f'{path}:{number}: a stem and at least one name are needed')
        entries = []
        for pattern in re.findall(r'\S+=[^=]*?\)|\S+', tail):
            name, equals, proto = pattern.partition('=')
            for e in expand(name):
                entries.append(e)
                if equals:
                    m = re.fullmatch(r'(.+?)\((.*)\)', proto.strip())
                    DECLARED[e] = (m.group(1).strip(), ' '.join(m.group(2).split()))
        rows.append((words[0], words[1:], entries))
    return rows


# Prototypes the data file gives for entry points the system's headers lack.
DECLARED = {}


PROTOTYPE = re.compile(r'^GLAPI\s+(.+?)\s*APIENTRY\s+(\w+)\s*\((.*?)\)\s*;', re.M | re.S)


def read_prototypes(paths):
    found = {}
    for path in paths:
        text = open(path).read()
        for ret, name, params in PROTOTYPE.findall(text):
            found.setdefault(name, (' '.join(ret.split()), ' '.join(params.split())))
    return found


def argument_names(params):
    if params in ('', 'void'):
        return []
    names = []
    for p in params.split(','):
        p = re.sub(r'\[[^\]]*\]', '', p).strip()
        names.append(re.findall(r'\w+', p)[-1])
    return names


def main():
    data, glext, gl, out_header, out_source = sys.argv[1:6]
    rows = read_data(data)
    protos = read_prototypes([glext, gl])
    for name, proto in DECLARED.items():
        if name in protos:
            sys.exit(f'{name} is declared by the GL headers: drop its prototype from the data file')
        protos[name] = proto
    missing = [e for _, _, entries in rows for e in entries if e not in protos]
    if missing:
        sys.exit('entry points the GL headers do not declare: ' + ' '.join(missing))
    names = [e for _, _, entries in rows for e in entries]
    if len(set(names)) != len(names):
        sys.exit('an entry point is listed twice')

    h = ['// Made by gen_extensions.py from data/gl_extensions.txt: do not edit.',
         '#ifndef KI_GL_EXTENSION_TABLE_H', '#define KI_GL_EXTENSION_TABLE_H', '',
         '#define GL_GLEXT_PROTOTYPES 1', '#include <GL/gl.h>', '#include <GL/glext.h>', '',
         '#include "ki_types.h"', '',
         f'#define KI_GL_EXTENSION_COUNT {len(rows)}',
         f'#define KI_GL_ENTRY_POINT_COUNT {len(names)}', '',
         '#ifdef __cplusplus',
         '// What one context offers of the extensions: each is asked once, at its first',
         '// has-query, with the context current; its entry points are fetched then.',
         'class KcGLExtension {', ' public:']
    for stem, _, _ in rows:
        h.append(f'  KtInt32 has{stem}() {{ if (!{stem}_state_) Load{stem}(); return {stem}_state_ == 1; }}')
    for stem, _, _ in rows:
        h.append(f'  void Load{stem}();')
    h.append('  // The slot of an entry point by its name, or null (tests and look-ups).')
    h.append('  void *const *slot(const char *name) const;')
    h.append('  // The state of an extension by its stem: 0 not asked, 1 available, 2 not.')
    h.append('  KtInt32 state(const char *stem) const;')
    h.append('')
    h.append('  // States and slots, one group per extension in table order.')
    for stem, _, entries in rows:
        h.append(f'  KtInt32 {stem}_state_ = 0;')
        for e in entries:
            h.append(f'  void *{e}_ = nullptr;')
    h.append('};')
    h.append('#else')
    h.append('typedef struct KcGLExtension KcGLExtension;')
    h.append('#endif')
    h.append('')
    h.append('KI_BEGIN_DECLS')
    h.append('typedef KtStatus (*KtGLExtensionQuery)(const char *name);')
    h.append('typedef KtStatus (*KtGLExtensionGetFunction)(const char *name, void **function);')
    h.append('// The driver calls the tables ask through; null puts back the driver\'s own.')
    h.append('void ks_gl_set_extension_driver(KtGLExtensionQuery query, KtGLExtensionGetFunction get_function);')
    h.append('KcGLExtension *CreateExtensionPtrs(void);')
    h.append('void DeleteExtensionPtrs(KcGLExtension *table);')
    h.append('// The table of the current GL context record, or null.')
    h.append('KcGLExtension *ks_gl_current_extensions(void);')
    h.append('void ks_gl_set_current_extensions(KcGLExtension *table);')
    for stem, _, _ in rows:
        h.append(f'KtInt32 has{stem}(void);')
    h.append('// Forwarding wrappers: the current table\'s entry point, called unchecked.')
    for e in names:
        ret, params = protos[e]
        h.append(f'{ret} KS_{e}({params});')
    h.append('KI_END_DECLS')
    h.append('')
    h.append('#endif')
    open(out_header, 'w').write('\n'.join(h) + '\n')

    c = ['// Made by gen_extensions.py from data/gl_extensions.txt: do not edit.',
         '#define GL_GLEXT_PROTOTYPES 1', '#include <GL/gl.h>', '#include <GL/glext.h>', '',
         '#include <cstring>', '#include <new>', '',
         '#include "gl_extension_table.h"', '#include "kiogldrv.h"', '',
         'namespace {', 'KcGLExtension *g_current = nullptr;',
         'KtGLExtensionQuery g_query = KiOGLDrvExtensionQuery;',
         'KtGLExtensionGetFunction g_get_function = KiOGLDrvExtensionGetFunction;', '',
         '// The first name the context lists makes the extension available; its entry',
         '// points are all fetched even after one is missing, and any missing one makes',
         '// it unavailable.',
         'KtInt32 load(const char *const *names, void **const *slots, const char *const *entries) {',
         '  bool listed = false;',
         '  for (; *names && !listed; ++names) listed = g_query(*names) == 0;',
         '  if (!listed) return 2;',
         '  KtStatus s = 0;',
         '  for (; *entries; ++entries, ++slots) s |= g_get_function(*entries, *slots);',
         '  return s ? 2 : 1;',
         '}', '}  // namespace', '']
    for stem, exts, entries in rows:
        quoted = ', '.join(f'"{n}"' for n in exts)
        c.append(f'void KcGLExtension::Load{stem}() {{')
        c.append(f'  static const char *const names[] = {{{quoted}, nullptr}};')
        if entries:
            c.append('  static const char *const entries[] = {' + ', '.join(f'"{e}"' for e in entries) + ', nullptr};')
            c.append('  void **const slots[] = {' + ', '.join(f'&{e}_' for e in entries) + '};')
            c.append(f'  {stem}_state_ = load(names, slots, entries);')
        else:
            c.append('  static const char *const none[] = {nullptr};')
            c.append(f'  {stem}_state_ = load(names, nullptr, none);')
        c.append('}')
    c.append('')
    c.append('void *const *KcGLExtension::slot(const char *name) const {')
    for e in names:
        c.append(f'  if (!std::strcmp(name, "{e}")) return &{e}_;')
    c.append('  return nullptr;')
    c.append('}')
    c.append('')
    c.append('KtInt32 KcGLExtension::state(const char *stem) const {')
    for stem, _, _ in rows:
        c.append(f'  if (!std::strcmp(stem, "{stem}")) return {stem}_state_;')
    c.append('  return -1;')
    c.append('}')
    c.append('')
    c.append('extern "C" {')
    c.append('KcGLExtension *CreateExtensionPtrs(void) { return new (std::nothrow) KcGLExtension(); }')
    c.append('void DeleteExtensionPtrs(KcGLExtension *table) { delete table; }')
    c.append('KcGLExtension *ks_gl_current_extensions(void) { return g_current; }')
    c.append('void ks_gl_set_current_extensions(KcGLExtension *table) { g_current = table; }')
    c.append('void ks_gl_set_extension_driver(KtGLExtensionQuery query, KtGLExtensionGetFunction get_function) {')
    c.append('  g_query = query ? query : KiOGLDrvExtensionQuery;')
    c.append('  g_get_function = get_function ? get_function : KiOGLDrvExtensionGetFunction;')
    c.append('}')
    for stem, _, _ in rows:
        c.append(f'KtInt32 has{stem}(void) {{ return g_current ? g_current->has{stem}() : 0; }}')
    c.append('')
    # Wrappers: the slot's address called with the arguments unchanged; callers ask
    # the has-query first.
    for e in names:
        ret, params = protos[e]
        args = ', '.join(argument_names(params))
        c.append(f'{ret} KS_{e}({params}) {{')
        c.append(f'  return reinterpret_cast<{ret}(APIENTRY *)({params})>(g_current->{e}_)({args});')
        c.append('}')
    c.append('}')
    open(out_source, 'w').write('\n'.join(c) + '\n')


if __name__ == '__main__':
    main()
