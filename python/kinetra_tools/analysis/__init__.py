"""Beats and bars of a recording: ``analyse(path) -> BeatMap``.

In stages:

- ``audio``: the file, block by block, as mono samples at 11,025 Hz
  (soundfile for WAV, FLAC and OGG; ffmpeg for the rest);
- ``spectrum``: a log-filtered spectrogram, 100 frames a second;
- ``network``: a trained temporal convolutional network, run in numpy from
  the weights file beside it, gives every frame a likelihood of a beat and of
  a downbeat;
- ``harmony``: from the same blocks, chroma and bass onsets: chords and bass
  notes tend to change where a bar starts;
- ``offline``, ``viterbi`` and ``barpointer``: one Viterbi decode over tempo,
  meter and position in the bar turns them into beats and bars;
- ``online``, ``forward``, ``follower`` and ``barvote``: the same model followed
  causally, as the music arrives (``kinetra play --listen``).

Every tunable is a field of ``settings.AnalysisSettings``.

The file is read block by block. Only ``numpy`` (and ``soundfile`` or the
``ffmpeg`` program for decoding) is needed; the package is imported by the
tools on demand, never by ``kinetra``.
"""

from __future__ import annotations

import numbers
from collections.abc import Callable
from typing import TYPE_CHECKING, NamedTuple

import numpy as np

from ..beatmap import BeatMap
from ..timeline import check_meter
from .settings import DEFAULT_SETTINGS, AnalysisSettings

if TYPE_CHECKING:
    from .audio import AudioFile
    from .harmony import Harmony
    from .network import BeatNetwork
    from .spectrum import Spectrum

__all__ = ["analyse", "MIN_BPM", "MAX_BPM"]

MIN_BPM = 40.0          # the widest tempo range a caller may give
MAX_BPM = 240.0


def analyse(path: str, meter: int | None = None,
            progress: Callable[[float], None] | None = None, *,
            min_bpm: float | None = None, max_bpm: float | None = None,
            settings: AnalysisSettings | None = None, first_downbeat: float | None = None,
            bpm_near: float | None = None) -> BeatMap:
    """The beats and bars of the recording at ``path``.

    ``meter`` fixes the beats per bar (otherwise 3 to 7 is chosen from the
    music); ``min_bpm`` and ``max_bpm`` bound the tempo (from 40 to 240 BPM;
    otherwise the likeliest is found there), which settles a song heard at
    twice or half its tempo; ``progress``, if given, is called with the
    fraction done (0..1); ``settings`` replaces the shipped tunables. Raises ValueError naming the file if it cannot be
    read or holds no beat. ``first_downbeat`` (seconds) puts a bar's start there, keeping the
    tempo, beats and meter found; ``bpm_near`` (BPM, in place of a range) chooses the level of
    the beat nearest it. The map's ``confidence`` says how sure it is of its level, phase and bars.
    """
    if meter is not None:
        check_meter(meter)
    bpm_range = tempo_range(min_bpm, max_bpm)
    check_choices(first_downbeat, bpm_near, bpm_range)
    settings = settings or DEFAULT_SETTINGS
    from . import audio, network, offline

    heard = hear(audio.open_audio(path, length=progress is not None), progress,
                 chords=settings.harmony.weight != 0)
    seconds = heard.seconds
    check_heard(path, heard.samples, seconds, heard.peak, settings)

    if first_downbeat is not None and first_downbeat > seconds:
        raise ValueError(f"{path}: ends at {seconds:.2f} s, before the first downbeat asked for "
                         f"({first_downbeat:g} s)")
    extra = None
    if heard.chords is not None:        # what harmony and the bass say of where bars start
        periods = offline.bar_pointer(heard.fps, meter, bpm_range, network.offline_network(), settings).periods
        extra = heard.chords.evidence(len(heard.act), periods, settings.harmony)
    found = offline.found_in(heard.act, heard.fps, meter, bpm_range, network.offline_network(), heard.onset,
                             settings, extra, first_downbeat=first_downbeat, bpm_near=bpm_near)
    if found is None:
        raise ValueError(f"{path}: no steady beat found")
    if progress is not None:
        progress(1.0)
    beats = found.beats
    return BeatMap(beats, beats[found.phase::found.meter], found.meter, duration=round(seconds, 6),
                   confidence=found.confidence)


def check_heard(path: str, samples: int, seconds: float, peak: float,
                settings: AnalysisSettings = DEFAULT_SETTINGS) -> None:
    """ValueError naming ``path`` if what was heard of it (``samples`` lasting ``seconds``,
    ``peak`` its largest magnitude) cannot hold a beat: nothing, silence, or too short."""
    if samples == 0:
        raise ValueError(f"{path}: holds no audio")
    if peak < 10 ** (settings.offline.silence_db / 20):
        raise ValueError(f"{path}: is silent")
    if seconds < settings.offline.min_seconds:
        raise ValueError(f"{path}: too short to hold a beat ({seconds:.2f} s)")


def tempo_range(min_bpm: float | None, max_bpm: float | None,
                names: tuple[str, str] = ("min_bpm", "max_bpm")) -> tuple[float, float] | None:
    """(lowest, highest) tempo the analysis may find, or None for its own range; checked,
    the errors naming the bounds by ``names`` (the command's options, say)."""
    if min_bpm is None and max_bpm is None:
        return None
    bounds: list[float] = []
    for name, value, default in ((names[0], min_bpm, MIN_BPM), (names[1], max_bpm, MAX_BPM)):
        if value is None:
            value = default
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise ValueError(f"{name} must be a number of beats a minute, not {value!r}")
        if not MIN_BPM <= value <= MAX_BPM:
            raise ValueError(f"{name} must be from {MIN_BPM:g} to {MAX_BPM:g} BPM, not {value!r}")
        bounds.append(float(value))
    if bounds[0] > bounds[1]:
        raise ValueError(f"{names[0]} {bounds[0]:g} is above {names[1]} {bounds[1]:g}")
    return bounds[0], bounds[1]


# The names the commands give the bounds.
OPTIONS = ("--min-bpm", "--max-bpm")


def check_choices(first_downbeat: float | None, bpm_near: float | None,
                  bpm_range: tuple[float, float] | None,
                  names: tuple[str, str, str] = ("first_downbeat", "bpm_near", "min_bpm or max_bpm")) -> None:
    """ValueError unless ``first_downbeat`` is None or a time (seconds from 0) and ``bpm_near``
    None or a tempo from ``MIN_BPM`` to ``MAX_BPM``, given without a ``bpm_range``; the
    errors name them by ``names``."""
    for name, value, what in ((names[0], first_downbeat, "a number of seconds"),
                              (names[1], bpm_near, "a number of beats a minute")):
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise ValueError(f"{name} must be {what}, not {value!r}")
        if name == names[0] and not 0 <= value < float("inf"):
            raise ValueError(f"{name} must be a time from 0 seconds on, not {value!r}")
        if name == names[1] and not MIN_BPM <= value <= MAX_BPM:
            raise ValueError(f"{name} must be from {MIN_BPM:g} to {MAX_BPM:g} BPM, not {value!r}")
    if bpm_near is not None and bpm_range is not None:
        raise ValueError(f"{names[1]} does not go with {names[2]}: it chooses the tempo itself")


class Heard(NamedTuple):
    """What the analysis keeps of a recording: per frame, the network's activations and the onset."""

    act: np.ndarray         # (frames, 2): the likelihood of a beat and of a downbeat
    onset: np.ndarray       # (frames,): the bands' rises, summed (``offline.onsets``)
    fps: float
    samples: int            # heard, at ``rate``
    seconds: float
    peak: float             # the largest magnitude heard
    chords: Harmony | None = None   # the chroma and bass onsets, when asked for


def hear(recording: AudioFile, progress: Callable[[float], None] | None = None,
         net: BeatNetwork | None = None, chords: bool = False) -> Heard:
    """``recording`` read block by block, each block framed (``spectrum``) and run through
    the network (``net``, the offline one by default) as it comes, so that only the
    activations and onsets of the frames are kept, never the samples or the spectrogram
    (a two-hour set holds a few MB of them); 0.8 of the progress goes to it. With ``chords``,
    ``harmony.Harmony`` hears the same blocks too."""
    from . import harmony, network, offline, spectrum

    frames = spectrum.Spectrum(recording.rate)
    heard = harmony.Harmony(recording.rate, frames.hop) if chords else None
    run = network.ForwardPass(net if net is not None else network.offline_network())
    act: list[np.ndarray] = []
    onset: list[np.ndarray] = []
    previous: np.ndarray | None = None

    def framed(levels: np.ndarray) -> None:
        nonlocal previous
        if not len(levels):
            return
        before = previous if previous is not None else levels[:1]
        features = spectrum.features_of(np.concatenate((before, levels)))[1:]
        previous = levels[-1:]
        act.append(run.push(features))
        onset.append(offline.onsets(features))

    for block in recording.blocks():
        frames.feed(block)
        if heard is not None:
            heard.feed(block)
        framed(frames.take())
        if progress is not None and recording.seconds:
            progress(0.8 * min(1.0, frames.seconds / recording.seconds))
    frames.finish()
    framed(frames.take())
    act.append(run.finish())
    if heard is not None:
        heard.finish()
    return Heard(np.concatenate(act), np.concatenate(onset) if onset else np.zeros(0, np.float32),
                 frames.fps, frames.samples, frames.seconds, frames.peak, heard)


def read_spectrum(path: str, progress: Callable[[float], None] | None = None) -> Spectrum:
    """The file's ``spectrum.Spectrum``, decoded and framed block by block, its frames all
    kept (for training; ``hear`` keeps only what the analysis needs); 0.8 of the progress
    goes to it."""
    from . import audio, spectrum

    recording = audio.open_audio(path, length=progress is not None)
    frames = spectrum.Spectrum(recording.rate)
    for block in recording.blocks():
        frames.feed(block)
        if progress is not None and recording.seconds:
            progress(0.8 * min(1.0, frames.seconds / recording.seconds))
    frames.finish()
    return frames
