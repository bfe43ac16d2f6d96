"""One song drawn from a style template and a seed: its form, bars, harmony, tempo map and
notes, and the beats a listener feels, known by construction.

Time is counted in ticks (`TPQ` a quarter) from the line of the first bar the song touches.
A song may start before bar 1 (a pickup: bar 0 is then sounded only from `origin` on), and
its bars may differ in length (a bar of two beats closing a phrase). The tempo map is a list
of (tick, microseconds a quarter), constant between entries, exactly as a MIDI file holds it:
ritardando, accelerando, steps and rubato are drawn as one entry an eighth. The truth is the
grid of the bars' beats put through that map; swing and human timing move notes, never the
grid.
"""

import bisect
import math
import random
from dataclasses import dataclass, field

from . import patterns as pt
from .templates import MINOR_FAMILIES, PROGRESSIONS, template as find_template

TPQ = pt.TPQ
EIGHTH = pt.E
SECONDS = (35.0, 70.0)          # how long a song is, roughly
CHANNELS = {"bass": 0, "comp": 1, "comp2": 2, "melody": 3, "drums": 9}
BACKBEAT_DRUMS = {pt.SNARE, pt.CLAP, pt.RIM}


@dataclass
class Bar:
    index: int                  # 0 for a pickup bar, then 1, 2, ...
    start: int                  # tick of its line
    beats: int
    beat: int                   # ticks a beat
    section: int                # index into Song.sections

    @property
    def length(self):
        return self.beats * self.beat


@dataclass
class Section:
    kind: str                   # intro, verse, chorus, breakdown, outro
    bars: int
    drums: object               # a groove of patterns.DRUMS, or None
    progression: tuple
    rate: str                   # chords: "bar" (one a bar), "two" (one in two bars), "half"
    bass: object
    comp: str
    comp2: object
    melody: bool
    energy: float
    fill: int = 0               # beats of fill ending it
    stop: bool = False          # its last bar: everyone on the one, then silence
    short_last: bool = False    # its last bar has two beats


@dataclass
class Note:
    tick: int
    length: int
    channel: int
    pitch: int
    velocity: int
    part: str
    one: bool                   # written on the bar line


@dataclass
class Song:
    name: str
    template: str
    meter: str
    bpm: float                  # felt beats a minute at the start
    key: int
    scale: str
    sections: list
    bars: list
    tempo: list                 # [(tick, microseconds a quarter)]
    notes: list = field(default_factory=list)
    programs: dict = field(default_factory=dict)
    origin: int = 0             # tick of the first sound (before bar 1 after a pickup)
    last_beat: int = 0          # tick of the last beat felt
    swing: float = 0.5
    jitter_ms: float = 0.0
    laid_back_ms: float = 0.0
    tags: list = field(default_factory=list)
    tempo_shape: str = "steady"
    pickup: int = 0             # ticks sounded before bar 1

    def __post_init__(self):
        self._marks = [t for t, _ in self.tempo]
        self._starts = [0.0]
        for (t0, us), (t1, _) in zip(self.tempo, self.tempo[1:]):
            self._starts.append(self._starts[-1] + (t1 - t0) * us / 1e6 / TPQ)

    def clock(self, tick):
        """Seconds from tick 0 to `tick` under the tempo map."""
        k = bisect.bisect_right(self._marks, tick) - 1
        return self._starts[k] + (tick - self._marks[k]) * self.tempo[k][1] / 1e6 / TPQ

    def seconds(self, tick):
        """Seconds from the first sound to `tick`."""
        return self.clock(tick) - self.clock(self.origin)

    def truth_ticks(self):
        """[(tick, position in the bar)] of every beat felt, pickup beats included."""
        out = []
        for bar in self.bars:
            for k in range(bar.beats):
                tick = bar.start + k * bar.beat
                if self.origin <= tick <= self.last_beat:
                    out.append((tick, k + 1))
        return out

    def truth(self):
        """[(seconds from the first sound, position in the bar)] of every beat felt."""
        return [(self.seconds(t), p) for t, p in self.truth_ticks()]

    def end_tick(self):
        return max(n.tick + n.length for n in self.notes)

    def has_drums(self):
        return any(n.part == "drums" for n in self.notes)


# ---- form --------------------------------------------------------------------------------

def _form(t, rng, beats, beat, bpm, drums):
    """The sections, their lengths in bars filling about SECONDS."""
    bar_seconds = beats * 60 / bpm
    phrase = 8 if bar_seconds < 2.2 else 4 if bar_seconds < 4.5 else 2
    wanted = rng.uniform(*SECONDS) / bar_seconds
    family = rng.choice(t.progressions)
    progs = PROGRESSIONS[family]
    verse, chorus = rng.choice(progs), rng.choice(progs)
    kinds = ["intro", "verse", "chorus"]
    if drums and rng.random() < t.breakdown:
        kinds.append("breakdown")
    kinds += ["verse", "chorus", "chorus", "verse", "chorus"]
    sections, total = [], 0
    for kind in kinds:
        if total >= wanted - phrase / 2 and len(sections) >= 2:
            break
        size = max(1, phrase // 2) if kind in ("intro", "breakdown") else phrase
        groove = drums
        if kind == "intro" and (rng.random() < t.bare_intro):
            groove = None
        if kind == "breakdown":
            groove = None
        progression = {"verse": verse, "chorus": chorus}.get(kind, rng.choice((verse, chorus)))
        if groove and t.other_drums and kind in ("verse", "chorus") and sections and rng.random() < 0.5:
            # The same harmony again under other drums.
            groove = rng.choice(t.other_drums)
            progression = sections[-1].progression
        rate = "bar"
        r = rng.random()
        if r < 0.15 and phrase >= 4:
            rate = "two"
        elif r < 0.3 and beats == 4:
            rate = "half"
        bass = rng.choice(t.bass) if t.bass else None
        sections.append(Section(
            kind=kind, bars=size, drums=groove, progression=progression, rate=rate,
            bass=None if kind == "breakdown" and rng.random() < 0.5 else bass,
            comp=rng.choice(t.comp), comp2=rng.choice(t.comp2) if t.comp2 and rng.random() < 0.5 else None,
            melody=kind in ("verse", "chorus"),
            energy={"intro": 0.7, "verse": 0.85, "chorus": 1.0, "breakdown": 0.6}[kind]))
        total += size
    # Fills, stops and short bars close sections that another follows.
    for k, s in enumerate(sections[:-1]):
        if s.drums and rng.random() < 0.5:
            s.fill = rng.choice((1, 1, 2)) if beats >= 3 else 1
        elif s.drums and rng.random() < 0.25:
            s.stop = True
        if t.two_beat_bars and beats == 4 and rng.random() < t.two_beat_bars:
            s.short_last = True
    return sections, family


def _chords(section, key, bars_in, beats, beat):
    """[(offset, Chord)] of each bar of a section."""
    prog = section.progression
    out = []
    for b in range(bars_in):
        if section.rate == "two":
            items = [(0, prog[(b // 2) % len(prog)])]
        elif section.rate == "half":
            items = [(0, prog[(2 * b) % len(prog)]), (beats // 2 * beat, prog[(2 * b + 1) % len(prog)])]
        else:
            items = [(0, prog[b % len(prog)])]
        out.append([(at, pt.Chord((key + d) % 12, q)) for at, (d, q) in items])
    return out


# ---- tempo -------------------------------------------------------------------------------

def _tempo(t, rng, bpm, beat, bars, sections, ending_tick):
    """(tempo map, shape): one entry an eighth where the tempo moves."""
    base = 60e6 * TPQ / (bpm * beat)            # microseconds a quarter
    shapes = ["steady"] * 5 + ["rit"] * 2 + ["accel", "step"]
    if t.rubato:
        shapes += ["rubato"] * 3
    shape = rng.choice(shapes)
    starts = [b.start for b in bars]
    end = ending_tick
    factor = lambda tick: 1.0                   # noqa: E731
    if shape == "rit":
        span = sum(b.length for b in bars[-3:-1]) or bars[-1].length
        t0, depth = end - span, rng.uniform(0.62, 0.85)
        factor = lambda tick: 1 - (1 - depth) * min(1.0, max(0.0, (tick - t0) / span))  # noqa: E731
    elif shape in ("accel", "step") and len(sections) > 2:
        k = rng.randrange(1, len(sections) - 1)
        first = sum(s.bars for s in sections[:k])
        a = starts[min(first + (1 if bars[0].index == 0 else 0), len(starts) - 1)]
        span = sum(b.length for b in bars if b.section == k)
        ratio = rng.uniform(1.06, 1.2) if shape == "accel" else rng.choice(
            (rng.uniform(0.84, 0.92), rng.uniform(1.08, 1.16)))
        if shape == "accel":
            factor = lambda tick: 1.0 if tick < a else min(1.0, (tick - a) / span) * (ratio - 1) + 1  # noqa: E731
        else:
            factor = lambda tick: 1.0 if tick < a else ratio  # noqa: E731
    elif shape == "rubato":
        depth, period, phase = rng.uniform(0.03, 0.08), rng.uniform(4, 8) * bars[-1].length, rng.uniform(0, 6.3)
        factor = lambda tick: 1 + depth * math.sin(2 * math.pi * tick / period + phase)  # noqa: E731
    else:
        shape = "steady"
    tempo = []
    for tick in range(0, end + 8 * TPQ, EIGHTH):
        us = int(round(base / factor(tick + EIGHTH / 2)))
        if not tempo or tempo[-1][1] != us:
            tempo.append((tick, us))
    return tempo, shape


# ---- notes -------------------------------------------------------------------------------

def _swing(offset, ratio, unit):
    """A bar offset moved by swing: the second of each pair of `unit`s starts at `ratio` of
    the pair."""
    if ratio == 0.5:
        return offset
    pair = 2 * unit
    whole, u = divmod(offset, pair)
    u = u / pair
    warped = u * ratio / 0.5 if u < 0.5 else ratio + (u - 0.5) * (1 - ratio) / 0.5
    return int(round(whole * pair + warped * pair))


def build_song(name, seed):
    """The song of template `name` drawn with `seed` (the same pair, the same song)."""
    t = find_template(name)
    rng = random.Random(f"kinetra generated song:{name}:{seed}")
    beats, beat, label = rng.choice(t.meters)
    bpm = round(rng.uniform(*t.bpm), 2)
    drums = rng.choice(t.drums) if t.drums else None
    key = rng.randrange(12)
    sections, family = _form(t, rng, beats, beat, bpm, drums)
    scale = "minor" if family in MINOR_FAMILIES or sections[1].progression[0][1] in ("min", "m7") else "major"

    # Bars: an optional pickup bar 0, then every section's bars.
    bar_length = beats * beat
    pickup = 0
    if rng.random() < 0.35:
        choices = [k * beat for k in range(1, beats)] + ([EIGHTH] if beat == TPQ else [])
        pickup = rng.choice(choices or [EIGHTH])
    bars = []
    tick = 0
    if pickup:
        bars.append(Bar(0, 0, beats, beat, 0))
        tick = bar_length
    for k, s in enumerate(sections):
        for b in range(s.bars):
            n = 2 if s.short_last and b == s.bars - 1 else beats
            bars.append(Bar(len(bars) + (0 if pickup else 1), tick, n, beat, k))
            tick += n * beat
    # The ending: one more bar whose one is held (the truth ends there), or the song stops at
    # the end of its last bar.
    held = rng.random() < 0.6
    if held:
        bars.append(Bar(len(bars) + (0 if pickup else 1), tick, beats, beat, len(sections) - 1))
        last_beat = tick
        ending = tick
    else:
        last_beat = tick - beat
        ending = tick
    tempo, shape = _tempo(t, rng, bpm, beat, bars, sections, ending)
    song = Song(name=f"{name}-{seed:03d}", template=name, meter=label, bpm=bpm, key=key,
                scale=scale, sections=sections, bars=bars, tempo=tempo,
                origin=(bar_length - pickup) if pickup else 0, last_beat=last_beat,
                tempo_shape=shape, pickup=pickup)
    song.swing = round(rng.uniform(*t.swing), 3) if t.swing and beat == TPQ else 0.5
    song.jitter_ms = round(rng.uniform(*t.jitter_ms), 2)
    song.laid_back_ms = round(rng.uniform(*t.laid_back_ms), 2)
    for role, choices in t.programs.items():
        song.programs[role] = rng.choice(choices)
    _play(song, t, rng, held)
    # The rendering starts with the first sound (bar 1 may open with a rest): the beats felt
    # are those from there on.
    song.origin = min(n.tick for n in song.notes)
    song.tags = _tags(song, t)
    return song


def _play(song, t, rng, held):
    sections, bars = song.sections, song.bars
    melody_on = rng.random() < t.melody
    tune = {"scale": song.scale, "key": song.key}
    per_section = {}
    full = max(b.beats for b in bars)
    for k, s in enumerate(sections):
        per_section[k] = _chords(s, song.key, s.bars, full, bars[-1].beat)
    counted = {}
    plays = []
    for bar in bars:
        if bar.index == 0:
            continue
        n = counted.get(bar.section, 0)
        counted[bar.section] = n + 1
        s = sections[bar.section]
        changes = per_section[bar.section][min(n, s.bars - 1)]
        if bar.beats != full:
            changes = [c for c in changes if c[0] < bar.length]
        plays.append((bar, s, n, changes))
    song_notes = song.notes

    def add(bar, offset, length, part, pitch, level_velocity, one_ok=True):
        if not 0 <= pitch <= 127:
            return
        at = _swing(offset, song.swing, t.swing_unit) if song.swing != 0.5 else offset
        tick = bar.start + at
        if tick < song.origin:
            return
        song_notes.append(Note(tick, max(30, length), CHANNELS[part], pitch, level_velocity, part,
                               one_ok and offset == 0))

    anticipated_in = False
    for j, (bar, s, n, changes) in enumerate(plays):
        nxt = plays[j + 1][3][0][1] if j + 1 < len(plays) else changes[0][1]
        last_in_section = n == s.bars - 1
        final = held and j == len(plays) - 1
        extra = {"anticipated_in": anticipated_in}
        anticipate = (not final and j + 1 < len(plays) and t.anticipate and rng.random() < t.anticipate
                      and bar.beat == TPQ)
        if anticipate:
            extra["anticipate"] = rng.choice((pt.E, pt.S))
        anticipated_in = bool(anticipate) and s.comp == "anticipated"
        play = pt.Play(bar.beats, bar.beat, changes[0][1], changes, nxt, rng, s.energy,
                       first=n == 0, last=last_in_section, extra=extra)
        if final:
            _final(song, bar, play, s, add)
            continue
        stop = s.stop and last_in_section
        if s.drums and not stop:
            hits = pt.DRUMS[s.drums](play)
            if s.fill and last_in_section:
                edge = bar.length - s.fill * bar.beat
                hits = [h for h in hits if h[0] < edge] + pt.fill(play, s.fill)
            if n == 0 and j > 0 and plays[j - 1][1].fill:
                hits.append((0, pt.CRASH, 0.8))
            for at, drum, level in hits:
                add(bar, at, 60, "drums", drum, pt.v(level, play))
        if stop:
            _stop(bar, play, s, add, song)
            continue
        if s.bass:
            for at, length, pitch, level, _ in pt.BASS[s.bass](play):
                add(bar, at, length, "bass", pitch, pt.v(level, play))
        for role, name in (("comp", s.comp), ("comp2", s.comp2)):
            if name:
                for at, length, pitches, level in pt.COMP[name](play):
                    for pitch in pitches:
                        add(bar, at, length, role, pitch, pt.v(level * (0.8 if role == "comp2" else 1), play, 4))
        if melody_on and s.melody:
            for at, length, pitch, level in pt.melody(play, tune):
                add(bar, at, length, "melody", pitch, pt.v(level, play))
    if song.pickup:
        _pickup(song, t, bars[0], plays[0][3][0][1], sections[0], melody_on, rng, add)


def _final(song, bar, play, s, add):
    """The last bar: everyone on its one, held for a bar or more."""
    hold = int(bar.length * play.rng.uniform(1.0, 2.0))
    add(bar, 0, hold, "bass", pt.pitch_near(play.chord.root, 39), pt.v(0.8, play))
    for pitch in pt.voicing(play.chord, size=4):
        add(bar, 0, hold, "comp", pitch, pt.v(0.7, play))
    if any(x.drums for x in song.sections):
        add(bar, 0, 200, "drums", pt.KICK, pt.v(0.9, play))
        add(bar, 0, 200, "drums", pt.CRASH, pt.v(0.8, play))


def _stop(bar, play, s, add, song):
    """A stop: a short hit on the one, silence, and a pickup on the last beat."""
    add(bar, 0, 150, "drums", pt.KICK, pt.v(0.95, play))
    add(bar, 0, 150, "drums", pt.CRASH, pt.v(0.85, play))
    if s.bass:
        add(bar, 0, 150, "bass", pt.pitch_near(play.chord.root, 39), pt.v(0.85, play))
    for pitch in pt.voicing(play.chord):
        add(bar, 0, 150, "comp", pitch, pt.v(0.7, play))
    if play.rng.random() < 0.6:
        for at, drum, level in pt.fill(play, 1):
            add(bar, at, 60, "drums", drum, pt.v(level, play))


def _pickup(song, t, bar, first_chord, section, melody_on, rng, add):
    """Bar 0 from `origin`: a run up to the first chord's root in eighths (the tune's when
    there is one, else the bass's), with a fill when the song starts with drums."""
    steps = list(range(bar.length - song.pickup, bar.length, pt.E))
    scale = pt.SCALES[song.scale]
    play = pt.Play(bar.beats, bar.beat, first_chord, [(0, first_chord)], first_chord, rng, 0.8)
    part, centre = ("melody", 72) if melody_on else ("bass", 40) if section.bass else ("comp", 60)
    target = pt.pitch_near(first_chord.root, centre)
    degrees = [(song.key + d) % 12 for d in scale]
    run, pitch = [], target
    for _ in steps:                             # down the scale from the target, then reversed
        pitch -= 1
        while pitch % 12 not in degrees:
            pitch -= 1
        run.append(pitch)
    for at, pitch in zip(steps, reversed(run)):
        add(bar, at, pt.E - 20, part, pitch, pt.v(0.65, play), one_ok=False)
    if section.drums:
        beats = max(1, song.pickup // bar.beat)
        for at, drum, level in pt.fill(play, beats):
            if bar.start + at >= song.origin:
                add(bar, at, 60, "drums", drum, pt.v(level, play), one_ok=False)


def _tags(song, t):
    tags = list(t.tags) + [song.meter]
    if not song.has_drums():
        tags.append("no drums")
    if song.swing > 0.55:
        tags.append("swing")
    if song.pickup:
        tags.append("pickup")
    if song.tempo_shape != "steady":
        tags.append(song.tempo_shape)
    if any(s.stop for s in song.sections):
        tags.append("stop")
    if len({b.beats for b in song.bars}) > 1:
        tags.append("two-beat bars")
    if len({s.drums for s in song.sections if s.drums}) > 1:
        tags.append("other drums")
    return sorted(set(tags))
