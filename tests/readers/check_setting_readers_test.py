#!/usr/bin/env python3
"""scripts/check-setting-readers against small trees: a source that turns
text into a value by hand outside the settings' rule must fail the check,
with its place; the rule itself, a folder of no settings and a scanner that
says what it reads must pass; and the sources as they stand must pass.

    check_setting_readers_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('a settings reader parsing a value itself',
     {'control/Reader.cpp': 'void Read(std::string_view t) {\n    int32_t v = 0;\n'
                            '    if (ParseDecimalInt(t, v)) Gamma = v;\n}\n'},
     1, ['control/Reader.cpp:3', 'ParseDecimalInt']),
    ('the standard library and the toolkit',
     {'editors/A.cpp': 'auto r = std::from_chars(p, e, v);\n', 'app/B.cpp': 'int n = text.toInt(&ok);\n',
      'online/net/C.cpp': 'double d = std::stod(s);\n'},
     1, ['editors/A.cpp:1', 'app/B.cpp:1', 'online/net/C.cpp:1']),
    ('the grammar used outside the rule',
     {'scene/X.cpp': 'const auto v = SingleText(text, why);\n'}, 1, ['scene/X.cpp:1', 'SingleText']),
    ('a mark four lines up is too far',
     {'scene/Y.cpp': '// no setting: a face\n\n\n\nParseIntRest(c, v);\n'}, 1, ['scene/Y.cpp:5']),
    ('the rule, folders of no settings, marked scanners, comments and texts',
     {'scene/SettingsTable.cpp': 'ParseDecimalInt(t, v);\n', 'text/Decimal.cpp': 'std::from_chars(a, b, v);\n',
      'codecs/Png.cpp': 'std::from_chars(a, b, w);\n', 'bench/tool.cpp': 'std::stoi(argv[1]);\n',
      'scene/Faces.cpp': '// no setting: a corner\'s index\nParseIntToSlash(c, q);\n',
      'scene/Notes.cpp': '// ParseDecimalInt(t, v) in a comment\nconst char* s = "StrictInt(x)";\n',
      'tests/scene/T.cpp': 'ParseDecimalInt(t, v);\n'},
     0, []),
]


def run(script, root):
    return subprocess.run([sys.executable, script, root], capture_output=True, text=True)


def main():
    source = sys.argv[1]
    script = os.path.join(source, 'scripts', 'check-setting-readers')
    failed = False
    for what, files, expected, words in CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w') as f:
                    f.write(text)
            r = run(script, root)
            report = r.stdout + r.stderr
            if r.returncode != expected or any(w not in report for w in words):
                print(f'FAIL {what}: exit {r.returncode}, expected {expected}\n{report}')
                failed = True
    r = run(script, source)
    if r.returncode != 0:
        print('FAIL the sources as they stand:\n' + r.stdout + r.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
