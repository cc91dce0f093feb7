#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Validates what dnssd-ipc wrote against its JSON Schema, with jsonschema.

    validate_json.py SCHEMAS OUTPUT [FILE]

SCHEMAS is the folder of the schemas; OUTPUT names the output: decode (one
document), split (one array) or events (one object a line, as the relay
writes them). FILE, or standard input, holds what the tool wrote. Every
failure is printed, with where it is; the exit status is 1 when there is one.
"""
import json
import pathlib
import sys

import jsonschema

SCHEMAS = {"decode": "dnssd-ipc-decode", "split": "dnssd-ipc-split", "events": "dnssd-ipc-event"}


def validator(folder, output):
    store = {}
    for path in pathlib.Path(folder).resolve().glob("*.schema.json"):
        store[path.as_uri()] = json.loads(path.read_text())
    path = (pathlib.Path(folder) / (SCHEMAS[output] + ".schema.json")).resolve()
    schema = store[path.as_uri()]
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    resolver = jsonschema.RefResolver(base_uri=path.as_uri(), referrer=schema, store=store)
    return cls(schema, resolver=resolver, format_checker=cls.FORMAT_CHECKER)


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in SCHEMAS:
        sys.exit(__doc__)
    check = validator(sys.argv[1], sys.argv[2])
    text = open(sys.argv[3], encoding="utf-8").read() if len(sys.argv) == 4 else sys.stdin.read()
    documents = []
    try:
        if sys.argv[2] == "events":
            documents = [(f"line {n}", json.loads(line)) for n, line in enumerate(text.splitlines(), 1) if line]
        else:
            documents = [("document", json.loads(text))]
    except json.JSONDecodeError as error:
        print(f"not JSON: {error}")
        return 1
    failures = 0
    for where, document in documents:
        for error in check.iter_errors(document):
            failures += 1
            place = "/".join(str(part) for part in error.absolute_path)
            print(f"{where}: /{place}: {error.message}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
