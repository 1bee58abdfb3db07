// The standalone app as a player starts it: against a JACK server (its dummy backend, started
// and stopped here), with its window on the display (Xvfb in the suite). A JACK client of the
// test plays a tone into the app and records what comes back; the window is then closed the
// way a window manager closes it, and the app must leave cleanly.

#include "support/ChildProcess.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "support/WindowSearch.h"

namespace
{
namespace fs = std::filesystem;
using feedback::test::Child;
using feedback::test::findWindows;
using feedback::test::waitFor;

// The test's JACK client: plays a tone on its output and, once recording is switched on,
// records what it played and what came back.
struct ToneClient
{
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    std::vector<float> played, recorded;
    std::atomic<bool> recording{false};
    std::atomic<size_t> frames{0};
    double phase = 0.0;
    double rate = 48000.0;

    static int process(jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<ToneClient*>(arg);
        auto* o = static_cast<float*>(jack_port_get_buffer(self.out, n));
        const auto* i = static_cast<const float*>(jack_port_get_buffer(self.in, n));
        const bool record = self.recording.load(std::memory_order_acquire);
        size_t at = self.frames.load(std::memory_order_relaxed);
        for (jack_nframes_t k = 0; k < n; ++k, at += record ? 1 : 0)
        {
            // A 196 Hz tone with two overtones, like a held G string.
            const double x = 0.2 * std::sin(self.phase) + 0.08 * std::sin(2.0 * self.phase) +
                             0.04 * std::sin(3.0 * self.phase);
            self.phase += 2.0 * M_PI * 196.0 / self.rate;
            o[k] = static_cast<float>(x);
            if (record && at < self.played.size())
            {
                self.played[at] = o[k];
                self.recorded[at] = i[k];
            }
        }
        self.frames.store(std::min(at, self.played.size()), std::memory_order_release);
        return 0;
    }

    bool open(const std::string& server, size_t capacity)
    {
        jack_status_t status{};
        client = jack_client_open("ondrel-test",
                                  static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                  &status, server.c_str());
        if (client == nullptr)
            return false;
        rate = jack_get_sample_rate(client);
        played.assign(capacity, 0.0f);
        recorded.assign(capacity, 0.0f);
        out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        return out != nullptr && in != nullptr &&
               jack_set_process_callback(client, process, this) == 0 && jack_activate(client) == 0;
    }

    bool hasPort(const char* name) const { return jack_port_by_name(client, name) != nullptr; }

    void close()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
            client = nullptr;
        }
    }

    ~ToneClient() { close(); }
};

// Other tests' windows on the shared display can vanish while the tree is walked; the
// BadWindow that follows says nothing about the app, and Xlib's default handler would exit.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Standalone, PlaysThroughJackShowsItsWindowAndQuitsCleanly)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const auto atoms = feedback::test::createWindowManagerAtoms();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(ignoreXError);

    const fs::path work = fs::path(ONDREL_STANDALONE_WORK_DIR);
    fs::remove_all(work);
    fs::create_directories(work / "home" / ".config");
    // The app's own settings: JACK, and the input not muted (the app mutes it until the
    // player says otherwise, against feedback through a laptop's microphone).
    std::ofstream(work / "home" / ".config" / "Ondrel.settings")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"audioSetup\">\n"
           "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
           "audioInputDeviceName=\"system\" audioDeviceRate=\"48000\"/>\n"
           "  </VALUE>\n"
           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n</PROPERTIES>\n";

    // A JACK server of our own, so no other server or client takes part; without real-time
    // scheduling, and with a client timeout that a loaded test machine cannot reach.
    const std::string server = "ondrel-test-" + std::to_string(getpid());
    Child jackd;
    ASSERT_TRUE(jackd.start({ONDREL_JACKD, "--no-realtime", "-t", "5000", "-n", server, "-d",
                             "dummy", "-r", "48000", "-p", "256"},
                            {"JACK_NO_AUDIO_RESERVATION=1"}, work / "jackd.log"));
    ToneClient tone;
    ASSERT_TRUE(
        waitFor([&] { return tone.open(server, size_t{48000} * 3) || jackd.poll(); }, 20.0) &&
        tone.client != nullptr)
        << readText(work / "jackd.log");

    Child app;
    ASSERT_TRUE(app.start({ONDREL_STANDALONE_APP},
                          {"HOME=" + (work / "home").string(), "JACK_DEFAULT_SERVER=" + server,
                           "XDG_CONFIG_HOME=" + (work / "home" / ".config").string()},
                          work / "app.log"));
    // The app may open its device again once it has read its settings, so its ports can
    // vanish for a moment after they first appear: connect until both connections hold.
    const auto connected = [&]
    {
        jack_connect(tone.client, jack_port_name(tone.out), "Ondrel:in_1");
        jack_connect(tone.client, "Ondrel:out_1", jack_port_name(tone.in));
        return jack_port_connected_to(tone.out, "Ondrel:in_1") != 0 &&
               jack_port_connected_to(tone.in, "Ondrel:out_1") != 0;
    };
    ASSERT_TRUE(waitFor([&] { return connected() || app.poll(); }, 30.0) && !app.exited)
        << readText(work / "app.log");
    // Recorded from the connection on, however long the app took to start.
    tone.recording.store(true, std::memory_order_release);
    ASSERT_TRUE(waitFor([&] { return tone.frames.load() >= tone.played.size(); }, 30.0));

    // The tone comes back, passed through the app's dry path: over one second after the
    // connection, the recording matches the tone at some lag of at most a few periods.
    const size_t from = 4800;
    const size_t n = 48000;
    ASSERT_LE(from + n + 2048, tone.played.size());
    double best = 0.0;
    for (size_t lag = 0; lag <= 2048; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = from; i < from + n; ++i)
        {
            const double x = tone.played[i];
            const double y = tone.recorded[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0.0 && yy > 0.0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    EXPECT_GT(best, 0.9);

    // Its window is on the display, as large as the editor.
    std::vector<Window> windows;
    waitFor(
        [&]
        {
            windows.clear();
            findWindows(display, DefaultRootWindow(display), "Ondrel", windows);
            return !windows.empty();
        },
        20.0);
    ASSERT_FALSE(windows.empty()) << readText(work / "app.log");
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, windows.front(), &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_GE(attributes.width, 900);
    EXPECT_GE(attributes.height, 406);

    // Closed as a window manager closes a window; the app saves its settings and leaves.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = windows.front();
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    for (Window w : windows)
    {
        close.xclient.window = w;
        XSendEvent(display, w, False, NoEventMask, &close);
    }
    XFlush(display);
    ASSERT_TRUE(waitFor([&] { return app.poll(); }, 30.0)) << "the app did not quit";
    const auto log = readText(work / "app.log");
    EXPECT_TRUE(WIFEXITED(app.status)) << log;
    EXPECT_EQ(WEXITSTATUS(app.status), 0) << log;
    for (const char* bad : {"Leaked objects", "JUCE Assertion", "Segmentation", "terminate called"})
        EXPECT_EQ(log.find(bad), std::string::npos) << log;
    EXPECT_NE(readText(work / "home" / ".config" / "Ondrel.settings").find("JACK"),
              std::string::npos);

    XCloseDisplay(display);
    tone.close();
    jackd.stop();
    EXPECT_TRUE(WIFEXITED(jackd.status) || WIFSIGNALED(jackd.status));
}
} // namespace
