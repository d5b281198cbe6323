#!/usr/bin/env python3
"""scripts/check-file-door against small source trees: every way a source
opens, makes, renames or removes a file by itself must fail the check, with
the place; what only looks like one, and the seam's own sources, must pass.

    check_file_door_test.py SOURCE_DIR
"""
import os
import sys

# the helper stays in the source tree: no compiled copy beside it
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from source_trees import run_check_tests  # noqa: E402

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
    return run_check_tests('check-file-door', CASES, argv)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
