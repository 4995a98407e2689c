#!/usr/bin/env python3
"""The architecture document names every module under src/, its folders and its calls.

    check_architecture.py SOURCE

Each folder `src/<module>/` has a section of docs/architecture.md headed "### `<module>`",
and that section names each of the module's sub-folders but `tests/` (its rooms, its
data and tools) as `<folder>/`. Its "Calls:" paragraph names the modules the module's
`CMakeLists.txt` links its library with (the `DEPENDS` of its `ki_add_module` and its
own `target_link_libraries`), `kisystem` and `kimemman` left out but for each other.
Every source file it names as `src/...` is there. The render's walk-through says, for
each quality that differs from Standard, which files do the difference: the paragraph
on Preview names the "scan line" style's file and the module whose number the
processes that file runs carry (a process id holds its module's number in its upper 16
bits, the module's number is its section heading's), and the paragraph on Presentation
names the files of its phases.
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


def check_named_files(source, text):
    """The source files the document names in full are there."""
    named = set(re.findall(r"`(src/[\w./-]+)`", text))
    return [f"{path}: named, not in the source" for path in sorted(named) if not os.path.exists(os.path.join(source, path))]


def paragraph(text, start):
    """The paragraph that begins with `start`, or None."""
    m = re.search(rf"^{re.escape(start)}.*?(?:\n\n|\Z)", text, re.S | re.M)
    return m.group(0) if m else None


def check_other_qualities(source, text):
    failures = []
    numbers = {m.group(1): int(m.group(2)) for m in re.finditer(r"^### `(\w+)` \(module (\d+)\)", text, re.M)}
    preview = paragraph(text, "Preview")
    files = re.findall(r"`(src/[\w./-]+\.cpp)`", preview or "")
    if not files:
        failures.append("the Preview paragraph of the walk-through names no file of its style")
    else:
        with open(os.path.join(source, files[0])) as f:
            ids = re.findall(r"\bKtExecute\b[^;]*", f.read())
        processes = {int(x, 16) >> 16 for part in ids for x in re.findall(r"0x([0-9A-Fa-f]+)u?", part)}
        named = {numbers[m] for m in re.findall(r"`(\w+)`", preview) if m in numbers}
        if not processes or not processes <= named:
            owners = sorted(m for m, n in numbers.items() if n in processes)
            failures.append(f"the Preview paragraph does not name the module of the processes {files[0]} runs: {owners}")
    presentation = paragraph(text, "Presentation adds")
    if not presentation or not re.search(r"`src/[\w./-]+\.cpp`", presentation):
        failures.append("the Presentation paragraph of the walk-through names no file of its phases")
    return failures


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
    failures += check_named_files(source, text)
    failures += check_other_qualities(source, text)
    for f in failures:
        print("FAILED:", f)
    print(f"{len(failures)} failed checks" if failures else f"all checks passed ({len(modules)} modules)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
