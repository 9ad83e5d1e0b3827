// A form's stored description: the window's properties and its controls in
// stored order, each with its kind, name and stored properties, and for a
// user control its class and stored property bag. A form is created from
// it as the window system creates a window from a resource.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "forms/text.h"
#include "lang/variant.h"

namespace forms {

// A colour as stored: 0x00BBGGRR, or 0x80000000 + a system colour index.
struct Colour {
    uint32_t value;
};
// A picture as stored: the bytes of its file (BMP or GIF).
struct PictureFile {
    std::span<const uint8_t> bytes;
};

using Value = std::variant<int32_t, double, bool, std::string, Colour, Font, PictureFile>;

struct Property {
    std::string name;
    Value value;
};

enum class ControlKind { TextBox, Timer, Image, Label, Shape, UserControl };

struct ControlDescription {
    ControlKind kind;
    std::string name;
    std::vector<Property> properties;
    // A user control: its class ("Project.Class") and the property bag
    // stored with the instance, keys as stored.
    std::string className = {};
    std::vector<std::pair<std::string, vb::Variant>> bag = {};
};

struct FormDescription {
    std::string name;
    std::vector<Property> properties;
    std::vector<ControlDescription> controls;  // in stored order
};

}  // namespace forms
