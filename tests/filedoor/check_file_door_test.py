#!/usr/bin/env python3
"""scripts/check-file-door against small source trees: every way a source
opens, makes, renames or removes a file by itself must fail the check, with
the place; what only looks like one, and the seam's own sources, must pass.

    check_file_door_test.py SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('a POSIX open, create, rename, removal, link and truncation',
     {'scene/a.cpp': 'int A(const char* p) {\n  int fd = ::open(p, O_RDONLY);\n  ::rename(p, "b");\n'
                     '  unlink(p);\n  ::linkat(1, p, 2, "c", 0);\n  ::ftruncate(fd, 0);\n  return fd;\n}\n'},
     1, ['scene/a.cpp:2: ::open', 'scene/a.cpp:3: rename', 'scene/a.cpp:4: unlink', 'scene/a.cpp:5: link',
         'scene/a.cpp:6: truncate']),
    ('C++ streams and std::filesystem',
     {'control/b.cpp': '#include <fstream>\nvoid B() {\n  std::ifstream in("x");\n  std::ofstream out("y");\n'
                       '  std::filesystem::remove_all("z");\n  fs::create_directories("w");\n}\n'},
     1, ['control/b.cpp:3: std::ifstream', 'control/b.cpp:4: std::ofstream', 'control/b.cpp:5: std::filesystem',
         'control/b.cpp:6: std::filesystem']),
    ('C stdio, temporary names and a remove of one argument',
     {'online/c.cpp': 'void C() {\n  FILE* f = fopen("x", "r");\n  char t[] = "/tmp/aXXXXXX";\n  mkdtemp(t);\n'
                      '  std::remove("x");\n}\n'},
     1, ['online/c.cpp:2: fopen', 'online/c.cpp:4: mktemp', 'online/c.cpp:5: remove']),
    ('Qt file classes and the picture libraries\' own readers',
     {'app/d.cpp': 'void D() {\n  QFile f(name);\n  QSaveFile s(name);\n  image.save(fileName);\n'
                   '  stbi_load("x", &w, &h, &n, 4);\n  png_init_io(p, f);\n}\n'},
     1, ['app/d.cpp:2: Qt', 'app/d.cpp:3: Qt', 'app/d.cpp:4: Qt', 'app/d.cpp:5: stb', 'app/d.cpp:6: libpng']),
    ('a place allowed by name whose line is gone',
     {'scene/Helpers.cpp': 'int SystemMemoryLoad() { return 0; }\n'},
     1, ['scene/Helpers.cpp: the allowance', 'is needed no more']),
    ('what only looks like a file operation, and the seam itself',
     {'scene/e.cpp': '// ::open(path) in a comment\nconst char* kText = "unlink(x) and std::ifstream";\n'
                     'void E(std::vector<int>& v) {\n  v.erase(std::remove(v.begin(), v.end(), 1), v.end());\n'
                     '  acceptor.open(protocol);\n  buffer.open(QIODevice::ReadOnly);\n  painter.save();\n'
                     '  QFileInfo info(name);\n  QFileDialog::getOpenFileName();\n  stbi_load_from_memory(b, n, &w, &h, &c, 4);\n}\n',
      'store/FileOps.h': 'inline int Open(const char* p) { return ::open(p, O_RDONLY); }\n',
      'tests/scene/t.cpp': 'void T() { std::ofstream("x") << "fixture"; }\n',
      'scene/Helpers.cpp': 'int SystemMemoryLoad() { std::ifstream in("/proc/meminfo"); return 0; }\n'},
     0, []),
]


def main(argv):
    source = os.path.abspath(argv[0]) if argv else os.path.join(os.path.dirname(__file__), '..', '..')
    checker = os.path.join(source, 'scripts', 'check-file-door')
    failures = []
    for what, files, expected, words in CASES:
        with tempfile.TemporaryDirectory(prefix='cx-filedoor-') as folder:
            for name, text in files.items():
                path = os.path.join(folder, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as f:
                    f.write(text)
            r = subprocess.run([checker, folder], capture_output=True, text=True, check=False)
            report = r.stdout + r.stderr
            if r.returncode != expected:
                failures.append(f'{what}: exit {r.returncode}, expected {expected}\n{report}')
            elif any(w not in report for w in words):
                failures.append(f'{what}: the report lacks {[w for w in words if w not in report]}:\n{report}')
    # and the sources of this tree pass
    r = subprocess.run([checker, source], capture_output=True, text=True, check=False)
    if r.returncode != 0:
        failures.append(f'the sources of this tree: exit {r.returncode}\n{r.stdout}{r.stderr}')
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print(f'{len(CASES)} cases of check-file-door passed, and the tree itself')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
