"""A song as MIDI: timed messages for the renderer, and a standard MIDI file.

`messages` gives (seconds, mido message) pairs in the form the corpus' renderer plays
(`make_set.fluidsynth` through `corpus.synth`): every note at its place under the tempo map,
moved by the song's human timing (a normal spread of `jitter_ms`, and the backbeat drums
`laid_back_ms` late); the beats felt (`Song.truth`) stay on the grid. `write_file` writes the
notes on their grid with the tempo map and time signatures as set_tempo and time_signature
events, so any MIDI reader can check the truth against it.
"""

import random

from . import patterns as pt
from .song import BACKBEAT_DRUMS, CHANNELS, TPQ

# How far human timing may move a note: this many spreads at most.
JITTER_LIMIT = 2.5


def timing(song, seed):
    """The shift in seconds of each of the song's notes (same order as `song.notes`)."""
    rng = random.Random(f"kinetra generated timing:{song.name}:{seed}")
    spread = song.jitter_ms / 1000
    out = []
    for note in song.notes:
        shift = max(-JITTER_LIMIT * spread, min(JITTER_LIMIT * spread, rng.gauss(0, spread))) if spread else 0.0
        if note.part == "drums" and note.pitch in BACKBEAT_DRUMS:
            shift += song.laid_back_ms / 1000
        out.append(shift)
    return out


def max_shift(song):
    """The farthest `timing` can move a note from the grid, in seconds."""
    return JITTER_LIMIT * song.jitter_ms / 1000 + song.laid_back_ms / 1000


def note_times(song, lead_in=0.0, seed=0):
    """[(on, off)] in seconds from the start of the rendering, for each of the song's notes."""
    out = []
    for note, shift in zip(song.notes, timing(song, seed)):
        on = max(0.0, lead_in + song.seconds(note.tick) + shift)
        off = max(on + 0.03, lead_in + song.seconds(note.tick + note.length) + shift - 0.005)
        out.append((on, off))
    return out


def messages(song, lead_in=0.0, seed=0, drum_kit=0):
    """[(seconds, mido message)] of the song from the start of the rendering; `drum_kit` is
    the General MIDI drum kit (program on channel 10)."""
    import mido

    out = [(0.0, mido.Message("program_change", channel=CHANNELS["drums"], program=drum_kit))]
    for role, program in song.programs.items():
        out.append((0.0, mido.Message("program_change", channel=CHANNELS[role], program=program)))
    for note, (on, off) in zip(song.notes, note_times(song, lead_in, seed)):
        out.append((on, mido.Message("note_on", channel=note.channel, note=note.pitch, velocity=note.velocity)))
        out.append((off, mido.Message("note_off", channel=note.channel, note=note.pitch)))
    end = max(t for t, _ in out)
    for channel in set(CHANNELS.values()):
        out.append((end, mido.Message("control_change", channel=channel, control=123, value=0)))
    out.sort(key=lambda m: (m[0], m[1].type == "note_on"))
    return out


def seconds_long(song, lead_in=0.0, tail=1.5):
    """How long a rendering of the song lasts: its last note's end and a tail."""
    return lead_in + song.seconds(song.end_tick()) + tail


def signature(bar):
    """(numerator, denominator) of a bar."""
    if bar.beat == 3 * pt.E:
        return bar.beats * 3, 8
    return bar.beats, 4


def write_file(song, path):
    """The song as a standard MIDI file (type 1, `TPQ` ticks a quarter), notes on the grid."""
    import mido

    midi = mido.MidiFile(ticks_per_beat=TPQ, type=1)
    meta = [(tick, mido.MetaMessage("set_tempo", tempo=us)) for tick, us in song.tempo]
    shown = None
    for bar in song.bars:
        if signature(bar) != shown:
            shown = signature(bar)
            meta.append((bar.start, mido.MetaMessage("time_signature", numerator=shown[0],
                                                     denominator=shown[1])))
    midi.tracks.append(_track(meta))
    events = [(0, mido.Message("program_change", channel=CHANNELS[r], program=p)) for r, p in song.programs.items()]
    for note in song.notes:
        events.append((note.tick, mido.Message("note_on", channel=note.channel, note=note.pitch,
                                               velocity=note.velocity)))
        events.append((note.tick + note.length, mido.Message("note_off", channel=note.channel, note=note.pitch)))
    midi.tracks.append(_track(events))
    midi.save(path)
    return path


def _track(events):
    import mido

    track = mido.MidiTrack()
    now = 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1].type == "note_on")):
        track.append(message.copy(time=tick - now))
        now = tick
    return track
