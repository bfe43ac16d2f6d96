"""The listening worker: from the audio callback's blocks to where the beat was and when.

The audio callback only queues each block (``deliver``). The worker takes the
blocks off the queue a few at a time, mixes them to mono, feeds the beat
tracker and publishes ``beat``: where the beat was at the frame last
followed, and the moment that frame sounded at the source, found from the
blocks' stamps. It also keeps the bars the tracker found (``bars``), and
watches the input: lost when it goes away or no audio comes for a while
(``lost``; a line through ``report``, and a revival now and then), and audio
dropped because the queue was full (``overflows``; one line).

``step()`` is one round of that, and never waits; ``start()`` runs rounds in a
thread of the worker's own, which waits for audio in between. Time is read
from ``monotonic`` and waited on with ``sleep``, so a test can drive
``step()`` on a clock of its own.
"""

from __future__ import annotations

import contextlib
import queue
import threading
import time
from collections import deque
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, NamedTuple, Protocol

import numpy as np

from ...timeline import LiveBars
from .inputs import Input
from .settings import ListenSettings

if TYPE_CHECKING:
    from ...analysis.online import Followed
    from ...timeline import Bars


class Block(NamedTuple):
    """A block of audio as the input delivered it."""

    at: float  # the monotonic moment its first sample sounded at the source
    samples: np.ndarray  # (frames, channels) float32, the worker's own


class HeardBeat(NamedTuple):
    """Where the beat was at the frame the tracker last followed, and when that frame sounded."""

    followed: Followed
    at: float  # the monotonic moment that frame sounded at the source


class Tracker(Protocol):
    """The beat tracker the worker feeds (``analysis.online.Listener``)."""

    def feed(self, block: np.ndarray) -> Sequence[object]:
        """Follows the beat through mono ``block``; the states of the frames completed."""
        ...

    def followed(self) -> Followed:
        """Where the beat was at the frame last followed."""
        ...

    @property
    def bars(self) -> Bars:
        """The bars followed so far."""
        ...


class ListenWorker:
    """Feeds ``tracker`` the audio of ``source`` and watches ``source`` (see the module docstring).

    ``report`` is given a line when the source is lost, comes back or
    overflows (from the worker's thread).
    """

    def __init__(self, source: Input, tracker: Tracker, report: Callable[[str], object], *,
                 settings: ListenSettings = ListenSettings(),
                 monotonic: Callable[[], float] = time.monotonic,
                 sleep: Callable[[float], object] = time.sleep) -> None:
        self.source = source
        self.tracker = tracker
        self.settings = settings
        self._report = report
        self._monotonic = monotonic
        self._sleep = sleep
        self._rate = source.rate
        self._queue: queue.Queue[Block] = queue.Queue(settings.queue_blocks)
        self._waiting: list[Block] = []  # taken off the queue by the thread's wait, not fed yet
        self.beat = HeardBeat(tracker.followed(), monotonic())
        self.ever_followed = False  # whether a beat has been followed since listening began
        self.bars = LiveBars(tracker.bars)
        self.lost = False
        self.overflows = 0  # blocks dropped because the worker fell behind
        self._overflow_told = False
        self.heard = 0  # samples of the input taken
        self._stamps: deque[tuple[int, float]] = deque()  # (first sample, its moment) per block
        self._last_audio = monotonic()
        self._next_check = -float("inf")
        self._next_revive = 0.0
        self.cpu_seconds = 0.0  # the worker thread's CPU time so far
        self._stopping = threading.Event()
        self._thread: threading.Thread | None = None

    # -- the audio callback ----------------------------------------------------

    def deliver(self, at: float, samples: np.ndarray) -> None:
        """Queues a block (the input's ``Deliver``; called in the audio system's thread)."""
        # Audio counts as coming when the input hands it over, not when the worker
        # gets to it: a worker slow on a long feed has not lost its input.
        self._last_audio = self._monotonic()
        try:
            self._queue.put_nowait(Block(at, samples))
        except queue.Full:
            self.overflows += 1

    # -- a round ----------------------------------------------------------------

    def step(self) -> None:
        """Feeds the tracker the blocks queued, tells of an overflow, and checks the
        source when a check is due. Never waits."""
        blocks, self._waiting = self._waiting, []
        with contextlib.suppress(queue.Empty):
            while True:
                blocks.append(self._queue.get_nowait())
        if blocks:
            self._feed(blocks)
        if not self._overflow_told and self.overflows + self.source.overflows:
            self._overflow_told = True
            self._report(f"input {self.source.name} overflowed: the beat tracker fell behind "
                         "and audio was dropped")
        now = self._monotonic()
        if now >= self._next_check:
            self._next_check = now + self.settings.check_seconds
            self._check(now)

    def _feed(self, blocks: list[Block]) -> None:
        stamps, rate = self._stamps, self._rate
        parts = []
        for block in blocks:
            samples = block.samples
            stamps.append((self.heard, block.at))
            self.heard += len(samples)
            parts.append(samples[:, 0] if samples.shape[1] == 1 else samples.mean(axis=1))
        keep = self.heard - int(self.settings.stamp_seconds * rate)
        while len(stamps) > 1 and stamps[1][0] <= keep:
            stamps.popleft()
        tracker = self.tracker
        if not tracker.feed(np.concatenate(parts) if len(parts) > 1 else parts[0]):
            return
        followed = tracker.followed()
        # The input sample of the frame last followed (resampling keeps the moments),
        # and the moment it sounded, from the stamp of the block that holds it.
        sample = followed.seconds * rate
        first, at = stamps[0]
        for start, moment in stamps:
            if start > sample:
                break
            first, at = start, moment
        self.bars.change_to(tracker.bars)
        self.ever_followed = self.ever_followed or followed.following
        self.beat = HeardBeat(followed, at + (sample - first) / rate)

    def _check(self, now: float) -> None:
        source = self.source
        flowing = now - self._last_audio < self.settings.silent_seconds
        if not self.lost:
            if flowing and source.alive():
                return
            self.lost = True
            self._report(f"input {source.name} lost: holding the beat until it comes back")
            self._next_revive = now
        if flowing and source.alive():
            self.lost = False
            self._report(f"input {source.name} is back")
        elif now >= self._next_revive:
            self._next_revive = now + self.settings.revive_seconds
            with contextlib.suppress(Exception):
                source.revive()  # back once its audio comes

    # -- the thread ---------------------------------------------------------------

    def start(self, thread: bool = True) -> None:
        """Counts the audio as coming from now on (the input has just started) and, with
        ``thread``, runs the worker in a thread of its own until ``stop()``; without it
        the caller runs it, a ``step()`` at a time."""
        self._last_audio = self._monotonic()
        if thread:
            self._thread = threading.Thread(target=self._run, name="kinetra listen", daemon=True)
            self._thread.start()

    def _run(self) -> None:
        settings = self.settings
        while not self._stopping.is_set():
            try:
                self._waiting.append(self._queue.get(timeout=settings.check_seconds))
            except queue.Empty:
                pass
            else:
                # Blocks are fed a few at a time: each feed of the tracker costs about as
                # much for a short block as for a long one.
                self._sleep(settings.gather_seconds)
            self.step()
            self.cpu_seconds = time.thread_time()

    def stop(self) -> None:
        """Ends the worker's thread, if it runs, once its round is done."""
        self._stopping.set()
        thread = self._thread
        if thread is not None and thread.is_alive() and thread is not threading.current_thread():
            thread.join(5.0)
