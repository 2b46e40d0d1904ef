/*
 * Collects small helpers for timing, port probing, bit tests, caret notation and file names.
 * InitTimer and TimerExpired work as a pair on a caller-owned record, and SysDelay polls them in a
 * loop. The port probe and the file size lookup signal failure through their return values, so
 * callers must check these.
 */
#include "core/SkUtils.h"

#include <thread>

#include "framework/Application.h"
#include "framework/Format.h"
#include "framework/SysUtils.h"
#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "platform/System.h"

namespace skcomm {

void InitTimer(TSkTimeEvent& timer, skos::DWORD delay) {
    timer.Ticks = skos::GetTickCount();
    timer.Delay = delay;
}

bool TimerExpired(const TSkTimeEvent& timer) {
    // Unsigned subtraction is modulo 2^32, so a wrap between start and test is harmless.
    const skos::DWORD elapsed = skos::GetTickCount() - timer.Ticks;
    // With a delay of 100, an elapsed time of 100 is still running and 101 has expired.
    return elapsed > timer.Delay;
}

void SysDelay(skos::DWORD delay, bool processMessages) {
    TSkTimeEvent timer;
    InitTimer(timer, delay);
    while (!TimerExpired(timer)) {
        if (processMessages)
            skfw::Application().ProcessMessages();
        std::this_thread::yield();
    }
}

std::int32_t GetPortState(std::int32_t port) {
    const std::string name = skfw::Format("COM%d", {port});
    // Share mode 0 asks for exclusive use, so the open fails while the port is held elsewhere.
    const skos::HANDLE h = skos::CreateFileW(name, skos::GENERIC_READ | skos::GENERIC_WRITE, 0,
                                             nullptr, skos::OPEN_EXISTING, 0, 0);
    if (h != skos::INVALID_HANDLE_VALUE) {
        skos::CloseHandle(h);
        return 1;
    }
    return skos::GetLastError() == skos::ERROR_FILE_NOT_FOUND ? 2 : 0;
}

std::string AnsiTrim(const std::string& s) {
    return skfw::Trim(s);
}

std::int32_t MinInteger(std::int32_t a, std::int32_t b) {
    return b < a ? b : a;
}

char CN(char c) {
    return c == '\0' ? ' ' : c;
}

bool BitOn(std::int32_t a, std::int32_t b) {
    // One common bit is enough: 6 and 3 share only bit 1, which gives 2 and so true.
    return (a & b) > 0;
}

bool BitOff(std::int32_t a, std::int32_t b) {
    return (a & b) == 0;
}

std::string StrCtrl(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // Set while a caret has been read but not yet written; the next character decides what it
    // becomes.
    bool caret = false;
    for (const char c : s) {
        if (!caret) {
            if (c == '^') {
                caret = true;
            } else {
                out += c;
            }
            continue;
        }
        caret = false;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            const char upper = (c >= 'a') ? static_cast<char>(c - 'a' + 'A') : c;
            // Letters map to 1 through 26: 'm' is raised to 'M', which is 77, and 77 - 64 gives
            // 13, carriage return.
            out += static_cast<char>(upper - 64);
        } else if (c == '^') {
            out += '^';
        } else {
            out += '^';
            out += c;
        }
    }
    return out;
}

std::string AddPathSlash(const std::string& path) {
    // An empty path stays empty, because a lone delimiter would turn a relative file name into one
    // at the root.
    if (path.empty() || path.back() == skfw::PathDelim)
        return path;
    return path + skfw::PathDelim;
}

std::int32_t GetFileSize(const std::string& fileName) {
    std::string full;
    if (!skos::GetFullPathNameW(fileName, &full))
        return -1;
    skos::WIN32_FIND_DATAW data;
    const skos::HANDLE find = skos::FindFirstFileW(full, &data);
    if (find == skos::INVALID_HANDLE_VALUE)
        return -1;
    skos::FindClose(find);
    return static_cast<std::int32_t>(data.nFileSizeLow);
}

std::string CreateUniqueFileName(const std::string& fileName) {
    const std::string folder = AddPathSlash(skfw::ExtractFilePath(fileName));
    const std::string ext = skfw::ExtractFileExt(fileName);
    const std::string name = skfw::ExtractFileName(fileName);
    const std::string bare = name.substr(0, name.size() - ext.size());
    std::string candidate = folder + bare + ext;
    // For "log.txt" the names tried are "log.txt", "log-1.txt", "log-2.txt" and so on. No file is
    // created here, so a repeated call can return the same name until the caller creates it.
    for (int n = 1; skos::FileExists(candidate); ++n) {
        candidate = folder + bare + "-" + skfw::IntToStr(n) + ext;
    }
    return candidate;
}

}  // namespace skcomm
