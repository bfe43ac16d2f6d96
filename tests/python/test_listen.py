"""Listening to an audio input. The worker and the clock run on a stand-in input and
a fake clock the test moves (``fake_time``), a worker round at a time: the time
keeping, a lost input, overflow, the run-on, every way listening can fail and
come back, the hold; two tests run the worker's own thread in real time. Then
the choice of the source, a JACK server that goes away, and the command's
options. The real-time runs against a JACK server are in listen_sessions.py,
inside a private namespace."""

import os
import re
import threading
import time
import types

import pytest

np = pytest.importorskip("numpy")

from command_runner import run_command  # noqa: E402
from drum_clips import beat_times, render  # noqa: E402
from private_network import run_inside  # noqa: E402

from kinetra_tools.analysis.online import Followed  # noqa: E402
from kinetra_tools.live import LiveClock, listen  # noqa: E402
from kinetra_tools.live.listen import ListenClock, ListenSettings, ListenWorker, inputs  # noqa: E402
from kinetra_tools.timeline import BarBeat, Bars  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BPM = 124.0
T0 = 1000.0  # fake_time's start: the stand-in's audio starts sounding then
BACK = "input stand-in is back"
OVERFLOWED = "input stand-in overflowed: the beat tracker fell behind and audio was dropped"


@pytest.mark.realtime
def test_real_time_sessions_on_a_jack_server():
    if "ASAN_OPTIONS" in os.environ:
        # Under the sanitizer the tracker falls behind the audio (kinetra_capture's own
        # real-time runs are in test_capture.py).
        pytest.skip("real time is not kept under the sanitizer's slowdown")
    run_inside(os.path.join(HERE, "listen_sessions.py"), timeout=400)


class StandIn:
    """An input the test feeds by hand, on the clock ``monotonic``: ``play`` delivers
    blocks as they would be captured, each stamped with the moment its first sample
    sounded, and lets the worker take a round after each."""

    name = "stand-in"
    trouble = "unplugged"  # why it is away when not ``up``
    pulls = False  # it pushes, as PortAudio does

    def pump(self, deliver):
        return False

    def __init__(self, rate=48000.0, time=None):
        self.rate = rate
        self.time = time  # a fake_time, for play
        self.up = True
        self.deliver = None
        self.closed = False
        self.overflows = 0
        self.revivals = []  # the moments revive was called
        self.position = 0  # samples delivered

    def start(self, deliver):
        self.deliver = deliver

    def alive(self):
        return self.up

    def revive(self):
        self.revivals.append(self.time.now if self.time else None)
        return self.up

    def close(self):
        self.closed = True

    def play(self, clock, audio, block=512, read=None):
        """``audio`` captured from now on, block by block; ``read(now)`` after each round."""
        for first in range(0, len(audio), block):
            chunk = audio[first:first + block]
            self.time.advance(len(chunk) / self.rate)
            self.deliver(self.time.now - len(chunk) / self.rate, np.stack([chunk, chunk], axis=1))
            self.position += len(chunk)
            clock.worker.step()
            if read is not None:
                read(self.time.now)

    def pause(self, clock, seconds, step=0.01):
        """No audio for ``seconds``, the worker taking a round every ``step``."""
        for _ in range(round(seconds / step)):
            self.time.advance(step)
            clock.worker.step()


def follow(fake_time, rate, seconds=24.0, **options):
    """A clock on a stand-in whose audio is a drum loop at BPM; its beats' moments."""
    truth = beat_times(BPM, seconds, start=0.5)
    audio = render(truth, rate=int(rate))
    source, lines = StandIn(rate, fake_time), []
    clock = ListenClock(opener=lambda name: source, report=lines.append, monotonic=fake_time.monotonic,
                        sleep=fake_time.sleep, thread=False, **options)
    return clock, source, lines, truth + T0, audio


def beat_phase(at, truth):
    k = min(max(int(np.searchsorted(truth, at, side="right")) - 1, 0), len(truth) - 2)
    return k + (at - truth[k]) / (truth[k + 1] - truth[k])


@pytest.mark.parametrize("rate", [48000.0, 44100.0])  # resampled, and taken as it is
def test_the_pip_read_is_the_pip_sounding_then_beat_and_bar(fake_time, rate):
    clock, source, lines, truth, audio = follow(fake_time, rate)
    readings = []
    try:
        assert isinstance(clock, LiveClock)
        assert clock.reading(T0).pip == 0 and clock.state == "waiting for a beat"
        # Read a little after the end of the audio given, as the live loop would.
        def read(now):
            reading = clock.reading(now + 0.01)
            readings.append((now + 0.01, reading, clock.bar_beat(reading.pip)))

        source.play(clock, audio, read=read)
        assert clock.following and clock.state == "following"
        assert clock.bpm == pytest.approx(BPM, rel=0.04)  # a whole number of frames a beat
    finally:
        clock.close()
    assert source.closed and lines == []
    pips = [r.pip for _, r, _ in readings]
    assert pips == sorted(pips)
    late = [(at, r, where) for at, r, where in readings if truth[0] + 10 < at < truth[-1]]
    assert all(r.playing for _, r, _ in late)
    offsets = np.asarray([r.pip / 64 - beat_phase(at, truth) for at, r, _ in late])
    whole = np.round(offsets)
    assert len(set(whole.tolist())) == 1
    errors_ms = (offsets - whole) * 60000 / BPM
    assert np.percentile(np.abs(errors_ms), 95) < 25     # a missed latency would be 46 ms or more
    # Bars on the downbeats, as read then: the true beat k is beat k % 4 + 1 of its bar.
    inside = [(beat_phase(at, truth), where) for at, _, where in late if 0.2 < beat_phase(at, truth) % 1 < 0.8]
    assert len(inside) > 500
    assert all(where.beat == int(phase) % 4 + 1 for phase, where in inside)


@pytest.mark.parametrize("how, why", [("gone", "unplugged"), ("silent", "no audio for 1 s")])
def test_a_lost_input_runs_the_clock_on_in_step_is_reported_and_taken_up_again(fake_time, how, why):
    clock, source, lines, truth, audio = follow(fake_time, 48000.0, seconds=30.0)
    rate = int(source.rate)
    try:
        source.play(clock, audio[:12 * rate])
        assert clock.reading(fake_time.now).playing and lines == []
        before = clock.reading(fake_time.now).pip / 64 - beat_phase(fake_time.now, truth)
        if how == "gone":
            source.up = False  # a JACK port that went away: silence comes on
            source.play(clock, np.zeros(int(0.12 * rate), np.float32))  # a check is due by then
        else:
            # No audio at all: lost a second after the last block came (at the first
            # check from then on, a check every 0.1 s).
            source.pause(clock, 0.99)
            assert not clock.lost and lines == []
            source.pause(clock, 0.13)
        bpm = clock.bpm
        lost = f"input stand-in lost: {why}; running on at {bpm:.1f} BPM until it comes back"
        assert clock.lost and lines == [lost] and clock.state == f"input lost: {why}"
        if how == "gone":
            source.play(clock, np.zeros(int(1.6 * rate), np.float32))
        else:
            source.pause(clock, 1.6)
        # Looked for again when lost, then every half second (at the first check due).
        gaps = np.diff(source.revivals)
        assert len(gaps) >= 2 and all(0.5 - 1e-9 <= gap < 0.62 for gap in gaps), gaps
        # The pips run on at the tempo heard last (the song's, not the tracker's last word,
        # which is a whole number of frames a beat), in step with the song going on.
        assert bpm == pytest.approx(BPM, abs=0.2)
        now = fake_time.now
        on = [clock.reading(now + t) for t in (0.0, 0.5, 1.0)]
        assert all(r.playing for r in on) and not clock.following
        assert on[2].pip - on[0].pip == pytest.approx(64 * bpm / 60, abs=1)
        assert abs(on[0].pip / 64 - beat_phase(now, truth) - before) < 0.03
        source.up = True
        # Back once its audio comes again, the song gone on meanwhile.
        source.play(clock, audio[round((fake_time.now - T0) * rate):])
        assert not clock.lost and clock.following and clock.state == "following"
        # Taken up on the same beat: no beat slipped or added by the loss.
        after = clock.reading(fake_time.now).pip / 64 - beat_phase(fake_time.now, truth)
        assert round(after) == round(before) and abs(after - before) < 0.1
    finally:
        clock.close()
    assert lines == [lost, BACK]


@pytest.mark.parametrize("dropped_by", ["worker", "input"])
def test_audio_dropped_is_reported_once(fake_time, dropped_by):
    source, lines = StandIn(48000.0, fake_time), []
    clock = ListenClock(opener=lambda name: source, report=lines.append, settings=ListenSettings(queue_blocks=2),
                        monotonic=fake_time.monotonic, thread=False)
    second = np.zeros((48000, 1), np.float32)
    try:
        for burst in (1, 2):
            if dropped_by == "worker":
                for _ in range(40):  # more than the queue holds before the worker's round
                    source.deliver(fake_time.now, second)
                assert clock.overflows == 38 * burst
            else:
                source.overflows += 1  # PortAudio said its buffer overflowed
            clock.worker.step()
            assert lines == [OVERFLOWED]
    finally:
        clock.close()


class ScriptedTracker:
    """A beat tracker whose word after each feed is ``followed`` and ``bars``, as set."""

    def __init__(self, followed, bars=None):
        self.followed_now = followed
        self.bars = bars or Bars.regular()
        self.fed = 0  # samples fed

    def feed(self, mono):
        self.fed += len(mono)
        return [None]

    def followed(self):
        return self.followed_now


def test_the_pip_runs_on_from_when_the_frame_followed_sounded_never_back_and_at_most_so_far(fake_time):
    rate = 1000.0
    source = StandIn(rate, fake_time)
    tracker = ScriptedTracker(Followed(0.0, 0.0, 0.0, 120.0, False))
    settings = ListenSettings(stamp_seconds=1.0, ahead_seconds=0.5)
    lines = []
    clock = ListenClock(opener=lambda name: source, make_tracker=lambda: tracker, report=lines.append,
                        settings=settings, monotonic=fake_time.monotonic, thread=False)
    worker = clock.worker
    shown_bars = clock.bars  # what the outputs keep
    # Blocks of 0.1 s whose stamps drift a millisecond a block (a clock the source keeps).
    stamps = [T0 + k * 0.101 for k in range(30)]
    for at in stamps:
        worker.deliver(at, np.zeros((100, 1), np.float32))
    # The frame followed is 2.55 s into the audio: 50 samples into block 25.
    sounded = stamps[25] + 0.05
    tracker.followed_now = Followed(640.0, 128.0, 2.55, 120.0, True)
    tracker.bars = Bars([0, 3], 4)
    worker.step()
    assert tracker.fed == 3000 and worker.heard == 3000
    assert clock.reading(sounded + 0.25) == (640 + 32, 120.0, True)
    assert clock.reading(sounded + 3.0) == (640 + 64, 120.0, True)  # run on for half a second at most
    assert clock.reading(sounded + 0.1).pip == 704  # and never back
    assert clock.state == "following" and clock.bpm == 120.0
    assert shown_bars is clock.bars and shown_bars.bar_beat(3 * 64) == BarBeat(2, 1)
    # The tracker moved its beat back: the pip waits where it was read.
    worker.deliver(stamps[-1] + 0.101, np.zeros((100, 1), np.float32))
    tracker.followed_now = Followed(600.0, 128.0, 2.6, 120.0, True)
    worker.step()
    assert clock.reading(stamps[26] + 0.5) == (704, 120.0, True)
    # Then the music stopped (its pips stand): the clock runs on from the last frame
    # followed, at its tempo, and as far as asked.
    worker.deliver(stamps[-1] + 0.202, np.zeros((100, 1), np.float32))
    tracker.followed_now = Followed(600.0, 0.0, 2.7, 120.0, False)
    worker.step()
    assert clock.reading(stamps[26] + 5.0) == (600 + 5 * 128, 120.0, True)
    assert clock.state == "running on" and not clock.following and lines == []
    clock.close()


def test_a_worker_slow_on_one_feed_has_not_lost_its_input(fake_time):
    source, lines = StandIn(48000.0, fake_time), []
    block = np.zeros((480, 1), np.float32)

    class SlowTracker(ScriptedTracker):
        """Takes 1.5 s over a feed, longer than the input may stay silent, while the
        audio goes on arriving."""

        def feed(self, mono):
            for _ in range(150):
                fake_time.advance(0.01)
                source.deliver(fake_time.now - 0.01, block)
            return super().feed(mono)

    worker = ListenWorker(source, lambda: SlowTracker(Followed(0.0, 0.0, 0.0, 120.0, False)), lines.append,
                          monotonic=fake_time.monotonic)
    worker.start(thread=False)
    source.start(worker.deliver)
    worker.deliver(fake_time.now, block)
    worker.step()
    # (Once the audio stops, the input may rightly be taken for lost.)
    assert not worker.lost and lines == []


class SteadyTracker:
    """A beat tracker that hears a steady beat at ``bpm`` in whatever it is fed, ``phase``
    pips into its count at its first sample, and follows it while ``music``; without
    music its pips stand, as the Listener's do. A feed raises ``fault`` if set."""

    def __init__(self, rate, bpm=120.0, phase=0.0, fault=None):
        self.rate, self.bpm, self.pip, self.fault = rate, bpm, phase, fault
        self.fed = 0
        self.music = True
        self.bars = Bars.regular()

    def feed(self, mono):
        if self.fault is not None:
            raise self.fault
        self.fed += len(mono)
        if self.music:
            self.pip += 64 * self.bpm / 60 * len(mono) / self.rate
        return [None]

    def followed(self):
        following = self.music and self.fed > 0
        speed = 64 * self.bpm / 60 if following else 0.0
        return Followed(self.pip, speed, self.fed / self.rate, self.bpm, following)


class Troubled(StandIn):
    """A stand-in whose alive() and revive() raise, or revive() fails, as the test says;
    and trackers made for it raise ``tracker_fault`` while it is set."""

    def __init__(self, rate, time):
        super().__init__(rate, time)
        self.alive_error = None
        self.revive_plan = []  # what the next revivals do: True (back), False, or an error to raise
        self.tracker_fault = None

    def alive(self):
        if self.alive_error is not None:
            raise self.alive_error
        return self.up

    def revive(self):
        self.revivals.append(self.time.now)
        outcome = self.revive_plan.pop(0) if self.revive_plan else self.up
        if isinstance(outcome, Exception):
            raise outcome
        self.up = self.up or outcome
        return self.up


def steady_clock(fake_time, **options):
    """A clock on a ``Troubled`` stand-in at 1000 Hz whose trackers are ``SteadyTracker``s
    at 120 BPM (128 pips a second); each one made after the first hears the beat 20
    pips further on."""
    source, lines, trackers = Troubled(1000.0, fake_time), [], []

    def make_tracker():
        trackers.append(SteadyTracker(1000.0, phase=20.0 * len(trackers), fault=source.tracker_fault))
        return trackers[-1]

    clock = ListenClock(opener=lambda name: source, make_tracker=make_tracker, report=lines.append,
                        monotonic=fake_time.monotonic, sleep=fake_time.sleep, thread=False, **options)
    return clock, source, lines, trackers


def go_on(clock, source, seconds, audio=True, readings=None):
    """``seconds`` of audio (or of none) in blocks of 0.1 s, a reading after each."""
    for _ in range(round(seconds / 0.1)):
        if audio:
            source.play(clock, np.zeros(100, np.float32), block=100)
        else:
            source.pause(clock, 0.1, step=0.1)
        if readings is not None:
            readings.append(clock.reading(source.time.now))


RUNNING_ON = "running on at 120.0 BPM"


def tracker_fault(source, tracker, fault):
    source.tracker_fault = tracker.fault = fault


# How a case goes wrong, with audio coming or not meanwhile; how it is put right.
TROUBLES = {
    "tracker raises": (lambda source, tracker: tracker_fault(source, tracker, RuntimeError("boom")), True,
                       lambda source, tracker: tracker_fault(source, tracker, None)),
    "source vanishes": (lambda source, tracker: setattr(source, "up", False), True,
                        lambda source, tracker: setattr(source, "up", True)),
    "server dies": (lambda source, tracker: (setattr(source, "up", False),
                                             setattr(source, "trouble", "JACK server stopped"),
                                             source.revive_plan.extend([False] * 4 + [True])), False,
                    lambda source, tracker: None),  # the fifth revival, after two seconds, finds it
    "alive raises": (lambda source, tracker: setattr(source, "alive_error", OSError("device busy")), True,
                     lambda source, tracker: setattr(source, "alive_error", None)),
    "revive raises": (lambda source, tracker: (setattr(source, "up", False),
                                               source.revive_plan.append(RuntimeError("no more streams"))),
                      True, lambda source, tracker: setattr(source, "up", True)),
}


@pytest.mark.parametrize("case, state, told, back", [
    ("tracker raises", "input lost: listening failed (RuntimeError: boom)",
     [f"input stand-in lost: listening failed (RuntimeError: boom); {RUNNING_ON} "
      "and listening afresh from the next audio"], []),
    ("source vanishes", "input lost: unplugged",
     [f"input stand-in lost: unplugged; {RUNNING_ON} until it comes back"], [BACK]),
    ("server dies", "input lost: JACK server stopped",
     [f"input stand-in lost: JACK server stopped; {RUNNING_ON} until it comes back"], [BACK]),
    ("alive raises", "input lost: OSError: device busy",
     [f"input stand-in lost: OSError: device busy; {RUNNING_ON} until it comes back"], [BACK]),
    ("revive raises", "input lost: unplugged",
     [f"input stand-in lost: unplugged; {RUNNING_ON} until it comes back",
      "input stand-in cannot be taken up again: RuntimeError: no more streams"], [BACK]),
])
def test_every_failure_is_told_once_and_the_pips_run_on_until_the_beat_is_followed_again(
        fake_time, case, state, told, back):
    clock, source, lines, trackers = steady_clock(fake_time)
    go_wrong, flowing, put_right = TROUBLES[case]
    try:
        go_on(clock, source, 3.0)
        assert clock.state == "following" and lines == []
        go_wrong(source, trackers[-1])
        readings = []
        go_on(clock, source, 2.0, audio=flowing, readings=readings)
        if case == "tracker raises":
            # A fresh tracker takes each round's audio, and raises too: still one line.
            assert len(trackers) == 20 and not any(tracker.fed for tracker in trackers[1:])
        assert clock.state == state and clock.lost and not clock.following
        assert lines == told
        # The pips run on at the tempo followed: 12.8 pips each 0.1 s.
        pips = [r.pip for r in readings]
        assert all(r.playing and r.bpm == pytest.approx(120.0) for r in readings)
        assert all(12 <= b - a <= 13 for a, b in zip(pips, pips[1:])), pips
        put_right(source, trackers[-1])
        go_on(clock, source, 2.0, readings=readings)
        assert lines == told + back
        assert clock.state == "following" and not clock.lost
        pips = [r.pip for r in readings]
        assert all(0 <= b - a <= 13 + 20 for a, b in zip(pips, pips[1:])), pips  # never back; a catch-up
        assert pips[-1] - pips[-2] in (12, 13)
        # On the beat of the tracker that follows now.
        assert (clock.worker.beat.followed.pip - trackers[-1].pip) % 64 == 0
    finally:
        clock.close()


@pytest.mark.parametrize("hold", [None, 1.95])
def test_silence_after_a_song_runs_the_pips_on_or_holds_them_after_a_while(fake_time, hold):
    clock, source, lines, trackers = steady_clock(fake_time, settings=ListenSettings(hold_after_seconds=hold))
    # (A hold of 1.95 s stands between the readings 1.9 s and 2.0 s after the last beat.)
    tracker = trackers[0]
    try:
        go_on(clock, source, 3.0)
        tracker.music = False  # the song is over: the tracker's pips stand
        readings = []
        go_on(clock, source, 5.0, readings=readings)  # silence goes on coming in
        assert not clock.lost and lines == []  # silence is no fault
        pips = [r.pip for r in readings]
        if hold is None:
            assert all(r.playing for r in readings) and clock.state == "running on"
            assert pips[-1] - pips[0] == pytest.approx(4.9 * 128, abs=1)
        else:
            moving = [r.playing for r in readings]
            assert moving == [True] * 19 + [False] * 31  # from the last frame followed
            assert len(set(pips[19:])) == 1 and clock.state == "holding"
        tracker.music = True  # the next song: taken up once its beat has settled for a second
        go_on(clock, source, 0.9, readings=readings)
        assert clock.state == ("running on" if hold is None else "holding")
        go_on(clock, source, 0.3, readings=readings)
        assert clock.state == "following" and readings[-1].playing
        pips = [r.pip for r in readings]
        assert pips == sorted(pips) and pips[-1] - pips[-2] in (12, 13)
        assert (clock.worker.beat.followed.pip - tracker.pip) % 64 == 0
    finally:
        clock.close()


def test_bars_counted_before_a_fault_run_on_and_the_new_tracker_places_the_next(fake_time):
    clock, source, lines, trackers = steady_clock(fake_time)
    try:
        go_on(clock, source, 3.0)  # 384 pips: 6 beats of bars of 4
        trackers[0].fault = RuntimeError("boom")
        go_on(clock, source, 1.0)
        trackers[1].bars = Bars([0, 2], 3)  # the new tracker hears bars of 3 from its beat 2
        go_on(clock, source, 3.0)
        fresh = trackers[1]
        shift = round(clock.worker.beat.followed.pip - fresh.pip) // 64  # its beats, on the clock's
        now = clock.reading(fake_time.now).pip // 64
        beats = range(now + 12)
        ours = [clock.bar_beat(64 * beat) for beat in beats]
        theirs = [fresh.bars.bar_beat(64 * (beat - shift)).beat for beat in beats]
        # From one of the new tracker's downbeats on, the clock's bars are its bars.
        joined = min(b for b in beats if theirs[b] == 1 and all(ours[c].beat == theirs[c] for c in beats[b:]))
        assert 6 < joined <= now  # after the fault: the bars of 4 ran on until then
        assert ours[:joined] == [BarBeat(1 + b // 4, 1 + b % 4) for b in range(joined)]
        numbers = [where.bar for where in ours]
        assert all(b - a in (0, 1) for a, b in zip(numbers, numbers[1:]))  # counted on, none skipped
    finally:
        clock.close()


def test_a_seed_tempo_runs_the_pips_before_a_beat_is_followed(fake_time):
    clock, source, lines, _, audio = follow(fake_time, 44100.0, bpm=90.0)
    try:
        source.play(clock, audio[:int(1.1 * 44100)])  # the music has begun, its beat not yet followed
        end = fake_time.now
        first, later = clock.reading(end), clock.reading(end + 0.5)
        assert first.playing and not clock.following and clock.state == "waiting for a beat"
        assert later.pip - first.pip == pytest.approx(64 * 90 / 60 * 0.5, abs=1)
    finally:
        clock.close()


def wait_for(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.001)


def test_the_worker_thread_follows_the_audio_tells_of_silence_and_ends_on_close():
    before = threading.active_count()
    source, lines = StandIn(44100.0), []
    clock = ListenClock(opener=lambda name: source, report=lines.append, bpm=90.0)
    try:
        assert threading.active_count() == before + 1
        audio = render(beat_times(BPM, 8.0, start=0.5), rate=44100)[:2 * 44100]  # the music going on
        start = time.monotonic()
        for first in range(0, len(audio), 512):  # from this thread, as an audio callback would
            chunk = audio[first:first + 512]
            source.deliver(start + first / 44100, chunk.reshape(-1, 1).copy())
        # The worker takes it all, and the seed tempo runs the pips.
        wait_for(lambda: clock.worker.heard == len(audio) and clock.worker.beat.followed.speed > 0)
        wait_for(lambda: source.revivals, timeout=5)  # lost: its audio stopped a second ago
        assert clock.lost and len(lines) == 1
        assert re.fullmatch(r"input stand-in lost: no audio for 1 s; running on at \d+\.\d BPM until it comes back",
                            lines[0])
        assert clock.state == "input lost: no audio for 1 s"
    finally:
        clock.close()
    assert source.closed and threading.active_count() == before


@pytest.mark.parametrize("fault", ["tracker", "report"])
def test_a_fault_in_the_worker_thread_is_never_silent(monkeypatch, fault):
    """The thread goes on past a tracker that raises; a report that raises (other than
    on a closed standard error) ends it, loudly, and the clock runs on."""
    ended = []
    monkeypatch.setattr(threading, "excepthook", ended.append)
    source, lines = StandIn(1000.0), []
    made = []

    def make_tracker():
        made.append(SteadyTracker(1000.0, fault=RuntimeError("boom") if not made else None))
        return made[-1]

    def report(line):
        if fault == "report":
            raise RuntimeError("no report")
        lines.append(line)

    clock = ListenClock(opener=lambda name: source, make_tracker=make_tracker, report=report)
    try:
        source.deliver(time.monotonic(), np.zeros((100, 1), np.float32))
        wait_for(lambda: clock.lost)
        if fault == "tracker":
            assert lines == ["input stand-in lost: listening failed (RuntimeError: boom); holding "
                             "and listening afresh from the next audio"]
            source.deliver(time.monotonic(), np.zeros((100, 1), np.float32))
            wait_for(lambda: len(made) == 2 and made[1].fed)
            assert clock.worker._thread.is_alive() and not ended
        else:
            wait_for(lambda: ended)
            assert clock.state == "input lost: the listening thread ended"
            assert str(ended[0].exc_value) == "no report" and not clock.worker._thread.is_alive()
    finally:
        clock.close()


def test_an_input_that_cannot_start_is_closed_and_nothing_is_left_running():
    class Refusing(StandIn):
        def start(self, deliver):
            raise ValueError("cannot open audio input 'stand-in': device unavailable")

    source = Refusing()
    before = threading.active_count()
    with pytest.raises(ValueError, match="^cannot open audio input 'stand-in': device unavailable$"):
        ListenClock(opener=lambda name: source)
    assert source.closed and threading.active_count() == before


def test_settings_that_cannot_work_are_refused():
    for wrong in (dict(queue_blocks=0), dict(queue_blocks=2.5), dict(default_channels=True),
                  dict(silent_seconds=-1.0), dict(silent_seconds=None), dict(hold_after_seconds=-1.0),
                  dict(hold_after_seconds=float("nan")), dict(hold_after_seconds="8")):
        with pytest.raises(ValueError, match=f"^{next(iter(wrong))} must be "):
            ListenSettings(**wrong)
    assert ListenSettings(hold_after_seconds=0).hold_after_seconds == 0  # hold at once
    assert ListenSettings().hold_after_seconds is None  # run on


# ---- choosing the source -----------------------------------------------------


class FakePort:
    def __init__(self, name, physical=False):
        self.name, self.is_physical = name, physical


class FakeJack:
    """Enough of the JACK module for choosing ports: a server with these output ports,
    or none."""

    class JackError(Exception):
        pass

    def __init__(self, ports):
        self.ports = ports
        self.open = 0  # clients not closed

    def set_error_function(self, f):
        pass

    set_info_function = set_error_function

    def Client(self, name, no_start_server):  # noqa: N802 (the module's own name)
        if self.ports is None:
            raise self.JackError("no server")
        jack = self
        jack.open += 1

        class Client:
            samplerate = 48000

            def get_ports(self, is_audio, is_output):
                return jack.ports

            def close(self):
                jack.open -= 1

        return Client()


def fake_sounddevice(names, default=0):
    devices = [dict(name=n, index=i, max_input_channels=2, default_samplerate=44100.0)
               for i, n in enumerate(names)]
    return types.SimpleNamespace(query_devices=lambda: devices,
                                 default=types.SimpleNamespace(device=(default, 0)))


SYSTEM = [FakePort("system:capture_1", True), FakePort("system:capture_2", True),
          FakePort("system:capture_3", True), FakePort("player:out_l"), FakePort("player:out_r"),
          FakePort("drums:out")]


@pytest.mark.parametrize("jack_ports, devices, source, chosen", [
    (SYSTEM, None, None, ["system:capture_1", "system:capture_2"]),
    (SYSTEM, None, "player", ["player:out_l", "player:out_r"]),
    (SYSTEM, None, "PLAYER:OUT_R", ["player:out_r"]),
    (SYSTEM, None, "drums:out", ["drums:out"]),
    (SYSTEM, ["Built-in Mic", "USB Audio Line In"], "usb", "USB Audio Line In"),
    (None, ["Built-in Mic", "USB Audio Line In"], None, "Built-in Mic"),
    (None, ["Built-in Mic", "USB Audio Line In"], "line in", "USB Audio Line In"),
])
def test_the_source_is_a_jack_port_a_client_or_a_device(monkeypatch, jack_ports, devices, source, chosen):
    jack = FakeJack(jack_ports)
    monkeypatch.setattr(inputs, "load_jack", lambda: jack)
    monkeypatch.setattr(inputs, "load_capture", lambda: (FakeServer(), ""))
    monkeypatch.setattr(inputs, "load_sounddevice", lambda: devices and fake_sounddevice(devices))
    found = inputs.open_input(source)
    assert jack.open == 0  # the client that listed the ports is closed: the capture has its own
    if isinstance(chosen, list):
        assert isinstance(found, inputs.JackInput) and found.sources == chosen and found.rate == 48000
    else:
        assert isinstance(found, inputs.PortAudioInput) and found.name == chosen and found.rate == 44100


NO_CAPTURE = "No module named 'kinetra_capture'"


@pytest.mark.parametrize("has_jack, jack_ports, devices, source, message", [
    (False, None, None, "x", "listening needs python3-jack-client (JACK) or python3-sounddevice (PortAudio)"),
    # Without kinetra_capture JACK is not offered, even with a server running.
    ("no capture", SYSTEM, None, "player", f"listening to JACK needs kinetra_capture ({NO_CAPTURE}); "
                                           "python3-sounddevice (PortAudio) is missing too"),
    ("no capture", SYSTEM, [], "player", f"no audio input 'player': JACK needs kinetra_capture ({NO_CAPTURE}) "
                                         "and PortAudio finds no input device"),
    (True, None, [], None, "no audio input: no JACK server is running and PortAudio finds no input device"),
    (True, None, [], "mixer",
     "no audio input 'mixer': no JACK server is running and PortAudio finds no input device"),
    (True, SYSTEM, ["Built-in Mic"], "mixer",
     "no audio input 'mixer' (JACK ports: 'system:capture_1', 'system:capture_2', 'system:capture_3', "
     "'player:out_l', 'player:out_r', 'drums:out'; devices: 'Built-in Mic')"),
    (True, SYSTEM, None, "out", "audio input 'out' is ambiguous: it fits 'player:out_l', 'player:out_r', "
                                "'drums:out'"),
    (True, None, ["Mic A", "Mic B"], "mic", "audio input 'mic' is ambiguous: it fits 'Mic A', 'Mic B'"),
    (True, None, ["Built-in Mic"], "", "no default audio input: name a JACK port or an input device"),
])
def test_sources_that_cannot_be_had_say_why_in_one_line(monkeypatch, has_jack, jack_ports, devices, source,
                                                        message):
    monkeypatch.setattr(inputs, "load_jack", lambda: FakeJack(jack_ports) if has_jack else None)
    monkeypatch.setattr(inputs, "load_capture",
                        lambda: (None, NO_CAPTURE) if has_jack == "no capture" else (FakeServer(), ""))
    monkeypatch.setattr(inputs, "load_sounddevice",
                        lambda: None if devices is None else fake_sounddevice(devices, default=-1))
    with pytest.raises(ValueError) as error:
        inputs.open_input(source)
    assert str(error.value) == message


class FakeCapture:
    """kinetra_capture.JackCapture on a ``FakeServer``: reads hand out what ``server.play``
    put in, in runs that follow on."""

    def __init__(self, server, sources):
        self.server, self.sources = server, sources
        self.rate, self.latency_frames, self.overflows = server.rate, 0, 0
        self.runs = []  # (frames, moment) not read yet
        self.ports_connected = [True] * len(sources)
        self.closed = False

    @property
    def server_down(self):
        return self is not self.server.capture or not self.server.up

    def read(self, out):
        if not self.runs:
            return 0, 0, float("nan")
        frames, at = self.runs.pop(0)
        n = min(len(frames), len(out))
        out[:n] = frames[:n]
        return n, 0, at

    def connected(self):
        return [c and not self.server_down for c in self.ports_connected]

    def reconnect(self):
        if not self.server_down:
            self.ports_connected = [True] * len(self.sources)
        return self.connected()

    def close(self):
        self.closed = True


class FakeServer:
    """A JACK server that can be stopped and started again, and the kinetra_capture module
    that captures from it."""

    def __init__(self, rate=48000.0):
        self.rate, self.up, self.capture, self.opened = rate, True, None, []

    def JackCapture(self, client_name, sources, seconds):  # noqa: N802 (the module's own name)
        if not self.up:
            raise RuntimeError("no JACK server is running")
        assert self.capture is None or self.capture.closed, "a capture opened before the last one was closed"
        self.capture = FakeCapture(self, sources)
        self.opened.append(self.capture)
        return self.capture

    def stop(self):
        self.up = False

    def start(self, rate=None):
        self.up, self.capture = True, None
        self.rate = rate or self.rate


def test_a_jack_input_pulls_the_capture_and_a_server_that_stops_and_starts_again_is_taken_up():
    server = FakeServer()
    source = inputs.JackInput(server, ["player:out_l", "player:out_r"], 48000.0)
    assert source.pulls and source.overflows == 0
    source.start(None)
    capture = server.capture
    frames = np.arange(600, dtype=np.float32).reshape(300, 2)
    capture.runs += [(frames[:256], 10.0), (frames[256:], 10.5)]
    got = []
    assert source.pump(lambda at, samples: got.append((at, samples)))
    assert [at for at, _ in got] == [10.0, 10.5]
    assert np.array_equal(np.concatenate([s for _, s in got]), frames)
    got[0][1][:] = -1  # each block the worker's own: the next read does not write over it
    capture.runs.append((frames[:1], 11.0))
    assert source.pump(lambda at, samples: got.append((at, samples))) and got[0][1][0, 0] == -1
    assert not source.pump(lambda at, samples: got.append((at, samples)))
    assert source.alive()
    capture.ports_connected = [False, False]
    assert not source.alive() and source.trouble == "disconnected"
    assert source.revive() and source.alive()
    capture.overflows = 3
    server.stop()
    assert not source.alive() and source.trouble == "JACK server stopped"
    assert not source.revive() and not source.revive()  # no server yet
    assert capture.closed and source.overflows == 3
    server.start()
    assert source.revive() and source.alive() and server.capture is not capture
    server.capture.overflows = 2
    assert source.overflows == 5  # the earlier capture's and this one's
    server.stop()
    server.start(rate=44100.0)
    with pytest.raises(ValueError, match="^the JACK server runs at 44100 Hz now, not 48000 Hz$"):
        source.revive()
    assert server.capture.closed
    source.close()
    source.close()  # in every state


def test_a_jack_capture_that_cannot_start_says_why_in_one_line():
    server = FakeServer()
    server.stop()
    with pytest.raises(ValueError, match="^cannot listen to JACK port 'player:out': no JACK server is running$"):
        inputs.JackInput(server, ["player:out"], 48000.0).start(None)

    class Refusing(FakeServer):
        def JackCapture(self, client_name, sources, seconds):  # noqa: N802
            raise ValueError("JACK port 'player:out' is not an audio port")

    with pytest.raises(ValueError, match="^cannot listen to JACK port 'player:out': JACK port 'player:out' "
                                         "is not an audio port$"):
        inputs.JackInput(Refusing(), ["player:out"], 48000.0).start(None)


class Pulled(StandIn):
    """A stand-in that is pulled, as JACK's capture is: ``play`` puts blocks in its ring,
    which drops what does not fit and counts it, and the worker's round reads them."""

    pulls = True

    def __init__(self, rate, time, room):
        super().__init__(rate, time)
        self.ring, self.room = [], room

    def pump(self, deliver):
        came, self.ring = self.ring, []
        for at, samples in came:
            deliver(at, samples)
        return bool(came)

    def put(self, at, samples):
        if len(self.ring) >= self.room:
            self.overflows += 1
        else:
            self.ring.append((at, samples))


def test_a_ring_that_overflows_is_told_once_counted_and_the_pips_run_on(fake_time):
    source, lines = Pulled(1000.0, fake_time, room=5), []
    tracker = SteadyTracker(1000.0)
    clock = ListenClock(opener=lambda name: source, make_tracker=lambda: tracker, report=lines.append,
                        monotonic=fake_time.monotonic, thread=False)
    try:
        for burst in range(3):
            for _ in range(10):  # a second of periods of 0.1 s; the worker's round comes late
                fake_time.advance(0.1)
                source.put(fake_time.now - 0.1, np.zeros((100, 1), np.float32))
            first = clock.reading(fake_time.now).pip
            clock.worker.step()
            assert clock.overflows == 5 * (burst + 1)
            assert not clock.lost and clock.following
            assert clock.reading(fake_time.now + 0.1).pip > first
        assert lines == [OVERFLOWED] and tracker.fed == 15 * 100
    finally:
        clock.close()


def test_the_worker_thread_reads_an_input_it_pulls_every_gather_seconds(fake_time):
    """Nothing wakes the thread for a pulled input: it reads it after each wait, and its
    audio counts as coming when a read finds it."""
    source, lines = Pulled(1000.0, fake_time, room=100), []
    tracker = SteadyTracker(1000.0)
    waits, made = [], threading.Event()

    def sleep(seconds):  # the music goes on meanwhile, for 1.5 s, then none comes
        made.wait(10)
        waits.append(seconds)
        fake_time.advance(seconds)
        if fake_time.now <= T0 + 1.5:
            source.put(fake_time.now - seconds, np.zeros((round(seconds * 1000), 1), np.float32))
        if len(waits) == 150:
            clock.worker.stop()

    clock = ListenClock(opener=lambda name: source, make_tracker=lambda: tracker, report=lines.append,
                        monotonic=fake_time.monotonic, sleep=sleep)
    made.set()
    try:
        clock.worker._thread.join(10)
        assert not clock.worker._thread.is_alive()
        assert waits == [0.02] * 150 and tracker.fed == 1500
        # Lost a second after the last read found audio, at the first check due.
        assert lines == ["input stand-in lost: no audio for 1 s; running on at 120.0 BPM until it comes back"]
    finally:
        clock.close()


def test_revivals_leave_descriptor_2_alone(monkeypatch):
    """The worker revives an input while other threads write to the terminal: neither JACK's
    revival nor PortAudio's restart may set descriptor 2 aside for the whole process."""
    sd = inputs.load_sounddevice()
    if sd is None:
        pytest.skip("python3-sounddevice is missing")
    server = FakeServer()
    jack_input = inputs.JackInput(server, ["player:out"], 48000.0)
    jack_input.start(None)
    server.stop()
    gone = inputs.PortAudioInput(sd, dict(name="no such device", index=0, max_input_channels=2,
                                          default_samplerate=48000.0))
    moved = []
    monkeypatch.setattr(os, "dup2", lambda *args: moved.append(args))
    assert not jack_input.revive()
    server.start()
    assert jack_input.revive()
    assert not gone.revive() and gone.trouble == "no such device now"
    assert moved == [] and sd._initialized == 1  # PortAudio started again, counted once


# ---- the command -------------------------------------------------------------


@pytest.mark.parametrize("options, message", [
    (["--min-bpm", "80"], "kinetra play: --min-bpm goes with --listen"),
    (["--listen", "x", "--min-bpm", "150", "--max-bpm", "90"], "kinetra play: --min-bpm 150 is above --max-bpm 90"),
    (["--listen", "x", "--tap"], "not allowed with argument"),
])
def test_listen_options_that_do_not_go_together(capsys, options, message):
    status, _, err = run_command(capsys, "play", "circle", *options)
    assert status == 2 and message in err


def test_play_listens_with_the_seed_meter_and_range_it_is_given(capsys, monkeypatch):
    made = {}

    def opener(name):
        made["source"] = name
        return StandIn(44100.0)

    real = ListenClock

    def clock(source, **options):
        made.update(options)
        return real(source, opener=opener, **{k: v for k, v in options.items() if k != "opener"})

    monkeypatch.setattr(listen, "ListenClock", clock)
    status, out, err = run_command(capsys, "play", "circle", "--listen", "line", "--bpm", "100", "--meter", "3",
                                   "--min-bpm", "80", "--max-bpm", "160", "--seconds", "0.2")
    assert status == 0, err
    assert made["source"] == "line" and made["bpm"] == 100 and made["meter"] == 3
    assert made["bpm_range"] == (80, 160)


def test_the_terminal_says_what_it_listens_to_and_what_it_does():
    from kinetra_tools.commands import play

    args = types.SimpleNamespace(link=False, tap=False, midi_clock=None, listen="")
    clock = types.SimpleNamespace(source_name="system:capture_1, system:capture_2", state="waiting for a beat")
    status = play.describe(args, clock)
    assert status().startswith("listening to system:capture_1, system:capture_2: waiting for a beat")
    clock.state = "following"
    assert status().startswith("listening to system:capture_1, system:capture_2: following")


def test_play_without_an_audio_system_says_so_and_exits_2(capsys, monkeypatch):
    monkeypatch.setattr(inputs, "load_jack", lambda: None)
    monkeypatch.setattr(inputs, "load_sounddevice", lambda: None)
    status, _, err = run_command(capsys, "play", "circle", "--listen")
    assert (status, err) == (2, "kinetra play: listening needs python3-jack-client (JACK) or "
                                "python3-sounddevice (PortAudio)\n")
