#!/usr/bin/env python3
"""Writes the sun and sky frame's two maps into resources/.

WorldMap.jpg  the world picture of the map panel: NASA Visible Earth imagery
              (not copyrighted; credit NASA), equirectangular, 2:1.
TimeZone.png  2042 x 1020 RGBA: the red channel of each pixel holds the time
              zone of that place, zone in hours = (red - 128) / 4. Land and
              the waters near a coast take the standard offset (without
              daylight saving) of the nearest place of the time-zone
              database's table; the open sea keeps the nautical zone of its
              longitude. Green and blue shade the zones for the eye.

usage: make_world_maps.py EARTH_PICTURE [ZONE_TABLE]

EARTH_PICTURE is any equirectangular picture of the earth that ffmpeg reads;
ZONE_TABLE is the "zone.tab" of the time-zone database (default: the
system's). The outputs are committed, so the build never needs this tool.
"""
import datetime
import math
import os
import struct
import subprocess
import sys
import zlib
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)
W, H = 2042, 1020          # the time-zone picture
CW, CH = 511, 255          # the nearest-place search is made on this grid
COAST_KM = 1200.0          # waters this near a place take its zone
EARTH_KM = 6371.0


def raw_rgb(path, w, h):
    """The picture scaled to w x h as RGB bytes (through ffmpeg)."""
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-vf", "scale=%d:%d:flags=area" % (w, h),
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True).stdout


def write_world_picture(path, out):
    # a touch brighter and warmer than the night-side look of the source, so
    # the map reads on the frame's dark panel
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-i", path, "-vf",
         "scale=1024:512:flags=area,eq=brightness=0.06:saturation=1.15:gamma=1.15",
         "-q:v", "3", out], check=True)


def coord(text):
    """ISO 6709 +DDMM[SS] / +DDDMM[SS] as degrees."""
    sign = -1 if text[0] == "-" else 1
    digits = text[1:]
    deg_len = 2 if len(digits) in (4, 6) else 3
    d = int(digits[:deg_len])
    m = int(digits[deg_len:deg_len + 2])
    s = int(digits[deg_len + 2:deg_len + 4] or 0)
    return sign * (d + m / 60 + s / 3600)


# Large countries that the table names by one place only: more places of the
# same zone, so that the nearest place is one of their own.
MORE_PLACES = [
    (39.90, 116.40, "Asia/Shanghai"), (30.66, 104.07, "Asia/Shanghai"), (25.04, 102.71, "Asia/Shanghai"),
    (45.80, 126.53, "Asia/Shanghai"), (36.06, 103.83, "Asia/Shanghai"), (29.65, 91.13, "Asia/Shanghai"),
    (28.61, 77.21, "Asia/Kolkata"), (19.08, 72.88, "Asia/Kolkata"), (13.08, 80.27, "Asia/Kolkata"),
    (23.02, 72.57, "Asia/Kolkata"), (-33.92, 18.42, "Africa/Johannesburg"), (-29.86, 31.02, "Africa/Johannesburg"),
    (-11.66, 27.48, "Africa/Lubumbashi"), (24.71, 46.68, "Asia/Riyadh"), (21.49, 39.19, "Asia/Riyadh"),
    (32.89, 13.19, "Africa/Tripoli"), (27.03, 14.43, "Africa/Tripoli"), (24.09, 32.90, "Africa/Cairo"),
    (27.87, -0.29, "Africa/Algiers"), (19.63, 37.22, "Africa/Khartoum"), (-2.53, 140.72, "Asia/Jayapura"),
    (-5.15, 119.43, "Asia/Makassar"), (-7.25, 112.75, "Asia/Jakarta"), (35.69, 51.39, "Asia/Tehran"),
    (29.59, 52.58, "Asia/Tehran"), (47.92, 106.92, "Asia/Ulaanbaatar"), (20.67, -103.35, "America/Mexico_City"),
    (-15.79, -47.88, "America/Sao_Paulo"), (-3.12, -60.02, "America/Manaus"),
]


def places(table):
    out = []
    jan = datetime.datetime(2021, 1, 15, 12)
    jul = datetime.datetime(2021, 7, 15, 12)
    with open(table, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cols = line.rstrip("\n").split("\t")
            c = cols[1]
            split = max(c.rfind("+"), c.rfind("-"))
            lat, lon = coord(c[:split]), coord(c[split:])
            try:
                z = zoneinfo.ZoneInfo(cols[2])
            except Exception:
                continue
            # the standard offset: daylight saving only ever adds
            hours = min(z.utcoffset(jan), z.utcoffset(jul)).total_seconds() / 3600
            la, lo = math.radians(lat), math.radians(lon)
            out.append((math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la), hours))
    for lat, lon, name in MORE_PLACES:
        z = zoneinfo.ZoneInfo(name)
        hours = min(z.utcoffset(jan), z.utcoffset(jul)).total_seconds() / 3600
        la, lo = math.radians(lat), math.radians(lon)
        out.append((math.cos(la) * math.cos(lo), math.cos(la) * math.sin(lo), math.sin(la), hours))
    return out


def nearest_grid(ps):
    """For each cell of the coarse grid: (zone of the nearest place, its distance in km)."""
    grid = []
    for y in range(CH):
        lat = math.radians(90 - (y + 0.5) / CH * 180)
        cl, sl = math.cos(lat), math.sin(lat)
        row = []
        for x in range(CW):
            lon = math.radians((x + 0.5) / CW * 360 - 180)
            vx, vy, vz = cl * math.cos(lon), cl * math.sin(lon), sl
            best, zone = -2.0, 0.0
            for px, py, pz, hours in ps:
                d = vx * px + vy * py + vz * pz
                if d > best:
                    best, zone = d, hours
            row.append((zone, EARTH_KM * math.acos(max(-1.0, min(1.0, best)))))
        grid.append(row)
    return grid


def is_land(r, g, b):
    # the seas of the picture are a dark, blue-dominated tone; ice and land are not
    return not (b >= r + 8 and b >= g - 4 and r < 90)


def png(w, h, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    earth = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/zoneinfo/zone.tab"
    write_world_picture(earth, os.path.join(OUT, "WorldMap.jpg"))
    ps = places(table)
    grid = nearest_grid(ps)
    rgb = raw_rgb(earth, W, H)
    out = bytearray(W * H * 4)
    for y in range(H):
        gy = min(CH - 1, y * CH // H)
        lat = 90 - (y + 0.5) / H * 180
        for x in range(W):
            gx = min(CW - 1, x * CW // W)
            i = (y * W + x) * 3
            zone, km = grid[gy][gx]
            if not is_land(rgb[i], rgb[i + 1], rgb[i + 2]) and km > COAST_KM:
                lon = (x + 0.5) / W * 360 - 180
                zone = max(-12, min(12, round(lon / 15)))
            red = max(0, min(255, int(round(128 + zone * 4))))
            band = int(math.floor(zone)) & 1
            o = (y * W + x) * 4
            out[o] = red
            out[o + 1] = 120 + 50 * band
            out[o + 2] = int(170 - abs(lat) * 0.5)
            out[o + 3] = 255
    with open(os.path.join(OUT, "TimeZone.png"), "wb") as f:
        f.write(png(W, H, bytes(out)))


if __name__ == "__main__":
    main()
