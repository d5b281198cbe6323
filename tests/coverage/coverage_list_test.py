#!/usr/bin/env python3
"""The list of the branches no test takes (tests/coverage/untaken-branches.md),
as scripts/engine-coverage reads it, against the sources as they stand: each item names a file that is
there and code that is on one of its lines, each reason it gives is one the
section explains, and each test the section names is a test of tests/. The
gate itself needs its own build and the tests' run (make engine-coverage);
this catches a list gone stale with the code in every `make test`.

    coverage_list_test.py SOURCE_DIR
"""
import os
import re
import sys
import types


def gate(source):
    path = os.path.join(source, 'scripts', 'engine-coverage')
    # the gate is a script without a .py name: run its text as a module
    module = types.ModuleType('engine_coverage')
    module.__file__ = path
    with open(path, encoding='utf-8') as f:
        exec(compile(f.read(), path, 'exec'), module.__dict__)
    module.SOURCE = source
    return module


def test_names(source):
    """Suite and Suite.Name of every GoogleTest test of tests/."""
    names = set()
    test = re.compile(r'\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)')
    for folder, _, files in os.walk(os.path.join(source, 'tests')):
        for f in files:
            if f.endswith(('.cpp', '.h')):
                for suite, name in test.findall(open(os.path.join(folder, f), encoding='utf-8').read()):
                    names |= {suite, suite + '.' + name}
    return names


def main():
    source = os.path.abspath(sys.argv[1])
    g = gate(source)
    items = g.listed_items()
    problems = []
    if not items:
        problems.append('the list holds no branch')
    lines = {}
    for path, code, _ in items:
        if path not in lines:
            full = os.path.join(source, path)
            lines[path] = ([' '.join(line.split()) for line in open(full, encoding='utf-8')]
                           if os.path.isfile(full) else None)
        if lines[path] is None:
            problems.append('%s: no such file' % path)
        elif not any(code in line for line in lines[path]):
            problems.append('%s: no line holds `%s`' % (path, code))
    text = g.list_text()
    explained = set(re.findall(r'^\*([^*]+)\*:', text, re.M))
    for path, code, reason in items:
        m = re.match(r'\*([^*]+)\*', reason)
        if not m or m.group(1) not in explained:
            problems.append('%s `%s`: the reason "%s" is not one the section explains' % (path, code, reason))
    known = test_names(source)
    for name in sorted(set(re.findall(r'`([A-Z]\w+(?:\.\w+)?)`', text))):
        if name not in known:
            problems.append('the section names `%s`, no test of tests/' % name)
    for p in problems:
        print(p)
    print('%d items, %d reasons, %d problems' % (len(items), len(explained), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
