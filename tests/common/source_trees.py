"""Runs a source check (scripts/check-*) over small source trees written
for the occasion, and over the project's own tree, for the tests of the
checks.

Each case is (what, {file: text}, expected exit, words the report must
hold); the check gets the tree's folder as its one argument.
"""
import os
import subprocess
import sys
import tempfile


def check_trees(checker, cases, source):
    """The failures, as texts: the cases whose exit or report differs from
    what they expect, and the project's tree at `source` when it fails."""
    failures = []
    for what, files, expected, words in cases:
        with tempfile.TemporaryDirectory(prefix='cx-check-') as folder:
            for name, text in files.items():
                path = os.path.join(folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
            r = subprocess.run([checker, folder], capture_output=True, text=True, check=False)
            report = r.stdout + r.stderr
            if r.returncode != expected:
                failures.append(f'{what}: exit {r.returncode}, expected {expected}\n{report}')
            elif any(w not in report for w in words):
                failures.append(f'{what}: the report lacks {[w for w in words if w not in report]}:\n{report}')
    # and the sources of this tree pass
    r = subprocess.run([checker, source], capture_output=True, text=True, check=False)
    if r.returncode != 0:
        failures.append(f'the sources of this tree: exit {r.returncode}\n{r.stdout}{r.stderr}')
    return failures


def run_check_tests(script, cases, argv):
    """The main of a check's test: runs scripts/`script` over `cases` and over
    the tree given as argv[0] (the source tree above tests/ without one)."""
    source = os.path.abspath(argv[0]) if argv else os.path.join(os.path.dirname(__file__), '..', '..')
    failures = check_trees(os.path.join(source, 'scripts', script), cases, source)
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print(f'{len(cases)} cases of {script} passed, and the tree itself')
    return 0
