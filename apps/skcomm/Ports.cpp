// skcomm ports [--json]: every port the program can open, with what the system tells about it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/skcomm/Commands.h"
#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Usage.h"
#include "platform/CodePage.h"
#include "platform/PortDetails.h"
#include "platform/PortMap.h"
#include "platform/VirtualPorts.h"

namespace skapp {

namespace {

// For a virtual port `details` stays empty, which the printers show as null or leave out.
struct Port {
    skos::PortEntry entry;
    skos::PortDetails details;
};

std::vector<Port> Ports() {
    std::vector<Port> ports;
    for (skos::PortEntry& e : skos::EnumeratePorts()) {
        Port p;
        // The details must be read before the entry is moved away below, because the lookup uses
        // its device path.
        if (!e.isVirtual)
            p.details = skos::ReadPortDetails(e.device);
        p.entry = std::move(e);
        ports.push_back(std::move(p));
    }
    return ports;
}

// A text from sysfs as a terminal may show it: control characters and bytes that are no UTF-8
// become "?".
std::string Printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = skos::Utf8SequenceAt(text, i, code);
        // The ranges are the control characters below 0x20, DELETE, and the second control block
        // from 0x80 to 0x9F. An escape character (0x1B) therefore cannot start a terminal
        // sequence.
        if (length == 0 || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            out += '?';
            // A length of 0 marks a malformed byte; stepping at least 1 keeps the loop from
            // standing still. A valid two-byte control character gives a single "?".
            i += std::max<std::size_t>(length, 1);
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// `text` as a JSON string; bytes that are no UTF-8 become U+FFFD.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = skos::Utf8SequenceAt(text, i, code);
        // Only one byte is skipped, so decoding resumes at the very next one: two stray bytes give
        // two replacement characters, and valid text after them survives.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

// A JSON string, or null for an empty text.
std::string JsonOrNull(const std::string& text) {
    // Used for details the system may not supply; the name, device and description go through Json
    // and stay strings even when empty.
    return text.empty() ? "null" : Json(text);
}

void PrintJson(const std::vector<Port>& ports) {
    std::printf("[");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const skos::PortEntry& e = ports[i].entry;
        const skos::PortDetails& d = ports[i].details;
        std::string usb = "null";
        if (d.usb) {
            usb = "{\"vendor_id\": " + JsonOrNull(d.usb->vendorId) +
                  ", \"product_id\": " + JsonOrNull(d.usb->productId) +
                  ", \"serial\": " + JsonOrNull(d.usb->serial) +
                  ", \"manufacturer\": " + JsonOrNull(d.usb->manufacturer) +
                  ", \"product\": " + JsonOrNull(d.usb->product) + "}";
        }
        // The separator comes before each entry except the first, so no comma trails the last one.
        std::printf(
            "%s\n  {\"name\": %s, \"device\": %s, \"description\": %s, \"virtual\": %s, "
            "\"by_id\": %s, \"usb\": %s}",
            i == 0 ? "" : ",", Json(e.name).c_str(), Json(e.device).c_str(),
            Json(e.description).c_str(), e.isVirtual ? "true" : "false", JsonOrNull(d.byId).c_str(),
            usb.c_str());
    }
    // An empty list prints as "[]", while otherwise the closing bracket gets a line of its own.
    std::printf("%s]\n", ports.empty() ? "" : "\n");
}

// One line per port (name, device, description), and below it what the system tells: the
// by-id name and the USB identity.
void PrintTable(const std::vector<Port>& ports) {
    // The starting values are minimum widths. Widths are counted in bytes, as printf pads them.
    std::size_t nameWidth = 4, deviceWidth = 6;
    for (const Port& p : ports) {
        nameWidth = std::max(nameWidth, p.entry.name.size());
        deviceWidth = std::max(deviceWidth, p.entry.device.size());
    }
    // The 2 matches the gap between columns, so detail lines start under the device: a name width
    // of 6 gives an indent of 8.
    const int indent = static_cast<int>(nameWidth) + 2;
    for (const Port& p : ports) {
        std::printf("%-*s  %-*s  %s\n", static_cast<int>(nameWidth), p.entry.name.c_str(),
                    static_cast<int>(deviceWidth), p.entry.device.c_str(),
                    Printable(p.entry.description).c_str());
        if (!p.details.byId.empty())
            std::printf("%*sby-id %s\n", indent, "", Printable(p.details.byId).c_str());
        if (const auto& usb = p.details.usb) {
            // A missing half of the identity shows as "?", for example "usb 1234:?".
            std::string line = "usb " + (usb->vendorId.empty() ? "?" : usb->vendorId) + ":" +
                               (usb->productId.empty() ? "?" : usb->productId);
            // The pairs hold pointers, so the strings are not copied, and empty ones are left out.
            // A serial of AB12 adds: serial "AB12".
            for (const auto& [label, value] :
                 {std::pair{"serial", &usb->serial}, std::pair{"manufacturer", &usb->manufacturer},
                  std::pair{"product", &usb->product}}) {
                if (!value->empty())
                    line += std::string(" ") + label + " \"" + Printable(*value) + "\"";
            }
            std::printf("%*s%s\n", indent, "", line.c_str());
        }
    }
}

}  // namespace

// The static pointers keep the ports alive until the program exits, and a second call finds them
// set and creates nothing.
void RegisterBuiltinVirtualPorts() {
    static std::unique_ptr<skos::VirtualNullModem> pair;
    static std::unique_ptr<skos::VirtualLoopback> loop;
    if (!pair)
        pair = std::make_unique<skos::VirtualNullModem>("VCOM1", "VCOM2");
    if (!loop)
        loop = std::make_unique<skos::VirtualLoopback>("VLOOP1");
}

int RunPorts(const Args& input) {
    Args args = input;
    // The flag is taken out first, so whatever remains is an error and ends with status 2 before
    // any port is looked up.
    const bool json = TakeFlag(args, "--json");
    if (!args.empty()) {
        std::fprintf(stderr, "skcomm ports: unexpected argument '%s'\n", args[0].c_str());
        PrintUsage("ports", stderr);
        return 2;
    }
    const std::vector<Port> ports = Ports();
    if (json)
        PrintJson(ports);
    else
        PrintTable(ports);
    // Output may still sit in the buffer until here, so a full disk or closed pipe can first show
    // up in this flush; it then gives status 1.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "skcomm ports: cannot write to standard output\n");
        return 1;
    }
    return 0;
}

}  // namespace skapp
