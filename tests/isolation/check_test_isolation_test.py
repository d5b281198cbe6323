#!/usr/bin/env python3
"""scripts/check-test-isolation against a small build of planted tests:
every way around the launcher must fail the check, named by its test and
the file it was added in, and the ways the project registers tests (cx_test's
suites through cmake/GTestSuites.py, cx_add_test, a bare add_test of a test
program whose emulator is the launcher) must pass.

    check_test_isolation_test.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

# a test program as cmake/GTestSuites.py asks it for its tests
FAKE_PROGRAM = '''#!/bin/sh
printf 'Alpha.\\n  One\\n  Two\\nBeta.\\n  Three\\n'
'''

TOP = r'''
cmake_minimum_required(VERSION 3.25)
project(planted NONE)
enable_testing()
include(@SOURCE@/cmake/CxHelpers.cmake)
add_executable(fake_program IMPORTED)
set_target_properties(fake_program PROPERTIES IMPORTED_LOCATION @FAKE@)

# as cx_test registers each suite of a program
execute_process(COMMAND @SOURCE@/cmake/GTestSuites.py ${CMAKE_BINARY_DIR}/suites.cmake @FAKE@ fake core
                        CX_TEST_LABEL=core ${CX_TEST_LAUNCHER} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/suites.cmake)

# registered as the project does
cx_add_test(NAME Good.Plain COMMAND true)
cx_add_test(NAME Good.Memory COMMAND true MEMORY)
cx_add_test(NAME Good.Program COMMAND fake_program --flag)
cx_add_test(NAME Good.Shell COMMAND sh -c "true; true")
cx_add_test(NAME Good.Environment COMMAND true)
set_tests_properties(Good.Environment PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CX_TEST_LABEL=gui")
# a test program runs under the launcher as its emulator (cx_test sets it)
add_executable(emulated_program IMPORTED)
set_target_properties(emulated_program PROPERTIES IMPORTED_LOCATION @FAKE@ CROSSCOMPILING_EMULATOR ${CX_TEST_LAUNCHER})
add_test(NAME Good.BareOfATestProgram COMMAND emulated_program)
cx_add_test(NAME Good.AddedOfATestProgram COMMAND emulated_program)

# around the launcher
add_test(NAME Around.BareAddTest COMMAND true)
add_test(Around.OldSignature true)
add_test(NAME Around.ShellRunsTheLauncher COMMAND sh -c "${CX_TEST_LAUNCHER} true")
add_test(NAME Around.EnvBeforeTheLauncher COMMAND env HOME=/root ${CX_TEST_LAUNCHER} true)
add_test(NAME Around.CopyOfTheLauncher COMMAND @COPY@ true)
add_test(NAME Around.UnknownOption COMMAND ${CX_TEST_LAUNCHER} --keep-home true)
add_test(NAME Around.NoCommand COMMAND ${CX_TEST_LAUNCHER})
add_subdirectory(elsewhere)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/included.cmake)

# behind the launcher, its variables set again
cx_add_test(NAME Behind.EnvSetsHome COMMAND env HOME=/root true)
cx_add_test(NAME Behind.EnvClears COMMAND env -i true)
cx_add_test(NAME Behind.CMakeEnvUnsets COMMAND ${CMAKE_COMMAND} -E env --unset=TMPDIR true)
cx_add_test(NAME Behind.EnvUnsetsTheStore COMMAND env -u CANDELORIX_CONFIG_DIR true)
cx_add_test(NAME Property.Environment COMMAND true)
set_tests_properties(Property.Environment PROPERTIES ENVIRONMENT "A=1;XDG_CONFIG_HOME=/etc")
cx_add_test(NAME Property.Modification COMMAND true)
set_tests_properties(Property.Modification PROPERTIES ENVIRONMENT_MODIFICATION "CANDELORIX_CONFIG_DIR=set:/x")
cx_add_test(NAME Property.TheSwitch COMMAND true)
set_tests_properties(Property.TheSwitch PROPERTIES ENVIRONMENT "CX_TEST_HOME=writable")
cx_add_test(NAME Property.Display COMMAND true)
set_tests_properties(Property.Display PROPERTIES ENVIRONMENT "DISPLAY=:0")
'''

ELSEWHERE = '''
add_test(NAME Around.InAnotherFolder COMMAND true)
'''

INCLUDED = '''
add_test(Around.FromAnIncludeFile true)
'''

GOOD = ['Good.Plain', 'Good.Memory', 'Good.Program', 'Good.Shell', 'Good.Environment', 'Good.BareOfATestProgram',
        'Good.AddedOfATestProgram', 'fake:Alpha', 'fake:Beta']
# each planted test with a word its report must hold
BAD = {
    'Around.BareAddTest': 'does not start with the launcher',
    'Around.OldSignature': 'does not start with the launcher',
    'Around.ShellRunsTheLauncher': 'the shell sh',
    'Around.EnvBeforeTheLauncher': 'sets HOME',
    'Around.CopyOfTheLauncher': 'does not start with the launcher',
    'Around.UnknownOption': '--keep-home',
    'Around.NoCommand': 'no command',
    'Around.InAnotherFolder': 'elsewhere/CMakeLists.txt:2',
    'Around.FromAnIncludeFile': 'does not start with the launcher',
    'Behind.EnvSetsHome': 'sets HOME',
    'Behind.EnvClears': 'clears the environment',
    'Behind.CMakeEnvUnsets': 'unsets TMPDIR',
    'Behind.EnvUnsetsTheStore': 'unsets CANDELORIX_CONFIG_DIR',
    'Property.Environment': 'sets XDG_CONFIG_HOME through its ENVIRONMENT property',
    'Property.Modification': 'sets CANDELORIX_CONFIG_DIR through its ENVIRONMENT_MODIFICATION property',
    'Property.TheSwitch': 'sets CX_TEST_HOME',
    'Property.Display': 'sets DISPLAY',
}


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    os.chmod(path, mode)


def main(argv):
    source = os.path.abspath(argv[0]) if argv else os.path.join(os.path.dirname(__file__), '..', '..')
    check = os.path.join(source, 'scripts', 'check-test-isolation')
    failures = []
    with tempfile.TemporaryDirectory(prefix='cx-isolation-check-') as root:
        project, build = os.path.join(root, 'project'), os.path.join(root, 'build')
        fake, copy = os.path.join(root, 'fake_program'), os.path.join(root, 'copy', 'run-isolated')
        write(fake, FAKE_PROGRAM, 0o755)
        with open(os.path.join(source, 'tests', 'isolation', 'run-isolated'), encoding='utf-8') as f:
            write(copy, f.read(), 0o755)
        top = TOP.replace('@SOURCE@', source).replace('@FAKE@', fake).replace('@COPY@', copy)
        write(os.path.join(project, 'CMakeLists.txt'), top)
        write(os.path.join(project, 'elsewhere', 'CMakeLists.txt'), ELSEWHERE)
        write(os.path.join(project, 'included.cmake'), INCLUDED)
        r = subprocess.run(['cmake', '-S', project, '-B', build], capture_output=True, text=True)
        if r.returncode != 0:
            print('the planted build does not configure:\n' + r.stdout + r.stderr, file=sys.stderr)
            return 1
        r = subprocess.run([check, build], capture_output=True, text=True)
        report = r.stdout + r.stderr
        # and a folder that is no build with tests is no pass
        empty = subprocess.run([check, project], capture_output=True, text=True)
        if empty.returncode != 1:
            failures.append('a folder without tests passed the check:\n' + empty.stdout + empty.stderr)
        if r.returncode != 1:
            failures.append('the check ended with %d, not 1' % r.returncode)
        lines = {}
        for line in report.splitlines():
            m = re.search(r': test (\S+), added at ', line)
            if m:
                lines[m.group(1)] = line
        for name, word in BAD.items():
            if name not in lines:
                failures.append('%s was not refused' % name)
            elif word not in lines[name]:
                failures.append('%s: the report lacks "%s": %s' % (name, word, lines[name]))
        for name in GOOD:
            if name in lines:
                failures.append('%s was refused: %s' % (name, lines[name]))
        if failures:
            failures.append('the report:\n' + report)
        # the good tests alone pass, and run (each in its own folders)
        good = subprocess.run(['ctest', '-R', '^(Good\\.|fake:)', '--output-on-failure'], cwd=build,
                              capture_output=True, text=True)
        if good.returncode != 0:
            failures.append('the tests registered as the project does fail:\n' + good.stdout + good.stderr)
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print('%d ways around the launcher refused, %d ways of the project passed' % (len(BAD), len(GOOD)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
