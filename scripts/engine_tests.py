"""What the bias check (scripts/bias-check) and the coverage gate
(scripts/engine-coverage) run: every test of every test program that links
a source a planted bias can reach, in a build of their own.

A planted bias (render/PlantedBias.h) can reach a source that includes that
header; the library of its folder holds it (every folder with sources is
one library), and a program that links that library runs it. So the tests
are those of every program whose link takes such a library, as the build
links it, with what CTest runs them with (their command, environment and
folder), several of a program in one process; but the fixed-seed render
hashes, which fail on any change of the engine, biased or not.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import time

# the tests that pin the engine's output to the bit
HASHES = re.compile(r'(^|/)FixedSeedRender\.')

PLANT_HEADER = 'render/PlantedBias.h'


def planted_libraries(source):
    """The libraries (their target names) whose sources include the plant
    header."""
    include = re.compile(r'^\s*#\s*include\s+"' + re.escape(PLANT_HEADER) + '"', re.M)
    libraries = set()
    for folder, _, files in os.walk(source):
        if any(part.startswith('build') or part.startswith('.') for part in
               os.path.relpath(folder, source).split(os.sep)):
            continue
        sources = [f for f in files if f.endswith(('.cpp', '.h'))]
        if not any(include.search(open(os.path.join(folder, f), encoding='utf-8').read()) for f in sources):
            continue
        lists = os.path.join(folder, 'CMakeLists.txt')
        if not os.path.exists(lists):
            continue
        m = re.search(r'cx_library\(\s*(\w+)', open(lists, encoding='utf-8').read())
        if m:
            libraries.add(m.group(1))
    return libraries


# the labels of the test programs the build makes: all but the windows'
LABELS = 'core;net'


def configure(build, build_type, *options):
    """Configures `build` (once: a build folder already made is kept) for
    these tests: the core and network programs, no benchmarks, each test
    registered by its name, so that a verdict names the tests."""
    if os.path.exists(os.path.join(build, 'build.ninja')):
        return
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    subprocess.run(['cmake', '-S', source, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=' + build_type,
                    '-DCX_CORE_ONLY=ON', '-DCX_BENCH=OFF', '-DCX_TEST_LABELS=' + LABELS,
                    '-DCX_CTEST_PER_SUITE=OFF', *options],
                   check=True, stdout=subprocess.DEVNULL)


def ninja_links(build):
    """{program path: its link inputs} of every executable of the build."""
    with open(os.path.join(build, 'build.ninja'), encoding='utf-8') as f:
        text = f.read().replace('$\n', ' ')
    links = {}
    for line in text.splitlines():
        m = re.match(r'^build (\S+)[^:]*: CXX_EXECUTABLE_LINKER\S* (.*)$', line)
        if m:
            links[os.path.join(os.path.abspath(build), m.group(1))] = m.group(2).replace('||', '|').replace('|', ' ').split()
    return links


def seeing_programs(build, source):
    """The programs that link a library a plant can reach."""
    archives = {'lib%s.a' % name for name in planted_libraries(source)}
    if not archives:
        raise SystemExit('%s is included by no library' % PLANT_HEADER)
    return sorted(p for p, inputs in ninja_links(build).items()
                  if any(os.path.basename(i) in archives for i in inputs))


# the launcher every test's command starts with (it gives the test folders
# of its own), and its options
LAUNCHER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'isolation',
                        'run-isolated')


def program_of(command):
    """The program a test's command runs, behind the launcher."""
    rest = list(command)
    if rest and os.path.realpath(rest[0]) == os.path.realpath(LAUNCHER):
        rest = rest[1:]
        while rest and rest[0].startswith('--'):
            rest = rest[1:]
    return rest[0] if rest else ''


class Test:
    def __init__(self, name, command, env, cwd, will_fail, timeout):
        self.name, self.command, self.env, self.cwd = name, command, env, cwd
        self.will_fail, self.timeout = will_fail, timeout
        self.seconds = None

    @property
    def program(self):
        return program_of(self.command)

    @property
    def gtest(self):
        return any(a.startswith('--gtest_filter=') for a in self.command)


def seeing_tests(build):
    """The tests of the build's seeing programs, but the hashes."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    programs = set(seeing_programs(build, source))
    listing = json.loads(subprocess.run(['ctest', '--show-only=json-v1'], cwd=build, check=True,
                                        capture_output=True, text=True).stdout)
    tests = []
    for t in listing['tests']:
        command = t.get('command') or []
        if not command or program_of(command) not in programs or HASHES.search(t['name']):
            continue
        props = {p['name']: p['value'] for p in t.get('properties', [])}
        env = dict(v.split('=', 1) for v in props.get('ENVIRONMENT', []))
        tests.append(Test(t['name'], command, env, props.get('WORKING_DIRECTORY', build),
                          bool(props.get('WILL_FAIL')), float(props.get('TIMEOUT', 600))))
    return programs, tests


def target_names(programs):
    return [os.path.basename(p) for p in programs]


VERDICT = re.compile(r'^\[  (PASSED|FAILED)  \]', re.M)
TIME = re.compile(r'^\[       OK \] (\S+) \((\d+) ms\)$', re.M)
FAILED = re.compile(r'^\[  FAILED  \] ([A-Za-z_][\w/.]*)(?: \((\d+) ms\))?', re.M)


def run(tests, env=None, timeout=None, fail_fast=False):
    """Runs tests of one program in one process (a GoogleTest program's
    tests under one filter; any other test alone): (outcome, the failing
    tests' names, output). The outcome is 'passed', 'failed', 'timeout' or
    'crashed' (GoogleTest's verdict missing). Each test that passed gets its
    time, the first time it runs."""
    first = tests[0]
    full = dict(os.environ)
    full.update(first.env)
    full.update(env or {})
    command = first.command
    if first.gtest:
        command = [a for a in command if not a.startswith('--gtest_filter=')]
        command.append('--gtest_filter=' + ':'.join(t.name for t in tests))
        if fail_fast:
            command.append('--gtest_fail_fast')
    start = time.monotonic()
    try:
        p = subprocess.run(command, cwd=first.cwd, env=full, capture_output=True, text=True, errors='replace',
                           timeout=timeout or sum(t.timeout for t in tests))
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors='replace') if isinstance(e.stdout, bytes) else (e.stdout or '')
        return 'timeout', [t.name for t in tests], out
    out = p.stdout + p.stderr
    if not first.gtest:
        if first.seconds is None:
            first.seconds = time.monotonic() - start
        ok = (p.returncode == 0) != first.will_fail
        return ('passed' if ok else 'failed'), ([] if ok else [first.name]), out
    times = {name: int(ms) / 1000.0 for name, ms in TIME.findall(out)}
    for t in tests:
        if t.name in times and t.seconds is None:
            t.seconds = times[t.name]
    if not VERDICT.search(out):
        return 'crashed', [], out
    failed = sorted({name for name, _ in FAILED.findall(out)} & {t.name for t in tests})
    if failed or p.returncode != 0:
        return 'failed', failed, out
    return 'passed', [], out


def by_program(tests):
    """The tests grouped by program, in their order."""
    groups = {}
    for t in tests:
        groups.setdefault((t.program, t.gtest), []).append(t)
    return [g for (_, gtest), g in groups.items() if gtest] + \
        [[t] for (_, gtest), g in groups.items() if not gtest for t in g]


def shares(tests, parts):
    """Every test once, in about `parts` processes a program: each program's
    tests dealt round, so that its slow ones spread."""
    out = []
    for group in by_program(tests):
        n = min(parts, len(group))
        out += [group[i::n] for i in range(n)]
    return out


def rising(tests, first=0.25):
    """The tests in processes of rising time, the quickest first: each
    program's tests by their time, cut where a process would take more than
    twice the one before (at least `first` seconds), so a run that stops at
    its first failure has spent little before it."""
    batches = []
    for group in by_program(tests):
        group = sorted(group, key=lambda t: t.seconds or 0.0)
        budget, batch, spent = first, [], 0.0
        for t in group:
            if batch and spent + (t.seconds or 0.0) > budget:
                batches.append((spent, batch))
                budget, batch, spent = max(budget * 2, t.seconds or 0.0), [], 0.0
            batch.append(t)
            spent += t.seconds or 0.0
        if batch:
            batches.append((spent, batch))
    return [b for _, b in sorted(batches, key=lambda x: x[0])]


def run_all(tests, jobs, env=None):
    """Every test once, each program in `jobs` processes, `jobs` at once:
    (the tests that fail, the unsteady ones). A test that fails is run
    again alone: one that passes then depends on timing (unsteady), one that
    fails again fails. Each test gets its time."""
    failed, unsteady, outputs = [], [], []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        runs = [pool.submit(run, share, env) for share in shares(tests, jobs)]
        for r in runs:
            outcome, names, output = r.result()
            if outcome == 'passed':
                continue
            outputs.append(output)
            for name in names or [outcome]:
                again = [t for t in tests if t.name == name][:1]
                if again and run(again, env)[0] == 'passed':
                    unsteady.append(name)
                else:
                    failed.append(name)
    return failed, unsteady, outputs
