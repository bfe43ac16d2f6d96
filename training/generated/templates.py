"""Style templates: what a style plays (drums, bass, chords, tune), in which meters, at which
tempos, with which sounds and how loosely; and the chord progressions they draw from.

A template names patterns of `patterns.py`; the song builder (`song.py`) draws one song from
it with a seed. Templates marked `held_out` make test songs only, so the tracker is judged on
styles it never trained on (each beside a trained style that shares its main trait: ska
beside reggae and house, metal beside punk, and so on).
"""

from dataclasses import dataclass

# (beats a bar, ticks a beat, name). Compound meters count the dotted quarter as the beat,
# as it is felt: 6/8 has two beats a bar, 12/8 four.
M44, M34, M24 = (4, 480, "4/4"), (3, 480, "3/4"), (2, 480, "2/4")
M54, M74 = (5, 480, "5/4"), (7, 480, "7/4")
M68, M128 = (2, 720, "6/8"), (4, 720, "12/8")

# One chord a bar: (semitones above the key, quality).
PROGRESSIONS = {
    "pop": (((0, "maj"), (7, "maj"), (9, "min"), (5, "maj")),
            ((9, "min"), (5, "maj"), (0, "maj"), (7, "maj")),
            ((0, "maj"), (5, "maj"), (7, "maj"), (5, "maj")),
            ((0, "maj"), (9, "min"), (5, "maj"), (7, "maj")),
            ((5, "maj"), (0, "maj"), (7, "maj"), (9, "min"))),
    "minor": (((0, "min"), (8, "maj"), (3, "maj"), (10, "maj")),
              ((0, "min"), (5, "min"), (7, "maj"), (0, "min")),
              ((0, "min"), (10, "maj"), (8, "maj"), (7, "maj")),
              ((0, "min"), (3, "maj"), (10, "maj"), (5, "min"))),
    "jazz": (((2, "m7"), (7, "7"), (0, "maj7"), (9, "m7")),
             ((0, "maj7"), (9, "m7"), (2, "m7"), (7, "7")),
             ((4, "m7"), (9, "7"), (2, "m7"), (7, "7"))),
    "blues": (((0, "7"),) * 4 + ((5, "7"),) * 2 + ((0, "7"),) * 2
              + ((7, "7"), (5, "7"), (0, "7"), (7, "7")),),
    "rock": (((0, "5"), (10, "5"), (5, "5"), (0, "5")),
             ((0, "5"), (3, "5"), (5, "5"), (3, "5")),
             ((0, "5"), (8, "5"), (10, "5"), (0, "5")),
             ((0, "5"), (5, "5"), (7, "5"), (5, "5"))),
    "two": (((0, "min"), (10, "maj")), ((0, "maj"), (5, "maj")), ((0, "min"), (5, "min")),
            ((0, "min"), (0, "min"), (10, "maj"), (10, "maj"))),
}
MINOR_FAMILIES = {"minor", "rock"}

PIANOS = (0, 1, 2)
E_PIANOS = (4, 5)
ORGANS = (16, 17, 18)
NYLON_STEEL = (24, 25)
CLEAN_GUITARS = (26, 27, 28)
DIRTY_GUITARS = (29, 30)
STRINGS = (48, 49, 50)
PADS = (88, 89, 90, 91, 94, 95)
ACOUSTIC_BASS = (32, 33, 35)
SYNTH_BASS = (38, 39, 87)
LEADS = (73, 71, 65, 56, 11, 80, 81, 52)


@dataclass(frozen=True)
class Template:
    name: str
    meters: tuple               # meters a song may be in (see M44 ...)
    bpm: tuple                  # (lowest, highest) felt beats a minute
    drums: tuple                # drum grooves of the main sections (None: a song without
                                # drums); () for no drums at all
    bass: tuple                 # bass patterns (None: no bass)
    comp: tuple                 # chord patterns
    progressions: tuple         # progression families
    programs: dict              # role -> GM programs: "bass", "comp", "comp2", "melody"
    comp2: tuple = ()           # a second chord part (pad, organ bubble), sometimes
    other_drums: tuple = ()     # grooves some sections switch to over the same harmony
    swing: tuple = None         # (lowest, highest) place of the swung note within its pair
    swing_unit: int = 240       # ticks of the swung pair's first note (eighths or sixteenths)
    melody: float = 0.4         # chance of a tune
    bare_intro: float = 0.5     # chance that the intro has no drums
    breakdown: float = 0.3      # chance of a breakdown without drums
    two_beat_bars: float = 0.0  # chance of a bar of two beats ending a phrase (4/4 only)
    anticipate: float = 0.0     # chance that a bar's next chord comes early
    laid_back_ms: tuple = (0, 0)
    jitter_ms: tuple = (2, 12)
    rubato: bool = False        # tempo may breathe (songs without drums)
    kit: str = "acoustic"       # the kind of General MIDI drum kit: "acoustic" or "electronic"
    held_out: bool = False
    tags: tuple = ()


TEMPLATES = (
    # -- no drums
    Template("piano_ballad", (M44, M44, M34), (58, 84), (), ("held", "root_fifth"),
             ("arpeggio", "block", "pulse"), ("pop", "minor"),
             {"bass": PIANOS + ACOUSTIC_BASS, "comp": PIANOS + E_PIANOS, "melody": LEADS},
             melody=0.7, rubato=True, jitter_ms=(5, 15), tags=("no drums",)),
    Template("guitar_picking", (M44, M34), (80, 126), (), (None, "root_fifth"),
             ("picking", "strum"), ("pop", "minor", "two"),
             {"bass": ACOUSTIC_BASS, "comp": NYLON_STEEL + (26, 105), "melody": LEADS},
             melody=0.5, rubato=True, jitter_ms=(4, 14), tags=("no drums",)),
    Template("pads_walking", (M44,), (90, 150), (), ("walking",), ("pad", "block"), ("jazz", "pop"),
             {"bass": (32, 33), "comp": PADS + STRINGS, "comp2": (0, 4, 11), "melody": LEADS},
             comp2=("jazz",), swing=(0.55, 0.66), melody=0.4, rubato=True, tags=("no drums", "swing")),
    Template("arp_pads", (M44,), (100, 132), (), ("arpeggio", "held"), ("pad",), ("minor", "pop"),
             {"bass": SYNTH_BASS + (81,), "comp": PADS, "melody": (80, 81, 82)},
             melody=0.3, jitter_ms=(0, 2), kit="electronic", tags=("no drums",)),
    # -- offbeat accents
    Template("reggae", (M44,), (66, 88), ("one_drop", "steppers"), ("reggae",), ("skank",),
             ("two", "minor", "pop"),
             {"bass": (33, 34, 38), "comp": CLEAN_GUITARS + E_PIANOS, "comp2": ORGANS, "melody": LEADS},
             comp2=("bubble",), swing=(0.5, 0.58), swing_unit=120, laid_back_ms=(0, 20),
             tags=("offbeat",)),
    Template("house", (M44,), (118, 128), ("house",), ("offbeat", "syncopated"),
             ("upstrokes", "pad"), ("minor", "two", "pop"),
             {"bass": SYNTH_BASS + (33,), "comp": E_PIANOS + ORGANS + (0, 89), "comp2": PADS, "melody": LEADS},
             comp2=("pad",), other_drums=("offbeat_hats",), jitter_ms=(0, 2), bare_intro=0.3, kit="electronic",
             tags=("offbeat",)),
    Template("backbeat_soul", (M44,), (78, 112), ("backbeat",), ("syncopated", "walking"),
             ("anticipated", "pulse"), ("pop", "jazz", "minor"),
             {"bass": ACOUSTIC_BASS, "comp": E_PIANOS + PIANOS + ORGANS, "melody": LEADS},
             anticipate=0.4, melody=0.5, laid_back_ms=(5, 25), tags=("offbeat", "syncopated")),
    Template("march", (M24,), (100, 130), ("march",), ("root_fifth", "beats"), ("offbeat_pah", "pah"),
             ("pop", "two"), {"bass": (58, 57, 32), "comp": (61, 56, 21, 0), "melody": (73, 56, 71)},
             melody=0.6, tags=("two beats", "offbeat")),
    # -- syncopation, swing and shuffle
    Template("funk", (M44,), (94, 118), ("funk",), ("syncopated",), ("anticipated",), ("minor", "jazz"),
             {"bass": (33, 34, 36, 37), "comp": CLEAN_GUITARS + E_PIANOS, "melody": LEADS},
             swing=(0.5, 0.56), swing_unit=120, anticipate=0.5, laid_back_ms=(0, 15),
             tags=("syncopated",)),
    Template("jazz_swing", (M44,), (100, 210), ("swing",), ("walking",), ("jazz",), ("jazz",),
             {"bass": (32,), "comp": PIANOS + (26,), "melody": (65, 66, 56, 11)},
             swing=(0.6, 0.68), melody=0.6, jitter_ms=(5, 15), tags=("swing",)),
    Template("blues_shuffle", (M44,), (80, 128), ("shuffle",), ("boogie", "walking"),
             ("pulse", "block"), ("blues",),
             {"bass": ACOUSTIC_BASS, "comp": ORGANS + PIANOS + (27,), "melody": (65, 22, 29)},
             swing=(0.64, 0.68), melody=0.5, tags=("swing",)),
    Template("slow_groove", (M44,), (60, 80), ("hiphop",), ("syncopated", "held"),
             ("anticipated", "block"), ("minor", "jazz"),
             {"bass": SYNTH_BASS + (33,), "comp": E_PIANOS + PADS, "melody": LEADS},
             swing=(0.52, 0.6), swing_unit=120, anticipate=0.3, laid_back_ms=(10, 30),
             jitter_ms=(3, 10), tags=("slow", "syncopated")),
    # -- threes and compound meters
    Template("waltz", (M34,), (88, 180), ("waltz",), ("root_fifth", "held"), ("pah", "arpeggio"),
             ("pop", "minor", "jazz"),
             {"bass": ACOUSTIC_BASS + (58,), "comp": PIANOS + (21, 24, 11), "melody": LEADS},
             melody=0.5, tags=("3/4",)),
    Template("six_eight", (M68, M68, M128), (52, 100), ("compound", "compound", None),
             ("compound", "held"), ("arpeggio", "picking", "block"), ("pop", "minor"),
             {"bass": ACOUSTIC_BASS, "comp": PIANOS + NYLON_STEEL + STRINGS, "melody": LEADS},
             melody=0.5, tags=("compound",)),
    Template("slow_twelve_eight", (M128,), (44, 72), ("compound",), ("compound", "walking"),
             ("arpeggio", "block"), ("blues", "pop"),
             {"bass": ACOUSTIC_BASS, "comp": ORGANS + PIANOS + E_PIANOS, "melody": (65, 29, 52)},
             melody=0.5, laid_back_ms=(0, 20), tags=("compound", "slow")),
    # -- odd bars
    Template("odd_meter", (M54, M74), (100, 160), ("rock",), ("eighths", "root_fifth"),
             ("eighths", "pulse", "arpeggio"), ("rock", "minor"),
             {"bass": (33, 34), "comp": DIRTY_GUITARS + PIANOS + E_PIANOS, "melody": LEADS},
             tags=("odd meter",)),
    # -- the same harmony under other drums
    Template("pop_rock", (M44,), (84, 132), ("rock",), ("eighths", "beats", "root_fifth"),
             ("strum", "pulse", "eighths"), ("pop", "minor"),
             {"bass": (33, 34), "comp": NYLON_STEEL + PIANOS + (27, 29), "comp2": PADS + STRINGS, "melody": LEADS},
             comp2=("pad",), other_drums=("half", "double"), two_beat_bars=0.3, melody=0.6,
             tags=("half/double",)),
    Template("drum_and_bass", (M44,), (160, 180), ("dnb",), ("reese",), ("pad", "upstrokes"),
             ("minor", "two"), {"bass": SYNTH_BASS, "comp": PADS + E_PIANOS, "melody": LEADS},
             other_drums=("dnb_half",), jitter_ms=(0, 2), kit="electronic", tags=("fast", "half/double")),
    # -- fast
    Template("punk", (M44,), (160, 200), ("punk",), ("eighths",), ("eighths",), ("rock", "pop"),
             {"bass": (33, 34), "comp": DIRTY_GUITARS, "melody": (29, 30, 52)},
             other_drums=("double",), bare_intro=0.3, breakdown=0.15, tags=("fast",)),
    # -- held out: test songs only
    Template("ska", (M44,), (128, 170), ("ska",), ("walking",), ("upstrokes",), ("pop", "minor"),
             {"bass": (32, 33), "comp": (27, 16, 17), "comp2": (61, 56, 65), "melody": (56, 65, 66)},
             comp2=("offbeat_pah",), melody=0.5, held_out=True, tags=("offbeat",)),
    Template("metal", (M44,), (160, 200), ("metal", "punk"), ("gallop", "eighths"), ("tremolo", "eighths"),
             ("rock",), {"bass": (33, 34), "comp": DIRTY_GUITARS, "melody": (30, 29)},
             other_drums=("blast", "half"), bare_intro=0.3, breakdown=0.15, held_out=True,
             tags=("fast",)),
    Template("string_waltz", (M34,), (80, 150), (), ("root_fifth",), ("pah", "block"), ("pop", "minor"),
             {"bass": (45, 32), "comp": STRINGS + (45, 46), "melody": (40, 41, 73, 68)},
             melody=0.7, rubato=True, jitter_ms=(5, 15), held_out=True, tags=("no drums", "3/4")),
    Template("jig", (M68,), (100, 128), ("jig",), ("compound",), ("picking", "arpeggio"), ("pop", "two"),
             {"bass": (32, 33), "comp": NYLON_STEEL + (105, 21), "melody": (73, 72, 40, 109)},
             melody=0.8, held_out=True, tags=("compound",)),
    Template("odd_swing", (M54,), (110, 180), ("swing",), ("walking", "root_fifth"), ("jazz",), ("jazz",),
             {"bass": (32,), "comp": PIANOS, "melody": (65, 66, 11)},
             swing=(0.6, 0.67), melody=0.6, held_out=True, tags=("odd meter", "swing")),
)

BY_NAME = {t.name: t for t in TEMPLATES}


def template(name):
    try:
        return BY_NAME[name]
    except KeyError:
        raise KeyError(f"no style template {name!r}") from None
