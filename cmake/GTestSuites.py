#!/usr/bin/env python3
"""Writes a CTest file with one test per GoogleTest suite of a test program.

    GTestSuites.py OUT PROGRAM NAME LABEL ENVIRONMENT [EMULATOR...]

Run after the program is linked (cx_test, with CX_CTEST_PER_SUITE): it asks
the program for its tests and registers each suite as one test that runs the
suite's cases in one process, named NAME:SUITE, with the label and the
environment ("VAR=value;VAR=value"). Every build runs its tests this way
unless told otherwise: a process costs more to start (a sanitizer's, a
window's, a scene its suite shares) than most of its cases take.
"""
import subprocess
import sys


def bracket(text):
    """A CMake bracket argument holding text as it is."""
    eq = '='
    while f']{eq}]' in text:
        eq += '='
    return f'[{eq}[{text}]{eq}]'


def main(argv):
    if len(argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    out, program, name, label, environment = argv[:5]
    emulator = argv[5:]
    listing = subprocess.run(emulator + [program, '--gtest_list_tests'], capture_output=True, text=True,
                             timeout=120, check=False)
    if listing.returncode != 0:
        print(f'GTestSuites: {program} --gtest_list_tests failed ({listing.returncode}):\n'
              f'{listing.stdout}{listing.stderr}', file=sys.stderr)
        return 1
    suites = []
    cases = {}
    suite = None
    for line in listing.stdout.splitlines():
        # "Suite." or "Prefix/Suite." or "Suite/0.  # TypeParam = ..."; cases are indented
        if not line:
            continue
        if line[0].isspace():
            if suite:
                cases[suite] = cases.get(suite, 0) + 1
            continue
        suite = line.split()[0]
        if not suite.endswith('.'):
            suite = None
            continue
        suite = suite[:-1]
        if suite not in suites:
            suites.append(suite)
    if not suites:
        print(f'GTestSuites: {program} lists no tests', file=sys.stderr)
        return 1
    command = ' '.join(bracket(a) for a in emulator + [program])
    lines = []
    for suite in suites:
        test = bracket(f'{name}:{suite}')
        # brief: a failing suite shows its failures, not every passing case
        lines.append(f'add_test({test} {command} {bracket("--gtest_filter=" + suite + ".*")} '
                     f'--gtest_brief=1)')
        # the larger suites first (CTest starts the costlier tests first until
        # it has timed them): on two cores a long suite started last would
        # run on alone
        lines.append(f'set_tests_properties({test} PROPERTIES LABELS {bracket(label)} '
                     f'ENVIRONMENT {bracket(environment)} COST {cases.get(suite, 1)})')
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
