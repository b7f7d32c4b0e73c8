#!/usr/bin/env python3
"""Writes the schema descriptor fixtures of the mirror tests, with hashes computed here.

The hash of a descriptor is the SHA-256 of the canonical JSON of its scoped members. This file
computes it on its own, without the program's writer, so that the tests compare two
independent implementations byte for byte:

- object keys sorted by UTF-16 code units (Python sorts by code points; the two differ for
  characters above U+FFFF against U+E000..U+FFFF, which the fixtures contain on purpose);
- strings escape only '"', '\\' and control characters (\\b \\t \\n \\f \\r, else \\u00xx);
- reals in shortest round-trip digits laid out as ECMAScript's Number::toString does, with ".0"
  added where that would print an integer: Python's repr gives the digits, the layout is redone
  here (repr writes 1e+16 where the canonical form is 10000000000000000.0).

Run from the repository root: python3 tests/support/mirror/make_descriptors.py
"""

import copy
import hashlib
import json
import math
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "mirror", "data")


def canonical_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\b":
            out.append("\\b")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\f":
            out.append("\\f")
        elif ch == "\r":
            out.append("\\r")
        elif code < 0x20:
            out.append("\\u%04x" % code)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical_real(value):
    if value == 0:
        return "-0.0" if math.copysign(1.0, value) < 0 else "0.0"
    sign = "-" if value < 0 else ""
    text = repr(abs(value))
    mantissa, _, exponent = text.partition("e")
    exponent = int(exponent) if exponent else 0
    whole, _, fraction = mantissa.partition(".")
    digits = whole + fraction
    point = len(whole) + exponent  # the decimal point sits after this many digits
    stripped = digits.lstrip("0")
    point -= len(digits) - len(stripped)
    digits = stripped.rstrip("0") or "0"
    k, n = len(digits), point
    if k <= n <= 21:
        body = digits + "0" * (n - k) + ".0"
    elif 0 < n <= 21:
        body = digits[:n] + "." + digits[n:]
    elif -6 < n <= 0:
        body = "0." + "0" * (-n) + digits
    else:
        body = digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if n - 1 >= 0 else "-") + str(abs(n - 1))
    return sign + body


def canonical(value):
    if isinstance(value, dict):
        members = sorted(value.items(), key=lambda item: item[0].encode("utf-16-be"))
        return "{" + ",".join(canonical_string(k) + ":" + canonical(v) for k, v in members) + "}"
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return canonical_real(value)
    if isinstance(value, str):
        return canonical_string(value)
    raise TypeError(type(value))


def scoped_text(descriptor):
    return canonical({key: descriptor[key] for key in descriptor["schemaHashScope"]})


def seal(descriptor):
    text = scoped_text(descriptor)
    descriptor["schemaHash"] = hashlib.sha256(text.encode("utf-8")).hexdigest()
    return text


def column(affinity, path, encoding="identity", **flags):
    spec = {"affinity": affinity, "sourcePath": path, "encoding": encoding}
    spec.update(flags)
    return spec


def base_descriptor():
    return {
        "protocolVersion": 1,
        "minimumSchemaEngineVersion": 1,
        "storageMode": "declared_columns_plus_data_json",
        "typeInference": "forbidden",
        "rawSqlFromBackend": "forbidden",
        "unknownFieldAction": "reject_schema_and_refresh_manifest",
        "jsonEncoding": "utf8_json_text",
        "schemaHashAlgorithm": "sha256_canonical_json",
        "revision": 7,
        "schemaHash": "",
        "schemaHashScope": ["protocolVersion", "revision", "tables", "projection"],
        "projection": {
            "weights": {"base": 1.0, "half": 0.5, "large": 1e21, "sixteen": 1e16, "tiny": 1e-7,
                        "precise": 123456789.125, "negative": -2.5, "whole": 3},
            "collation": {"\uff5e": "fullwidth tilde", "\U0001f600": "emoji", "Z": 1, "a": 2,
                          "\u00e7": "Türkçe ışık"},
            "escapes": "quote \" backslash \\ slash / tab \t newline \n bell \u0007 unit \u001f",
            "flags": [True, False, None],
        },
        "tables": {
            "customers": {
                "primaryKey": ["sourceID"],
                "columns": {
                    "sourceID": column("INTEGER", "sourceID", primaryKey=True),
                    "sourceVersion": column("TEXT", "sourceVersion"),
                    "sourceUpdatedAt": column("TEXT", "sourceUpdatedAt"),
                    "fullName": column("TEXT", "data.fullName"),
                    "phone": column("TEXT", "data.contact.phone", nullable=True),
                    "vip": column("INTEGER", "data.vip", "boolean_integer"),
                    "dataJson": column("TEXT", "data", "json"),
                },
                "indexes": [{"name": "customers_by_phone", "columns": ["phone"]}],
            },
            "order_lines": {
                "primaryKey": ["sourceID", "lineNo"],
                "columns": {
                    "sourceID": column("INTEGER", "sourceID", primaryKey=True),
                    "lineNo": column("INTEGER", "data.lineNo", primaryKey=True),
                    "sourceVersion": column("TEXT", "sourceVersion"),
                    "sourceUpdatedAt": column("TEXT", "sourceUpdatedAt"),
                    "amount": column("REAL", "data.amount"),
                    "dataJson": column("TEXT", "data", "json"),
                },
                "indexes": [{"name": "order_lines_amount", "columns": ["amount", "lineNo"], "unique": False}],
            },
        },
        "exampleRows": {
            "synthetic": True,
            "persistToBusinessTables": False,
            "items": {
                "customers": {"sourceID": 1, "sourceVersion": "1", "sourceUpdatedAt": "2024-01-01T00:00:00.000Z",
                              "syncedAt": "2024-01-01T00:00:00.000Z", "isDeleted": False,
                              "data": {"fullName": "Örnek Müşteri", "vip": True, "contact": {"phone": None}}},
                "order_lines": {"sourceID": 1, "sourceVersion": "1", "sourceUpdatedAt": "2024-01-01T00:00:00.000Z",
                                "syncedAt": "2024-01-01T00:00:00.000Z", "isDeleted": False,
                                "data": {"lineNo": 1, "amount": 1.0}},
            },
        },
        "notHashed": {"anything": "goes"},
    }


def reorder(value):
    """The same value with every object's members in reverse order."""
    if isinstance(value, dict):
        return {k: reorder(v) for k, v in reversed(list(value.items()))}
    if isinstance(value, list):
        return [reorder(v) for v in value]
    return value


def write(name, descriptor, text):
    with open(os.path.join(OUT, name + ".json"), "w", encoding="utf-8") as f:
        json.dump(descriptor, f, ensure_ascii=False, indent=2)
        f.write("\n")
    with open(os.path.join(OUT, name + ".canonical"), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    os.makedirs(OUT, exist_ok=True)
    descriptor = base_descriptor()
    text = seal(descriptor)
    write("descriptor_full", descriptor, text)

    # Same content, every member order reversed: the hash must not change.
    reordered = reorder(copy.deepcopy(descriptor))
    assert scoped_text(reordered) == text
    write("descriptor_reordered", reordered, text)

    # One scoped value changed after sealing: the hash check must fail.
    tampered = copy.deepcopy(descriptor)
    tampered["projection"]["weights"]["base"] = 1.5
    write("descriptor_tampered", tampered, scoped_text(tampered))


if __name__ == "__main__":
    main()
