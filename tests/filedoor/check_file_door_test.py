#!/usr/bin/env python3
"""scripts/check-file-door against small trees compiled for the occasion:
every way a source can open, make, rename, remove, link or list a file, or
run a program, by itself must fail the check with its place, however it is
spelled (an alias, a macro, a pointer, a line break, a raw string before it,
any file name); what only looks like one, the seam itself, the tests and a
place allowed by name must pass; and so must the build of this tree.

    check_file_door_test.py SOURCE_DIR [BUILD_DIR]
"""
import os
import sys

# the helper stays in the source tree: no compiled copy beside it
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from compiled_trees import run_compiled_check_tests  # noqa: E402

POSIX = '#include <fcntl.h>\n#include <unistd.h>\n#include <cstdio>\n#include <cstdlib>\n#include <sys/syscall.h>\n#include <sys/stat.h>\n'

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('the C library however it is spelled',
     {'control/posix.cpp': POSIX +                                                    # lines 1-6
      'int A(const char* p, int flags) {\n'                                           # 7
      '  int fd = openat(AT_FDCWD, p, O_RDONLY);\n'                                   # 8
      '  fd += open64(p, O_RDONLY);\n'                                                # 9
      '  fd += link(p, "b");\n'                                                       # 10
      '  fd += open(p, flags);\n'                                                     # 11
      '  fd += open(p,\n             O_WRONLY | O_CREAT, 0644);\n'                     # 12-13
      '  FILE* f = popen("ls", "r");\n'                                               # 14
      '  fd += system("true");\n'                                                     # 15
      '  execvp("x", nullptr);\n'                                                     # 16
      '  fd += int(syscall(SYS_unlink, p));\n'                                        # 17
      '  fd += ::rename(p, "c") + unlink(p) + ftruncate(fd, 0) + mkdir(p, 0700);\n'  # 18
      '  return fd + (f != nullptr);\n}\n'},
     1, ['control/posix.cpp:8: open', 'control/posix.cpp:9: open', 'control/posix.cpp:10: link',
         'control/posix.cpp:11: open', 'control/posix.cpp:12: open', 'control/posix.cpp:14: run',
         'control/posix.cpp:15: run', 'control/posix.cpp:16: run', 'control/posix.cpp:17: syscall',
         'control/posix.cpp:18: rename', 'control/posix.cpp:18: remove', 'control/posix.cpp:18: truncate',
         'control/posix.cpp:18: mkdir']),
    ('a pointer, a macro, an alias and a call after a raw string',
     {'scene/ways.cpp': POSIX +                                                       # 1-6
      '#define OPENIT ::open\n'                                                       # 7
      'namespace io = std;\n'                                                         # 8
      'using Remover = int (*)(const char*);\n'                                       # 9
      'Remover Pick() { return &::unlink; }\n'                                        # 10
      'extern const Remover kTable[] = {&::rmdir};\n'                               # 11
      'int B(const char* p) { return OPENIT(p, O_RDONLY); }\n'                        # 12
      'const char* kRaw = R"(")";\nint C(const char* p) { return ::open(p, 0); }\n'   # 13-14
      'int D(const char* p) { return io::remove(p); }\n'},                            # 15
     1, ['scene/ways.cpp:10: remove', 'scene/ways.cpp:12: open', 'scene/ways.cpp:14: open',
         'scene/ways.cpp:15: remove', 'scene/ways.cpp:11: remove', 'kTable']),
    ('C++ file streams and std::filesystem',
     {'formats/streams.cpp': '#include <fstream>\n#include <filesystem>\nnamespace fs = std::filesystem;\n'
                             'void E(const char* p) {\n'                                        # 4
                             '  std::basic_ofstream<char> out(p);\n'                            # 5
                             '  std::ifstream in(p);\n'                                         # 6
                             '  std::fstream both;\n  both.open(p);\n'                          # 7-8
                             '  fs::remove_all(p);\n'                                           # 9
                             '  for (auto& e : fs::directory_iterator(p)) (void)e;\n'           # 10
                             '  fs::create_directories(p);\n}\n'},                              # 11
     1, ['formats/streams.cpp:5: std::fstream', 'formats/streams.cpp:6: std::fstream',
         'formats/streams.cpp:8: std::fstream', 'formats/streams.cpp:9: std::filesystem',
         'formats/streams.cpp:10: list', 'formats/streams.cpp:11: std::filesystem']),
    ("Qt's files, folders, pictures and processes",
     {'app/ui/qt.cpp': '#include <QDir>\n#include <QFile>\n#include <QImage>\n#include <QImageWriter>\n'
                       '#include <QPixmap>\n#include <QProcess>\n#include <QSaveFile>\n'       # 1-7
                       'void F(const QString& x) {\n'                                             # 8
                       '  QDir d;\n  d.remove(x);\n'                                              # 9-10
                       '  QImage i;\n  i.load(x);\n'                                              # 11-12
                       '  i.save(x);\n'                                                           # 13
                       '  QPixmap px(x);\n'                                                       # 14
                       '  QImageWriter w;\n  w.setFileName(x);\n'                                 # 15-16
                       '  QFile f(x);\n  f.open(QIODevice::ReadOnly);\n'                          # 17-18
                       '  QSaveFile s(x);\n'                                                      # 19
                       '  QProcess::startDetached(x, {});\n'                                      # 20
                       '  d.mkpath(x);\n}\n'},                                                    # 21
     1, ['app/ui/qt.cpp:10: Qt', 'app/ui/qt.cpp:12: Qt', 'app/ui/qt.cpp:13: Qt', 'app/ui/qt.cpp:14: Qt',
         'app/ui/qt.cpp:16: Qt', 'app/ui/qt.cpp:17: Qt', 'app/ui/qt.cpp:18: Qt', 'app/ui/qt.cpp:19: Qt',
         'app/ui/qt.cpp:20: Qt', 'app/ui/qt.cpp:21: Qt']),
    ('files of any name: .inl, .hh, .ipp included, a .cxx compiled',
     {'online/net/a.inl': '#include <unistd.h>\ninline int G1(const char* p) { return unlink(p); }\n',
      'online/net/b.hh': '#include <cstdio>\ninline int G2(const char* p) { return std::remove(p); }\n',
      'online/net/c.ipp': '#include <unistd.h>\ninline int G3(const char* p) { return rmdir(p); }\n',
      'online/net/use.cpp': '#include "online/net/a.inl"\n#include "online/net/b.hh"\n#include "online/net/c.ipp"\n'
                            'int G(const char* p) { return G1(p) + G2(p) + G3(p); }\n',
      'online/net/d.cxx': '#include <cstdio>\nFILE* H(const char* p) { return fopen(p, "r"); }\n'},
     1, ['online/net/a.inl:2: remove', 'online/net/b.hh:2: remove', 'online/net/c.ipp:2: remove',
         'online/net/d.cxx:2: fopen']),
    ("the picture libraries' own file access",
     {'codecs/pics.cpp': '#include <cstdio>\n#include <png.h>\n#define STB_IMAGE_IMPLEMENTATION\n'
                         '#include <stb/stb_image.h>\n'
                         'void P(png_structp png, FILE* f) {\n  png_init_io(png, f);\n}\n'      # 5-7
                         'unsigned char* S(const char* p, int* w) { return stbi_load(p, w, w, w, 4); }\n'},  # 8
     1, ['codecs/pics.cpp:6: libpng', 'codecs/pics.cpp:8: stb']),
    ('a batch of two sources: the one that goes around is named, not the other',
     {'editors/core/clean.cpp': 'int Clean(int x) { return x + 1; }\n',
      'editors/core/dirty.cpp': '#include <unistd.h>\nint Dirty(const char* p) { return unlink(p); }\n',
      'editors/core/unity.cxx': '#include "@ROOT@/editors/core/clean.cpp"\n'
                                '#include "@ROOT@/editors/core/dirty.cpp"\n'},
     1, ['editors/core/dirty.cpp:2: remove']),
    ('what only looks like a file operation, the seam, the tests and an allowed source',
     {'scene/alike.cpp': '#include <algorithm>\n#include <vector>\n#include <cstdio>\n#include <atomic>\n'
                         'void E(std::vector<int>& v, std::atomic<int>& a) {\n'
                         '  v.erase(std::remove(v.begin(), v.end(), 1), v.end());\n'
                         '  const char* t = "unlink(x) and std::ifstream"; (void)t;\n'
                         '  a.notify_all();\n}\n',
      'app/ui/alike.cpp': '#include <QBuffer>\n#include <QFileInfo>\n#include <QImage>\n'
                          'bool Q(QImage& i, const QString& n) {\n  QByteArray b;\n  QBuffer buf(&b);\n'
                          '  buf.open(QIODevice::WriteOnly);\n  return i.save(&buf, "png") && QFileInfo(n).exists();\n}\n',
      'store/FileOps.cpp': '#include <fcntl.h>\nint Open(const char* p) { return ::open(p, O_RDONLY); }\n',
      'tests/scene/t.cpp': '#include <fstream>\nvoid T() { std::ofstream("x") << "fixture"; }\n',
      'scene/Helpers.cpp': '#include <fstream>\nint SystemMemoryLoad() { std::ifstream in("/proc/meminfo"); '
                           'return in.good(); }\n'},
     0, []),
    ('an allowance that nothing uses any more',
     {'scene/Helpers.cpp': 'int SystemMemoryLoad() { return 0; }\n'},
     1, ['scene/Helpers.cpp: the allowance of std::fstream', 'is needed no more']),
]


def main(argv):
    return run_compiled_check_tests('check-file-door', CASES, argv)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
