#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks split's pairing of a real conversation against what its client saw.

    check_pairing.py SPLIT_JSON CLIENT_OUTPUT (timed|untimed)

SPLIT_JSON is split -j's array; CLIENT_OUTPUT what the example client
printed, a line per reply in the order it read them ("op N CONTEXT: ...").
Every reply must name a request of its connection with its op and context,
with a latency exactly when the capture has times; no request may be left
unanswered; and the replies, in order, must be those the client printed.
"""
import json
import sys


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("timed", "untimed"):
        sys.exit(__doc__)
    items = json.load(open(sys.argv[1], encoding="utf-8"))
    printed = [line.split(":")[0] for line in open(sys.argv[2], encoding="utf-8").read().splitlines()]
    timed = sys.argv[3] == "timed"
    faults = []
    messages = {item["index"]: item for item in items if "header" in item and "index" in item}
    replies = []
    for item in items:
        if "unanswered" in item:
            faults.append(f"message {item['unanswered']['index']} was left unanswered")
        if item.get("direction") != "reply" or "index" not in item:
            continue
        request = messages.get(item.get("reply_to"))
        if request is None:
            faults.append(f"reply {item['index']} names no request: {item.get('pairing')}")
            continue
        for key in ("op", "client_context"):
            if request["header"][key] != item["header"][key]:
                faults.append(f"reply {item['index']} and its request {request['index']} differ in {key}")
        if request["connection"] != item["connection"] or request["direction"] != "request":
            faults.append(f"reply {item['index']} is paired with message {request['index']}, not a request of its connection")
        if timed != isinstance(item.get("latency"), (int, float)):
            faults.append(f"reply {item['index']} has latency {item.get('latency')!r} in a {sys.argv[3]} capture")
        context = bytes.fromhex(item["header"]["client_context"]).decode("ascii", "replace")
        replies.append(f"op {item['header']['op']} {context}")
    if replies != printed:
        faults.append(f"the replies paired {replies} are not those the client read {printed}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
