// The run-time services a form's code calls beside its controls: ending the
// program, the local date and time, number formatting and the conversions
// between text and numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace forms {

// ---- Ending ----

// Ends the program at once: no unload or terminate handler runs. The
// process-ending call is injectable so that tests observe the end without
// losing their own process: a handler that returns makes End throw
// ProgramEnded, so the code after End never runs either way.
struct ProgramEnded {
    int exitCode;
};
using EndHandler = std::function<void(int exitCode)>;
// Installs the handler (empty: end the process with _Exit) and returns the
// previous one.
EndHandler SetEndHandler(EndHandler handler);
[[noreturn]] void End(int exitCode = 0);

// ---- Date and time ----

struct DateTime {
    int year = 2000, month = 1, day = 1;   // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;  // hour 0..23
};
// The local clock (empty: the system's local time) and its reading.
using DateTimeSource = std::function<DateTime()>;
DateTimeSource SetDateTimeSource(DateTimeSource source);
DateTime Now();
inline int Year(const DateTime& t) { return t.year; }
inline int Month(const DateTime& t) { return t.month; }
inline int Day(const DateTime& t) { return t.day; }
inline int Hour(const DateTime& t) { return t.hour; }
inline int Minute(const DateTime& t) { return t.minute; }
inline int Second(const DateTime& t) { return t.second; }

// ---- Numbers and text ----

// A whole number through a pattern of digit placeholders: each "0" a digit
// always shown (leading zeros fill), each "#" a digit shown when needed;
// other characters are copied. Every digit of a longer number is kept:
// Format(7, "00") is "07", Format(2026, "00") is "2026".
std::string Format(int64_t value, std::string_view pattern);
// The number at the start of a text (leading blanks skipped, digits with an
// optional sign and decimal point); 0 when there is none.
double Val(std::string_view text);
// A number as text: its digits, a minus sign when negative, no leading blank.
std::string CStr(double value);

}  // namespace forms
