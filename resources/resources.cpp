#include "resources/resources.h"

#include <array>

namespace resources {
namespace {

constexpr auto MakeRecord() {
    std::array<char, 96> out{};
    size_t n = 0;
    auto put = [&](std::string_view s) {
        for (char c : s) out[n++] = c;
    };
    put("ProductName=");
    put(kVersion.ProductName);
    out[n++] = '\0';
    put("InternalName=");
    put(kVersion.InternalName);
    out[n++] = '\0';
    put("ProductVersion=");
    out[n++] = static_cast<char>('0' + kVersion.Major);
    out[n++] = '.';
    out[n++] = static_cast<char>('0' + kVersion.Minor / 10);
    out[n++] = static_cast<char>('0' + kVersion.Minor % 10);
    return out;
}
static_assert(kVersion.Major < 10 && kVersion.Minor < 100, "the record holds one digit, a point and two");

}  // namespace

// The version record as the executable carries it: "key=value" texts, each
// ending in a zero byte, in a section of their own, so that a file tool can
// read them (readelf -p .zarnic.version Zarnic.scr). No code of the program
// reads it, so the program's link asks for it by its C name.
extern "C" [[gnu::used, gnu::retain, gnu::section(".zarnic.version")]] constexpr std::array<char, 96>
    zarnic_version_record = MakeRecord();

std::string_view VersionText() {
    std::string_view record(zarnic_version_record.data(), zarnic_version_record.size());
    constexpr std::string_view key = "ProductVersion=";
    size_t at = record.find(key) + key.size();
    return record.substr(at, record.find('\0', at) - at);
}

}  // namespace resources
