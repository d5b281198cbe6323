#!/usr/bin/env python3
"""scripts/check-unity against small sources: what would compile in a unity
batch and mean something else must fail the build, with the names; sources
that may share a compile must pass.

    check_unity_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('helpers of one name and different parameters become overloads',
     {'a.cpp': 'namespace {\nint Scale(int v) { return v * 2; }\n}\nint A() { return Scale(1); }\n',
      'b.cpp': 'namespace cx {\nnamespace {\ndouble Scale(double v) { return v / 2; }\n}\n'
               'double B() { return Scale(1); }\n}\n'},
     1, ['"Scale"', 'a.cpp', 'b.cpp']),
    ('static functions at namespace scope',
     {'a.cpp': 'static bool Ready() { return true; }\n',
      'b.cpp': 'namespace cx { static int Ready(int) { return 0; } }\n'},
     1, ['"Ready"']),
    ('a fixture class and a constant',
     {'a.cpp': '#include <gtest/gtest.h>\nnamespace {\nclass Passes : public ::testing::Test {};\n'
               'constexpr float kMetre = 39.37f;\n}\nTEST_F(Passes, One) {}\n',
      'b.cpp': 'namespace {\nstd::atomic<int> Passes{0};\n}\n'},
     1, ['"Passes"']),
    ('a macro left defined that another source uses',
     {'a.cpp': '#include <string>\n#define CELL(x) (x * 2)\nint A() { return CELL(2); }\n',
      'b.cpp': 'int CELL = 3;\n'},
     1, ['CELL', 'a.cpp', 'b.cpp']),
    ('a macro that configures a header',
     {'a.cpp': '#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n', 'b.cpp': 'int B();\n'},
     1, ['STB_IMAGE_IMPLEMENTATION', 'SKIP_UNITY_BUILD_INCLUSION']),
    ('sources that may share a compile',
     {'a.cpp': '#include <string>\nnamespace cx {\nnamespace {\n// Scale(int) in a comment\n'
               'const char* kText = "Scale(int v) { }";\nint Twice(int v) { return v * 2; }\n}\n'
               'int Cx::Member() { return Twice(1); }\nTEST(Suite, Name) {}\n}\n'
               '#define LOCAL(x) x\nint A() { return LOCAL(1); }\n#undef LOCAL\n',
      'b.cpp': 'namespace cx {\nint Twice(double);\nnamespace {\nstruct TLocal { int Twice() const; };\n'
               'auto Half = [](int v) { return v / 2; };\n}\nTEST(Suite, Other) {}\n}\n'
               'int B() { int LOCAL = 1; return LOCAL; }\n'},
     0, []),
]


def main(argv):
    source = os.path.abspath(argv[0]) if argv else os.path.join(os.path.dirname(__file__), '..', '..')
    checker = os.path.join(source, 'scripts', 'check-unity')
    failures = []
    for what, files, expected, words in CASES:
        with tempfile.TemporaryDirectory(prefix='cx-unity-') as folder:
            paths = []
            for name, text in files.items():
                path = os.path.join(folder, name)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
                paths.append(path)
            stamp = os.path.join(folder, 'stamp')
            r = subprocess.run([checker, '--stamp', stamp] + paths, capture_output=True, text=True, check=False)
            report = r.stdout + r.stderr
            if r.returncode != expected:
                failures.append(f'{what}: exit {r.returncode}, expected {expected}\n{report}')
            elif any(w not in report for w in words):
                failures.append(f'{what}: the report lacks {words}:\n{report}')
            elif os.path.exists(stamp) != (expected == 0):
                failures.append(f'{what}: the stamp was {"not " if expected == 0 else ""}written')
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print(f'{len(CASES)} cases of check-unity passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
