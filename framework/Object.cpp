// The root object class and the persistent class with Assign.
#include "framework/Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace skfw {

TObject::~TObject() = default;

// TObject has a virtual destructor, so typeid of the object yields its dynamic type. Inside a
// constructor or destructor that is the class being built or torn down.
std::string TObject::ClassName() const {
    return ClassNameOf(typeid(*this));
}

namespace {

// Drops the namespace and enclosing-class qualifiers of a demangled name, leaving those inside
// template arguments alone ("skfw::TListOf<skfw::TObject>" gives "TListOf<skfw::TObject>").
std::string StripQualifiers(const std::string& name) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (depth == 0 && c == ':' && name[i + 1] == ':') {
            // The name restarts after each "::" outside brackets, so the last one decides.
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

}  // namespace

std::string ClassNameOf(const std::type_info& type) {
    int status = 0;
    // The demangled text is allocated with malloc and must be released with free. If demangling
    // fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    const std::string full = (status == 0 && demangled) ? demangled.get() : type.name();
    return StripQualifiers(full);
}

void TPersistent::Assign(const TPersistent* source) {
    if (source != nullptr) {
        source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

// Reached when the source's class does not override AssignTo. The error is raised on dest, so that
// the message names this object as the source and dest as the target.
void TPersistent::AssignTo(TPersistent* dest) const {
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    const std::string sourceName = source != nullptr ? source->ClassName() : std::string("nil");
    throw EConvertError(Format("Cannot assign a %s to a %s.", {sourceName, ClassName()}));
}

}  // namespace skfw
