#!/usr/bin/env python3
"""scripts/check-setting-readers against small trees compiled for the
occasion: a source that turns text into a value by hand outside the
settings' rule must fail the check, with its place, however it is spelled
(a stream, a Qt conversion, a variant's value, a C scanner, a pointer, a
macro, a line break, a raw string before it, a comment that says "no
setting", any file name, a benchmark); the rule itself, a folder of no
settings, the tests and a source allowed by name must pass; and so must the
build of this tree.

    check_setting_readers_test.py SOURCE_DIR [BUILD_DIR]
"""
import os
import sys

# the helper stays in the source tree: no compiled copy beside it
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from compiled_trees import run_compiled_check_tests  # noqa: E402

DECIMAL = {'text/Decimal.h': '#pragma once\n#include <string_view>\n'
                             'namespace cx {\nbool ParseDecimalInt(std::string_view text, int& value);\n}\n'}

STANDARD = '\n'.join([
    '#include <sstream>',                                                # 1
    '#include <cstdlib>',                                                # 2
    '#include <cstdio>',                                                 # 3
    '#include <cwchar>',                                                 # 4
    '#include <charconv>',                                               # 5
    '#include "text/Decimal.h"',                                         # 6
    '#define TONUM std::strtod',                                         # 7
    'using Scan = double (*)(const char*, char**);',                     # 8
    'double A(const std::string& s, FILE* f, const wchar_t* w) {',       # 9
    '  double d = 0; int i = 0;',                                        # 10
    '  std::istringstream(s) >> d;',                                     # 11
    '  std::stringstream ss(s); ss >> i;',                               # 12
    '  long long ll = atoll(s.c_str());',                                # 13
    '  fscanf(f, "%d", &i);',                                            # 14
    '  d += wcstod(w, nullptr);',                                        # 15
    '  Scan p = &::strtod; d += p(s.c_str(), nullptr);',                 # 16
    '  d += TONUM(s.c_str(), nullptr);',                                 # 17
    '  d += std::stoi(',                                                 # 18
    '      s);',                                                         # 19
    '  std::from_chars(s.data(), s.data() + s.size(), i);',              # 20
    '  // no setting: whatever a comment says, it allows nothing',       # 21
    '  d += std::stod(s);',                                              # 22
    '  const char* r = R"(")"; d += atof(r);',                           # 23
    '  int v = 0; auto parse = &cx::ParseDecimalInt; parse(s, v);',      # 24
    '  return d + ll + i + v;',                                          # 25
    '}', ''])

QT = '\n'.join([
    '#include <QString>',                                                # 1
    '#include <QTextStream>',                                            # 2
    '#include <QVariant>',                                               # 3
    'double Q(const QString& s, const QVariant& v) {',                   # 4
    '  bool ok = false;',                                                # 5
    '  double d = s.toShort(&ok);',                                      # 6
    '  d += s.toULong(&ok);',                                            # 7
    '  d += v.value<double>();',                                         # 8
    '  d += qvariant_cast<double>(v);',                                  # 9
    '  QString t = s; QTextStream ts(&t); double x = 0; ts >> x;',       # 10
    '  return d + x + v.toInt();',                                       # 11
    '}', ''])

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('the C and C++ libraries and our scanners, however spelled',
     {**DECIMAL, 'control/standard.cpp': STANDARD},
     1, ['control/standard.cpp:11: std::istream >>', 'control/standard.cpp:12: std::istream >>',
         'control/standard.cpp:13: atoll', 'control/standard.cpp:14: fscanf', 'control/standard.cpp:15: wcstod',
         'control/standard.cpp:16: strtod', 'control/standard.cpp:17: strtod', 'control/standard.cpp:18: std::stoi',
         'control/standard.cpp:20: std::from_chars', 'control/standard.cpp:22: std::stod',
         'control/standard.cpp:23: atof', 'control/standard.cpp:24: ParseDecimalInt']),
    ("Qt's conversions, a variant's value and a text stream",
     {'editors/widgets/qt.cpp': QT},
     1, ['editors/widgets/qt.cpp:6: QString::toShort', 'editors/widgets/qt.cpp:7: QString::toULong',
         'editors/widgets/qt.cpp:8: QVariant::value', 'editors/widgets/qt.cpp:9: QVariant::value',
         'editors/widgets/qt.cpp:10: QTextStream >>', 'editors/widgets/qt.cpp:11: QVariant::toInt']),
    ('files of any name and a benchmark',
     {'online/net/n.inl': '#include <cstdlib>\ninline long N1(const char* p) { return strtol(p, nullptr, 10); }\n',
      'online/net/n.cxx': '#include "online/net/n.inl"\nlong N(const char* p) { return N1(p); }\n',
      'bench/x_bench.cpp': '#include <cstdlib>\nint main(int, char** argv) { return atoi(argv[1]); }\n'},
     1, ['online/net/n.inl:2: strtol', 'bench/x_bench.cpp:2: atoi']),
    ('the rule, a folder of no settings, the tests, an allowed source and what only writes numbers',
     {**DECIMAL,
      'scene/SettingsTable.cpp': '#include <cstdlib>\ndouble T(const char* s) { return std::strtod(s, nullptr); }\n',
      'text/Decimal.cpp': '#include <charconv>\n#include "text/Decimal.h"\nnamespace cx {\n'
                          'bool ParseDecimalInt(std::string_view t, int& v) {\n'
                          '  return std::from_chars(t.data(), t.data() + t.size(), v).ec == std::errc(); }\n}\n',
      'codecs/png.cpp': '#include <charconv>\nint W(const char* a, const char* b) { int w = 0; '
                        'std::from_chars(a, b, w); return w; }\n',
      'tests/scene/t.cpp': '#include <string>\nint T(const std::string& s) { return std::stoi(s); }\n',
      'online/net/NetMaster.cpp': '#include <charconv>\nlong C(const char* a, const char* b) { long n = 0; '
                                  'std::from_chars(a, b, n); return n; }\n',
      'editors/widgets/out.cpp': '#include <QString>\n#include <charconv>\n#include <string>\n'
                                 'std::string O(double d, char* b) { std::to_chars(b, b + 20, 7); '
                                 'return std::to_string(d) + QString::number(d).toStdString(); }\n'},
     0, []),
    ('an allowance that nothing uses any more',
     {'online/net/NetMaster.cpp': 'int C() { return 0; }\n'},
     1, ['online/net/NetMaster.cpp: the allowance of std::from_chars', 'is needed no more']),
]


def main(argv):
    return run_compiled_check_tests('check-setting-readers', CASES, argv)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
