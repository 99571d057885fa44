// Small shared routines: number and time texts, text splitting, arithmetic,
// byte order, colour fills, platform folders, the elapsed-time clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rix.h"

namespace rix {

// Decimal digits of the value read as unsigned 32-bit.  Width code below 100:
// right-aligned with blanks; 100..199: grouped by "," and aligned to code-100;
// 200 and above: zero-filled to code-200.
std::string NumStr(int32_t value, int32_t widthCode = 0);
std::string NumStr64(uint64_t value, int32_t widthCode = 0);
std::string FloatStr(double value, int32_t width, int32_t decimals);
int64_t DigitsToInt(std::string_view text);
// Flags: 1 hours, 2 minutes, 4 seconds, 8 milliseconds always; 16 never ms.
std::string SecToStr(int32_t flags, double seconds);
std::string RepChar(char c, int32_t n);
// Appends the path separator unless the text is empty or ends in one.
std::string AddBS(std::string_view directory);
// Positions count from 1.
bool FindNextMarker(std::string_view text, std::string_view marker, int32_t &position);
bool GetNextBlock(std::string_view text, std::string_view separator, std::string &block, int32_t &position);

// Nearest integer with halves to the even neighbour.
int64_t RoundEven(double value);
double RoundEx(double value, int32_t digits);
int32_t WrapAround(int32_t value, int32_t low, int32_t high);
int32_t DivisibleInt(int32_t value, int32_t step);
double DivisibleFloat(double value, double step);
int32_t ClampInt(int32_t value, int32_t low, int32_t high);
double ClampFloat(double value, double low, double high);
bool SameFloat(double a, double b);
inline bool IsFlag(int32_t set, int32_t flag)
{
    return (set & flag) != 0;
}
inline int32_t MaxInt(int32_t a, int32_t b)
{
    return a > b ? a : b;
}
inline int32_t IfThenInt(bool flag, int32_t a, int32_t b)
{
    return flag ? a : b;
}
inline std::string IfThenStr(bool flag, std::string a, std::string b)
{
    return flag ? a : b;
}

inline uint16_t SwapWord(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline uint32_t SwapLong(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// 0 when equal (or n <= 0), 1 when a's first differing byte is smaller, 2 when larger.
int32_t MemCompare(int64_t n, const void *a, const void *b);
// 1-based index k+1 of the first match at k*step, 0 when none.
int64_t MemSearch(int64_t step, int64_t length, int64_t patternLength, const void *block, const void *pattern);
void MemFill(void *dst, int64_t n, uint8_t value);
void MemMove(void *dst, const void *src, int64_t n);
void MemExchange(void *a, void *b, int64_t n);

// Exchanges the first and third bytes of a colour.
inline uint32_t ColorToPixel(uint32_t colour)
{
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}
// Fills count pixels of img from first with colour (0x00BBGGRR for 24 bits).
void FillColor(Qimg *img, int64_t first, int64_t count, uint32_t colour);

// Platform services.
void *GetWindowHandle();
void ShowError(std::string_view text);
std::string GetTempFolder();
std::string GetAppDir();

// The elapsed-time clock.
struct Timer {
    double Elapsed = 0;
    uint16_t Hours = 0, Minutes = 0, Seconds = 0, Milliseconds = 0;
    double StartTime = 0;
    uint32_t StartTick = 0;
};
void TimerStart(Timer &t);
double TimerElapsed(Timer &t);

}  // namespace rix
