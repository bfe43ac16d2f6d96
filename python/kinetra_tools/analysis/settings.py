"""Every tunable of the beat analysis, offline and live, in one frozen settings object.

``AnalysisSettings`` groups them by the part that reads them: the bar-pointer
model both decoders share (``model``), the offline analysis of a recording
(``offline``) and how sure it is of its map (``confidence``), the causal follower (``follow``), the vote that places its
bars (``vote``) and what harmony and the bass add to the offline bars (``harmony``). Functions and classes of the analysis take an
``AnalysisSettings`` and default to ``DEFAULT_SETTINGS``, the values shipped;
training and validation build their own with ``dataclasses.replace``::

    from dataclasses import replace
    s = replace(DEFAULT_SETTINGS, model=replace(DEFAULT_SETTINGS.model, change_cost=20.0))

Nothing here is written at run time, so a value in force never depends on
what ran before.
"""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass, field


@dataclass(frozen=True)
class ModelSettings:
    """The bar-pointer model (``barpointer``): its tempo states, how the tempo
    moves, and how the network's activations weigh a beat."""

    # Tempo states: the ratio of neighbouring beat periods (each at least one
    # frame apart), and the range searched when none is given (BPM, low, high).
    tempo_step: float = 1.02
    default_bpm: tuple[float, float] = (50.0, 220.0)
    # At a beat the tempo may move up to this many states; each unit of |ln ratio|
    # of the periods costs this much log probability (nats).
    tempo_reach: int = 3
    change_cost: float = 40.0
    # Weight (a power) of the learned tempo prior at each beat.
    prior_weight: float = 0.15
    # Weights (powers) of the beat likelihood and of the likelihood that a beat starts a bar.
    beat_weight: float = 1.0
    bar_weight: float = 1.0
    # Activations are clipped to [floor, 1 - floor] (probability).
    floor: float = 0.03
    # The network's word on a bar's start counts at most 1 - certainty (probability),
    certainty: float = 0.05
    # and less where its beat activation is near or below this (probability).
    doubt: float = 0.1
    # Share of the meter prior (probability) that 5, 6 and 7 beats a bar share evenly
    # when no meter is fixed, beside 3 and 4 (offline decoder; the live follower weighs
    # 3 and 4 only), and the share of 2 (0: left out). The network hears a bar's start
    # on the third beat of many bars of 4, so that bars of 2 would win a third of the
    # validation clips in 4 at any share tried (down to 0.005); 5 to 7 cost nothing there
    # up to 0.1.
    other_meter_share: float = 0.04
    two_share: float = 0.0


@dataclass(frozen=True)
class OfflineSettings:
    """The analysis of a whole recording (``trained``)."""

    # Clips shorter than this (seconds) cannot show a beat; a file whose peak is
    # below this level (dB full scale) is silent.
    min_seconds: float = 2.0
    silence_db: float = -70.0
    # A recording holds no steady beat if fewer beats than this are found, or the
    # median beat activation on them (probability) is under min_activation.
    min_beats: int = 4
    min_activation: float = 0.2
    # Leading and trailing beats with a beat activation under this (probability)
    # are not part of the music,
    trim_activation: float = 0.1
    # nor those whose onset (the bands' rise, summed) is under this share of the
    # median beat's: the network keeps the pulse going into silence and a fading note.
    trim_onset: float = 0.5
    # A beat needs this much of the recording after it (seconds) to be heard: a file
    # cut off mid-note rings with a click of every band at its very end.
    heard_seconds: float = 0.1
    # The decoder keeps its scores every checkpoint_seconds and notes the moves of one
    # such stretch at a time (see ``viterbi``): memory against a second pass.
    checkpoint_seconds: float = 160.0
    # One level through a song: where the path found runs at least level_beats beats in a
    # row at a tempo more than level_ratio (a ratio) away from the song's main tempo (the
    # median over its time), as an intro heard at half tempo does, the song is decoded
    # again with every tempo within level_ratio of the main one.
    level_ratio: float = 1.41
    level_beats: int = 8


@dataclass(frozen=True)
class ConfidenceSettings:
    """How sure the offline analysis is of its map (``confidence``), and the readings a
    user chooses (``offline``)."""

    # A reading's confidence is the logistic of its score's margin over the best other
    # reading, per beat (per bar for the bars), divided by this (nats).
    scale: float = 0.25
    # Below this the analysis doubts (confidence 0..1): a stretch is kept, and the
    # command says so when it holds for the whole map.
    sure: float = 0.8
    # The margin is also taken over every run of this many beats; a stretch of doubt
    # is at least that long.
    window_beats: int = 8
    # A tempo asked for (bpm_near) is searched within this ratio either side of it.
    near: float = 1.04


@dataclass(frozen=True)
class FollowSettings:
    """The causal forward filter and the follower's pips (``online``)."""

    # Share of the probability spread evenly over all states each frame.
    spread: float = 1e-4
    # At a beat the followed tempo may move this many tempo states (the model's
    # tempo_reach is the offline decoder's, which has the whole song to settle a
    # change): a step in the tempo is taken up within a few beats.
    tempo_reach: int = 6
    # A state is near the likeliest in phase within this share of a beat.
    near: float = 0.1
    # The filter must be this sure of the phase (share of the probability) to take
    # up the beat, and stays with it until it is less sure than lose.
    lock: float = 0.5
    lose: float = 0.2
    # A beat starts a bar when the filter puts at least this share on that reading.
    bar_sure: float = 0.5
    # The music has stopped when no frame of the last quiet_seconds had a beat
    # activation (probability) of quiet,
    quiet: float = 0.15
    quiet_seconds: float = 2.0
    # and paused (no frame weighed from the last such activation on) after hush_seconds.
    hush_seconds: float = 1.0
    # A frame whose loudest band is below this level (dB of a full-scale sine) is
    # silence: it weighs no state, so the beat's phase and tempo hold through it.
    silence_db: float = -60.0
    # The causal network hears a beat this long (seconds) before it sounds, on the
    # tuning clips' median: the moment of a frame followed is taken this much later.
    delay_seconds: float = 0.008
    # A tick more than this share of a beat early or late forgets the beats kept.
    slip: float = 0.25
    # Beats of the filter kept for the bar vote.
    ticks_kept: int = 64


@dataclass(frozen=True)
class VoteSettings:
    """The offline network's vote on where the follower's bars start (``online.BarVote``)."""

    # Seconds of features kept and judged, and how often (seconds) the vote is taken.
    window_seconds: float = 12.0
    judge_seconds: float = 0.5
    # The last beats judged, each needing this much audio before and after it (seconds).
    beats_kept: int = 12
    left_seconds: float = 0.5
    right_seconds: float = 0.5
    # The model has a say on a beat's bar where its beat activation (probability) is
    # this high, and bars are placed once it has had its say on min_judged beats.
    heard: float = 0.2
    min_judged: int = 4
    # A reading of the bars gives way to one this much likelier (nats).
    bar_margin: float = 1.5
    # The causal filter's belief counts with this weight (a power), its
    # probabilities taken no lower than belief_floor.
    filter_weight: float = 0.3
    belief_floor: float = 0.01
    # Chords and bass change on bar lines: how far the mean band levels of the
    # change_span beats before a beat lie from those of as many from it on (one minus
    # their cosine, less its mean over the beats judged, times change_gain, squashed) adds at
    # most change_weight (nats) to a beat that starts a bar (0: left out).
    change_span: float = 2.0
    change_gain: float = 30.0
    change_weight: float = 1.0


@dataclass(frozen=True)
class HarmonySettings:
    """What harmony and the bass say of where a bar starts (``harmony``), added to the
    offline decoder's score of a beat that starts a bar."""

    # The most the two cues together add to or take from a bar's first beat (nats);
    # 0 leaves harmony out (and spares computing it).
    weight: float = 3.0
    # The chroma of this many beats before a beat is set against that of as many after it;
    # their distance (one minus the cosine, 0..1) over the recording's mean counts this much
    # before the squashing (per unit of distance).
    span: float = 2.0
    chroma_gain: float = 16.0
    # Chroma levels are log(1 + compression * level / the recording's mean level).
    compression: float = 10.0
    # How much stronger the largest bass onset within bass_reach frames of a beat is than
    # those of the beats either side counts this much (per the recording's mean onset).
    # Off: a kick on the third beat reads as a bar's start (bars of two), and on the
    # validation songs it added nothing to what the chroma says.
    bass_reach: int = 6
    bass_gain: float = 0.0


@dataclass(frozen=True)
class AnalysisSettings:
    """All the analysis' tunables; see the module docstring."""

    model: ModelSettings = field(default_factory=ModelSettings)
    offline: OfflineSettings = field(default_factory=OfflineSettings)
    confidence: ConfidenceSettings = field(default_factory=ConfidenceSettings)
    follow: FollowSettings = field(default_factory=FollowSettings)
    vote: VoteSettings = field(default_factory=VoteSettings)
    harmony: HarmonySettings = field(default_factory=HarmonySettings)

    def with_values(self, values: dict[str, float]) -> AnalysisSettings:
        """A copy with the fields named ``section.name`` (``model.change_cost``) set,
        each converted to the type of the field it replaces; ValueError for an unknown name."""
        sections = {f.name: getattr(self, f.name) for f in dataclasses.fields(self)}
        changes: dict[str, dict[str, object]] = {}
        for key, value in values.items():
            section, _, name = key.partition(".")
            part = sections.get(section)
            if part is None or name not in {f.name for f in dataclasses.fields(part)}:
                raise ValueError(f"no analysis setting {key!r}")
            changes.setdefault(section, {})[name] = type(getattr(part, name))(value)
        return dataclasses.replace(self, **{section: dataclasses.replace(sections[section], **fields)
                                            for section, fields in changes.items()})


DEFAULT_SETTINGS = AnalysisSettings()
