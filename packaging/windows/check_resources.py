#!/usr/bin/env python3
"""Checks a compiled resource file (.res, from windres -O res nuvra.rc):
the icon group 32512 with its six PNG images, the version record and the
manifest. Prints what is wrong and exits 1, or exits 0.

Usage: check_resources.py nuvra.res
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [32, 16, 24, 48, 64, 256]
PRODUCT = "NuvraBloc UPS Monitor"
STRINGS = {"CompanyName": "Nuvra", "FileDescription": PRODUCT, "FileVersion": "0.2.6",
           "ProductName": PRODUCT, "ProductVersion": "0.2.6"}

problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def align4(n):
    return (n + 3) & ~3


def read_id(data, pos):
    """A resource type or name: 0xFFFF + number, or a NUL-ended UTF-16 text."""
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def resources(data):
    out = {}
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = align4(p)
        _, _, lang, _, _ = struct.unpack_from("<IHHII", data, p)
        body = data[pos + header:pos + header + size]
        if size:  # the file starts with an empty entry
            out[(rtype, name)] = (lang, body)
        pos = align4(pos + header + size)
    return out


def check_icons(res):
    group = res.get((RT_GROUP_ICON, 32512))
    if not check(group is not None, "no icon group with id 32512"):
        return
    body = group[1]
    reserved, kind, count = struct.unpack_from("<HHH", body, 0)
    check(reserved == 0 and kind == 1, "icon group header is not an icon directory")
    check(count == len(ICON_SIZES), f"icon group has {count} images, expected {len(ICON_SIZES)}")
    for i in range(count):
        w, h, colours, _, planes, bpp, nbytes, icon_id = struct.unpack_from("<BBBBHHIH", body, 6 + 14 * i)
        want = ICON_SIZES[i] if i < len(ICON_SIZES) else None
        size = w or 256
        check(size == want and (h or 256) == want, f"icon {i}: {size}x{h or 256}, expected {want}")
        check(bpp == 32 and planes == 1 and colours == 0, f"icon {i}: {bpp} bits per pixel, expected 32")
        image = res.get((RT_ICON, icon_id))
        if not check(image is not None, f"icon {i}: image {icon_id} missing"):
            continue
        png = image[1]
        check(len(png) == nbytes, f"icon {i}: directory size {nbytes} != image size {len(png)}")
        if check(png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR", f"icon {i}: not stored as PNG"):
            pw, ph, depth, ctype = struct.unpack_from(">IIBB", png, 16)
            check((pw, ph) == (want, want), f"icon {i}: PNG is {pw}x{ph}, expected {want}")
            check(depth == 8 and ctype == 6, f"icon {i}: PNG is not 8-bit RGBA")


def version_node(data, pos):
    """One node of the version tree: (key, value, children, end)."""
    length, value_len, vtype = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key, p = read_id(data, pos + 6)
    p = align4(p)
    if vtype == 1:  # text, value_len counts UTF-16 units
        value = data[p:p + 2 * value_len].decode("utf-16-le").rstrip("\0")
        p += 2 * value_len
    else:
        value = data[p:p + value_len]
        p += value_len
    children = []
    p = align4(p)
    while p < end:
        child = version_node(data, p)
        children.append(child)
        p = align4(child[3])
    return key, value, children, end


def check_version(res):
    entry = res.get((RT_VERSION, 1))
    if not check(entry is not None, "no version record"):
        return
    key, fixed, children, _ = version_node(entry[1], 0)
    check(key == "VS_VERSION_INFO", "version record root is not VS_VERSION_INFO")
    sig, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed, 0)
    check(sig == 0xFEEF04BD, "version record has no fixed part")
    check((fv_ms, fv_ls) == (0x00000002, 0x00060000), "numeric file version is not 0.2.6.0")
    check((pv_ms, pv_ls) == (0x00000002, 0x00060000), "numeric product version is not 0.2.6.0")
    blocks = {c[0]: c for c in children}
    sfi = blocks.get("StringFileInfo")
    if check(sfi is not None and len(sfi[2]) == 1, "expected one string table"):
        table = sfi[2][0]
        check(table[0].lower() == "000004b0", f"string table {table[0]} is not language-neutral Unicode")
        got = {c[0]: c[1] for c in table[2]}
        for k, v in STRINGS.items():
            check(got.get(k) == v, f"{k} is {got.get(k)!r}, expected {v!r}")
    vfi = blocks.get("VarFileInfo")
    if check(vfi is not None and vfi[2] and vfi[2][0][0] == "Translation", "no translation entry"):
        check(vfi[2][0][1] == struct.pack("<HH", 0, 1200), "translation is not neutral / 1200")


def check_manifest(res):
    entry = res.get((RT_MANIFEST, 1))
    if not check(entry is not None, "no manifest with id 1"):
        return
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ET.fromstring(entry[1])
    check([c.tag for c in root] == [ns + "dependency"], "manifest holds more than the one dependency")
    ids = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
    if check(len(ids) == 1, "expected one dependent assembly"):
        a = ids[0].attrib
        check(a.get("name") == "Microsoft.Windows.Common-Controls", "dependency is not Common-Controls")
        check(a.get("version") == "6.0.0.0", "Common-Controls version is not 6.0.0.0")
        check(a.get("processorArchitecture") == "*", "dependency is not for any processor")
    check(b"requestedExecutionLevel" not in entry[1] and b"trustInfo" not in entry[1],
          "manifest requests an execution level")


def main():
    data = open(sys.argv[1], "rb").read()
    res = resources(data)
    check_icons(res)
    check_version(res)
    check_manifest(res)
    for p in problems:
        print("resources:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
