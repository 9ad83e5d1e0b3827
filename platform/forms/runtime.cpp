/*
 * Holds the process-wide hooks for ending the program and reading the clock, plus the conversions
 * between numbers and text. End and Now each consult a hook kept in a function-local static; an
 * empty hook falls back to _Exit or to the system's local time. Format lays the digits out least
 * significant first, fills the pattern from right to left, then reverses the result.
 */
#include "forms/runtime.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace forms {
namespace {

EndHandler& EndHook() {
    static EndHandler hook;
    return hook;
}

DateTimeSource& ClockHook() {
    static DateTimeSource source;
    return source;
}

DateTime LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

EndHandler SetEndHandler(EndHandler handler) { return std::exchange(EndHook(), std::move(handler)); }

void End(int exitCode) {
    if (const EndHandler& hook = EndHook()) {
        hook(exitCode);
        throw ProgramEnded{exitCode};
    }
    // On the spot: no destructors, no exit handlers, nothing of the
    // program's state is run down.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

DateTimeSource SetDateTimeSource(DateTimeSource source) { return std::exchange(ClockHook(), std::move(source)); }

DateTime Now() { return ClockHook() ? ClockHook()() : LocalNow(); }

std::string Format(int64_t value, std::string_view pattern) {
    // Digits of the magnitude, least significant first.
    const bool negative = value < 0;
    // Negating in unsigned arithmetic means the most negative int64_t still yields its magnitude.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    // A do-while, so that 0 still gives the single digit 0.
    do {
        digits += static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);

    size_t placeholders = 0;
    for (char c : pattern) placeholders += (c == '0' || c == '#');
    if (placeholders == 0) return std::string(pattern);

    // Fill the placeholders from the right; the first one takes every digit
    // left over, and a "0" with no digit left shows a zero.
    std::string out;
    size_t next = 0, seen = 0;
    // Example: Format(42, "(000)") reads ')'; the first '0' takes 2, the next takes 4, and the
    // last has no digit left and shows 0; then '(' follows, and the reversal gives "(042)".
    for (auto it = pattern.rbegin(); it != pattern.rend(); ++it) {
        const char c = *it;
        if (c != '0' && c != '#') {
            out += c;
            continue;
        }
        ++seen;
        if (seen == placeholders) {
            if (next < digits.size()) {
                while (next < digits.size()) out += digits[next++];
            } else if (c == '0') {
                out += '0';
            }
        } else if (next < digits.size()) {
            out += digits[next++];
        } else if (c == '0') {
            out += '0';
        }
    }
    // Added last before the reversal, the sign leads the result ahead of any literal prefix:
    // Format(-42, "(000)") gives "-(042)".
    if (negative) out += '-';
    return std::string(out.rbegin(), out.rend());
}

double Val(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string number;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) number += text[i++];
    bool point = false;
    // Reading stops at the first other character, so "1.2.3" gives 1.2 and "1e3" gives 1.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c)))
            number += c;
        else if (c == '.' && !point)
            number += c, point = true;
        else
            break;
    }
    double value = 0;
    // When nothing parses, as with an empty or sign-only text, from_chars leaves value at 0.
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

std::string CStr(double value) {
    // Whole values under 10^15 print through int64_t with no fraction; others go through %.15g,
    // which keeps 15 significant digits (0.1 gives "0.1", 1e20 gives "1e+20").
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<int64_t>(value));
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

}  // namespace forms
