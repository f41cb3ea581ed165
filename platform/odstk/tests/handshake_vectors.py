#!/usr/bin/env python3
"""Writes handshake_vectors.h: an RSN 4-way handshake with a pass-phrase PMK,
the authenticator's messages and the station's expected answers, made from
Python's hashlib/hmac and python3-cryptography's AES key wrap and ARC4; the
PMKID of the PMK; an 802.1X method's MSK that starts with it and the
dynamic WEP keys it signs and encrypts; the same handshake with FHKM negotiated, then a fast
handoff to a second access point.
Run: python3 handshake_vectors.py > handshake_vectors.h"""
import hashlib
import hmac
import struct

from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
from cryptography.hazmat.primitives.ciphers import Cipher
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
        msg = (label + b"\0" if label else b"") + data + bytes([i])
        out += hmac.new(key, msg, hashlib.sha1).digest()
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
PMKID = hmac.new(PMK, b"PMK Name" + AA + SPA, hashlib.sha1).digest()[:16]
MSK = PMK + bytes([0x5A]) * 32


def rc4(key, data):
    """RC4 written out: python3-cryptography's ARC4 takes at most 32 key bytes."""
    s, j = list(range(256)), 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out, i, j = bytearray(), 0, 0
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


# 802.1X's RC4 key descriptor: signed with HMAC-MD5 under the MSK's second
# half, the key RC4-encrypted (nothing dropped) under the IV and its first.
def rc4_key_frame(replay, index, key_length, iv, key=b""):
    if key:
        key = rc4(iv + MSK[:32], key)
    body = struct.pack(">BHQ", 1, key_length, replay) + iv + bytes([index]) + bytes(16) + key
    frame = struct.pack(">BBH", 1, 3, len(body)) + body
    sig = hmac.new(MSK[32:], frame, hashlib.md5).digest()
    return frame[:32] + sig + frame[48:]


WEP_KEY = bytes(range(0x30, 0x3D))
wep_unicast = rc4_key_frame(1, 0x80, 13, bytes(range(0x10, 0x20)))
wep_broadcast = rc4_key_frame(2, 0x01, 13, bytes(range(0x70, 0x80)), WEP_KEY)

# FHKM negotiated (key management 00-40-96 type 0): the PTK comes from the
# base key's BTK with RN 1; then a fast handoff to AA2 with RN 2.
OWN_RSN_FHKM = bytes.fromhex("3014" "0100" "000fac04" "0100" "000fac04" "0100" "00409600" "0000")
AP_RSN_FHKM = bytes.fromhex("3018" "0100" "000fac04" "0100" "000fac04" "0200" "00409600"
                            "000fac01" "0000")
AA2 = bytes.fromhex("02000000000b")
BASE = prf(PMK, b"Fast-Roam Generate Base Key", AA + SPA + SNONCE + ANONCE, 48)
KRK, BTK = BASE[:16], BASE[16:]
PTK_F = prf(BTK, b"", struct.pack("<I", 1) + AA, 64)
msg2_fhkm = key_frame(0x010A, 1, SNONCE, data=OWN_RSN_FHKM, key_length=0, kck=PTK_F[:16])
msg3_fhkm = key_frame(0x13CA, 2, ANONCE, RSC, aes_key_wrap(PTK_F[16:32], plain), kck=PTK_F[:16])
TS = bytes.fromhex("0102030405060708")
req = bytes([156, 24]) + bytes.fromhex("00409600") + TS + struct.pack("<I", 2)
req += hmac.new(KRK, SPA + AA2 + OWN_RSN_FHKM + TS + struct.pack("<I", 2), hashlib.md5).digest()[:8]
PTK_2 = prf(BTK, b"", struct.pack("<I", 2) + AA2, 64)
GTK_F = bytes(range(0xA0, 0xB0))
RSC_F = 0x1234
enc = Cipher(ARC4(struct.pack("<I", 2) + PTK_2[16:32]), mode=None).encryptor()
enc.update(bytes(256))
enc_gtk = enc.update(GTK_F)
head = bytes.fromhex("00409600") + struct.pack("<IBBQH", 2, 0, 1, RSC_F, len(enc_gtk))
fmic = hmac.new(PTK_2[:16], SPA + AP_RSN_FHKM + head[4:] + enc_gtk, hashlib.md5).digest()[:8]
resp = bytes([156, len(head) + 8 + len(enc_gtk)]) + head + fmic + enc_gtk


def arr(name, data):
    return "inline const odstk::Bytes %s = {%s};" % (name, ", ".join("0x%02x" % b for b in data))


print("// Made by handshake_vectors.py (hashlib, hmac, python3-cryptography); do not edit.")
print("#pragma once\n\n#include \"odstk/ies.h\"\n\nnamespace hsvec {\n")
for name, data in [("kAa", AA), ("kSpa", SPA), ("kSNonce", SNONCE), ("kOwnRsn", OWN_RSN),
                   ("kMsg1", msg1), ("kMsg2", msg2), ("kMsg3", msg3), ("kMsg4", msg4), ("kMsg3Warp", msg3_warp), ("kPmk", PMK),
                   ("kTk", TK), ("kGtk", GTK), ("kGroup1", group1), ("kGroup2", group2),
                   ("kGtk2", GTK2), ("kPmkid", PMKID), ("kMsk", MSK),
                   ("kWepUnicast", wep_unicast), ("kWepBroadcast", wep_broadcast),
                   ("kWepKey", WEP_KEY), ("kOwnRsnFhkm", OWN_RSN_FHKM),
                   ("kApRsnFhkm", AP_RSN_FHKM), ("kAa2", AA2), ("kMsg2Fhkm", msg2_fhkm),
                   ("kMsg3Fhkm", msg3_fhkm), ("kTkFhkm", PTK_F[32:48]), ("kKrk", KRK),
                   ("kTimestamp", TS), ("kFhkmRequest", req), ("kFhkmResponse", resp),
                   ("kTkHandoff", PTK_2[32:48]), ("kGtkHandoff", GTK_F)]:
    print(arr(name, data))
print("inline constexpr uint64_t kRscHandoff = 0x%x;" % RSC_F)
print("\n}  // namespace hsvec")
