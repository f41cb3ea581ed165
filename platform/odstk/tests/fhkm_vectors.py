#!/usr/bin/env python3
"""Writes fhkm_vectors.h: FHKM request MICs and reassociation responses made
from Python's hmac and python3-cryptography's ARC4, so the key handler is
checked against code nobody here wrote.  Run: python3 fhkm_vectors.py > fhkm_vectors.h"""
import hashlib
import hmac
import struct

from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
from cryptography.hazmat.primitives.ciphers import Cipher


def prf(key, label, data, n):
    out, i = b"", 0
    while len(out) < n:
        msg = (label + b"\0" if label else b"") + data + bytes([i])
        out += hmac.new(key, msg, hashlib.sha1).digest()
        i += 1
    return out[:n]


def mic(key, data):
    return hmac.new(key, data, hashlib.md5).digest()[:8]


def rc4_drop256(key, data):
    enc = Cipher(ARC4(key), mode=None).encryptor()
    enc.update(bytes(256))
    return enc.update(data)


STA = bytes.fromhex("020000000001")
AA2 = bytes.fromhex("02000000000a")
OWN_RSN = bytes.fromhex("3014" "0100" "000fac04" "0100" "000fac04" "0100" "00409600" "0000")
AP_RSN = bytes.fromhex("3018" "0100" "000fac04" "0100" "000fac04" "0200" "00409600" "000fac01" "0000")
OTHER_RSN = bytes.fromhex("3014" "0100" "000fac04" "0100" "000fac04" "0100" "000fac01" "0000")
BASE = bytes((i * 7 + 1) & 255 for i in range(48))
KRK, BTK = BASE[:16], BASE[16:]
TS = bytes.fromhex("0102030405060708")
RN = 2
GROUP_KEY = bytes(range(0xA0, 0xB0))
RSC = 0x0000000000001234


def request_mic(rn):
    return mic(KRK, STA + AA2 + OWN_RSN + TS + struct.pack("<I", rn))


def response(rn, ap_rsn=AP_RSN, group_key=GROUP_KEY, cut=0):
    ptk = prf(BTK, b"", struct.pack("<I", rn) + AA2, 64)
    enc = rc4_drop256(struct.pack("<I", rn) + ptk[16:32], group_key)
    head = bytes.fromhex("00409600") + struct.pack("<IBBQH", rn, 0, 1, RSC, len(enc))
    m = mic(ptk[:16], STA + ap_rsn + head[4:] + enc)
    body = head + m + enc
    body = body[: len(body) - cut]
    return bytes([156, len(body)]) + body, ptk


def arr(name, data):
    return "inline const odstk::Bytes %s = {%s};" % (name, ", ".join("0x%02x" % b for b in data))


good, ptk = response(RN)
print("// Made by fhkm_vectors.py (Python hmac, python3-cryptography ARC4); do not edit.")
print("#pragma once\n\n#include \"odstk/ies.h\"\n\nnamespace fhkmvec {\n")
for name, data in [
    ("kSta", STA), ("kAa2", AA2), ("kOwnRsn", OWN_RSN), ("kApRsn", AP_RSN), ("kBase", BASE),
    ("kTimestamp", TS), ("kRequestMicRn2", request_mic(2)), ("kGood", good),
    ("kPairwiseKey", ptk[32:48]), ("kGroupKey", GROUP_KEY),
    ("kWrongRn", response(3)[0]), ("kOtherRsnMic", response(RN, ap_rsn=OTHER_RSN)[0]),
    ("kLength45", response(RN, cut=1)[0]),
]:
    print(arr(name, data))
# A 4-way handshake without FHKM: the station's address and nonce sort first.
PMK = bytes(range(32))
ANONCE = bytes(range(0x40, 0x60))
SNONCE = bytes(range(0x20, 0x40))
PTK4 = prf(PMK, b"Pairwise key expansion", STA + AA2 + SNONCE + ANONCE, 64)
for name, data in [("kPmk", PMK), ("kANonce", ANONCE), ("kSNonce", SNONCE), ("kPtk4way", PTK4)]:
    print(arr(name, data))
print("inline constexpr uint64_t kRsc = 0x%x;" % RSC)
print("\n}  // namespace fhkmvec")
