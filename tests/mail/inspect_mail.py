#!/usr/bin/python3
"""Prints a message as the tests check it, parsed by Python's email package: headers, then the
part tree with content types, charsets, Content-IDs, dispositions, file names and the SHA-256
of each decoded payload, and the decoded texts."""
import email
import email.policy
import hashlib
import json
import sys

msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
out = {"headers": {k: str(v) for k, v in msg.items()}, "defects": [], "parts": []}


def walk(part, depth):
    out["defects"] += [str(d) for d in part.defects]
    entry = {
        "depth": depth,
        "type": part.get_content_type(),
        "charset": part.get_content_charset() or "",
        "cte": (part.get("Content-Transfer-Encoding") or "").lower(),
        "cid": part.get("Content-ID") or "",
        "disposition": part.get_content_disposition() or "",
        "filename": part.get_filename() or "",
        "param_type": part.get_param("type") or "",
    }
    if part.is_multipart():
        out["parts"].append(entry)
        for p in part.iter_parts():
            walk(p, depth + 1)
        return
    payload = part.get_payload(decode=True) or b""
    entry["sha256"] = hashlib.sha256(payload).hexdigest()
    if part.get_content_maintype() == "text":
        entry["text"] = part.get_content()
    out["parts"].append(entry)


walk(msg, 0)
print(json.dumps(out))
