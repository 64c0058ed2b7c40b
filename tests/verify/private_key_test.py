#!/usr/bin/python3
"""A private key file is a block encrypted with one of two ciphers, opens, is sound, and belongs to its public key."""

import base64
import os
import pathlib
import shutil
import unittest

from crafted_keys import (AES_CBC, CURVES, HMAC_SHA256, PBES2, PBKDF2, coordinates, encrypted, encrypted_der, pem,
                          private_der, public_der, sequence, tlv)
from runs import InTemporaryFolder, make_pair, replace, sha256_hex

PASSWORD = "correct horse"
NOT_ONE_BLOCK = "it is not one block of the kind ENCRYPTED PRIVATE KEY, in lines of 64 characters, and nothing else"
OTHER_CIPHER = "it is not encrypted under AES-256-CBC or AES-128-CBC with PBKDF2"
TOO_MANY = "it asks for more than 1000000 rounds of PBKDF2"
CLOSED = "it does not open under its password, or holds no key"
UNSOUND = "the key in it is not sound"
OTHER_KEY = "it does not belong to the public key keys/publicKey.pem"
CURVE_NAMES = list(CURVES)


def scheme(derivation, cipher, content=tlv(4, bytes(144)), identifier=PBES2):
    return sequence(sequence(identifier, sequence(derivation, cipher)), content)


def pbkdf2(count=b"\x08\x00", salt=tlv(4, bytes(8)), rest=(sequence(HMAC_SHA256),), identifier=PBKDF2):
    return sequence(identifier, sequence(salt, tlv(2, count), *rest))


def aes(size=32, vector=tlv(4, bytes(16)), identifier=None):
    return sequence(identifier or AES_CBC[size], vector)


AES_256 = AES_CBC[32]
DES = bytes.fromhex("06082a864886f70d0307")
# Encodings with another cipher, or with the cipher in the wrong place.
OTHER_ENCODINGS = [
    ("AES-192-CBC", scheme(pbkdf2(), aes(24)), OTHER_CIPHER),
    ("AES-256-GCM", scheme(pbkdf2(), aes(identifier=bytes.fromhex("060960864801650304012e"))), OTHER_CIPHER),
    ("AES-256-ECB", scheme(pbkdf2(), aes(identifier=bytes.fromhex("0609608648016503040129"))), OTHER_CIPHER),
    ("triple DES", scheme(pbkdf2(), sequence(DES, tlv(4, bytes(8)))), OTHER_CIPHER),
    ("triple DES, and AES in the salt", scheme(pbkdf2(salt=tlv(4, aes())), sequence(DES, tlv(4, bytes(8)))),
     OTHER_CIPHER),
    ("triple DES, and AES in the content", scheme(pbkdf2(), sequence(DES, tlv(4, bytes(8))), tlv(4, aes() * 4)),
     OTHER_CIPHER),
    ("an encryption before PBES2", sequence(sequence(bytes.fromhex("06092a864886f70d010503"), sequence(
        tlv(4, bytes(8)), tlv(2, b"\x08\x00"))), tlv(4, bytes(144))), OTHER_CIPHER),
    ("PBES2 by another name", scheme(pbkdf2(), aes(), identifier=bytes.fromhex("06092a864886f70d01050e")),
     OTHER_CIPHER),
    ("scrypt", scheme(pbkdf2(identifier=bytes.fromhex("06092b06010401da47040b")), aes()), OTHER_CIPHER),
    ("an initialisation vector of another type", scheme(pbkdf2(), aes(vector=tlv(2, bytes(16)))), OTHER_CIPHER),
    ("a short initialisation vector", scheme(pbkdf2(), aes(vector=tlv(4, bytes(8)))), OTHER_CIPHER),
    ("a salt of another type", scheme(pbkdf2(salt=sequence()), aes()), OTHER_CIPHER),
    ("no rounds", scheme(sequence(PBKDF2, sequence(tlv(4, bytes(8)), sequence(HMAC_SHA256))), aes()), OTHER_CIPHER),
    ("rounds outside", scheme(sequence(PBKDF2, sequence(tlv(4, bytes(8))), tlv(2, b"\x08\x00")), aes()), OTHER_CIPHER),
    ("no content", scheme(pbkdf2(), aes(), b""), OTHER_CIPHER),
    ("content of another type", scheme(pbkdf2(), aes(), tlv(3, bytes(144))), OTHER_CIPHER),
    ("something after the content", scheme(pbkdf2(), aes(), tlv(4, bytes(144)) + tlv(5, b"")), OTHER_CIPHER),
    ("something after it", scheme(pbkdf2(), aes()) + b"\0", OTHER_CIPHER),
    ("something after the cipher", scheme(pbkdf2(), aes() + tlv(5, b"")), OTHER_CIPHER),
    ("something after the scheme", sequence(sequence(PBES2, sequence(pbkdf2(), aes()), tlv(5, b"")),
                                            tlv(4, bytes(144))), OTHER_CIPHER),
    ("no cipher", sequence(sequence(PBES2, sequence(pbkdf2())), tlv(4, bytes(144))), OTHER_CIPHER),
    ("the parts in another order", scheme(aes(), pbkdf2()), OTHER_CIPHER),
    ("another outer type", tlv(0x31, scheme(pbkdf2(), aes())[3:]), OTHER_CIPHER),
    ("a set for the scheme", sequence(tlv(0x31, PBES2 + sequence(pbkdf2(), aes())), tlv(4, bytes(144))), OTHER_CIPHER),
    ("a set for the parameters", sequence(sequence(PBES2, tlv(0x31, pbkdf2() + aes())), tlv(4, bytes(144))),
     OTHER_CIPHER),
    ("a set for the derivation", scheme(tlv(0x31, pbkdf2()[2:]), aes()), OTHER_CIPHER),
    ("a set for its parameters", scheme(sequence(PBKDF2, tlv(0x31, tlv(4, bytes(8)) + tlv(2, b"\x08\x00"))), aes()),
     OTHER_CIPHER),
    ("a set for the cipher", scheme(pbkdf2(), tlv(0x31, aes()[2:])), OTHER_CIPHER),
    ("a key that is not encrypted", private_der("prime256v1", 5), OTHER_CIPHER),
    ("a length beyond the end", b"\x30\x81\xff" + scheme(pbkdf2(), aes())[3:], OTHER_CIPHER),
    ("a length without an end", b"\x30\x80" + scheme(pbkdf2(), aes())[3:], OTHER_CIPHER),
    ("a length in nine bytes", b"\x30\x89" + bytes(8) + scheme(pbkdf2(), aes()), OTHER_CIPHER),
    ("two bytes", b"\x30\x00", OTHER_CIPHER),
    ("one byte", b"\x30", OTHER_CIPHER),
    ("a million and one rounds", scheme(pbkdf2((1000001).to_bytes(3, "big")), aes()), TOO_MANY),
    ("two billion rounds", scheme(pbkdf2(b"\x7f\xff\xff\xff"), aes()), TOO_MANY),
    ("rounds in five bytes", scheme(pbkdf2(b"\x00\xff\xff\xff\xff"), aes()), TOO_MANY),
    ("rounds in many bytes", scheme(pbkdf2(bytes(20)), aes()), TOO_MANY),
    ("zeros in place of a key", scheme(pbkdf2(), aes()), CLOSED),
    ("not a whole number of blocks", scheme(pbkdf2(), aes(), tlv(4, bytes(143))), CLOSED),
    ("empty content", scheme(pbkdf2(), aes(), tlv(4, b"")), CLOSED),
]


def inner_keys(curve):
    """Private keys that open with the password but are checked against the public key of number 5, and the findings."""
    group = CURVES[curve]
    five, six = group.public_point(5), group.public_point(6)
    minus_five = (five[0], group.p - five[1])
    other = CURVE_NAMES[1 - CURVE_NAMES.index(curve)]
    compressed = bytes([2 + five[1] % 2]) + five[0].to_bytes(32, "big")
    return [
        ("the right one", private_der(curve, 5, five), None),
        ("without a public key", private_der(curve, 5), None),
        ("with another public key", private_der(curve, 5, six), UNSOUND),
        ("another number", private_der(curve, 6, five), UNSOUND),
        ("the number with the other sign", private_der(curve, group.n - 5, five), UNSOUND),
        ("zero", private_der(curve, 0, five), UNSOUND),
        ("the order", private_der(curve, group.n, five), UNSOUND),
        ("the number and the order", private_der(curve, group.n + 5, five), UNSOUND),
        ("a point off the curve", private_der(curve, 5, (five[0], five[1] ^ 1)), CLOSED),
        ("a point at infinity", private_der(curve, 5, b"\0"), CLOSED),
        ("another sound key", private_der(curve, 6, six), OTHER_KEY),
        ("another number, without a public key", private_der(curve, 6), OTHER_KEY),
        ("the key with the other sign", private_der(curve, group.n - 5, minus_five), OTHER_KEY),
        ("the number on the other curve", private_der(other, 5, CURVES[other].public_point(5)), OTHER_KEY),
        ("a compressed public key", private_der(curve, 5, compressed), OTHER_KEY),
        ("a public key", public_der(curve, five), CLOSED),
        ("nothing", b"", CLOSED),
        ("words", b"not a key at all", CLOSED),
        ("Ed25519", sequence(tlv(2, b"\0"), sequence(bytes.fromhex("06032b6570")), tlv(4, tlv(4, bytes(range(32))))),
         None),
    ]


class PrivateKey(InTemporaryFolder):
    PATH = "keys/privateKey.pem"

    def use(self, content):
        replace(self.folder / self.PATH, content)

    def use_key_five(self, curve):
        point = CURVES[curve].public_point(5)
        replace(self.folder / "keys/publicKey.pem", pem("PUBLIC KEY", public_der(curve, point)))
        replace(self.folder / "keys/publicKeyhash.bin", bytes.fromhex(sha256_hex(coordinates(point))))
        return sha256_hex(coordinates(point))

    def assert_agrees(self, curve, cipher, digest, **options):
        expected = f"keys/publicKey.pem: {curve}, {cipher}, {digest}\nall agrees: 1 pair\n"
        self.assertEqual(self.with_passwords("keys", **options), (0, expected, ""))

    def test_wrong_encodings_are_findings(self):
        for name, der, finding in OTHER_ENCODINGS:
            with self.subTest(name):
                self.use(pem("ENCRYPTED PRIVATE KEY", der))
                self.assert_finds([f"{self.PATH}: {finding}"], "keys")

    def test_damaged_texts_are_findings(self):
        good = (self.folder / self.PATH).read_bytes()
        texts = [
            (b"", "it is empty"),
            (bytes(399), NOT_ONE_BLOCK),
            (good[:-1], NOT_ONE_BLOCK),
            (good + b"\n", NOT_ONE_BLOCK),
            (good.replace(b"\n", b"\r\n"), NOT_ONE_BLOCK),
            (good + good, NOT_ONE_BLOCK),
            (good.ljust(4097), "it has more than 4096 bytes"),
            (pem("PRIVATE KEY", private_der("prime256v1", 5)),
             "it holds a block of the kind PRIVATE KEY, not ENCRYPTED PRIVATE KEY"),
            (b"-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n-----END EC PRIVATE KEY-----\n",
             "it holds a block of the kind EC PRIVATE KEY, not ENCRYPTED PRIVATE KEY"),
            ((self.folder / "keys/publicKey.pem").read_bytes(),
             "it holds a block of the kind PUBLIC KEY, not ENCRYPTED PRIVATE KEY"),
        ]
        for content, finding in texts:
            with self.subTest(content[:60]):
                self.use(content)
                self.assert_finds([f"{self.PATH}: {finding}"], "keys")

    def test_unsound_keys_and_keys_of_other_pairs_are_findings(self):
        for curve in CURVES:
            digest = self.use_key_five(curve)
            for name, plain, finding in inner_keys(curve):
                with self.subTest(name, curve=curve):
                    self.use(encrypted(plain, PASSWORD))
                    if finding:
                        self.assert_finds([f"{self.PATH}: {finding}"], "keys")
                    elif name == "Ed25519":
                        # What openssl says about its soundness differs between versions.
                        status, output, errors = self.with_passwords("keys")
                        self.assertEqual((status, output), (1, ""))
                        self.assertIn(errors, {f"{self.PATH}: {each}\n" for each in (OTHER_KEY, CLOSED, UNSOUND)})
                    else:
                        self.assert_agrees(curve, "AES-256-CBC", digest)

    def test_other_parameters_with_the_two_ciphers_agree(self):
        """As after changing the password with openssl: more rounds, or a longer salt."""
        digest = self.use_key_five("prime256v1")
        plain = private_der("prime256v1", 5, CURVES["prime256v1"].public_point(5))
        for size, cipher in ((16, "AES-128-CBC"), (32, "AES-256-CBC")):
            for choices in ({"rounds": 1}, {"rounds": 4096}, {"salt_size": 16}, {"salt_size": 200}):
                with self.subTest(cipher=cipher, **choices):
                    self.use(encrypted(plain, PASSWORD, key_size=size, **choices))
                    self.assert_agrees("prime256v1", cipher, digest)

    def test_the_name_of_the_other_cipher_is_a_finding(self):
        self.use_key_five("prime256v1")
        plain = private_der("prime256v1", 5, CURVES["prime256v1"].public_point(5))
        self.use(encrypted(plain, PASSWORD, key_size=16, cipher=AES_256))
        self.assert_finds([f"{self.PATH}: {CLOSED}"], "keys")

    def test_the_largest_number_of_rounds_is_accepted(self):
        self.use(pem("ENCRYPTED PRIVATE KEY", encrypted_der(b"no key", PASSWORD, rounds=1000000)))
        self.assert_finds([f"{self.PATH}: {CLOSED}"], "keys")

    def test_each_changed_byte_is_a_finding(self):
        """Wherever the block is changed: in the header, the salt, the initialisation vector or the content."""
        good = (self.folder / self.PATH).read_bytes()
        lines = good.splitlines(keepends=True)
        body = len(lines[0])
        for place in range(body + 1, len(good) - len(lines[-1]) - 8, 23):
            if good[place:place + 1] == b"\n":
                continue
            damaged = good[:place] + (b"A" if good[place:place + 1] != b"A" else b"B") + good[place + 1:]
            self.assertNotEqual(base64.b64decode(b"".join(damaged.splitlines()[1:-1])),
                                base64.b64decode(b"".join(good.splitlines()[1:-1])))
            with self.subTest(place=place):
                self.use(damaged)
                status, output, errors = self.with_passwords("keys")
                self.assertEqual((status, output), (1, ""))
                self.assertEqual(errors.count("\n"), 1)
                self.assertTrue(errors.startswith(f"{self.PATH}: "), errors)

    def test_an_unsound_key_is_a_finding_even_if_openssl_reports_success(self):
        """As version 1.1.1 does, which also prints the public key."""
        tools = self.folder / "tools"
        tools.mkdir()
        openssl = shutil.which("openssl")
        (tools / "openssl").write_text(
            f'#!/bin/sh\ncase "$*" in\n*-check*) printf "Key is invalid\\nDetailed error: invalid private key\\n";'
            f' "{openssl}" pkey -pubout ;;\n*) exec "{openssl}" "$@" ;;\nesac\n')
        (tools / "openssl").chmod(0o755)
        status, output, errors = self.with_passwords("keys", environment={"PATH": f"{tools}:{os.environ['PATH']}"})
        self.assertEqual((status, output, errors), (1, "", f"{self.PATH}: {UNSOUND}\n"))

    def test_a_key_that_others_can_read_is_reported(self):
        warning = f"{self.PATH}: warning: other users may read it\n"
        for mode, expected in ((0o400, ""), (0o600, ""), (0o500, ""), (0o440, warning), (0o404, warning),
                               (0o444, warning), (0o422, ""), (0o411, "")):
            with self.subTest(mode=oct(mode)):
                (self.folder / self.PATH).chmod(mode)
                status, output, errors = self.with_passwords("keys")
                self.assertEqual((status, errors), (0, expected))
                self.assertTrue(output.endswith("\nall agrees: 1 pair\n"))
        # There is no warning about a key that is not checked, and the warning does not replace a finding.
        self.assertEqual(self.run_verify("--public-only", "keys")[2], "")
        (self.folder / self.PATH).chmod(0o644)
        (self.folder / "words.txt").write_text("another\n")
        self.assertEqual(self.with_passwords("keys"), (1, "", warning + f"{self.PATH}: {CLOSED}\n"))

    def test_a_private_key_that_is_missing_or_not_a_regular_file_is_a_finding(self):
        path = self.folder / self.PATH
        path.unlink()
        self.assert_finds([f"{self.PATH}: it is missing"], "keys", status=2)
        path.mkdir()
        self.assert_finds([f"{self.PATH}: it is not a regular file"], "keys")
        path.rmdir()
        os.mkfifo(path)
        self.assert_finds([f"{self.PATH}: it is not a regular file"], "keys")

    def test_the_private_key_is_checked_even_if_the_public_key_is_invalid(self):
        replace(self.folder / "keys/publicKey.pem", b"no key\n")
        wrong = "keys/publicKey.pem: it is not one block of the kind PUBLIC KEY, in lines of 64 characters, " \
                "and nothing else"
        self.assert_finds([wrong], "keys")
        (self.folder / "words.txt").write_text("another\n")
        self.assert_finds([wrong, f"{self.PATH}: {CLOSED}"], "keys")
        replace(self.folder / "keys/publicKey.pem", b"")
        self.use(b"")
        self.assert_finds(["keys/publicKey.pem: it is empty", f"{self.PATH}: it is empty"], "keys")

    def test_keys_of_two_pairs_in_one_folder_are_a_finding(self):
        other = pathlib.Path(self.folder, "other")
        other.mkdir()
        make_pair(other)
        self.use((other / self.PATH).read_bytes())
        self.assert_finds([f"{self.PATH}: {OTHER_KEY}"], "keys")


if __name__ == "__main__":
    unittest.main()
