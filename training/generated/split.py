"""Which generated songs train the beat model, which tune it and which only test it.

Songs are held out two ways: every song of a held-out template is a test song (styles never
heard in training), and of the other templates' songs a fixed share, chosen by a hash of
their names, tests and another tunes, so each shared template has songs in every part.
A song's name is `TEMPLATE-NNN`, NNN its seed.
"""

import hashlib
import math

from .templates import TEMPLATES

TEST = 0.15
VALIDATION = 0.06


def _order(name):
    return hashlib.sha256(f"kinetra generated split 1:{name}".encode()).digest()


def songs(per_template, per_held_out):
    """[(song name, template name, seed, part)]: `per_template` songs of each shared template,
    `per_held_out` of each held-out one."""
    out = []
    for t in TEMPLATES:
        count = per_held_out if t.held_out else per_template
        names = [(f"{t.name}-{k:03d}", k) for k in range(count)]
        if t.held_out:
            out += [(n, t.name, k, "test") for n, k in names]
            continue
        ranked = sorted(names, key=lambda nk: _order(nk[0]))
        tests = max(1, math.ceil(count * TEST)) if count >= 3 else 0
        valid = max(1, round(count * VALIDATION)) if count >= 3 else 0
        part = {n: "test" if r < tests else "validation" if r < tests + valid else "train"
                for r, (n, _) in enumerate(ranked)}
        out += [(n, t.name, k, part[n]) for n, k in names]
    return out
