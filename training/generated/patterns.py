"""What each part plays in one bar: drum grooves, bass lines, chord comping and melody.

Every pattern is a function of a `Bar` context (`Play`) and returns the notes of that bar
as offsets in ticks from the bar's start (`TPQ` ticks a quarter note). A beat is `play.beat`
ticks long: a quarter in simple meters, a dotted quarter (three eighths) in compound ones.
Patterns never move notes off their grid for feel: swing and human timing are applied
later, by the song builder and the MIDI writer.
"""

from dataclasses import dataclass, field

TPQ = 480
E = TPQ // 2            # an eighth
S = TPQ // 4            # a sixteenth

# General MIDI percussion.
KICK, RIM, SNARE, CLAP, HAT, PEDAL, OPEN = 36, 37, 38, 39, 42, 44, 46
CRASH, RIDE, BELL, CHINA, TAMB, COWBELL, SHAKER = 49, 51, 53, 52, 54, 56, 70
TOMS = (41, 45, 48, 50)                 # low to high

CHORD_TONES = {"maj": (0, 4, 7), "min": (0, 3, 7), "7": (0, 4, 7, 10), "m7": (0, 3, 7, 10),
               "maj7": (0, 4, 7, 11), "5": (0, 7, 12), "sus4": (0, 5, 7), "dim": (0, 3, 6)}


@dataclass(frozen=True)
class Chord:
    root: int                   # pitch class, key included
    quality: str

    def tones(self):
        return CHORD_TONES[self.quality]


@dataclass
class Play:
    """One bar as a part sees it."""
    beats: int                  # beats in the bar
    beat: int                   # ticks a beat
    chord: Chord                # the chord at the bar line
    changes: list               # [(offset, Chord)] within the bar, the bar line's first
    next_chord: Chord           # the chord at the next bar line
    rng: object                 # random.Random of the song
    energy: float = 1.0         # 0.5 soft .. 1.2 loud
    first: bool = False         # first bar of its section
    last: bool = False          # last bar of its section
    extra: dict = field(default_factory=dict)

    @property
    def length(self):
        return self.beats * self.beat

    @property
    def compound(self):
        return self.beat == 3 * E

    def chord_at(self, offset):
        current = self.chord
        for at, chord in self.changes:
            if at <= offset:
                current = chord
        return current


def groups(beats):
    """How a bar of `beats` beats falls into groups of two and three."""
    return {1: [1], 2: [2], 3: [3], 4: [2, 2], 5: [3, 2], 6: [3, 3], 7: [2, 2, 3]}[beats]


def group_starts(beats):
    starts, at = [], 0
    for g in groups(beats):
        starts.append((at, g))
        at += g
    return starts


def v(level, play, spread=6):
    """A MIDI velocity: `level` (0..1) scaled by the bar's energy, a little random."""
    value = 20 + 100 * level * play.energy + play.rng.uniform(-spread, spread)
    return int(max(1, min(127, value)))


def pitch_near(pc, centre):
    """The pitch of pitch class `pc` nearest `centre`."""
    return centre + ((pc - centre + 6) % 12) - 6


# ---- drums: (offset, note, level) --------------------------------------------------------

def _hats(play, step, note=HAT, accent_beats=True, level=0.45):
    out = []
    for at in range(0, play.length, step):
        on_beat = at % play.beat == 0
        out.append((at, note, level + (0.15 if on_beat and accent_beats else 0)))
    return out


def drums_rock(play):
    out = _hats(play, E)
    for start, size in group_starts(play.beats):
        out.append((start * play.beat, KICK, 0.9))
        out.append(((start + size - 1) * play.beat if size == 3 else (start + 1) * play.beat, SNARE, 0.85))
        if play.rng.random() < 0.3:
            out.append(((start + 1) * play.beat + E, KICK, 0.6))
    return out


def drums_half(play):
    """Half time: the kick on the one, the snare in the middle of the bar."""
    out = _hats(play, E if play.rng.random() < 0.5 else play.beat)
    out.append((0, KICK, 0.9))
    out.append(((play.beats // 2) * play.beat, SNARE, 0.9))
    if play.rng.random() < 0.4:
        out.append(((play.beats - 1) * play.beat + E, KICK, 0.55))
    return out


def drums_double(play):
    """Double time: the kick on every beat and the snare on every "and"."""
    out = [(k * play.beat, KICK, 0.85) for k in range(play.beats)]
    out += [(k * play.beat + play.beat // 2, SNARE, 0.8) for k in range(play.beats)]
    out += [(k * play.beat, CRASH if k == 0 else RIDE, 0.55) for k in range(play.beats)]
    return out


def drums_house(play):
    out = [(k * play.beat, KICK, 0.95) for k in range(play.beats)]
    out += [(k * play.beat + E, OPEN, 0.6) for k in range(play.beats)]
    out += [(k * play.beat, CLAP, 0.75) for k in range(1, play.beats, 2)]
    if play.extra.get("sixteenths"):
        out += [(k * play.beat + S * j, HAT, 0.3) for k in range(play.beats) for j in (1, 3)]
    return out


def drums_offbeat_hats(play):
    """House without its kick: open hats on the offbeats, a shaker between."""
    out = [(k * play.beat + E, OPEN, 0.65) for k in range(play.beats)]
    out += [(k * play.beat + S * j, SHAKER, 0.3) for k in range(play.beats) for j in (1, 3)]
    return out


def drums_one_drop(play):
    """Reggae's one drop: nothing on the one, kick and rim together on three."""
    middle = (play.beats // 2) * play.beat
    out = [(middle, KICK, 0.9), (middle, RIM, 0.85)]
    out += _hats(play, E, level=0.35)
    return out


def drums_steppers(play):
    out = [(k * play.beat, KICK, 0.85) for k in range(play.beats)]
    out += [((play.beats // 2) * play.beat, RIM, 0.85)]
    out += _hats(play, E, level=0.35)
    return out


def drums_backbeat(play):
    """Only the backbeat: claps or snare on two and four, a tambourine with them."""
    out = []
    for start, size in group_starts(play.beats):
        at = (start + size - 1) * play.beat
        out += [(at, CLAP, 0.85), (at, TAMB, 0.5)]
    return out


def drums_funk(play):
    out = _hats(play, S, level=0.35)
    out += [(0, KICK, 0.95), (play.beat + 3 * S, KICK, 0.6), (2 * play.beat + E, KICK, 0.75)]
    for k in range(1, play.beats, 2):
        out.append((k * play.beat, SNARE, 0.9))
    for at in range(S, play.length, S):
        if at % play.beat and play.rng.random() < 0.2:
            out.append((at, SNARE, 0.2))                    # ghost notes
    return [n for n in out if n[0] < play.length]


def drums_swing(play):
    """Jazz ride: ding, ding-a ding, ding-a; the hi-hat's foot on two and four."""
    out = []
    for k in range(play.beats):
        out.append((k * play.beat, RIDE, 0.6 if k % 2 == 0 else 0.7))
        if k % 2 == 1:
            out.append((k * play.beat + E, RIDE, 0.45))
            out.append((k * play.beat, PEDAL, 0.55))
        out.append((k * play.beat, KICK, 0.25))             # feathered
    for at in range(E, play.length, E):
        if play.rng.random() < 0.12:
            out.append((at, SNARE, 0.35))                   # comping
    return out


def drums_shuffle(play):
    third = play.beat // 3
    out = []
    for k in range(play.beats):
        out += [(k * play.beat, HAT, 0.6), (k * play.beat + 2 * third, HAT, 0.4)]
    for start, size in group_starts(play.beats):
        out.append((start * play.beat, KICK, 0.9))
        out.append(((start + 1) * play.beat, SNARE, 0.85))
    return out


def drums_waltz(play):
    out = [(0, KICK, 0.85)]
    out += [(k * play.beat, SNARE if play.extra.get("snare") else RIM, 0.5) for k in range(1, play.beats)]
    out += _hats(play, play.beat, level=0.4)
    return out


def drums_compound(play):
    """6/8 and 12/8: kick and snare on alternate dotted beats, hats on every eighth."""
    out = _hats(play, E, level=0.35)
    for k in range(play.beats):
        out.append((k * play.beat, KICK if k % 2 == 0 else SNARE, 0.85))
    if play.rng.random() < 0.4:
        out.append((play.beat - E, KICK, 0.5))
    return out


def drums_jig(play):
    """A bodhran-like jig: every eighth, accented on the beats, a low drum on each beat."""
    out = [(at, SNARE, 0.7 if at % play.beat == 0 else 0.3) for at in range(0, play.length, E)]
    out += [(k * play.beat, TOMS[0], 0.8) for k in range(play.beats)]
    return out


def drums_dnb(play):
    """Drum and bass two-step: kick on one and the "and" of three, snare on two and four."""
    out = _hats(play, E, level=0.4)
    out += [(0, KICK, 0.95), (2 * play.beat + E, KICK, 0.8)]
    out += [(k * play.beat, SNARE, 0.95) for k in range(1, play.beats, 2)]
    for at in range(S, play.length, S):
        if at % play.beat and play.rng.random() < 0.12:
            out.append((at, SNARE, 0.25))
    return out


def drums_dnb_half(play):
    out = _hats(play, E, level=0.4)
    out += [(0, KICK, 0.95), (play.beat + E, KICK, 0.6), ((play.beats // 2) * play.beat, SNARE, 0.95)]
    return out


def drums_punk(play):
    out = [(at, CRASH if at == 0 else HAT, 0.6 if at % play.beat == 0 else 0.45)
           for at in range(0, play.length, E)]
    for start, size in group_starts(play.beats):
        out.append((start * play.beat, KICK, 0.95))
        out.append(((start + 1) * play.beat, SNARE, 0.95))
        if play.rng.random() < 0.5:
            out.append((start * play.beat + E, KICK, 0.7))
    return out


def drums_metal(play):
    """Double kick on every sixteenth, snare on the backbeat, china on the beats."""
    out = [(at, KICK, 0.8) for at in range(0, play.length, S)]
    out += [(k * play.beat, CHINA if k else CRASH, 0.6) for k in range(play.beats)]
    for start, size in group_starts(play.beats):
        out.append(((start + 1) * play.beat, SNARE, 0.95))
    return out


def drums_blast(play):
    """A blast beat: kick and cymbal on every eighth, snare on every sixteenth between."""
    out = [(at, KICK, 0.8) for at in range(0, play.length, E)]
    out += [(at + S, SNARE, 0.75) for at in range(0, play.length, E)]
    out += [(at, RIDE if at else CRASH, 0.55 if at % play.beat else 0.7) for at in range(0, play.length, E)]
    return out


def drums_hiphop(play):
    out = [(at, HAT, 0.45 if at % play.beat == 0 else 0.3) for at in range(0, play.length, S)]
    out += [(0, KICK, 0.95), (play.beat + 3 * S, KICK, 0.55), (2 * play.beat + E, KICK, 0.8)]
    out += [(k * play.beat, SNARE, 0.9) for k in range(1, play.beats, 2)]
    return [n for n in out if n[0] < play.length]


def drums_march(play):
    out = [(0, KICK, 0.9), (0, CRASH, 0.5)]
    for k in range(1, play.beats):
        out.append((k * play.beat, SNARE, 0.8))
    if play.rng.random() < 0.5:
        out += [(play.length - E + S * j, SNARE, 0.45) for j in range(2)]
    return [n for n in out if n[0] < play.length]


def drums_ska(play):
    out = [(k * play.beat + E, HAT, 0.55) for k in range(play.beats)]
    for start, size in group_starts(play.beats):
        out.append((start * play.beat, KICK, 0.85))
        out.append(((start + 1) * play.beat, SNARE, 0.8))
    return out


DRUMS = {
    "rock": drums_rock, "half": drums_half, "double": drums_double, "house": drums_house,
    "offbeat_hats": drums_offbeat_hats, "one_drop": drums_one_drop, "steppers": drums_steppers,
    "backbeat": drums_backbeat, "funk": drums_funk, "swing": drums_swing, "shuffle": drums_shuffle,
    "waltz": drums_waltz, "compound": drums_compound, "jig": drums_jig, "dnb": drums_dnb,
    "dnb_half": drums_dnb_half, "punk": drums_punk, "metal": drums_metal, "blast": drums_blast,
    "hiphop": drums_hiphop, "march": drums_march, "ska": drums_ska,
}


def fill(play, beats=1):
    """A fill over the last `beats` beats: sixteenths (triplet eighths in compound time)
    down the toms, louder toward the bar line."""
    start = play.length - beats * play.beat
    step = E if play.compound else S
    notes = list(range(start, play.length, step))
    out = []
    for j, at in enumerate(notes):
        drum = SNARE if j < len(notes) // 2 else TOMS[len(TOMS) - 1 - (j * len(TOMS)) // len(notes) % len(TOMS)]
        out.append((at, drum, 0.55 + 0.4 * j / max(1, len(notes) - 1)))
    return out


# ---- bass: (offset, duration, pitch, level, on the one) ------------------------------------

def _root(chord, low=33):
    return pitch_near(chord.root, low + 6)


def bass_held(play):
    """The root held through each chord of the bar."""
    out = []
    edges = [at for at, _ in play.changes] + [play.length]
    for (at, chord), end in zip(play.changes, edges[1:]):
        out.append((at, end - at - 10, _root(chord), 0.75, at == 0))
    return out


def bass_beats(play):
    return [(k * play.beat, play.beat - 30, _root(play.chord_at(k * play.beat)), 0.8 if k == 0 else 0.65,
             k == 0) for k in range(play.beats)]


def bass_eighths(play):
    return [(at, E - 20, _root(play.chord_at(at)), 0.8 if at % play.beat == 0 else 0.6, at == 0)
            for at in range(0, play.length, E)]


def bass_root_fifth(play):
    """Root on the one, the fifth (or root) at the start of each later group."""
    out = []
    for j, (start, size) in enumerate(group_starts(play.beats)):
        chord = play.chord_at(start * play.beat)
        pitch = _root(chord) + (7 if j % 2 else 0)
        out.append((start * play.beat, size * play.beat // 2, pitch, 0.8, start == 0))
    return out


def bass_walking(play):
    """Quarter notes through the chord, the last one a half step from the next root."""
    out = []
    target = _root(play.next_chord)
    for k in range(play.beats):
        chord = play.chord_at(k * play.beat)
        root = _root(chord)
        if k == 0:
            pitch = root
        elif k == play.beats - 1:
            pitch = target + play.rng.choice((-1, 1, -2))
        else:
            pitch = root + play.rng.choice(chord.tones()[1:] + (12 if chord.quality != "5" else 7,))
        out.append((k * play.beat, play.beat - 40, pitch, 0.75 if k == 0 else 0.65, k == 0))
    return out


def bass_syncopated(play):
    """A sixteenth-note line around the root: the one, then off the beat, and now and then
    the next chord's root anticipated a sixteenth or an eighth before the bar line."""
    out = [(0, E + S, _root(play.chord), 0.85, True)]
    spots = [at for at in range(E, play.length - E, S) if at % play.beat]
    for at in sorted(play.rng.sample(spots, min(len(spots), play.rng.randint(2, 4)))):
        chord = play.chord_at(at)
        pitch = _root(chord) + play.rng.choice((0, 0, 7, 12, chord.tones()[1]))
        out.append((at, S + play.rng.choice((0, S)), pitch, 0.65, False))
    if play.extra.get("anticipate"):
        out.append((play.length - play.extra["anticipate"], play.extra["anticipate"] - 10,
                    _root(play.next_chord), 0.75, False))
    return out


def bass_reggae(play):
    """A one-drop bass line: silent on the one, in on the "and" and around three."""
    root = _root(play.chord)
    spots = [at for at in (E, play.beat, play.beat + E, 2 * play.beat, 2 * play.beat + E, 3 * play.beat)
             if at < play.length]
    chosen = sorted(play.rng.sample(spots, min(len(spots), 4)))
    return [(at, E + S, root + play.rng.choice((0, 0, 7, 3 if play.chord.quality == "min" else 4)),
             0.8, False) for at in chosen if at < play.length]


def bass_offbeat(play):
    """House bass on the offbeats."""
    return [(k * play.beat + E, E - 30, _root(play.chord_at(k * play.beat)) + (12 if k % 2 and play.rng.random() < 0.3 else 0),
             0.8, False) for k in range(play.beats)]


def bass_compound(play):
    """Compound time: the root on each dotted beat, an eighth before the next now and then."""
    out = []
    for k in range(play.beats):
        chord = play.chord_at(k * play.beat)
        out.append((k * play.beat, 2 * E - 20, _root(chord) + (7 if k % 2 else 0), 0.8, k == 0))
        if play.rng.random() < 0.3:
            out.append((k * play.beat + 2 * E, E - 20, _root(chord) + 12, 0.55, False))
    return out


def bass_boogie(play):
    """Shuffle boogie: root, fifth, sixth, fifth on the beats and their swung "and"s."""
    out = []
    steps = (0, 7, 9, 7, 0, 7, 10, 9)
    for k in range(play.beats):
        chord = play.chord_at(k * play.beat)
        for j, at in enumerate((0, E)):
            out.append((k * play.beat + at, E - 20, _root(chord) + steps[(2 * k + j) % 8], 0.7, k == 0 and j == 0))
    return out


def bass_reese(play):
    """A long low note for each chord, a syncopated restatement before the bar ends."""
    root = _root(play.chord, low=28)
    out = [(0, play.length // 2 + E, root, 0.85, True)]
    if play.rng.random() < 0.6:
        out.append((play.length // 2 + E + E, play.length // 2 - 2 * E - 10, root + play.rng.choice((0, 12, 7)), 0.7, False))
    return out


def bass_arpeggio(play):
    """Sixteenths up and down the chord (a synth bass or arpeggiator)."""
    out = []
    for j, at in enumerate(range(0, play.length, S)):
        chord = play.chord_at(at)
        tones = chord.tones() + (12,)
        out.append((at, S - 10, _root(chord) + tones[j % len(tones)], 0.7 if at % play.beat else 0.85, at == 0))
    return out


def bass_gallop(play):
    """Metal gallop: eighth and two sixteenths on each beat, palm-muted root."""
    out = []
    for k in range(play.beats):
        root = _root(play.chord_at(k * play.beat), low=28)
        for at in (0, E, E + S):
            out.append((k * play.beat + at, S - 10 if at else E - 20, root, 0.8 if at == 0 else 0.6, k == 0 and at == 0))
    return out


BASS = {
    "held": bass_held, "beats": bass_beats, "eighths": bass_eighths, "root_fifth": bass_root_fifth,
    "walking": bass_walking, "syncopated": bass_syncopated, "reggae": bass_reggae,
    "offbeat": bass_offbeat, "compound": bass_compound, "boogie": bass_boogie, "reese": bass_reese,
    "arpeggio": bass_arpeggio, "gallop": bass_gallop,
}


# ---- chords: (offset, duration, [pitches], level) -------------------------------------------

def voicing(chord, centre=60, size=3):
    tones = chord.tones()
    pitches = sorted(pitch_near(chord.root + t, centre) for t in tones)
    return pitches[:size] if size < len(pitches) else pitches


def comp_block(play):
    """A chord at each change, held to the next (held notes)."""
    out = []
    edges = [at for at, _ in play.changes] + [play.length]
    for (at, chord), end in zip(play.changes, edges[1:]):
        out.append((at, end - at - 15, voicing(chord, size=4), 0.6))
    return out


def comp_pulse(play):
    return [(k * play.beat, play.beat - 40, voicing(play.chord_at(k * play.beat)), 0.6 if k else 0.7)
            for k in range(play.beats)]


def comp_eighths(play):
    """Power chords on every eighth, accented on the beats (rock, punk)."""
    return [(at, E - 25, [_root(play.chord_at(at), 40) + i for i in (0, 7, 12)],
             0.75 if at % play.beat == 0 else 0.55) for at in range(0, play.length, E)]


def comp_tremolo(play):
    return [(at, S - 10, [_root(play.chord_at(at), 40) + i for i in (0, 7)], 0.7 if at % play.beat == 0 else 0.5)
            for at in range(0, play.length, S)]


def comp_skank(play):
    """Reggae: short chords on the backbeat."""
    out = []
    for start, size in group_starts(play.beats):
        at = (start + size - 1) * play.beat
        out.append((at, S + 40, voicing(play.chord_at(at), 64), 0.65))
    return out


def comp_upstrokes(play):
    """Ska and house stabs: a short chord on every "and"."""
    return [(k * play.beat + E, S + 30, voicing(play.chord_at(k * play.beat), 64), 0.65)
            for k in range(play.beats)]


def comp_bubble(play):
    """A reggae organ bubble: the chord's low notes on the "and"s, its top on the beats."""
    out = []
    for k in range(play.beats):
        chord = play.chord_at(k * play.beat)
        pitches = voicing(chord, 58)
        out.append((k * play.beat, E - 20, pitches[-1:], 0.35))
        out.append((k * play.beat + E, E - 20, pitches[:2], 0.5))
    return out


def comp_anticipated(play):
    """Chords on the one and the "and" of two, the next bar's chord pushed an eighth early."""
    out = []
    if not play.extra.get("anticipated_in"):
        out.append((0, play.beat + E - 20, voicing(play.chord, size=4), 0.7))
    out.append((play.beat + E, E, voicing(play.chord_at(play.beat + E), size=4), 0.55))
    if play.extra.get("anticipate"):
        early = play.extra["anticipate"]
        out.append((play.length - early, early + play.beat - 20, voicing(play.next_chord, size=4), 0.7))
    else:
        out.append(((play.beats - 1) * play.beat, play.beat - 30, voicing(play.chord_at(play.length - 1), size=4), 0.55))
    return [n for n in out if n[0] < play.length]


def comp_arpeggio(play):
    """Broken chords in eighths (triplet eighths in compound time), low to high and back."""
    out = []
    for j, at in enumerate(range(0, play.length, E)):
        chord = play.chord_at(at)
        low = voicing(chord, 55)
        line = [low[0] - 12, low[0], low[1], low[2], low[0] + 12, low[2]]
        out.append((at, E * 2, [line[j % len(line)]], 0.55 if at % play.beat else 0.7))
    return out


def comp_picking(play):
    """Travis picking: the thumb on the beats (root, then fifth), the fingers between."""
    out = []
    for k in range(play.beats):
        chord = play.chord_at(k * play.beat)
        low = voicing(chord, 52)
        out.append((k * play.beat, play.beat - 20, [pitch_near(chord.root + (7 if k % 2 else 0), 45)], 0.7))
        for j, at in enumerate(range(E, play.beat, E)):
            out.append((k * play.beat + at, E, [low[(k + j) % len(low)] + 12], 0.5))
    return out


def comp_strum(play):
    """Down, down-up, up-down-up: the common pop strum."""
    hits = (0, 1, 1.5, 2.5, 3, 3.5)
    out = []
    for h in hits:
        at = int(h * play.beat)
        if at < play.length:
            out.append((at, E - 10, voicing(play.chord_at(at), 57, size=4), 0.7 if h == int(h) else 0.5))
    return out


def comp_pah(play):
    """Waltz and march: chords on every beat but the one."""
    return [(k * play.beat, play.beat // 2, voicing(play.chord_at(k * play.beat), 62), 0.5)
            for k in range(1, play.beats)]


def comp_offbeat_pah(play):
    """Oom-pah in two: the chord on each "and"."""
    return [(k * play.beat + play.beat // 2, play.beat // 2 - 20, voicing(play.chord_at(k * play.beat), 62), 0.5)
            for k in range(play.beats)]


def comp_jazz(play):
    """Comping: shell chords on a Charleston rhythm or a few swung "and"s."""
    out = []
    spots = [0, play.beat + E] if play.rng.random() < 0.5 else sorted(
        play.rng.sample(range(0, play.length, E), min(3, play.beats)))
    for at in spots:
        chord = play.chord_at(at)
        out.append((at, E + 60, voicing(chord, 60, size=4)[1:], 0.5))
    return out


def comp_pad(play):
    """A pad: the chord held through the whole bar (or across changes)."""
    return [(at, (end - at) - 5, voicing(chord, 60, size=4), 0.45)
            for (at, chord), end in zip(play.changes, [a for a, _ in play.changes[1:]] + [play.length])]


COMP = {
    "block": comp_block, "pulse": comp_pulse, "eighths": comp_eighths, "tremolo": comp_tremolo,
    "skank": comp_skank, "upstrokes": comp_upstrokes, "bubble": comp_bubble,
    "anticipated": comp_anticipated, "arpeggio": comp_arpeggio, "picking": comp_picking,
    "strum": comp_strum, "pah": comp_pah, "offbeat_pah": comp_offbeat_pah, "jazz": comp_jazz,
    "pad": comp_pad,
}


# ---- melody: (offset, duration, pitch, level) ----------------------------------------------

SCALES = {"major": (0, 2, 4, 5, 7, 9, 11), "minor": (0, 2, 3, 5, 7, 8, 10)}
CELLS_SIMPLE = ((1,), (0.5, 0.5), (0.75, 0.25), (1.5, 0.5), (0.5, 1, 0.5), (2,))
CELLS_COMPOUND = ((1,), (2 / 3, 1 / 3), (1 / 3, 1 / 3, 1 / 3), (1,))


def melody(play, state):
    """A stepwise tune on the scale, landing on a chord tone at each bar line; rests now and
    then. `state` carries the last pitch from bar to bar."""
    out = []
    scale = SCALES[state["scale"]]
    key = state["key"]
    pitches = [key + 12 * o + s for o in range(4, 7) for s in scale]
    pitches = [p for p in pitches if 60 <= p <= 84]
    at = 0
    cells = CELLS_COMPOUND if play.compound else CELLS_SIMPLE
    while at < play.length:
        cell = play.rng.choice(cells)
        for part in cell:
            length = int(round(part * play.beat))
            if at >= play.length:
                break
            if play.rng.random() < 0.15:
                at += length
                continue
            chord = play.chord_at(at)
            last = state.get("pitch", 72)
            if at % play.beat == 0:
                targets = [p for p in pitches if (p - chord.root) % 12 in chord.tones()]
            else:
                targets = pitches
            near = sorted(targets, key=lambda p: (abs(p - last) if abs(p - last) > 0 else 3) + play.rng.random() * 3)
            pitch = near[0]
            state["pitch"] = pitch
            out.append((at, max(60, min(length, play.length - at) - 20), pitch, 0.6 if at % play.beat else 0.7))
            at += length
    return out
