#include "capture/jack_capture.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/jack_api.hpp"
#include "capture/ring.hpp"
#include "capture/stamper.hpp"

namespace kinetra_capture {

// The capture must never wait on a lock in JACK's process thread.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

constexpr double MAX_SECONDS = 3600.0;
// The shortest period the stamp ring is sized for (JACK's smallest buffer
// size); shorter ones may fill it before the audio ring, which only drops
// periods, as a full ring does.
constexpr std::size_t SHORTEST_PERIOD = 16;

std::string shown(double value) {
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

double monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// JACK's clock less CLOCK_MONOTONIC now, in microseconds: JACK's read between
// two of the monotonic clock, the narrowest of a few tries. JACK's clock need
// not be CLOCK_MONOTONIC (JACK2 on Linux reads CLOCK_MONOTONIC_RAW, which NTP
// does not slew), so the offset is found afresh at each read. jack_get_time()
// is only safe while a client is open.
double clock_offset_us(const jack::Api& jack) {
    double best_gap = std::numeric_limits<double>::infinity();
    double offset = 0;
    for (int i = 0; i < 5; ++i) {
        const double before = monotonic_us();
        const double at = static_cast<double>(jack.get_time());
        const double after = monotonic_us();
        if (after - before < best_gap) {
            best_gap = after - before;
            offset = at - (before + after) / 2;
        }
    }
    return offset;
}

}  // namespace

// One period's record.
struct Stamp {
    std::uint64_t first;        // index of its first frame
    std::uint64_t cycle_usecs;  // its cycle's start on JACK's clock
    std::uint32_t frames;
    std::uint32_t latency;      // frames of capture latency then
    bool after_gap;             // not continuous with the period before it
};

struct Shared {
    Shared(const jack::Api& api, double rate, std::size_t capacity, std::size_t channels)
        : jack(api),
          rate(rate),
          samples(capacity, channels),
          stamps(capacity / SHORTEST_PERIOD + 2),
          buffers(channels, nullptr) {}

    const jack::Api& jack;
    const double rate;
    jack::client_t* client = nullptr;
    std::vector<jack::port_t*> ports;  // fixed once callbacks are set
    Ring<float> samples;
    Ring<Stamp> stamps;

    // The process thread's own.
    std::vector<const float*> buffers;
    Stamper stamper{rate};
    bool gap = false;  // the next period stored does not follow on from the last one stored

    std::atomic<std::uint64_t> overflows{0};
    std::atomic<std::uint64_t> xruns{0};
    std::atomic<std::uint32_t> latency{0};
    std::atomic<bool> server_down{false};

    // JACK's process thread, once a period. Real-time: no lock, no
    // allocation, no system call.
    void process(jack::nframes_t frames) noexcept {
        jack::nframes_t frame_time = 0;
        jack::usecs_t cycle = 0;
        jack::usecs_t next = 0;
        float period = 0;
        if (jack.get_cycle_times(client, &frame_time, &cycle, &next, &period) != 0) {
            frame_time = jack.last_frame_time(client);
            const jack::usecs_t now = jack.get_time();
            const auto since = static_cast<jack::usecs_t>(jack.frames_since_cycle_start(client) * 1e6 / rate);
            cycle = now > since ? now - since : 0;
        }
        const Stamper::Stamp when = stamper.stamp(frame_time, cycle, frames);
        gap = gap || !when.follows;
        if (samples.writable() < frames || stamps.writable() < 1) {
            overflows.fetch_add(1, std::memory_order_relaxed);
            gap = true;
            return;
        }
        const std::size_t channels = ports.size();
        for (std::size_t c = 0; c < channels; ++c) {
            buffers[c] = static_cast<const float*>(jack.port_get_buffer(ports[c], frames));
        }
        const std::uint64_t first = samples.written();
        samples.write(frames, [&](float* dest, std::size_t from, std::size_t n) {
            for (std::size_t c = 0; c < channels; ++c) {
                const float* in = buffers[c];
                for (std::size_t f = 0; f < n; ++f) {
                    dest[f * channels + c] = in != nullptr ? in[from + f] : 0.0f;
                }
            }
        });
        const Stamp stamp{first, when.usecs, frames, latency.load(std::memory_order_relaxed), gap};
        stamps.push(&stamp, 1);
        gap = false;
    }

    // The most capture latency JACK reports for the ports (for an input port:
    // that of what is connected to it).
    std::uint32_t capture_latency() const noexcept {
        std::uint32_t most = 0;
        for (jack::port_t* port : ports) {
            jack::latency_range_t range{0, 0};
            jack.port_get_latency_range(port, jack::CaptureLatency, &range);
            most = std::max(most, range.max);
        }
        return most;
    }
};

// What JACK's callbacks are given. A callback does nothing once closing is
// set, and is counted in `inside` while it runs, so close() knows when none
// can touch Shared any more. A client that is only dropped keeps its Guard.
struct Guard {
    std::atomic<bool> closing{false};
    std::atomic<int> inside{0};
    Shared* shared = nullptr;
};

namespace {

// A callback's way in: shared() is null once the capture is closing.
class Entry {
public:
    explicit Entry(void* arg) noexcept : guard_(static_cast<Guard*>(arg)) {
        guard_->inside.fetch_add(1);  // sequentially consistent, as closing's store in close()
        if (!guard_->closing.load()) {
            shared_ = guard_->shared;
        }
    }
    ~Entry() { guard_->inside.fetch_sub(1); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Shared* shared() const noexcept { return shared_; }

private:
    Guard* guard_;
    Shared* shared_ = nullptr;
};

int on_process(jack::nframes_t frames, void* arg) {
    const Entry entry(arg);
    if (Shared* shared = entry.shared()) {
        shared->process(frames);
    }
    return 0;
}

int on_xrun(void* arg) {
    const Entry entry(arg);
    if (Shared* shared = entry.shared()) {
        shared->xruns.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

void on_latency(jack::latency_mode_t mode, void* arg) {
    const Entry entry(arg);
    Shared* shared = entry.shared();
    if (shared != nullptr && mode == jack::CaptureLatency) {
        shared->latency.store(shared->capture_latency(), std::memory_order_relaxed);
    }
}

void on_shutdown(int /*status*/, const char* /*reason*/, void* arg) {
    const Entry entry(arg);
    if (Shared* shared = entry.shared()) {
        shared->server_down.store(true);
    }
}

// The guards of clients that were only dropped: JACK's threads of such a
// client may still hold theirs, so they are kept for the life of the process
// (a few bytes each), never freed, not even at exit.
void keep_for_jack(Guard* guard) {
    static std::mutex mutex;
    static auto* kept = new std::vector<Guard*>;
    const std::lock_guard lock(mutex);
    kept->push_back(guard);
}

// Lets go of the client of `guard`: closes it while its server runs, else
// only drops it, then waits for callbacks in flight. Returns the guard if it
// may be freed, null if JACK may still hold it (it is then kept).
Guard* let_go(Guard* guard) {
    Shared& shared = *guard->shared;
    guard->closing.store(true);
    const bool alive = !shared.server_down.load();
    if (shared.client != nullptr && alive) {
        shared.jack.deactivate(shared.client);
        shared.jack.client_close(shared.client);
    }
    shared.client = nullptr;
    while (guard->inside.load() != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!alive) {
        keep_for_jack(guard);
        return nullptr;
    }
    return guard;
}

}  // namespace

JackCapture::JackCapture(const std::string& client_name, const std::vector<std::string>& sources, double seconds)
    : sources_(sources) {
    if (client_name.empty()) {
        throw std::invalid_argument("a JACK client needs a name");
    }
    if (sources.empty()) {
        throw std::invalid_argument("nothing to capture: name at least one JACK port");
    }
    for (const std::string& source : sources) {
        if (source.empty()) {
            throw std::invalid_argument("a source must name a JACK port");
        }
    }
    if (!(seconds > 0 && seconds <= MAX_SECONDS)) {  // NaN fails too
        throw std::invalid_argument("capture seconds must be more than 0 and at most 3600: " + shown(seconds));
    }
    const jack::Api& jack = jack::api();
    int status = 0;
    jack::client_t* client = jack.client_open(client_name.c_str(), jack::NoStartServer, &status);
    if (client == nullptr) {
        if ((status & jack::ServerFailed) != 0) {
            throw std::runtime_error("no JACK server is running");
        }
        if ((status & jack::VersionError) != 0) {
            throw std::runtime_error("the JACK server speaks another protocol than this libjack");
        }
        throw std::runtime_error("cannot open a JACK client (JACK status " + std::to_string(status) + ")");
    }
    rate_ = static_cast<double>(jack.get_sample_rate(client));
    const auto capacity = static_cast<std::size_t>(std::ceil(seconds * rate_));
    try {
        shared_ = new Shared(jack, rate_, std::max<std::size_t>(capacity, 1), sources.size());
        shared_->client = client;
        guard_ = new Guard;
        guard_->shared = shared_;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string port_name = "in_" + std::to_string(i + 1);
            jack::port_t* port = jack.port_register(client, port_name.c_str(), jack::DEFAULT_AUDIO_TYPE,
                                                    jack::PortIsInput, 0);
            if (port == nullptr) {
                throw std::runtime_error("cannot register JACK port " + quoted(port_name));
            }
            shared_->ports.push_back(port);
        }
        for (const std::string& source : sources) {
            jack::port_t* port = jack.port_by_name(client, source.c_str());
            if (port == nullptr) {
                throw std::invalid_argument("no JACK port " + quoted(source));
            }
            if ((jack.port_flags(port) & static_cast<int>(jack::PortIsOutput)) == 0) {
                throw std::invalid_argument("JACK port " + quoted(source) + " is not an output");
            }
            const char* type = jack.port_type(port);
            if (type == nullptr || std::string(type) != jack::DEFAULT_AUDIO_TYPE) {
                throw std::invalid_argument("JACK port " + quoted(source) + " is not an audio port");
            }
        }
        if (jack.set_process_callback(client, on_process, guard_) != 0 ||
            jack.set_xrun_callback(client, on_xrun, guard_) != 0 ||
            jack.set_latency_callback(client, on_latency, guard_) != 0) {
            throw std::runtime_error("cannot set the JACK client's callbacks");
        }
        jack.on_info_shutdown(client, on_shutdown, guard_);
        if (jack.activate(client) != 0) {
            throw std::runtime_error("cannot activate the JACK client");
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const int result = jack.connect(client, sources[i].c_str(), jack.port_name(shared_->ports[i]));
            if (result != 0 && result != EEXIST) {
                throw std::invalid_argument("cannot connect JACK port " + quoted(sources[i]));
            }
        }
    } catch (...) {
        if (guard_ != nullptr) {
            delete let_go(guard_);
        } else {
            jack.client_close(client);
        }
        guard_ = nullptr;
        delete shared_;
        throw;
    }
    refresh_latency();
    clock_offset_us_ = clock_offset_us(jack);
}

JackCapture::~JackCapture() {
    close();
    delete shared_;
}

std::size_t JackCapture::capacity() const noexcept { return shared_->samples.capacity(); }

std::uint64_t JackCapture::overflows() const noexcept {
    return shared_->overflows.load(std::memory_order_relaxed);
}

std::uint64_t JackCapture::xruns() const noexcept { return shared_->xruns.load(std::memory_order_relaxed); }

bool JackCapture::server_down() const noexcept { return shared_->server_down.load(); }

std::uint32_t JackCapture::latency_frames() const noexcept {
    return shared_->latency.load(std::memory_order_relaxed);
}

double JackCapture::moment_of(std::uint64_t cycle_usecs, std::uint32_t latency, std::size_t offset) const {
    return (static_cast<double>(cycle_usecs) - clock_offset_us_) / 1e6 +
           (static_cast<double>(offset) - static_cast<double>(latency)) / rate_;
}

JackCapture::Run JackCapture::read(float* out, std::size_t frames) {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        throw std::invalid_argument("the capture is closed");
    }
    // JACK's clock is read only while its server runs: once it has gone, a
    // failed attempt to open another client may have torn down libjack's shared
    // state, and what is left is read with the offset found last.
    if (!shared_->server_down.load()) {
        clock_offset_us_ = clock_offset_us(shared_->jack);
    }
    Shared& shared = *shared_;
    const std::size_t channels = sources_.size();
    Run run{0, next_index_, std::numeric_limits<double>::quiet_NaN()};
    while (run.frames < frames) {
        if (period_left_ == 0) {
            if (shared.stamps.readable() == 0) {
                break;
            }
            const Stamp& stamp = *shared.stamps.front();
            if (run.frames > 0 && stamp.after_gap) {
                break;  // the next read starts there
            }
            period_usecs_ = stamp.cycle_usecs;
            period_latency_ = stamp.latency;
            period_frames_ = stamp.frames;
            period_left_ = stamp.frames;
            shared.stamps.drop(1);
            if (period_left_ == 0) {
                continue;
            }
        }
        if (run.frames == 0) {
            run.moment = moment_of(period_usecs_, period_latency_, period_frames_ - period_left_);
        }
        const std::size_t wanted = std::min<std::size_t>(period_left_, frames - run.frames);
        // A stamp is written after its frames, so they are there.
        const std::size_t got = shared.samples.read(out + run.frames * channels, wanted);
        run.frames += got;
        period_left_ -= static_cast<std::uint32_t>(got);
        if (got < wanted) {
            break;
        }
    }
    next_index_ += run.frames;
    return run;
}

namespace {

std::vector<bool> connections(const Shared& shared) {
    std::vector<bool> connected(shared.ports.size(), false);
    if (shared.client != nullptr && !shared.server_down.load()) {
        for (std::size_t i = 0; i < shared.ports.size(); ++i) {
            connected[i] = shared.jack.port_connected(shared.ports[i]) > 0;
        }
    }
    return connected;
}

}  // namespace

std::vector<bool> JackCapture::connected() {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        throw std::invalid_argument("the capture is closed");
    }
    return connections(*shared_);
}

std::vector<bool> JackCapture::reconnect() {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        throw std::invalid_argument("the capture is closed");
    }
    Shared& shared = *shared_;
    const jack::Api& jack = shared.jack;
    const std::vector<bool> before = connections(shared);
    if (!shared.server_down.load()) {
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (before[i]) {
                continue;
            }
            jack::port_t* source = jack.port_by_name(shared.client, sources_[i].c_str());
            if (source != nullptr && (jack.port_flags(source) & static_cast<int>(jack::PortIsOutput)) != 0) {
                jack.connect(shared.client, sources_[i].c_str(), jack.port_name(shared.ports[i]));
            }
        }
        refresh_latency();
    }
    return connections(shared);
}

void JackCapture::refresh_latency() {
    Shared& shared = *shared_;
    if (shared.client != nullptr && !shared.server_down.load()) {
        shared.latency.store(shared.capture_latency(), std::memory_order_relaxed);
    }
}

void JackCapture::close() {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    delete let_go(guard_);
    guard_ = nullptr;
}

bool JackCapture::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace kinetra_capture
