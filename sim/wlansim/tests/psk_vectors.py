#!/usr/bin/env python3
"""Writes psk_vectors.h: the frames of one RSN 4-way handshake and one group
key handshake between the access point SEC of world_test.cpp's scenario and
a station, made from Python's hashlib/hmac and python3-cryptography's AES
key wrap, with the nonces and group keys the test hands the simulator.
Run: python3 psk_vectors.py > psk_vectors.h"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.keywrap import aes_key_wrap

PMK = hashlib.pbkdf2_hmac("sha1", b"correct horse", b"secure net", 4096, 32)
AA = bytes.fromhex("001122334403")
SPA = bytes.fromhex("020000000001")
ANONCE = bytes(range(0x40, 0x60))
SNONCE = bytes(range(0x20, 0x40))
RSN = bytes.fromhex("3014" "0100" "000fac04" "0100" "000fac04" "0100" "000fac02" "0000")
GTK1 = bytes(range(0xC0, 0xD0))
GTK2 = bytes(range(0xE0, 0xF0))


def prf(key, label, data, n):
    out, i = b"", 0
    while len(out) < n:
        out += hmac.new(key, label + b"\0" + data + bytes([i]), hashlib.sha1).digest()
        i += 1
    return out[:n]


PTK = prf(PMK, b"Pairwise key expansion", min(AA, SPA) + max(AA, SPA) +
          min(ANONCE, SNONCE) + max(ANONCE, SNONCE), 64)
KCK, KEK, TK = PTK[:16], PTK[16:32], PTK[32:48]


def key_frame(version, info, replay, nonce=bytes(32), data=b"", key_length=16, kck=None):
    body = struct.pack(">BHHQ", 2, info, key_length, replay) + nonce + bytes(16)
    body += bytes(8) + bytes(8) + bytes(16) + struct.pack(">H", len(data)) + data
    frame = struct.pack(">BBH", version, 3, len(body)) + body
    if kck:
        mic = hmac.new(kck, frame, hashlib.sha1).digest()[:16]
        frame = frame[:81] + mic + frame[97:]
    return frame


def padded(data):
    if len(data) % 8 == 0 and len(data) >= 16:
        return data
    data += bytes([0xDD])
    return data + bytes(-len(data) % 8)


def gtk_kde(key_id, gtk):
    return bytes([0xDD, 6 + len(gtk)]) + bytes.fromhex("000fac01") + bytes([key_id, 0]) + gtk


# Key info: version 2, pairwise 0x8, install 0x40, ack 0x80, MIC 0x100,
# secure 0x200, encrypted key data 0x1000.  The authenticator's EAPOL
# version is 2, the station's 1.
msg1 = key_frame(2, 0x008A, 1, ANONCE)
msg2 = key_frame(1, 0x010A, 1, SNONCE, data=RSN, key_length=0, kck=KCK)
msg3 = key_frame(2, 0x13CA, 2, ANONCE, aes_key_wrap(KEK, padded(RSN + gtk_kde(1, GTK1))), kck=KCK)
msg4 = key_frame(1, 0x030A, 2, key_length=0, kck=KCK)
group1 = key_frame(2, 0x1382, 3, data=aes_key_wrap(KEK, padded(gtk_kde(2, GTK2))), kck=KCK)
group2 = key_frame(1, 0x0302, 3, key_length=0, kck=KCK)
# Message 2 signed with the PTK of another pass phrase.
WRONG = prf(hashlib.pbkdf2_hmac("sha1", b"wrong", b"secure net", 4096, 32),
            b"Pairwise key expansion", min(AA, SPA) + max(AA, SPA) +
            min(ANONCE, SNONCE) + max(ANONCE, SNONCE), 64)
msg2_wrong = key_frame(1, 0x010A, 1, SNONCE, data=RSN, key_length=0, kck=WRONG[:16])


def arr(name, data):
    return "inline const Bytes %s = {%s};" % (name, ", ".join("0x%02x" % b for b in data))


print("// Made by psk_vectors.py (hashlib, hmac, python3-cryptography); do not edit.")
print("#pragma once\n\n#include \"eapolkey.h\"\n\nnamespace pskvec {\n\nusing wlansim::Bytes;\n")
for name, data in [("kPmk", PMK), ("kAa", AA), ("kSpa", SPA), ("kANonce", ANONCE),
                   ("kRsn", RSN), ("kGtk1", GTK1), ("kGtk2", GTK2), ("kPtk", PTK),
                   ("kMsg1", msg1), ("kMsg2", msg2), ("kMsg2Wrong", msg2_wrong), ("kMsg3", msg3),
                   ("kMsg4", msg4), ("kGroup1", group1), ("kGroup2", group2)]:
    print(arr(name, data))
print("\n}  // namespace pskvec")
