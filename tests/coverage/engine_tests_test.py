#!/usr/bin/env python3
"""What the bias check and the coverage gate run (scripts/engine_tests.py),
over a small build of their own: the libraries a render reaches are those
the render tool links, whatever their names; every program but the
benchmarks that links one of them runs, a program that links none does not;
and the plant header read by an object of any other library (or of a test
program) is named, by whatever path the dependency files give it.

    engine_tests_test.py SOURCE_DIR
"""
import os
import sys
import tempfile

NINJA = '''rule CXX_STATIC_LIBRARY_LINKER__cx_maths_Release
build maths/libcx_maths.a: CXX_STATIC_LIBRARY_LINKER__cx_maths_Release maths/CMakeFiles/cx_maths.dir/A.cpp.o
build newlib/libcx_newlib.a: CXX_STATIC_LIBRARY_LINKER__cx_newlib_Release newlib/CMakeFiles/cx_newlib.dir/B.cpp.o
build control/libcx_control.a: CXX_STATIC_LIBRARY_LINKER__cx_control_Release control/CMakeFiles/cx_control.dir/C.cpp.o
build client/libcx_client.a: CXX_STATIC_LIBRARY_LINKER__cx_client_Release client/CMakeFiles/cx_client.dir/D.cpp.o
build bench/render_bench: CXX_EXECUTABLE_LINKER__render_bench_Release bench/CMakeFiles/render_bench.dir/r.cpp.o | $
 control/libcx_control.a newlib/libcx_newlib.a maths/libcx_maths.a /usr/lib/libbenchmark.so || control/libcx_control.a
build bench/maths_bench: CXX_EXECUTABLE_LINKER__maths_bench_Release bench/CMakeFiles/maths_bench.dir/m.cpp.o | maths/libcx_maths.a
build tests/cx_tests_newlib: CXX_EXECUTABLE_LINKER__cx_tests_newlib_Release tests/x.o | newlib/libcx_newlib.a /usr/lib/libgtest.a
build tests/cx_tests_client: CXX_EXECUTABLE_LINKER__cx_tests_client_Release tests/y.o | client/libcx_client.a /usr/lib/libgtest.a
build tests/fuzz/cx_fuzz_X: CXX_EXECUTABLE_LINKER__cx_fuzz_X_Release tests/fuzz/z.o | client/libcx_client.a control/libcx_control.a
build tools/cx_gen: CXX_EXECUTABLE_LINKER__cx_gen_Release tools/g.o
'''

DEPS = '''newlib/CMakeFiles/cx_newlib.dir/B.cpp.o: #deps 3, deps mtime 1 (VALID)
    ../newlib/B.cpp
    /src/render/PlantedBias.h

client/CMakeFiles/cx_client.dir/D.cpp.o: #deps 2, deps mtime 1 (VALID)
    /src/render/../render/PlantedBias.h

tests/CMakeFiles/cx_tests_newlib.dir/Unity/unity_0_cxx.cxx.o: #deps 2, deps mtime 1 (VALID)
    ../render/PlantedBias.h

client/CMakeFiles/cx_client.dir/E.cpp.o: #deps 1, deps mtime 1 (VALID)
    ../render/NotPlantedBias.h
'''


def main():
    source = os.path.abspath(sys.argv[1])
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(source, 'scripts'))
    import engine_tests as e
    problems = []
    with tempfile.TemporaryDirectory() as build:
        with open(os.path.join(build, 'build.ninja'), 'w') as f:
            f.write(NINJA)
        reached = e.render_libraries(build)
        if reached != {'libcx_control.a', 'libcx_newlib.a', 'libcx_maths.a'}:
            problems.append('the libraries a render reaches: %s' % sorted(reached))
        programs = [os.path.relpath(p, build) for p in e.seeing_programs(build)]
        if programs != ['tests/cx_tests_newlib', 'tests/fuzz/cx_fuzz_X']:
            problems.append('the programs that run: %s' % programs)
        stray = e.stray_plant_sites(e.plant_sites_of(DEPS), reached)
        if stray != ['client/CMakeFiles/cx_client.dir/D.cpp.o',
                     'tests/CMakeFiles/cx_tests_newlib.dir/Unity/unity_0_cxx.cxx.o']:
            problems.append('the plant header outside them: %s' % stray)
        with open(os.path.join(build, 'build.ninja'), 'w') as f:
            f.write(NINJA.replace('bench/render_bench:', 'bench/other_bench:'))
        try:
            e.render_libraries(build)
            problems.append('a build without the render tool passes')
        except SystemExit:
            pass
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
