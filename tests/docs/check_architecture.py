#!/usr/bin/env python3
"""The architecture document names every module under src/, its folders and its calls.

    check_architecture.py SOURCE

Each folder `src/<module>/` has a section of docs/architecture.md headed "### `<module>`",
and that section names each of the module's sub-folders but `tests/` (its rooms, its
data and tools) as `<folder>/`. Its "Calls:" paragraph names the modules the module's
`CMakeLists.txt` links its library with (the `DEPENDS` of its `ki_add_module` and its
own `target_link_libraries`), `kisystem` and `kimemman` left out but for each other.
"""
import os
import re
import sys


def linked_modules(cmake, module, modules):
    """The modules the library `module` links, as its CMakeLists.txt says."""
    with open(cmake) as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    names = set()
    for call in re.finditer(r"ki_add_module\(\s*(\w+)(.*?)\)", text, re.S):
        if call.group(1) != module:
            continue
        words = call.group(2).split()
        # DEPENDS runs to the next keyword (SOURCES, PUBLIC_HEADERS) or the end.
        keywords = [i for i, w in enumerate(words) if re.fullmatch(r"[A-Z_]+", w)] + [len(words)]
        for i in keywords[:-1]:
            if words[i] == "DEPENDS":
                names |= set(words[i + 1:min(k for k in keywords if k > i)])
    for call in re.finditer(r"target_link_libraries\(\s*(\w+)(.*?)\)", text, re.S):
        if call.group(1) == module:
            names |= set(call.group(2).split())
    return names & modules - {module}


def called_modules(section, modules):
    """The modules the section's "Calls:" paragraph names, or None without one."""
    calls = re.search(r"^Calls:(.*?)(?:\n\n|\Z)", section, re.S | re.M)
    return set(re.findall(r"`(\w+)`", calls.group(1))) & modules if calls else None


def main():
    # Every module calls these two, and the document names them only for each other.
    kernel = {"kisystem", "kimemman"}
    source = sys.argv[1]
    with open(os.path.join(source, "docs", "architecture.md")) as f:
        text = f.read()
    # Each module's section: from its heading to the next heading.
    sections = {}
    for m in re.finditer(r"^### `(\w+)`[^\n]*\n(.*?)(?=^#)", text + "\n#", re.S | re.M):
        sections[m.group(1)] = m.group(2)
    failures = []
    src = os.path.join(source, "src")
    modules = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    for module in modules:
        if module not in sections:
            failures.append(f"{module}: no section")
            continue
        folders = sorted(d for d in os.listdir(os.path.join(src, module))
                         if os.path.isdir(os.path.join(src, module, d)) and d != "tests")
        missing = [d for d in folders if f"{d}/" not in sections[module]]
        if missing:
            failures.append(f"{module}: its section does not name {', '.join(f'{d}/' for d in missing)}")
        cmake = os.path.join(src, module, "CMakeLists.txt")
        called = called_modules(sections[module], set(modules))
        if called is None:
            failures.append(f"{module}: its section has no \"Calls:\" paragraph")
        elif os.path.exists(cmake):
            linked = linked_modules(cmake, module, set(modules))
            if module not in kernel:
                linked -= kernel
            if called != linked:
                failures.append(f"{module}: \"Calls:\" names {sorted(called)}, its CMakeLists.txt links "
                                f"{sorted(linked)}")
    for name in sorted(set(sections) - set(modules)):
        failures.append(f"{name}: a section for no module under src/")
    for f in failures:
        print("FAILED:", f)
    print(f"{len(failures)} failed checks" if failures else f"all checks passed ({len(modules)} modules)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
