"""The tunables of listening, in one frozen settings object.

``ListenClock``, its worker and ``open_input`` take a ``ListenSettings`` and
default to ``ListenSettings()``, the values shipped; tests and tools build
their own (``ListenSettings(silent_seconds=5.0)``). Nothing here is written at
run time.
"""

from __future__ import annotations

from dataclasses import dataclass, fields


@dataclass(frozen=True)
class ListenSettings:
    """How the listening clock queues, checks and runs on its input."""

    queue_blocks: int = 1024
    """Blocks (each one callback's audio) the queue of an input that pushes (PortAudio)
    holds before the worker is taken to have fallen behind and audio is dropped: some
    5 s of buffers of 256 frames at 48 kHz. (JACK's capture has a ring of its own.)"""

    check_seconds: float = 0.1
    """Seconds between the worker's looks at whether the source is still there; also
    the longest it waits for pushed audio before looking."""

    silent_seconds: float = 1.0
    """Seconds without audio after which the source is taken for lost."""

    revive_seconds: float = 0.5
    """Seconds between attempts to take up a lost source again."""

    ahead_seconds: float = 1.0
    """Seconds the pips run on at most from the frame last followed: a worker that
    stalls holds them."""

    tempo_seconds: float = 8.0
    """Seconds of the beat last followed whose tempo the clock runs on at when no
    beat is followed (a straight line through the pips of that stretch: steadier
    than the tracker's last word, which is a whole number of frames a beat)."""

    settle_seconds: float = 1.0
    """Seconds the tracker follows a beat before the clock, running on, takes it up:
    a beat just found is still settling its phase."""

    gather_seconds: float = 0.02
    """Seconds the worker lets blocks come in after the first before it feeds them on
    (and between its reads of an input it pulls, JACK's capture): a feed of the
    tracker costs about as much for a short block as for a long one."""

    stamp_seconds: float = 4.0
    """Seconds of audio whose block stamps are kept, to find when a followed frame
    sounded (more than the tracker's latency)."""

    default_channels: int = 2
    """JACK ports (channels) taken when no source is named: the first physical
    captures."""

    hold_after_seconds: float | None = None
    """Seconds without music after which the pips hold; None: they run on. Without
    music (the song over, the input lost, the tracker started again after a fault)
    the clock runs on at its last tempo and phase until a beat is followed again;
    this long after the last beat it moved with, it holds."""

    def __post_init__(self) -> None:
        for field in fields(self):
            value = getattr(self, field.name)
            if value is None and field.type.endswith("| None"):
                continue
            whole = field.type == "int"  # a count, else seconds
            if isinstance(value, bool) or not isinstance(value, int if whole else (int, float)) \
                    or not value >= (1 if whole else 0):
                what = "a whole number of at least 1" if whole else "seconds, at least 0"
                if field.type.endswith("| None"):
                    what += ", or None"
                raise ValueError(f"{field.name} must be {what}, not {value!r}")
