#!/usr/bin/env python3
"""Writes the sample package's files other than the firmware image and the
picture: the fifteen measurement modules with their version headers, the
calibration tables, reference texts, channel plans and plan bases, the web
page with its picture, the language file and the presets. The contents are stand-ins of a
plausible form; only the modules' first four bytes mean anything to the
updater. Deterministic, so the committed files can be regenerated.

  tools/make_sample_files.py --out resources
The firmware image comes from tools/make_package.py.
"""
import argparse
import pathlib

CRLF = "\r\n"

# Module versions: a.b.c.d, stored as four bytes, first most significant.
MODULE_VERSIONS = {
    "source.sqsa": (13, 10, 30, 1),
    "slm.sqsa": (12, 4, 2, 3),
    "cso_ctb.sqsa": (11, 2, 14, 1),
    "rsvp.sqsa": (10, 7, 28, 1),
    "ssr.sqsa": (9, 3, 5, 2),
    "spect_adv.sqsa": (14, 1, 0, 7),
    "qam_sq.sqsa": (13, 6, 11, 4),
    "BcmCtrl.sqsa": (3, 0, 9, 12),
    "perphstat.sqsa": (8, 2, 17, 1),
    "rftest2.sqsa": (2, 11, 3, 5),
    "cmequp.sqsa": (6, 5, 21, 2),
    "vits.sqsa": (7, 1, 4, 9),
    "traffic.sqsa": (5, 8, 1, 1),
    "fdr.sqsa": (4, 0, 26, 3),
    "rsa.sqsa": (1, 9, 13, 6),
}


def module_body(name, size):
    """Opaque module code: a short banner and deterministic noise."""
    banner = ("K70 QSA module %s" % name).encode("ascii") + b"\0"
    state = sum(name.encode("ascii")) * 2654435761 & 0xFFFFFFFF
    noise = bytearray()
    while len(banner) + len(noise) < size:
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        noise.append(state >> 24)
    return banner + bytes(noise)


def text_file(lines):
    return (CRLF.join(lines) + CRLF).encode("ascii")


def calibration(name, points):
    lines = ["; %s correction table, dB per frequency" % name, "points=%d" % len(points)]
    lines += ["%7.2f MHz %+6.2f dB" % (f, c) for f, c in points]
    return text_file(lines)


def channel_plan(title, channels):
    lines = ["[%s]" % title, "count=%d" % len(channels)]
    lines += ["%s,%.2f,%s" % (label, freq, kind) for label, freq, kind in channels]
    return text_file(lines)


def raster(prefix, first, count, start_mhz, step_mhz, kind="ANA"):
    return [("%s%d" % (prefix, first + i), start_mhz + i * step_mhz, kind) for i in range(count)]


def plan_bases():
    return {
        "pol_pal.base": channel_plan("POL PAL", raster("K", 21, 49, 471.25, 8.0)),
        "hrc.base": channel_plan("HRC", raster("", 2, 4, 54.0, 6.0) + raster("", 7, 7, 174.0, 6.0)
                                 + raster("", 14, 40, 120.0, 6.0)),
        "irc.base": channel_plan("IRC", raster("", 2, 4, 55.25, 6.0) + raster("", 7, 7, 175.25, 6.0)
                                 + raster("", 14, 40, 121.2625, 6.0)),
        "jpn_ntsc.base": channel_plan("JPN NTSC", raster("", 1, 3, 91.25, 6.0)
                                      + raster("", 4, 9, 171.25, 6.0)),
        "ncta.base": channel_plan("NCTA", raster("", 2, 3, 55.25, 6.0) + raster("", 5, 2, 77.25, 6.0)
                                  + raster("", 7, 7, 175.25, 6.0) + raster("", 14, 9, 121.25, 6.0)),
        "pal_bg_bh.base": channel_plan("PAL B/G", raster("E", 2, 3, 48.25, 7.0)
                                       + raster("E", 5, 8, 175.25, 7.0)
                                       + raster("E", 21, 49, 471.25, 8.0)),
        "pal_d_k.base": channel_plan("PAL D/K", raster("R", 1, 2, 49.75, 8.0)
                                     + raster("R", 6, 7, 175.25, 8.0)),
        "pal_i.base": channel_plan("PAL I", raster("", 21, 49, 471.25, 8.0)),
        "bel_pal.base": channel_plan("BEL PAL", raster("S", 1, 20, 105.25, 7.0)
                                     + raster("E", 21, 49, 471.25, 8.0)),
        "t_ch.base": channel_plan("T CH", raster("T", 7, 7, 7.0, 6.0)),
    }


def reference_texts():
    drop = ["; Typical drop cable loss, dB per 100 ft",
            "; MHz      RG-59   RG-6   RG-11"]
    cable = ["; Typical hardline loss, dB per 100 ft",
             "; MHz      .500   .625   .750   .875"]
    for mhz in (5, 55, 211, 250, 300, 350, 400, 450, 550, 600, 750, 862, 1000):
        root = mhz ** 0.5
        drop.append("%5d  %7.2f %6.2f %6.2f" % (mhz, 0.26 * root + 0.4, 0.20 * root + 0.3,
                                                0.13 * root + 0.2))
        cable.append("%5d  %7.2f %6.2f %6.2f %6.2f" % (mhz, 0.072 * root, 0.058 * root,
                                                       0.048 * root, 0.042 * root))
    mer = ["; Expected results at the customer outlet",
           "; modulation  MER min dB  pre-BER max  post-BER max",
           "QAM64       27.0        1.0E-05      1.0E-08",
           "QAM256      31.0        1.0E-06      1.0E-09",
           "QPSK        18.0        1.0E-04      1.0E-07",
           "OFDM        35.0        1.0E-06      1.0E-09"]
    return {"drop_loss.txt": text_file(drop), "cable_loss.txt": text_file(cable),
            "mer_ber.txt": text_file(mer)}


def web_and_language():
    html = ["<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"us-ascii\">",
            "<title>K70 QSA</title>", "</head>", "<body>", "<h1>K70 QSA</h1>",
            "<p>Signal level meter and QAM analyser.</p>",
            "<img src=\"vovozada.jpg\" alt=\"K70 QSA\" width=\"64\" height=\"48\">",
            "</body>", "</html>"]
    spanish = ["[es]", "MENU_MAIN=Menu principal", "MENU_SETUP=Configuracion",
               "LEVEL=Nivel", "CHANNEL=Canal", "FREQUENCY=Frecuencia", "SCAN=Barrido",
               "TILT=Inclinacion", "SAVE=Guardar", "LOAD=Cargar", "BATTERY=Bateria",
               "CHARGING=Cargando", "PLAN=Plan de canales", "LIMITS=Limites"]
    return {"index.html": text_file(html), "spanish.lang": text_file(spanish)}


def presets():
    files = {}
    for number, (plan, start, stop) in enumerate(
            [("default.plan", 54, 862), ("zor_test.plan", 5, 65), ("ncta.base", 54, 1000)], 1):
        files["ret%d.pres" % number] = text_file(
            ["[preset %d]" % number, "plan=%s" % plan, "start_mhz=%d" % start,
             "stop_mhz=%d" % stop, "tilt_ref=low", "limits=on"])
    return files


def sample_files():
    files = {}
    for name, version in MODULE_VERSIONS.items():
        size = 2048 + 256 * (sum(version) % 13)
        files[name] = bytes(version) + module_body(name, size)
    files["sw1x4.cal"] = calibration("Switch 1x4", [(f, -0.02 * f ** 0.5) for f in
                                                    range(5, 1005, 25)])
    files["lpflna.cal"] = calibration("Low-pass filter and LNA",
                                      [(f, 18.0 - 0.004 * f) for f in range(5, 1005, 25)])
    files["default.plan"] = channel_plan("DEFAULT", raster("", 2, 3, 55.25, 6.0)
                                         + raster("", 7, 7, 175.25, 6.0)
                                         + raster("", 70, 20, 499.25, 6.0, "QAM"))
    files["zor_test.plan"] = channel_plan("ZOR TEST", raster("T", 7, 7, 7.0, 6.0, "QAM"))
    files.update(plan_bases())
    files.update(reference_texts())
    files.update(web_and_language())
    files.update(presets())
    files["vovozada.jpg"] = jpeg_picture()
    return files


def jpeg_picture(width=64, height=48):
    """A small valid baseline JPEG (grey, one flat shade per 8x8 block).

    Only DC coefficients are coded, so the standard DC code table and an AC
    table holding nothing but end-of-block are enough."""
    dc_bits = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
    dc_codes, code = {}, 0
    category = 0
    for length, count in enumerate(dc_bits, 1):
        for _ in range(count):
            dc_codes[category] = (code, length)
            code, category = code + 1, category + 1
        code <<= 1

    def segment(marker, payload):
        return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload

    out = bytearray(b"\xFF\xD8")
    out += segment(0xE0, b"JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xDB, b"\x00" + bytes([8] * 64))
    out += segment(0xC0, bytes([8]) + height.to_bytes(2, "big") + width.to_bytes(2, "big")
                   + bytes([1, 1, 0x11, 0]))
    out += segment(0xC4, b"\x00" + bytes(dc_bits) + bytes(range(12)))
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    out += segment(0xDA, bytes([1, 1, 0x00, 0, 63, 0]))

    bits = []
    previous = 0
    for by in range(height // 8):
        for bx in range(width // 8):
            shade = 40 + (bx * 180) // (width // 8) + (by * 30) // (height // 8)
            dc = shade - 128  # block mean minus 128 equals DC / 8 with quantiser 8
            diff, previous = dc - previous, dc
            size = abs(diff).bit_length()
            code, length = dc_codes[size]
            bits += [(code >> (length - 1 - i)) & 1 for i in range(length)]
            extra = diff if diff >= 0 else diff + (1 << size) - 1
            bits += [(extra >> (size - 1 - i)) & 1 for i in range(size)]
            bits.append(0)  # end of block: the AC table's only code
    bits += [1] * (-len(bits) % 8)
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        out.append(byte)
        if byte == 0xFF:
            out.append(0x00)
    out += b"\xFF\xD9"
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    for name, content in sample_files().items():
        (args.out / name).write_bytes(content)


if __name__ == "__main__":
    main()
