"""Reads a vCard file with python3-vobject and prints each card's properties as JSON, so that
a test can compare what another program sees with what was written."""
import json
import sys

import vobject


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        text = f.read()
    cards = []
    for card in vobject.readComponents(text):
        out = {}
        for child in card.getChildren():
            name = child.name.upper()
            value = child.value
            if name == "N":
                value = [value.family, value.given, value.additional, value.prefix, value.suffix]
            elif name == "ADR":
                value = [value.box, value.extended, value.street, value.city, value.region,
                         value.code, value.country]
            elif name == "ORG" and isinstance(value, list):
                value = value[0] if len(value) == 1 else value
            elif name == "CATEGORIES" and isinstance(value, str):
                value = [value]
            elif not isinstance(value, (str, list)):
                value = str(value)
            params = {k.upper(): v for k, v in child.params.items()}
            out.setdefault(name, []).append({"value": value, "params": params})
        cards.append(out)
    json.dump(cards, sys.stdout, ensure_ascii=False)


main()
