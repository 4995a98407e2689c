#!/usr/bin/env python3
"""The architecture document names every module under src/ and its folders.

    check_architecture.py SOURCE

Each folder `src/<module>/` has a section of docs/architecture.md headed "### `<module>`",
and that section names each of the module's sub-folders but `tests/` (its rooms, its
data and tools) as `<folder>/`.
"""
import os
import re
import sys


def main():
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
    for name in sorted(set(sections) - set(modules)):
        failures.append(f"{name}: a section for no module under src/")
    for f in failures:
        print("FAILED:", f)
    print(f"{len(failures)} failed checks" if failures else f"all checks passed ({len(modules)} modules)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
