#!/usr/bin/env python3
"""scripts/check-load-sequence against objects compiled for the occasion:
every way an object of a program can refer to a step of the model's load
(the model reader, the settings file's reader, the automatic illumination)
must fail the check, with the object and the step; the load's own object,
a step's own object and an object that only declares a step must pass.

    check_load_sequence_test.py SOURCE_DIR CXX
"""
import os
import subprocess
import sys
import tempfile

# The steps as their headers declare them (formats/ModelReader.h,
# control/ModelSettings.h, control/Illumination.h), their names and
# parameters as the compiler writes them.
DECLS = (
    '#include <span>\n#include <string>\n#include <string_view>\n#include <vector>\n'
    'namespace cx {\n'
    'struct TDocument { bool Shown; };\nstruct TScene;\nstruct TPassControl;\nclass TRenderSession;\n'
    'struct TModelRead {};\nstruct TSettingsRead {};\n'
    'TModelRead LoadModel(TDocument&, TScene&, TPassControl&, const std::string&);\n'
    'TSettingsRead LoadModelSettings(TDocument&, const std::string&, bool, int = 0);\n'
    'TSettingsRead LoadJobSettings(TDocument&, const std::string&);\n'
    'TSettingsRead LoadModelSettingsLines(TDocument&, const std::vector<std::string>&, bool, const std::string&);\n'
    'void AutoIllumination(TDocument&, TScene&, TRenderSession&, std::span<const std::string_view> = {});\n'
    '}\n')
READER = SETTINGS = LIGHT = DECLS
UNITY = 'control/CMakeFiles/cx_control.dir/Unity/unity_0_cxx.cxx.o'
BENCH = 'bench/CMakeFiles/x_bench.dir/x_bench.cpp.o'

# (what, {object or header: source}, expected exit, words the report must hold)
CASES = [
    ('a call of the model reader from a batch of a program library',
     {UNITY: READER + 'void Load(cx::TDocument& d, cx::TScene& s, cx::TPassControl& c)\n'
                      '{ cx::LoadModel(d, s, c, "m.cmz"); }\n'},
     1, [UNITY + ' refers to cx::LoadModel(cx::TDocument&, cx::TScene&, cx::TPassControl&', 'the model reader']),
    ("the settings file's reader by a pointer through a namespace alias",
     {BENCH: SETTINGS + 'namespace r = cx;\n'
                        'cx::TSettingsRead (*volatile keep)(cx::TDocument&, const std::string&, bool, int) =\n'
                        '    &r::LoadModelSettings;\n'},
     1, [BENCH + ' refers to cx::LoadModelSettings(', "the settings file's reader"]),
    ('the automatic illumination by a macro over two lines',
     {BENCH: LIGHT + '#define LIGHT(d, s, r) cx::AutoIllumination(d, s, \\\n    r)\n'
                     'void Light(cx::TDocument& d, cx::TScene& s, cx::TRenderSession& r) { LIGHT(d, s, r); }\n'},
     1, [BENCH + ' refers to cx::AutoIllumination(', 'the automatic illumination']),
    ("a job's settings by a using-declaration inside a lambda",
     {'app/program/CMakeFiles/candelorix.dir/Unity/unity_0_cxx.cxx.o':
          SETTINGS + 'using cx::LoadJobSettings;\n'
                     'auto job = [](cx::TDocument& d) { return LoadJobSettings(d, "j.ini"); };\n'
                     'void Job(cx::TDocument& d) { job(d); }\n'},
     1, ['candelorix.dir/Unity/unity_0_cxx.cxx.o refers to cx::LoadJobSettings(']),
    ("an inline function of a program's own header",
     {'bench/OwnLoad.h': SETTINGS + 'inline void OwnLoad(cx::TDocument& d, const std::vector<std::string>& l)\n'
                                    '{ cx::LoadModelSettingsLines(d, l, false, "lines"); }\n',
      'bench/CMakeFiles/y_bench.dir/y_bench.cpp.o':
          '#include "bench/OwnLoad.h"\nvoid Use(cx::TDocument& d) { OwnLoad(d, {"Gamma = 1"}); }\n'},
     1, ['y_bench.cpp.o refers to cx::LoadModelSettingsLines(']),
    ("the load's own object, a step's own object and one that only declares the steps",
     {'control/CMakeFiles/cx_control.dir/ModelLoad.cpp.o':
          DECLS +
          'void Load(cx::TDocument& d, cx::TScene& s, cx::TPassControl& c) {\n'
          '  cx::LoadModel(d, s, c, "m.cmz");\n  cx::LoadModelSettings(d, "m.cfg", false);\n'
          '  cx::LoadJobSettings(d, "m.ini");\n}\n'
          'void Light(cx::TDocument& d, cx::TScene& s, cx::TRenderSession& r) { cx::AutoIllumination(d, s, r); }\n',
      'control/CMakeFiles/cx_control.dir/Illumination.cpp.o':
          LIGHT + 'namespace cx {\nvoid AutoIllumination(TDocument& d, TScene& s, TRenderSession& r,\n'
                  '    std::span<const std::string_view>) { if (d.Shown) AutoIllumination(d, s, r); }\n'
                  'TSettingsRead LoadModelSettingsLines(TDocument&, const std::vector<std::string>&, bool,\n'
                  '    const std::string&) { return {}; }\n}\n',
      BENCH: DECLS + 'int Nothing() { return 0; }\n'},
     0, []),
    ('a table of steps the objects name no more (a step renamed)',
     {BENCH: DECLS + 'namespace cx { void LoadModelRenamed(TDocument&); }\n'
                     'void Load(cx::TDocument& d) { cx::LoadModelRenamed(d); }\n'},
     1, ['no object defines or refers to cx::LoadModel(cx::TDocument&, cx::TScene&, cx::TPassControl&']),
]


def run(source, cxx):
    failures = []
    with tempfile.TemporaryDirectory(prefix='cx-load-check-') as top:
        # every object compiled at once, each case in a folder of its own
        compiles = []
        cases = []
        for n, (what, files, expected, words) in enumerate(CASES):
            folder = os.path.join(top, str(n))
            objects = []
            for name, text in files.items():
                path = os.path.join(folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                src = path if not name.endswith('.o') else path[:-2] + ('' if name.endswith('.cpp.o') else '.cpp')
                with open(src, 'w', encoding='utf-8') as f:
                    f.write(text)
                if name.endswith('.o'):
                    objects.append(path)
                    compiles.append((what, name, subprocess.Popen(
                        [cxx, '-std=c++20', '-I', source, '-I', folder, '-c', src, '-o', path],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
            cases.append((what, folder, objects, expected, words))
        for what, name, p in compiles:
            _, err = p.communicate()
            if p.returncode != 0:
                failures.append(f'{what}: {name} does not compile\n{err}')
        for what, folder, objects, expected, words in cases:
            r = subprocess.run([os.path.join(source, 'scripts', 'check-load-sequence')] + objects,
                               capture_output=True, text=True, check=False)
            report = (r.stdout + r.stderr).replace(folder + '/', '')
            if r.returncode != expected:
                failures.append(f'{what}: exit {r.returncode}, expected {expected}\n{report}')
            elif any(w not in report for w in words):
                failures.append(f'{what}: the report lacks {[w for w in words if w not in report]}:\n{report}')
    return failures


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = run(os.path.abspath(argv[0]), argv[1])
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print(f'{len(CASES)} cases of check-load-sequence passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
