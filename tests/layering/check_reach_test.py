#!/usr/bin/env python3
"""scripts/check-layering --build against small trees compiled for the
occasion: the scene's library and the file formats reaching the process's
role or the main window's state, however spelled (a token-pasted name, a
pointer, a wrapper inline or out of line in a library they link, a
declaration of their own); a document kept in a variable of static storage
(through an alias, `auto`, a struct that holds one, a macro, a container,
at namespace or function scope); work posted by Post that reaches a
document (a capture by name, by address, by default). Each must fail the
check with the place; a scene told by call, the program reading its role,
documents handed on by call and posted through PostFor must pass.

    check_reach_test.py SOURCE_DIR
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from compiled_trees import run_compiled_check_tests  # noqa: E402

LIBRARIES = {
    'runstate/CMakeLists.txt': 'cx_library(cx_runstate ${CMAKE_CURRENT_SOURCE_DIR})\n',
    'scene/CMakeLists.txt': 'cx_library(cx_scene ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_runstate)\n',
    'formats/CMakeLists.txt': 'cx_library(cx_formats ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_scene)\n',
    'control/CMakeLists.txt': 'cx_library(cx_control ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC cx_formats)\n',
    'runstate/RunState.h': '#pragma once\n#include <atomic>\nnamespace cx {\nenum : int { nsNone, nsMaster, nsSlave };\n'
                           'extern std::atomic<int> NetworkState;\n'
                           'inline bool IsNetworkSlave() { return NetworkState.load() == nsSlave; }\n'
                           'bool IsJobProcess();\n}\n',
    'runstate/RunState.cpp': '#include "runstate/RunState.h"\nnamespace cx {\nstd::atomic<int> NetworkState{nsNone};\n'
                             'static __attribute__((noinline)) int Role() { return NetworkState.load(); }\n'
                             'bool IsJobProcess() { return Role() == nsSlave; }\n}\n',
    'control/Role.cpp': '#include "runstate/RunState.h"\nnamespace cx {\nbool Slave() { return IsNetworkSlave(); }\n}\n',
}

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ("the scene and the formats reaching the process's role or the main window, however spelled",
     {**LIBRARIES,
      'scene/Pasted.cpp': '#include "runstate/RunState.h"\n#define ROLE(x) x##State\nnamespace cx {\n'
                          'int Pasted() { return ROLE(Network).load(); }\n}\n',
      'scene/Wrapper.cpp': '#include "runstate/RunState.h"\nnamespace cx {\nint Wrapped()\n{\n'
                           '    return IsJobProcess() ? 1 : 2;\n}\n}\n',
      'scene/Inline.cpp': '#include "runstate/RunState.h"\nnamespace cx {\nint Inlined()\n{\n'
                          '    return IsNetworkSlave() ? 3 : 4;\n}\n}\n',
      'formats/Pointer.cpp': '#include "runstate/RunState.h"\nnamespace cx {\nstd::atomic<int>* Role()\n{\n'
                             '    return &NetworkState;\n}\n}\n',
      'scene/Main.cpp': 'namespace cx {\nstruct TMainState { int Shown; };\nextern TMainState MainState;\n'
                        'int Window() { return MainState.Shown; }\n}\n'},
     1, ['scene/Pasted.cpp:4 reaches the process\'s network role',
         'scene/Wrapper.cpp:5 reaches the process\'s network role (cx::NetworkState) through cx::IsJobProcess() -> cx::Role()',
         'scene/Inline.cpp:5 reaches', 'formats/Pointer.cpp:', 'scene/Main.cpp:4 reaches the main window']),
    ('the scene told by call, the program reading its role',
     {**LIBRARIES,
      'scene/Told.cpp': '#include "runstate/RunState.h"\nnamespace cx {\nint Told(bool slave) { return slave ? nsSlave : 0; }\n}\n'},
     0, []),
]


# The document, its makers and the main thread's door.
DOCUMENT = {
    'scene/Document.h': '#pragma once\n#include <memory>\nnamespace cx {\nstruct TDocument;\n'
                        'class TShownKey\n{\n    TShownKey() = default;\n'
                        '    friend std::unique_ptr<TDocument> MakeShownDocument();\n};\n'
                        'struct TDocument\n{\n    TDocument() = default;\n'
                        '    explicit TDocument(TShownKey) : Shown(true) {}\n    const bool Shown = false;\n'
                        '    const std::shared_ptr<const bool> Lifetime = std::make_shared<const bool>(true);\n};\n'
                        'std::unique_ptr<TDocument> MakeDocument();\n}\n',
    'control/MainThread.h': '#pragma once\n#include <functional>\n#include "scene/Document.h"\nnamespace cx {\n'
                            'struct IMainThread\n{\n    virtual void Post(std::function<void()> fn) = 0;\n};\n'
                            'IMainThread& MainThread();\nvoid PostFor(const TDocument& doc, std::function<void()> fn);\n'
                            'void Render(const TDocument& doc);\n}\n',
}
KEEPS = [
    # (file, text, line, name): a document in static storage, however spelled
    ('control/Alias.cpp', '#include "scene/Document.h"\nusing TDoc = cx::TDocument;\nTDoc* gAliased;\n', 3, 'gAliased'),
    ('tests/control/Static_test.cpp', '#include "scene/Document.h"\nnamespace {\nstatic auto gMade = cx::MakeDocument();\n}\n',
     3, 'gMade'),
    ('bench/local_bench.cpp', '#include "scene/Document.h"\ncx::TDocument& Current()\n{\n'
                              '    static auto made = cx::MakeDocument();\n    return *made;\n}\n', 4, 'made'),
    ('control/Holder.cpp', '#include "scene/Document.h"\nstruct THolder\n{\n    int count = 0;\n'
                           '    cx::TDocument* doc = nullptr;\n} gHolder;\n', 6, 'gHolder'),
    ('control/Macro.cpp', '#include "scene/Document.h"\n#define KEEP(n) static cx::TDocument* n\nKEEP(gHidden);\n',
     3, 'gHidden'),
    ('control/Local.cpp', '#include <vector>\n#include "scene/Document.h"\nvoid Keep(cx::TDocument& doc)\n{\n'
                          '    thread_local std::vector<cx::TDocument*> mine;\n    mine.push_back(&doc);\n}\n',
     5, 'mine'),
]
POSTS = [
    # (file, text, line): work posted by Post that reaches a document
    ('control/Late.cpp', '#include "control/MainThread.h"\nvoid Late(cx::TDocument& model)\n{\n'
                         '    cx::MainThread().Post([&model] { cx::Render(model); });\n}\n', 4),
    ('control/Address.cpp', '#include "control/MainThread.h"\nvoid Late(cx::TDocument& doc)\n{\n'
                            '    auto& thread = cx::MainThread();\n    thread.Post([p = &doc] { cx::Render(*p); });\n}\n', 5),
    ('tests/control/Default_test.cpp', '#include "control/MainThread.h"\nvoid Late(cx::TDocument& doc)\n{\n'
                                       '    cx::MainThread().Post([&] { cx::Render(doc); });\n}\n', 4),
]
CASES += [
    ('a document kept in static storage, however spelled',
     {**DOCUMENT, **{f: t for f, t, _, _ in KEEPS}}, 1,
     [f'{f}:{n} keeps a document in {name}' for f, _, n, name in KEEPS]),
    ('work posted by Post that reaches a document, however captured',
     {**DOCUMENT, **{f: t for f, t, _ in POSTS}}, 1,
     [f'{f}:{n} posts work that reaches a document by Post' for f, _, n in POSTS]),
    ('documents handed on by call, posted through PostFor',
     {**DOCUMENT,
      'control/MainThread.cpp': '#include "control/MainThread.h"\nnamespace cx {\n'
                                'void PostFor(const TDocument& doc, std::function<void()> fn)\n{\n'
                                '    MainThread().Post([alive = std::weak_ptr<const bool>(doc.Lifetime), fn] {\n'
                                '        if (alive.lock()) fn();\n    });\n}\n}\n',
      'control/Redraw.cpp': '#include "control/MainThread.h"\nnamespace cx {\nclass TView\n{\n  public:\n'
                            '    explicit TView(TDocument& doc) : doc_(doc) {}\n\n  private:\n    TDocument& doc_;\n};\n'
                            'TView* gView = nullptr;\nvoid Redraw(TDocument& doc)\n{\n'
                            '    auto second = MakeDocument();\n    PostFor(doc, [&doc] { Render(doc); });\n'
                            '    MainThread().Post([] {});\n}\n}\n'}, 0, []),
]


def main(argv):
    return run_compiled_check_tests('check-layering', CASES, argv, ('--build',))


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
