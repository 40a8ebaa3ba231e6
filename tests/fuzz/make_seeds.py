#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz programs into tests/fuzz/corpus/.

The programs read some of their choices with FuzzedDataProvider, which takes
numbers and flags from the end of the input and texts from its front (a text
ends at a backslash followed by any other character), so the seeds are laid
out the same way here. Run it again after changing what a program reads.

The corpus folders also hold inputs found by fuzzing (named found_*): each
one reached a fault that was put into the code on purpose to try the
programs out. This script leaves them alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = bytes([0x7E, 0x7E, 0x5F, 0x3D])


def srec(rtype, address, data):
    body = bytes([len(data) + 5]) + struct.pack(">I", address) + data
    checksum = 0xFF - (sum(body) & 0xFF)
    return "S" + rtype + (body + bytes([checksum])).hex().upper()


S0 = "S0030000FC"
S7 = "S70500000000FA"
S3_VERSION = srec("3", 0x01004000, bytes(4) + bytes([0x10, 0x02, 0x0A, 0x02]) + bytes(8))
S3_PLAIN = srec("3", 0x01004010, bytes(range(16)))
TAGGED_S0 = "S00B0000" + "51534174" + "0B040102" + "00"
# Lower case, yet its checksum holds by the instrument's digit rule.
S3_LOWER_CASE = "S31701004010a5aca3aaa1a8afa6ada4aba2a9a0a7aea5acce"


def image(*lines):
    return "".join(line + "\r\n" for line in lines).encode()


def packet(command_word, status_word=0x00010004, payload=b"", big=True, marker=0x04030201, length=None):
    order = ">" if big else "<"
    length = len(payload) if length is None else length
    payload_sum = (-sum(payload[: max(length, 0)])) & 0xFFFFFFFF if length > 0 else 0
    header = MAGIC + struct.pack(order + "IIIiIII", marker, 0, payload_sum, length, status_word, 0, command_word)
    header_sum = (-sum(header)) & 0xFFFFFFFF
    header = header[:8] + struct.pack(order + "I", header_sum) + header[12:]
    return header + payload


def text(value):
    """A FuzzedDataProvider text at the front, ended so the next one starts clean."""
    return value.replace(b"\\", b"\\\\") + b"\\\n"


class Layout:
    """Texts at the front, numbers at the back in the order they are read."""

    def __init__(self):
        self.front = b""
        self.back = []

    def byte(self, value):
        self.back.append(value & 0xFF)

    def word(self, value):
        for shift in (24, 16, 8, 0):  # the first byte read is the most significant
            self.byte(value >> shift)

    def string(self, value):
        self.front += text(value)

    def bytes(self):
        return self.front + bytes(reversed(self.back))


TIMEOUTS = [100, 1000, 3000, 30000]


def reply_seed(stretches, tcp=False, ping=False, start_big=True, timeout=3000, start_tick=0,
               closes=False, chunk=0, repair=False, pad=False, operation=0, dropped=False, refused=False,
               earlier=False):
    layout = Layout()
    layout.byte(int(tcp))
    layout.byte(int(ping))
    layout.byte(int(start_big))
    layout.byte(len(stretches))
    layout.byte(TIMEOUTS.index(timeout))
    layout.word(start_tick)
    layout.byte(int(closes))
    layout.byte(chunk)
    if not ping:
        layout.byte(operation)  # 0 the bare exchange, 1 WhoAreYou, 2 file size, 3 file header, 4 option memory
    if tcp:
        layout.byte(int(dropped))
        if dropped:
            layout.byte(int(refused))
    layout.byte(int(earlier))  # a file size request went unanswered before
    for stretch, big in stretches:
        layout.byte(int(repair))
        layout.byte(int(pad))
        layout.byte(int(big))
        layout.string(stretch)
    return layout.bytes()


IDENTIFICATION = (b"Model = K70QSA\r\nBoot Loader = 2.01\r\nOp Name = Bench 2\r\n"
                  b"Micro App Version = 11.4.1.2\r\nHardware Version = C\r\n"
                  b"FLASH ID = 0089/88C5\r\nMAC = 00:0A:12:34:56:78\r\n")


def seeds():
    ok_who = packet(0x00010100, payload=IDENTIFICATION)
    return {
        "srec_line": {
            "s0": S0.encode(), "s3": S3_PLAIN.encode(), "s3_version": S3_VERSION.encode(),
            "s7": S7.encode(), "s3_trailing_blank": (S3_PLAIN + " ").encode(),
            "s3_count_below_five": b"S30300000000FC",
            "s3_lower_case_checksum_holds": S3_LOWER_CASE.encode(),
        },
        "program_flash": {
            "delivered": image(S0, S3_VERSION, S3_PLAIN, S7),
            "lf_only": b"S0030000FC\nS70500000000FA\n",
            "empty_last_line": image(S0, S3_PLAIN) + b"\r\n",
            "no_final_line_end": image(S0) + S3_PLAIN.encode(),
            "lower_case_checksum_holds": image(S0, S3_LOWER_CASE, S7),
        },
        "image_version": {
            "delivered": text(image(S0, S3_VERSION, S7)) + text(bytes([0x0D, 0x0A, 0x1E, 0x01, 0x55])) + b"rest",
            "tagged": text(image(TAGGED_S0, S3_VERSION)) + text(bytes([0x81, 0, 0, 0])) + b"x",
            "short_module": text(image(S3_VERSION)) + text(b"\x01\x02") + b"x",
            "unterminated": text(S3_VERSION.encode()) + text(b"abcd") + b"\r\n",
        },
        "identification": {
            "full": IDENTIFICATION,
            "upper_case": b"MODEL = K70QSA\r\nBOOT LOADER  = 1.0\r\nHARDWARE VERSION = B\r\nFLASH ID = 3750/3750\r\n",
            "long_values": b"Model = " + b"M" * 40 + b"\r\nOp Name = " + b"N" * 40 + b"\r\nMicro App Version = 1.2.3\r\n",
        },
        "address_line": {
            "plain": b"192.168.1.20", "port": b"192.168.1.20:5000", "three": b"192.168.1",
            "empty": b"", "leading_zero": b"010.1.2.3", "blanks": b" 1. 2. 3. 4 : 9",
            "negative": b"-1.2.3.4:-7", "huge": b"99999999999.1.1.1:70000",
            "too_long_text": b"-2000000000.-2000000000.1.1",
        },
        "options": {
            "none": bytes([0]),
            "force_power": text(b"/F") + text(b"/P") + bytes([2]),
            "drive_b": text(b"/D") + b"format DRIVEB now\n" + bytes([1]),
            "drive_neither": text(b"/d") + b"drivea\n" + bytes([1]),
            "help_after_drive": text(b"/D") + text(b"/?") + b"DRIVEA\n" + bytes([2]),
            "ports_and_r": text(b"/3") + text(b"/7") + text(b"/Rx") + text(b"-F") + text(b"/") + bytes([5]),
            "list_after_drive": text(b"/D") + text(b"/l") + b"DRIVEA\n" + bytes([2]),
            "port_cut_by_space": text(b"/COM") + text(b"12") + bytes([2]),
            "port_out_of_range": text(b"/D") + text(b"/C300") + text(b"/c12") + b"DRIVEA\n" + bytes([3]),
        },
        "reply": {
            "serial_identification": reply_seed([(ok_who, True)]),
            "serial_junk_before_sync": reply_seed([(b"\x00\x55junk" + ok_who, True)]),
            "ping_little_endian": reply_seed([(packet(0x100, big=False, marker=0x04030201), False)], ping=True),
            "status_retries": reply_seed([(packet(0x00010103), True), (packet(0x00010114), True),
                                          (packet(0x00010100), True)], timeout=1000),
            "no_reply_flag": reply_seed([(packet(0x00010000), True)]),
            "tcp_split": reply_seed([(ok_who, True)], tcp=True, chunk=5),
            "tcp_late_reply": reply_seed([(b"", True), (ok_who, True)], tcp=True, timeout=1000),
            # A late size answer ahead of the identification: passed over.
            "serial_stale_then_own": reply_seed([(packet(0x01140100, payload=b"\0\0\0\1") + ok_who, True)],
                                                earlier=True),
            "tcp_stale_then_own": reply_seed([(packet(0x01140105) + ok_who, True)], tcp=True, chunk=7, earlier=True),
            "fixed_code_reply": reply_seed([(packet(0x00000100, payload=IDENTIFICATION), True)]),
            "tcp_closed": reply_seed([(ok_who[:20], True)], tcp=True, closes=True, timeout=100),
            "full_payload": reply_seed([(packet(0x00010100, length=16384) + b"A", True)], repair=True, pad=True),
            "over_long": reply_seed([(packet(0x00010100, length=20000) + b"B", True)], tcp=True, repair=True, pad=True),
            "negative_length": reply_seed([(packet(0x00010100, length=-5), True)]),
            "clock_wrap": reply_seed([(b"", True)], start_tick=0xFFFFFF00, timeout=100),
            "whoareyou_full_area": reply_seed([(packet(0x00010100, length=16384) + b"Model = K70QSA\r\n", True)],
                                              repair=True, pad=True, operation=1),
            "whoareyou_second_try": reply_seed([(packet(0x00010105), True), (ok_who, True)], operation=1),
            "file_size": reply_seed([(packet(0x01140100, payload=bytes([0, 0, 0x12, 0x34])), True)], operation=2),
            "file_size_short": reply_seed([(packet(0x01140100, payload=b"\x01"), True)], operation=2),
            "file_header": reply_seed([(packet(0x01150100, payload=bytes([0x0D, 0x0A, 0x1E, 0x01])), True)],
                                      operation=3),
            "option_memory_long": reply_seed([(packet(0x011A0100, length=16384) + b"\x10", True)],
                                             repair=True, pad=True, operation=4),
            "tcp_reconnect": reply_seed([(ok_who, True)], tcp=True, dropped=True),
            "tcp_reconnect_refused": reply_seed([(ok_who, True)], tcp=True, dropped=True, refused=True, timeout=100),
            "wake_up": reply_seed([(b"", True)], timeout=30000),
        },
    }


def main():
    for target, files in seeds().items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
