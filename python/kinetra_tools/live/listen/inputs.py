"""The audio inputs a listening clock takes its audio from: JACK ports or a PortAudio device.

``open_input(source)`` finds the input ``source`` names (see the package's
docstring) and returns it unstarted. Audio comes to the worker one of two
ways, each block with the ``time.monotonic()`` moment its first sample
sounded at the source. JACK's is pulled (``pulls``): ``kinetra_capture``
copies each period into a ring in JACK's real-time thread, with no Python
there, and the worker's ``pump(deliver)`` reads what has come. PortAudio's is
pushed: sounddevice calls a Python callback of ours in its own thread, which
copies the block and hands it to the ``deliver`` given to ``start``.

Descriptor 2. JACK, ALSA and PortAudio print complaints to descriptor 2
themselves. At start-up (in the main thread, before any thread of ours runs)
``hushed()`` sets it aside while they start. Once listening, the worker thread
takes a lost input up again while other threads write to the terminal, so it
never sets descriptor 2 aside: libjack's messages go to its error and info
functions, set to say nothing through the JACK module when the ports are listed
(kinetra_capture loads the same libjack, so its clients say nothing too), ALSA's to a handler that says nothing
(``quiet_alsa``), and PortAudio is restarted without sounddevice's own
redirection.
"""

from __future__ import annotations

import contextlib
import functools
import time
from collections.abc import Callable, Sequence
from typing import Any, Final, Protocol

import numpy as np

from ...stderr_hush import hushed
from .settings import ListenSettings

LISTED: Final = 8  # names a "no such input" or "ambiguous" error lists at most

Deliver = Callable[[float, np.ndarray], None]
"""Takes a block of audio: (``time.monotonic()`` moment its first sample sounded at the
source, (frames, channels) float32 samples the callee may keep)."""


class Input(Protocol):
    """An audio source the clock listens to."""

    name: str  # shown: the ports or the device
    rate: float  # samples a second
    trouble: str  # why alive() last said no, in a few words ("" when it cannot tell)

    @property
    def overflows(self) -> int:
        """Buffers dropped before the worker got them: periods the capture's ring had
        no room for, or buffers the audio system says overflowed."""
        ...

    @property
    def pulls(self) -> bool:
        """Whether the worker pulls the audio (``pump``) rather than having it pushed
        to ``deliver`` from the audio system's thread."""
        ...

    def start(self, deliver: Deliver) -> None:
        """Starts the audio coming; an input that pushes hands each block to ``deliver``
        from its own thread. ValueError with one line if it cannot start."""
        ...

    def pump(self, deliver: Deliver) -> bool:
        """Hands what has come since the last call to ``deliver`` (the worker's thread);
        whether anything came. An input that pushes has nothing to pump."""
        ...

    def alive(self) -> bool:
        """Whether the source is still there (the worker asks; never in the audio callback)."""
        ...

    def revive(self) -> bool:
        """Tries to take up a lost source again; whether it now is alive. Raises
        (ValueError with one line, or the audio system's error) for what stops it
        coming back other than its absence."""
        ...

    def close(self) -> None: ...


# ---- finding the source ------------------------------------------------------


def pick(wanted: str, names: Sequence[str], group: Callable[[str], str] | None = None) -> list[str]:
    """The names ``wanted`` means: itself, or those containing it (any case) when they
    are one, or all of one ``group`` (a JACK client's ports); [] when none fits.
    ValueError when it fits several that are not of one group."""
    if wanted in names:
        return [wanted]
    fits = [name for name in names if wanted.lower() in name.lower()]
    if len(fits) <= 1 or (group is not None and len({group(name) for name in fits}) == 1):
        return fits
    raise ValueError(f"audio input {wanted!r} is ambiguous: it fits {_listed(fits)}")


def _client_of(port: str) -> str:
    return port.split(":", 1)[0]


def _listed(names: Sequence[str]) -> str:
    shown = ", ".join(repr(name) for name in names[:LISTED])
    return shown + (", ..." if len(names) > LISTED else "")


def _reason(error: BaseException) -> str:
    text = " ".join(str(error).split()).rstrip(".")
    return text or type(error).__name__


def load_jack() -> Any:
    """The JACK module (python3-jack-client), or None when it cannot be loaded."""
    try:
        import jack  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except (ImportError, OSError):
        return None
    return jack


def load_capture() -> tuple[Any, str]:
    """(kinetra_capture, "") or (None, why it cannot be loaded, in a few words)."""
    try:
        import kinetra_capture  # type: ignore[import-not-found, unused-ignore]
    except ImportError as error:
        return None, _reason(error)
    return kinetra_capture, ""


def jack_client(jack: Any) -> Any:
    """A client of the running JACK server to list its ports, or None when none runs.

    libjack's messages go to its error and info functions, which say nothing, and
    descriptor 2 is set aside while the client opens: only at start-up, in the
    main thread before any thread of ours runs."""
    jack.set_error_function(_say_nothing)
    jack.set_info_function(_say_nothing)
    try:
        with hushed():
            return jack.Client("kinetra listen", no_start_server=True)
    except jack.JackError:
        return None


def load_sounddevice() -> Any:
    """The PortAudio module (python3-sounddevice), or None when it cannot be loaded.

    Importing it starts PortAudio, which has ALSA print to descriptor 2; this runs
    at start-up, in the main thread before any thread of ours, so it is hushed.
    ALSA is quieted for good too, for PortAudio's restarts later (``quiet_alsa``)."""
    try:
        with hushed():
            import sounddevice  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except (ImportError, OSError):
        return None
    quiet_alsa()
    return sounddevice


@functools.cache
def quiet_alsa() -> Any:
    """ALSA's library messages, which it prints to descriptor 2 itself, dropped for the
    whole process by an error handler of ours that says nothing: PortAudio can then
    be restarted (``PortAudioInput.revive``) in the worker thread without setting
    descriptor 2 aside while other threads write to it. The handler (kept alive by
    the cache), or None without libasound, where there is nothing to quiet."""
    import ctypes

    try:
        setter = ctypes.CDLL("libasound.so.2").snd_lib_error_set_handler
    except (OSError, AttributeError):
        return None
    # snd_lib_error_handler_t takes (file, line, function, err, fmt, ...); the
    # variable arguments are not read.
    kind = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p)
    handler = kind(_say_nothing)
    setter.argtypes = (kind,)
    setter.restype = ctypes.c_int
    setter(handler)
    return handler


def _say_nothing(*message: object) -> None:
    """A library's message, dropped."""


def restart_portaudio(sd: Any) -> None:
    """PortAudio stopped and started again, so that it sees the devices there now.

    sounddevice offers no public call for it; this is its private ``_terminate``
    and what its ``_initialize`` does but for setting descriptor 2 aside for the
    whole process meanwhile (it runs in the worker thread, beside threads that
    write to the terminal). sounddevice's count of starts is kept as its own
    calls keep it, so a failed start is not stopped again, here or at exit.
    ALSA's messages are dropped by ``quiet_alsa``.
    """
    if sd._initialized > 0:
        sd._terminate()
    sd._check(sd._lib.Pa_Initialize(), "Error initializing PortAudio")
    sd._initialized += 1


class JackInput:
    """JACK output ports captured by ``kinetra_capture``: a client of its own whose
    process callback is native and copies each period into a ring allocated up
    front, with no Python in JACK's thread. The worker pulls what has come
    (``pump``); the frames come stamped with the moment they sounded (the
    cycle's start as JACK estimates it, less the ports' capture latency).

    A capture whose server has gone is only dropped (``close``) before another
    is opened; the capture keeps libjack's hazards (a call on a client of a
    dead server) to itself.
    """

    pulls = True
    RING_SECONDS: Final = 4.0  # the capture's ring, and the most a read takes

    def __init__(self, capture: Any, sources: list[str], rate: float) -> None:
        self._module = capture  # kinetra_capture
        self.sources = sources
        self.name = ", ".join(sources)
        self.rate = float(rate)  # the server's when the ports were chosen; checked at start
        self.trouble = ""
        self._capture: Any = None
        self._out: np.ndarray | None = None
        self._earlier_overflows = 0  # periods dropped by captures closed since

    @property
    def overflows(self) -> int:
        """Periods the capture's ring had no room for, over every capture so far."""
        capture = self._capture
        return self._earlier_overflows + (int(capture.overflows) if capture is not None else 0)

    @property
    def latency(self) -> float:
        """Seconds of capture latency JACK reports for the sources (shown only: the
        stamps have it taken off already)."""
        capture = self._capture
        return int(capture.latency_frames) / self.rate if capture is not None else 0.0

    def _open(self) -> Any:
        """A new capture of the sources; ValueError with one line if it cannot be had,
        None when no JACK server runs."""
        try:
            capture = self._module.JackCapture("kinetra listen", self.sources, seconds=self.RING_SECONDS)
        except RuntimeError as error:
            if "no JACK server is running" in str(error):
                return None
            raise ValueError(f"cannot listen to JACK port {self.sources[0]!r}: {_reason(error)}") from None
        except ValueError as error:
            raise ValueError(f"cannot listen to JACK port {self.sources[0]!r}: {_reason(error)}") from None
        if float(capture.rate) != self.rate:
            capture.close()
            raise ValueError(f"the JACK server runs at {float(capture.rate):g} Hz now, not {self.rate:g} Hz")
        return capture

    def _take(self, capture: Any) -> None:
        self._capture = capture
        if self._out is None:
            self._out = np.empty((int(self.rate * self.RING_SECONDS), len(self.sources)), np.float32)

    def start(self, deliver: Deliver) -> None:
        """Opens the capture (``deliver`` is not called: the worker pulls, ``pump``)."""
        # At start-up, in the main thread before any thread of ours runs.
        with hushed():
            capture = self._open()
        if capture is None:
            raise ValueError(f"cannot listen to JACK port {self.sources[0]!r}: no JACK server is running")
        self._take(capture)

    def pump(self, deliver: Deliver) -> bool:
        capture, out = self._capture, self._out
        if capture is None or out is None:
            return False
        came = False
        while True:
            n, _, at = capture.read(out)
            if not n:
                return came
            came = True
            deliver(float(at), out[:n].copy())

    def alive(self) -> bool:
        capture = self._capture
        if capture is None:
            self.trouble = "JACK server stopped"
            return False
        if capture.server_down:
            self.trouble = "JACK server stopped"
            return False
        if not any(capture.connected()):
            self.trouble = "disconnected"
            return False
        return True

    def revive(self) -> bool:
        capture = self._capture
        if capture is None or capture.server_down:
            # The server went away: its capture only dropped, then one of the next
            # server, if one runs. Not hushed: this is the worker thread (see the module).
            self._drop()
            capture = self._open()
            if capture is None:
                return False
            self._take(capture)
        capture.reconnect()
        return self.alive()

    def _drop(self) -> None:
        capture, self._capture = self._capture, None
        if capture is not None:
            self._earlier_overflows += int(capture.overflows)
            capture.close()

    def close(self) -> None:
        self._drop()


class PortAudioInput:
    """A PortAudio input stream from one device, at the device's own rate. It pushes:
    sounddevice gives no way but a Python callback, which copies each block and
    hands it to ``deliver``."""

    pulls = False

    def __init__(self, sd: Any, device: dict[str, Any]) -> None:
        self._sd = sd
        self.name = str(device["name"])
        self.rate = float(device["default_samplerate"])
        self.channels = max(1, min(2, int(device["max_input_channels"])))
        self.overflows = 0
        self.latency = 0.0  # seconds: the input latency PortAudio reports for the stream
        self.trouble = ""
        self._index = int(device["index"])
        self._deliver: Deliver | None = None
        self._stream: Any = None
        self._failed = False

    def _open(self) -> None:
        sd = self._sd
        stream = sd.InputStream(device=self._index, channels=self.channels, samplerate=self.rate,
                                dtype="float32", latency="low", callback=self._callback,
                                finished_callback=self._finished)
        self._failed = False
        self._stream = stream  # dropped with the others if it does not start
        stream.start()
        self.latency = float(stream.latency)

    def _callback(self, indata: np.ndarray, frames: int, times: Any, status: Any) -> None:
        deliver = self._deliver
        if deliver is None:
            return
        now = time.monotonic()
        adc, current = times.inputBufferAdcTime, times.currentTime
        # Not every host gives the buffer's ADC time; its latency then stands in.
        ago = current - adc if 0 < adc <= current else self.latency
        if status.input_overflow:
            self.overflows += 1
        deliver(now - ago, indata.copy())

    def _finished(self) -> None:
        self._failed = True

    def pump(self, deliver: Deliver) -> bool:
        return False  # pushed to the deliver given to start

    def start(self, deliver: Deliver) -> None:
        self._deliver = deliver
        try:
            # At start-up, in the main thread before any thread of ours runs.
            with hushed():
                self._open()
        except Exception as error:  # sounddevice's PortAudioError and whatever the host raises
            self._drop_stream()
            raise ValueError(f"cannot open audio input {self.name!r}: {_reason(error)}") from None

    def alive(self) -> bool:
        stream = self._stream
        if stream is None:
            self.trouble = "not open"
            return False
        if self._failed or not stream.active:
            self.trouble = "its stream stopped"
            return False
        return True

    def revive(self) -> bool:
        sd = self._sd
        self._drop_stream()
        # PortAudio learns of devices when it starts: it is started afresh to see one
        # plugged in again. Not hushed: this is the worker thread (see the module).
        restart_portaudio(sd)
        same = [d for d in sd.query_devices() if d["max_input_channels"] > 0 and d["name"] == self.name]
        if not same:
            self.trouble = "no such device now"
            return False
        self._index = int(same[0]["index"])
        try:
            self._open()
        except BaseException:
            self._drop_stream()
            raise
        return self.alive()

    def _drop_stream(self) -> None:
        stream, self._stream = self._stream, None
        if stream is not None:
            # The stream is thrown away: one whose device has gone, or that never
            # started, may fail to abort or close, and nothing more is to be done with it.
            with contextlib.suppress(self._sd.PortAudioError):
                stream.abort()
            with contextlib.suppress(self._sd.PortAudioError):
                stream.close()

    def close(self) -> None:
        self._deliver = None
        self._drop_stream()


def open_input(source: str | None, settings: ListenSettings = ListenSettings()) -> Input:
    """The input ``source`` names, unstarted (see the package's docstring); ValueError
    with one line if there is none."""
    # PortAudio is started only when JACK does not serve: it would join the JACK
    # server as a client of its own. JACK is offered when both the JACK module (to
    # choose the ports) and kinetra_capture (to capture them) load.
    jack = load_jack()
    capture, why_not = load_capture()
    if jack is None and capture is not None:
        why_not = "python3-jack-client is missing"
    offered = jack is not None and capture is not None
    sd = None
    if not offered:
        sd = load_sounddevice()
        if sd is None:
            if jack is not None and capture is None:
                raise ValueError(f"listening to JACK needs kinetra_capture ({why_not}); "
                                 "python3-sounddevice (PortAudio) is missing too")
            raise ValueError("listening needs python3-jack-client (JACK) or python3-sounddevice (PortAudio)")
    wanted = None if source is None or not source.strip() else source.strip()
    jack_ports: list[str] = []
    # A client of our own only to list the ports: closed before the capture opens its own.
    client = jack_client(jack) if offered else None
    if client is not None:
        try:
            rate = float(client.samplerate)
            ports = client.get_ports(is_audio=True, is_output=True)
            jack_ports = [port.name for port in ports]
            if wanted is None:
                physical = [port.name for port in ports if port.is_physical]
                chosen = physical[:settings.default_channels]
            else:
                chosen = pick(wanted, jack_ports, _client_of)
        finally:
            client.close()
        if chosen:
            return JackInput(capture, chosen, rate)
    devices: list[dict[str, Any]] = []
    if sd is None:
        sd = load_sounddevice()
    if sd is not None:
        try:
            with hushed():  # at start-up, before any thread of ours runs
                devices = [dict(d) for d in sd.query_devices() if d["max_input_channels"] > 0]
        except sd.PortAudioError:
            devices = []  # said as "devices: none" if nothing else fits
    no_jack = "no JACK server is running" if offered or jack is None else f"JACK needs kinetra_capture ({why_not})"
    if not devices and client is None:
        if wanted is not None:
            raise ValueError(f"no audio input {wanted!r}: {no_jack} and PortAudio finds no input device")
        raise ValueError(f"no audio input: {no_jack} and PortAudio finds no input device")
    if wanted is None:
        index = sd.default.device[0] if sd is not None else -1
        device = next((d for d in devices if d["index"] == index), None)
        if device is None:
            raise ValueError("no default audio input: name a JACK port or an input device")
        return PortAudioInput(sd, device)
    names = [str(d["name"]) for d in devices]
    chosen = pick(wanted, names)
    if len(chosen) == 1:
        return PortAudioInput(sd, devices[names.index(chosen[0])])
    parts = []
    if client is not None:
        parts.append(f"JACK ports: {_listed(jack_ports) or 'none'}")
    if sd is not None:
        parts.append(f"devices: {_listed(names) or 'none'}")
    raise ValueError(f"no audio input {wanted!r} ({'; '.join(parts)})")
