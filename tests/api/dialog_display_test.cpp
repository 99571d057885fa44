// The dialogs in real windows on a virtual display (Xvfb): each test starts
// its own display, opens a dialog through the exports, looks at it (a
// screenshot kept under dialog_screens/ of the build) and presses its keys
// and buttons with xdotool from a second thread, then checks what the
// dialog wrote back.  Skipped when Xvfb, xdotool or ImageMagick is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rix.h"

namespace {

// Drives the exported dialog calls from end to end and judges them by the value returned, by
// settings read back from the record and by pixels or geometry of the window. A test calls Start
// first, which puts a display, a scratch directory and a record into the fixture. It then builds a
// User and a Session in an inner block, where the dialog call blocks the test's own thread while
// the Session's thread sends the input. Leaving that block joins the threads, so results stored by
// the user's lambda are read only after it. DISPLAY is set for the process, so the dialog and the
// shell commands use the same screen.
bool HaveTool(const std::string &tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command printed to standard output. Trailing newlines and spaces go, so that a
// window id can be spliced into the next command line. An empty result means that nothing was
// printed or the shell could not be started; callers take it as "not found".
std::string Capture(const std::string &cmd)
{
    std::string out;
    if (std::FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A virtual display of this test process, with the desktop scale given as
// Xft.dpi.
class VirtualDisplay {
public:
    explicit VirtualDisplay(int dpi)
    {
        // Xvfb picks a free display number itself and writes it to this pipe once it is ready, so
        // reading the pipe both names the display and waits for it.
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            // The write end stays open across exec because pipe() does not mark its descriptors
            // close-on-exec. If exec fails, _exit ends the child without running the exit handlers
            // copied from the test process.
            const std::string fd = std::to_string(fds[1]);
            // -noreset: the resources set below outlive the client that set them.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[32] = {};
        size_t got = 0;
        // Reads up to the newline, one byte at a time: "99\n" leaves got at 2 and the name ":99".
        // The parent has closed its own write end, so a child that dies early gives end of file
        // here instead of a read that blocks for good.
        while (got < sizeof buf - 1) {
            const ssize_t n = ::read(fds[0], buf + got, 1);
            if (n <= 0 || buf[got] == '\n') break;
            ++got;
        }
        ::close(fds[0]);
        // name_ stays empty, which makes Ready() false; pid_ is still set, so the destructor reaps
        // the child.
        if (got == 0) return;
        name_ = ":" + std::string(buf, got);
        ::setenv("DISPLAY", name_.c_str(), 1);
        // At 96 dpi no resource is set. Otherwise xrdb finds the display through the DISPLAY
        // variable set just above, and system() waits for it, so the resource is in place before a
        // dialog opens.
        if (dpi != 96) std::system(("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -nocpp -merge").c_str());
    }
    ~VirtualDisplay() { Stop(); }
    // Called by the watchdog as well as the destructor; pid_ of -1 turns the second call into a
    // no-op. The test for a positive pid also covers a failed fork, where kill(-1) would signal
    // every process it is allowed to reach.
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool Ready() const { return !name_.empty(); }

private:
    pid_t pid_ = -1;
    std::string name_;
};

std::string ScreenDir()
{
    const std::string dir = RIX_SCREEN_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

// The user: waits for the window of a caption, looks at it, acts on it.
class User {
public:
    // The caption goes into a regular expression inside single quotes, so it must hold neither a
    // quote nor characters with a special meaning there.
    explicit User(std::string caption) : caption_(std::move(caption)) {}
    // The window's id, once it is on screen (empty after thirty seconds).
    std::string Window()
    {
        // The search blocks until a visible window matches, and head keeps the first id if there
        // are several. Only a found id is kept: after a failure the next call searches again, for
        // up to another thirty seconds. A dialog opened anew needs a new User, since the old id
        // would be stale.
        if (id_.empty())
            id_ = Capture("timeout 30 xdotool search --sync --onlyvisible --name '^" + caption_ +
                          "$' 2>/dev/null | head -1");
        return id_;
    }
    // system() returns after import has ended, so the picture is complete before the next key can
    // change or close the window.
    void Shot(const std::string &name) { std::system(("import -window " + Window() + " " + Path(name)).c_str()); }
    // The string reaches xdotool unquoted, so "Tab Return" is two key presses, 30 ms apart.
    void Keys(const std::string &keys)
    {
        std::system(("xdotool key --window " + Window() + " --delay 30 " + keys + " 2>/dev/null").c_str());
        Settle();
    }
    // The text stands in single quotes in the shell command and must not contain one.
    void Type(const std::string &text)
    {
        std::system(("xdotool type --window " + Window() + " --delay 20 '" + text + "' 2>/dev/null").c_str());
        Settle();
    }
    // A click at design pixel (x, y) of the window at the given scale.
    void Click(int x, int y, double scale = 1)
    {
        // Scale turns design pixels into screen pixels: x = 30 at scale 2 becomes 60. The position
        // is relative to the window, so it does not matter where the window was placed.
        const std::string pos = std::to_string(std::lround(x * scale)) + " " + std::to_string(std::lround(y * scale));
        std::system(("xdotool mousemove --window " + Window() + " " + pos + " click 1 2>/dev/null").c_str());
        Settle();
    }
    std::string Geometry() { return Capture("xdotool getwindowgeometry " + Window() + " | grep Geometry"); }
    static std::string Path(const std::string &name) { return ScreenDir() + "/" + name + ".png"; }

private:
    // xdotool does not wait for the dialog to act on its input; the pause gives it time before the
    // next key or screenshot.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    std::string caption_;
    std::string id_;
};

// Runs the user's part on a thread of its own while the dialog runs on this
// one.  A dialog still open a minute on (a user that could not finish)
// loses its display, which ends the test process instead of hanging it.
class Session {
public:
    // The user's thread starts before the dialog exists, which is why its lambda begins by waiting
    // in Window(). Both the display and whatever the lambda captures by reference must outlive the
    // Session.
    Session(VirtualDisplay &display, std::function<void()> user) : display_(display)
    {
        thread_ = std::thread(std::move(user));
        watchdog_ = std::thread([this] {
            // 600 waits of 100 ms make the minute. Polling in short steps lets the watchdog end
            // within about 100 ms of returned_ being set, where one long sleep would hold up every
            // test.
            for (int i = 0; i < 600 && !returned_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!returned_) display_.Stop();
        });
    }
    // The dialog has returned.
    ~Session()
    {
        // Must be set before the joins. Otherwise the watchdog would run out its minute and stop
        // the display although the dialog had returned. Joining the user's thread can still take
        // as long as a window search that finds nothing.
        returned_ = true;
        thread_.join();
        watchdog_.join();
    }

private:
    VirtualDisplay &display_;
    // Atomic because the test's thread writes it while the watchdog reads it.
    std::atomic<bool> returned_{false};
    std::thread thread_, watchdog_;
};

// A 24-bit BMP of a smooth gradient.
void WriteGradient(const std::string &path, int32_t w, int32_t h)
{
    // Rows are w * 3 bytes without padding. The widths in use, 64 and 40, give 192 and 120 bytes,
    // both multiples of four.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 3];
            // The results fit a byte: at 64 x 48 the first channel runs from 40 to 197, the second
            // from 30 to 206 and the third from 200 down to 102. None comes near black, which
            // LitColumns relies on to tell the picture from the panel around it.
            p[0] = static_cast<uint8_t>(40 + x * 160 / w);
            p[1] = static_cast<uint8_t>(30 + y * 180 / h);
            p[2] = static_cast<uint8_t>(200 - (x + y) * 100 / (w + h));
        }
    Qimg *img = RixImgAlloc();
    RixImgSetPixels(img, w, h, 24, px.data(), nullptr);
    RixFile *f = RixFileCreate(path.c_str(), w, h, 24, 25, 0, 0, 0);
    RixImgSave(img, f);
    RixFileClose(f);
    RixImgFree(img);
}

class DialogOnDisplay : public ::testing::Test {
protected:
    void Start(int dpi = 96)
    {
        if (!HaveTool("Xvfb") || !HaveTool("xdotool") || !HaveTool("import") || !HaveTool("convert"))
            GTEST_SKIP() << "Xvfb, xdotool or ImageMagick is not installed";
        if (dpi != 96 && !HaveTool("xrdb")) GTEST_SKIP() << "xrdb is not installed";
        display_ = std::make_unique<VirtualDisplay>(dpi);
        if (!display_->Ready()) GTEST_SKIP() << "Xvfb did not start";
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("rix_dialogs_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        rec_ = RixAlloc();
    }
    // Runs before the fixture's members are destroyed, so the record and the list are freed while
    // the display is still up. The checks matter because not every test makes a list.
    void TearDown() override
    {
        if (rec_) RixFree(rec_);
        if (list_) RixListFree(list_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    // Picks one of the four values the format reports, so which must be 0 to 3. The size and depth
    // are those the tests pass to RixCodecDlg. The meaning of a slot depends on the format: the
    // tests read slot 1 for JPEG but slot 0 for TIFF, AVI and PNG.
    int32_t Setting(int32_t fmt, int which)
    {
        int32_t v[4] = {};
        RixGetVideoFormat(rec_, fmt, 320, 240, 24, &v[0], &v[1], &v[2], &v[3]);
        return v[which];
    }
    // The mean absolute difference of a window region from an image of the
    // same size, per channel; -1 when the region cannot be read.
    double RegionDifference(const std::string &shot, int x, int y, Qimg *ref)
    {
        int32_t w = 0, h = 0, bpp = 0, size = 0;
        uint8_t *data = nullptr, *pal = nullptr;
        RixImgGetInfo(ref, &w, &h, &bpp, &size, &data, &pal);
        const std::string crop = Path("region.bmp");
        // For a 160 x 120 reference at (89, 69) the crop is 160x120+89+69. +repage drops the
        // offset that the crop would otherwise keep, and TrueColor prevents a palette image when
        // the region has few colours.
        std::system(("convert " + shot + " -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                     std::to_string(x) + "+" + std::to_string(y) + " +repage -type TrueColor BMP3:" + crop)
                        .c_str());
        RixFile *f = RixFileOpen(crop.c_str(), RIX_FALSE);
        if (!f) return -1;
        Qimg *got = RixImgAlloc();
        RixImgLoad(got, f, 0);
        RixFileClose(f);
        int32_t gw = 0, gh = 0;
        RixImgGetInfo(got, &gw, &gh, &bpp, &size, &data, &pal);
        double sum = 0;
        // A region reaching past the edge of the screenshot is cropped smaller; the sizes then
        // differ and the result is -1 instead of a comparison of the wrong pixels.
        if (gw == w && gh == h) {
            for (int32_t yy = 0; yy < h; ++yy)
                for (int32_t xx = 0; xx < w; ++xx) {
                    int32_t a[3], b[3];
                    RixImgGetPixelRGB(got, xx, yy, &a[0], &a[1], &a[2]);
                    RixImgGetPixelRGB(ref, xx, yy, &b[0], &b[1], &b[2]);
                    for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
                }
        }
        RixImgFree(got);
        return gw == w && gh == h ? sum / (3.0 * w * h) : -1;
    }
    // Columns of the preview panel that are not black in a screenshot.
    int LitColumns(const std::string &shot)
    {
        // Pixels above 2% become white, then each column is averaged into one pixel, so mean * w
        // adds up the lit share of the columns. A picture counts in full only if it fills the
        // panel's 240 rows: 100 x 240 gives 100, while 100 x 120 would give 50. Tests using this
        // therefore keep the height at 240.
        const std::string out = Capture("convert " + shot + " -crop 320x240+9+9 +repage -threshold 2% -scale 320x1! " +
                                        "-format '%[fx:mean*w]' info:");
        return static_cast<int>(std::lround(std::atof(out.c_str())));
    }
    std::unique_ptr<VirtualDisplay> display_;
    std::filesystem::path dir_;
    RixRec *rec_ = nullptr;
    RixList *list_ = nullptr;
};

TEST_F(DialogOnDisplay, OutputSettingsPreviewTheFirstFileAtTheChosenSize)
{
    Start();
    WriteGradient(Path("a1.bmp"), 64, 48);
    WriteGradient(Path("a2.bmp"), 40, 40);
    list_ = RixListAlloc();
    RixListAdd(list_, Path("*.bmp").c_str(), RIX_FILTER_NONE);
    RixSetOutputFile(rec_, Path("out.avi").c_str(), "");
    RixSetResolution(rec_, 160, 120);
    RixBool result = RIX_TRUE;
    {
        User user("Output Settings");
        Session s(*display_, [&] {
            // Without a window there is nothing to press; the lambda ends, and a dialog that is
            // open all the same is left to the watchdog.
            if (user.Window().empty()) return;
            user.Shot("output_settings");
            user.Keys("Escape");
        });
        result = RixOutputDlg(rec_, list_, "Output Settings", RIX_TRUE);
    }
    EXPECT_EQ(result, RIX_FALSE);
    // The panel at (8, 8) holds the frame of 160 x 120 in its middle.
    Qimg *ref = RixImgAlloc();
    RixFile *f = RixFileOpen(Path("a1.bmp").c_str(), RIX_FALSE);
    ASSERT_NE(f, nullptr);
    RixImgLoad(ref, f, 0);
    RixFileClose(f);
    RixImgResample(ref, 160, 120);
    // The offsets are the panel's corner at 8, one pixel of border, and half of the space left
    // over: (320 - 160) / 2 = 80 and (240 - 120) / 2 = 60, which gives (89, 69).
    const double diff = RegionDifference(User::Path("output_settings"), 8 + 1 + 80, 8 + 1 + 60, ref);
    RixImgFree(ref);
    // Needed beside the upper limit, because the -1 of an unreadable region would pass that one.
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 4.0) << "mean difference per channel of the preview from the resampled file";
}

TEST_F(DialogOnDisplay, OutputSettingsTakeATypedSizeOnEnter)
{
    Start();
    WriteGradient(Path("a1.bmp"), 64, 48);
    list_ = RixListAlloc();
    RixListAdd(list_, Path("*.bmp").c_str(), RIX_FILTER_NONE);
    RixSetOutputFile(rec_, Path("out.tga").c_str(), "");
    RixBool first = RIX_FALSE, second = RIX_TRUE;
    {
        User user("Output Settings");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            // The width field has the focus.
            user.Keys("ctrl+a");
            // Select-all comes first so that the digits replace the old width instead of being
            // added to it.
            user.Type("100");
            user.Keys("Tab Return");
        });
        first = RixOutputDlg(rec_, list_, "Output Settings", RIX_TRUE);
    }
    {
        User user("Output Settings");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("output_settings_100");
            user.Keys("Escape");
        });
        // The same record is used again, so this dialog shows what the first one stored.
        second = RixOutputDlg(rec_, list_, "Output Settings", RIX_TRUE);
    }
    EXPECT_EQ(first, RIX_TRUE);
    EXPECT_EQ(second, RIX_FALSE);
    // Reopened, the preview is the frame at 100 x 240.
    EXPECT_EQ(LitColumns(User::Path("output_settings_100")), 100);
}

TEST_F(DialogOnDisplay, JpegQualityFollowsTheArrowKeys)
{
    Start();
    RixBool result = RIX_FALSE;
    {
        User user("JPEG Quality");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("jpeg_quality");
            user.Keys("Right Right Right Right Right Return");
        });
        result = RixCodecDlg(rec_, RIX_FMT_JPEG, 320, 240, 24);
    }
    EXPECT_EQ(result, RIX_TRUE);
    EXPECT_EQ(Setting(RIX_FMT_JPEG, 1), 90);
}

TEST_F(DialogOnDisplay, TiffCompressionIsChosenWithTheMouse)
{
    Start();
    RixBool result = RIX_FALSE, cancelled = RIX_TRUE;
    {
        User user("TIFF Compression");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("tiff_compression");
            // The third item of the group at (8, 8), then OK beside it.
            user.Click(30, 8 + 20 + 2 * 20 + 10);
            user.Keys("Return");
        });
        result = RixCodecDlg(rec_, RIX_FMT_TIFF, 320, 240, 24);
    }
    EXPECT_EQ(result, RIX_TRUE);
    EXPECT_EQ(Setting(RIX_FMT_TIFF, 0), 32946);
    {
        User user("TIFF Compression");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            // y = 38 is the first item of the group, a choice other than the stored one.
            // Cancelling without a changed selection would not show that Escape discards it.
            user.Click(30, 8 + 20 + 10);
            user.Keys("Escape");
        });
        cancelled = RixCodecDlg(rec_, RIX_FMT_TIFF, 320, 240, 24);
    }
    EXPECT_EQ(cancelled, RIX_FALSE);
    EXPECT_EQ(Setting(RIX_FMT_TIFF, 0), 32946);
}

TEST_F(DialogOnDisplay, AviCompressorIsChosenFromTheList)
{
    Start();
    RixBool result = RIX_FALSE;
    {
        User user("Select AVI Video Format");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("avi_compressor");
            // The list has the focus on Cinepak; the next one is Motion JPEG.
            user.Keys("Down");
            user.Shot("avi_compressor_mjpg");
            user.Keys("Return");
        });
        result = RixCodecDlg(rec_, RIX_FMT_AVI, 320, 240, 24);
    }
    EXPECT_EQ(result, RIX_TRUE);
    // The code is packed with its first letter in the lowest byte: "MJPG" is 0x47504A4D.
    EXPECT_EQ(Setting(RIX_FMT_AVI, 0), 'M' | ('J' << 8) | ('P' << 16) | ('G' << 24));
}

TEST_F(DialogOnDisplay, CompressorConfigurationOpensFromTheCompressorDialog)
{
    Start();
    RixBool result = RIX_FALSE;
    std::string configure;
    {
        User user("Select AVI Video Format");
        // The settings dialog is a second window with its own caption, so it needs its own User;
        // input sent through the first would go to the window behind it.
        User settings("Cinepak Codec Settings");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Keys("alt+f");
            configure = settings.Window();
            if (configure.empty()) return;
            settings.Shot("cinepak_settings");
            // Strips per frame: 3 instead of the default.
            settings.Keys("ctrl+a");
            settings.Type("3");
            // The order matters: this Return closes the inner dialog, and the next one, sent to
            // the outer window, accepts the compressor.
            settings.Keys("Return");
            user.Keys("Return");
        });
        result = RixCodecDlg(rec_, RIX_FMT_AVI, 320, 240, 24);
    }
    EXPECT_FALSE(configure.empty());
    EXPECT_EQ(result, RIX_TRUE);
    EXPECT_EQ(Setting(RIX_FMT_AVI, 0), 'c' | ('v' << 8) | ('i' << 16) | ('d' << 24));
}

TEST_F(DialogOnDisplay, RevertAsksFirstWithYesAsTheDefault)
{
    Start();
    WriteGradient(Path("a1.bmp"), 64, 48);
    list_ = RixListAlloc();
    RixListAdd(list_, Path("*.bmp").c_str(), RIX_FILTER_NONE);
    RixSetOutputFile(rec_, Path("out.tga").c_str(), "");
    // The height of 240 fills the panel, as LitColumns needs, and the width of 160 is what the
    // revert has to bring back.
    RixSetResolution(rec_, 160, 240);
    RixBool result = RIX_FALSE;
    std::string question;
    {
        User user("Output Settings");
        // Message boxes carry the program's name.
        User box("rix_api_tests");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Keys("ctrl+a");
            user.Type("200");
            user.Keys("Tab");
            // Revert is the first of the three buttons at the bottom.
            user.Click(342 + 44, 288 + 14);
            question = box.Window();
            if (question.empty()) return;
            box.Shot("revert_question");
            // No button is chosen, so Return takes the default one. If that were not Yes, the
            // typed 200 would survive and the last check would see 200 columns.
            box.Keys("Return");
            user.Keys("Return");
        });
        result = RixOutputDlg(rec_, list_, "Output Settings", RIX_TRUE);
    }
    EXPECT_FALSE(question.empty());
    EXPECT_EQ(result, RIX_TRUE);
    {
        User user("Output Settings");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("output_settings_reverted");
            user.Keys("Escape");
        });
        RixOutputDlg(rec_, list_, "Output Settings", RIX_TRUE);
    }
    // Reverted to the width of 160 the dialog opened with.
    EXPECT_EQ(LitColumns(User::Path("output_settings_reverted")), 160);
}

TEST_F(DialogOnDisplay, VozAndMpegDialogsLeaveTheOptionsWhenCancelled)
{
    Start();
    // Read before the dialog opens, so the check after Escape compares with the record's own
    // starting value.
    const int32_t keys = Setting(RIX_FMT_VOZ, 3);
    RixBool voz = RIX_TRUE, mpeg = RIX_TRUE;
    {
        User user("VOZ Settings");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("voz_settings");
            user.Keys("Escape");
        });
        voz = RixCodecDlg(rec_, RIX_FMT_VOZ, 320, 240, 24);
    }
    {
        User user("MPEG Compression");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("mpeg_compression");
            user.Keys("Escape");
        });
        mpeg = RixCodecDlg(rec_, RIX_FMT_MPEG, 320, 240, 24);
    }
    EXPECT_EQ(voz, RIX_FALSE);
    EXPECT_EQ(mpeg, RIX_FALSE);
    EXPECT_EQ(Setting(RIX_FMT_VOZ, 3), keys);
    EXPECT_EQ(Setting(RIX_FMT_MPEG, 2), 1125);
}

TEST_F(DialogOnDisplay, DialogsGrowWithTheDesktopScale)
{
    Start(192);
    std::string geometry;
    RixBool result = RIX_FALSE;
    {
        User user("PNG Compression Level");
        Session s(*display_, [&] {
            if (user.Window().empty()) return;
            user.Shot("png_level_200");
            // Has to be taken while the window is open; the Return that follows closes it.
            geometry = user.Geometry();
            user.Keys("Left Return");
        });
        result = RixCodecDlg(rec_, RIX_FMT_PNG, 320, 240, 24);
    }
    EXPECT_EQ(result, RIX_TRUE);
    EXPECT_EQ(Setting(RIX_FMT_PNG, 0), 6);
    // The form of 374 x 90 design pixels at twice the size.
    EXPECT_NE(geometry.find("748x180"), std::string::npos) << geometry;
}

}  // namespace
