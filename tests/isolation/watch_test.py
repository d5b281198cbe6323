#!/usr/bin/env python3
"""The watch every test program carries (tests/isolation/TestProcess.cpp)
against planted tests (planted/Planted_test.cpp): each way a test can leave
the process changed fails that test, saying what it left; the test after it
finds the process as it was; a suite's set-up that leaves it fails the
suite; a test that puts back what it changed passes; and the program starts
in the locale its environment names.

    watch_test.py PLANTED_PROGRAM
"""
import os
import subprocess
import sys

# (filter, whether it passes, words its output must hold)
CASES = [
    ('Leaves.AVariableSet', False,
     ['[  FAILED  ] Leaves.AVariableSet', 'the environment\'s CX_PLANTED: (unset) -> "set"']),
    ('Leaves.AVariableRemoved', False, ['the environment\'s CX_PLANTED_BEFORE: "before" -> (unset)']),
    ('Leaves.AVariableChanged', False, ['the environment\'s CX_PLANTED_BEFORE: "before" -> "changed"']),
    ('Leaves.TheWorkingFolder', False, ['[  FAILED  ] Leaves.TheWorkingFolder', 'the working folder: "']),
    ('Leaves.TheMask', False, ['the file mode mask: ']),
    ('Leaves.TheLocale', False, ['the C locale: "']),
    ('Leaves.TheGlobalLocale', False, ['the global C++ locale: "C" -> "*"']),
    ('Leaves.AVariableSet:Leaves.AVariableRemoved:Leaves.TheWorkingFolder:Leaves.TheLocale:'
     'Leaves.ThenTheNextTestFindsTheProcessAsItWas', False,
     ['[       OK ] Leaves.ThenTheNextTestFindsTheProcessAsItWas']),
    ('LeavesInItsSetUp.*', False, ['The suite LeavesInItsSetUp', 'CX_PLANTED_SUITE: (unset) -> "set"']),
    ('PutsBack.*', True, ['[       OK ] PutsBack.WhatItChanged']),
]


def run(program, test_filter, env):
    return subprocess.run([program, '--gtest_filter=' + test_filter], env=env, capture_output=True, text=True,
                          timeout=120)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[0]
    env = dict(os.environ, CX_PLANTED_BEFORE='before', LC_ALL='C.UTF-8')
    env.pop('CX_PLANTED', None)
    env.pop('CX_PLANTED_SUITE', None)
    failures = []
    for test_filter, passes, words in CASES:
        r = run(program, test_filter, env)
        out = r.stdout + r.stderr
        if (r.returncode == 0) != passes:
            failures.append('%s: ended with %d, expected %s\n%s' % (test_filter, r.returncode,
                                                                   'success' if passes else 'a failure', out))
        missing = [w for w in words if w not in out]
        if missing:
            failures.append('%s: the output lacks %s\n%s' % (test_filter, missing, out))
    for locale in ('C', 'C.UTF-8'):
        r = run(program, 'Starts.*', dict(env, LC_ALL=locale, CX_PLANTED_LOCALE=locale))
        if r.returncode != 0:
            failures.append('in LC_ALL=%s the program did not start in it:\n%s%s' % (locale, r.stdout, r.stderr))
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print('%d planted cases as they must be' % (len(CASES) + 2))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
