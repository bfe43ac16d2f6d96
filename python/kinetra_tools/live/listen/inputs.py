"""The audio inputs a listening clock takes its audio from: JACK ports or a PortAudio device.

``open_input(source)`` finds the input ``source`` names (see the package's
docstring) and returns it unstarted; ``start(deliver)`` then hands every block
of audio, in the audio system's own thread, to ``deliver`` with the
``time.monotonic()`` moment its first sample sounded at the source.

Descriptor 2. JACK, ALSA and PortAudio print complaints to descriptor 2
themselves. At start-up (in the main thread, before any thread of ours runs)
``hushed()`` sets it aside while they start. Once listening, the worker thread
takes a lost input up again while other threads write to the terminal, so it
never sets descriptor 2 aside: libjack's messages go to its error and info
functions (set to say nothing), ALSA's to a handler that says nothing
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
    overflows: int  # buffers the audio system itself says overflowed
    trouble: str  # why alive() last said no, in a few words ("" when it cannot tell)

    def start(self, deliver: Deliver) -> None:
        """Starts handing audio to ``deliver``; ValueError with one line if it cannot."""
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


@functools.cache
def _latency_range_call() -> Any:
    """libjack's ``jack_port_get_latency_range`` (the library the JACK module has
    loaded), or None when it cannot be had."""
    import ctypes

    try:
        call = ctypes.CDLL("libjack.so.0").jack_port_get_latency_range
    except (OSError, AttributeError):
        return None
    call.argtypes = (ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_uint32 * 2))
    call.restype = None
    return call


def capture_latency(jack: Any, port: Any) -> int:
    """The most frames of capture latency JACK reports for ``port`` (for an input
    port, that of what is connected to it); 0 if it cannot tell.

    The JACK module does not offer the call, so it is made on libjack itself,
    and the port's ``jack_port_t`` pointer is reached through the module's
    cffi handles (``_ffi``, ``port._ptr``): it has no public way to them.
    """
    import ctypes

    call = _latency_range_call()
    if call is None:
        return 0
    bounds = (ctypes.c_uint32 * 2)()
    call(int(jack._ffi.cast("uintptr_t", port._ptr)), 0, ctypes.byref(bounds))  # 0: capture
    return int(bounds[1])


class JackInput:
    """Input ports of a JACK client of our own, each connected to one source port.

    A client whose server has gone (its shutdown callback ran) is closed before
    another is opened, and never called again: when opening a client fails
    because no server runs yet, libjack (jackd2) tears down what its clients
    share, and any call on a client of the dead server after that (deactivate,
    close, a port's connections) crashes the process.
    """

    def __init__(self, jack: Any, client: Any, sources: list[str]) -> None:
        self._jack = jack
        self._client: Any = client
        self.sources = sources
        self.name = ", ".join(sources)
        self.rate = float(client.samplerate)
        self.overflows = 0  # none counted: a late JACK cycle is the server's to report (an xrun)
        self.latency = 0.0  # seconds: the capture latency of the sources, as JACK reports it
        self.trouble = ""
        self._deliver: Deliver | None = None
        self._ports: list[Any] = []
        self._down = False  # the server has shut the client down
        self._setup()

    @staticmethod
    def client(jack: Any, hush: bool = True) -> Any:
        """A client of the running JACK server, or None when none runs.

        libjack's messages go to its error and info functions, which say nothing.
        ``hush`` also sets descriptor 2 aside while the client opens: only at
        start-up, in the main thread before any thread of ours runs (the worker
        opens one with ``hush=False``: setting descriptor 2 aside would swallow
        what the other threads write meanwhile)."""
        jack.set_error_function(_say_nothing)
        jack.set_info_function(_say_nothing)
        try:
            if not hush:
                return jack.Client("kinetra listen", no_start_server=True)
            with hushed():
                return jack.Client("kinetra listen", no_start_server=True)
        except jack.JackError:
            return None

    def _setup(self) -> None:
        client = self._client
        self._down = False
        self._ports = [client.inports.register(f"in_{i + 1}") for i in range(len(self.sources))]
        client.set_process_callback(self._process)
        client.set_shutdown_callback(self._shutdown)

    def _process(self, frames: int) -> None:
        ports = self._ports
        deliver = self._deliver
        if deliver is None:
            return
        client = self._client
        # The cycle started this many frames ago; its input was captured a
        # latency before that.
        at = time.monotonic() - client.frames_since_cycle_start / self.rate - self.latency
        if len(ports) == 1:
            block = ports[0].get_array().reshape(-1, 1).copy()
        else:
            block = np.stack([port.get_array() for port in ports], axis=1)
        deliver(at, block)

    def _shutdown(self, status: Any, reason: str) -> None:
        # In libjack's thread: nothing here calls into JACK.
        self.trouble = "JACK dropped the client: it fell behind" if status.client_zombie else "JACK server stopped"
        self._down = True

    def start(self, deliver: Deliver) -> None:
        self._deliver = deliver
        self._client.activate()
        for port, source in zip(self._ports, self.sources):
            self._client.connect(source, port)
        self._read_latency()

    def _read_latency(self) -> None:
        latencies = [capture_latency(self._jack, port) for port in self._ports]
        self.latency = max(latencies, default=0) / self.rate

    def alive(self) -> bool:
        if self._down:
            return False
        try:
            connected = any(port.connections for port in self._ports)
        except self._jack.JackError as error:
            self.trouble = f"JACK cannot tell its connections: {_reason(error)}"
            return False
        if connected:
            self._read_latency()
        else:
            self.trouble = "disconnected"
        return connected

    def revive(self) -> bool:
        jack = self._jack
        if self._down:
            # The server went away: its client closed first (see the class), then
            # a client of the next server, if one runs.
            self._bury()
            client = self.client(jack, hush=False)
            if client is None:
                return False
            self._client = client  # closed before any other is opened, as above
            if client.samplerate != self.rate:
                raise ValueError(f"the JACK server runs at {client.samplerate} Hz now, not {self.rate:g} Hz")
            try:
                self._setup()
                client.activate()
            except jack.JackError:
                self._down = True  # the next revival closes it and opens another
                raise
        present = {port.name for port in self._client.get_ports(is_audio=True, is_output=True)}
        for port, source in zip(self._ports, self.sources):
            if source in present and not port.connections:
                # Narrow: a port that went again meanwhile is looked for at the next revival.
                with contextlib.suppress(jack.JackError):
                    self._client.connect(source, port)
        return self.alive()

    def _bury(self) -> None:
        """Closes the client whose server has gone; its ports go with it."""
        client, self._client = self._client, None
        self._ports = []
        if client is not None:
            # Not deactivated: there is no server to deactivate it with.
            client.close()

    def close(self) -> None:
        self._deliver = None
        if self._down:
            self._bury()
            return
        client, self._client = self._client, None
        if client is not None:
            # The JACK module's deactivate and close ignore JACK's errors themselves.
            client.deactivate()
            client.close()


class PortAudioInput:
    """A PortAudio input stream from one device, at the device's own rate."""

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
    # server as a client of its own.
    jack = load_jack()
    sd = None
    if jack is None:
        sd = load_sounddevice()
        if sd is None:
            raise ValueError("listening needs python3-jack-client (JACK) or python3-sounddevice (PortAudio)")
    wanted = None if source is None or not source.strip() else source.strip()
    jack_ports: list[str] = []
    client = JackInput.client(jack) if jack is not None else None
    if client is not None:
        ports = client.get_ports(is_audio=True, is_output=True)
        jack_ports = [port.name for port in ports]
        try:
            if wanted is None:
                physical = [port.name for port in ports if port.is_physical]
                chosen = physical[:settings.default_channels]
            else:
                chosen = pick(wanted, jack_ports, _client_of)
        except ValueError:
            client.close()
            raise
        if chosen:
            try:
                return JackInput(jack, client, chosen)
            except jack.JackError as error:
                client.close()
                raise ValueError(f"cannot listen to JACK port {chosen[0]!r}: {_reason(error)}") from None
        client.close()
    devices: list[dict[str, Any]] = []
    if sd is None:
        sd = load_sounddevice()
    if sd is not None:
        try:
            with hushed():  # at start-up, before any thread of ours runs
                devices = [dict(d) for d in sd.query_devices() if d["max_input_channels"] > 0]
        except sd.PortAudioError:
            devices = []  # said as "devices: none" if nothing else fits
    if not devices and client is None:
        if wanted is not None:
            raise ValueError(f"no audio input {wanted!r}: no JACK server is running and "
                             "PortAudio finds no input device")
        raise ValueError("no audio input: no JACK server is running and PortAudio finds no input device")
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
