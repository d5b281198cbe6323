#!/usr/bin/env python3
"""Writes the bundled sample model (sample.cmz) and its texture folder.

A small room with a window on a lawn: a textured wooden floor, walls, a
glass pane in the window opening, a table, a cabinet, a ball, a crate
outside, two saved scenes and one section plane.  Run it from anywhere;
it writes next to itself.  The output is committed, so the build never
needs Python.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "sample"


def g6(v):
    """%.6g with the exponent written as the format wants it (E, no '+')."""
    if abs(v) < 5e-7:
        v = 0.0
    s = "%.6g" % v
    if s == "-0":
        s = "0"
    if "e" in s:
        mant, exp = s.split("e")
        s = mant + "E" + str(int(exp))
    return s


def g15(v):
    s = "%.15g" % v
    if s == "-0":
        s = "0"
    if "e" in s:
        mant, exp = s.split("e")
        s = mant + "E" + str(int(exp))
    return s


# ---------------------------------------------------------------- geometry
# Scene axes (y up), inches.  Materials are numbered as in the file: 1 for
# the first block.
MAT_GROUND, MAT_WALL, MAT_FLOOR, MAT_GLASS, MAT_RED, MAT_BLUE, MAT_GOLD, \
    MAT_WALL_IN, MAT_WOOD = range(1, 10)


class Scope:
    def __init__(self, name):
        self.name = name
        self.faces = []


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    l = math.sqrt(a[0] ** 2 + a[1] ** 2 + a[2] ** 2)
    return (a[0] / l, a[1] / l, a[2] / l) if l > 0 else (0.0, 0.0, 0.0)


def tri(scope, p, n, uv, front, back, uvback=None):
    """One face: three positions, three normals, three front uvs."""
    if uvback is None:
        uvback = [(0.0, 0.0)] * 3
    scope.faces.append((p, n, uv, uvback, front, back))


def quad(scope, a, b, c, d, front, back, uvscale=None):
    """Quad a-b-c-d (counter-clockwise seen from its front)."""
    n = norm(cross(sub(b, a), sub(c, a)))
    def uv(p):
        if uvscale is None:
            return (0.0, 0.0)
        # planar projection on the quad's dominant plane
        ax = max(range(3), key=lambda i: abs(n[i]))
        u, v = [(2, 1), (0, 2), (0, 1)][ax]
        return (p[u] / uvscale, p[v] / uvscale)
    tri(scope, (a, b, c), (n, n, n), tuple(uv(p) for p in (a, b, c)), front, back)
    tri(scope, (a, c, d), (n, n, n), tuple(uv(p) for p in (a, c, d)), front, back)


def box(scope, x0, y0, z0, x1, y1, z1, mat, back=0, uvscale=None, skip=()):
    p = lambda x, y, z: (x, y, z)
    faces = {
        "-x": (p(x0, y0, z0), p(x0, y0, z1), p(x0, y1, z1), p(x0, y1, z0)),
        "+x": (p(x1, y0, z1), p(x1, y0, z0), p(x1, y1, z0), p(x1, y1, z1)),
        "-y": (p(x0, y0, z0), p(x1, y0, z0), p(x1, y0, z1), p(x0, y0, z1)),
        "+y": (p(x0, y1, z1), p(x1, y1, z1), p(x1, y1, z0), p(x0, y1, z0)),
        "-z": (p(x1, y0, z0), p(x0, y0, z0), p(x0, y1, z0), p(x1, y1, z0)),
        "+z": (p(x0, y0, z1), p(x1, y0, z1), p(x1, y1, z1), p(x0, y1, z1)),
    }
    for key, (a, b, c, d) in faces.items():
        if key not in skip:
            quad(scope, a, b, c, d, mat, back, uvscale)


def sphere(scope, cx, cy, cz, r, mat, rings=12, segments=24):
    def pt(i, j):
        th = math.pi * i / rings
        ph = 2 * math.pi * j / segments
        n = (math.sin(th) * math.cos(ph), math.cos(th), math.sin(th) * math.sin(ph))
        return (cx + r * n[0], cy + r * n[1], cz + r * n[2]), n
    for i in range(rings):
        for j in range(segments):
            (a, na), (b, nb) = pt(i, j), pt(i + 1, j)
            (c, nc), (d, nd) = pt(i + 1, j + 1), pt(i, j + 1)
            if i > 0:
                tri(scope, (a, d, c), (na, nd, nc), ((0, 0),) * 3, mat, 0)
            if i < rings - 1:
                tri(scope, (a, c, b), (na, nc, nb), ((0, 0),) * 3, mat, 0)


def build_scopes():
    scopes = []
    # The room: floor, walls with a window opening in the front (+z) wall.
    W, D, H, T = 120.0, 90.0, 96.0, 6.0
    wx0, wx1, wy0, wy1 = -48.0, 48.0, 30.0, 78.0
    room = Scope("room")
    quad(room, (-W, 0.5, D), (W, 0.5, D), (W, 0.5, -D), (-W, 0.5, -D), MAT_FLOOR, 0, uvscale=48.0)
    box(room, -W - T, 0, -D - T, W + T, H, -D, MAT_WALL_IN, skip=("-y",))        # back wall
    box(room, -W - T, 0, -D, -W, H, D + T, MAT_WALL, skip=("-y",))               # left wall
    box(room, W, 0, -D, W + T, H, D + T, MAT_WALL, skip=("-y",))                 # right wall
    box(room, -W, 0, D, wx0, H, D + T, MAT_WALL, skip=("-y",))                   # front, left of window
    box(room, wx1, 0, D, W, H, D + T, MAT_WALL, skip=("-y",))                    # front, right of window
    box(room, wx0, 0, D, wx1, wy0, D + T, MAT_WALL, skip=("-y", "-x", "+x"))     # below the window
    box(room, wx0, wy1, D, wx1, H, D + T, MAT_WALL, skip=("-x", "+x"))           # above the window
    scopes.append(room)

    glass = Scope("window")
    zc = D + T / 2
    quad(glass, (wx0, wy0, zc), (wx1, wy0, zc), (wx1, wy1, zc), (wx0, wy1, zc), MAT_GLASS, MAT_GLASS)
    box(glass, wx0, wy0, D - 1, wx1, wy0 + 1.5, D + T + 1, MAT_WOOD)            # sill
    scopes.append(glass)

    furniture = Scope("furniture")
    box(furniture, -70, 0.5, -40, -10, 29, 0, MAT_RED)                           # table top block
    box(furniture, 60, 0.5, -80, 100, 72, -55, MAT_BLUE)                         # cabinet
    box(furniture, 150, 0, 120, 190, 36, 160, MAT_WOOD, uvscale=24.0)            # crate outside
    scopes.append(furniture)

    ball = Scope("ball")
    sphere(ball, 35, 18.5, 20, 18, MAT_GOLD)
    scopes.append(ball)

    ground = Scope("")
    quad(ground, (-720, 0, 720), (720, 0, 720), (720, 0, -720), (-720, 0, -720), MAT_GROUND, 0)
    scopes.append(ground)
    return scopes


# ---------------------------------------------------------------- texture
def png_bytes(w, h, pixel):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixel(x, y))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def planks(x, y):
    """Warm wooden planks: 4 boards per tile, grain lines, dark seams."""
    board = y // 32
    seam = (y % 32) in (0, 31) or ((x + board * 45) % 128) in (0, 1)
    grain = 0.5 + 0.5 * math.sin((x + board * 17) * 0.21 + 3.0 * math.sin(y * 0.35 + board))
    tone = [1.0, 0.93, 1.06, 0.97][board % 4]
    r, g, b = 176 * tone - 26 * grain, 124 * tone - 20 * grain, 78 * tone - 14 * grain
    if seam:
        r, g, b = r * 0.55, g * 0.55, b * 0.55
    return bytes(max(0, min(255, int(c))) for c in (r, g, b))


# ---------------------------------------------------------------- file
def host(p):
    """Scene (y up) to host axes (z up): file x = host x, y = host z, z = -host y."""
    return (p[0], -p[2], p[1])


def camera_lines(prefix, eye, target, fov):
    he, ht = host(eye), host(target)
    d = sub(ht, he)
    return [
        "# %sCamera eye = x:%s y:%s z:%s" % (prefix, g15(he[0]), g15(he[1]), g15(he[2])),
        "# %sCamera dir = x:%s y:%s z:%s" % (prefix, g15(d[0]), g15(d[1]), g15(d[2])),
        "# %sCamera FOV = %s" % (prefix, g15(fov)),
    ]


def main():
    lines = ["[Candelorix v4.00+]", "", "# Sample model made by hand for Candelorix (Tarnwell Labs)", ""]
    lines += [
        "# File Origin = C:\\Users\\demo\\Documents\\sample.skp",
        "# Textures Path = C:\\Users\\demo\\Documents\\sample_textures\\",
        "# File units = inches to centimeters",
        "# view width = 960",
        "# view height = 600",
    ]
    cam = camera_lines("", (-300.0, 200.0, 420.0), (10.0, 60.0, 0.0), 45.0)
    # the header order is FOV, eye, dir
    lines += [cam[2], cam[0], cam[1]]
    lines += [
        "# Shadows = true",
        "# DST = false",
        "# Year = 2026", "# Month = 6", "# Day = 21", "# Hour = 15", "# Min = 30", "# Sec = 0",
        "# Zone = 0",
        "# Latitude = 51.5",
        "# Longitude = -0.12",
        "# BackgroundColor = r:205 g:220 b:235",
        "# HorizonColor = r:228 g:236 b:245",
        "# GroundColor = r:104 g:146 b:74",
        "# DrawGround = true",
        "# SkyColor = r:128 g:176 b:232",
        "# DrawHorizon = true",
        "# DisplayFog = false",
        "# FogColor = r:196 g:196 b:196",
        "# FogStartDist = 0",
        "# FogEndDist = 2400",
        "# FaceFrontColor = r:255 g:255 b:255",
        "# FaceBackColor = r:164 g:178 b:187",
        "",
    ]
    # two saved scenes
    lines.append("# Scene delay = 3")
    lines.append("# Scene 1 name = Overview")
    for l in camera_lines("Scene 1 ", (-300.0, 200.0, 420.0), (10.0, 60.0, 0.0), 45.0):
        lines.append(l)
    lines.append("# Scene 1 Shadow = yr:2026 mt:6 dy:21 hr:15 mn:30 sc:0 dst:0 tz:0 lat:51.5 lng:-0.12")
    lines.append("# Scene 2 name = Through the window")
    for l in camera_lines("Scene 2 ", (0.0, 60.0, 300.0), (20.0, 30.0, -40.0), 50.0):
        lines.append(l)
    lines.append("# Scene 2 Shadow = yr:2026 mt:9 dy:22 hr:10 mn:0 sc:0 dst:0 tz:0 lat:51.5 lng:-0.12")
    lines.append("")
    # root section block: one plane of the top level, cutting above the walls
    plane = "# SectionPlane = x:0 y:-1 z:0 w:150 g:0"
    lines += ["", "# root sections start", "", plane, "", "# root sections end", ""]
    # scopes: the top level's plane first, children, the top level's faces, ep
    lines += ["", plane]
    scopes = build_scopes()
    for number, scope in enumerate(scopes):
        lines.append("g %d %s" % (number, scope.name))
        for p, n, uv, uvb, front, back in scope.faces:
            s = "f "
            for k in range(3):
                s += "%s/%s/%s %s/%s/%s %s/%s/1 %s/%s/1 " % (
                    g6(p[k][0]), g6(p[k][1]), g6(p[k][2]),
                    g6(n[k][0]), g6(n[k][1]), g6(n[k][2]),
                    g6(uv[k][0]), g6(uv[k][1]), g6(uvb[k][0]), g6(uvb[k][1]))
            s += "%d/%d" % (front, back)
            lines.append(s)
    lines += ["", "ep", "", ""]
    mats = [
        ("Lawn", None, (0.36, 0.50, 0.25), None, None),
        ("Plaster", None, (0.93, 0.91, 0.87), None, None),
        ("Oak Floor", None, (0.69, 0.49, 0.31), None, "Oak_Floor.png"),
        ("Window Glass", None, (0.80, 0.90, 0.95), 0.25, None),
        ("Lacquer Red", None, (0.72, 0.12, 0.10), None, None),
        ("Slate Blue", None, (0.22, 0.34, 0.58), None, None),
        ("Brass", None, (0.85, 0.66, 0.24), None, None),
        ("Plaster_1", 1, (0.86, 0.84, 0.80), None, None),
        ("Oak", None, (0.60, 0.42, 0.25), None, "Oak_Floor.png"),
    ]
    for name, alias, kd, d, tex in mats:
        lines.append("[Material Begin]")
        lines.append("  Name " + name)
        if alias is not None:
            lines.append("  as %d" % alias)
        lines.append("  Kd %s %s %s" % tuple(g6(c) for c in kd))
        if d is not None:
            lines.append("  d %s" % g6(d))
        if tex:
            lines.append("  map_Kd %s_textures\\%s" % (NAME, tex))
        lines.append("[end]")
        lines.append("")
    lines.append("!EOF")
    with open(os.path.join(HERE, NAME + ".cmz"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))
    tex_dir = os.path.join(HERE, NAME + "_textures")
    os.makedirs(tex_dir, exist_ok=True)
    with open(os.path.join(tex_dir, "Oak_Floor.png"), "wb") as f:
        f.write(png_bytes(128, 128, planks))


if __name__ == "__main__":
    main()
