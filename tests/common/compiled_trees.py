"""Runs a check of what the compiler made (scripts/check-*) over small
source trees compiled for the occasion, and over the project's own build,
for the tests of those checks.

Each case is (what, {file: text}, expected exit, words the report must
hold). Every .cpp and .cxx of a case's tree is compiled as the build
compiles (GCC, C++20, line tables and inlined frames, position-independent),
at -O1 and at -O3 (the build's two levels: what one inlines the other may
call), with the Qt headers; a file `unity.cxx` is a batch of the sources it
includes, as a unity build makes. The check then runs over the objects.
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

LEVELS = ('-O1', '-O3')


def qt_flags():
    r = subprocess.run(['pkg-config', '--cflags', 'Qt6Widgets'], capture_output=True, text=True, check=False)
    return r.stdout.split() if r.returncode == 0 else []


def compile_one(args):
    r = subprocess.run(args, capture_output=True, text=True, check=False)
    return r.returncode, r.stderr


def compile_tree(root, build, files, level, flags):
    """Writes `files` under root and compiles them into build; the failures
    of the compiler, as texts."""
    errors, entries, jobs = [], [], []
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text.replace('@ROOT@', root))
    for name in files:
        if not name.endswith(('.cpp', '.cxx')):
            continue
        src = os.path.join(root, name)
        # a batch lives in the build folder, as CMake writes it
        if name.endswith('unity.cxx'):
            batch = os.path.join(build, 'Unity', name.replace('/', '_'))
            os.makedirs(os.path.dirname(batch), exist_ok=True)
            os.replace(src, batch)
            src = batch
        obj = os.path.join(build, name.replace('/', '_') + '.o')
        args = ['g++', '-std=c++20', level, '-g1', '-fPIC', '-w', '-I', root, *flags, '-o', obj, '-c', src]
        jobs.append((name, src, args))
    workers = int(os.environ.get('CX_CHECK_JOBS', '2'))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        for (name, src, args), (rc, err) in zip(jobs, pool.map(compile_one, [j[2] for j in jobs])):
            if rc != 0:
                errors.append(f'{name} does not compile at {level}:\n{err[-3000:]}')
            else:
                entries.append({'directory': build, 'file': src, 'arguments': args})
    with open(os.path.join(build, 'compile_commands.json'), 'w', encoding='utf-8') as f:
        json.dump(entries, f)
    return errors


def trees(cases):
    """The cases gathered into as few trees as their files and exits allow:
    [(expected exit, {file: text}, [case, ...])]."""
    out = []
    for case in cases:
        _, files, expected, _ = case
        for exit_code, tree, members in out:
            if exit_code == expected and expected != 0 and not set(files) & set(tree):
                tree.update(files)
                members.append(case)
                break
        else:
            out.append((expected, dict(files), [case]))
    return out


def check_trees(checker, cases, flags, args=()):
    failures = []
    for level in LEVELS:
        for expected, files, members in trees(cases):
            with tempfile.TemporaryDirectory(prefix='cx-compiled-') as folder:
                root, build = os.path.join(folder, 'src'), os.path.join(folder, 'src', 'build')
                os.makedirs(build)
                errors = compile_tree(root, build, files, level, flags)
                if errors:
                    failures += errors
                    continue
                r = subprocess.run([checker, *args, build, root], capture_output=True, text=True, check=False)
                report = r.stdout + r.stderr
                for what, _, _, words in members:
                    if r.returncode != expected:
                        failures.append(f'{what} ({level}): exit {r.returncode}, expected {expected}\n{report}')
                    elif any(w not in report for w in words):
                        failures.append(f'{what} ({level}): the report lacks '
                                        f'{[w for w in words if w not in report]}:\n{report}')
    return failures


def run_compiled_check_tests(script, cases, argv, args=()):
    """The main of a check's test: runs scripts/`script` (with `args`
    before the build's folder) over `cases`, and over the build given as
    argv[1] of the tree argv[0] when given."""
    source = os.path.abspath(argv[0]) if argv else os.path.join(os.path.dirname(__file__), '..', '..')
    checker = os.path.join(source, 'scripts', script)
    failures = check_trees(checker, cases, qt_flags(), args)
    if len(argv) > 1:
        r = subprocess.run([checker, *args, argv[1], source], capture_output=True, text=True, check=False)
        if r.returncode != 0:
            failures.append(f'the build of this tree: exit {r.returncode}\n{r.stdout}{r.stderr}')
        else:
            print(r.stdout.strip())
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print(f'{len(cases)} cases of {script} passed at {", ".join(LEVELS)}')
    return 0
