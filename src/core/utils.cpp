/*
 * Turns numbers and times into text, cuts text into blocks, does range arithmetic, works on raw
 * bytes and pixels, and measures elapsed time. The routines build on one another: NumStr and
 * SecToStr format through NumStr64, and GetNextBlock walks a text with FindNextMarker, which
 * compares through MemCompare. No state is kept here between calls; what must persist, a text
 * position or a Timer, belongs to the caller and is passed by reference. A Timer needs TimerStart
 * before TimerElapsed, which reads the start values stored there.
 */
#include "core/utils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "platform/kernel.h"
#include "platform/user.h"

namespace rix {

// The width is a minimum, so longer numbers are never cut: value 7 with code 202 gives "07", and
// 2024 with the same code stays "2024".
std::string NumStr64(uint64_t value, int32_t widthCode)
{
    std::string digits = std::to_string(value);
    size_t width = 0;
    char fill = ' ';
    if (widthCode >= 200) {
        width = static_cast<size_t>(widthCode - 200);
        fill = '0';
    } else if (widthCode >= 100) {
        width = static_cast<size_t>(widthCode - 100);
        std::string grouped;
        const size_t n = digits.size();
        for (size_t i = 0; i < n; ++i) {
            // A comma goes in wherever the digits still to come are a multiple of three: for
            // 1234567 that is before i = 1 and i = 4, giving "1,234,567". The test on i keeps a
            // comma from leading, as it would in "123".
            if (i && (n - i) % 3 == 0) grouped += ',';
            grouped += digits[i];
        }
        digits.swap(grouped);
    } else if (widthCode > 0) {
        width = static_cast<size_t>(widthCode);
    }
    if (digits.size() < width) digits.insert(0, width - digits.size(), fill);
    return digits;
}

// The cast to unsigned makes a negative value print as its 32-bit pattern: -1 gives "4294967295".
std::string NumStr(int32_t value, int32_t widthCode)
{
    return NumStr64(static_cast<uint32_t>(value), widthCode);
}

std::string FloatStr(double value, int32_t width, int32_t decimals)
{
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    if (width < 0) width = 0;
    // The largest double has 309 integer digits; with sign, point and 18 decimals that makes 329
    // characters, so 400 hold any value within the limits set above.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(width > 64 ? 64 : width), static_cast<int>(decimals),
                  value);
    return buf;
}

// Reading ends at a zero byte, so a zero-padded field works as well as a plain text; empty text
// gives 0. Characters are not checked, so the caller must pass digits.
int64_t DigitsToInt(std::string_view text)
{
    int64_t r = 0;
    for (char c : text) {
        if (c == '\0') break;
        r = r * 10 + (static_cast<unsigned char>(c) - '0');
    }
    return r;
}

// Parts that are zero are left out unless a flag or a larger part calls for them: 75 seconds with
// no flags gives "01:15", 3661.5 gives "01:01:01.500", and 0 gives an empty text.
std::string SecToStr(int32_t flags, double seconds)
{
    const double hours = std::trunc(seconds / 3600.0);
    double rest = seconds - hours * 3600.0;
    const double minutes = std::trunc(rest / 60.0);
    rest -= minutes * 60.0;
    const double secs = std::trunc(rest);
    const double ms = std::trunc((rest - secs) * 1000.0);
    auto two = [](double v) { return NumStr64(static_cast<uint64_t>(v < 0 ? 0 : v), 202); };
    std::string t;
    if (hours >= 1 || IsFlag(flags, 1)) {
        t = two(hours);
        // Once hours are shown, minutes and seconds must follow even when zero, or 3600 would read
        // "01" instead of "01:00:00".
        flags |= 2 | 4;
    }
    if (minutes > 0 || IsFlag(flags, 2)) {
        flags |= 4;
        if (!t.empty()) t += ':';
        t += two(minutes);
    }
    if (secs > 0 || IsFlag(flags, 4)) {
        if (!t.empty()) t += ':';
        t += two(secs);
    }
    if ((ms > 0 || IsFlag(flags, 8)) && !IsFlag(flags, 16)) {
        // A fraction with nothing before it gets a leading zero: 0.25 becomes "0.250".
        if (t.empty()) t = "0";
        t += '.';
        t += NumStr64(static_cast<uint64_t>(ms), 203);
    }
    return t;
}

std::string RepChar(char c, int32_t n)
{
    return n > 0 ? std::string(static_cast<size_t>(n), c) : std::string();
}

std::string AddBS(std::string_view directory)
{
    std::string d(directory);
    if (!d.empty() && d.back() != platform::PathSep) d += platform::PathSep;
    return d;
}

// On success position moves to the 1-based start of the match; on failure it is left as it was. An
// empty marker is never found, and a position below 1 searches from the start.
bool FindNextMarker(std::string_view text, std::string_view marker, int32_t &position)
{
    const int64_t len = static_cast<int64_t>(text.size());
    const int64_t mlen = static_cast<int64_t>(marker.size());
    if (mlen == 0) return false;
    const int64_t last = len - mlen + 1;
    if (position > last) return false;
    for (int64_t p = position < 1 ? 1 : position; p <= last; ++p) {
        if (text[static_cast<size_t>(p - 1)] == marker[0] &&
            MemCompare(mlen, text.data() + p - 1, marker.data()) == 0) {
            position = static_cast<int32_t>(p);
            return true;
        }
    }
    return false;
}

// Call repeatedly with position starting at 1 until it returns false. For "a,b" and "," the first
// call gives "a" and moves position to 3, the second gives "b" and moves it to 5, and the third
// ends the walk.
bool GetNextBlock(std::string_view text, std::string_view separator, std::string &block, int32_t &position)
{
    const int64_t len = static_cast<int64_t>(text.size());
    if (position > len - static_cast<int64_t>(separator.size()) + 1) return false;
    int32_t end = position;
    // With no further separator the block runs to the end of the text, so end becomes one past the
    // last character.
    if (!FindNextMarker(text, separator, end)) end = static_cast<int32_t>(len + 1);
    const int64_t from = position < 1 ? 1 : position;
    block.assign(end > from ? text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(end - from)) : "");
    position = end + static_cast<int32_t>(separator.size());
    return true;
}

// The halves go to the even neighbour only under the default floating-point rounding mode, which
// nearbyint obeys: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundEven(double value)
{
    return static_cast<int64_t>(std::nearbyint(value));
}

// Cuts towards zero rather than rounding to nearest: 2.789 with 2 digits gives 2.78.
double RoundEx(double value, int32_t digits)
{
    digits = ClampInt(digits, 0, 10);
    const double scale = std::pow(10.0, digits);
    return std::trunc(value * scale) / scale;
}

// A value outside the range jumps to the opposite end, however far out it is: 12 in 0..9 gives 0,
// not 2.
int32_t WrapAround(int32_t value, int32_t low, int32_t high)
{
    if (value < low) return high;
    if (value > high) return low;
    return value;
}

// Gives the multiple of step next to value on the side of zero: 17 with step 5 gives 15, and -7
// with step 4 gives -4. A zero step returns the value instead of dividing by it.
int32_t DivisibleInt(int32_t value, int32_t step)
{
    return step == 0 ? value : (value / step) * step;
}

double DivisibleFloat(double value, double step)
{
    return step == 0 ? value : std::trunc(value / step) * step;
}

// The low bound is applied last, so it wins if low is above high.
int32_t ClampInt(int32_t value, int32_t low, int32_t high)
{
    if (value > high) value = high;
    if (value < low) value = low;
    return value;
}

double ClampFloat(double value, double low, double high)
{
    if (value > high) value = high;
    if (value < low) value = low;
    return value;
}

bool SameFloat(double a, double b)
{
    return std::fabs(a - b) <= 0.0001;
}

int32_t MemCompare(int64_t n, const void *a, const void *b)
{
    // A negative count must stop here, since the cast to size_t would turn it into a huge length.
    if (n <= 0) return 0;
    const int c = std::memcmp(a, b, static_cast<size_t>(n));
    return c == 0 ? 0 : (c < 0 ? 1 : 2);
}

// Only offsets that are multiples of step are tried: with step 4, a match at byte 8 has k = 2 and
// returns 3.
int64_t MemSearch(int64_t step, int64_t length, int64_t patternLength, const void *block, const void *pattern)
{
    if (step <= 0 || patternLength <= 0 || length < patternLength) return 0;
    const auto *b = static_cast<const uint8_t *>(block);
    for (int64_t k = 0; k * step <= length - patternLength; ++k)
        if (std::memcmp(b + k * step, pattern, static_cast<size_t>(patternLength)) == 0) return k + 1;
    return 0;
}

void MemFill(void *dst, int64_t n, uint8_t value)
{
    if (n > 0) std::memset(dst, value, static_cast<size_t>(n));
}

void MemMove(void *dst, const void *src, int64_t n)
{
    if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
}

void MemExchange(void *a, void *b, int64_t n)
{
    auto *x = static_cast<uint8_t *>(a);
    auto *y = static_cast<uint8_t *>(b);
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
}

// Pixels are addressed as one run without row padding. Depths other than those listed leave the
// image untouched.
void FillColor(Qimg *img, int64_t first, int64_t count, uint32_t colour)
{
    if (!img || !img->Data) return;
    const int64_t pixels = static_cast<int64_t>(img->Width) * img->Height;
    if (count > pixels) count = pixels;
    if (count <= 0 || first < 0) return;
    uint8_t *p = img->Data;
    switch (img->Bpp) {
    case 8:
        std::memset(p + first, static_cast<int>(colour & 0xFF), static_cast<size_t>(count));
        break;
    case 15:
    case 16: {
        auto *q = p + first * 2;
        for (int64_t i = 0; i < count; ++i) {
            q[2 * i] = static_cast<uint8_t>(colour);
            q[2 * i + 1] = static_cast<uint8_t>(colour >> 8);
        }
        break;
    }
    case 24: {
        // The high colour byte is stored first: 0x00112233 is written as 11 22 33.
        auto *q = p + first * 3;
        for (int64_t i = 0; i < count; ++i) {
            q[3 * i] = static_cast<uint8_t>(colour >> 16);
            q[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
            q[3 * i + 2] = static_cast<uint8_t>(colour);
        }
        break;
    }
    case 32: {
        auto *q = p + first * 4;
        for (int64_t i = 0; i < count; ++i) std::memcpy(q + 4 * i, &colour, 4);
        break;
    }
    default:
        break;
    }
}

void *GetWindowHandle()
{
    // No window system: every box is owned by the desktop.
    return nullptr;
}

void ShowError(std::string_view text)
{
    platform::ErrorBox(text, "Error");
}

std::string GetTempFolder()
{
    TraceScope scope("WinUtils.GetTempFolder");
    char *dir = nullptr;
    std::string result;
    try {
        if (_memalloc_(reinterpret_cast<void **>(&dir), 1024, 1, mkText, "WinUtils.GetTempFolder.dir") == 0) {
            const std::string t = platform::TempFolder();
            std::snprintf(dir, 1024, "%s", t.c_str());
            result = AddBS(dir);
        }
    } catch (...) {
        result.clear();
    }
    // Runs after success and failure alike, so the tracked buffer is released on both paths; a dir
    // that is still null is left alone.
    MemFree(reinterpret_cast<void **>(&dir));
    return result;
}

std::string GetAppDir()
{
    return AddBS(platform::ProgramFolder());
}

void TimerStart(Timer &t)
{
    t.StartTime = platform::NowDays();
    t.StartTick = platform::TickCount();
}

double TimerElapsed(Timer &t)
{
    // The wall clock decoded as a time of day; the tick counter is preferred
    // unless it runs ahead of the clock by a second or more.
    const double diff = platform::NowDays() - t.StartTime;
    // Subtracting the floor keeps the fraction within a day even if the clock passed back over the
    // start: -0.25 becomes 0.75.
    double frac = diff - std::floor(diff);
    int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
    // A fraction just below 1 can round up to a full day, which would decode as hour 24.
    if (ms >= 86400000) ms = 0;
    const int64_t h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60, milli = ms % 1000;
    const double c = static_cast<double>(h * 3600 + m * 60 + s) + milli / 1000.0;
    // Unsigned subtraction stays right when the tick counter wraps once: from 4294967000 to 200
    // gives 496.
    const uint32_t ticks = platform::TickCount() - t.StartTick;
    if (static_cast<double>(ticks) - c * 1000.0 >= 1000.0) {
        t.Hours = static_cast<uint16_t>(h);
        t.Minutes = static_cast<uint16_t>(m);
        t.Seconds = static_cast<uint16_t>(s);
        t.Milliseconds = static_cast<uint16_t>(milli);
        t.Elapsed = c;
    } else {
        t.Elapsed = ticks / 1000.0;
        t.Milliseconds = static_cast<uint16_t>(ticks % 1000);
        t.Seconds = static_cast<uint16_t>((ticks / 1000) % 60);
        t.Minutes = static_cast<uint16_t>((ticks / 60000) % 60);
        t.Hours = static_cast<uint16_t>(ticks / 3600000);
    }
    return t.Elapsed;
}

}  // namespace rix
