#!/usr/bin/env python3
"""scripts/check-layering against small trees: a source that reaches a
document by a process-wide name (the program-wide document's name, a
document kept in a variable of static storage, the document a program shows
made or marked outside the starts, work for a document posted to the main
thread otherwise than by PostFor) must fail the check, with the file and the
line; a tree that hands its documents on by call must pass.

    check_document_test.py SOURCE_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from source_trees import run_check_tests  # noqa: E402

# A tree of three libraries and the program, tests and benchmarks beside them.
TREE = {
    'scene/CMakeLists.txt': 'cx_library(cx_scene ${CMAKE_CURRENT_SOURCE_DIR})\n',
    'formats/CMakeLists.txt': 'cx_library(cx_formats ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_scene)\n',
    'formats/Formats.h': '#pragma once\n#include "scene/Document.h"\n',
    'scene/Document.h': '#pragma once\n#include <memory>\nnamespace cx {\nstruct TDocument;\n'
                        'class TShownKey\n{\n    TShownKey() = default;\n'
                        '    friend std::unique_ptr<TDocument> MakeShownDocument();\n};\n'
                        'struct TDocument\n{\n    TDocument() = default;\n'
                        '    explicit TDocument(TShownKey) : Shown(true) {}\n    const bool Shown = false;\n};\n}\n',
    'control/CMakeLists.txt': 'cx_library(cx_control ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_formats)\n',
    'control/Document.h': '#pragma once\n#include <memory>\n#include "scene/Document.h"\nnamespace cx {\n'
                          'std::unique_ptr<TDocument> MakeDocument();\nstd::unique_ptr<TDocument> MakeShownDocument();\n}\n',
    'control/Document.cpp': '#include "control/Document.h"\nnamespace cx {\n'
                            'std::unique_ptr<TDocument> MakeShownDocument()\n{\n    auto doc = MakeDocument();\n'
                            '    doc->Shown = true;\n    return doc;\n}\n}\n',
    'control/Use.cpp': '#include "control/Document.h"\nnamespace cx {\nnamespace {\n'
                       '// the program-wide ProgramDocument is gone\nconst char* kText = "ProgramDocument";\n'
                       'class TView\n{\n  public:\n    explicit TView(TDocument& doc) : doc_(doc) {}\n'
                       '    static TDocument& Of(TView& v) { return v.doc_; }\n\n  private:\n    TDocument& doc_;\n};\n'
                       '}\nvoid Render(TDocument& doc);\nTDocument& Pick(TDocument& doc, int) { return doc; }\n'
                       'std::unique_ptr<TDocument> Second() { static int made = 0; ++made; return MakeDocument(); }\n}\n',
    'control/MainThread.cpp': '#include "control/Document.h"\nnamespace cx {\n'
                              'void PostFor(const TDocument& doc, std::function<void()> fn)\n{\n'
                              '    MainThread().Post([alive = Alive(doc), fn] { if (alive) fn(); });\n}\n}\n',
    'control/Redraw.cpp': '#include "control/Document.h"\nnamespace cx {\nvoid Redraw(TDocument& doc)\n{\n'
                          '    PostFor(doc, [&doc] { Render(doc); });\n'
                          '    MainThread().Post([] { Tell("the doc is drawn"); });\n}\n}\n',
    'app/program/CMakeLists.txt': 'cx_program(candelorix ${CMAKE_CURRENT_SOURCE_DIR} cx_control)\n',
    'app/program/Program.cpp': '#include "control/Document.h"\nint main()\n{\n'
                               '    const std::unique_ptr<cx::TDocument> document = cx::MakeShownDocument();\n'
                               '    cx::TDocument& doc = *document;\n    return doc.Shown ? 0 : 1;\n}\n',
    'tests/common/TestDocument.h': '#pragma once\n#include "control/Document.h"\nnamespace cx::test_support {\n'
                                   'inline std::unique_ptr<TDocument> MakeTestDocument() { return MakeShownDocument(); }\n}\n',
    'tests/control/Use_test.cpp': '#include "tests/common/TestDocument.h"\nnamespace cx {\n'
                                  'TEST(Suite, Name)\n{\n    const auto testDocument = test_support::MakeTestDocument();\n'
                                  '    TDocument& doc = *testDocument;\n    EXPECT_TRUE(doc.Shown == true);\n}\n}\n',
    'bench/BenchDocument.h': '#pragma once\n#include "control/Document.h"\nnamespace cx {\n'
                             'inline std::unique_ptr<TDocument> MakeBenchDocument() { return MakeShownDocument(); }\n}\n',
}

CASES = [
    # (what, {file: text added or replaced}, expected exit, words the report must hold)
    ('a tree that hands its documents on by call', {}, 0, []),
    ('a library that names the program-wide document',
     {'control/Reach.cpp': 'namespace cx {\nvoid F() { Render(ProgramDocument); }\n}\n'},
     1, ['control/Reach.cpp:2', 'ProgramDocument']),
    ('a test that names the program-wide document',
     {'tests/control/Reach_test.cpp': 'TEST(A, B)\n{\n    cx::ProgramDocument.Shown;\n}\n'},
     1, ['tests/control/Reach_test.cpp:3', 'ProgramDocument']),
    ('a benchmark that opens the program-wide document',
     {'bench/reach_bench.cpp': 'int main()\n{\n    TDocument& doc = OpenProgramDocument();\n}\n'},
     1, ['bench/reach_bench.cpp:3', 'OpenProgramDocument']),
    ('a document at namespace scope',
     {'control/Global.cpp': 'namespace cx {\nnamespace {\nstd::unique_ptr<TDocument>\n    gDocument = MakeDocument();\n}\n}\n'},
     1, ['control/Global.cpp:3', 'gDocument']),
    ('a document declared extern',
     {'scene/Program.h': 'namespace cx {\nextern TDocument TheDocument;\n}\n'},
     1, ['scene/Program.h:2', 'TheDocument']),
    ('a pointer to a document at namespace scope in a test helper',
     {'tests/common/Current.h': 'namespace cx::test_support {\ninline TDocument* gCurrent = nullptr;\n}\n'},
     1, ['tests/common/Current.h:2', 'gCurrent']),
    ("a function's static document",
     {'bench/static_bench.cpp': 'int main()\n{\n    static cx::TDocument doc;\n    return 0;\n}\n'},
     1, ['bench/static_bench.cpp:3', 'doc']),
    ("a class's static document",
     {'tests/control/Static_test.cpp': 'class Fixture\n{\n  protected:\n    static cx::TDocument* current_;\n};\n'},
     1, ['tests/control/Static_test.cpp:4', 'current_']),
    ('a thread-local owner of a document',
     {'control/Local.cpp': 'namespace cx {\nvoid G()\n{\n    thread_local std::unique_ptr<TDocument> mine;\n}\n}\n'},
     1, ['control/Local.cpp:4', 'mine']),
    ('a library that makes the document a program shows',
     {'control/Shows.cpp': 'namespace cx {\nvoid H()\n{\n    auto doc = MakeShownDocument();\n}\n}\n'},
     1, ['control/Shows.cpp:4', 'makes the document a program shows']),
    ('a test that makes the shown document beside its fixture',
     {'tests/control/Shows_test.cpp': 'TEST(A, B)\n{\n    auto doc = cx::MakeShownDocument();\n}\n'},
     1, ['tests/control/Shows_test.cpp:3', 'makes the document a program shows']),
    ('a test that marks its own document shown',
     {'tests/control/Mark_test.cpp': 'TEST(A, B)\n{\n    auto doc = cx::MakeDocument();\n    doc->Shown = true;\n}\n'},
     1, ['tests/control/Mark_test.cpp:4', 'marks a document shown']),
    ('a document whose Shown any code can set, however spelled',
     {'scene/Document.h': '#pragma once\n#include <memory>\nnamespace cx {\nstruct TShownKey {};\n'
                          'struct TDocument\n{\n    TDocument() = default;\n'
                          '    explicit TDocument(TShownKey) : Shown(true) {}\n    bool Shown = false;\n};\n}\n'},
     1, ['auto& s = d.Shown; s = true;', 'cx::TShownKey{}', 'can be marked shown outside MakeShownDocument']),
    ('work for a document posted by Post',
     {'control/Late.cpp': 'namespace cx {\nvoid L(TDocument& doc)\n{\n    MainThread().Post(\n'
                          '        [&doc] { Render(doc); });\n}\n}\n'},
     1, ['control/Late.cpp:4', 'PostFor']),
    ("a test's post that reaches its document by a default capture",
     {'tests/control/Late_test.cpp': 'TEST_F(A, B)\n{\n    HeadlessMainLoop().Post([&] { Render(doc); });\n}\n'},
     1, ['tests/control/Late_test.cpp:3', 'PostFor']),
    ("a member's post that reaches the document it holds",
     {'control/View.cpp': 'namespace cx {\nvoid TView::Later()\n{\n    loop_->Post([this] { Render(doc_); });\n}\n}\n'},
     1, ['control/View.cpp:4', 'PostFor']),
    ("a post that reaches a session's document",
     {'control/Job.cpp': 'namespace cx {\nvoid J(TSession& session)\n{\n'
                        '    MainThread().Post([&c = session.doc.Control] { Stop(c); });\n}\n}\n'},
     1, ['control/Job.cpp:4', 'PostFor']),
]


def main(argv):
    return run_check_tests('check-layering', [(what, {**TREE, **files}, expected, words)
                                              for what, files, expected, words in CASES], argv)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
