#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz harnesses (corpus/NAME/seed-*): small
valid files that reach each reader's paths. The fuzzer grows its own corpus
from them in the build folder; the other files of corpus/NAME (named by their
hash) are a minimised share of what it grew, kept so that the replay of the
tests reaches what the fuzzing reached."""
import base64
import io
import os
import struct
import zipfile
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
# the blades, as the material definitions and the model settings file both hold them
BLADES = """BladeLengthRnd = 1
BladeLengthMin = 2
BladeLengthMax = 5
BaseWidthMin = 0.2
BaseWidthMax = 0.4
TiltMin = 0
TiltMax = 30
GravityMinX = 0
GravityMaxX = 10
"""
put("MaterialFile", "grass.txt", "IsGrass = -1\n" + BLADES + """TipCutOff = 5
Sections = 3
BladesPerSqFt = 200
GravityPull = -1
Texture = wood.png
""")

# the same files written back by the library's writer
for name in ("standard.txt", "emitter.txt", "grass.txt"):
    with open(os.path.join(HERE, "corpus", "MaterialFile", "seed-" + name), "rb") as f:
        put("MaterialWriteBack", name, f.read())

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

# ---------------------------------------------------------------- model settings

SETTINGS = """ModelUnit = 3
EnvironmentMapLoaded = 0
ShowWatermark = 0
Latitude = 51.5
Longitude = -0.12
Year = 2026
Month = 6
Day = 21
Hour = 15
Minute = 30
Second = 0
PM = -1
Zone = 5.5
DST = 0
AutoHideLevel = 0
Stereo = 0
PhotonTraceMode = 0
FullSpectrum = 0
Lighting = AmbExt+Sun+Sky
TrueShadows = -1
FasterShadows = 0
FakeShadows = 0
UseTextures = -1
AllColorsAsWhite = 0
PathAmbOcc = 0
PathFakeShadows = 0
ShadowPT = -1
UsePhysicalSky = -1
SkyTurbidity = 2,5
SectionCuts = -1
2PP = 0
ParallelProjection = 0
RenderTransparentBackground = 0
MaxPathDepth = 12
Gamma = 2.2
Intensity = -1.5
Exposure = 0
Brightness = 0
Contrast = 0.1
Saturation = 0
PhotonRadiusMult = 1
AnimMinSamples = 16
UseToneMapping = 0
NoGround = 0
GroundColor = r:0.4 g:0.57 b:0.29
HorizonColor = r:0.8 g:0.85 b:0.9
HorizonDiffuseColor = r:0.7 g:0.75 b:0.8
SkyColor = r:0.5 g:0.69 b:0.91
SkyDiffuseColor = r:0.45 g:0.6 b:0.85
SunColor = r:1 g:0.95 b:0.9
SunPosition = x:1000 y:2000 z:-500
SunDirection = x:0.4 y:0.8 z:-0.2
EnvMapIntensity = 1
EnvMapRotation = 90
EnvMapFollowCamera = 0
SkyIntensity = 1
SunIntensity = 1
FogEnabled = -1
FogColor = r:0.77 g:0.77 b:0.77
FogStartDist = 100
FogEndDist = 2400
FogDensity = 0.5
SwapYZ = 0
FOV = 45
EnableDOF = 0
FocusDistance = 120
ApertureSize = 5.6
CameraOrigin = x:-300 y:200 z:420
CameraDirection = x:-20 y:35 z:0
DistanceBetweenEyes = 2.36
AmbientDistance = 10
AmbientIntMult = 1
RenderSelection = -1
RecLeft = 10
RecTop = 20
RecRight = 300
RecBottom = 200
WindowTop = 40
WindowLeft = 50
WindowWidth = 1200
WindowHeight = 800
WindowMaximized = 0
ViewWidth = 320
ViewHeight = 200
GrassRandomSeed = 7
FramesPerSec = 25
SamplesPerFrame = 16
VideoQuality = 90
ArcMult = 1
SceneTransitionTime = 4
SceneDelayTime = 0
SceneLinearPaths = 0
Scene 1 Name = Overview
Scene 1 Camera eye = x:-300.000000 y:200.000000 z:420.000000
Scene 1 Camera dir = x:-20.000000 y:35.000000 z:0.000000
Scene 1 Camera FOV = 45.000000
Scene 1 Camera XRay = 0
Scene 1 Camera UseSectionCuts = -1
Scene 1 Shadow = yr:2014 mt:6 dy:21 hr:15 mn:30 sc:0 dst:0 tz:5.50 lat:51.500000 lng:-0.120000
Scene 2 Name = Garden
Scene 2 Camera eye = x:10.500000 y:60.000000 z:-70.250000
[MATERIAL=BEGIN]
Name = Brick
RecreateUV = 0
Emitting = 0
Transparency = 0.25
Color = r:0.8 g:0.4 b:0.2
TrueColor = r:0.7 g:0.35 b:0.15
DiffusedColor = r:0.5 g:0.5 b:0.5
Reflection = 0.1
Refraction = 1.3
Shininess = 0.4
AdditiveShininess = 0
Glossiness = 0.2
BumpLevel = 0.3
IsPortal = 0
IsGrass = 0
[MATERIAL=END]
[MATERIAL=BEGIN]
Name = Lamp
Emitting = -1
LowPower = 0
EmitterBrightness = 1
ProjAngle = 60
EmitterEnabled = -1
EmitterPower = 48
EmitterBeamKind = 1
EmittingFace = 0
EnvMapPower = 1
IsEnv = 0
IsBgnd = 0
IsNormalMap = 0
[MATERIAL=END]
[MATERIAL=BEGIN]
Name = Lawn
IsGrass = -1
""" + BLADES + """GravityMinY = 0
GravityMaxY = 10
GravityMinZ = 0
GravityMaxZ = 10
TipCutOff = 5
Sections = 3
BladesPerSqFt = 200
GravityPull = -1
[MATERIAL=END]
"""
put("ModelSettings", "written.cfg", SETTINGS.replace("\n", "\r\n"))
# a network job's copy: "%JOB%" and "%OUTSIDE%" stand for the job's folder
# and the picture beside it (the harness puts in their paths)
put("ModelSettings", "job.ini", "EnvironmentMapFileName = sky.png\r\nWatermarkFileName = %OUTSIDE%\r\n"
    "[MATERIAL=BEGIN]\r\nName = Brick\r\nTextureFileName = %JOB%sky.png\r\nNormalFileName = ../outside.png\r\n"
    "[MATERIAL=END]\r\n")
put("ModelSettings", "refused.cfg", "FOV = 30\r\nMonth = June\r\nFOV = 60\r\n")
put("ModelSettings", "block.cfg", "  modelunit=4\n[material=begin]\nname = glass\nEmitterBeamKind = x\n")

# ---------------------------------------------------------------- render data


def cdz(w, h, passes, total, magic=b"CDX303", counts=True, record=None):
    head = magic + struct.pack("<iiiqi", w, h, passes, total, w * h)
    body = b""
    for i in range(w * h):
        s = struct.pack("<4f", 0.5 * i, 0.25, 1.0 + i, 1.0)
        if record == 28:
            body += struct.pack("<3i", -1, -1, -1) + s
        else:
            body += s + (struct.pack("<i", passes - i % 3) if counts else b"")
    return head + body


RENDER_SETTINGS = b"ModelUnit = 2\r\nSwapYZ = -1\r\nFOV = 35\r\n"
for name, flags, data in [("current", 0, cdz(3, 2, 12, 9)),
                          ("lower", 0, cdz(1, 1, 3, 0, b"cdx117")),
                          ("headerless", 0, cdz(2, 1, 4, 0, b"", False)),
                          ("older", 3, cdz(2, 2, 5, 0, b"", False, 28))]:
    put("RenderData", name, bytes([flags]) + struct.pack("<H", len(data)) + data + RENDER_SETTINGS)

# ---------------------------------------------------------------- network lines and updates

put("NetLines", "master.txt", b"\x07" + b"PswdReq:0123456789ABCDEF\r\nReady\r\n"
    b"Render:job/model.cmz\r\nResumeRender:job/Model.OBJ\r\nRestartRender:inner/model.cmz\r\n"
    b"RestartRenderRegenGrass:../outside/model.cmz\r\nRequestUpdate")
put("NetLines", "slave.txt", b"\x2a" + b"Busy\r\nPswd:00ff\r\nUpdate:job/$abc123.tmp\r\n"
    b"Update:job/$lnk123.tmp\r\nUpdate:out/$abc123.tmp\r\nNewSamples:42\r\nWrongPassword\r\n")


def update(passes, sums, counts=None, total=None):
    out = struct.pack("<ii", passes, len(sums))
    for i, s in enumerate(sums):
        out += struct.pack("<4f", *s)
        if counts is not None:
            out += struct.pack("<i", counts[i])
    if total is not None:
        out += struct.pack("<q", total)
    return out


pixels = [(1, 2, 3, 1), (0.5, 0.5, 0.5, 1), (0, 0, 0, 0)]
put("NetUpdate", "counts", b"\x00" + update(4, pixels, [4, 4, 0]))
put("NetUpdate", "full", b"\x02" + update(1, pixels, [1, 1, 1]))
put("NetUpdate", "photon", b"\x05" + update(2, pixels, None, 77))

# ---------------------------------------------------------------- the online library

put("MaterialIndex", "toc.toc", "/Wood\r\n./Oak\r\nDark Oak\r\nLight Oak\r\n../Pine\r\nKnotty Pine\r\n"
    "/Stone\r\nGranite\r\n./Marble\r\nCarrara%20White\r\n")
put("MaterialIndex", "utf16.toc", "\ufeff/Metal\r\n./Steel\r\nBrushed\r\n".encode("utf-16-le"))
put("MaterialIndex", "loose.toc", "Orphan\n../Beside\n./Below\n")


def zip_of(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, text in entries:
            z.writestr(zipfile.ZipInfo(name, (2026, 1, 2, 3, 4, 6)), text, compress_type=method)
    return buf.getvalue()


material_text = ("# Title = Oak\r\n# Categories = Wood\r\nColor = r:0.6 g:0.4 b:0.2\r\n"
                 "Texture = C:\\Pictures\\oak.jpg\r\nTexture Data = " + base64.b64encode(png(4, 4, noise)).decode() +
                 "\r\n")
put("MaterialArchive", "material.zip", zip_of([("Material.txt", material_text)]))
put("MaterialArchive", "stored.zip", zip_of([("Oak.txt", "Color = r:1 g:1 b:1\r\n")], zipfile.ZIP_STORED))
put("MaterialArchive", "climbing.zip", zip_of([("../../escaped.txt", "Texture = ../../x.png\r\nTexture Data = AAAA\r\n")]))

# ---------------------------------------------------------------- version reply and shortcut

put("VersionReply", "reply.txt", "4.80\r\n")
put("VersionReply", "comma.txt", " 5,1 ")
put("VersionReply", "shortcut.url", "[InternetShortcut]\r\nURL=https://www.tarnwell.example/download\r\n")

# ---------------------------------------------------------------- host models

with open(os.path.join(HERE, "..", "..", "samples", "house.json"), "rb") as f:
    put("HostModel", "house.json", f.read())
put("HostModel", "textured.json", """{"path": "C:/Models/Villa.skp",
 "view": {"width": 1024, "height": 640},
 "camera": {"fov": 50, "eye": [100, -200, 60], "direction": [1, 0, 0]},
 "options": {"UnitsOptions": {"LengthUnit": 2},
             "ShadowOptions": {"DisplayShadows": true, "ShadowTime_time_t": 1782050400, "TZOffset": 5.5}},
 "pages": [{"name": "Front", "camera": {"fov": 30, "eye": [1, 2, 3], "direction": [0, 0, 1]}}],
 "materials": {"Brick": {"color": [200, 100, 50], "texture": "brick.png"},
               "Glass": {"color": [0, 128, 255], "opacity": 0.5}},
 "definitions": {"Tree": {"attributes": {"Candelorix": {"InstanceTemplate": "42"}},
                          "entities": {"faces": [{"points": [[0,0,0],[10,0,0],[0,0,10]]}]}}},
 "entities": {"section_planes": [[0, 0, 1, -50]],
              "instances": [{"definition": "Tree", "transform": [2,0,0,0, 0,2,0,0, 0,0,2,0, 500,0,0,1]}],
              "groups": [{"name": "Cut", "material": "Glass",
                          "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}],
              "faces": [{"points": [[0,0,0],[4,0,0],[4,0,3],[0,0,3]], "front": "Brick", "back": "Glass",
                         "uv_front": [[0,0],[1,0],[1,0.75],[0,0.75]]}]}}
""")

# ---------------------------------------------------------------- the video writer


def avi(width, height, frame_time, quality, limit_steps, fps, abort, frames):
    out = struct.pack("<iiiBHiB", width, height, frame_time, quality, limit_steps, fps, abort)
    for kind, payload in frames:
        out += bytes([kind]) + (payload if kind & 1 else struct.pack("<H", len(payload)) + payload)
    return out


put("AviWriter", "pictures", avi(8, 6, 40, 90, 4000, 25, 0, [(1, bytes(range(144))), (1, b"\xff" * 144)]))
put("AviWriter", "pieces", avi(640, 480, 33, 75, 30000, 30, 0, [(0, b"\xff\xd8" + b"x" * 1001), (0, b"")]))
put("AviWriter", "odd", avi(7, 5, 50, 50, 100, 120, 0, [(0, b"abc")]))
put("AviWriter", "aborted", avi(2, 2, 1000, 100, 10, 0, 1, [(1, b"\x80" * 12)]))
