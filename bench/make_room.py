#!/usr/bin/env python3
"""Writes a generated room of about 70,000 triangles for the render and ray
benchmarks: the bundled sample's room and lawn with a dense set of balls and
a finely cut floor.

    bench/make_room.py OUT.cmz [--faces N]

The file uses the sample's materials and writes its texture folder beside it.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples"))
import make_sample as ms  # noqa: E402


def dense_scopes(target):
    scopes = ms.build_scopes()
    base = sum(len(s.faces) for s in scopes)
    balls = ms.Scope("balls")
    # a finely cut rug on the floor: 2 triangles per cell
    rug = ms.Scope("rug")
    cells = 40
    for i in range(cells):
        for j in range(cells):
            x0, z0 = -100 + 200.0 * i / cells, -70 + 140.0 * j / cells
            x1, z1 = x0 + 200.0 / cells, z0 + 140.0 / cells
            ms.quad(rug, (x0, 0.6, z1), (x1, 0.6, z1), (x1, 0.6, z0), (x0, 0.6, z0), ms.MAT_RED, 0)
    left = max(target - base - len(rug.faces), 2000)
    # a grid of balls sharing the rest
    count = 12
    per = left // count
    segments = max(8, int(math.sqrt(per)))
    rings = max(4, per // (2 * segments))
    for k in range(count):
        cx = -90 + 36.0 * (k % 6)
        cz = -40 + 60.0 * (k // 6)
        ms.sphere(balls, cx, 40 + 8 * (k % 3), cz, 12, [ms.MAT_GOLD, ms.MAT_BLUE, ms.MAT_WALL][k % 3],
                  rings=rings, segments=segments)
    scopes.insert(0, balls)
    scopes.insert(0, rug)
    return scopes


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    target = 70000
    if "--faces" in sys.argv:
        target = int(sys.argv[sys.argv.index("--faces") + 1])
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    scopes = dense_scopes(target)
    ms.build_scopes = lambda: scopes
    here, name = ms.HERE, ms.NAME
    ms.HERE = os.path.dirname(os.path.abspath(out)) or "."
    ms.NAME = os.path.splitext(os.path.basename(out))[0]
    ms.main()
    ms.HERE, ms.NAME = here, name
    print("wrote %s with %d faces" % (out, sum(len(s.faces) for s in scopes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
