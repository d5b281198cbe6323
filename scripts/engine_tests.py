"""What the bias check (scripts/bias-check) and the coverage gate
(scripts/engine-coverage) run: every test of every test program that links
a library whose code a render reaches, in a build of their own.

A render is what the render tool does (bench/render_bench: a model file
read, rendered and exported as a picture, without a display), so the code
it reaches is that of the libraries its link takes, as the build links it:
the engine, the scene, the file formats, the picture codecs, the maths and
whatever they come to link. A planted bias (render/PlantedBias.h) may sit in
any of them; every test program whose link takes one of them runs, with
what CTest runs it with (its command, environment and folder), several
tests of a program in one process; but the fixed-seed render hashes, which
fail on any change of the engine, biased or not. The objects that include
the plant header, as the compiler's dependency files name them, must lie in
those libraries: a plant elsewhere would be one no test of the check sees.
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

# the program that renders a model file to a picture without a display
RENDER_TOOL = 'render_bench'

# the labels of the test programs the build makes: all but the windows'
LABELS = 'core;net'


def configure(build, build_type, *options):
    """Configures `build` for these tests: the core and network programs,
    the render tool (whose link names the libraries a render reaches; it is
    not built), each test registered by its name, so that a verdict names
    the tests. A build folder already made is configured again only when
    an option differs from its cache."""
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    wanted = ['-DCMAKE_BUILD_TYPE=' + build_type, '-DCX_CORE_ONLY=ON', '-DCX_BENCH=ON',
              '-DCX_TEST_LABELS=' + LABELS, '-DCX_CTEST_PER_SUITE=OFF', *options]
    cache = os.path.join(build, 'CMakeCache.txt')
    if os.path.exists(os.path.join(build, 'build.ninja')) and os.path.exists(cache):
        values = dict(re.findall(r'^(\w+):\w+=(.*)$', open(cache, encoding='utf-8').read(), re.M))
        if all(values.get(o[2:].split('=', 1)[0]) == o.split('=', 1)[1] for o in wanted):
            return
    subprocess.run(['cmake', '-S', source, '-B', build, '-G', 'Ninja', *wanted], check=True,
                   stdout=subprocess.DEVNULL)


def ninja_statements(build, rule):
    """{output path: its inputs} of every build statement of the rule."""
    with open(os.path.join(build, 'build.ninja'), encoding='utf-8') as f:
        text = f.read().replace('$\n', ' ')
    out = {}
    pattern = re.compile(r'^build (\S+)[^:]*: ' + rule + r'\S* (.*)$')
    for line in text.splitlines():
        m = pattern.match(line)
        if m:
            out[os.path.join(os.path.abspath(build), m.group(1))] = \
                m.group(2).replace('||', '|').replace('|', ' ').split()
    return out


def ninja_links(build):
    """{program path: its link inputs} of every executable of the build."""
    return ninja_statements(build, 'CXX_EXECUTABLE_LINKER')


def render_libraries(build):
    """The archives (their file names) of the build's libraries that the
    render tool links: the libraries a render's code is in."""
    made = {os.path.basename(p) for p in ninja_statements(build, 'CXX_STATIC_LIBRARY_LINKER')}
    tools = [inputs for p, inputs in ninja_links(build).items() if os.path.basename(p) == RENDER_TOOL]
    if not tools:
        raise SystemExit('the build makes no %s: nothing says what a render reaches' % RENDER_TOOL)
    return {os.path.basename(i) for i in tools[0]} & made


def test_commands(build):
    """CTest's tests of the build, as it lists them."""
    return json.loads(subprocess.run(['ctest', '--show-only=json-v1'], cwd=build, check=True,
                                     capture_output=True, text=True).stdout)['tests']


# the benchmarks' folder: its programs are timed by `make bench`, no test's
BENCHMARKS = 'bench'


def seeing_programs(build):
    """The programs of the build, but the benchmarks, that link a library a
    render reaches (read before they are built: their tests are listed
    once they are)."""
    archives = render_libraries(build)
    bench = os.path.join(os.path.abspath(build), BENCHMARKS) + os.sep
    return sorted(p for p, inputs in ninja_links(build).items()
                  if not p.startswith(bench) and any(os.path.basename(i) in archives for i in inputs))


def plant_sites(build):
    """{object: its library's archive name} of every built object whose
    compile read the plant header, by the dependency files ninja keeps."""
    return plant_sites_of(subprocess.run(['ninja', '-C', build, '-t', 'deps'], check=True, capture_output=True,
                                         text=True).stdout)


def plant_sites_of(deps):
    """plant_sites from the text of `ninja -t deps`: each object's line,
    then the files its compile read, indented."""
    sites, current = {}, None
    for line in deps.splitlines():
        if line and not line[0].isspace():
            current = line.split(':', 1)[0]
        elif current and os.path.normpath(line.strip()).endswith(os.sep + os.path.normpath(PLANT_HEADER)):
            m = re.search(r'CMakeFiles/([^/]+)\.dir/', current)
            sites[current] = 'lib%s.a' % m.group(1) if m else current
    return sites


def check_plant_sites(build):
    """Fails when an object outside the libraries a render reaches read the
    plant header (after the build, whose dependency files say so)."""
    stray = stray_plant_sites(plant_sites(build), render_libraries(build))
    if stray:
        raise SystemExit('%s is read outside the libraries a render reaches: %s' % (PLANT_HEADER, ', '.join(stray)))


def stray_plant_sites(sites, reached):
    return sorted(obj for obj, archive in sites.items() if archive not in reached)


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
    programs = set(seeing_programs(build))
    tests = []
    for t in test_commands(build):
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
