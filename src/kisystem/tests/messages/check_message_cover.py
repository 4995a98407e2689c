#!/usr/bin/env python3
"""Every diagnostic number the modules name has a text in the shipped message file.

Diagnostic numbers are named constants in the module sources (kDiag... = N, KI_DIAG_... N,
and the message enum of the shader classes, kBad... = N). A number without a line in the
message file prints as a bare number. Numbers still waiting for a text are listed in
without_text, next to this script; any other number without a text fails the check."""
import pathlib
import re
import sys

NAMED = re.compile(r'\b(?:kDiag\w*|KI_DIAG_\w+|kBad\w+|kShortTrunk|kLayoutRefused|kPatternRefused)'
                   r'\s*=?\s*(\d{3,4})u?\b')
SOURCE_SUFFIXES = ('.cpp', '.h')


def numbered_lines(path):
    numbers = set()
    for line in path.read_text().splitlines():
        head = line.split(None, 1)
        if head and head[0].isdigit():
            numbers.add(int(head[0]))
    return numbers


def module_sources(src):
    for path in sorted(src.rglob('*')):
        if path.suffix in SOURCE_SUFFIXES and 'tests' not in path.relative_to(src).parts:
            yield path


def raised_numbers(src):
    found = {}
    for path in module_sources(src):
        for m in NAMED.finditer(path.read_text(errors='replace')):
            found.setdefault(int(m.group(1)), path.relative_to(src))
    return found


def main():
    src, messages = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    waiting = numbered_lines(pathlib.Path(__file__).with_name('without_text'))
    have = numbered_lines(messages)
    raised = raised_numbers(src)
    if not raised:
        print(f'no diagnostic numbers found under {src}')
        return 1
    missing = {n: f for n, f in raised.items() if n not in have and n not in waiting}
    for n, f in sorted(missing.items()):
        print(f'diagnostic {n} ({f}) has no text in {messages}')
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
