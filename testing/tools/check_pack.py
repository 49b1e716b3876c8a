#!/usr/bin/env python3
"""Checks an evidence pack the way its verify.txt tells a reader to, without any of this system's code.

Usage: check_pack.py PACK_FOLDER

1. File fingerprints: the SHA-256 of every file in the folder (except signature.json); every copied
   session file must carry the hash that the take (the last entry of ledger.json) records for it.
2. Signature chain: each entry of ledger.json, in order, has its position and parent link, an entry
   hash equal to the SHA-256 of its canonical JSON (RFC 8785) without entry_hash and signature, and
   an Ed25519 signature over that hash text by its contributor's public key from the manifest.
3. The pack's own signature: the names and hashes, sorted by name and hashed together, give the
   digest of signature.json, whose Ed25519 signature verifies with the public key of the
   contributor it names.

Prints "OK" and exits 0 when everything holds; prints the first problem and exits 1 otherwise.
"""

import base64
import hashlib
import json
import math
import os
import re
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

PACK_FILES = {"ledger.json", "certificate.pdf", "verify.txt", "signature.json"}


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


# ---- RFC 8785 canonical JSON -------------------------------------------------------------------


def es_number(value):
    """ECMAScript Number-to-String of a double."""
    if isinstance(value, bool):
        raise TypeError("bool is not a number")
    x = float(value)
    if math.isnan(x) or math.isinf(x):
        fail("non-finite number in an entry")
    if x == 0:
        return "0"
    sign = "-" if x < 0 else ""
    x = abs(x)
    # Shortest round-trip digits and exponent from Python's repr.
    mantissa, _, exp = repr(x).partition("e")
    exp = int(exp) if exp else 0
    int_part, _, frac_part = mantissa.partition(".")
    digits = (int_part + frac_part).lstrip("0")
    point = len(int_part) + exp  # position of the decimal point relative to the digits' start
    if int_part == "0":
        point = exp - (len(frac_part) - len(frac_part.lstrip("0")))
    digits = digits.rstrip("0") or "0"
    k, n = len(digits), point
    if k <= n <= 21:
        return sign + digits + "0" * (n - k)
    if 0 < n <= 21:
        return sign + digits[:n] + "." + digits[n:]
    if -6 < n <= 0:
        return sign + "0." + "0" * (-n) + digits
    e = n - 1
    mant = digits[0] + ("." + digits[1:] if k > 1 else "")
    return sign + mant + "e" + ("+" if e >= 0 else "-") + str(abs(e))


SHORT_ESCAPES = {
    '"': '\\"',
    "\\": "\\\\",
    "\b": "\\b",
    "\f": "\\f",
    "\n": "\\n",
    "\r": "\\r",
    "\t": "\\t",
}


def es_string(s):
    out = ['"']
    for ch in s:
        if ch in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, (int, float)):
        return es_number(value)
    if isinstance(value, str):
        return es_string(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, dict):
        keys = sorted(value.keys(), key=lambda k: k.encode("utf-16-be"))
        return "{" + ",".join(es_string(k) + ":" + canonical(value[k]) for k in keys) + "}"
    fail("unexpected JSON value %r" % (value,))


# ---- checks ------------------------------------------------------------------------------------


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def public_key(text):
    try:
        raw = base64.b64decode(text, validate=True)
    except Exception as e:  # noqa: BLE001
        fail("public key is not base64: %s" % e)
    if len(raw) != 32:
        fail("public key is not 32 bytes")
    return Ed25519PublicKey.from_public_bytes(raw)


def verify_signature(key, signature_text, message, what):
    try:
        signature = base64.b64decode(signature_text, validate=True)
        key.verify(signature, message)
    except (InvalidSignature, ValueError) as e:
        fail("%s: signature does not verify (%s)" % (what, type(e).__name__))


def load_json(path):
    def no_duplicates(pairs):
        seen = {}
        for k, v in pairs:
            if k in seen:
                fail("%s: duplicate member %r" % (path, k))
            seen[k] = v
        return seen

    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"), object_pairs_hook=no_duplicates)


def check(pack):
    names = sorted(n for n in os.listdir(pack) if n != "signature.json")
    for n in os.listdir(pack):
        if not os.path.isfile(os.path.join(pack, n)) or os.path.islink(os.path.join(pack, n)):
            fail("%s is not a plain file" % n)
    for required in ("ledger.json", "certificate.pdf", "signature.json"):
        if not os.path.exists(os.path.join(pack, required)):
            fail("%s is missing" % required)

    ledger = load_json(os.path.join(pack, "ledger.json"))
    manifest = ledger["manifest"]
    entries = ledger["entries"]
    if not entries:
        fail("ledger.json holds no entries")
    keys = {c["contributor_id"]: c["public_key"] for c in manifest["contributors"]}

    # 1. Fingerprints.
    hashes = {n: sha256_file(os.path.join(pack, n)) for n in names}
    take = entries[-1]
    recorded = {}
    for ref in take["content_refs"]:
        # "/" or a backslash separates components: histories made on Windows record Audio\take1.wav.
        parts = [p for p in re.split(r"[/\\]", ref["storage"]["local_path"]) if p not in ("", ".")]
        if parts:
            recorded.setdefault(parts[-1], set()).add(ref["sha256_hash"])
    for n in names:
        if n in PACK_FILES:
            continue
        if hashes[n] not in recorded.get(n, set()):
            fail("%s: SHA-256 %s is not what the take records for it" % (n, hashes[n]))

    # 2. The chain.
    previous_hash = None
    for i, entry in enumerate(entries):
        what = "entry %d (%s)" % (i, entry.get("entry_id"))
        if entry["causal_position"] != i:
            fail("%s: position %r, expected %d" % (what, entry["causal_position"], i))
        expected_parents = [] if previous_hash is None else [previous_hash]
        if entry["parent_entry_hashes"] != expected_parents:
            fail("%s: parent link broken" % what)
        body = {k: v for k, v in entry.items() if k not in ("entry_hash", "signature")}
        entry_hash = hashlib.sha256(canonical(body).encode("utf-8")).hexdigest()
        if entry_hash != entry["entry_hash"]:
            fail("%s: entry hash %s, recomputed %s" % (what, entry["entry_hash"], entry_hash))
        if entry["contributor_id"] not in keys:
            fail("%s: contributor %s is not in the manifest" % (what, entry["contributor_id"]))
        verify_signature(public_key(keys[entry["contributor_id"]]), entry["signature"],
                         entry_hash.encode("ascii"), what)
        previous_hash = entry_hash

    # verify.txt names the take it describes.
    verify_path = os.path.join(pack, "verify.txt")
    if os.path.exists(verify_path):
        with open(verify_path, "rb") as f:
            guide = f.read().decode("utf-8")
        if not guide.endswith("checkpoint: %s\n" % take["entry_id"]):
            fail("verify.txt names another checkpoint")
        if ("work_id: %s\n" % manifest["work_id"]) not in guide:
            fail("verify.txt names another work")

    # 3. The pack's own signature.
    sig = load_json(os.path.join(pack, "signature.json"))
    text = "".join("%s\n%s\n" % (n, hashes[n]) for n in sorted(names, key=lambda s: s.encode("utf-8")))
    digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
    if digest != sig["digest"]:
        fail("pack digest %s, signature.json says %s" % (digest, sig["digest"]))
    signer = sig["signed_by_contributor_id"]
    if signer not in keys:
        fail("pack signer %s is not in the manifest" % signer)
    verify_signature(public_key(keys[signer]), sig["signature"], digest.encode("ascii"), "signature.json")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        check(sys.argv[1])
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    except (KeyError, TypeError, ValueError, UnicodeDecodeError) as e:
        print("FAILED: malformed pack: %r" % (e,))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
