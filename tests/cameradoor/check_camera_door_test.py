#!/usr/bin/env python3
"""scripts/check-camera-door against small trees compiled for the occasion:
every way a source can set the camera around the door of the camera moves
(a call, an alias, a macro, a pointer, an inline wrapper in a header) must
fail the check with its place; the door itself, the tests and a source
allowed by name must pass, as must the build of this tree; an allowance that
nothing uses fails.

    check_camera_door_test.py SOURCE_DIR [BUILD_DIR]
"""
import os
import sys

# the helper stays in the source tree: no compiled copy beside it
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from compiled_trees import run_compiled_check_tests  # noqa: E402

# the setters and the door as the program declares them
CAMERA = ('namespace cx {\n'
          'struct TDocument;\nstruct TCameraState;\nstruct TVec3 { float x, y, z, w; };\n'
          'void SetCamera(TDocument& doc, const TVec3& eye, const TVec3& angles);\n'
          'void SetCameraPose(TCameraState& camera, const TVec3& eye, const TVec3& angles);\n'
          'bool MoveDoor(TDocument& doc, const TVec3& eye, const TVec3& angles);\n'
          '}\n')

CASES = [
    # (what, {file: text}, expected exit, words the report must hold)
    ('a camera set by hand in the window, however it is spelled',
     {'camera.h': CAMERA,
      'app/ui/moves.cpp': '#include "camera.h"\n'                                                   # 1
                          '#define PLACE cx::SetCamera\n'                                             # 2
                          'namespace view = cx;\n'                                                    # 3
                          'using Setter = void (*)(cx::TDocument&, const cx::TVec3&, const cx::TVec3&);\n'  # 4
                          'Setter Pick() { return &cx::SetCamera; }\n'                                # 5
                          'void A(cx::TDocument& d, const cx::TVec3& e) { PLACE(d, e, e); }\n'        # 6
                          'void B(cx::TCameraState& c, const cx::TVec3& e) {\n'                       # 7
                          '  view::SetCameraPose(c, e,\n                      e);\n}\n'},             # 8-9
     1, ['app/ui/moves.cpp:5: SetCamera', 'app/ui/moves.cpp:6: SetCamera', 'app/ui/moves.cpp:8: SetCameraPose']),
    ('an inline wrapper in a header sets it where the wrapper is used',
     {'editors/core/wrap.h': '#include "camera.h"\n'
                             'inline void Nudge(cx::TDocument& d, const cx::TVec3& e) { cx::SetCamera(d, e, e); }\n',
      'camera.h': CAMERA,
      'editors/core/use.cpp': '#include "editors/core/wrap.h"\n'
                              'void C(cx::TDocument& d, const cx::TVec3& e) { Nudge(d, e); }\n'},
     1, ['editors/core/wrap.h:2: SetCamera']),
    ('the door, the tests and a source allowed by name',
     {'camera.h': CAMERA,
      'control/ViewControl.cpp': '#include "camera.h"\n'
                                 'bool cx::MoveDoor(TDocument& d, const TVec3& e, const TVec3& a) {\n'
                                 '  SetCamera(d, e, a);\n  return true;\n}\n',
      'control/VideoExport.cpp': '#include "camera.h"\n'
                                 'void Restore(cx::TDocument& d, const cx::TVec3& e) { cx::SetCamera(d, e, e); }\n',
      'tests/control/t.cpp': '#include "camera.h"\n'
                             'void T(cx::TDocument& d, const cx::TVec3& e) { cx::SetCamera(d, e, e); }\n',
      'app/ui/door.cpp': '#include "camera.h"\n'
                         'void D(cx::TDocument& d, const cx::TVec3& e) { cx::MoveDoor(d, e, e); }\n'},
     0, []),
    ('an allowance that nothing uses any more',
     {'control/VideoExport.cpp': 'int Restore() { return 0; }\n'},
     1, ['control/VideoExport.cpp: the allowance', 'is needed no more']),
]


def main(argv):
    return run_compiled_check_tests('check-camera-door', CASES, argv)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
