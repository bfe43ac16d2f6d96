"""Listening: a live clock that follows the beat of the music on an audio input.

``ListenClock(source)`` captures audio from JACK output ports or from a
PortAudio input device and follows its beat with the causal beat tracker
(``analysis.online.Listener``): pip 0 of each bar falls on a downbeat heard.

The source. ``source`` names a JACK output port or a PortAudio input device:
its exact name, or a part of one (any case). A part that fits several ports
of one JACK client takes them all (``system`` is ``system:capture_1`` and
``system:capture_2``); the channels are mixed to mono. JACK is asked first,
when a JACK server is running; then PortAudio, which also reaches ALSA,
PulseAudio and PipeWire. No source takes JACK's physical capture ports (the
first pair) when a server runs, else PortAudio's default input.

Time. JACK's ports are captured by ``kinetra_capture``: in JACK's real-time
thread, with no Python there, each period is copied into a ring allocated up
front and stamped with the ``time.monotonic()`` moment its first sample
sounded at the source (the cycle's start as JACK estimates it, less the
ports' capture latency); the worker thread reads what has come every
``gather_seconds``. PortAudio's callback (Python: sounddevice offers no other
way) copies each block into a queue, stamped with PortAudio's ADC time of the
buffer (its reported input latency when the host gives no ADC time). JACK is
offered only when ``kinetra_capture`` and the JACK module both load; else
PortAudio is used. A worker thread mixes the blocks to mono (resampled to the analysis rate when the input's is not a
whole multiple of it), feeds the tracker and then publishes where the beat
was: the pip of the frame last followed, the pips a second from there, and
the moment that frame sounded, which it finds from the stamps.
``reading(at)`` carries the pip on from that moment, so the pip read is the
pip sounding at ``at``: the input's latency and the tracker's look-ahead are
made up for. Readings never go back: when the tracker slows or moves its
beat back, the pip waits for it.

Running on. When no beat is followed (the music stopped, the input lost,
listening started afresh after a fault) the clock runs on at the tempo and
phase it had, as a DJ's sync does when its signal drops: the pips keep
rising, beats and bars keep coming. When a beat is followed again its pips
are taken up at the whole beat nearest the pip run on to: the pip never goes
back, and its bars go on being counted. With ``hold_after_seconds`` set the
pips stand that long after the last beat followed.

Trouble. A source that goes away while listening (its JACK port or client
gone, the JACK server stopped, a device unplugged, or no audio for
``silent_seconds``) is reported once through ``report``, by name and why
("input NAME lost: JACK server stopped; running on at 124.0 BPM until it
comes back"), and picked up again when it comes back under the same name
("input NAME is back"); audio that comes again after a gap is followed by a
fresh tracker. Whatever goes wrong in the worker is caught in its thread and
reported in one line, and the clock runs on: the input's checks raising count
as the input lost; after anything else (the tracker raising) a fresh tracker
takes the next audio. ``state`` says
what the clock does, and why while the input is lost. Audio the worker
cannot keep up with (the queue or the capture's ring full) is dropped and
reported once (``overflows`` counts the blocks, JACK's periods). What makes the clock unable to start (no audio system, no such
port or device, one that cannot be opened) is a ValueError of one line.

The parts: ``inputs`` (the audio inputs and how a source is found),
``worker`` (from the blocks queued or pulled to the beat heard, and the watch on the
input), ``clock`` (the readings and the state shown), ``settings`` (every
tunable, in one ``ListenSettings``).
"""

from .clock import ListenClock
from .inputs import Input, JackInput, PortAudioInput, open_input, pick
from .settings import ListenSettings
from .worker import HeardBeat, ListenWorker

__all__ = ["HeardBeat", "Input", "JackInput", "ListenClock", "ListenSettings", "ListenWorker", "PortAudioInput",
           "open_input", "pick"]
