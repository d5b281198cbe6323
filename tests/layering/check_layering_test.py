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


# The run state and a document's State, each from its list; `extra` adds to
# the run state's struct outside its list, as a member, a macro or an alias.
def run_state(extra=''):
    return {
        'runstate/CMakeLists.txt': 'cx_library(cx_runstate ${CMAKE_CURRENT_SOURCE_DIR})\n',
        'runstate/RunState.h': '#pragma once\n#include <atomic>\n#include <cstdint>\nnamespace cx {\n'
                               '#define CX_DOCUMENT_STATE(X) X(bool, SkyDirty, true) X(int32_t, PassCount, 0)\n'
                               'struct TDocumentState\n{\n#define CX_FIELD(type, name, value) std::atomic<type> name{value};\n'
                               '    CX_DOCUMENT_STATE(CX_FIELD)\n#undef CX_FIELD\n};\n'
                               '#define CX_RUN_STATE(X) X(bool, RenderActive, false) X(int32_t, NetworkState, 0)\n'
                               'using TCount = std::atomic<int32_t>;\n#define CX_MORE(n) TCount n;\n'
                               'struct TRunState\n{\n#define CX_FIELD(type, name, value) std::atomic<type> name{value};\n'
                               '    CX_RUN_STATE(CX_FIELD)\n#undef CX_FIELD\n' + extra + '};\n'
                               'extern TRunState RunState;\n}\n',
    }


CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ("a document's flag added to the run state outside its list, and reached through it",
     {**libraries(), **run_state('    std::atomic<int32_t> PassCount{0};\n'),
      'tests/control/reach_test.cpp': 'void R() { auto& rs = cx::RunState; rs.PassCount = 1; }\n'},
     1, ['runstate/RunState.h: PassCount is a member of TRunState and of TDocumentState']),
    ("a document's flag added to the run state by a macro over an alias",
     {**libraries(), **run_state('    CX_MORE(SkyDirty)\n')},
     1, ['runstate/RunState.h: SkyDirty is a member of TRunState and of TDocumentState']),
    ("the run state and a document's State apart", {**libraries(), **run_state()}, 0, []),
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
