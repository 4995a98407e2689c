#!/usr/bin/env python3
"""The extension table's generator: it stops on an entry point the GL headers do not
declare or one listed twice, expands braces leftmost slowest, and takes a prototype
from the data file only for a name the headers lack.

    check_generator.py GENERATOR GLEXT_H GL_H
"""
import os
import subprocess
import sys
import tempfile

generator, glext, gl = sys.argv[1:4]


def run(data):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'data.txt')
        open(path, 'w').write(data)
        header, source = os.path.join(d, 'x.h'), os.path.join(d, 'x.cpp')
        r = subprocess.run([sys.executable, generator, path, glext, gl, header, source],
                           capture_output=True, text=True)
        text = open(header).read() if r.returncode == 0 else ''
        return r.returncode, r.stderr, text


failures = []
cases = [
    ('ARBX GL_ARB_x : glNoSuchCallARB\n', False, 'glNoSuchCallARB'),
    ('ARBX GL_ARB_x : glActiveTextureARB glActiveTextureARB\n', False, 'twice'),
    ('ARBX GL_ARB_x : glActiveTextureARB=void(GLenum texture)\n', False, 'declared by the GL headers'),
    ('ARBX GL_ARB_x : glAddSwapHintRectWIN=void(GLint x, GLint y, GLsizei width, GLsizei height)\n', True, ''),
]
for data, ok, message in cases:
    code, err, _ = run(data)
    if (code == 0) != ok or message not in err:
        failures.append(f'{data.strip()}: answered {code}, {err.strip()}')

code, err, header = run('ARBX GL_ARB_x : glWindowPos{2,3}{d,f}ARB\n')
order = [line.split('(')[0].split()[-1] for line in header.splitlines() if line.startswith('void KS_')]
if order != ['KS_glWindowPos2dARB', 'KS_glWindowPos2fARB', 'KS_glWindowPos3dARB', 'KS_glWindowPos3fARB']:
    failures.append(f'expansion order: {order} ({err.strip()})')

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
