#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz harnesses (corpus/NAME/seed-*): small
valid files that reach each reader's paths. The fuzzer grows its own corpus
from them in the build folder; the other files of corpus/NAME (named by their
hash) are a minimised share of what it grew, kept so that the replay of the
tests reaches what the fuzzing reached."""
import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(kind, name, data):
    folder = os.path.join(HERE, "corpus", kind)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def png(w, h, rgba):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + b"".join(bytes(rgba(x, y)) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def noise(x, y):
    v = (x * 7919 + y * 104729) * 2654435761 & 0xFFFFFFFF
    return (v >> 8 & 255, v >> 16 & 255, v >> 24 & 255, 255)


# ---------------------------------------------------------------- model files

FACE = ("f {0}/{1}/{2} 0/1/0 0/0/1 0/0/1 {3}/{1}/{2} 0/1/0 1/0/1 0/0/1 "
        "{0}/{1}/{4} 0/1/0 0/1/1 0/0/1 {5}/{6}\n")
model = """[Candelorix v4.00+]
# File Origin = C:\\Users\\demo\\Documents\\small.skp
# Textures Path = C:\\Users\\demo\\Documents\\small_textures\\
# File units = inches to centimeters
# view width = 320
# view height = 200
# Export Resolution = 50
# Camera FOV = 45
# Camera eye = x:-300 y:-420 z:200
# Camera dir = x:310 y:420 z:-140
# Shadows = true
# Year = 2026
# Month = 6
# Day = 21
# Hour = 15
# Min = 30
# Sec = 0
# Zone = -3.5
# Latitude = 51.5
# Longitude = -0.12
# BackgroundColor = r:205 g:220 b:235
# GroundColor = r:104 g:146 b:74
# DrawGround = true
# SkyColor = r:128 g:176 b:232
# DisplayFog = true
# FogColor = r:196 g:196 b:196
# FogEndDist = 2400
# watermark = background.png
# Scene delay = 3
# Scene 1 name = Overview
# Scene 1 Camera eye = x:-300 y:-420 z:200
# Scene 1 Camera dir = x:310 y:420 z:-140
# Scene 1 Camera FOV = 45
# Scene 1 Shadow = yr:2026 mt:6 dy:21 hr:15 mn:30 sc:0 dst:0 tz:0 lat:51.5 lng:-0.12
# root sections start
# SectionPlane = x:0 y:-1 z:0 w:150 g:0
# root sections end
g 0 room
"""
model += FACE.format(-10, 0, 10, 10, -10, 1, 0)
model += FACE.format(-10, 5, 10, 10, -10, 2, 2)
model += "e -10/0/10 10/0/10\n"
model += "# SectionPlane = x:1 y:0 z:0 w:-50 g:1\ng 1 lamp\n" + FACE.format(0, 90, 0, 10, -10, 3, 3) + "ep\n"
model += "g 2 meadow\n" + FACE.format(200, 0, 200, 230, 170, 4, 4)
model += "g 3 part\ngt 1 7\ngc 0 0 0\n" + FACE.format(9, 1, -1, 11, -3, 5, 5)
model += "g 4 part\ngt 2 7\ngm 0 1 0 -1 0 0 0 0 1\ngl 1 1 1\n" + FACE.format(9, 1, -1, 11, -3, 5, 5)
model += "g 5 part\ngt 3 7\ngm 2 0 0 0 2 0 0 0 2\ngl 0.5 0.5 0.5\ngo 0 1 0 -1 0 0 0 0 1\n" + FACE.format(9, 1, -1, 11, -3, 1, 0)
model += """[Material Begin]
  Name Plaster
  Kd 0.93 0.91 0.87
[end]
[Material Begin]
  Name Oak Floor
  Kd 0.69 0.49 0.31
  map_Kd small_textures\\Oak.png
  d 0.5
[end]
[Material Begin]
  Name Lamp
  Kd 1 1 0.8
  se 1
  sp 50
  sa 60
[end]
[Material Begin]
  Name Meadow
  Kd 0.3 0.5 0.2
  gr1 2
  gr2 4
  gr3 0.2
  gr4 0.4
  gr6 20
  gr13 0.5
  gr14 3
[end]
[Material Begin]
  Name Bumpy
  Kd 0.5 0.5 0.5
  sb 0.5
  sg 0.3
  sr 0.2
  mp small_textures\\Oak.png
[end]
as 1
!EOF
"""
put("ModelFile", "small.cmz", model)
put("ModelFile", "header.cmz", "[Candelorix v4.00+]\n# view width = 1\n!EOF\n")

# ---------------------------------------------------------------- OBJ and MTL

put("ObjMtl", "cube.obj", """# a cube
o cube
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 0 0 1
v 1 0 1
v 1 1 1
v 0 1 1
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 -1
vn 0 0 1
g sides
usemtl red
f 1/1/1 2/2/1 3/3/1 4/4/1
f -4/1/2 -3/2/2 -2/3/2 -1/4/2
usemtl glass
f 1//1 5//1 8//1
s 1
f 2 6 7 3
=====mtl
newmtl red
Kd 0.8 0.1 0.1
Ks 0.5 0.5 0.5
Ns 40
map_Kd red.png
newmtl glass
Kd 0.9 0.9 0.9
d 0.3
Ni 1.5
Ke 2 2 2
""")
put("ObjMtl", "triangle.obj", "v 1 2 3\nv 4 5 6\nv 7 8 10\nf 1 2 3\n")

# ---------------------------------------------------------------- material definitions

data = base64.b64encode(png(24, 24, noise)).decode()
put("MaterialFile", "standard.txt", """# Standard material
Color = r:0.8 g:0.6 b:0.4
True Color = r:1 g:1 b:1
Reflection = 0.3
Refraction = 1.2
Shininess = 0.5
Transparency = 0.1
BumpLevel = 0.4
Width Mult = 2
Height Mult = 3
Texture Rotation = 45
Texture Pos X = 0.5
Cast Shadows = -1
Recreate UV = 0
Texture Data = """ + data + "\nNormal Map Data = " + data + "\nIcon = " + data + "\n")
put("MaterialFile", "emitter.txt", """isLight = -1
isPortal = 0
EmitterPower = 840
EmitterBeamKind = 1
EmittingFace = 2
ProjAngle = 90
LowPower = 0
emitterbrighness = 24
on = -1
""")
put("MaterialFile", "grass.txt", """IsGrass = -1
BladeLengthRnd = 1
BladeLengthMin = 2
BladeLengthMax = 5
BaseWidthMin = 0.2
BaseWidthMax = 0.4
TiltMin = 0
TiltMax = 30
GravityMinX = 0
GravityMaxX = 10
TipCutOff = 5
Sections = 3
BladesPerSqFt = 200
GravityPull = -1
Texture = wood.png
""")

# ---------------------------------------------------------------- pictures

put("Picture", "noise.png", png(8, 6, noise))
bmp_rows = b"".join(bytes([x * 30 % 256, y * 40 % 256, 200]) * 1 for y in range(3) for x in range(4))
put("Picture", "small.bmp", b"BM" + struct.pack("<IHHI", 54 + len(bmp_rows), 0, 0, 54) +
    struct.pack("<IiiHHIIiiII", 40, 4, 3, 1, 24, 0, len(bmp_rows), 2835, 2835, 0, 0) + bmp_rows)
tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, 4, 2, 24, 0)
tga += bytes([0x83, 10, 20, 30, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x81, 40, 50, 60])
put("Picture", "rle.tga", tga)
put("Picture", "small.ppm", b"P6\n# seed\n3 2\n255\n" + bytes(range(18)))
put("Picture", "deep.pgm", b"P5\n2 2\n65535\n" + bytes(range(8)))
put("Picture", "small.pfm", b"PF\n2 1\n-1.0\n" + struct.pack("<6f", 0.5, 1, 2, 0, 0.25, 8))
hdr = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n"
for _ in range(2):
    hdr += bytes([2, 2, 0, 8])
    for c in range(4):
        hdr += bytes([0x88, 128 if c < 3 else 129])
put("Picture", "rle.hdr", hdr)
put("Picture", "dot.gif", bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b"))
# (seed-small.jpg is the program's own writer's output, kept as it is)

# ---------------------------------------------------------------- settings store

put("SettingsStore", "store.reg", """Candelorix registry 1

[Software\\Tarnwell Labs\\Candelorix4]
"MaxPathDepth"=dword:0000000c
"ShowHint"=dword:00000001
"Last Folder"="C:\\\\models\\\\\\"quoted\\" %5b1%5d"

[Software\\Tarnwell Labs\\Candelorix4\\MaterialChanged\\0]
"Name"="Oak"
"Color"=hex:00,00,00,00,00,00,e0,3f

[Software\\Tarnwell Labs\\Candelorix4\\Network]
"Mode"=dword:00000002
""")
