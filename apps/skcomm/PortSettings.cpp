/*
 * Turns command-line options into optional values, hands the given ones to a comm component, and
 * words the settings an open device reports. Parsing comes first and removes what it recognises,
 * so that the port name is the one argument left to check. Applying goes through the component's
 * properties and leaves a value that was not given untouched. The way back loads the device's
 * control block into a second, closed component, so both descriptions use the component's own
 * decoding and the same naming helpers.
 */
#include "apps/skcomm/PortSettings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/RemotePortName.h"

namespace skapp {

namespace {

using namespace skcomm;

// Reads a device control block back into a closed component, so the device is not written to
// while the values are taken apart.
class ReadBackComm final : public TSkCustomComm {
  public:
    ReadBackComm() : TSkCustomComm(nullptr) {}
    void Load(const skos::DCB& dcb) { ReadDCB(dcb); }
};

const char* ParityName(TSkParity p) {
    switch (p) {
        case paOdd:
            return "odd";
        case paEven:
            return "even";
        case paMark:
            return "mark";
        case paSpace:
            return "space";
        default:
            return "none";
    }
}

const char* StopbitsName(TSkStopbits s) {
    switch (s) {
        case sb15:
            return "1.5";
        case sb2:
            return "2";
        default:
            return "1";
    }
}

// Relies on the enumerators being consecutive with db5 equal to 1: db8 is then 4 and gives 8.
int DatabitsNumber(TSkDatabits d) {
    return 4 + static_cast<int>(d);
}

// The enumerator is the index, so the table must keep the order of TSkBaudrate: index 7 is 9600
// and index 13 is 115200. `user` counts only for brUser, whose rate is not in the table.
long RateOf(TSkBaudrate b, long user) {
    static constexpr long kRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                      14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return b == brUser ? user : kRates[b];
}

// Names can combine, as in "rtscts, xonxoff", and either half of a handshake is enough for its
// name. RTS toggling is listed apart because it is a different use of the line from the RTS
// handshake.
std::string FlowName(const TSkFlowControl& f) {
    std::string out;
    auto add = [&out](const char* s) {
        if (!out.empty())
            out += ", ";
        out += s;
    };
    if (f.OutCtsFlow() || f.ControlRts() == rtsHandshake)
        add("rtscts");
    if (f.XonXoffOut() || f.XonXoffIn())
        add("xonxoff");
    if (f.OutDsrFlow() || f.ControlDtr() == dtrHandshake)
        add("dtrdsr");
    if (f.ControlRts() == rtsToggle)
        add("rts-toggle");
    return out.empty() ? "none" : out;
}

}  // namespace

// Each `i++` hands OptionValue the option's own index and then steps onto the value, which the
// loop's increment passes over. Thus "--baud 9600 /dev/ttyS0" leaves only the path. Unknown
// options stay in `rest` for the caller to judge, and a repeated option keeps its last value.
PortSettings ParsePortSettings(Args& args) {
    PortSettings s;
    Args rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--baud") {
            // The component keeps a rate of its own as a 32-bit number.
            s.baud = static_cast<std::int32_t>(
                WholeNumberOption(a, OptionValue(args, i++), 1, INT32_MAX, "a bit rate"));
        } else if (a == "--parity") {
            const std::string& v = OptionValue(args, i++);
            if (v == "none") {
                s.parity = paNone;
            } else if (v == "odd") {
                s.parity = paOdd;
            } else if (v == "even") {
                s.parity = paEven;
            } else if (v == "mark") {
                s.parity = paMark;
            } else if (v == "space") {
                s.parity = paSpace;
            } else {
                throw std::invalid_argument("--parity: '" + v +
                                            "' is not one of none, odd, even, mark, space");
            }
        } else if (a == "--databits") {
            const std::string& v = OptionValue(args, i++);
            if (v == "5") {
                s.databits = db5;
            } else if (v == "6") {
                s.databits = db6;
            } else if (v == "7") {
                s.databits = db7;
            } else if (v == "8") {
                s.databits = db8;
            } else {
                throw std::invalid_argument("--databits: '" + v + "' is not one of 5, 6, 7, 8");
            }
        } else if (a == "--stopbits") {
            const std::string& v = OptionValue(args, i++);
            if (v == "1") {
                s.stopbits = sb1;
            } else if (v == "1.5") {
                s.stopbits = sb15;
            } else if (v == "2") {
                s.stopbits = sb2;
            } else {
                throw std::invalid_argument("--stopbits: '" + v + "' is not one of 1, 1.5, 2");
            }
        } else if (a == "--flow") {
            const std::string& v = OptionValue(args, i++);
            if (v != "none" && v != "rtscts" && v != "xonxoff" && v != "dtrdsr")
                throw std::invalid_argument("--flow: '" + v +
                                            "' is not one of none, rtscts, xonxoff, dtrdsr");
            // Flow stays text, so it must be checked above: ApplyPortSettings treats any other
            // word as "none".
            s.flow = v;
        } else {
            rest.push_back(a);
        }
    }
    // Replaced only after the whole list has parsed, so an exception leaves the caller's arguments
    // as they were.
    args = rest;
    return s;
}

std::string TakePort(const Args& args) {
    // Call this after the command has taken its options out, since whatever is left over counts as
    // an error. With several arguments the message names the last one.
    if (args.size() != 1 || args[0].rfind("--", 0) == 0)
        throw std::invalid_argument(args.empty() ? "no PORT given"
                                                 : "unexpected argument '" + args.back() + "'");
    skos::RemotePortName remote;
    std::string why;
    // The parsed form is used only for the check; the caller gets the original text.
    if (skos::HasRemoteScheme(args[0]) && !skos::ParseRemotePortName(args[0], &remote, &why))
        throw std::invalid_argument("PORT '" + args[0] + "': " + why);
    return args[0];
}

void SelectPort(TSkCustomComm& comm, const std::string& port) {
    // The device name is a format pattern (for "COM%d" with PortNum); a literal percent sign in a
    // path must not be read as a specifier.
    std::string pattern;
    // For example, "/dev/a%b" becomes "/dev/a%%b".
    for (char c : port) {
        pattern += c;
        if (c == '%')
            pattern += '%';
    }
    comm.SetDeviceName(pattern);
}

void ApplyPortSettings(TSkCustomComm& comm, const PortSettings& s) {
    if (s.baud) {
        static constexpr TSkBaudrate kTable[] = {br110,   br300,   br600,    br1200,   br2400,
                                                 br4800,  br9600,  br14400,  br19200,  br38400,
                                                 br56000, br57600, br115200, br128000, br256000};
        bool found = false;
        // A listed rate is set by its enumerator, and any other as a user rate: 9600 selects
        // br9600, while 250000 matches nothing and goes to SetUserBaudrate. The 0 passed to RateOf
        // is never returned, as brUser is not in the table.
        for (TSkBaudrate b : kTable) {
            if (RateOf(b, 0) == *s.baud) {
                comm.SetBaudrate(b);
                found = true;
                break;
            }
        }
        if (!found)
            comm.SetUserBaudrate(static_cast<std::int32_t>(*s.baud));
    }
    if (s.parity)
        comm.SetParity(*s.parity);
    if (s.databits)
        comm.SetDatabits(*s.databits);
    if (s.stopbits)
        comm.SetStopbits(*s.stopbits);
    if (s.flow) {
        // Starts from a fresh object, so the chosen flow replaces the component's earlier flow
        // control instead of adding to it. Lines that take no part in the handshake are set to
        // enabled, also for "none".
        TSkFlowControl flow;
        if (*s.flow == "rtscts") {
            flow.SetOutCtsFlow(true);
            flow.SetControlRts(rtsHandshake);
            flow.SetControlDtr(dtrEnabled);
        } else if (*s.flow == "xonxoff") {
            flow.SetXonXoffOut(true);
            flow.SetXonXoffIn(true);
            flow.SetControlDtr(dtrEnabled);
            flow.SetControlRts(rtsEnabled);
        } else if (*s.flow == "dtrdsr") {
            flow.SetOutDsrFlow(true);
            flow.SetControlDtr(dtrHandshake);
            flow.SetControlRts(rtsEnabled);
        } else {
            flow.SetControlDtr(dtrEnabled);
            flow.SetControlRts(rtsEnabled);
        }
        comm.SetFlowControl(&flow);
    }
}

std::string DescribeDeviceSettings(TSkCustomComm& comm) {
    skos::DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!skos::GetCommState(comm.Handle(), &dcb)) {
        // The code is fetched before any other call can change the last error.
        const auto code = skos::GetLastError();
        return "settings  cannot be read back (" + skos::SystemErrorText(code) + ")\n";
    }
    ReadBackComm back;
    back.Load(dcb);
    char buf[512];
    // The casts keep characters from 0x80 up positive where char is signed: 0x91 prints as 145,
    // not -111.
    std::snprintf(buf, sizeof buf,
                  "baud      %ld%s\n"
                  "databits  %d\n"
                  "parity    %s\n"
                  "stopbits  %s\n"
                  "flow      %s\n"
                  "xon/xoff  %d/%d\n",
                  RateOf(back.Baudrate(), back.UserBaudrate()),
                  back.Baudrate() == brUser ? " (user rate)" : "", DatabitsNumber(back.Databits()),
                  ParityName(back.Parity()), StopbitsName(back.Stopbits()),
                  FlowName(*back.FlowControl()).c_str(),
                  static_cast<unsigned char>(back.EventChars()->XonChar()),
                  static_cast<unsigned char>(back.EventChars()->XoffChar()));
    return buf;
}

std::string ShortDeviceSettings(TSkCustomComm& comm) {
    skos::DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!skos::GetCommState(comm.Handle(), &dcb))
        return "settings cannot be read back (" + skos::SystemErrorText(skos::GetLastError()) + ")";
    ReadBackComm back;
    back.Load(dcb);
    // Indexed by the parity value, so the letters must follow the enumerators' order: none, odd,
    // even, mark, space. The clamp to 4 keeps a larger value inside the string. An even-parity
    // port at 9600 with 7 data bits and 2 stop bits reads "9600 7E2, flow none".
    static constexpr char kParityLetters[] = "NOEMS";
    const std::string stop = StopbitsName(back.Stopbits());
    return std::to_string(RateOf(back.Baudrate(), back.UserBaudrate())) + " " +
           std::to_string(DatabitsNumber(back.Databits())) +
           kParityLetters[std::min<int>(back.Parity(), 4)] + stop + ", flow " +
           FlowName(*back.FlowControl());
}

// A failed close becomes a return value, so the caller can still finish its clean-up and choose
// the exit status.
bool ClosePort(skcomm::TSkCustomComm& comm) {
    try {
        comm.Close();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

}  // namespace skapp
