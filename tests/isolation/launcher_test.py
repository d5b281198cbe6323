#!/usr/bin/env python3
"""The launcher every test runs under (tests/isolation/run-isolated): each
run gets folders of its own, named by the variables the code reads, private
where they must be, taken from no one else and removed after, whatever the
command left in them; the machine's display and session stay out; the
command's end is the launcher's, a signal's too; and the home that cannot be
written (CX_TEST_HOME=unwritable) cannot be, even by root.

    launcher_test.py SOURCE_DIR
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import types

# the folders' variables and those taken away, as the command's arguments
NAMES = []

# what a command under the launcher reports: its environment's folders
REPORT = r'''
import json, os, stat, sys
names = sys.argv[2].split(",")
out = {"env": {n: os.environ.get(n) for n in names + sys.argv[3].split(",")}}
def writable(folder):
    try:
        os.makedirs(os.path.join(folder, "probe", "deeper"))
        return True
    except OSError:
        return False
out["writable"] = {n: writable(os.environ[n]) for n in names}
out["runtime_mode"] = stat.S_IMODE(os.stat(os.environ["XDG_RUNTIME_DIR"]).st_mode)
# a folder the test leaves read-only, with a file in it
locked = os.path.join(os.environ["TMPDIR"], "locked")
os.makedirs(locked)
open(os.path.join(locked, "file"), "w").close()
os.chmod(locked, 0o500)
with open(sys.argv[1], "w") as f:
    json.dump(out, f)
'''


def check_module(source):
    """scripts/check-test-isolation, whose lists of the variables the
    launcher gives and takes away it must keep to."""
    path = os.path.join(source, 'scripts', 'check-test-isolation')
    # a script without a .py name: its text run as a module
    module = types.ModuleType('check_test_isolation')
    module.__file__ = path
    with open(path, encoding='utf-8') as f:
        exec(compile(f.read(), path, 'exec'), module.__dict__)
    return module


class Failures(list):
    def expect(self, ok, what):
        if not ok:
            self.append(what)


def launch(launcher, args, env, **kw):
    return subprocess.run([launcher, *args], env=env, capture_output=True, text=True, timeout=60, **kw)


def folders_case(launcher, base, env, failures):
    reports = []
    for run in range(2):
        out = os.path.join(base, 'report%d.json' % run)
        r = launch(launcher, [sys.executable, '-c', REPORT, out, *NAMES], env)
        failures.expect(r.returncode == 0, 'a plain run failed (%d): %s' % (r.returncode, r.stderr))
        if r.returncode != 0:
            return
        reports.append(json.load(open(out, encoding='utf-8')))
    names = list(reports[0]['writable'])
    for report in reports:
        paths = [report['env'][n] for n in names]
        box = os.path.dirname(paths[0])
        failures.expect(all(p and os.path.dirname(p) == box for p in paths),
                        'the folders are not in one folder of the run: %s' % paths)
        failures.expect(len(set(paths)) == len(paths), 'two variables name one folder: %s' % paths)
        failures.expect(os.path.dirname(box) == os.path.realpath(env['TMPDIR']),
                        'the run\'s folder %s is not in the runner\'s temporary folder' % box)
        failures.expect(all(report['writable'].values()), 'a folder cannot be written: %s' % report['writable'])
        failures.expect(report['runtime_mode'] == 0o700,
                        'XDG_RUNTIME_DIR has mode %o, not 700' % report['runtime_mode'])
        for name in NAMES[1].split(','):
            failures.expect(report['env'][name] is None, '%s reached the command' % name)
        failures.expect(not os.path.exists(box), 'the run\'s folder %s was left behind' % box)
    failures.expect(reports[0]['env']['HOME'] != reports[1]['env']['HOME'], 'two runs share a home')


def unwritable_home_case(launcher, base, env, failures):
    out = os.path.join(base, 'unwritable.json')
    r = launch(launcher, [sys.executable, '-c', REPORT, out, *NAMES], dict(env, CX_TEST_HOME='unwritable'))
    failures.expect(r.returncode == 0, 'the unwritable home\'s run failed (%d): %s' % (r.returncode, r.stderr))
    if r.returncode == 0:
        report = json.load(open(out, encoding='utf-8'))
        writable = report['writable']
        failures.expect(not writable['HOME'], 'the unwritable home could be written')
        failures.expect(all(v for n, v in writable.items() if n != 'HOME'),
                        'with the home unwritable another folder was too: %s' % writable)
    failures.expect(os.listdir(env['TMPDIR']) == [], 'the unwritable home was left behind')


def end_cases(launcher, base, env, failures):
    r = launch(launcher, [sys.executable, '-c', 'import sys; sys.exit(3)'], env)
    failures.expect(r.returncode == 3, 'an exit of 3 came out as %d' % r.returncode)
    r = launch(launcher, [sys.executable, '-c', 'import os, signal; os.kill(os.getpid(), signal.SIGABRT)'], env)
    failures.expect(r.returncode == -signal.SIGABRT,
                    'a command ended by SIGABRT came out as %d, not by the signal' % r.returncode)
    r = launch(launcher, [os.path.join(base, 'no-such-program')], env)
    failures.expect(r.returncode == 127 and 'no-such-program' in r.stderr,
                    'a missing program: %d, %r' % (r.returncode, r.stderr))
    r = launch(launcher, [], env)
    failures.expect(r.returncode == 2, 'no command: %d' % r.returncode)
    failures.expect(os.listdir(env['TMPDIR']) == [], 'an ended run left its folder: %s' % os.listdir(env['TMPDIR']))


def interrupted_case(launcher, base, env, failures):
    """An interrupt from the terminal (SIGINT to the launcher's process
    group) ends the command, and the launcher removes its folder and ends
    by the signal."""
    started = os.path.join(base, 'started')
    wait = 'echo "$HOME" > "$1.part" && mv "$1.part" "$1" && exec sleep 120'
    p = subprocess.Popen([launcher, 'sh', '-c', wait, 'sh', started], env=env, start_new_session=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(started) and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    home = open(started).read().strip() if os.path.exists(started) else ''
    os.killpg(p.pid, signal.SIGINT)
    code = p.wait(timeout=60)
    failures.expect(code == -signal.SIGINT, 'an interrupted run ended with %d, not by SIGINT' % code)
    failures.expect(home and not os.path.exists(os.path.dirname(home)), 'an interrupted run left its folder')


def memory_case(launcher, base, env, failures):
    if not os.path.isdir('/dev/shm') or not os.access('/dev/shm', os.W_OK):
        return
    out = os.path.join(base, 'memory.json')
    r = launch(launcher, ['--memory', sys.executable, '-c', REPORT, out, *NAMES], env)
    failures.expect(r.returncode == 0, 'a run in memory failed: %s' % r.stderr)
    if r.returncode == 0:
        tmp = json.load(open(out, encoding='utf-8'))['env']['TMPDIR']
        failures.expect(tmp.startswith('/dev/shm/'), 'the memory run\'s folders are at %s' % tmp)
        failures.expect(not os.path.exists(os.path.dirname(tmp)), 'the memory run left its folder')


def main(argv):
    source = os.path.abspath(argv[0]) if argv else os.path.join(os.path.dirname(__file__), '..', '..')
    launcher = os.path.join(source, 'tests', 'isolation', 'run-isolated')
    check = check_module(source)
    global NAMES
    NAMES = [','.join(check.FOLDERS), ','.join((*check.TAKEN_AWAY, 'CX_TEST_HOME'))]
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix='cx-launcher-') as base:
        runner_tmp = os.path.join(base, 'runner-tmp')
        os.mkdir(runner_tmp)
        env = dict(os.environ, TMPDIR=runner_tmp, HOME=os.path.join(base, 'machine-home'), DISPLAY=':7',
                   WAYLAND_DISPLAY='wayland-7', DBUS_SESSION_BUS_ADDRESS='unix:path=/nowhere')
        env.pop('CX_TEST_HOME', None)
        folders_case(launcher, base, env, failures)
        unwritable_home_case(launcher, base, env, failures)
        end_cases(launcher, base, env, failures)
        interrupted_case(launcher, base, env, failures)
        memory_case(launcher, base, env, failures)
        failures.expect(not os.path.exists(env['HOME']), 'a run wrote to the machine\'s home')
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print('the launcher gives each run its folders')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
