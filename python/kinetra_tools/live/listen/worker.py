"""The listening worker: from the input's blocks to where the beat was and when.

An input that pushes (PortAudio) has its callback queue each block
(``deliver``); the worker takes the blocks off the queue a few at a time. From
an input it pulls (JACK, through ``kinetra_capture``'s ring) it takes what has
come each round (``pump``). It mixes the blocks to mono, feeds the beat
tracker and publishes ``beat``: where the beat was at the frame last
followed, and the moment that frame sounded at the source, found from the
blocks' stamps. It also keeps the bars the tracker found (``bars``), and
watches the input: lost when it goes away or no audio comes for a while
(``lost``; a line through ``report``, a revival now and then, and a line when
it is back), and audio dropped because the queue or the input's ring was full
(``overflows`` and the input's own; one line).

Running on. When the tracker stops moving the pips (the music stopped), the
input is lost or a round fails, ``beat`` says so (``running_on``) and keeps the
tempo and phase the clock had: readings carry the pips on from there, as a
flywheel, until the tracker has followed a beat again for ``settle_seconds``.
The tracker's pips are then taken up at the whole beat nearest the pip the
clock ran on to (a pip may wait for up to half a beat, never go back), and
its bars from its next bar on, after the bars counted so far. The tempo run on
at is that of the last ``tempo_seconds`` followed.

Audio that comes again after a gap of ``silent_seconds`` or more (a JACK
server started again, a device plugged in again; not a JACK port that went,
whose client goes on hearing silence) is followed by a fresh tracker too: the
old one would count its time on as if there had been no gap.

Faults. Whatever a round raises (the tracker, the mixing, this code) is
caught where the round is run: the clock runs on, the tracker is dropped, a
fresh one (``make_tracker``) takes the next audio, and one line says why (no
more until a beat is followed again, so a fault that comes back every round
says so once). What the input's ``alive()`` or ``revive()`` raises counts as the
input lost (or not taken up again), with the error as the reason, and the
tracker is kept. A line the report cannot give (standard error closed) is
left to the state; a report that raises anything else ends the thread, which
Python then prints, and the clock runs on.

``step()`` is one round of that, and never waits; ``start()`` runs rounds in a
thread of the worker's own, which waits for audio in between. Time is read
from ``monotonic`` and waited on with ``sleep``, so a test can drive
``step()`` on a clock of its own. The thread waits for pushed audio on the
queue (at most ``check_seconds``), then lets more come for ``gather_seconds``;
with an input it pulls, it looks every ``gather_seconds``.
"""

from __future__ import annotations

import contextlib
import math
import queue
import threading
import time
from collections import deque
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, NamedTuple, Protocol

import numpy as np

from ...timeline import MAX_METER, PIPS_PER_BEAT, Bars, LiveBars
from .inputs import Input
from .settings import ListenSettings

if TYPE_CHECKING:
    from ...analysis.online import Followed


class Block(NamedTuple):
    """A block of audio as the input delivered it."""

    at: float  # the monotonic moment its first sample sounded at the source
    samples: np.ndarray  # (frames, channels) float32, the worker's own


class HeardBeat(NamedTuple):
    """Where the beat was at the frame the tracker last followed (in the clock's pips), and
    when that frame sounded."""

    followed: Followed
    at: float  # the monotonic moment that frame sounded at the source
    running_on: bool = False  # the tracker does not move the pips: they run on from here at ``speed``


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
        """The bars followed so far (the same object until they change)."""
        ...


class ListenWorker:
    """Feeds a tracker ``make_tracker`` makes the audio of ``source`` and watches ``source``
    (see the module docstring).

    ``report`` is given a line when the source is lost, comes back or
    overflows, or a round fails (from the worker's thread).
    """

    def __init__(self, source: Input, make_tracker: Callable[[], Tracker], report: Callable[[str], object], *,
                 settings: ListenSettings = ListenSettings(),
                 monotonic: Callable[[], float] = time.monotonic,
                 sleep: Callable[[float], object] = time.sleep) -> None:
        self.source = source
        self.settings = settings
        self._make_tracker = make_tracker
        self._report = report
        self._monotonic = monotonic
        self._sleep = sleep
        self._rate = source.rate
        self._queue: queue.Queue[Block] = queue.Queue(settings.queue_blocks)
        self._waiting: list[Block] = []  # taken off the queue by the thread's wait, not fed yet
        tracker = make_tracker()
        self.tracker: Tracker | None = tracker  # None from a fault until the next audio
        self.beat = HeardBeat(tracker.followed(), monotonic())
        self.ever_followed = False  # whether a beat has been followed since listening began
        self.bars = LiveBars(tracker.bars)
        self._tracker_bars: Bars | None = tracker.bars  # the tracker's bars last taken
        self._offset = 0  # pips: the clock's pip less the tracker's, a whole number of beats
        # Once the tracker's pips were taken up after running on: the beats on which the
        # bars counted before started, and the beat from which the tracker's bars count.
        self._kept: list[int] | None = None
        self._from_beat = 0
        self._run_from = -math.inf  # when the clock began to run on (the tracker's frames before are stale)
        self._tracker_pip = math.inf  # the tracker's pip at the frame last followed
        self._found = math.inf  # when the frame that began the tracker's stretch of following sounded
        self._pips: deque[tuple[float, float]] = deque()  # (moment, pip) of the frames followed lately
        self.input_lost: str | None = None  # why the input is lost; None while it is there
        self.fault: str | None = None  # the last fault, until a fresh tracker takes audio
        self._fault_told = False
        self._revive_told = False
        self.overflows = 0  # blocks dropped because the worker fell behind
        self._overflow_told = False
        self.heard = 0  # samples of the input fed to the tracker
        self._stamps: deque[tuple[int, float]] = deque()  # (first sample, its moment) per block
        self._audio_end = -math.inf  # the moment the last block fed ends
        self._last_audio = monotonic()
        self._next_check = -math.inf
        self._next_revive = 0.0
        self.cpu_seconds = 0.0  # the worker thread's CPU time so far
        self._stopping = threading.Event()
        self._thread: threading.Thread | None = None

    @property
    def lost(self) -> bool:
        """Whether the input is lost or listening failed (see ``lost_reason``)."""
        return self.input_lost is not None or self.fault is not None

    @property
    def lost_reason(self) -> str | None:
        """Why the input is lost, or why listening failed; None while all is well."""
        return self.input_lost if self.input_lost is not None else self.fault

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
        """Feeds the tracker the blocks queued or pulled from the input, tells of an overflow, and checks the
        source when a check is due. Never waits; a fault is taken as the module
        docstring says."""
        try:
            self._round()
        except Exception as error:  # anything: the show goes on, and the line says what
            self._fail(error)

    def _round(self) -> None:
        blocks, self._waiting = self._waiting, []
        with contextlib.suppress(queue.Empty):
            while True:
                blocks.append(self._queue.get_nowait())
        if self.source.pump(lambda at, samples: blocks.append(Block(at, samples))):
            self._last_audio = self._monotonic()  # pulled: it came by now
        if blocks:
            self._feed(blocks)
        if not self._overflow_told and self.overflows + self.source.overflows:
            self._overflow_told = True
            self._tell(f"input {self.source.name} overflowed: the beat tracker fell behind "
                       "and audio was dropped")
        now = self._monotonic()
        if now >= self._next_check:
            self._next_check = now + self.settings.check_seconds
            self._check(now)

    def _feed(self, blocks: list[Block]) -> None:
        stamps, rate = self._stamps, self._rate
        if stamps and blocks[0].at - self._audio_end >= self.settings.silent_seconds:
            # The audio comes again after a gap (a server restarted, a device plugged in
            # again): the tracker's count of time would run on as if there had been none.
            self._afresh()
        tracker = self.tracker
        if tracker is None:
            tracker = self.tracker = self._make_tracker()
        parts = []
        for block in blocks:
            samples = block.samples
            stamps.append((self.heard, block.at))
            self.heard += len(samples)
            parts.append(samples[:, 0] if samples.shape[1] == 1 else samples.mean(axis=1))
        self._audio_end = blocks[-1].at + len(blocks[-1].samples) / rate
        keep = self.heard - int(self.settings.stamp_seconds * rate)
        while len(stamps) > 1 and stamps[1][0] <= keep:
            stamps.popleft()
        done = tracker.feed(np.concatenate(parts) if len(parts) > 1 else parts[0])
        self.fault = None  # listening again
        if not done:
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
        self._follow(tracker, followed, at + (sample - first) / rate)

    def _follow(self, tracker: Tracker, followed: Followed, at: float) -> None:
        """Publishes where the tracker's beat was at a frame that sounded at ``at``, or
        runs on, as the module docstring says."""
        beat = self.beat
        # A tracker that takes up a beat may hold its pip until its beat reaches it:
        # its pip is where its beat is once it moves.
        moved, self._tracker_pip = followed.pip > self._tracker_pip, followed.pip
        if not followed.following:
            self._found = math.inf
        elif self._found == math.inf:
            self._found = at
        if beat.running_on:
            settled = at - self._found >= self.settings.settle_seconds
            if not (settled and moved) or self.input_lost is not None or at <= self._run_from:
                return
            self._take_up(tracker, followed, at)
        elif followed.speed <= 0 < beat.followed.speed:
            self._run_on()  # the music stopped
            return
        self._take_bars(tracker, followed)
        pip = followed.pip + self._offset
        self.beat = HeardBeat(followed._replace(pip=pip), at)
        if followed.following:
            self.ever_followed = True
            self._fault_told = False
            pips = self._pips
            pips.append((at, pip))
            while at - pips[0][0] > self.settings.tempo_seconds:
                pips.popleft()

    def _take_up(self, tracker: Tracker, followed: Followed, at: float) -> None:
        """The tracker's pips and bars taken up after running on (see the module docstring)."""
        run = self.beat
        since = max(0.0, at - run.at)
        hold = self.settings.hold_after_seconds
        if hold is not None:
            since = min(since, hold)
        there = run.followed.pip_after(since) if run.followed.speed > 0 else run.followed.pip
        shift = round((there - followed.pip) / PIPS_PER_BEAT)
        self._offset = shift * PIPS_PER_BEAT
        self._pips.clear()  # a stretch of pips of its own from here
        bars = tracker.bars
        pip = math.floor(followed.pip)
        bar = bars.bar_beat(pip).bar
        if bars.bar_start(bar) < pip:
            bar += 1
        self._from_beat = bars.bar_start(bar) // PIPS_PER_BEAT + shift
        self._kept = bar_starts(self.bars, self._from_beat)
        self._tracker_bars = None  # taken afresh

    def _take_bars(self, tracker: Tracker, followed: Followed) -> None:
        bars = tracker.bars
        if bars is self._tracker_bars:
            return
        self._tracker_bars = bars
        if self._kept is None:
            self.bars.change_to(bars)
            return
        # The tracker places no bar more than a bar or two ahead of its beat.
        until = math.floor(followed.pip) // PIPS_PER_BEAT + 3 * MAX_METER
        self.bars.change_to(spliced(self._kept, bars, self._offset // PIPS_PER_BEAT, self._from_beat, until))

    def _run_on(self) -> None:
        """The clock runs on from the beat last published, at the tempo of the beat
        followed lately."""
        beat = self.beat
        if beat.running_on:
            return
        followed = beat.followed
        pips, self._pips = self._pips, deque()
        span = pips[-1][0] - pips[0][0] if pips else 0.0
        # A line through a stretch of pips at least as long as a beat takes to settle.
        if len(pips) > 2 and span > 0 and span >= self.settings.settle_seconds and followed.speed > 0:
            moments, counts = np.asarray(pips).T
            speed = float(np.polyfit(moments - moments[-1], counts, 1)[0])
            if speed > 0:
                followed = followed._replace(speed=speed, bpm=speed * 60 / PIPS_PER_BEAT)
        self.beat = HeardBeat(followed, beat.at, True)
        self._run_from = self._monotonic()

    def _going_on(self, now: float) -> str:
        """How the pips go on while no beat is followed, for a line."""
        beat = self.beat
        hold = self.settings.hold_after_seconds
        if beat.followed.speed <= 0 or (hold is not None and now - beat.at >= hold):
            return "holding"
        text = f"running on at {beat.followed.bpm:.1f} BPM"
        return text if hold is None else f"{text} (holding {hold:g} s after the last beat)"

    def _afresh(self) -> None:
        """The clock runs on, and a fresh tracker takes the next audio."""
        self.tracker = None
        self._tracker_bars = None
        self._tracker_pip = self._found = math.inf
        self.heard = 0
        self._stamps.clear()
        self._run_on()

    def _fail(self, error: Exception) -> None:
        """A round failed (see the module docstring)."""
        self._afresh()
        self.fault = f"listening failed ({described(error)})"
        if not self._fault_told:
            self._fault_told = True
            self._tell(f"input {self.source.name} lost: {self.fault}; {self._going_on(self._monotonic())} "
                       "and listening afresh from the next audio")

    def _check(self, now: float) -> None:
        source = self.source
        silent = self.settings.silent_seconds
        try:
            alive = source.alive()
            why = "" if alive else source.trouble or "gone"
        except Exception as error:  # the input's own fault: lost, and the line says why
            alive, why = False, described(error)
        if alive and now - self._last_audio >= silent:
            alive, why = False, f"no audio for {silent:g} s"
        if self.input_lost is None:
            if alive:
                return
            self.input_lost = why
            self._revive_told = False
            self._run_on()
            self._tell(f"input {source.name} lost: {why}; {self._going_on(now)} until it comes back")
            self._next_revive = now
        elif alive:
            self.input_lost = None
            self._tell(f"input {source.name} is back")
            return
        else:
            self.input_lost = why
        if now >= self._next_revive:
            self._next_revive = now + self.settings.revive_seconds
            try:
                source.revive()  # back once its audio comes
            except Exception as error:  # what keeps it away: said once while it is lost
                if not self._revive_told:
                    self._revive_told = True
                    self._tell(f"input {source.name} cannot be taken up again: {described(error)}")

    def _tell(self, line: str) -> None:
        try:
            self._report(line)
        except (OSError, ValueError):
            pass  # nowhere to say it (standard error closed or gone): the state still shows it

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
        try:
            while not self._stopping.is_set():
                came = True
                if not self.source.pulls:
                    # A pushing input wakes the thread with its first block.
                    try:
                        self._waiting.append(self._queue.get(timeout=settings.check_seconds))
                    except queue.Empty:
                        came = False
                if came:
                    # Nothing wakes the thread for a pulled input: it looks every
                    # gather_seconds. Pushed blocks are fed a few at a time: each feed of
                    # the tracker costs about as much for a short block as for a long one.
                    try:
                        self._sleep(settings.gather_seconds)
                    except Exception as error:  # a round catches its own; this is the wait's
                        self._fail(error)
                self.step()
                self.cpu_seconds = time.thread_time()
        finally:
            if not self._stopping.is_set():
                # Only a report that raised gets here; Python prints it as the thread ends.
                self._run_on()
                self.fault = "the listening thread ended"

    def stop(self) -> None:
        """Ends the worker's thread, if it runs, once its round is done."""
        self._stopping.set()
        thread = self._thread
        if thread is not None and thread.is_alive() and thread is not threading.current_thread():
            thread.join(5.0)


def described(error: BaseException) -> str:
    """An error in a few words: its message (one line), after its kind unless it is a
    ValueError (whose messages here are written to be read)."""
    text = " ".join(str(error).split()).rstrip(".")
    kind = type(error).__name__
    if isinstance(error, ValueError) and text:
        return text
    return f"{kind}: {text}" if text else kind


def bar_starts(bars: Bars, before: int) -> list[int]:
    """The beats (from 0 at pip 0) on which the bars of ``bars`` start, from bar 1 up to
    (not including) beat ``before``."""
    starts = []
    bar = 1
    while (start := bars.bar_start(bar) // PIPS_PER_BEAT) < before:
        starts.append(start)
        bar += 1
    return starts


def spliced(kept: list[int], bars: Bars, shift: int, beat: int, until: int) -> Bars:
    """Bars that start on ``kept`` (beats before ``beat``), then on the starts of
    ``bars`` moved ``shift`` beats on, from ``beat`` (itself one of them) on: those
    known up to beat ``until`` of ``bars``, and ``bars.meter`` from there."""
    starts = list(kept)
    bar = bars.bar_beat((beat - shift) * PIPS_PER_BEAT).bar
    while (start := bars.bar_start(bar) // PIPS_PER_BEAT) <= until or start + shift <= beat:
        if start + shift >= beat:
            starts.append(start + shift)
        bar += 1
    return Bars(starts, bars.meter)
