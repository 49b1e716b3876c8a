#!/usr/bin/python3
"""Opens a key backup file on its own, without any of our C++ code.

Usage: open_key_backup.py BACKUP_FILE EXPECTED_PUBLIC_KEY_BASE64 PASSPHRASE_FILE
The passphrase is the whole content of PASSPHRASE_FILE (its bytes, nothing stripped).

Derives the file key with Argon2id (version 0x13) from the parameters the file names, decrypts the
sealed key with XChaCha20-Poly1305 over the associated data contributor_id, NUL, work_id, and checks
that the decrypted seed's Ed25519 public key equals both the file's public_key and the expected one.
Exit status 0 when all of that holds; 1 with a reason on standard error otherwise.
"""

import base64
import binascii
import json
import sys

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt
from nacl.exceptions import CryptoError
from nacl.signing import SigningKey


def b64(text: str) -> bytes:
    return base64.b64decode(text.encode("ascii"), validate=True)


def fail(reason: str) -> None:
    print(f"open_key_backup: {reason}", file=sys.stderr)
    sys.exit(1)


def main() -> None:
    if len(sys.argv) != 4:
        fail("usage: open_key_backup.py BACKUP_FILE EXPECTED_PUBLIC_KEY_BASE64 PASSPHRASE_FILE")
    path, expected_public = sys.argv[1], sys.argv[2]
    with open(sys.argv[3], "rb") as f:
        passphrase = f.read()

    with open(path, "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))

    expected_members = [
        "format", "version", "work_id", "project_title", "contributor_id", "display_name",
        "public_key", "key_created_at", "backed_up_at", "kdf", "nonce", "ciphertext",
    ]
    if list(doc.keys()) != expected_members:
        fail(f"unexpected members or order: {list(doc.keys())}")
    if doc["format"] != "tamsel-key-backup" or doc["version"] != 1:
        fail("wrong format tag or version")

    kdf = doc["kdf"]
    if list(kdf.keys()) != ["algorithm", "salt", "memory_kib", "iterations", "parallelism"]:
        fail(f"unexpected kdf members: {list(kdf.keys())}")
    if kdf["algorithm"] != "argon2id":
        fail(f"unexpected kdf algorithm {kdf['algorithm']}")

    try:
        salt = b64(kdf["salt"])
        nonce = b64(doc["nonce"])
        sealed = b64(doc["ciphertext"])
    except binascii.Error as e:
        fail(f"bad base64: {e}")
    if len(salt) != 16 or len(nonce) != 24:
        fail(f"salt of {len(salt)} bytes or nonce of {len(nonce)} bytes")

    key = hash_secret_raw(
        secret=passphrase,
        salt=salt,
        time_cost=kdf["iterations"],
        memory_cost=kdf["memory_kib"],
        parallelism=kdf["parallelism"],
        hash_len=32,
        type=Type.ID,
        version=19,
    )
    aad = doc["contributor_id"].encode("utf-8") + b"\x00" + doc["work_id"].encode("utf-8")
    try:
        secret_text = crypto_aead_xchacha20poly1305_ietf_decrypt(sealed, aad, nonce, key)
    except CryptoError:
        fail("decryption failed")

    seed = b64(secret_text.decode("ascii"))
    if len(seed) != 32:
        fail(f"seed of {len(seed)} bytes")
    public = base64.b64encode(bytes(SigningKey(seed).verify_key)).decode("ascii")
    if public != doc["public_key"]:
        fail(f"public key {public} differs from the file's {doc['public_key']}")
    if public != expected_public:
        fail(f"public key {public} differs from the expected {expected_public}")
    print("ok")


if __name__ == "__main__":
    main()
