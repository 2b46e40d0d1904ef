/*
 * Wraps operating-system events and critical sections in objects that release them on destruction.
 * A wait translates the system's result code into a TSkEventWaitResult and, when the system
 * reports a failure, keeps the error code for Error(). The lock methods pass straight through to
 * the critical section.
 */
#include "core/SkObjects.h"

#include "platform/Errors.h"

namespace skcomm {

TSkHandleObject::~TSkHandleObject() {
    skos::CloseHandle(FHandle);
}

TSkEvent::TSkEvent(const skos::SECURITY_ATTRIBUTES* eventAttributes, bool manualReset,
                   bool initialState, const std::string& name) {
    // An empty name is passed as null, which requests an unnamed event.
    FHandle = skos::CreateEventW(eventAttributes, manualReset ? skos::TRUE : skos::FALSE,
                                 initialState ? skos::TRUE : skos::FALSE,
                                 name.empty() ? nullptr : name.c_str());
}

TSkEventWaitResult TSkEvent::WaitFor(skos::DWORD timeout) {
    const skos::DWORD result = skos::WaitForSingleObject(FHandle, timeout);
    switch (result) {
        case skos::WAIT_OBJECT_0:
            return wrSignaled;
        case skos::WAIT_TIMEOUT:
            return wrTimeout;
        case skos::WAIT_ABANDONED:
            return wrAbandoned;
        case skos::WAIT_FAILED:
            // Read at once, before another system call can replace the last error.
            FError = skos::GetLastError();
            return wrError;
        // An unlisted result also counts as an error but leaves FError unchanged.
        default:
            return wrError;
    }
}

void TSkEvent::SetEvent() {
    skos::SetEvent(FHandle);
}

void TSkEvent::ResetEvent() {
    skos::ResetEvent(FHandle);
}

TSkWaitEvent::TSkWaitEvent() : TSkEvent(nullptr, true, false, std::string()) {}

TSkCriticalSection::TSkCriticalSection() {
    skos::InitializeCriticalSection(&FSection);
}

TSkCriticalSection::~TSkCriticalSection() {
    skos::DeleteCriticalSection(&FSection);
}

void TSkCriticalSection::Acquire() {
    skos::EnterCriticalSection(&FSection);
}

void TSkCriticalSection::Release() {
    skos::LeaveCriticalSection(&FSection);
}

}  // namespace skcomm
