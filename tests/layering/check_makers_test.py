#!/usr/bin/env python3
"""scripts/check-layering --build against small trees compiled for the
occasion: a source that makes the document a program shows outside the
starts must fail the check with its place, however it spells the call (a
pointer, a macro, a using-declaration, a wrapper in a header of its own),
and so must one that uses a process-wide name of a document; the starts, the
tests' fixture and the benchmarks' maker must pass.

    check_makers_test.py SOURCE_DIR [BUILD_DIR]
"""
import os
import sys

# the helper stays in the source tree: no compiled copy beside it
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from compiled_trees import run_compiled_check_tests  # noqa: E402

DOCUMENT = {'control/Document.h': '#pragma once\n#include <memory>\nnamespace cx {\nstruct TDocument\n{\n'
                                  '    bool Shown = false;\n};\nstd::unique_ptr<TDocument> MakeDocument();\n'
                                  'std::unique_ptr<TDocument> MakeShownDocument();\nTDocument& ProgramDocument();\n}\n'}

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('the shown document made outside the starts, however spelled',
     {**DOCUMENT,
      'tests/control/pointer_test.cpp': '#include "control/Document.h"\n'
                                        'void P() {\n  auto make = &cx::MakeShownDocument;\n  auto d = make();\n}\n',
      'tests/control/macro_test.cpp': '#include "control/Document.h"\n#define SHOWN cx::MakeShownDocument\n'
                                      'void M() {\n  auto d = SHOWN();\n}\n',
      'bench/using_bench.cpp': '#include "control/Document.h"\nusing cx::MakeShownDocument;\n'
                               'int main() {\n  auto d = MakeShownDocument();\n  return d->Shown;\n}\n',
      'tests/common/Wrapper.h': '#pragma once\n#include "control/Document.h"\n'
                                'inline auto Wrapped() { return cx::MakeShownDocument(); }\n',
      'tests/control/wrapper_test.cpp': '#include "tests/common/Wrapper.h"\nvoid W() { auto d = Wrapped(); }\n',
      'control/Reach.cpp': '#include "control/Document.h"\nbool R() {\n  return cx::ProgramDocument().Shown;\n}\n'},
     1, ['tests/control/pointer_test.cpp:',
         'tests/control/macro_test.cpp:4 makes the document a program shows',
         'bench/using_bench.cpp:4 makes the document a program shows',
         'tests/common/Wrapper.h:3 makes the document a program shows',
         'control/Reach.cpp:3 uses ProgramDocument']),
    ("the starts, the tests' fixture and the benchmarks' maker",
     {**DOCUMENT,
      'control/Document.cpp': '#include "control/Document.h"\nnamespace cx {\n'
                              'std::unique_ptr<TDocument> MakeDocument() { return std::make_unique<TDocument>(); }\n'
                              'std::unique_ptr<TDocument> MakeShownDocument()\n{\n    auto doc = MakeDocument();\n'
                              '    doc->Shown = true;\n    return doc;\n}\n}\n',
      'app/program/Program.cpp': '#include "control/Document.h"\nint main() { return cx::MakeShownDocument()->Shown; }\n',
      'tests/common/TestDocument.h': '#pragma once\n#include "control/Document.h"\n'
                                     'inline auto MakeTestDocument() { return cx::MakeShownDocument(); }\n',
      'tests/control/fixture_test.cpp': '#include "tests/common/TestDocument.h"\nvoid T() { auto d = MakeTestDocument(); }\n',
      'bench/BenchDocument.h': '#pragma once\n#include "control/Document.h"\n'
                               'inline auto MakeBenchDocument() { return cx::MakeShownDocument(); }\n',
      'bench/render_bench.cpp': '#include "bench/BenchDocument.h"\nint main() { return MakeBenchDocument()->Shown; }\n'},
     0, []),
]


def main(argv):
    return run_compiled_check_tests('check-layering', CASES, argv, ('--build',))


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
