#!/usr/bin/env python3
"""scripts/check-layering against small source trees, for the file formats'
library: a library source outside formats/, codecs/ and store/ that reads or
writes a file's contents must fail the check, with the place, and so must a
formats/ that does not lie between the scene and control; the formats'
own sources, the pictures' and a caller allowed by name must pass.

    check_layering_test.py SOURCE_DIR
"""
import os
import sys

# the helper stays in the source tree: no compiled copy beside it
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from source_trees import run_check_tests  # noqa: E402

# The libraries of every tree: the scene, the formats over it, control over
# both; `formats_links` is what the formats link.
def libraries(formats_links='cx_scene'):
    return {
        'store/CMakeLists.txt': 'cx_library(cx_store ${CMAKE_CURRENT_SOURCE_DIR})\n',
        'codecs/CMakeLists.txt': 'cx_library(cx_codecs ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_store)\n',
        'scene/CMakeLists.txt': 'cx_library(cx_scene ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_codecs)\n',
        'formats/CMakeLists.txt': f'cx_library(cx_formats ${{CMAKE_CURRENT_SOURCE_DIR}} PUBLIC {formats_links})\n',
        'control/CMakeLists.txt': 'cx_library(cx_control ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_formats)\n',
    }


CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('control and the scene writing and reading files themselves',
     {**libraries(),
      'control/a.cpp': '#include "store/AtomicFile.h"\nvoid A() { WriteFileAtomic("x", "y"); }\n',
      'scene/b.cpp': 'void B() {\n  auto b = ReadWholeFileLimited("x", 10);\n  TFileStream in("x", 0);\n}\n'},
     1, ['control/a.cpp:2 reads or writes a file (WriteFileAtomic)', 'scene/b.cpp:2 reads or writes a file '
         '(ReadWholeFileLimited)', 'scene/b.cpp:3 reads or writes a file (TFileStream)']),
    ('a formats library that does not lie above the scene',
     {**libraries('cx_codecs')},
     1, ['formats (cx_formats) must lie above scene (cx_scene)']),
    ('a caller allowed by name that reads no file any more',
     {**libraries(), 'scene/Helpers.cpp': 'int Helper() { return 0; }\n'},
     1, ['scene/Helpers.cpp is allowed to read or write files']),
    ('the formats, the pictures, the store, an allowed caller, and what only looks like a read',
     {**libraries(),
      'formats/c.cpp': 'void C() { TAtomicFileWriter w("x"); auto s = ReadFileStart("y", 8); }\n',
      'codecs/d.cpp': 'void D() { WriteFileAtomic("x.png", bytes); }\n',
      'store/e.cpp': 'void E() { FsWrite(1, "x", 1, "p"); }\n',
      'scene/Helpers.cpp': 'void H() { auto t = ReadFileStart("dirs", 8); }\n',
      'control/f.cpp': '// WriteFileAtomic in a comment\nconst char* k = "ReadWholeFileLimited";\n'
                       'void F() { WriteSettingsFile("x", {}); }\n',
      'tests/control/t.cpp': 'void T() { WriteFileAtomic("fixture", "x"); }\n'},
     0, []),
]


def main(argv):
    return run_check_tests('check-layering', CASES, argv)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
