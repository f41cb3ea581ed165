#!/usr/bin/env python3
"""Writes handshake_vectors.h: an RSN 4-way handshake with a pass-phrase PMK,
the authenticator's messages and the station's expected answers, made from
Python's hashlib/hmac and python3-cryptography's AES key wrap.
Run: python3 handshake_vectors.py > handshake_vectors.h"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.keywrap import aes_key_wrap

PMK = hashlib.pbkdf2_hmac("sha1", b"password", b"IEEE", 4096, 32)
AA = bytes.fromhex("02000000000a")
SPA = bytes.fromhex("020000000001")
ANONCE = bytes(range(0x40, 0x60))
SNONCE = bytes(range(0x20, 0x40))
OWN_RSN = bytes.fromhex("3014" "0100" "000fac04" "0100" "000fac04" "0100" "000fac02" "0000")
GTK = bytes(range(0xC0, 0xD0))
RSC = 0x0102


def prf(key, label, data, n):
    out, i = b"", 0
    while len(out) < n:
        out += hmac.new(key, label + b"\0" + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[:n]


PTK = prf(PMK, b"Pairwise key expansion", min(AA, SPA) + max(AA, SPA) +
          min(ANONCE, SNONCE) + max(ANONCE, SNONCE), 64)
KCK, KEK, TK = PTK[:16], PTK[16:32], PTK[32:48]


def key_frame(info, replay, nonce=bytes(32), rsc=0, data=b"", key_length=16, kck=None):
    body = struct.pack(">BHHQ", 2, info, key_length, replay) + nonce + bytes(16)
    body += struct.pack("<Q", rsc) + bytes(8) + bytes(16) + struct.pack(">H", len(data)) + data
    frame = struct.pack(">BBH", 1, 3, len(body)) + body
    if kck:
        mic = hmac.new(kck, frame, hashlib.sha1).digest()[:16]
        frame = frame[:81] + mic + frame[97:]
    return frame


# Key info: version 2 (AES), pairwise 0x8, install 0x40, ack 0x80, MIC 0x100,
# secure 0x200, encrypted key data 0x1000.
msg1 = key_frame(0x008A, 1, ANONCE)
msg2 = key_frame(0x010A, 1, SNONCE, data=OWN_RSN, key_length=0, kck=KCK)
gtk_kde = bytes([0xDD, 6 + len(GTK)]) + bytes.fromhex("000fac01") + bytes([1, 0]) + GTK


def padded(kde):
    if len(kde) % 8 == 0 and len(kde) >= 16:
        return kde
    kde += bytes([0xDD])
    return kde + bytes(-len(kde) % 8)


plain = padded(gtk_kde)
msg3 = key_frame(0x13CA, 2, ANONCE, RSC, aes_key_wrap(KEK, plain), kck=KCK)
msg4 = key_frame(0x030A, 2, key_length=0, kck=KCK)
# Message 3 carrying a WARP Update element (lifetime 3600 s) after the GTK.
update = bytes([221, 24]) + bytes.fromhex("00c0b905") + bytes(16) + struct.pack(">I", 3600)
msg3_warp = key_frame(0x13CA, 2, ANONCE, RSC, aes_key_wrap(KEK, padded(gtk_kde + update)), kck=KCK)
GTK2 = bytes(range(0xE0, 0xF0))
gkde2 = bytes([0xDD, 6 + len(GTK2)]) + bytes.fromhex("000fac01") + bytes([2, 0]) + GTK2
plain2 = padded(gkde2)
group1 = key_frame(0x1382, 3, rsc=0x0203, data=aes_key_wrap(KEK, plain2), kck=KCK)
group2 = key_frame(0x0302, 3, key_length=0, kck=KCK)


def arr(name, data):
    return "inline const odstk::Bytes %s = {%s};" % (name, ", ".join("0x%02x" % b for b in data))


print("// Made by handshake_vectors.py (hashlib, hmac, python3-cryptography); do not edit.")
print("#pragma once\n\n#include \"odstk/ies.h\"\n\nnamespace hsvec {\n")
for name, data in [("kAa", AA), ("kSpa", SPA), ("kSNonce", SNONCE), ("kOwnRsn", OWN_RSN),
                   ("kMsg1", msg1), ("kMsg2", msg2), ("kMsg3", msg3), ("kMsg4", msg4), ("kMsg3Warp", msg3_warp), ("kPmk", PMK),
                   ("kTk", TK), ("kGtk", GTK), ("kGroup1", group1), ("kGroup2", group2),
                   ("kGtk2", GTK2)]:
    print(arr(name, data))
print("\n}  // namespace hsvec")
