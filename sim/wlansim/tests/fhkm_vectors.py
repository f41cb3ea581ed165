#!/usr/bin/env python3
"""Writes fhkm_vectors.h: an FHKM first-time handshake's keys and message 2,
a station's reassociation request to a second access point, and that access
point's response, made from Python's hashlib/hmac and python3-cryptography's
RC4 apart from the simulator's code.
Run: python3 fhkm_vectors.py > fhkm_vectors.h"""
import hashlib
import hmac
import struct

from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
from cryptography.hazmat.primitives.ciphers import Cipher

PMK = hashlib.pbkdf2_hmac("sha1", b"correct horse", b"secure net", 4096, 32)
AA1 = bytes.fromhex("001122334405")
AA2 = bytes.fromhex("001122334406")
SPA = bytes.fromhex("020000000001")
ANONCE = bytes(range(0x40, 0x60))
SNONCE = bytes(range(0x20, 0x40))
# WPA elements: the access points offer FHKM and the pre-shared key with
# TKIP; the station chose FHKM.
AP_WPA = bytes.fromhex("dd1a" "0050f201" "0100" "0050f202" "0100" "0050f202" "0200" "00409600"
                       "0050f202")
STA_WPA = bytes.fromhex("dd16" "0050f201" "0100" "0050f202" "0100" "0050f202" "0100" "00409600")
GTK = bytes(range(0xA0, 0xC0))  # TKIP: 32 bytes
TIMESTAMP = bytes.fromhex("1122334455667788")


def prf(key, label, data, n):
    out, i = b"", 0
    while len(out) < n:
        head = label + b"\0" if label else b""
        out += hmac.new(key, head + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[:n]


def rc4_drop256(key, data):
    enc = Cipher(ARC4(key), mode=None).encryptor()
    return enc.update(bytes(256) + data)[256:]


BASE = prf(PMK, b"Fast-Roam Generate Base Key", AA1 + SPA + SNONCE + ANONCE, 48)
KRK, BTK = BASE[:16], BASE[16:]
PTK1 = prf(BTK, b"", struct.pack("<I", 1) + AA1, 64)

# Message 2 of the first-time handshake with AA1 (WPA: descriptor 254, key
# version 1, HMAC-MD5 MIC under the PTK's first 16 bytes).
body = struct.pack(">BHHQ", 254, 0x0109, 0, 1) + SNONCE + bytes(16) + bytes(8) + bytes(8)
body += bytes(16) + struct.pack(">H", len(STA_WPA)) + STA_WPA
frame = struct.pack(">BBH", 1, 3, len(body)) + body
MSG2 = frame[:81] + hmac.new(PTK1[:16], frame, hashlib.md5).digest() + frame[97:]

# The request to AA2 after the first-time handshake: RN 2.
RN = 2
head = bytes([156, 24]) + bytes.fromhex("00409600") + TIMESTAMP + struct.pack("<I", RN)
REQUEST = head + hmac.new(KRK, SPA + AA2 + STA_WPA + head[6:18], hashlib.md5).digest()[:8]

# AA2's response: the PTK of RN 2, the group key wrapped, the MIC.
PTK2 = prf(BTK, b"", struct.pack("<I", RN) + AA2, 64)
enc_gtk = rc4_drop256(struct.pack("<I", RN) + PTK2[16:32], GTK)
fields = struct.pack("<IBBQH", RN, 0, 1, 0, len(GTK))
mic = hmac.new(PTK2[:16], SPA + AP_WPA + fields + enc_gtk, hashlib.md5).digest()[:8]
RESPONSE = bytes([156, 28 + len(GTK)]) + bytes.fromhex("00409600") + fields + mic + enc_gtk


def arr(name, data):
    return "inline const Bytes %s = {%s};" % (name, ", ".join("0x%02x" % b for b in data))


print("// Made by fhkm_vectors.py (hashlib, hmac, python3-cryptography); do not edit.")
print("#pragma once\n\n#include \"eapolkey.h\"\n\nnamespace fhkmvec {\n\nusing wlansim::Bytes;\n")
for name, data in [("kPmk", PMK), ("kAa1", AA1), ("kAa2", AA2), ("kSpa", SPA),
                   ("kANonce", ANONCE), ("kSNonce", SNONCE), ("kApWpa", AP_WPA),
                   ("kStaWpa", STA_WPA), ("kGtk", GTK), ("kTimestamp", TIMESTAMP),
                   ("kBaseKey", BASE), ("kPtk1", PTK1), ("kMsg2", MSG2), ("kRequest", REQUEST),
                   ("kPtk2", PTK2), ("kResponse", RESPONSE)]:
    print(arr(name, data))
print("\n}  // namespace fhkmvec")
